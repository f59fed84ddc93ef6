// draw_settings.h - the settings every software draw obeys.
//
// The caller hands them to each draw as a value; the software renderer keeps
// none of its own and reads no one else's. Graphics owns the user's record
// (its setters fill it) and passes it with every draw it makes.
#pragma once

#include <cstdint>

#include "engine/core/numbers.h"

namespace pusher_engine {

struct DrawSettings {
    int32_t blendMode;        // 0 copy, 1 alpha, 2 add, 3 subtract, 4 multiply, 10 inverse alpha, 11 multiply by P
    int32_t blendParam;       // 0..255
    uint32_t drawBrightness;  // 0x00RRGGBB; 0xFFFFFF = colours unchanged
    IntRect drawArea;         // clip rectangle of the current target, right and bottom exclusive
};

// The values before any setter: copy, no brightness change, an empty draw area (so nothing is drawn).
inline constexpr DrawSettings kStartDrawSettings = {0, 0, 0xFFFFFF, {0, 0, 0, 0}};

}  // namespace pusher_engine
