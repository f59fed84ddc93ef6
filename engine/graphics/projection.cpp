// projection.cpp - perspective and orthographic projection matrices.
#include "engine/graphics/projection.h"

#include <cmath>
#include <cstring>

#include "engine/core/numbers.h"
#include "engine/graphics/graphics.h"

namespace pusher_engine {

namespace {

// A negative ratio asks for the screen's height / width.
float ResolveRatio(float ratio) {
    if (!(ratio < 0.0f)) return ratio;
    int width = 0, height = 0;
    // An unset mode is reported as 640 x 480, so the width is not zero here and the ratio is then
    // 0.75.
    GetScreenModeSize(&width, &height);
    return static_cast<float>(height) / static_cast<float>(width);
}

}  // namespace

int MakePerspectiveMatrix(Matrix4x4* out, float fieldOfView, float nearZ, float farZ, float ratio) {
    float s, c;
    SinCos(fieldOfView / 2.0f, &s, &c);
    // Both values are divisors below, so they are tested before out is written. A field of view of
    // 0 fails on its sine.
    if (std::fabs(farZ - nearZ) < 0.0001f || std::fabs(s) < 0.0001f) return -1;
    ratio = ResolveRatio(ratio);
    const float cot = c / s;
    std::memset(out, 0, sizeof *out);
    out->m[0][0] = ratio * cot;
    out->m[1][1] = cot;
    // With near 1 and far 101 this is 1.01 and m[3][2] is -1.01. After the division by w = z, z =
    // 1 gives depth 0 and z = 101 gives 1.
    out->m[2][2] = farZ / (farZ - nearZ);
    out->m[2][3] = 1.0f;
    out->m[3][2] = -nearZ * farZ / (farZ - nearZ);
    return 0;
}

int MakeOrthographicMatrix(Matrix4x4* out, float height, float nearZ, float farZ, float ratio) {
    // A zero height would fill the matrix with infinities.
    if (std::fabs(nearZ - farZ) < 0.0001f || height == 0.0f) return -1;
    ratio = ResolveRatio(ratio);
    std::memset(out, 0, sizeof *out);
    // A height of 480 and a ratio of 0.75 give 1.5 / 480 = 1/320, so x from -320 to 320 fills the
    // width.
    out->m[0][0] = 2.0f * ratio / height;
    out->m[1][1] = 2.0f / height;
    out->m[2][2] = 1.0f / (farZ - nearZ);
    out->m[3][2] = nearZ / (nearZ - farZ);
    out->m[3][3] = 1.0f;
    return 0;
}

}  // namespace pusher_engine
