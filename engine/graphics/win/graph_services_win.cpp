// graph_services_win.cpp - reading the draw target into a graphic.
#include <windows.h>

#include <cstring>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_services.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/graphics/win/d3d_objects.h"
#include "engine/image/base_image.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// A draw screen that resolves to no graphic is measured by the screen mode.
void DrawTargetSize(int* width, int* height) {
    if (GraphicHandleRecord* graph = GetGraphData(g_renderer.graphicsSettings.drawScreen)) {
        *width = graph->width;
        *height = graph->height;
    } else {
        GetScreenModeSize(width, height);
    }
}

// Render-target graphic: each tile part straight from the target surface.
int StretchIntoTargetGraph(const GraphicHandleRecord* graph, int x1, int y1) {
    IDirect3DSurface9* surface = DrawTargetSurface(nullptr, nullptr);
    if (!surface) return -1;
    for (int i = 0; i < graph->partCount; ++i) {
        const GraphTilePart& part = graph->parts[i];
        if (!part.tile || !part.tile->surface) return -1;
        // Parts are placed relative to the graphic, tiles have their own coordinates. With x1 =
        // 100, a part at x = 256 is read from 356 on and written at its tileX. Both rectangles
        // have the same size, so nothing is scaled.
        RECT source{x1 + part.x, y1 + part.y, x1 + part.x + part.width, y1 + part.y + part.height};
        RECT dest{part.tileX, part.tileY, part.tileX + part.width, part.tileY + part.height};
        // A failure stops here, with the parts already copied left in the graphic.
        if (FAILED(g_renderer.d3d.device->StretchRect(surface, &source, part.tile->surface, &dest, D3DTEXF_NONE))) return -1;
    }
    return 0;
}

}  // namespace

}  // namespace pusher_engine

// Takes one of three ways: a memory blit for the software screen, a device copy for render-target
// graphics, and a locked read-back with conversion for the rest.
int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int handle) {
    GraphicHandleRecord* graph = GetGraphData(handle);
    if (!graph || !g_renderer.screen.started) return -1;
    // Drawing still waiting in the batch would be missing from the copied picture.
    RenderVertexBatch();
    EndDeviceScene();
    int width = 0, height = 0;
    DrawTargetSize(&width, &height);
    if (x1 < 0 || x1 >= x2 || x2 > width || y1 < 0 || y1 >= y2 || y2 > height) return -1;
    // The rectangle must match the graphic exactly; nothing is clipped or stretched. A 64x64
    // graphic accepts 10, 10, 74, 74 but not 10, 10, 70, 74.
    if (x2 - x1 != graph->width || y2 - y1 != graph->height) return -1;
    if (!g_renderer.screen.direct3D) {
        GraphicHandleRecord* targetGraph = GetGraphData(g_renderer.graphicsSettings.drawScreen);
        MEMIMG* target = targetGraph ? &targetGraph->view : &g_renderer.softScreen.screen;
        if (!CheckValidMemImg(target) || !CheckValidMemImg(&graph->view)) return -1;
        IntRect source{x1, y1, x2, y2};
        return BltMemImgConvert(&graph->view, target, &source, 0, 0) == 0 ? 0 : -1;
    }
    if (!g_renderer.d3d.device || !graph->drawInfo) return -1;
    if (graph->drawInfo->params[kGraphParamDrawTarget]) return StretchIntoTargetGraph(graph, x1, y1);
    IntRect rect{x1, y1, x2, y2};
    BASEIMAGE image{};
    // This fails while another lock on the draw target is held.
    if (LockDrawTarget(&rect, &image) != 0) return -1;
    // The locked image already begins at x1, y1, so the source starts at 0, 0. The result is kept
    // aside so that the target is unlocked after a failed transfer as well.
    int result = TransferImageToGraph(handle, IntRect{0, 0, graph->width, graph->height}, 0, 0, &image, nullptr, 0, 0);
    UnlockDrawTarget();
    return result == 0 ? 0 : -1;
}
