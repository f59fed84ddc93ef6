// rotated_draw.h - the set-up of the rotated and scaled draw (internal).
//
// The draw maps backwards: it walks the target pixels of a box round the
// turned image and finds the texel under each, in 18.18 fixed point. The
// target pixel (x, y) shows texel (W >> 1, H >> 1). A mirrored ("turned")
// draw is handed to DrawQuadMemImg with its corners in mirrored order.
#pragma once

#include <cstdint>

#include "engine/core/numbers.h"

namespace pusher_engine {

namespace softdraw {

// The walk over the box: the pixel in column j and row k samples
// (u0 + k * duRow + j * duDx, v0 + k * dvRow + j * dvDx), modulo 2^32.
struct RotaWalk {
    IntRect box;  // clipped, non-empty
    uint32_t u0, v0;
    uint32_t duDx, dvDx;
    uint32_t duRow, dvRow;
};

enum class RotaPlan { kNothing,
                      kTurned,
                      kWalk };

// The plan of one draw of a W x H source centred on (x, y) within bounds
// (the draw area). kTurned fills quad with the corners for DrawQuadMemImg;
// kWalk fills walk. A scale of 0 or a value that is not finite draws nothing.
RotaPlan PlanRotaDraw(uint32_t width, uint32_t height, int32_t x, int32_t y, float angle, float scale, bool turn,
                      const IntRect& bounds, RotaWalk* walk, int32_t quad[8]);

}  // namespace softdraw

}  // namespace pusher_engine
