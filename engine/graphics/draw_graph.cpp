// draw_graph.cpp - the public draws of a graphic: checks, then the Direct3D
// draw for a texture-backed graphic or the software renderer for one backed
// by a memory image.
#include <cmath>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_frame_source.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/software/memimg_draw.h"
#include "engine/software/memimg_polygon.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// The null test on drawInfo comes first, so a record without storage counts as not texture-backed
// instead of being read through a null pointer. The draws below branch on this flag of the graphic
// itself, while DrawFilledBox, which has no graphic, branches on the screen mode.
bool TextureBacked(const GraphicHandleRecord* graph) {
    return graph->drawInfo && graph->drawInfo->params[kGraphParamTextures] != 0;
}

// The cast drops the fraction towards zero: 2.9 gives 2 and -0.5 gives 0. The stretched draws use
// std::lround instead, so the same float position can land on different pixels in the two kinds of
// draw.
int Truncate(float v) { return int(v); }

// The checks every draw makes; null when the draw is refused.
GraphicHandleRecord* CheckedGraph(int handle, BlendImageUse use, int* result) {
    *result = 0;
    // The caller returns *result whenever it gets null, so *result must be set on both paths: 0
    // from the start, -1 at each refusal.
    GraphicHandleRecord* graph = GetGraphData(handle);
    if (!graph || !graph->drawInfo) {
        *result = -1;
        return nullptr;
    }
    // BlendImageSmaller answers 1 for a blend image too small on either axis and -1 for one whose
    // handle is gone; both refuse the draw. With a 64x64 blend image a 64x65 graphic is refused. A
    // draw with kNone skips the test because it reads no blend image.
    if (use == BlendImageUse::kUser && g_renderer.draw2D.blendImage != -1 && BlendImageSmaller(graph) != 0) {
        *result = -1;
        return nullptr;
    }
    // The wait comes after the checks, so a refused draw returns at once even while the window is
    // inactive.
    WaitWhileWindowInactive();
    return graph;
}

// The target can be null, so the software branches test it and answer -1 before they draw.
MEMIMG* SoftTarget() { return g_renderer.graphicsSettings.softTarget; }

// The blend image a software draw reads.
MEMIMG* SoftBlend(BlendImageUse use) { return use == BlendImageUse::kUser ? g_renderer.draw2D.softBlend : nullptr; }

// A device draw without the user's blend image: the device's blend texture is left out for the
// draw and put back after it, while the user's setting stays as it is throughout.
class BlendTextureLeftOut {
public:
    // kept_ is null for a draw with the user's blend image and also when no blend texture is set.
    // In both cases the constructor and the destructor leave the device state alone.
    explicit BlendTextureLeftOut(BlendImageUse use)
        : kept_(use == BlendImageUse::kNone ? g_renderer.blendSelection.blendTexture : nullptr) {
        if (kept_) SetBlendTextureState(nullptr, -1, -1);
    }
    // The guard is the first local of RunDraw, so this runs last, after the second white fill and
    // the mask write-back; those steps work without the blend texture too.
    ~BlendTextureLeftOut() {
        if (kept_)
            SetBlendTextureState(kept_, g_renderer.blendSelection.borderParam, g_renderer.blendSelection.borderRange);
    }
    // A copy would put the texture back a second time, possibly in the middle of another draw.
    BlendTextureLeftOut(const BlendTextureLeftOut&) = delete;
    BlendTextureLeftOut& operator=(const BlendTextureLeftOut&) = delete;

private:
    // Held without a reference of its own, so the texture has to outlive the one draw the guard
    // surrounds. BlendTextureLeftOutRun covers a longer stretch and therefore remembers the
    // graphic's handle instead.
    IDirect3DBaseTexture9* kept_;
};

