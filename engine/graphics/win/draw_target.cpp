// draw_target.cpp - pointing all drawing at the back screen, the front screen
// or a graphic, and the window timer that re-presents the front screen.
#include <windows.h>

#include "engine/core/window_link.h"
#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/graphics/win/d3d_objects.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Values outside -2 to -5 are treated as graphic handles and must pass the graphic checks in
// SetDrawTarget.
bool IsScreen(int screen) { return screen == -2 || screen == -3 || screen == -4 || screen == -5; }

// Only the first tile can stand for a graphic as a target; null means it has no storage or no
// tiles yet.
IDirect3DSurface9* GraphSurface(GraphicHandleRecord* graph) {
    GraphDrawInfo* info = graph->drawInfo;
    return info && info->tileCount > 0 ? info->tiles[0].surface : nullptr;
}

// A null surface leaves the description zeroed, so the size comes out as 0 x 0 rather than
// undefined.
void SurfaceSize(IDirect3DSurface9* surface, int* width, int* height) {
    D3DSURFACE_DESC desc{};
    if (surface) surface->GetDesc(&desc);
    *width = int(desc.Width);
    *height = int(desc.Height);
}

// Works as a one-shot timer that arms itself again: it is killed on entry and set for another 32
// ms only after the present. Any early return therefore ends the cycle, which is how it stops once
// drawing has moved away from the front screen.
VOID CALLBACK FrontScreenTimerProc(HWND window, UINT, UINT_PTR, DWORD) {
    KillTimer(window, kFrontScreenTimerId);
    if (GetDrawTarget() != kDrawScreenFront || !g_renderer.screen.started) return;
    if (GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_LAYERED) return;
    if (g_renderer.screen.direct3D && !GetWindowLink().windowMode()) CopyBackBufferToSubBackBuffer();
    PresentFrame();
    SetTimer(window, kFrontScreenTimerId, 32, FrontScreenTimerProc);
}

}  // namespace

// Falls back from the graphic to the sub back buffer and then to the back buffer. No reference is
// added for the caller, so the result must not be released. Either size pointer may be null.
IDirect3DSurface9* DrawTargetSurface(int* width, int* height) {
    IDirect3DSurface9* surface = nullptr;
    if (GraphicHandleRecord* graph = GetGraphData(g_renderer.graphicsSettings.drawScreen))
        surface = GraphSurface(graph);
    else
        surface = g_renderer.d3d.subBackBuffer ? g_renderer.d3d.subBackBuffer : g_renderer.d3d.backBuffer;
    int w = 0, h = 0;
    SurfaceSize(surface, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
    return surface;
}

}  // namespace pusher_engine

int SetDrawTarget(int screen) {
    if (!g_renderer.screen.started) return -1;
    if (!GetWindowLink().windowActive()) WaitWhileWindowInactive();
    GraphicHandleRecord* graph = nullptr;
    if (!IsScreen(screen)) {
        graph = GetGraphData(screen);
        // A graphic qualifies only if it was created with the draw-target parameter; the refusal
        // comes before any state has changed.
        if (!graph || !graph->drawInfo || !graph->drawInfo->params[kGraphParamDrawTarget]) return -1;
    }

    int width = 0, height = 0;
    if (graph) {
        width = graph->width;
        height = graph->height;
    } else {
        GetScreenModeSize(&width, &height);
    }
    if (!g_renderer.screen.direct3D) {
        g_renderer.graphicsSettings.softTarget = graph ? &graph->view : &g_renderer.softScreen.screen;
    } else {
        // Batched vertices were meant for the old target, so they must be drawn and the scene
        // closed before the target is switched.
        RenderVertexBatch();
        EndDeviceScene();
        g_renderer.stateCache.stageTexturesResend = 1;
        IDirect3DSurface9* surface =
            graph ? GraphSurface(graph) : g_renderer.d3d.subBackBuffer ? g_renderer.d3d.subBackBuffer
                                                                       : g_renderer.d3d.backBuffer;
        // Leaving here keeps drawScreen and the recorded target size on the previous target.
        if (!surface) return -1;
        int surfaceWidth, surfaceHeight;
        SurfaceSize(surface, &surfaceWidth, &surfaceHeight);
        SetRenderTargetSurface(surface, surfaceWidth, surfaceHeight);
    }

    GraphicsSettings& s = g_renderer.graphicsSettings;
    s.drawScreen = screen;
    // Setting a timer with the same window and id replaces the earlier one, so repeated calls do
    // not pile up timers.
    if (screen == kDrawScreenFront) SetTimer(MainWindow(), kFrontScreenTimerId, 32, FrontScreenTimerProc);

    IntRect area = g_renderer.drawSettings.drawArea;
    // The draw area survives a switch between targets of equal size and otherwise becomes the
    // whole target: going from 640x480 to a 256x256 graphic gives 0, 0, 256, 256. The comparison
    // has to run before the recorded size is overwritten below.
    if (width != s.targetWidth || height != s.targetHeight) area = IntRect{0, 0, width, height};
    s.targetWidth = width;
    s.targetHeight = height;
    SetDrawClipRect(area.left, area.top, area.right, area.bottom);
    ResetTransformsForTarget(width, height);
    return 0;
}
