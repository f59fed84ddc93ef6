// music_device.h - the platform calls of MIDI music: MCI for the sequencer, the music
// performance for segments. Their results are not examined: MIDI has no say in whether
// the program goes on. The native stand-in does nothing; tests install their own.
#pragma once

#include <cstdint>

namespace pusher_engine {

struct MusicDevice {
    void (*mciPlayFromStart)(uint32_t deviceId, intptr_t notifyWindow);  // play from 0, notify at the end
    void (*mciClose)(uint32_t deviceId);
    int (*segmentIsPlaying)(void* segment);  // 1 while the performance plays it
    void (*segmentStop)(void* segment);      // stops it now
    void (*segmentRelease)(void* segment);   // unloads, lets the loader forget it, releases
    void (*deleteFile)(const char* path);
};

const MusicDevice* PlatformMusicDevice();
const MusicDevice* CurrentMusicDevice();
void SetMusicDevice(const MusicDevice* device);  // null = the platform's

}  // namespace pusher_engine
