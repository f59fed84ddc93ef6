// engine_pending.h - engine functions the game calls that the engine does not
// offer yet. Each is declared here as the game calls it and stubbed in
// engine_pending.cpp; when the engine provides one, delete it from both files
// and include the engine's header in engine_game_services.cpp instead.
#pragma once

#include <cstdint>

// Graphics: text.
int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int slot, int spare);
int DrawTextWithFont(int x, int y, const char* text, uint32_t color, int fontHandle, uint32_t edgeColor,
                     int vertical);

// Graphics: lights.
int AddPointLight(float x, float y, float z, float range, float attenuation0, float attenuation1,
                  float attenuation2);
int EnableDefaultLight(int flag);

// Sound: music.
int StopMusicPlayback();
int StartMusic(const char* path, int playType);
