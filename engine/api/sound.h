// sound.h - sound and music: what a game calls.
#pragma once

// Every call is made on the thread that called InitEngine; the sound system
// starts with the engine, and before it every call but the store-mode pair fails (-1).

namespace pusher_engine {
// How PlaySoundHandle and StartMusic play.
enum SoundPlayType : int {
    kPlayTypeNormal = 0,  // returns when the sound has ended
    kPlayTypeBack = 1,    // returns at once
    kPlayTypeLoop = 3,    // returns at once; repeats until stopped
};

// How LoadSoundFile keeps a sound (SetSoundStoreMode).
enum SoundStoreMode : int {
    kSoundStoreWhole = 0,         // decoded whole (streamed from memory past 180 s or kWholeSoundMaxBytes)
    kSoundStoreMemoryStream = 2,  // the file kept in memory, decoded as it plays
    kSoundStoreFileStream = 3,    // read from the file as it plays
};

// The most PCM a whole sound holds: 180 s of 44.1 kHz 16-bit stereo. A sound whose file
// states more (or more than 180 s) plays as a stream of the file's memory copy, without
// being decoded whole first; one within it is decoded into one block of the stated size.
inline constexpr unsigned kWholeSoundMaxBytes = 31752000;
}  // namespace pusher_engine

// bufferCount: copies that play round robin (1 to 10), so that many may overlap.
// linkedHandle: for a streamed sound (SetSoundStoreMode 2 or 3), a streamed sound of the same
// format whose play buffer this one shares (one of them plays at a time); -1 its own. A sound
// handle is -1 for none.
int LoadSoundFile(const char* path, int bufferCount, int linkedHandle);  // a sound handle, or -1
int PlaySoundHandle(int handle, int playType, int topFlag);              // a SoundPlayType; topFlag 1 from the start, 0 continues; 0; -1
int StopSoundHandle(int handle);                                         // 0; -1
int CheckSoundPlaying(int handle);                                       // 1 playing, 0 not, -1 bad handle
int GetSoundPositionMs(int handle);                                      // play position in ms; -1
int GetSoundTotalSample(int handle);                                     // length in sample frames; -1
int GetSoundTotalTime(int handle);                                       // length in ms; -1
int DeleteSoundHandle(int handle, int flag = 0);                         // 0; -1; flag: unused, pass 0
int DeleteAllSoundHandles(int flag = 0);                                 // 0; -1 before the sound system starts; flag: unused
int SetSoundStoreMode(int mode);                                         // a SoundStoreMode (0 whole, 2 streamed from memory, 3 from the file); 0; -1
int GetSoundStoreMode();                                                 // the store mode
int StartMusic(const char* path, int playType);                          // replaces the music sound and plays it; 0; -1
int StopMusicPlayback();                                                 // 0; -1 before the sound system starts
