// draw_settings.h - the settings every software draw obeys.
//
// The record's owner (graphics, whose setters fill it) lends it to the
// software renderer once; each draw reads it as a const record. Without a
// lender the draws see the start values: copy, no brightness change, an empty
// draw area (so nothing is drawn).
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

inline constexpr DrawSettings kStartDrawSettings = {0, 0, 0xFFFFFF, {0, 0, 0, 0}};

void LendDrawSettings(const DrawSettings* settings);  // null: the start values
const DrawSettings& SoftDrawSettings();

}  // namespace pusher_engine
