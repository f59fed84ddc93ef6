// sound_device.h - the seam between the sound layers and the platform's sound device.
//
// The Windows table (win/direct_sound_device.cpp) wraps DirectSound; the Linux stand-in
// has no device. Tests install their own table (sound_testing.h). Device buffers are
// opaque pointers; the software block (sound_buffer.h) needs no device at all.
#pragma once

#include <cstdint>

#include "engine/sound/wave_file.h"

namespace pusher_engine {

// The device's capability values the start reads (DirectSound's DSCAPS fields).
struct SoundDeviceCaps {
    uint32_t flags;  // kSoundCaps* bits
    uint32_t minSecondaryRate;
    uint32_t maxSecondaryRate;
    uint32_t totalHwMemBytes;
    uint32_t freeHwMemBytes;
};
inline constexpr uint32_t kSoundCapsPrimaryMono = 0x1;
inline constexpr uint32_t kSoundCapsPrimaryStereo = 0x2;
inline constexpr uint32_t kSoundCapsPrimary8Bit = 0x4;
inline constexpr uint32_t kSoundCapsPrimary16Bit = 0x8;
inline constexpr uint32_t kSoundCapsSecondaryMono = 0x100;
inline constexpr uint32_t kSoundCapsSecondaryStereo = 0x200;
inline constexpr uint32_t kSoundCapsSecondary8Bit = 0x400;
inline constexpr uint32_t kSoundCapsSecondary16Bit = 0x800;

// A buffer description (DirectSound's DSBUFFERDESC without its size field).
struct SoundBufferDesc {
    uint32_t flags;  // kSoundBuffer* bits, read only by the device
    uint32_t bufferBytes;
    const WaveFormat* format;
};
inline constexpr uint32_t kSoundBufferPrimary = 0x1;
inline constexpr uint32_t kSoundBufferStatic = 0x2;
inline constexpr uint32_t kSoundBufferCtrlFrequency = 0x20;
inline constexpr uint32_t kSoundBufferCtrlPan = 0x40;
inline constexpr uint32_t kSoundBufferCtrlVolume = 0x80;
inline constexpr uint32_t kSoundBufferGlobalFocus = 0x8000;
inline constexpr uint32_t kSoundBufferGetPosition2 = 0x10000;

inline constexpr uint32_t kSoundStatusPlaying = 0x1;

// Each start step returns 0, or -1 when the device refuses (the caller logs).
struct SoundDevice {
    int (*create)();               // the device object
    int (*initialize)();           // on the default device
    int (*setCooperativeLevel)();  // priority level, on the desktop window
    int (*createPrimary)();        // the primary buffer
    int (*getCaps)(SoundDeviceCaps* caps);
    int (*setPrimaryFormat)(const WaveFormat* format);
    void (*release)();  // stops and releases the primary buffer and the object
    // Lists the devices through the callback: 0, -1 when the listing library cannot be
    // loaded, -2 when its entry point is missing.
    int (*enumerate)(void (*callback)(const char* description, const char* module));

    // The start through the music performance (music mode 1). Each 0, or -1 when refused.
    int (*createMusicLoader)();
    int (*createMusicPerformance)();
    int (*openMusicDevice)();  // 0; -1 no music object, -2 no version-8 interface
    // Lists the music ports, then lets go of the music object made by openMusicDevice.
    void (*listMusicPorts)(void (*callback)(int index, int output, const char* description));
    int (*initMusicAudio)(uint32_t sampleRate);  // also makes the device object
    int (*getMasterVolume)(int32_t* volume);
    void (*releaseMusic)();  // stops, closes and releases the performance; releases the loader

    void* (*createBuffer)(const SoundBufferDesc* desc);  // null when refused
    void* (*duplicateBuffer)(void* source);              // null when refused
    void (*releaseBuffer)(void* buffer);
    int (*play)(void* buffer, uint32_t looping);  // the platform's result code: 0 on success
    void (*stop)(void* buffer);
    int (*getStatus)(void* buffer, uint32_t* status);
    int (*lock)(void* buffer, uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1,
                void** region2, uint32_t* size2);
    int (*unlock)(void* buffer, void* region1, uint32_t size1, void* region2, uint32_t size2);
    void (*setPosition)(void* buffer, uint32_t offset);
    uint32_t (*getPosition)(void* buffer);  // the play cursor in bytes
};

// The platform's table (win/ or native/).
const SoundDevice* PlatformSoundDevice();
// A device that refuses every call: the start fails at its first step.
const SoundDevice* NoSoundDevice();

}  // namespace pusher_engine
