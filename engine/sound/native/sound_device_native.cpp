// sound_device_native.cpp - Linux has no sound device here: the start fails at its first
// step, as on a machine without one; MIDI calls do nothing (no sequencer, no performance);
// there is no audio compression manager, so compressed WAVE and MP3 are found but not
// decoded. Tests install their own devices.
#include "engine/sound/acm_codec.h"
#include "engine/sound/music_device.h"
#include "engine/sound/sound_device.h"

namespace pusher_engine {

const SoundDevice* PlatformSoundDevice() { return NoSoundDevice(); }
const MusicDevice* PlatformMusicDevice() { return nullptr; }
const AcmCodec* PlatformAcmCodec() { return nullptr; }

}  // namespace pusher_engine
