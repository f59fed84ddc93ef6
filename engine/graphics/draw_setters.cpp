// draw_setters.cpp - blend mode, brightness, blend image and filter settings.
#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/state_cache.h"
#include "engine/image/memory_image.h"

#include <cstring>

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255
                                                 : v; }

// Must run after a change of mode, parameter or brightness. Mode 0 forces alpha to 255 whatever
// the parameter: with white brightness and parameter 128, mode 0 gives 0xFFFFFFFF and another mode
// 0x80FFFFFF.
void RecomputeVertexColor() {
    uint32_t alpha = g_renderer.drawSettings.blendMode != 0 ? uint32_t(g_renderer.drawSettings.blendParam) : 255u;
    g_renderer.graphicsSettings.vertexColor = alpha << 24 | (g_renderer.drawSettings.drawBrightness & 0x00FFFFFF);
}

// The software drawing reads a blend image as one byte per pixel. A blend
// graphic whose storage holds colours is read through this one-channel copy:
// its alpha where it has one (what the device path's blend stage reads), else
// its red.
MEMIMG g_blendChannel{};

// softBlend may point at this image, so callers have to replace or clear that pointer along with
// this call.
void ReleaseBlendChannel() {
    TerminateMemImg(&g_blendChannel);
    g_blendChannel = MEMIMG{};
}

// Copies the pixel's bytes into the low end of v, which a palette image then uses as an index. A
// 16-bit palette entry falls through to the 5-bit red at the end.
uint8_t ChannelOf(const MemImgBase& base, const uint8_t* pixel) {
    uint32_t v = 0;
    std::memcpy(&v, pixel, size_t(base.format->bytesPerPixel));
    if (base.hasPalette) {
        if (base.kind == kMemImgKindXRGB8) return uint8_t(static_cast<const uint32_t*>(base.palette)[v & 0xFF] >> 16);
        v = static_cast<const uint16_t*>(base.palette)[v & 0xFF];
    } else if (base.hasAlpha) {
        return uint8_t(base.kind == kMemImgKindXRGB8 ? v >> 24 : v >> 16);
    }
    if (base.kind == kMemImgKindXRGB8) return uint8_t(v >> 16);
    // Stretches 5 bits to the full byte range: 31 becomes 255 and 16 becomes 4080 / 31 = 131.
    return uint8_t(((v >> 11) & 31) * 255 / 31);
}

// Returns null for a graphic that can't serve as a software blend image, including the null
// graphic that SetBlendImage passes for handle -1.
MEMIMG* OneChannelBlend(GraphicHandleRecord* graph) {
    if (!graph || !graph->drawInfo || graph->drawInfo->params[kGraphParamTextures]) return nullptr;
    MEMIMG& view = graph->view;
    if (view.magic != kMemImgMagic || !view.base) return nullptr;
    const MemImgBase& base = *view.base;
    // No copy is needed here, and the returned pointer refers to the graphic's own record. It is
    // valid just as long as that graphic is.
    if (base.kind == kMemImgKindChannel8) return &view;
    if (base.kind != kMemImgKindXRGB8 && base.kind != kMemImgKindR5G6B5) return nullptr;
    if (CreateMemImg(&g_blendChannel, int(view.width), int(view.height), -1, 0, kMemImgKindChannel8, 0, 0, 0,
                     nullptr) != 0) {
        g_blendChannel = MEMIMG{};
        return nullptr;
    }
    int bytes = base.format->bytesPerPixel;
    for (uint32_t y = 0; y < view.height; ++y) {
        // Rows are found through each image's own pitch, since the source and the copy may pad
        // their rows differently.
        const uint8_t* from = static_cast<const uint8_t*>(view.pixels) + int64_t(y) * base.pitch;
        uint8_t* to = static_cast<uint8_t*>(g_blendChannel.pixels) + int64_t(y) * g_blendChannel.base->pitch;
        for (uint32_t x = 0; x < view.width; ++x) to[x] = ChannelOf(base, from + int64_t(x) * bytes);
    }
    return &g_blendChannel;
}

}  // namespace

void ReleaseSoftBlendImage() {
    g_renderer.draw2D.softBlend = nullptr;
    ReleaseBlendChannel();
}

// Drops the blend channel before softBlend is overwritten with null. Handle -1 stands for no blend
// image, and the creation settings are reset along with the drawing ones.
void ResetDraw2DSettings() {
    ReleaseBlendChannel();
    g_renderer.draw2D = Draw2DSettings{-1, 0, 0, 0, 0, 0, 0, 0, 0, 0.2f, nullptr};
    ResetGraphCreateSettings();
    ResetBlendSelection();
    g_renderer.blendSelection.blendTexture = nullptr;
    g_renderer.blendSelection.borderParam = g_renderer.blendSelection.borderRange = 0;
}

