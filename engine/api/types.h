// types.h - the value types the engine's calls take: vectors, matrices, colours.
#pragma once

#include <cstdint>

namespace pusher_engine {
struct Vec3 {
    float x, y, z;
};

// m[row][column]: m[0][0] is m11, m[3][2] is m43; sixteen floats row by row.
// Row vectors: a point is (x, y, z, 1) x M, the translation is the fourth row,
// A x B applies A first (the layout Direct3D takes).
struct Matrix4x4 {
    float m[4][4];
};
static_assert(sizeof(Matrix4x4) == 16 * sizeof(float), "Matrix4x4 must be sixteen packed floats");

// A colour in the screen's pixel format, as PackColor makes it (red, green and
// blue of 0..255 each go in); GetColorComponents takes it apart again.
using PackedColor = uint32_t;
}  // namespace pusher_engine
