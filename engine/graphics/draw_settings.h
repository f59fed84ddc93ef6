// draw_settings.h - the draw settings every later draw obeys.
//
// Only the fields the software renderer reads so far; the graphics setters
// (SetBlendMode, SetDrawBrightness, SetDrawClipRect, ...) fill them and extend
// this block with the rest of the settings.
#pragma once

#include <cstdint>

#include "engine/core/numbers.h"

struct DrawSettings {
    int32_t blendMode;        // 0 copy, 1 alpha, 2 add, 3 subtract, 4 multiply, 10 inverse alpha, 11 multiply by P
    int32_t blendParam;       // 0..255
    uint32_t drawBrightness;  // 0x00RRGGBB; 0xFFFFFF = colours unchanged
    IntRect drawArea;         // clip rectangle of the current target, right and bottom exclusive
};

extern DrawSettings g_drawSettings;
