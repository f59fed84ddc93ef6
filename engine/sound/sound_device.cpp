// sound_device.cpp - the device that refuses everything: a machine without sound.
#include "engine/sound/sound_device.h"

namespace pusher_engine {

namespace {

// Stub functions fill a complete device table, so callers run their usual failure paths without
// testing for a missing device. Calls with a result code give -1, buffer makers give null, and the
// rest do nothing or report position 0. No state is kept.
int Refuse() { return -1; }
int RefuseCaps(SoundDeviceCaps*) { return -1; }
int RefuseFormat(const WaveFormat*) { return -1; }
void Nothing() {}
int RefuseList(void (*)(const char*, const char*)) { return -1; }
void NoPorts(void (*)(int, int, const char*)) {}
int RefuseMusicAudio(uint32_t) { return -1; }
int RefuseVolume(int32_t*) { return -1; }
// Null makes SoundBufferCreate return -1 and leave its record not valid.
void* NoBuffer(const SoundBufferDesc*) { return nullptr; }
void* NoDuplicate(void*) { return nullptr; }
void NoRelease(void*) {}
int RefusePlay(void*, uint32_t) { return -1; }
void NoStop(void*) {}
// The status is left unwritten, so a caller must check the result before reading it.
int RefuseStatus(void*, uint32_t*) { return -1; }
int RefuseLock(void*, uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*) { return -1; }
int RefuseUnlock(void*, void*, uint32_t, void*, uint32_t) { return -1; }
void NoSetPosition(void*, uint32_t) {}
uint32_t NoPosition(void*) { return 0; }

// Every entry is filled because callers call through the table without checking for null; an
// omitted one would be a null pointer.
const SoundDevice kNoDevice = {
    .create = Refuse, .initialize = Refuse, .setCooperativeLevel = Refuse, .createPrimary = Refuse, .getCaps = RefuseCaps, .setPrimaryFormat = RefuseFormat, .release = Nothing, .enumerate = RefuseList, .createMusicLoader = Refuse, .createMusicPerformance = Refuse, .openMusicDevice = Refuse, .listMusicPorts = NoPorts, .initMusicAudio = RefuseMusicAudio, .getMasterVolume = RefuseVolume, .releaseMusic = Nothing, .createBuffer = NoBuffer, .duplicateBuffer = NoDuplicate, .releaseBuffer = NoRelease, .play = RefusePlay, .stop = NoStop, .getStatus = RefuseStatus, .lock = RefuseLock, .unlock = RefuseUnlock, .setPosition = NoSetPosition, .getPosition = NoPosition};

}  // namespace

const SoundDevice* NoSoundDevice() { return &kNoDevice; }

}  // namespace pusher_engine