// The steps around every draw: a frame source's due frame brought in, the mask
// screen before and after, and blend mode 3 on a device without reverse
// subtraction done as invert the destination, add the graphic, invert again.
template <typename Draw>
int RunDraw(const GraphicHandleRecord* graph, const IntRect& rect, BlendImageUse use, Draw draw) {
    BlendTextureLeftOut leftOut(use);
    BringGraphFrame(graph);
    // Read once into a local, so the step before the draw and the step after it are either both
    // done or both left out.
    bool mask = g_renderer.maskScreen.inEffect != 0;
    if (mask) PrepareMaskScreenRect(rect);
    int result;
    // Inverting twice turns an addition into a subtraction. With destination 200 and graphic 50:
    // 255 - 200 = 55, plus 50 is 105, and 255 - 105 = 150. With destination 30 the sum 225 + 50
    // stops at 255 and inverts to 0. The second fill runs even when the draw fails, or the
    // destination would stay inverted.
    if (g_renderer.drawSettings.blendMode == 3 && TextureBacked(graph) && !DeviceHasSubtractBlend()) {
        FillRectWhiteBlend5(rect);
        result = draw();
        FillRectWhiteBlend3(rect);
    } else {
        result = draw();
    }
    if (mask) ApplyMaskScreenRect(rect.left, rect.top, rect.right, rect.bottom);
    return result;
}

// Runs one draw under the caller's settings and puts the user's back. Graphics owns these
// settings: the caller hands its own in rather than changing the user's through the setters.
template <typename Draw>
int UnderSettings(const DrawSettings& settings, Draw draw) {
    // A full copy, not a reference: the calls below write into g_renderer.drawSettings, and the
    // old values are needed afterwards.
    const DrawSettings user = g_renderer.drawSettings;
    const IntRect& a = settings.drawArea;
    const IntRect& u = user.drawArea;
    // ApplyDrawArea is called just when an edge differs, and the same flag decides whether the
    // user's area is applied again at the end.
    const bool newArea = a.left != u.left || a.top != u.top || a.right != u.right || a.bottom != u.bottom;
    if (newArea) ApplyDrawArea(a);
    // Going through the setters keeps the packed vertex colour in step with the mode and
    // brightness. SetBlendMode returns early for unchanged values, and it refuses a mode outside
    // the table, in which case the user's mode stays in force for this draw.
    SetBlendMode(settings.blendMode, settings.blendParam);
    SetDrawBrightnessColor(settings.drawBrightness);
    const int result = draw();
    SetDrawBrightnessColor(user.drawBrightness);
    SetBlendMode(user.blendMode, user.blendParam);
    if (newArea) ApplyDrawArea(u);
    return result;
}

// Sorts each axis by itself: (110, 20, 10, 70) becomes {10, 20, 110, 70}. The result serves the
// mask and the white fills; the draws still receive the unsorted corners, whose order carries the
// mirroring.
IntRect Ordered(int x1, int y1, int x2, int y2) {
    return IntRect{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
}

}  // namespace

}  // namespace pusher_engine

