// sound.h - sound and music: what a game calls.
#pragma once

int StartMusic(const char* path, int playType);   // 0; -1
int StopMusicPlayback();                          // 0; -1
