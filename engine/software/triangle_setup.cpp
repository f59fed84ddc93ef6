// triangle_setup.cpp - fixed-point conversion, sorting, gradients and edges of
// one triangle (see the header).
#include "engine/software/triangle_setup.h"

#include <utility>

namespace pusher_engine {

namespace softdraw {
namespace {

struct FixVertex {
    int64_t x, y;  // pixel centre, 18.18
    int32_t u, v;  // whole texels
};

bool InRange(int32_t value, int32_t limit) { return value >= -limit && value <= limit; }

// Exchange sort of three indices, swapping only on strictly greater.
template <class Key>
void SortIndices(int idx[3], Key key) {
    for (int i = 0; i < 2; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (key(idx[i]) > key(idx[j])) std::swap(idx[i], idx[j]);
}

// An edge from `top` down to the row of `bottom`, starting at startX.
bool MakeEdge(int64_t startX, const FixVertex& top, const FixVertex& bottom, TriangleEdge* e) {
    int64_t rows = (bottom.y - top.y) / kFixOne;
    if (rows <= 0) return false;
    e->x = startX;
    e->step = (bottom.x - startX) / rows;  // truncated toward zero
    e->topY = top.y;
    e->rows = int32_t(rows);
    return true;
}

int32_t Gradient(int64_t numerator, int64_t denominator) {
    return DoubleToIntTrunc(262144.0 * double(numerator) / double(denominator));
}

}  // namespace

bool SetUpTriangle(const MemImgVertex corners[3], TriangleSetup* out) {
    FixVertex p[3];
    for (int i = 0; i < 3; ++i) {
        const MemImgVertex& c = corners[i];
        if (!InRange(c.x, kMaxPolygonCoord) || !InRange(c.y, kMaxPolygonCoord) || !InRange(c.u, kMaxTexelCoord) ||
            !InRange(c.v, kMaxTexelCoord))
            return false;
        p[i] = {int64_t(c.x) * kFixOne + kFixOne / 2, int64_t(c.y) * kFixOne + kFixOne / 2, c.u, c.v};
    }
    int xo[3] = {0, 1, 2}, yo[3] = {0, 1, 2};
    SortIndices(xo, [&](int i) { return p[i].x; });
    SortIndices(yo, [&](int i) { return p[i].y; });

    // Gradients from A, the leftmost vertex, to B and C (whole-pixel differences).
    const FixVertex &a = p[xo[0]], &b = p[xo[1]], &c = p[xo[2]];
    int64_t dx1 = (b.x - a.x) / kFixOne, dy1 = (b.y - a.y) / kFixOne;
    int64_t dx2 = (c.x - a.x) / kFixOne, dy2 = (c.y - a.y) / kFixOne;
    int64_t du1 = b.u - a.u, dv1 = b.v - a.v, du2 = c.u - a.u, dv2 = c.v - a.v;
    int64_t d = dx2 * dy1 - dx1 * dy2;
    if (d == 0) return false;
    out->dudx = Gradient(du2 * dy1 - du1 * dy2, d);
    out->dudy = Gradient(du1 * dx2 - du2 * dx1, d);
    out->dvdx = Gradient(dv2 * dy1 - dv1 * dy2, d);
    out->dvdy = Gradient(dv1 * dx2 - dv2 * dx1, d);
    out->uA = int64_t(a.u) * kFixOne;
    out->vA = int64_t(a.v) * kFixOne;
    out->xA = int32_t(WholePart(a.x));
    out->yA = int32_t(WholePart(a.y));

    const FixVertex &top = p[yo[0]], &mid = p[yo[1]], &bot = p[yo[2]];
    out->leftCount = out->rightCount = 1;
    bool ok;
    if (top.y == mid.y) {
        const FixVertex& l = top.x < mid.x ? top : mid;
        const FixVertex& r = top.x < mid.x ? mid : top;
        ok = MakeEdge(l.x, l, bot, &out->left[0]) && MakeEdge(r.x, r, bot, &out->right[0]);
    } else if (mid.y == bot.y) {
        const FixVertex& l = mid.x < bot.x ? mid : bot;
        const FixVertex& r = mid.x < bot.x ? bot : mid;
        ok = MakeEdge(top.x, top, l, &out->left[0]) && MakeEdge(top.x, top, r, &out->right[0]);
    } else {
        // Which side holds the middle vertex: compare the slopes of top->middle and top->bottom.
        constexpr double kInvOne = 3.814697265625e-6;
        double midSlope = double(mid.x - top.x) / (double(mid.y - top.y) * kInvOne);
        double botSlope = double(bot.x - top.x) / (double(bot.y - top.y) * kInvOne);
        out->leftCount = 2;
        if (midSlope < botSlope) {
            ok = MakeEdge(top.x, top, mid, &out->left[0]) && MakeEdge(mid.x, mid, bot, &out->left[1]) &&
                 MakeEdge(top.x, top, bot, &out->right[0]);
        } else {
            out->leftCount = 1;
            out->rightCount = 2;
            // The right side's lower edge starts one unit right of the middle vertex.
            ok = MakeEdge(top.x, top, mid, &out->right[0]) && MakeEdge(mid.x + 1, mid, bot, &out->right[1]) &&
                 MakeEdge(top.x, top, bot, &out->left[0]);
        }
    }
    return ok;
}

}  // namespace softdraw

}  // namespace pusher_engine
