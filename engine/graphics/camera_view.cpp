// camera_view.cpp - camera by angles, projection settings, the combined transform.
#include "engine/graphics/camera_view.h"

#include "engine/core/numbers.h"
#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/state_cache.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

const Matrix4x4 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

}  // namespace

}  // namespace pusher_engine

int PlaceCameraByAngles(float x, float y, float z, float vertical, float horizontal, float twist) {
    CameraView& v = g_renderer.cameraView;
    v.vertical = vertical;
    v.horizontal = horizontal;
    v.twist = twist;
    float sv, cv, sh, ch, st, ct;
    SinCos(vertical, &sv, &cv);
    SinCos(horizontal, &sh, &ch);
    SinCos(twist, &st, &ct);
    // With all angles 0 this is (0, 0, 1); a horizontal angle of 90 degrees makes it (1, 0, 0).
    Vec3 forward{cv * sh, -sv, cv * ch};
    // Perpendicular to forward at every angle, so the look-at matrix stays defined even looking
    // straight down, where a fixed +y would be parallel to the view direction.
    Vec3 up1{sv * sh, cv, sv * ch};
    Vec3 right{ch, 0.0f, -sh};
    // Rotates up within the plane of up1 and right: a twist of 90 degrees gives -right.
    Vec3 up{up1.x * ct - right.x * st, up1.y * ct - right.y * st, up1.z * ct - right.z * st};
    Vec3 eye{x, y, z};
    Vec3 target{x + forward.x, y + forward.y, z + forward.z};
    Matrix4x4 view;
    MakeLookAtMatrix(&view, &eye, &target, &up);
    g_renderer.camera.eye = eye;
    g_renderer.camera.target = target;
    g_renderer.camera.up = up;
    return SetViewMatrix(&view) != 0 ? -1 : 0;
}

// Keeps the kind, so with a given matrix (kind 2) the distances are stored but do not affect what
// is sent.
int SetProjectionNearFar(float nearZ, float farZ) {
    g_renderer.camera.projection.nearZ = nearZ;
    g_renderer.camera.projection.farZ = farZ;
    return ApplyProjectionSettings();
}

int SetProjectionFov(float fieldOfView) {
    g_renderer.camera.projection.kind = 0;
    g_renderer.camera.projection.fieldOfView = fieldOfView;
    return ApplyProjectionSettings();
}

namespace pusher_engine {

// Stored in the settings as well, so later calls of ApplyProjectionSettings keep sending this
// matrix until the kind changes.
int SetProjectionMatrixDirect(const Matrix4x4* matrix) {
    g_renderer.camera.projection.kind = 2;
    g_renderer.camera.projection.given = *matrix;
    return ApplyProjectionSettings();
}

// Same values as in ResetCameraTransforms; keep both in step. The projection in use stays until
// ApplyProjectionSettings runs.
void ResetProjectionSettings() {
    ProjectionSettings& p = g_renderer.camera.projection;
    p.kind = 0;
    p.nearZ = 10.0f;
    p.farZ = 10000.0f;
    p.aspectFactor = 1.0f;
    p.fieldOfView = 1.0471976f;
    p.orthoSize = 1.0f;
    p.given = kIdentity;
}

// Call before reading viewProjection, combined or axes: the matrix setters only clear
// combinedValid. The user viewport is used, not the draw area's, so narrowing the area does not
// shift the result.
void UpdateCombinedTransform() {
    if (g_renderer.camera.combinedValid) return;
    CameraView& v = g_renderer.cameraView;
    MultiplyMatrix(&v.viewProjection, &g_renderer.camera.view, &g_renderer.camera.userProjection);
    Matrix4x4 worldViewProjection;
    MultiplyMatrix(&worldViewProjection, &g_renderer.stateCache.userWorld, &v.viewProjection);
    MultiplyMatrix(&v.combined, &worldViewProjection, &g_renderer.camera.userViewport);
    for (int axis = 0; axis < 3; ++axis) {
        // Copies a column of the view matrix into a row, since with row vectors the camera's axes
        // stand in the columns of its rotation part.
        for (int row = 0; row < 3; ++row) v.axes[axis][row] = g_renderer.camera.view.m[row][axis];
        v.axes[axis][3] = 0.0f;
    }
    g_renderer.camera.combinedValid = 1;
}

}  // namespace pusher_engine
