// sound_placeholder.cpp - sound entries until sound is built: each logs once and fails.
#include "engine/core/not_built_log.h"
#include "engine/sound/sound.h"

namespace {
constexpr char kSound[] = "sound";
}

int StopMidiMusic() { NOT_BUILT(kSound, -1); }
int ProcessMusicPlayback() { NOT_BUILT(kSound, -1); }
int ReplayOrCloseMciMidi() { NOT_BUILT(kSound, -1); }