namespace pusher_engine {

namespace {

// The draws of a graphic under the blend image `use` names; the public calls use the user's.
int DrawAtUsing(BlendImageUse use, int x, int y, int handle, int transparent) {
    // A screen that is not started is an error, -1, while an empty draw area is a success with
    // nothing to do, 0.
    if (!g_renderer.screen.started) return -1;
    if (g_renderer.graphicsSettings.drawAreaEmpty) return 0;
    int result = 0;
    GraphicHandleRecord* graph = CheckedGraph(handle, use, &result);
    if (!graph) return result;
    // Right and bottom lie one past the last pixel: a graphic 64 wide at x = 10 covers 10 to 73
    // and gives right = 74.
    IntRect rect{x, y, x + graph->width, y + graph->height};
    return RunDraw(graph, rect, use, [&] {
        // The lambda captures by reference, which is sound because RunDraw calls it before
        // returning. Its -1 for a missing software target is handed back by RunDraw after the
        // closing steps.
        if (TextureBacked(graph)) return DrawGraphD3D(x, y, graph, float(x), float(y), transparent, 1);
        if (!SoftTarget()) return -1;
        DrawMemImg(SoftTarget(), &graph->view, x, y, transparent, SoftBlend(use), g_renderer.drawSettings);
        return 0;
    });
}

// The corners may come in either order, and DrawTurnedUsing relies on it: it passes the larger x
// first to get a mirrored picture. That is why only the rectangle for RunDraw is sorted.
int DrawStretchedUsing(BlendImageUse use, int x1, int y1, int x2, int y2, int handle, int transparent) {
    if (g_renderer.graphicsSettings.drawAreaEmpty) return 0;
    int result = 0;
    GraphicHandleRecord* graph = CheckedGraph(handle, use, &result);
    if (!graph) return result;
    return RunDraw(graph, Ordered(x1, y1, x2, y2), use, [&] {
        if (TextureBacked(graph))
            return DrawGraphStretchedD3D(x1, y1, x2, y2, float(x1), float(y1), float(x2), float(y2), graph,
                                         transparent, 1);
        if (!SoftTarget()) return -1;
        IntRect rect{x1, y1, x2, y2};
        DrawExtendMemImg(SoftTarget(), &graph->view, &rect, transparent, SoftBlend(use), g_renderer.drawSettings);
        return 0;
    });
}

int DrawStretchedFUsing(BlendImageUse use, float x1, float y1, float x2, float y2, int handle, int transparent) {
    if (g_renderer.graphicsSettings.drawAreaEmpty) return 0;
    int result = 0;
    GraphicHandleRecord* graph = CheckedGraph(handle, use, &result);
    if (!graph) return result;
    // lround takes halves away from zero: 10.5 becomes 11 and -10.5 becomes -11. The device draw
    // receives these integers together with the exact floats, while the software renderer gets the
    // integers alone.
    int ix1 = int(std::lround(x1)), iy1 = int(std::lround(y1)), ix2 = int(std::lround(x2)), iy2 = int(std::lround(y2));
    return RunDraw(graph, Ordered(ix1, iy1, ix2, iy2), use, [&] {
        if (TextureBacked(graph)) return DrawGraphStretchedD3D(ix1, iy1, ix2, iy2, x1, y1, x2, y2, graph, transparent, 1);
        if (!SoftTarget()) return -1;
        IntRect rect{ix1, iy1, ix2, iy2};
        DrawExtendMemImg(SoftTarget(), &graph->view, &rect, transparent, SoftBlend(use), g_renderer.drawSettings);
        return 0;
    });
}

int DrawQuadFUsing(BlendImageUse use, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                   int handle, int transparent) {
    if (g_renderer.graphicsSettings.drawAreaEmpty) return 0;
    int result = 0;
    GraphicHandleRecord* graph = CheckedGraph(handle, use, &result);
    if (!graph) return result;
    // Limits a coordinate of the covering box to 0 through 0xFFFFFF, so -12.7 becomes 0. The
    // corners given to the renderer are not limited, so a quadrangle partly off the screen keeps
    // its shape.
    auto clampBox = [](float v) {
        int i = int(v);
        return i < 0 ? 0 : i > 0xFFFFFF ? 0xFFFFFF
                                        : i;
    };
    const float xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
    // The box starts as the first corner alone and the loop widens it by the other three. Corners
    // at x 10, 110, 100 and -5 give left 0 and right 110.
    IntRect rect{clampBox(xs[0]), clampBox(ys[0]), clampBox(xs[0]), clampBox(ys[0])};
    for (int i = 1; i < 4; ++i) {
        int px = clampBox(xs[i]), py = clampBox(ys[i]);
        rect.left = px < rect.left ? px : rect.left;
        rect.right = px > rect.right ? px : rect.right;
        rect.top = py < rect.top ? py : rect.top;
        rect.bottom = py > rect.bottom ? py : rect.bottom;
    }
    return RunDraw(graph, rect, use, [&] {
        // The device draw is told through its last argument whether the user's blend image counts.
        // The software branch expresses the same choice through the pointer SoftBlend returns.
        if (TextureBacked(graph))
            return DrawGraphQuadDevice(x1, y1, x2, y2, x3, y3, x4, y4, graph, transparent, use == BlendImageUse::kUser);
        if (!SoftTarget()) return -1;
        // The software quadrangle takes its corners top-left, top-right,
        // bottom-left, bottom-right: the last two are exchanged.
        int w = int(graph->width), h = int(graph->height);
        MemImgVertex v[4] = {{Truncate(x1), Truncate(y1), 0, 0},
                             {Truncate(x2), Truncate(y2), w, 0},
                             {Truncate(x4), Truncate(y4), 0, h},
                             {Truncate(x3), Truncate(y3), w, h}};
        DrawTriangleMemImg(SoftTarget(), &graph->view, v, transparent, SoftBlend(use), 0, g_renderer.drawSettings);
        // Starting one vertex later takes v[1], v[2] and v[3]. The two triangles share the edge
        // from top-right to bottom-left, so together they cover the quadrangle.
        DrawTriangleMemImg(SoftTarget(), &graph->view, v + 1, transparent, SoftBlend(use), 0, g_renderer.drawSettings);
        return 0;
    });
}

int DrawTurnedUsing(BlendImageUse use, int x, int y, int handle, int transparent) {
    GraphicHandleRecord* graph = GetGraphData(handle);
    if (!graph) return -1;
    // The larger x goes first, which mirrors the picture from left to right: a graphic 64 wide at
    // x = 10 is stretched from 74 to 10. The lookup above is needed for the size alone;
    // DrawStretchedUsing runs the usual checks again.
    return DrawStretchedUsing(use, x + graph->width, y, x, y + graph->height, handle, transparent);
}

// Draws a part by narrowing the draw area to the target rectangle and drawing the entire graphic
// shifted behind it. With x = 100, srcX = 30 and width = 50 the area becomes 100 to 150 and the
// graphic goes to x = 70, so its column 30 lands on 100.
int DrawPartUsing(BlendImageUse use, int x, int y, int srcX, int srcY, int width, int height, int handle,
                  int transparent, int turn) {
    GraphicsSettings& s = g_renderer.graphicsSettings;
    // The area exists three times: as integers, as floats and as the empty flag. They are saved,
    // changed and restored together, because a draw may read one form and not another.
    IntRect savedArea = g_renderer.drawSettings.drawArea;
    float savedF[4] = {s.drawAreaF[0], s.drawAreaF[1], s.drawAreaF[2], s.drawAreaF[3]};
    int32_t savedEmpty = s.drawAreaEmpty;
    IntRect& a = g_renderer.drawSettings.drawArea;
    // Taking the larger left and top and the smaller right and bottom gives the intersection with
    // the user's area, so a part can't draw outside it.
    a.left = x > a.left ? x : a.left;
    a.top = y > a.top ? y : a.top;
    a.right = x + width < a.right ? x + width : a.right;
    a.bottom = y + height < a.bottom ? y + height : a.bottom;
    // A part beyond the area would leave the edges crossed. With an area of 0 to 100, x = 200 and
    // width = 50, left is 200 and right is 100; right is raised to 200, and the equal edges set
    // the empty flag below.
    if (a.right < a.left) a.right = a.left;
    if (a.bottom < a.top) a.bottom = a.top;
    s.drawAreaF[0] = float(a.left);
    s.drawAreaF[1] = float(a.top);
    s.drawAreaF[2] = float(a.right);
    s.drawAreaF[3] = float(a.bottom);
    // The flag is raised here but not cleared, so an area that was empty before stays empty.
    if (a.left == a.right || a.top == a.bottom) s.drawAreaEmpty = 1;
    int result;
    if (!turn) {
        result = DrawAtUsing(use, x - srcX, y - srcY, handle, transparent);
    } else {
        GraphicHandleRecord* graph = GetGraphData(handle);
        // In a mirrored graphic column c appears at its left edge plus graph width - 1 - c. With a
        // graph width of 256, srcX = 32, width = 16 and x = 100 the left edge is -108, so column
        // 32 falls on 115 and column 47 on 100, just filling the part.
        result = graph ? DrawTurnedUsing(use, x - graph->width + srcX + width, y - srcY, handle, transparent) : -1;
    }
    g_renderer.drawSettings.drawArea = savedArea;
    for (int i = 0; i < 4; ++i) s.drawAreaF[i] = savedF[i];
    s.drawAreaEmpty = savedEmpty;
    // The mask screen's write-back gave the device the narrowed area: give it the whole one back.
    if (g_renderer.maskScreen.inEffect && g_renderer.screen.direct3D) ReapplyDrawClipRect();
    return result;
}

}  // namespace

}  // namespace pusher_engine

