// renderer.h - all the mutable state of graphics in one object (internal to
// engine/graphics; tests reach it through testing/graphics/renderer_testing.h).
//
// A plain object reached directly (g_renderer.member): the hot paths pay no
// more than they did for separate globals. Each member keeps its own header's
// type; the start values of the members are the settings before InitEngine.
#pragma once

#include <cstring>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/camera_view.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_3d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/user_shaders.h"
#include "engine/graphics/vertex_batch.h"
#ifdef _WIN32
#include "engine/graphics/win/d3d_objects.h"
#endif


namespace pusher_engine {

// Draws still waiting to reach the device (the batched vertices, the gathered
// mesh draws), drawn before a state change that would alter them. The device
// state code calls them through here so that it needs none of the draw paths;
// renderer.cpp fills them with the batch's and the gather's own flushes.
struct PendingDrawFlush {
    int (*batch)();      // the gathered mesh draws, then the batched vertices
    void (*gathered)();  // the gathered mesh draws only
};

// Inside the engine's namespace: a program (or test) may have a Renderer of its own.
struct Renderer {
    // The device-state mirror and the vertex batch (every draw).
    DeviceStateCache stateCache;
    VertexBatch vertexBatch;
    PendingDrawFlush pendingDraws = {nullptr, nullptr};

    // The user's draw settings: blend, brightness, clip (passed to each
    // software draw), the 2D additions, the 3D ones and the rest.
    DrawSettings drawSettings = kStartDrawSettings;
    Draw2DSettings draw2D = {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0.2f, nullptr};
    Draw3DSettings draw3D;
    BlendSelection blendSelection;
    GraphicsSettings graphicsSettings = [] {
        GraphicsSettings s;
        std::memset(&s, 0, sizeof s);
        s.drawScreen = -2;
        s.maxAnisotropy = 1;
        s.vertexColor = 0xFFFFFFFF;
        for (int i = 0; i < 8; ++i) s.addressU[i] = s.addressV[i] = 3;  // clamp
        return s;
    }();

    // Camera, lights and their device slots.
    CameraTransforms camera;
    CameraView cameraView;
    LightTable lights = [] {
        LightTable t{};
        t.defaultLight = -1;
        return t;
    }();
    DeviceLightSlots deviceLights = [] {
        DeviceLightSlots s{};
        s.highestEnabled = -1;
        return s;
    }();

    // Graphics, their creation settings, the user's shaders and the mask screen.
    GraphHandleTable graphHandles;
    GraphCreateSettings graphCreate = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    UserShaderTable userShaders;
    MaskScreenState maskScreen;

    // The screen mode and, on Windows, the device objects and the software screen.
    ScreenModeState screen;
#ifdef _WIN32
    D3DObjects d3d;
    SoftwareScreen softScreen;
#endif
};

extern Renderer g_renderer;

// Draws what waits before a state change: everything when `batchToo`, else the gathered mesh draws.
inline void DrawPendingDraws(bool batchToo) {
    const PendingDrawFlush& p = g_renderer.pendingDraws;
    if (batchToo && p.batch)
        p.batch();
    else if (p.gathered)
        p.gathered();
}

}  // namespace pusher_engine
