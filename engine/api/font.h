// font.h - fonts: what a game calls.
#pragma once

#include <cstdint>

int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int slot, int spare);   // font handle; -1
int DrawTextWithFont(int x, int y, const char* text, uint32_t color, int fontHandle, uint32_t edgeColor,
                     int vertical);                        // 0; -1
int ReleaseFontHandle(int fontHandle);                     // 0; -1 for a handle that is not a font
