// draw_3d.cpp - fog setters, the 3D settings reset and the 3D part of a draw's state.
#include "engine/graphics/draw_3d.h"

#include "engine/graphics/camera_view.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Out-of-range channels are pinned, not masked, so SetFogColor can shift them into place without
// one spilling into its neighbour.
int Clamp255(int value) { return value < 0 ? 0 : value > 255 ? 255
                                                             : value; }

// With the depth test off only the enable is sent. The write, compare and bias settings of that
// set are skipped and reach the device with a later draw whose zEnable is on.
void SendDepth(const DepthSettings& d) {
    if (!d.zEnable) {
        SetUseZBuffer(0);
        return;
    }
    SetUseZBuffer(d.zEnable);
    SetWriteZBuffer(d.zWrite);
    SetDepthCompareFunc(d.zFunc);
    SetDepthBias(d.depthBias);
}

}  // namespace

}  // namespace pusher_engine

// The flag is reduced to 0 or 1 and mirrored into the state cache. Without device calls the value
// is only stored and 0 is returned, as in the other fog setters here.
int SetFogEnable(int flag) {
    g_renderer.draw3D.fogEnable = flag ? 1 : 0;
    g_renderer.stateCache.userFogEnable = g_renderer.draw3D.fogEnable;
    if (!GetDeviceCalls()) return 0;
    return RefreshFogEnable();
}

int SetFogMode(int mode) {
    g_renderer.draw3D.fogMode = mode;
    if (!GetDeviceCalls()) return 0;
    return SetFogVertexModeState(mode);
}

int SetFogColor(int red, int green, int blue) {
    // The top byte is fixed at 0xFF. For example (300, -5, 16) clamps to (255, 0, 16) and is
    // stored as 0xFFFF0010.
    g_renderer.draw3D.fogColor = 0xFF000000u | uint32_t(Clamp255(red)) << 16 | uint32_t(Clamp255(green)) << 8 |
                                 uint32_t(Clamp255(blue));
    if (!GetDeviceCalls()) return 0;
    return SetFogColorState(g_renderer.draw3D.fogColor);
}

int SetFogStartEnd(float start, float end) {
    g_renderer.draw3D.fogStart = start;
    g_renderer.draw3D.fogEnd = end;
    if (!GetDeviceCalls()) return 0;
    return SetFogStartEndState(start, end);
}

namespace pusher_engine {

void Reset3DDrawSettings() {
    Draw3DSettings& s = g_renderer.draw3D;
    // The wipe has to come first: s refers to the live settings, and the fog setters below store
    // into the same struct, so a later wipe would lose their values.
    s = Draw3DSettings{};
    s.depth2D.zFunc = 4;  // less or equal
    s.depth3D.zFunc = 4;
    g_renderer.stateCache.userFogEnable = 0;
    SetFogMode(3);
    SetFogColor(255, 255, 255);
    SetFogStartEnd(0.0f, 1500.0f);
    // A set flag sends a lit Prepare3DDrawState through ApplyLights instead of just switching
    // lighting on.
    g_renderer.lights.lightsChanged = 1;
    CreateDefaultLight();
    ResetProjectionSettings();
    s.useDefaultMaterial = 1;
    DeviceMaterial& m = s.material;
    m = DeviceMaterial{{0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.8f, 0.8f, 0.8f, 0.0f}, {0, 0, 0, 0}, 20.0f};
}

// Flags say what the draw wants and the settings what the user allows. Material and colour sources
// are sent only for a lit draw, while specular, depth and fog are settled for lit and unlit draws
// alike.
void Prepare3DDrawState(int flags) {
    const Draw3DSettings& s = g_renderer.draw3D;
    if ((flags & kPrepLighting) && !g_renderer.lights.lightingOff) {
        if (g_renderer.lights.lightsChanged || g_renderer.lights.resendAll)
            ApplyLights();
        else
            SetLightingEnable(1);
        SetDeviceMaterial(&s.material);  // cached: sent only when it differs from the device's
        SetVertexDiffuseSource(s.diffuseFromVertex);
        SetVertexSpecularSource(s.specularFromVertex);
    } else {
        SetLightingEnable(0);
    }
    SetSpecularEnable((flags & kPrepSpecular) && s.specular ? 1 : 0);
    SendDepth(flags & kPrep3DDepth ? s.depth3D : s.depth2D);
    // Fog needs both the draw's flag and the user's switch. A draw without kPrepUserFog passes 0
    // here, but the stored switch stays as it was.
    SetFogEnableState((flags & kPrepUserFog) ? s.fogEnable : 0);
}

}  // namespace pusher_engine
