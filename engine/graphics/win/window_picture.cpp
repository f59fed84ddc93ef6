// window_picture.cpp - the window-contents picture: drawn over the screen when
// the window's size changes or it is painted while inactive.
#include <windows.h>

#include "engine/core/window_link.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_services.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/window_picture.h"
#include "engine/graphics/win/d3d_objects.h"
#include "engine/image/base_image.h"

namespace pusher_engine {

namespace {

struct WindowPicture {
    BASEIMAGE* image;  // the owner's image, or null
    int graph;         // made from it on first use
};
WindowPicture g_picture{nullptr, -1};

// Drawing runs as if in the background while the picture is drawn: it must
// not wait for an activation that only this redraw's window can bring.
struct NoInactiveWait {
    NoInactiveWait() { SuppressInactiveWait(1); }
    ~NoInactiveWait() { SuppressInactiveWait(0); }
};

}  // namespace

void SetWindowContentsImage(BASEIMAGE* image) {
    FreeWindowContentsImage();
    g_picture.image = image;
}

int HasWindowContentsImage() { return g_picture.image ? 1 : 0; }

int FreeWindowContentsImage() {
    if (!g_picture.image) return -1;
    FreeBaseImage(g_picture.image);
    g_picture.image = nullptr;
    if (g_picture.graph != -1) FreeGraph(g_picture.graph);
    g_picture.graph = -1;
    return 0;
}

int ReactToWindowSizeChange(intptr_t) {
    if (GetWindowLink().engineEnding()) return 0;
    if (!g_picture.image) return -1;
    NoInactiveWait noWait;
    if (!IsValidGraphHandle(g_picture.graph)) {
        g_picture.graph = MakeGraphFromImage(g_picture.image, nullptr, 0, 0, 0);
        if (g_picture.graph == -1) return -1;
    }
    int savedTarget = GetDrawTarget();
    int savedMode = 0, savedParam = 0;
    GetBlendMode(&savedMode, &savedParam);
    uint32_t savedBrightness = g_renderer.drawSettings.drawBrightness;
    SetBlendMode(0, 0);
    SetDrawBrightness(255, 255, 255);
    SetDrawTarget(kDrawScreenBack);

    int width = 640, height = 480;
    GetScreenModeSize(&width, &height);
    int saved = MakeBlankGraph(width, height);
    bool kept = saved != -1 && CopyDrawTargetToGraph(0, 0, width, height, saved) == 0;
    if (g_picture.image->width == width && g_picture.image->height == height)
        DrawGraphAt(0, 0, g_picture.graph, 0);
    else
        DrawGraphStretched(0, 0, width, height, g_picture.graph, 0);
    RedrawScreen();
    if (kept) DrawGraphAt(0, 0, saved, 0);
    if (saved != -1) FreeGraph(saved);

    SetDrawTarget(savedTarget);
    SetBlendMode(savedMode, savedParam);
    SetDrawBrightnessColor(savedBrightness);
    return 0;
}

}  // namespace pusher_engine
