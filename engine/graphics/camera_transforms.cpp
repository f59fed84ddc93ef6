// camera_transforms.cpp - user matrices, the projection sent, the default camera.
#include "engine/graphics/camera_transforms.h"

#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/projection.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

const Matrix4x4 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

constexpr float kDefaultFieldOfView = 1.0471976f;  // 60 degrees
// Tangent of half of kDefaultFieldOfView. Change the two together, or the default camera no longer
// shows the target's height exactly at z = 0.
constexpr float kTan30 = 0.57735026f;

// user projection x user viewport x inverse draw-area viewport
int SendProjection() {
    // Vectors are rows, so the leftmost matrix applies first: the user's two matrices lead to
    // target pixels, and the inverse takes those back to the clip space of the draw area. When
    // both viewport matrices are equal they cancel out and the device gets the plain user
    // projection.
    Matrix4x4 a, sent;
    MultiplyMatrix(&a, &g_renderer.camera.userProjection, &g_renderer.camera.userViewport);
    MultiplyMatrix(&sent, &a, &g_renderer.camera.areaViewportInverse);
    g_renderer.camera.projectionSet = 1;
    return SetProjectionTransform(&sent);
}

}  // namespace

// Only stores; nothing goes to the device. Clearing the whole struct also zeroes combinedValid, so
// the next UpdateCombinedTransform recomputes.
void ResetCameraTransforms() {
    CameraTransforms& c = g_renderer.camera;
    c = CameraTransforms{};
    c.view = c.userProjection = c.userViewport = c.userViewportInverse = kIdentity;
    c.areaViewport = c.areaViewportInverse = kIdentity;
    c.projection.kind = 0;
    c.projection.nearZ = 10.0f;
    c.projection.farZ = 10000.0f;
    c.projection.aspectFactor = 1.0f;
    c.projection.fieldOfView = kDefaultFieldOfView;
    c.projection.orthoSize = 1.0f;
    c.projection.given = kIdentity;
    c.up = Vec3{0, 1, 0};
}

}  // namespace pusher_engine

int SetUserWorldMatrix(const Matrix4x4* matrix) {
    // Rendered while the old matrix is still stored, so vertices already queued do not pick up the
    // new world transform.
    RenderVertexBatch();
    g_renderer.stateCache.userWorld = *matrix;
    g_renderer.camera.combinedValid = 0;
    if (!GetDeviceCalls()) return 0;
    g_renderer.stateCache.worldChanged = 1;
    return SetWorldTransformDirect(matrix);
}

int SetViewMatrix(const Matrix4x4* matrix) {
    g_renderer.camera.view = *matrix;
    // Cleared before the device check, because the combined transform has to follow the new matrix
    // without a device too.
    g_renderer.camera.combinedValid = 0;
    if (!GetDeviceCalls()) return 0;
    RenderVertexBatch();
    g_renderer.camera.viewSet = 1;
    return SetViewTransform(matrix);
}

// The projection settings are not touched, so the next ApplyProjectionSettings replaces this
// matrix with one built from them.
int SetProjectionMatrix(const Matrix4x4* matrix) {
    g_renderer.camera.userProjection = *matrix;
    g_renderer.camera.combinedValid = 0;
    if (!GetDeviceCalls()) return 0;
    RenderVertexBatch();
    return SendProjection();
}

int SetViewportMatrix(const Matrix4x4* matrix) {
    g_renderer.camera.userViewport = *matrix;
    // A nonzero result means the matrix has no usable inverse; identity then stands in for it,
    // while the matrix itself is kept as given.
    if (InvertMatrix4x4(&g_renderer.camera.userViewportInverse, matrix) != 0) g_renderer.camera.userViewportInverse = kIdentity;
    g_renderer.camera.combinedValid = 0;
    if (!GetDeviceCalls()) return 0;
    RenderVertexBatch();
    return SendProjection();
}

namespace pusher_engine {

int ApplyProjectionSettings() {
    const ProjectionSettings& p = g_renderer.camera.projection;
    const GraphicsSettings& s = g_renderer.graphicsSettings;
    // Height over width: a 640 x 480 target with factor 1 gives 0.75. Without a width the aspect
    // is 1 and the factor is ignored.
    float aspect = s.targetWidth > 0 ? float(s.targetHeight) / float(s.targetWidth) * p.aspectFactor : 1.0f;
    // Starts as the given matrix, which goes through unchanged for any kind other than 0 and 1.
    Matrix4x4 m = p.given;
    int result = 0;
    if (p.kind == 0)
        result = MakePerspectiveMatrix(&m, p.fieldOfView, p.nearZ, p.farZ, aspect);
    else if (p.kind == 1)
        result = MakeOrthographicMatrix(&m, p.orthoSize, p.nearZ, p.farZ, aspect);
    // Leaves before anything is stored, so the previous projection stays in use.
    if (result != 0) return -1;
    return SetProjectionMatrix(&m);
}

int SetDrawAreaViewport(const IntRect& area) {
    float width = float(area.right - area.left);
    float height = float(area.bottom - area.top);
    // The matrix takes the centre, not the corner: an area from x = 100 to 300 has width 200 and
    // centre 200.
    MakeViewportMatrix(&g_renderer.camera.areaViewport, float(area.left) + width / 2, float(area.top) + height / 2, width,
                       height);
    if (InvertMatrix4x4(&g_renderer.camera.areaViewportInverse, &g_renderer.camera.areaViewport) != 0)
        g_renderer.camera.areaViewportInverse = kIdentity;
    g_renderer.camera.combinedValid = 0;
    if (!GetDeviceCalls()) return 0;
    return SendProjection();
}

DefaultCamera ComputeDefaultCamera(int width, int height) {
    DefaultCamera c;
    // For 640 x 480: distance 240 / 0.57735 = 415.7, near 41.57, far 20415.7, eye (320, 240,
    // -415.7). The halving is in integers, so an odd height loses half a pixel here but not in the
    // eye position.
    c.distance = float(height / 2) / kTan30;
    c.nearZ = 0.1f * c.distance;
    c.farZ = c.distance + 20000.0f;
    c.eye = Vec3{float(width) * 0.5f, float(height) * 0.5f, -c.distance};
    c.target = Vec3{c.eye.x, c.eye.y, -c.distance + 1.0f};
    c.up = Vec3{0, 1, 0};
    return c;
}

int ResetTransformsForTarget(int width, int height) {
    SetUserWorldMatrix(&kIdentity);

    Matrix4x4 viewport;
    MakeViewportMatrix(&viewport, float(width) / 2, float(height) / 2, float(width), float(height));
    SetViewportMatrix(&viewport);

    DefaultCamera camera = ComputeDefaultCamera(width, height);
    g_renderer.camera.eye = camera.eye;
    g_renderer.camera.target = camera.target;
    g_renderer.camera.up = camera.up;
    Matrix4x4 view;
    MakeLookAtMatrix(&view, &camera.eye, &camera.target, &camera.up);
    SetViewMatrix(&view);

    // The aspect comes from graphicsSettings, not from this call's width and height, so the new
    // target size must be stored there beforehand. The viewport matrix is already in place, so the
    // projection sent last combines with it; aspectFactor, orthoSize and the given matrix keep
    // their values.
    ProjectionSettings& p = g_renderer.camera.projection;
    p.kind = 0;
    p.fieldOfView = kDefaultFieldOfView;
    p.nearZ = camera.nearZ;
    p.farZ = camera.farZ;
    return ApplyProjectionSettings();
}

}  // namespace pusher_engine
