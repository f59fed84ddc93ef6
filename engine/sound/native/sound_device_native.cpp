// sound_device_native.cpp - Linux has no sound device here: the start fails at its first
// step, as on a machine without one. Tests install their own device.
#include "engine/sound/sound_device.h"

namespace {

int Refuse() { return -1; }
int RefuseCaps(SoundDeviceCaps*) { return -1; }
int RefuseFormat(const WaveFormat*) { return -1; }
void Nothing() {}
int RefuseList(void (*)(const char*, const char*)) { return -1; }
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

const SoundDevice kNoDevice = {
    .create = Refuse, .initialize = Refuse, .setCooperativeLevel = Refuse, .createPrimary = Refuse,
    .getCaps = RefuseCaps, .setPrimaryFormat = RefuseFormat, .release = Nothing, .enumerate = RefuseList,
    .createMusicLoader = NoMusic, .createMusicPerformance = NoMusic, .openMusicDevice = NoMusic,
    .listMusicPorts = NoPorts, .initMusicAudio = NoMusicAudio, .getMasterVolume = NoVolume, .releaseMusic = Nothing,
    .createBuffer = NoBuffer, .duplicateBuffer = NoDuplicate, .releaseBuffer = NoRelease, .play = NoPlay,
    .stop = NoStop, .getStatus = NoStatus, .lock = NoLock, .unlock = NoUnlock, .setPosition = NoSetPosition,
    .getPosition = NoPosition};
}  // namespace

const SoundDevice* PlatformSoundDevice() { return &kNoDevice; }
