// sound_testing.cpp - the test hooks of the sound system (sound_testing.h), over the seams of
// sound_internal.h.
#include "testing/sound/sound_testing.h"

#include <cstdio>

#include "engine/core/tracked_heap.h"
#include "engine/sound/sound_internal.h"

using namespace pusher_engine;

// Builds sound states for tests: a device whose start steps succeed, a wave output over a new
// file, and music handles filled in by hand. The other hooks forward to the sound system's own
// state.
const SoundDevice* StartOnlySoundDevice() {
    static const SoundDevice device = [] {
        // Starts as a copy of the no-device table, so every call not replaced below keeps that
        // table's behaviour.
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

int StartWaveFileOutputForTest(const char* path, uint32_t frames) {
    std::FILE* f = std::fopen(path, "wb+");
    if (!f) return -1;
    // Zero bytes hold the header's place. No samples follow: frames is only a number told to the
    // output.
    const uint8_t room[kWaveOutputHeaderSize] = {};
    std::fwrite(room, 1, sizeof room, f);
    // The open file goes to the output and is not closed here.
    AttachWaveFileOutput(f, frames);
    return 0;
}

void SetMusicModeForTest(int mode) { SetMusicMode(mode); }

int AddMusicHandleForTest(void* segment, uint32_t playing, void* midiData, uint32_t midiDataSize) {
    if (!SoundSystemStarted()) return -1;
    auto* r = static_cast<MusicHandleRecord*>(TrackedCalloc(sizeof(MusicHandleRecord), __FILE__, __LINE__));
    if (!r) return -1;
    r->playing = playing;
    r->segment = segment;
    r->midiData = static_cast<uint8_t*>(midiData);
    r->midiDataSize = midiDataSize;
    const int handle = AdoptMusicRecord(r);
    // Frees only the record that was not adopted; midiData is left alone on this path.
    if (handle < 0) TrackedFree(r);
    return handle;
}

MciMidiState& MciMidiStateForTest() { return MciMidiStateRef(); }
CurrentMidiMusic& CurrentMidiMusicForTest() { return CurrentMidiMusicRef(); }
int MusicHandleBoundForTest() { return MusicHandleBound(); }

SoundConverterWork SoundConverterWorkForTest() { return GetSoundConverterWork(); }
