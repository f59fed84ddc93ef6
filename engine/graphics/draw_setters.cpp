// draw_setters.cpp - blend mode, brightness, blend image and filter settings.
#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/state_cache.h"
#include "engine/image/memory_image.h"

Draw2DSettings g_draw2D = {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0.2f, nullptr};

namespace {

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void RecomputeVertexColor() {
    uint32_t alpha = g_drawSettings.blendMode != 0 ? uint32_t(g_drawSettings.blendParam) : 255u;
    g_graphicsSettings.vertexColor = alpha << 24 | (g_drawSettings.drawBrightness & 0x00FFFFFF);
}

}  // namespace

void ResetDraw2DSettings() {
    g_draw2D = Draw2DSettings{-1, 0, 0, 0, 0, 0, 0, 0, 0, 0.2f, nullptr};
    ResetGraphCreateSettings();
    ResetBlendSelection();
    g_blendSelection.blendTexture = nullptr;
    g_blendSelection.borderParam = g_blendSelection.borderRange = 0;
}

uint32_t PackBatchVertexColor() {
    RecomputeVertexColor();
    return g_graphicsSettings.vertexColor;
}

int SetBlendMode(int mode, int param) {
    // The mode later indexes the table of modes: one outside it is refused.
    if (mode < 0 || mode >= kBlendModeCount) return -1;
    param = Clamp255(param);
    if (mode == g_drawSettings.blendMode && param == g_drawSettings.blendParam) return 0;
    WaitWhileWindowInactive();
    g_drawSettings.blendMode = mode;
    g_drawSettings.blendParam = param;
    RecomputeVertexColor();
    return 0;
}

int GetBlendMode(int* mode, int* param) {
    if (mode) *mode = g_drawSettings.blendMode;
    if (param) *param = g_drawSettings.blendParam;
    return 0;
}

int SetDrawBrightness(int red, int green, int blue) {
    uint32_t value = uint32_t(Clamp255(red)) << 16 | uint32_t(Clamp255(green)) << 8 | uint32_t(Clamp255(blue));
    if (value == g_drawSettings.drawBrightness) return 0;
    g_drawSettings.drawBrightness = value;
    RecomputeVertexColor();
    return 0;
}

void SetDrawBrightnessColor(uint32_t color) {
    color &= 0x00FFFFFF;
    if (color == g_drawSettings.drawBrightness) return;
    g_drawSettings.drawBrightness = color;
    RecomputeVertexColor();
}

int SetDrawFilterModeSetting(int mode) {
    if (mode < 0 || mode > 2) return -1;
    if (mode == g_graphicsSettings.drawFilterMode) return 0;
    g_graphicsSettings.drawFilterMode = mode;
    if (g_screen.direct3D && GetDeviceCalls()) SetDrawFilterMode(mode);
    return 0;
}

int SetBlendImage(int handle, int borderParam, int borderRange) {
    Draw2DSettings& s = g_draw2D;
    if (handle == s.blendImage && borderParam == s.borderParam && borderRange == s.borderRange) return 0;
    GraphicHandleRecord* graph = nullptr;
    if (handle != -1) {
        graph = GetGraphData(handle);
        if (!graph) return -1;
    }
    WaitWhileWindowInactive();
    s.blendImage = handle;
    s.borderParam = Clamp255(borderParam);
    s.borderRange = Clamp255(borderRange);
    if (!g_screen.direct3D) {
        s.softBlend = graph && graph->drawInfo && !graph->drawInfo->params[kGraphParamTextures] ? &graph->view : nullptr;
        SetMemImgParamTable(s.borderParam, s.borderRange);
        return 0;
    }
    if (!GetDeviceCalls()) return -1;
    if (!graph) {
        SetBlendTextureState(nullptr, -1, -1);
        return 0;
    }
    GraphDrawInfo* info = graph->drawInfo;
    if (!info || !info->params[kGraphParamTextures] || info->tileCount < 1 || !info->tiles[0].texture) return -1;
    const GraphTextureTile& tile = info->tiles[0];
    SetBlendTextureState(reinterpret_cast<IDirect3DBaseTexture9*>(tile.texture), s.borderParam, s.borderRange);
    s.blendTexWidth = float(tile.textureWidth);
    s.blendTexHeight = float(tile.textureHeight);
    s.blendTexScaleU = 1.0f / s.blendTexWidth;
    s.blendTexScaleV = 1.0f / s.blendTexHeight;
    return 0;
}

int BlendImageSmaller(const GraphicHandleRecord* graph) {
    GraphicHandleRecord* blend = GetGraphData(g_draw2D.blendImage);
    if (!blend) return -1;
    return blend->width < graph->width || blend->height < graph->height ? 1 : 0;
}
