// pack_color.h - colour values in the screen's pixel format.
//
// A colour value is red, green and blue packed the way the screen stores a
// pixel: X8R8G8B8 or R5G6B5 on the Direct3D path, the software renderer's
// 32-bit or 16-bit memory-image format otherwise. Each channel keeps its top
// bits; bits of an unused alpha field are set.
#pragma once

#include <cstdint>

#include "engine/graphics/graphics.h"

namespace pusher_engine {

struct ColorFormatData;

uint32_t PackColorInFormat(const ColorFormatData* format, int red, int green, int blue);
int UnpackColorInFormat(const ColorFormatData* format, uint32_t value, int* red, int* green, int* blue);  // 0

// The format colour values use now.
const ColorFormatData* GetScreenColorFormat();

// PackColor and GetColorComponents (graphics.h) use GetScreenColorFormat.

// A colour value's red, green and blue, each times the draw brightness's
// byte / 255 (truncated), as 0x00RRGGBB.
uint32_t BrightenedRgb(uint32_t value);

}  // namespace pusher_engine
