// sound_testing.cpp - the start-only device of the test hooks.
#include "engine/sound/sound_testing.h"

namespace {

// A device table whose start steps succeed while music, buffers and playback fail or do nothing,
// so the plain start can run without sound hardware. The entries keep no state, and the one
// constant table is shared by all callers.
int Yes() { return 0; }
// Stereo, 16 bits and a 44100 maximum lead ChoosePrimaryFormat to its largest format.
int Caps(SoundDeviceCaps* c) {
    *c = SoundDeviceCaps{kSoundCapsPrimaryStereo | kSoundCapsPrimary16Bit, 100, 44100, 0, 0};
    return 0;
}
int Format(const WaveFormat*) { return 0; }
void Nothing() {}
// Reports success without calling the callback, so the report goes on with no devices listed.
int NoList(void (*)(const char*, const char*)) { return 0; }
// As createMusicLoader, the -1 sends a start in music mode 1 back to the plain start.
int NoMusic() { return -1; }
void NoPorts(void (*)(int, int, const char*)) {}
int NoMusicAudio(uint32_t) { return -1; }
int NoVolume(int32_t*) { return -1; }
void* NoBuffer(const SoundBufferDesc*) { return nullptr; }
void* NoDuplicate(void*) { return nullptr; }
void NoRelease(void*) {}
int NoPlay(void*, uint32_t) { return -1; }
void NoStop(void*) {}
int NoStatus(void*, uint32_t*) { return -1; }
int NoLock(void*, uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*) { return -1; }
int NoUnlock(void*, void*, uint32_t, void*, uint32_t) { return -1; }
void NoSetPosition(void*, uint32_t) {}
uint32_t NoPosition(void*) { return 0; }

const SoundDevice kStartOnly = {
    .create = Yes, .initialize = Yes, .setCooperativeLevel = Yes, .createPrimary = Yes, .getCaps = Caps,
    .setPrimaryFormat = Format, .release = Nothing, .enumerate = NoList,
    .createMusicLoader = NoMusic, .createMusicPerformance = NoMusic, .openMusicDevice = NoMusic,
    .listMusicPorts = NoPorts, .initMusicAudio = NoMusicAudio, .getMasterVolume = NoVolume, .releaseMusic = Nothing, .createBuffer = NoBuffer,
    .duplicateBuffer = NoDuplicate, .releaseBuffer = NoRelease, .play = NoPlay, .stop = NoStop,
    .getStatus = NoStatus, .lock = NoLock, .unlock = NoUnlock, .setPosition = NoSetPosition,
    .getPosition = NoPosition};

}  // namespace

// Points to static data; the caller must not free it.
const SoundDevice* StartOnlySoundDevice() { return &kStartOnly; }