// Packs anew instead of returning the stored colour, so settings written straight into the record
// count as well.
uint32_t PackBatchVertexColor() {
    RecomputeVertexColor();
    return g_renderer.graphicsSettings.vertexColor;
}

}  // namespace pusher_engine

int SetBlendMode(int mode, int param) {
    // The mode later indexes the table of modes: one outside it is refused.
    if (mode < 0 || mode >= kBlendModeCount) return -1;
    // Limited before the comparison, so 300 counts as unchanged when 255 is stored, and an
    // unchanged call returns without waiting for the window.
    param = Clamp255(param);
    if (mode == g_renderer.drawSettings.blendMode && param == g_renderer.drawSettings.blendParam) return 0;
    WaitWhileWindowInactive();
    g_renderer.drawSettings.blendMode = mode;
    g_renderer.drawSettings.blendParam = param;
    RecomputeVertexColor();
    return 0;
}

int GetBlendMode(int* mode, int* param) {
    if (mode) *mode = g_renderer.drawSettings.blendMode;
    if (param) *param = g_renderer.drawSettings.blendParam;
    return 0;
}

int SetDrawBrightness(int red, int green, int blue) {
    uint32_t value = uint32_t(Clamp255(red)) << 16 | uint32_t(Clamp255(green)) << 8 | uint32_t(Clamp255(blue));
    if (value == g_renderer.drawSettings.drawBrightness) return 0;
    g_renderer.drawSettings.drawBrightness = value;
    RecomputeVertexColor();
    return 0;
}

namespace pusher_engine {

void SetDrawBrightnessColor(uint32_t color) {
    // The top byte is dropped first, so 0xFF808080 equals a stored 0x00808080 and the alpha in the
    // vertex colour stays with the blend mode.
    color &= 0x00FFFFFF;
    if (color == g_renderer.drawSettings.drawBrightness) return;
    g_renderer.drawSettings.drawBrightness = color;
    RecomputeVertexColor();
}

}  // namespace pusher_engine

int SetDrawFilterModeSetting(int mode) {
    // The mode picks a row of the sampler filter table: anything else is refused.
    if (mode < 0 || mode > 2) return -1;
    if (mode == g_renderer.graphicsSettings.drawFilterMode) return 0;
    g_renderer.graphicsSettings.drawFilterMode = mode;
    // The mode is stored even without a device; the device state is touched just when there is
    // one.
    if (g_renderer.screen.direct3D && GetDeviceCalls()) SetDrawFilterMode(mode);
    return 0;
}

int SetBlendImage(int handle, int borderParam, int borderRange) {
    Draw2DSettings& s = g_renderer.draw2D;
    if (handle == s.blendImage && borderParam == s.borderParam && borderRange == s.borderRange) return 0;
    GraphicHandleRecord* graph = nullptr;
    // Handle -1 switches the blend image off. Any other handle is looked up before the settings
    // change, so an unknown one leaves the old blend image in place.
    if (handle != -1) {
        graph = GetGraphData(handle);
        if (!graph) return -1;
    }
    WaitWhileWindowInactive();
    s.blendImage = handle;
    s.borderParam = Clamp255(borderParam);
    s.borderRange = Clamp255(borderRange);
    if (!g_renderer.screen.direct3D) {
        // The old copy goes first because the next one is built in the same g_blendChannel.
        ReleaseBlendChannel();
        s.softBlend = OneChannelBlend(graph);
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
    // The size and its reciprocal describe the first tile's whole texture, not the used part. A
    // width of 256 gives a scale of 1 / 256 = 0.00390625.
    s.blendTexWidth = float(tile.textureWidth);
    s.blendTexHeight = float(tile.textureHeight);
    s.blendTexScaleU = 1.0f / s.blendTexWidth;
    s.blendTexScaleV = 1.0f / s.blendTexHeight;
    return 0;
}

namespace pusher_engine {

int BlendImageSmaller(const GraphicHandleRecord* graph) {
    GraphicHandleRecord* blend = GetGraphData(g_renderer.draw2D.blendImage);
    // The blend image must be at least as large on both axes. CheckedGraph takes -1, a handle that
    // no longer exists, as a refusal just like 1.
    if (!blend) return -1;
    return blend->width < graph->width || blend->height < graph->height ? 1 : 0;
}

}  // namespace pusher_engine
