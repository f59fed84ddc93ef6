// draw_triangle.cpp - DrawTriangleMemImg: one textured or flat triangle.
#include <climits>

#include "engine/software/draw_frame.h"
#include "engine/software/memimg_polygon.h"
#include "engine/software/polygon_span.h"
#include "engine/software/triangle_setup.h"

namespace pusher_engine {

using namespace softdraw;

// Draws one triangle, textured or in a single colour. All checks come first and return before a
// pixel is written; then WalkTriangle hands out horizontal runs inside the clipped area. Without a
// source, each run goes straight to the chosen fill with a colour prepared once. With one, each
// run joins a batch together with its starting texel.
void DrawTriangleMemImg(MEMIMG* target, MEMIMG* source, const MemImgVertex* corners, int transparent,
                        MEMIMG* blend, uint32_t color, const DrawSettings& settings) {
    if (!corners || !DrawableView(target)) return;
    const MemImgBase* tb = target->base;
    const int kind = tb->kind;
    if (source && (!DrawableView(source) || source->base->kind != kind)) return;
    if (tb->hasPalette || tb->hasAlpha) return;
    if (source) {
        // Texels are addressed in 18.18; the blend image is read at the texel's coordinates.
        if (source->width > uint32_t(kMaxTexelCoord) || source->height > uint32_t(kMaxTexelCoord)) return;
        if (blend && !BlendCovers(blend, source)) return;
    }
    BlendParams bp;
    if (!PrepareBlend(settings, &bp)) return;
    IntRect area;
    // The triangle brings no rectangle of its own, so the widest int bounds leave clipping to the
    // settings and the target.
    if (!ClipToDrawArea(settings, target, INT_MIN, INT_MIN, INT_MAX, INT_MAX, &area)) return;
    TriangleSetup setup;
    if (!SetUpTriangle(corners, &setup)) return;

    uint8_t* pixels = static_cast<uint8_t*>(target->pixels);
    const intptr_t pitch = tb->pitch;
    const int bpp = kind == kMemImgKindXRGB8 ? 4 : 2;
    auto rowStart = [&](int32_t y, int32_t x) { return pixels + intptr_t(y) * pitch + intptr_t(x) * bpp; };

    if (!source) {
        FillFn fill = SelectFill(kind, bp);
        if (!fill) return;
        const FillColor f = PrepareFillColor(kind, bp, color);
        WalkTriangle(setup, area, [&](int32_t y, int32_t x, int32_t n) { fill(bp, f, rowStart(y, x), n); });
        return;
    }
    SpanFn span = SelectSpan(kind, FormOf(source->base), bp, blend != nullptr, transparent != 0);
    if (!span) return;
    SpanConsts k;
    InitSpanConsts(&k, source, blend, bp);
    // A negative step wraps as uint32_t: one texel left, -262144, becomes 4294705152, and adding
    // that modulo 2^32 still steps back.
    SpanBatch batch{span, k, uint32_t(setup.dudx), uint32_t(setup.dvdx)};
    WalkTriangle(setup, area, [&](int32_t y, int32_t x, int32_t n) {
        uint32_t u, v;
        RunTexture(setup, x, y, &u, &v);
        batch.Add(rowStart(y, x), n, u, v);
    });
    // Must follow the walk, so that runs the batch still holds get drawn.
    batch.Flush();
}

}  // namespace pusher_engine
