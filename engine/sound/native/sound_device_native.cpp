// sound_device_native.cpp - Linux has no sound device here: the start fails at its first
// step, as on a machine without one; MIDI calls do nothing (no sequencer, no performance).
// Tests install their own devices.
#include "engine/sound/music_device.h"
#include "engine/sound/sound_device.h"

const SoundDevice* PlatformSoundDevice() { return NoSoundDevice(); }
const MusicDevice* PlatformMusicDevice() { return nullptr; }