int DrawGraphAt(int x, int y, int handle, int transparent) {
    return DrawAtUsing(BlendImageUse::kUser, x, y, handle, transparent);
}

int DrawGraphStretched(int x1, int y1, int x2, int y2, int handle, int transparent) {
    return DrawStretchedUsing(BlendImageUse::kUser, x1, y1, x2, y2, handle, transparent);
}

int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int handle, int transparent) {
    return DrawStretchedFUsing(BlendImageUse::kUser, x1, y1, x2, y2, handle, transparent);
}

int DrawGraphRotatedF(float x, float y, double rate, double angle, int handle, int transparent, int turn) {
    if (g_renderer.graphicsSettings.drawAreaEmpty) return 0;
    int result = 0;
    GraphicHandleRecord* graph = CheckedGraph(handle, BlendImageUse::kUser, &result);
    if (!graph) return result;
    // The covered rectangle: the turned corners' bounds, 5 pixels wider.
    int w = graph->width, h = graph->height;
    // The rate is folded into the sine and cosine, so the corner formula below turns and scales in
    // one step.
    double s = std::sin(angle) * rate, c = std::cos(angle) * rate;
    // The two halves add up to the full size for odd lengths as well: a width of 5 gives -2 and 3.
    double xs[2] = {double(-w / 2), double(w - w / 2)}, ys[2] = {double(-h / 2), double(h - h / 2)};
    // Start values beyond any expected corner, so the first corner replaces all four. Comparing
    // both ways also handles a negative rate, which swaps the sides.
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    for (double cx : xs)
        for (double cy : ys) {
            double px = c * cx - s * cy, py = s * cx + c * cy;
            left = px < left ? px : left;
            right = px > right ? px : right;
            top = py < top ? py : top;
            bottom = py > bottom ? py : bottom;
        }
    int ix = int(std::lround(x)), iy = int(std::lround(y));
    // Casting to int drops the fractions, which the extra 5 pixels absorb. For 64x32 at rate 2,
    // angle 0 and x = 100 the edges are 100 - 64 - 5 = 31 and 100 + 64 + 5 = 169.
    IntRect rect{ix + int(left) - 5, iy + int(top) - 5, ix + int(right) + 5, iy + int(bottom) + 5};
    return RunDraw(graph, rect, BlendImageUse::kUser, [&] {
        if (TextureBacked(graph)) return DrawGraphRotatedD3D(x, y, rate, angle, graph, transparent, turn);
        // Rate 0 is refused as on the device, so both renderers answer alike.
        if (rate == 0 || !SoftTarget()) return -1;
        DrawRotaMemImg(SoftTarget(), &graph->view, Truncate(x), Truncate(y), float(angle), float(rate), transparent,
                       turn, g_renderer.draw2D.softBlend, g_renderer.drawSettings);
        return 0;
    });
}

