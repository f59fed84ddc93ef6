// sound_internal.h - state the sound files share among themselves.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/sound/sound.h"

namespace pusher_engine {

int& SoundStoreModeRef();
int RunSoundMessagePump();  // the pump's result: nonzero once the wait should end
void InitSoundStreams();    // an empty stream list
// Keeps the program's messages flowing while a blocking play lasts (the registered pump
// refills the streams).
void WaitWhilePlaying(int handle);
void ForgetMusicSound();  // the music sound handle becomes -1 (its sound was deleted)

// Seams for what watches or steers the sound system from outside the production code (the
// test hooks of sound_testing.h are built on these).
// sound_system.cpp
// Makes a WAVE output active over an open file whose 46 bytes of header room are written, as
// if `frames` sample frames had followed them.
void AttachWaveFileOutput(std::FILE* file, uint32_t frames);
void SetMusicMode(int mode);  // the start through the music performance (1) or the plain one (0)
// music.cpp
// Puts a filled record (tracked memory, taken over on success) in a free slot of the music
// table with a fresh check value: its handle, or -1 (not started, table full).
int AdoptMusicRecord(MusicHandleRecord* record);
MciMidiState& MciMidiStateRef();
CurrentMidiMusic& CurrentMidiMusicRef();
int MusicHandleBound();  // one past the highest occupied slot

}  // namespace pusher_engine
