// camera_view.h - the camera placed by a position and three angles, the
// projection settings, and the combined world-to-screen transform.
//
// Angles are radians: a positive vertical angle looks down, a positive
// horizontal angle turns toward +x, the twist rolls around the view
// direction. (0, 0, 0) looks along +z with +y up.
#pragma once

#include "engine/core/math3d.h"
#include "engine/api/graphics.h"

namespace pusher_engine {

struct CameraView {
    float vertical, horizontal, twist;
    Matrix4x4 viewProjection;  // view x projection
    Matrix4x4 combined;        // world x view x projection x viewport
    float axes[3][4];          // right, up, forward in world space (w 0)
};

int SetProjectionMatrixDirect(const Matrix4x4* matrix);  // selects the given matrix
// The settings of an engine start: perspective, near 10, far 10000, 60 degrees,
// aspect factor 1, orthographic size 1, given matrix identity. Stored only.
void ResetProjectionSettings();
// Recomputes the combined transform when a matrix changed since the last time.
void UpdateCombinedTransform();

}  // namespace pusher_engine
