// fill_box.cpp - FillBoxMemImg: one colour over a rectangle under the given
// blend mode, parameter and draw brightness.
#include <algorithm>
#include <cstdint>

#include "engine/software/blend_ops.h"
#include "engine/software/draw_frame.h"
#include "engine/software/simd_rows.h"
#include "engine/software/memimg_draw.h"

namespace pusher_engine {

namespace softdraw {
namespace {

// Fills a rectangle with one colour. FillBoxMemImg orders the corners, clips, fits the colour to
// the pixel format and brightness, and packs the outcome into a FillRows. FillByMode turns the
// run-time mode into a template argument, and FillLoop writes the rows. Brightness is worked into
// the colour once beforehand, so the loops take it as already tinted.
struct FillRows {
    uint8_t* pixels;  // first pixel of the clipped rectangle
    int64_t pitch;
    int w, h;
};

// Kind 1 means 4-byte pixels and Kind 0 means 2-byte ones. Both parameters are fixed at compile
// time, so the pixel loop carries no test of format or mode.
template <int Kind, int Mode>
void FillLoop(const FillRows& f, const BlendParams& bp, uint32_t color) {
    constexpr int kBytes = Kind ? 4 : 2;
    if constexpr (Mode == kModeCopy) {
        // Straight block stores, all rows in one kernel call.
        if constexpr (Kind == 1)
            bp.rows->fill32(f.pixels, intptr_t(f.pitch), color, f.w, f.h);
        else
            bp.rows->fill16(f.pixels, intptr_t(f.pitch), color, f.w, f.h);
    } else {
        for (int y = 0; y < f.h; ++y) {
            uint8_t* d = f.pixels + y * f.pitch;
            if constexpr (Mode == kModeAlpha && Kind == 1) {
                // The rule's arithmetic with a constant colour, a row at a time.
                bp.rows->lerpFill32(d, color, bp.param, f.w);
            } else {
                for (int x = 0; x < f.w; ++x) BlendPixel<Kind, Mode, false, false, false>(bp, d + kBytes * x, color, 0, 0);
            }
        }
    }
}

// A mode outside the listed cases draws nothing.
template <int Kind>
void FillByMode(const FillRows& f, const BlendParams& bp, uint32_t color) {
    switch (bp.mode) {
        case kModeCopy:
            return FillLoop<Kind, kModeCopy>(f, bp, color);
        case kModeAlpha:
            return FillLoop<Kind, kModeAlpha>(f, bp, color);
        case kModeAdd:
            return FillLoop<Kind, kModeAdd>(f, bp, color);
        case kModeSub:
            return FillLoop<Kind, kModeSub>(f, bp, color);
        case kModeMul:
            return FillLoop<Kind, kModeMul>(f, bp, color);
        case kModeInvAlpha:
            return FillLoop<Kind, kModeInvAlpha>(f, bp, color);
        case kModeMulAlpha:
            return FillLoop<Kind, kModeMulAlpha>(f, bp, color);
        default:
            return;
    }
}

// The fill scales its colour by brightness / 256 (the copies divide by 255).
uint32_t BrightenFillColor(int kind, uint32_t color, uint32_t b) {
    // Brightness is packed as 0xRRGGBB. The shift rounds down, so even a factor of 255 darkens:
    // 255 * 255 >> 8 is 254, and a 5-bit 31 becomes 30.
    uint32_t br = (b >> 16) & 255, bg = (b >> 8) & 255, bb = b & 255;
    if (kind == kMemImgKindXRGB8) {
        // The top byte passes through unscaled. Factors stay below 256, so no channel can grow
        // into its neighbour.
        return (color & 0xFF000000) | ((((color >> 16) & 255) * br) >> 8) << 16 |
               ((((color >> 8) & 255) * bg) >> 8) << 8 | (((color & 255) * bb) >> 8);
    }
    return ((((color >> 11) & 31) * br) >> 8) << 11 | ((((color >> 5) & 63) * bg) >> 8) << 5 |
           (((color & 31) * bb) >> 8);
}

}  // namespace
}  // namespace softdraw

void FillBoxMemImg(MEMIMG* target, const IntRect* rect, uint32_t color, const DrawSettings& settings) {
    using namespace softdraw;
    if (!WritableTarget(target)) return;
    int64_t x1 = 0, y1 = 0, x2 = target->width, y2 = target->height;
    if (rect) {
        // Corners may come in either order: left 50 and right 10 give x1 = 10 and x2 = 50.
        x1 = std::min(rect->left, rect->right);
        x2 = std::max(rect->left, rect->right);
        y1 = std::min(rect->top, rect->bottom);
        y2 = std::max(rect->top, rect->bottom);
    }
    IntRect r;
    if (!ClipToDrawArea(settings, target, x1, y1, x2, y2, &r)) return;
    BlendParams bp;
    if (!PrepareBlend(settings, &bp)) return;
    int kind = target->base->kind;
    // Without brightness nothing repacks the colour, so stray high bits would otherwise reach the
    // 16-bit loops.
    if (kind == kMemImgKindR5G6B5) color &= 0xFFFF;
    if (bp.bright) color = BrightenFillColor(kind, color, bp.brightness);
    int bytes = kind == kMemImgKindXRGB8 ? 4 : 2;
    // Uses the clipped corner, in 64-bit arithmetic: with pitch 640 and 2-byte pixels, top 3 and
    // left 5 start 1930 bytes in.
    FillRows f = {static_cast<uint8_t*>(target->pixels) + int64_t(r.top) * target->base->pitch +
                      int64_t(r.left) * bytes,
                  target->base->pitch, r.right - r.left, r.bottom - r.top};
    // The same test chose the byte width above, so the start offset and the loop agree on pixel
    // size.
    if (kind == kMemImgKindXRGB8)
        FillByMode<1>(f, bp, color);
    else
        FillByMode<0>(f, bp, color);
}

}  // namespace pusher_engine
