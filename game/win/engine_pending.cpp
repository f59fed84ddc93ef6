// engine_pending.cpp - stand-ins for the engine functions in engine_pending.h.
// Each fails with -1 (and so draws, lights and plays nothing).
#include "game/win/engine_pending.h"

int CreateFontToHandle(const char*, int, int, int, int, int, int, int, int) { return -1; }
int DrawTextWithFont(int, int, const char*, uint32_t, int, uint32_t, int) { return -1; }
int AddPointLight(float, float, float, float, float, float, float) { return -1; }
int EnableDefaultLight(int) { return -1; }
int StopMusicPlayback() { return -1; }
int StartMusic(const char*, int) { return -1; }
