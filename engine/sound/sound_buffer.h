// sound_buffer.h - one playable block of PCM: a device buffer, or the engine's software
// block (plain memory with a format, a playing flag and a position that nothing moves).
//
// The switch between the two is read on every call. Only create and duplicate take a
// record that is not valid; every other operation refuses one (get-position gives 0).
#pragma once

#include <cstdint>

#include "engine/sound/sound_device.h"

namespace pusher_engine {

struct SoundBuffer {
    uint32_t valid;
    void* deviceBuffer;     // device side
    uint8_t* softwareData;  // software side: length x blockAlign bytes, tracked heap
    uint32_t playing;
    uint32_t position;   // in sample frames
    uint32_t playFlags;  // nonzero = loop
    uint32_t length;     // in sample frames
    WaveFormat format;
};

// The device the buffers and the sound start use (the platform's unless a test set one).
const SoundDevice* CurrentSoundDevice();
void SetSoundDevice(const SoundDevice* device);  // null = the platform's
int GetSoftwareSoundBufferMode();
void SetSoftwareSoundBufferMode(int mode);  // nonzero = the software block

int SoundBufferCreate(SoundBuffer* buffer, const SoundBufferDesc* desc);
int SoundBufferDuplicate(SoundBuffer* buffer, const SoundBuffer* source);
int SoundBufferRelease(SoundBuffer* buffer);
int SoundBufferPlay(SoundBuffer* buffer, uint32_t playFlags);  // device result code, or -1
int SoundBufferStop(SoundBuffer* buffer);
int SoundBufferGetStatus(SoundBuffer* buffer, uint32_t* status);
int SoundBufferLock(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1,
                    void** region2, uint32_t* size2);
int SoundBufferUnlock(SoundBuffer* buffer, void* region1, uint32_t size1, void* region2, uint32_t size2);
int SoundBufferSetCurrentPosition(SoundBuffer* buffer, uint32_t offset);
uint32_t SoundBufferGetCurrentPosition(SoundBuffer* buffer);

}  // namespace pusher_engine