int DrawGraphRotated(int x, int y, double rate, double angle, int handle, int transparent, int turn) {
    return DrawGraphRotatedF(float(x), float(y), rate, angle, handle, transparent, turn);
}

int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                   int transparent) {
    return DrawQuadFUsing(BlendImageUse::kUser, x1, y1, x2, y2, x3, y3, x4, y4, handle, transparent);
}

int DrawGraphTurned(int x, int y, int handle, int transparent) {
    return DrawTurnedUsing(BlendImageUse::kUser, x, y, handle, transparent);
}

int DrawGraphPart(int x, int y, int srcX, int srcY, int width, int height, int handle, int transparent, int turn) {
    return DrawPartUsing(BlendImageUse::kUser, x, y, srcX, srcY, width, height, handle, transparent, turn);
}

namespace pusher_engine {

// leftOut_ is read before the call in the body takes the texture away, so the destructor knows
// whether there is anything to put back. The handle and border values identify the user's setting
// at the start of the run.
BlendTextureLeftOutRun::BlendTextureLeftOutRun()
    : leftOut_(g_renderer.blendSelection.blendTexture != nullptr),
      handle_(g_renderer.draw2D.blendImage),
      borderParam_(g_renderer.draw2D.borderParam),
      borderRange_(g_renderer.draw2D.borderRange) {
    if (leftOut_) SetBlendTextureState(nullptr, -1, -1);
}

BlendTextureLeftOutRun::~BlendTextureLeftOutRun() {
    if (!leftOut_) return;
    const Draw2DSettings& d = g_renderer.draw2D;
    // A blend image the user set during the run has given the device its own texture.
    if (d.blendImage != handle_ || d.borderParam != borderParam_ || d.borderRange != borderRange_) return;
    // The texture is read from the graphic again: a device restored during the run made it anew.
    const GraphicHandleRecord* graph = GetGraphData(handle_);
    const GraphDrawInfo* info = graph ? graph->drawInfo : nullptr;
    // A graphic that was freed, lost its storage or has no texture in its first tile leaves the
    // device without a blend texture. The first tile is the one SetBlendImage uses too.
    if (!info || !info->params[kGraphParamTextures] || info->tileCount < 1 || !info->tiles[0].texture) return;
    SetBlendTextureState(reinterpret_cast<IDirect3DBaseTexture9*>(info->tiles[0].texture), d.borderParam,
                         d.borderRange);
}

int DrawGraphPartWith(const DrawSettings& settings, BlendImageUse blendImage, int x, int y, int srcX, int srcY,
                      int width, int height, int handle, int transparent) {
    // The caller's area is applied first and DrawPartUsing narrows that one. The restores nest the
    // other way round: the part gives back the caller's area, then UnderSettings gives back the
    // user's.
    return UnderSettings(settings, [&] {
        return DrawPartUsing(blendImage, x, y, srcX, srcY, width, height, handle, transparent, 0);
    });
}

int DrawGraphStretchedFWith(const DrawSettings& settings, BlendImageUse blendImage, float x1, float y1, float x2,
                            float y2, int handle, int transparent) {
    return UnderSettings(settings,
                         [&] { return DrawStretchedFUsing(blendImage, x1, y1, x2, y2, handle, transparent); });
}

int DrawGraphQuadFWith(const DrawSettings& settings, BlendImageUse blendImage, float x1, float y1, float x2, float y2,
                       float x3, float y3, float x4, float y4, int handle, int transparent) {
    return UnderSettings(settings, [&] {
        return DrawQuadFUsing(blendImage, x1, y1, x2, y2, x3, y3, x4, y4, handle, transparent);
    });
}

}  // namespace pusher_engine

