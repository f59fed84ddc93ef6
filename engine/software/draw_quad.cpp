// draw_quad.cpp - DrawQuadMemImg: a whole source onto four free corners, as
// the triangles (0, 1, 2) and (1, 2, 3).
#include <climits>

#include "engine/software/draw_frame.h"
#include "engine/software/memimg_polygon.h"

namespace pusher_engine {

using namespace softdraw;

void DrawQuadMemImg(MEMIMG* target, MEMIMG* source, const int32_t corners[8], int transparent, MEMIMG* blend,
                    const DrawSettings& settings) {
    // The texture corners come from the source: without one there is nothing to draw.
    if (!corners || !DrawableView(source) || !DrawableView(target)) return;
    int32_t c[8];
    for (int i = 0; i < 8; ++i) c[i] = corners[i];
    int32_t minX = c[0], maxX = c[0], minY = c[1], maxY = c[1];
    for (int i = 1; i < 4; ++i) {
        if (c[2 * i] < minX) minX = c[2 * i];
        if (c[2 * i] > maxX) maxX = c[2 * i];
        if (c[2 * i + 1] < minY) minY = c[2 * i + 1];
        if (c[2 * i + 1] > maxY) maxY = c[2 * i + 1];
    }
    // The widened box only decides whether the triangles are worth calling; they clip themselves.
    IntRect box;
    if (!ClipToDrawArea(settings, target, int64_t(minX) - 2, int64_t(minY) - 2, int64_t(maxX) + 4, int64_t(maxY) + 4, &box))
        return;
    const int32_t w = int32_t(source->width > INT32_MAX ? INT32_MAX : source->width);
    const int32_t h = int32_t(source->height > INT32_MAX ? INT32_MAX : source->height);
    const MemImgVertex v[4] = {{c[0], c[1], 0, 0}, {c[2], c[3], w, 0}, {c[4], c[5], 0, h}, {c[6], c[7], w, h}};
    DrawTriangleMemImg(target, source, &v[0], transparent, blend, 0, settings);
    DrawTriangleMemImg(target, source, &v[1], transparent, blend, 0, settings);
}

}  // namespace pusher_engine
