// sound_testing.cpp - the start-only device of the test hooks.
#include "engine/sound/sound_testing.h"

// Copies the NoSoundDevice table once, on the first call, and replaces only the start steps, caps,
// primary format and enumeration with succeeding ones; the other entries stay as copied, and later
// calls share the same table.
const SoundDevice* StartOnlySoundDevice() {
    static const SoundDevice device = [] {
        SoundDevice d = *NoSoundDevice();
        d.create = d.initialize = d.setCooperativeLevel = d.createPrimary = [] { return 0; };
        d.getCaps = [](SoundDeviceCaps* c) {
            *c = SoundDeviceCaps{kSoundCapsPrimaryStereo | kSoundCapsPrimary16Bit, 100, 44100, 0, 0};
            return 0;
        };
        d.setPrimaryFormat = [](const WaveFormat*) { return 0; };
        d.enumerate = [](void (*)(const char*, const char*)) { return 0; };
        return d;
    }();
    return &device;
}
