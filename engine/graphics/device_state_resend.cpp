// device_state_resend.cpp - rebuilding a new device's state from the cache.
#include "engine/graphics/device_state_resend.h"

#include <cstring>
#include <memory>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/camera_view.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/state_cache.h"

namespace pusher_engine {

namespace {

// The cache is large (shader constants); kept on the heap only while a device is re-created.
std::unique_ptr<DeviceStateCache> g_kept;
// Has no validity flag of its own: it counts as kept while g_kept is set.
DeviceLightSlots g_keptLights;

}  // namespace

void KeepDeviceStateForNewDevice() {
    // A second call before the state is reinstated reuses the buffer and overwrites the earlier
    // copy.
    if (!g_kept) g_kept.reset(new DeviceStateCache);
    std::memcpy(g_kept.get(), &g_renderer.stateCache, sizeof g_renderer.stateCache);
    g_keptLights = g_renderer.deviceLights;
}

void ReinstateKeptDeviceState() {
    // With nothing kept the current cache stays untouched. g_kept is emptied below, so a second
    // call ends here as well.
    if (!g_kept) return;
    DeviceStateCache& c = g_renderer.stateCache;
    // What the new device measured about itself stays.
    int32_t anisotropyLimit = c.maxAnisotropyLimit;
    // Read before the copy below overwrites the cache, then written back after it.
    int32_t shaders = c.shadersInUse;
    std::memcpy(&c, g_kept.get(), sizeof c);
    g_kept.reset();
    c.maxAnisotropyLimit = anisotropyLimit;
    c.shadersInUse = shaders;
    // These pointers belong to the old device. Clearing textureKnown as well keeps a null entry
    // from passing for a known binding.
    std::memset(c.texture, 0, sizeof c.texture);
    std::memset(c.textureKnown, 0, sizeof c.textureKnown);
    c.stageTexturesResend = 1;
    c.vertexShader = nullptr;
    c.pixelShader = nullptr;
    c.declaration = nullptr;
    c.renderTarget = nullptr;
    c.fvf = 0;
    c.loadedConstantSet = -1;  // the next switch uploads the whole set
    c.forceStateResend = 0;
    g_renderer.deviceLights = g_keptLights;
    // The blend selection names the old device's textures.
    ResetBlendSelection();
}

int ResendDeviceDrawState() {
    if (!GetDeviceCalls()) return -1;
    DeviceStateCache& c = g_renderer.stateCache;
    // The values sent below are largely those the cache already holds; without the flag the cached
    // setters could take them for unchanged and skip them. It is raised after the device check, so
    // the early return cannot leave it up.
    c.forceStateResend = 1;
    SetRenderStateCached(d3d::kRsDitherEnable, 0, true);
    for (int s = 0; s < kTextureStages; ++s) {
        // Entries never marked known are skipped, so the new device keeps its own default for
        // them.
        for (uint32_t type = 0; type < d3d::kSamplerStateCount; ++type)
            if (c.samplerKnown[s][type]) SetSamplerStateCached(s, type, c.samplerState[s][type]);
        for (uint32_t type = 0; type < d3d::kStageStateCount; ++type)
            if (c.stageKnown[s][type]) SetStageStateCached(s, type, c.stageState[s][type]);
    }
    for (uint32_t state = 0; state < d3d::kRenderStateCount; ++state)
        if (c.renderStateKnown[state]) SetRenderStateCached(state, c.renderState[state], true);
    // All four matrices are copied before the first setter runs, so no setter can alter one that
    // is still to be sent.
    Matrix4x4 world = c.userWorld, view = g_renderer.camera.view, projection = g_renderer.camera.userProjection,
              viewport = g_renderer.camera.userViewport;
    SetUserWorldMatrix(&world);
    SetViewMatrix(&view);
    SetViewportMatrix(&viewport);
    SetProjectionMatrix(&projection);
    // Comes after the four setters because it combines the matrices they put in place.
    UpdateCombinedTransform();
    if (c.materialKnown) {
        DeviceMaterial material = c.material;
        SetDeviceMaterial(&material);
    }
    ResendDeviceLights();
    const IntRect& area = g_renderer.drawSettings.drawArea;
    SetViewportFromRect(area.left, area.top, area.right, area.bottom);
    if (c.scissorKnown) {
        IntRect scissor = c.scissor;
        SetScissorRectState(&scissor);
    }
    // Set 0 is the engine's own, the one SendLightConstantsIfDirty needs loaded while shaders are
    // in use.
    SwitchShaderConstantSet(0);
    ResendDrawStates();
    c.forceStateResend = 0;
    return 0;
}

}  // namespace pusher_engine