int DrawFilledBox(int x1, int y1, int x2, int y2, uint32_t color) {
    if (!g_renderer.screen.started) return -1;
    if (g_renderer.graphicsSettings.drawAreaEmpty) return 0;
    // The device draw gets the corners as they came; sorting is done for the software fill alone.
    if (g_renderer.screen.direct3D) return DrawFilledBoxD3D(x1, y1, x2, y2, color);
    if (!SoftTarget()) return -1;
    IntRect rect{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    FillBoxMemImg(SoftTarget(), &rect, color, g_renderer.drawSettings);
    return 0;
}

int ClearGraphToColor(int handle, int red, int green, int blue, int alpha) {
    // Each channel must fit its 8 bits before packing, or 300 would spill into the neighbouring
    // channel. Alpha 255, red 300, green 128 and blue -5 are packed as 0xFFFF8000.
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255
                                                        : v; };
    red = clamp(red);
    green = clamp(green);
    blue = clamp(blue);
    alpha = clamp(alpha);
    GraphicHandleRecord* graph = GetGraphData(handle);
    if (!graph || !graph->drawInfo) return -1;
    GraphDrawInfo* info = graph->drawInfo;
    if (TextureBacked(graph)) {
        // A texture that is no render target cannot be filled: that is a failure, not a success.
        if (!info->params[kGraphParamDrawTarget]) return -1;
        DeviceCalls* device = GetDeviceCalls();
        return device ? device->FillGraphTextures(info, uint32_t(alpha) << 24 | uint32_t(red) << 16 |
                                                            uint32_t(green) << 8 | uint32_t(blue))
                      : -1;
    }
    // The colour has to be expressed in the pixel format of the memory image, so a graphic without
    // a base image or format is refused.
    const ColorFormatData* format = graph->view.base ? graph->view.base->format : nullptr;
    if (!format) return -1;
    IntRect whole{0, 0, graph->width, graph->height};
    // Under the user's blend mode and draw area, as every software fill.
    FillBoxMemImg(&graph->view, &whole, GetColorInFormat(format, red, green, blue, alpha), g_renderer.drawSettings);
    return 0;
}
