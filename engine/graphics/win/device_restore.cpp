// device_restore.cpp - a lost device is never reset: everything on it is
// released, the device is created again in the same mode, and the graphics,
// the mask screen, the lights and the cached state come back onto it.
#include <windows.h>

#include "engine/core/log.h"
#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/device_resources.h"
#include "engine/graphics/device_state_resend.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_restore.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/graphics/win/d3d_objects.h"

namespace pusher_engine {

int RestoreGraphSystem() { return ReinitGraphSystem(-1, -1, -1, -1, 0); }

int ReinitGraphSystem(int width, int height, int bitDepth, int refreshRate, int takeNewValues) {
    if (!g_renderer.screen.started) return -1;
    RenderVertexBatch();
    const bool wasDirect3D = g_renderer.screen.direct3D != 0;
    const bool keepMode = takeNewValues == 0;
    // The engine's own refill follows unless the user's hook takes its place: its files are
    // read and decoded on a worker while the device goes and comes back.
    const bool ownRefill = !keepMode || !GetGraphRestoreHook();
    if (wasDirect3D && ownRefill) StartRestoreFileLoads();
    if (wasDirect3D) {
        ReleaseDeviceResources();  // every other owner of device objects: mask screen, fonts, models, ...
        ReleaseAllGraphTextures();
        KeepDeviceStateForNewDevice();
    }
    ReleaseDirect3DDevice();
    if (takeNewValues) {
        ScreenMode& m = g_renderer.screen.mode;
        if (width != -1) m.width = width;
        if (height != -1) m.height = height;
        if (bitDepth != -1) m.bitDepth = bitDepth;
        if (refreshRate != -1) m.refreshRate = refreshRate;
    } else {
        // Whatever the new device turns out to be, the input devices start again on their
        // next use rather than going on with what they held across the loss.
        EndForDeviceRestore();
    }

    int created = CreateScreenAndDevice();
    if (!g_renderer.screen.direct3D) {
        EndRestoreFileLoads();
        if (!wasDirect3D) return created == 0 ? 0 : -1;
        // The graphics live in textures that no longer exist: the software
        // screen shows what is drawn from now on, and the caller learns that
        // the textured graphics are gone.
        CreatePrimarySurfaceMemImg();
        SetDrawTarget(g_renderer.graphicsSettings.drawScreen);
        LogAdd("デバイスの再作成に失敗したため、グラフィックは復帰できません\n");
        return -1;
    }

    ReinstateKeptDeviceState();
    PrefillVertexBatchBuffers();
    // The engine's own refill writes every graphic loaded from a file: their
    // textures take their zero fill in the same lock. A user's hook may draw
    // anything first, so its textures are zero-filled as they are made.
    DeferGraphTextureZeroFill(ownRefill ? 1 : 0);
    RecreateAllGraphTextures();
    DeferGraphTextureZeroFill(0);
    RestoreDeviceResources();

    Matrix4x4 world = g_renderer.stateCache.userWorld, view = g_renderer.camera.view, projection = g_renderer.camera.userProjection,
              viewport = g_renderer.camera.userViewport;

    SetDrawTarget(g_renderer.graphicsSettings.drawScreen);
    ResendDeviceDrawState();
    for (int i = 0; i < 2; ++i) {
        ClearDrawTarget();
        PresentFrame();
    }
    if (keepMode)
        CallGraphRestoreHook();
    else
        RestoreGraphs();
    EndRestoreFileLoads();
    ZeroFillPendingGraphTextures();  // graphics no file refilled

    ResendDeviceDrawState();
    FlagAllLightsForResend();
    if (keepMode) {
        SetUserWorldMatrix(&world);
        SetViewMatrix(&view);
        SetProjectionMatrix(&projection);
        SetViewportMatrix(&viewport);
    }
    return 0;
}

}  // namespace pusher_engine
