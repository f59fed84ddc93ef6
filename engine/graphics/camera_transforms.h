// camera_transforms.h - the world, view, projection and viewport matrices, and
// the default camera a new draw target gets.
//
// The user's matrices are stored first and sent to the device (through the
// state cache) only on the Direct3D path. The projection the device gets is
// the user projection times the user viewport matrix times the inverse of the
// draw area's viewport matrix, so a narrowed draw area clips the picture
// instead of squeezing it.
#pragma once

#include <cstdint>

#include "engine/core/math3d.h"
#include "engine/core/numbers.h"
#include "engine/api/graphics.h"

namespace pusher_engine {

struct ProjectionSettings {
    int32_t kind;  // 0 perspective, 1 orthographic, 2 a given matrix
    float nearZ, farZ;
    float aspectFactor;
    float fieldOfView;  // radians
    float orthoSize;
    Matrix4x4 given;
};

struct CameraTransforms {
    Vec3 eye, target, up;
    Matrix4x4 view;
    Matrix4x4 userProjection;
    Matrix4x4 userViewport, userViewportInverse;
    Matrix4x4 areaViewport, areaViewportInverse;  // of the draw area
    ProjectionSettings projection;
    int32_t combinedValid;  // world x view x projection x viewport is up to date
    int32_t viewSet, projectionSet;
};

void ResetCameraTransforms();  // identity matrices, default projection settings

int ApplyProjectionSettings();  // builds the projection from the settings and the draw-screen size
// The draw area changed: its viewport matrix and the projection sent with it.
int SetDrawAreaViewport(const IntRect& area);

// The default camera of a draw target w x h: a 60-degree view that shows
// exactly h pixels at z = 0, looking along +z at the target's centre.
struct DefaultCamera {
    float distance;     // (h / 2) / tan 30 degrees
    float nearZ, farZ;  // 0.1 x distance, distance + 20000
    Vec3 eye, target, up;
};
DefaultCamera ComputeDefaultCamera(int width, int height);
// Puts the transforms back for a new draw target of w x h (SetDrawTarget).
int ResetTransformsForTarget(int width, int height);

}  // namespace pusher_engine
