// sound_device_native.cpp - Linux has no sound device here: the start fails at its first
// step, as on a machine without one. Tests install their own device.
#include "engine/sound/sound_device.h"

const SoundDevice* PlatformSoundDevice() { return NoSoundDevice(); }
