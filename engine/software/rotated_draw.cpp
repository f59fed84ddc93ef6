// rotated_draw.cpp - DrawRotaMemImg: a source turned and scaled about a centre.
//
// The floating-point work (sine, cosine, corners, steps) is done once per
// draw; the walk adds integer steps only. Rows and texels are addressed by
// multiplication, so there is no per-draw row table to outgrow and nothing
// shared between draws.
#include "engine/software/rotated_draw.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/core/math3d.h"
#include "engine/software/draw_frame.h"
#include "engine/software/memimg_polygon.h"
#include "engine/software/polygon_span.h"
#include "engine/software/triangle_setup.h"

namespace pusher_engine {

namespace softdraw {
namespace {

int32_t ToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

struct Corner {
    int64_t x, y;  // 18.18
};

// The 18.18 source coordinate under a target pixel at offset (dx, dy) from the centre.
int64_t MapOffset(int64_t along, int64_t across, int32_t cosine, int32_t sine, float scale, uint32_t size) {
    int64_t num = along * cosine + across * sine;
    // The quotient is rounded once to single precision before the truncation.
    float q = float(double(num) / double(scale));
    return int64_t(FloatToIntTrunc(q)) + (int64_t(size >> 1) << kFixShift);
}

}  // namespace

RotaPlan PlanRotaDraw(uint32_t width, uint32_t height, int32_t x, int32_t y, float angle, float scale, bool turn,
                      const IntRect& bounds, RotaWalk* walk, int32_t quad[8]) {
    // Scale 0 would divide by zero; infinities and NaN map nowhere.
    if (!std::isfinite(angle) || !std::isfinite(scale) || scale == 0.0f) return RotaPlan::kNothing;
    float sn, cn, sp, cp;
    SinCos(-angle, &sn, &cn);
    SinCos(angle, &sp, &cp);
    const float one = 262144.0f;
    const int32_t Cn = FloatToIntTrunc(cn * one), Sn = FloatToIntTrunc(sn * one);
    const int32_t Cp = FloatToIntTrunc(cp * one), Sp = FloatToIntTrunc(sp * one);

    // Corners of the turned image, each offset rounded to single precision and truncated.
    const float hw = float(width) * scale * 0.5f, hh = float(height) * scale * 0.5f;
    const float p1 = hw * float(Cp), p2 = hw * float(Sp), p3 = hh * float(Cp), p4 = hh * float(Sp);
    const int64_t cx = int64_t(x) * kFixOne, cy = int64_t(y) * kFixOne;
    auto corner = [&](float ox, float oy) { return Corner{cx + FloatToIntTrunc(ox), cy + FloatToIntTrunc(oy)}; };
    const Corner tl = corner(-p1 + p4, -p3 - p2);
    const Corner bl = corner(-p1 - p4, p3 - p2);
    const Corner br = corner(p1 - p4, p3 + p2);
    const Corner tr = corner(p1 + p4, -p3 + p2);

    if (turn) {
        // The source's top-left, top-right, bottom-left and bottom-right corners go to the
        // image's top-right, top-left, bottom-right and bottom-left: mirrored left to right.
        const Corner order[4] = {tr, tl, br, bl};
        for (int i = 0; i < 4; ++i) {
            quad[2 * i] = ToInt32(WholePart(order[i].x));
            quad[2 * i + 1] = ToInt32(WholePart(order[i].y));
        }
        return RotaPlan::kTurned;
    }

    const int64_t minX = std::min({tl.x, bl.x, br.x, tr.x}), maxX = std::max({tl.x, bl.x, br.x, tr.x});
    const int64_t minY = std::min({tl.y, bl.y, br.y, tr.y}), maxY = std::max({tl.y, bl.y, br.y, tr.y});
    IntRect box = {ToInt32(WholePart(minX) - 2), ToInt32(WholePart(minY) - 2), ToInt32(WholePart(maxX) + 4),
                   ToInt32(WholePart(maxY) + 4)};
    ClipRect(&box, &bounds);
    if (box.left == box.right || box.top == box.bottom) return RotaPlan::kNothing;

    walk->box = box;
    walk->duDx = uint32_t(FloatToIntTrunc(float(Cp) / scale));
    walk->dvDx = uint32_t(FloatToIntTrunc(float(Sn) / scale));
    const int64_t dx = int64_t(box.left) - x;
    const int64_t dy0 = int64_t(box.top) - y, dy1 = int64_t(box.bottom) - y;
    const int64_t u0 = MapOffset(dx, -dy0, Cn, Sn, scale, width), v0 = MapOffset(dy0, dx, Cn, Sn, scale, height);
    const int64_t u1 = MapOffset(dx, -dy1, Cn, Sn, scale, width), v1 = MapOffset(dy1, dx, Cn, Sn, scale, height);
    const int64_t rows = int64_t(box.bottom) - box.top;
    walk->u0 = uint32_t(uint64_t(u0));
    walk->v0 = uint32_t(uint64_t(v0));
    // One division per draw for each row step, truncated toward zero.
    walk->duRow = uint32_t(uint64_t((u1 - u0) / rows));
    walk->dvRow = uint32_t(uint64_t((v1 - v0) / rows));
    return RotaPlan::kWalk;
}

}  // namespace softdraw

using namespace softdraw;

void DrawRotaMemImg(MEMIMG* target, MEMIMG* source, int x, int y, float angle, float scale, int transparent,
                    int turn, MEMIMG* blend, const DrawSettings& settings) {
    if (!DrawableView(target) || !DrawableView(source)) return;
    const MemImgBase* tb = target->base;
    const int kind = tb->kind;
    if (source->base->kind != kind || tb->hasPalette || tb->hasAlpha) return;
    if (source->width > uint32_t(kMaxTexelCoord) || source->height > uint32_t(kMaxTexelCoord)) return;
    if (blend && !BlendCovers(blend, source)) return;
    IntRect bounds;
    if (!ClipToDrawArea(settings, target, INT_MIN, INT_MIN, INT_MAX, INT_MAX, &bounds)) return;

    RotaWalk walk;
    int32_t quad[8];
    switch (PlanRotaDraw(source->width, source->height, x, y, angle, scale, turn != 0, bounds, &walk, quad)) {
        case RotaPlan::kNothing:
            return;
        case RotaPlan::kTurned:
            DrawQuadMemImg(target, source, quad, transparent, blend, settings);
            return;
        case RotaPlan::kWalk:
            break;
    }
    BlendParams bp;
    if (!PrepareBlend(settings, &bp)) return;
    SpanFn span = SelectSpan(kind, FormOf(source->base), bp, blend != nullptr, transparent != 0);
    if (!span) return;
    SpanConsts k;
    InitSpanConsts(&k, source, blend, bp);

    const int bpp = kind == kMemImgKindXRGB8 ? 4 : 2;
    const IntRect& box = walk.box;
    uint8_t* row = static_cast<uint8_t*>(target->pixels) + intptr_t(box.top) * tb->pitch + intptr_t(box.left) * bpp;
    SpanBatch batch{span, k, walk.duDx, walk.dvDx};
    uint32_t u = walk.u0, v = walk.v0;
    for (int32_t y1 = box.top; y1 < box.bottom; ++y1, row += tb->pitch, u += walk.duRow, v += walk.dvRow)
        batch.Add(row, box.right - box.left, u, v);
    batch.Flush();
}

}  // namespace pusher_engine
