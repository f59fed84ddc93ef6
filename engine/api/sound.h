// sound.h - sound and music: what a game calls.
#pragma once

// Play types: 0 returns when the sound has ended, 1 returns at once, 3 repeats until stopped.
int LoadSoundFile(const char* path, int bufferCount, int linkedHandle);  // a sound handle, or -1; up to 10 buffers play round robin
int PlaySoundHandle(int handle, int playType, int topFlag);              // topFlag 1 from the start, 0 continues; 0; -1
int StopSoundHandle(int handle);                                         // 0; -1
int CheckSoundPlaying(int handle);                                       // 1 playing, 0 not, -1 bad handle
int GetSoundPositionMs(int handle);                                      // play position in ms; -1
int GetSoundTotalSample(int handle);                                     // length in sample frames; -1
int GetSoundTotalTime(int handle);                                       // length in ms; -1
int DeleteSoundHandle(int handle, int flag = 0);                         // 0; -1
int DeleteAllSoundHandles(int flag = 0);                                 // 0; -1 before the sound system starts
int SetSoundStoreMode(int mode);                                         // 0 whole (streamed past 180 s), 2 streamed from memory, 3 from the file; 0; -1
int GetSoundStoreMode();                                                 // the store mode
int StartMusic(const char* path, int playType);                          // replaces the music sound and plays it; 0; -1
int StopMusicPlayback();                                                 // 0; -1 before the sound system starts
