// draw_area.cpp - the draw area: the clip rectangle every draw obeys.
#include <utility>

#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/state_cache.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high
                                                                                  : value; }

}  // namespace

}  // namespace pusher_engine

int SetDrawClipRect(int x1, int y1, int x2, int y2) {
    GraphicsSettings& s = g_renderer.graphicsSettings;
    // The request is kept as given, before ordering and clamping, so ReapplyDrawClipRect can fit
    // it to a target of another size. A right edge of 700 is cut to 640 on a 640 wide target and
    // comes back on an 800 wide one.
    s.requestedClip = IntRect{x1, y1, x2, y2};
    int width = 0, height = 0;
    if (s.drawScreen < 0) {
        GetScreenModeSize(&width, &height);
    } else {
        GraphicHandleRecord* graph = GetGraphData(s.drawScreen);
        // On this failure the new request is already stored, but the draw area in force is
        // unchanged.
        if (!graph) return -1;
        width = graph->width;
        height = graph->height;
    }
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // Right and bottom are exclusive, so they may equal the width and height. A rectangle wholly
    // outside collapses: x 700 to 800 on a 640 wide target becomes 640 to 640, which ApplyDrawArea
    // marks as empty.
    return ApplyDrawArea(IntRect{Clamp(x1, 0, width), Clamp(y1, 0, height), Clamp(x2, 0, width), Clamp(y2, 0, height)});
}

namespace pusher_engine {

// Expects ordered edges already inside the target, as SetDrawClipRect passes them. The integer and
// float copies are stored first, so they hold even when no device is reached.
int ApplyDrawArea(const IntRect& area) {
    GraphicsSettings& s = g_renderer.graphicsSettings;
    g_renderer.drawSettings.drawArea = area;
    s.drawAreaF[0] = float(area.left);
    s.drawAreaF[1] = float(area.top);
    s.drawAreaF[2] = float(area.right);
    s.drawAreaF[3] = float(area.bottom);
    // An empty area stops before the device calls: viewport and scissor keep their last rectangle,
    // and only drawAreaEmpty and the stored area tell that nothing is visible.
    if (area.left == area.right || area.top == area.bottom) {
        s.drawAreaEmpty = 1;
        return 0;
    }
    s.drawAreaEmpty = 0;
    if (!g_renderer.screen.direct3D) return 0;
    if (!GetDeviceCalls()) return -1;
    SetViewportFromRect(area.left, area.top, area.right, area.bottom);
    SetScissorRectState(&area);
    SetDrawAreaViewport(area);
    return 0;
}

int ReapplyDrawClipRect() {
    if (!g_renderer.screen.started) return -1;
    const IntRect& r = g_renderer.graphicsSettings.requestedClip;
    // The edges are passed by value, which matters because SetDrawClipRect overwrites the very
    // field r refers to.
    return SetDrawClipRect(r.left, r.top, r.right, r.bottom);
}

}  // namespace pusher_engine
