// projection.h - perspective and orthographic projection matrices.
//
// They live in graphics because a negative ratio means "the screen's height /
// width", which only the graphics system knows.
#pragma once

#include "engine/core/math3d.h"

namespace pusher_engine {

// Left-handed perspective, depth 0 at near and 1 at far; ratio scales x (a
// negative ratio takes the screen mode's height / width). -1, out untouched,
// when near and far are closer than 0.0001 or the field of view has no sine.
int MakePerspectiveMatrix(Matrix4x4* out, float fieldOfView, float nearZ, float farZ, float ratio);
// Orthographic projection showing the given height. -1, out untouched, when
// near and far are closer than 0.0001 or the height is 0.
int MakeOrthographicMatrix(Matrix4x4* out, float height, float nearZ, float farZ, float ratio);

}  // namespace pusher_engine
