// triangle_setup.h - triangle set-up and scan conversion in 18.18 fixed point
// (internal to engine/software).
//
// A vertex sits at its pixel's centre (x * 2^18 + 2^17), a texture coordinate
// at its texel's corner (u * 2^18). The set-up finds the texture gradients and
// the left and right edges; the walk hands every row's run, clipped to the
// draw area, to a callback, which gets the run's texture coordinates from
// RunTexture. Edge positions are held in 64 bits so that wide triangles cannot
// overflow; within the 32-bit range the values are those of 32-bit
// arithmetic, and texture coordinates wrap modulo 2^32.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/core/numbers.h"
#include "engine/software/memimg_polygon.h"

namespace pusher_engine {

namespace softdraw {

constexpr int kFixShift = 18;
constexpr int64_t kFixOne = int64_t(1) << kFixShift;
// Positions beyond this many pixels leave the 32-bit 18.18 range: refused.
constexpr int32_t kMaxPolygonCoord = 8191;
// Texture coordinates and source sizes below this fit the unsigned range test.
constexpr int32_t kMaxTexelCoord = 16383;

// The whole part of an 18.18 value, truncated toward zero (x = -3 lies in pixel -2).
inline int64_t WholePart(int64_t fix) { return fix / kFixOne; }

struct TriangleEdge {
    int64_t x;     // 18.18 at the edge's first row
    int64_t step;  // 18.18 per row
    int64_t topY;  // 18.18 y of the upper vertex
    int32_t rows;
};

struct TriangleSetup {
    TriangleEdge left[2], right[2];
    int leftCount, rightCount;
    // Texture: u, v at vertex A (the leftmost), gradients per pixel.
    int64_t uA, vA;
    int32_t xA, yA;  // A's whole pixel
    int32_t dudx, dudy, dvdx, dvdy;
};

// False when nothing is drawn: a coordinate out of range, no area, an edge of no rows.
bool SetUpTriangle(const MemImgVertex corners[3], TriangleSetup* out);

// u and v (18.18, modulo 2^32) at pixel (x, y), recomputed from vertex A.
inline void RunTexture(const TriangleSetup& t, int32_t x, int32_t y, uint32_t* u, uint32_t* v) {
    int64_t dx = int64_t(x) - t.xA, dy = int64_t(y) - t.yA;
    *u = uint32_t(uint64_t(t.uA + dx * t.dudx + dy * t.dudy));
    *v = uint32_t(uint64_t(t.vA + dx * t.dvdx + dy * t.dvdy));
}

// Calls run(y, x, count) for every row run inside `area` (right and bottom
// exclusive), top to bottom. A run covers the pixels whose whole part lies
// between the two edges, both ends included; the bottom vertex's row is not
// drawn. Rows outside the area are stepped over in one go.
template <class RunFn>
void WalkTriangle(const TriangleSetup& t, const IntRect& area, RunFn&& run) {
    int li = 0, ri = 0;
    TriangleEdge l = t.left[0], r = t.right[0];
    int64_t y = WholePart(l.topY);
    for (;;) {
        int64_t rows;
        if (y < area.top || y >= area.bottom) {
            rows = std::min<int64_t>(l.rows, r.rows);
            if (y < area.top) rows = std::min<int64_t>(rows, area.top - y);
        } else {
            rows = 1;
            int64_t xl = WholePart(l.x), xr = WholePart(r.x);
            int64_t count = xr - xl + 1;
            if (xl < area.left) {
                count -= area.left - xl;
                xl = area.left;
            }
            if (xl < area.right && count > 0)
                run(int32_t(y), int32_t(xl), int32_t(std::min<int64_t>(count, area.right - xl)));
        }
        l.x += l.step * rows;
        r.x += r.step * rows;
        l.rows -= int32_t(rows);
        r.rows -= int32_t(rows);
        y += rows;
        if (l.rows == 0) {
            if (++li >= t.leftCount) return;
            l = t.left[li];
            y = WholePart(l.topY);
        }
        if (r.rows == 0) {
            if (++ri >= t.rightCount) return;
            r = t.right[ri];
        }
    }
}

}  // namespace softdraw

}  // namespace pusher_engine
