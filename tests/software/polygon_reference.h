// polygon_reference.h - a plain reference of the polygon draws for the tests.
//
// Written from the drawing rules with none of the engine's shortcuts: the
// triangle walk steps one row at a time in 64-bit arithmetic, the rotated
// walk evaluates every pixel's texture coordinates from its row and column,
// table lookups are divisions, floors are explicit, and the packed add and
// subtract come channel by channel (softref::RefAdd16 and friends). Comparing
// whole target buffers with it checks the set-up, the walks, the kernel
// choice and the arithmetic at once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/numbers.h"
#include "engine/image/memory_image.h"
#include "engine/software/memimg_polygon.h"
#include "support/memimg_draw_reference.h"

using namespace pusher_engine;

namespace polyref {

using softref::Settings;
using softref::TestImage;

// ---------------------------------------------------------------- channels

inline int Width(int kind, int i) { return kind ? 8 : i == 1 ? 6
                                                             : 5; }
// Kind 0 is the 16-bit 5-6-5 layout, with blue at bit 0, green at bit 5 and red at bit 11. The
// other kind puts its channels on byte boundaries.
inline int Shift(int kind, int i) { return kind ? 8 * i : i == 0 ? 0
                                                      : i == 1   ? 5
                                                                 : 11; }
// Gives 31, 63 and 31 for kind 0 and 255 for each 32-bit channel.
inline int64_t Max(int kind, int i) { return (int64_t(1) << Width(kind, i)) - 1; }
// The result is signed 64-bit, so that differences such as x - d can go negative in the blends
// without wrapping.
inline int64_t Ch(int kind, uint32_t v, int i) { return (v >> Shift(kind, i)) & Max(kind, i); }
// Nothing is masked here: a channel that is negative or above Max would spill into its neighbours,
// so callers must bring each one into range first. For 32-bit pixels byte 3 comes out 0 and the
// caller adds the one it wants.
inline uint32_t Pack(int kind, const int64_t c[3]) {
    uint32_t v = 0;
    for (int i = 0; i < 3; ++i) v |= uint32_t(c[i]) << Shift(kind, i);
    return v;
}
// Division rounding toward minus infinity.
inline int64_t FloorDiv(int64_t num, int64_t den) {
    // C++ division truncates toward zero, which is one too high for a negative, inexact quotient:
    // -3 / 2 gives -1 with remainder -1, and becomes -2. The divisor must be positive.
    int64_t q = num / den;
    return (num % den != 0 && num < 0) ? q - 1 : q;
}
// value * r / 255, truncated toward zero (the product tables).
inline int64_t Scale255(int64_t r, int64_t value) { return value * r / 255; }
// The brightness byte of channel i (0 blue, 1 green, 2 red).
inline int64_t BrightByte(uint32_t brightness, int i) { return (brightness >> (8 * i)) & 255; }

// Turns a blend image's byte into a weight of 0 to 255. At border 128 and range 0 the sum is byte
// * 256 + 256 - 32896, so 127 gives -128 (clamped to 0), 128 gives 128 and 129 gives 384 (clamped
// to 255).
inline uint32_t GateOf(uint32_t byte, int border, int range) {
    // One more than the range, so that range 0 divides by 1 and not by 0.
    int64_t n1 = int64_t(range) + 1;
    int64_t e = int64_t(byte) * 256 / n1 + 256 - ((65536 / n1 + 256) * border) / 256;
    return uint32_t(e < 0 ? 0 : e > 255 ? 255
                                        : e);
}

// Mode after the parameter's shortcuts; -1 when the draw writes nothing.
inline int DrawnMode(const Settings& s) {
    // TexturedPixel and FlatPixel rely on these shortcuts having been taken. Modes 10 and 11 at
    // parameter 0 are let through, because their step of (x - d) * 0 writes the old value back.
    int m = s.mode;
    if (m != 0 && m != 1 && m != 2 && m != 3 && m != 4 && m != 10 && m != 11) return -1;
    if ((m == 1 || m == 2 || m == 3) && s.param == 0) return -1;
    // Mode 1 at 255 has to become a copy: left as a blend, 32-bit pixels would be weighted by 255
    // / 256 and fall short of the source.
    return m == 1 && s.param == 255 ? 0 : m;
}

// The flags are kept apart from the values because a weight of 255 that is present still costs a
// shift by 8: 255 * 255 >> 8 is 254, while an absent weight leaves 255.
struct Weights {
    bool hasA = false, hasG = false;
    int64_t a = 255, g = 255;
};

// One textured pixel: target D, source colour S (texel colour or palette entry).
inline uint32_t TexturedPixel(int kind, int mode, int64_t P, uint32_t brightness, uint32_t D, uint32_t S,
                              const Weights& wt) {
    const bool tinted = (brightness & 0xFFFFFF) != 0xFFFFFF;
    // The number of weights in play. Each one adds 8 bits to the shift that brings the product
    // back to channel size.
    const int k = int(wt.hasA) + int(wt.hasG);
    // An absent weight counts as 1, not 255, to agree with k leaving out its shift.
    const int64_t w = (wt.hasA ? wt.a : 1) * (wt.hasG ? wt.g : 1);
    auto tint = [&](int i, int64_t c) { return tinted ? Scale255(BrightByte(brightness, i), c) : c; };
    const uint32_t keep3 = kind ? D & 0xFF000000 : 0;
    int64_t r[3];
    if (mode == 0 && k == 0) {
        // An untinted copy takes the source's byte 3 along, whereas the tinted one below keeps the
        // target's.
        if (!tinted) return kind ? S : S & 0xFFFF;
        for (int i = 0; i < 3; ++i) r[i] = tint(i, Ch(kind, S, i));
        return Pack(kind, r) | keep3;
    }
    // Add and subtract first reduce the source to y by tint, weights and P, and then combine it
    // with the target. The order of the reductions matters because each one truncates.
    if (mode == 2 || mode == 3) {
        for (int i = 0; i < 3; ++i) {
            int64_t s = Ch(kind, S, i), v;
            if (kind == 0) {
                // Ungated: the weights before the tint; gated: the tint first. P last.
                if (!wt.hasG)
                    v = tint(i, (s * w) >> (8 * k));
                else
                    v = (tint(i, s) * w) >> (8 * k);
                r[i] = Scale255(P, v);
            } else {
                // Without weights P is divided by 255; with weights it becomes one more factor
                // over 256. For s, P and alpha all 255 the first form gives 255, the second 255 *
                // 255 * 255 >> 16 = 253.
                r[i] = k == 0 ? Scale255(P, tint(i, s)) : (tint(i, s) * w * P) >> (8 * (k + 1));
            }
        }
        uint32_t y = Pack(kind, r);
        if (kind) return mode == 2 ? softref::RefAdd32(D, y) : softref::RefSub32(D, y);
        return mode == 2 ? softref::RefAdd16(D, y) : softref::RefSub16(D, y);
    }
    for (int i = 0; i < 3; ++i) {
        const int64_t s = Ch(kind, S, i), d = Ch(kind, D, i);
        const int n = Width(kind, i);
        switch (mode) {
            case 0:
                // The difference may be negative, so the division has to floor: from 255 towards 0
                // at weight 128 it is -32640 / 256, floored to -128, which leaves 127.
                r[i] = d + FloorDiv((tint(i, s) - d) * w, int64_t(1) << (8 * k));
                break;
            case 4:
                // The weights scale the product itself and do not mix it with the target, so a low
                // weight darkens towards black. The shift by the channel width makes white times
                // white 255 * 255 >> 8 = 254.
                r[i] = (d * tint(i, s) * w) >> (n + 8 * k);
                break;
            default: {  // 1, 10, 11: towards x by P and the weights
                // Mode 10 inverts the source before the tint; FlatPixel does it the other way
                // round.
                int64_t x = mode == 1 ? tint(i, s) : mode == 10 ? tint(i, Max(kind, i) - s)
                                                                : (tint(i, s) * d) >> n;
                if (kind == 0 && k == 0) {
                    // For d 31, x 0 and P 128 this is -3968 / 255 = -15, giving 16; a floor would
                    // give 15.
                    r[i] = d + P * (x - d) / 255;  // truncated toward zero
                } else if (mode == 11 && kind == 0 && i == 1 && wt.hasA && !wt.hasG && !tinted) {
                    // Equals 32 * (s * d / 64 - d), so the fraction of the 6-bit product that x
                    // has already lost is kept. The 21 bits of the divisor below are 8 for alpha,
                    // 8 for P and 5 for these steps.
                    int64_t fine = FloorDiv(s * d, 2) - 32 * d;  // green in 1/32 steps
                    r[i] = d + FloorDiv(fine * wt.a * P, int64_t(1) << 21);
                } else {
                    // P is treated as a further weight over 256, hence k + 1 bytes of shift,
                    // floored for negative differences.
                    r[i] = d + FloorDiv((x - d) * w * P, int64_t(1) << (8 * (k + 1)));
                }
            }
        }
    }
    return Pack(kind, r) | keep3;
}

// One flat-filled pixel with colour argument C.
inline uint32_t FlatPixel(int kind, int mode, int64_t P, uint32_t brightness, uint32_t D, uint32_t C) {
    if (kind == 0) C &= 0xFFFF;
    int64_t c[3], r[3];
    // No test for white is needed, since a brightness byte of 255 gives value * 255 / 255, the
    // value itself.
    for (int i = 0; i < 3; ++i) c[i] = Scale255(BrightByte(brightness, i), Ch(kind, C, i));
    // The colour argument's byte 3 survives in mode 0 alone; the add and subtract build a fresh y,
    // and the other modes keep the target's byte 3.
    const uint32_t cw = Pack(kind, c) | (kind ? C & 0xFF000000 : 0);
    if (mode == 0) return cw;
    if (mode == 2 || mode == 3) {
        for (int i = 0; i < 3; ++i) r[i] = Scale255(P, c[i]);
        uint32_t y = Pack(kind, r);
        if (kind) return mode == 2 ? softref::RefAdd32(D, y) : softref::RefSub32(D, y);
        return mode == 2 ? softref::RefAdd16(D, y) : softref::RefSub16(D, y);
    }
    for (int i = 0; i < 3; ++i) {
        int64_t d = Ch(kind, D, i);
        int n = Width(kind, i);
        // The inversion works on the colour after brightness, unlike the textured pixel: a white
        // fill at brightness 0 inverts to white.
        int64_t x = mode == 10 ? Max(kind, i) - c[i] : mode == 11 ? (c[i] * d) >> n
                                                                  : c[i];
        if (mode == 4)
            r[i] = (d * c[i]) >> n;
        else if (kind == 0)
            r[i] = d + P * (x - d) / 255;
        else
            r[i] = d + FloorDiv((x - d) * P, 256);
    }
    return Pack(kind, r) | (kind ? D & 0xFF000000 : 0);
}

// ---------------------------------------------------------------- texels

struct Source {
    // Plain pointers that are not owned; both images must outlive the draw. A flat triangle passes
    // no Source at all.
    TestImage* img;
    TestImage* blend;  // or null
    // Nonzero leaves out pixels that match the key or have alpha 0, and also changes how alpha 255
    // is weighted in TexelOver.
    int trans;
    // Passed to GateOf, and read only when there is a blend image.
    int border = 0, range = 0;
};

// The new target value for texel (tx, ty) over D; false when the pixel is skipped.
inline bool TexelOver(const Settings& s, int mode, const Source& src, uint32_t tx, uint32_t ty, uint32_t D,
                      uint32_t* out) {
    MemImgBase* b = src.img->base();
    const int kind = b->kind;
    const uint32_t raw = src.img->Get(int(tx), int(ty));
    Weights wt;
    uint32_t S;
    if (b->hasPalette) {
        uint32_t index = raw & 255;
        // The key is compared with the index, not the colour, so another entry of the same colour
        // is still drawn.
        if (src.trans && index == (b->transColor & 255)) return false;
        S = kind ? static_cast<const uint32_t*>(b->palette)[index] : static_cast<const uint16_t*>(b->palette)[index];
    } else if (b->hasAlpha) {
        S = kind ? raw : raw & 0xFFFF;
        // Alpha sits in the top byte of a 32-bit texel and in bits 16 to 23 of the other kind,
        // above its 16 colour bits.
        wt.a = kind ? raw >> 24 : (raw >> 16) & 255;
        if (src.trans && wt.a == 0 && mode != 4) return false;  // multiply writes black for it
        // In a transparent draw full alpha drops its weight, so the texel is copied exactly. In an
        // untransparent draw it stays a weight and takes 255 over 0 to 254.
        wt.hasA = !(src.trans && wt.a == 255);
    } else {
        S = kind ? raw : raw & 0xFFFF;
        // The whole 32-bit value is compared, so a texel that differs from the key in byte 3 alone
        // is drawn.
        if (src.trans && S == (kind ? b->transColor : b->transColor & 0xFFFF)) return false;
    }
    if (src.blend) {
        wt.hasG = true;
        // The blend image is read at the source's own texel, so it must be at least as large as
        // the source; RefTriangle refuses a smaller one.
        wt.g = GateOf(src.blend->Get(int(tx), int(ty)), src.border, src.range);
    }
    *out = TexturedPixel(kind, mode, s.param, s.brightness, D, S, wt);
    return true;
}

// ---------------------------------------------------------------- target buffer

// A copy of a target's buffer (guards included) that the reference draws into.
struct Canvas {
    // Held by reference for its geometry; the draws change buf and leave the image's own pixels
    // alone, so both can be compared afterwards.
    TestImage& img;
    std::vector<uint8_t> buf;
    // Byte distance from the start of the buffer to the view's first pixel, which steps over the
    // leading guard.
    int64_t offset;
    int bpp;
    explicit Canvas(TestImage& t)
        : img(t),
          buf(t.buffer()),
          offset(static_cast<uint8_t*>(t.view()->pixels) - t.buffer().data()),
          bpp(t.base()->kind ? 4 : 2) {}
    // There is no bounds check; callers pass positions already clipped by AreaOf.
    int64_t At(int x, int y) const { return offset + int64_t(y) * img.base()->pitch + int64_t(x) * bpp; }
    uint32_t Get(int x, int y) const {
        // Cleared first, because a 16-bit pixel fills only two of the four bytes.
        uint32_t v = 0;
        std::memcpy(&v, &buf[size_t(At(x, y))], size_t(bpp));
        return v;
    }
    void Set(int x, int y, uint32_t v) { std::memcpy(&buf[size_t(At(x, y))], &v, size_t(bpp)); }
};

// The draw area as the draws see it: inside the target.
inline IntRect AreaOf(const Settings& s, TestImage& t) {
    // An area wholly outside the target can come out with right at or before left. The walks then
    // find nothing to draw.
    IntRect a = s.area;
    if (a.left < 0) a.left = 0;
    if (a.top < 0) a.top = 0;
    if (a.right > int32_t(t.view()->width)) a.right = int32_t(t.view()->width);
    if (a.bottom > int32_t(t.view()->height)) a.bottom = int32_t(t.view()->height);
    return a;
}

// ---------------------------------------------------------------- triangle walk

struct Run {
    int32_t y, x, count;  // clipped to the area
    uint32_t u, v;        // 18.18 at the first pixel, modulo 2^32
};
// One pair of gradients serves all rows, since the texture is mapped linearly over the triangle.
struct TriangleRuns {
    std::vector<Run> runs;
    uint32_t dudx = 0, dvdx = 0;
};

// Truncation toward zero of an 18.18 value.
inline int64_t Whole(int64_t fix) { return fix / 262144; }

// Returns the covered spans row by row with their texture start, already clipped. The corners may
// come in any order and either winding.
inline TriangleRuns WalkTriangle(const MemImgVertex in[3], const IntRect& area) {
    TriangleRuns out;
    struct P {
        int64_t x, y, u, v;
    } p[3];
    // Corners move to pixel centres in 18.18: 131072 is half a pixel. The LL factor keeps the
    // product out of 32 bits. Texture coordinates stay in whole texels here.
    for (int i = 0; i < 3; ++i) p[i] = {in[i].x * 262144LL + 131072, in[i].y * 262144LL + 131072, in[i].u, in[i].v};
    int xo[3] = {0, 1, 2}, yo[3] = {0, 1, 2};
    // A: the least x, the earliest among equals.
    int a = 0;
    for (int i = 1; i < 3; ++i)
        if (p[i].x < p[a].x) a = i;
    // The other two corners in index order: a = 1 gives 0 and 2, a = 2 gives 0 and 1.
    int b = a == 0 ? 1 : 0, c = 3 - a - b;
    (void)xo;
    // y order: a stable sort is enough, ties only decide which of two equal rows is "top".
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2 - i; ++j)
            if (p[yo[j]].y > p[yo[j + 1]].y) std::swap(yo[j], yo[j + 1]);
    // The half pixels cancel in a difference, so these divisions are exact.
    int64_t dx1 = (p[b].x - p[a].x) / 262144, dy1 = (p[b].y - p[a].y) / 262144;
    int64_t dx2 = (p[c].x - p[a].x) / 262144, dy2 = (p[c].y - p[a].y) / 262144;
    int64_t du1 = p[b].u - p[a].u, dv1 = p[b].v - p[a].v, du2 = p[c].u - p[a].u, dv2 = p[c].v - p[a].v;
    // Twice the signed area. Its sign depends on the winding and cancels in the gradients.
    int64_t D = dx2 * dy1 - dx1 * dy2;
    // Repeated corners or three in a line cover no area, and grad would divide by zero.
    if (D == 0) return out;
    auto grad = [&](int64_t num) { return int64_t(std::trunc(262144.0 * double(num) / double(D))); };
    int64_t dudx = grad(du2 * dy1 - du1 * dy2), dudy = grad(du1 * dx2 - du2 * dx1);
    int64_t dvdx = grad(dv2 * dy1 - dv1 * dy2), dvdy = grad(dv1 * dx2 - dv2 * dx1);
    out.dudx = uint32_t(dudx);
    out.dvdx = uint32_t(dvdx);
    // Whole truncates toward zero, so a corner at -1, held as -0.5, is anchored at 0.
    int64_t XA = Whole(p[a].x), YA = Whole(p[a].y);

    struct Edge {
        int64_t x, step, topY, rows;
    };
    // The step is measured from startX, which may differ from the top corner's x, and the row test
    // avoids a division by zero.
    auto edge = [](int64_t startX, const P& top, const P& bot) {
        int64_t rows = (bot.y - top.y) / 262144;
        return Edge{startX, rows > 0 ? (bot.x - startX) / rows : 0, top.y, rows};
    };
    const P &top = p[yo[0]], &mid = p[yo[1]], &bot = p[yo[2]];
    std::vector<Edge> left, right;
    if (top.y == mid.y) {
        bool topLeft = top.x < mid.x;
        left = {edge((topLeft ? top : mid).x, topLeft ? top : mid, bot)};
        right = {edge((topLeft ? mid : top).x, topLeft ? mid : top, bot)};
    } else if (mid.y == bot.y) {
        bool midLeft = mid.x < bot.x;
        left = {edge(top.x, top, midLeft ? mid : bot)};
        right = {edge(top.x, top, midLeft ? bot : mid)};
    } else {
        // 3.814697265625e-6 is 1 / 262144 and turns the height into whole rows. Both slopes carry
        // the same scale, so they can be compared directly.
        double ms = double(mid.x - top.x) / (double(mid.y - top.y) * 3.814697265625e-6);
        double bs = double(bot.x - top.x) / (double(bot.y - top.y) * 3.814697265625e-6);
        // The middle corner lies on the side its slope points to; that side gets two edges and the
        // long edge forms the other.
        if (ms < bs) {
            left = {edge(top.x, top, mid), edge(mid.x, mid, bot)};
            right = {edge(top.x, top, bot)};
        } else {
            // The lower right edge starts one 18.18 unit (1/262144 pixel) past the middle corner,
            // and its step is measured from there.
            right = {edge(top.x, top, mid), edge(mid.x + 1, mid, bot)};
            left = {edge(top.x, top, bot)};
        }
    }
    // The loop below ends an edge when its row count reaches exactly 0; a count starting at 0
    // would run past it.
    for (const Edge& e : left)
        if (e.rows <= 0) return out;
    for (const Edge& e : right)
        if (e.rows <= 0) return out;
    size_t li = 0, ri = 0;
    Edge l = left[0], r = right[0];
    int64_t y = Whole(l.topY);
    for (;;) {
        // Both ends belong to the span: xl 3 and xr 5 make 3 pixels.
        int64_t xl = Whole(l.x), xr = Whole(r.x), count = xr - xl + 1;
        // The count shrinks by as much as the start moves, and may become 0 or negative; the next
        // test drops such rows.
        if (xl < area.left) {
            count -= area.left - xl;
            xl = area.left;
        }
        if (y >= area.top && y < area.bottom && xl < area.right && count > 0) {
            if (count > area.right - xl) count = area.right - xl;
            // Worked out from corner A for each row and not carried along the edges, so clipping a
            // span cannot shift its texture.
            int64_t u = p[a].u * 262144 + (xl - XA) * dudx + (y - YA) * dudy;
            int64_t v = p[a].v * 262144 + (xl - XA) * dvdx + (y - YA) * dvdy;
            out.runs.push_back({int32_t(y), int32_t(xl), int32_t(count), uint32_t(uint64_t(u)), uint32_t(uint64_t(v))});
        }
        // Clipped rows step too, otherwise the edges would be in the wrong place when the triangle
        // enters the area.
        l.x += l.step;
        r.x += r.step;
        --l.rows;
        --r.rows;
        ++y;
        if (l.rows == 0) {
            if (++li >= left.size()) break;
            l = left[li];
            // The row is taken again from the corner, because truncation can put a negative start
            // one row ahead: a top at -1 starts at row 0, so after two rows to a corner at 1 the
            // count says 2, and this sets it to 1.
            y = Whole(l.topY);
        }
        if (r.rows == 0) {
            if (++ri >= right.size()) break;
            r = right[ri];
        }
    }
    return out;
}

// ---------------------------------------------------------------- reference draws

inline void RefTriangle(const Settings& s, Canvas& dst, const Source* src, const MemImgVertex v[3], uint32_t color) {
    // Draws into the canvas and leaves it untouched for the combinations refused below. A null src
    // selects the flat fill with color.
    MemImgBase* tb = dst.img.base();
    const int kind = tb->kind;
    if (tb->hasPalette || tb->hasAlpha) return;
    if (src && src->img->base()->kind != kind) return;
    if (src && src->blend &&
        (src->blend->view()->width < src->img->view()->width || src->blend->view()->height < src->img->view()->height))
        return;
    const int mode = DrawnMode(s);
    if (mode < 0) return;
    TriangleRuns t = WalkTriangle(v, AreaOf(s, dst.img));
    for (const Run& run : t.runs) {
        uint32_t u = run.u, vv = run.v;
        for (int32_t i = 0; i < run.count; ++i, u += t.dudx, vv += t.dvdx) {
            const int x = run.x + i;
            // Read from the canvas at the moment of drawing, so a pixel covered by both triangles
            // of a RefQuad blends over its first result.
            const uint32_t D = dst.Get(x, run.y);
            if (!src) {
                dst.Set(x, run.y, FlatPixel(kind, mode, s.param, s.brightness, D, color));
                continue;
            }
            const MEMIMG* sv = src->img->view();
            // A negative coordinate has wrapped to a large unsigned value, so one comparison per
            // axis rejects both sides. The shift fits 32 bits only for sizes below 16384.
            if (u >= (sv->width << 18) || vv >= (sv->height << 18)) continue;
            uint32_t out;
            if (TexelOver(s, mode, *src, u >> 18, vv >> 18, D, &out)) dst.Set(x, run.y, out);
        }
    }
}

// The corners are x, y pairs for the image's top-left, top-right, bottom-left and bottom-right, in
// that order.
inline void RefQuad(const Settings& s, Canvas& dst, const Source& src, const int32_t c[8]) {
    int32_t minX = c[0], maxX = c[0], minY = c[1], maxY = c[1];
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, c[2 * i]);
        maxX = std::max(maxX, c[2 * i]);
        minY = std::min(minY, c[2 * i + 1]);
        maxY = std::max(maxY, c[2 * i + 1]);
    }
    IntRect area = AreaOf(s, dst.img);
    // The margins are added in 64 bits, since corners near the int32_t limits would overflow.
    if (int64_t(maxX) + 4 <= area.left || int64_t(minX) - 2 >= area.right || int64_t(maxY) + 4 <= area.top ||
        int64_t(minY) - 2 >= area.bottom)
        return;
    const int32_t w = int32_t(src.img->view()->width), h = int32_t(src.img->view()->height);
    // The texture runs to w and h, one past the last texel; RefTriangle skips a pixel that lands
    // there.
    const MemImgVertex v[4] = {{c[0], c[1], 0, 0}, {c[2], c[3], w, 0}, {c[4], c[5], 0, h}, {c[6], c[7], w, h}};
    // Corners 0, 1, 2 and then 1, 2, 3 share the diagonal between 1 and 2. The order counts where
    // both triangles cover a pixel in a blending mode.
    RefTriangle(s, dst, &src, &v[0], 0);
    RefTriangle(s, dst, &src, &v[1], 0);
}

// Non-turned rotated draw; turned draws go through RefQuad with the corners
// of RotaCorners.
struct RotaCorners {
    int64_t x[4], y[4];  // 18.18: top-left, bottom-left, bottom-right, top-right
};
inline RotaCorners CornersOf(uint32_t W, uint32_t H, int x, int y, float angle, float scale) {
    float sp, cp, sn, cn;
    SinCos(-angle, &sn, &cn);
    SinCos(angle, &sp, &cp);
    (void)sn;
    (void)cn;
    // Sine and cosine are cut to 18.18 before the sizes are multiplied in; doing it later would
    // round differently.
    const float Cp = std::trunc(cp * 262144.0f), Sp = std::trunc(sp * 262144.0f);
    const float hw = float(W) * scale * 0.5f, hh = float(H) * scale * 0.5f;
    const float p1 = hw * Cp, p2 = hw * Sp, p3 = hh * Cp, p4 = hh * Sp;
    // With sine 0 and cosine 1 the x offsets are -hw, -hw, hw, hw and the y offsets below -hh, hh,
    // hh, -hh, which is the order RotaCorners names.
    const float ox[4] = {-p1 + p4, -p1 - p4, p1 - p4, p1 + p4};
    const float oy[4] = {-p3 - p2, p3 - p2, p3 + p2, -p3 + p2};
    RotaCorners r;
    for (int i = 0; i < 4; ++i) {
        // The offset is truncated toward zero before the centre is added, so the rounding does not
        // depend on where the image is placed.
        r.x[i] = int64_t(x) * 262144 + int64_t(std::trunc(ox[i]));
        r.y[i] = int64_t(y) * 262144 + int64_t(std::trunc(oy[i]));
    }
    return r;
}

inline void RefRota(const Settings& s, Canvas& dst, const Source& src, int x, int y, float angle, float scale,
                    int turn) {
    MemImgBase* tb = dst.img.base();
    if (tb->hasPalette || tb->hasAlpha || src.img->base()->kind != tb->kind) return;
    // The mapping back to the source divides by the scale.
    if (scale == 0.0f) return;
    const uint32_t W = src.img->view()->width, H = src.img->view()->height;
    RotaCorners c = CornersOf(W, H, x, y, angle, scale);
    if (turn) {
        // Source corners onto the image's top-right, top-left, bottom-right, bottom-left.
        const int order[4] = {3, 0, 2, 1};
        // Turned corners lose their fractions, as RefQuad takes whole pixels.
        int32_t q[8];
        for (int i = 0; i < 4; ++i) {
            q[2 * i] = int32_t(Whole(c.x[order[i]]));
            q[2 * i + 1] = int32_t(Whole(c.y[order[i]]));
        }
        RefQuad(s, dst, src, q);
        return;
    }
    const int mode = DrawnMode(s);
    if (mode < 0) return;
    int64_t minX = c.x[0], maxX = c.x[0], minY = c.y[0], maxY = c.y[0];
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, c.x[i]);
        maxX = std::max(maxX, c.x[i]);
        minY = std::min(minY, c.y[i]);
        maxY = std::max(maxY, c.y[i]);
    }
    IntRect area = AreaOf(s, dst.img);
    // The bounding box is widened by 2 before and 4 after and then clipped. Extra pixels do no
    // harm, because those that map outside the source are skipped.
    int64_t x1 = std::max<int64_t>(Whole(minX) - 2, area.left), y1 = std::max<int64_t>(Whole(minY) - 2, area.top);
    int64_t x2 = std::min<int64_t>(Whole(maxX) + 4, area.right), y2 = std::min<int64_t>(Whole(maxY) + 4, area.bottom);
    if (x2 <= x1 || y2 <= y1) return;
    float sn, cn, sp, cp;
    SinCos(-angle, &sn, &cn);
    SinCos(angle, &sp, &cp);
    // Sine and cosine of the negated angle: the walk goes from target pixels back to the source,
    // undoing the rotation.
    const int64_t Cn = int64_t(std::trunc(cn * 262144.0f)), Sn = int64_t(std::trunc(sn * 262144.0f));
    const int64_t Cp = int64_t(std::trunc(cp * 262144.0f));
    auto mapU = [&](int64_t dx, int64_t dy) {
        // The sum is exact in 64 bits, the quotient is narrowed to float and then truncated, and
        // each rounding affects the result. The source's centre is W >> 1 in whole texels, so a
        // width of 13 turns about 6.
        return int64_t(std::trunc(float(double(dx * Cn - dy * Sn) / double(scale)))) + (int64_t(W >> 1) << 18);
    };
    auto mapV = [&](int64_t dx, int64_t dy) {
        return int64_t(std::trunc(float(double(dy * Cn + dx * Sn) / double(scale)))) + (int64_t(H >> 1) << 18);
    };
    const int64_t duDx = int64_t(std::trunc(float(Cp) / scale)), dvDx = int64_t(std::trunc(float(Sn) / scale));
    const int64_t U0 = mapU(x1 - x, y1 - y), V0 = mapV(x1 - x, y1 - y);
    // Taken at row y2, one past the last, so the difference spans as many steps as there are rows.
    const int64_t U1 = mapU(x1 - x, y2 - y), V1 = mapV(x1 - x, y2 - y);
    // The box is not empty, so the divisor is at least 1. The division truncates and depends on
    // the clipped height, so clipping can change the row step slightly.
    const int64_t duRow = (U1 - U0) / (y2 - y1), dvRow = (V1 - V0) / (y2 - y1);
    for (int64_t k = 0; k < y2 - y1; ++k) {
        for (int64_t j = 0; j < x2 - x1; ++j) {
            // Multiplied out from row and column in 64 bits and then reduced to 32, where a
            // negative coordinate becomes large and fails the test below.
            const uint32_t u = uint32_t(uint64_t(U0 + k * duRow + j * duDx));
            const uint32_t v = uint32_t(uint64_t(V0 + k * dvRow + j * dvDx));
            if (u >= (W << 18) || v >= (H << 18)) continue;
            const int px = int(x1 + j), py = int(y1 + k);
            uint32_t out;
            if (TexelOver(s, mode, src, u >> 18, v >> 18, dst.Get(px, py), &out)) dst.Set(px, py, out);
        }
    }
}

// ---------------------------------------------------------------- fixtures

// Settings over the whole of a target.
inline Settings Over(TestImage& t, int mode = 0, int param = 0, uint32_t brightness = 0xFFFFFF) {
    // The default parameter 0 suits mode 0; modes 1 to 3 draw nothing with it, so their tests must
    // pass one.
    Settings s;
    s.mode = mode;
    s.param = param;
    s.brightness = brightness;
    s.area = {0, 0, int32_t(t.view()->width), int32_t(t.view()->height)};
    return s;
}

inline void Paint(TestImage& t, uint32_t v) {
    for (int y = 0; y < int(t.view()->height); ++y)
        for (int x = 0; x < int(t.view()->width); ++x) t.Set(x, y, v);
}

// The pixels of a view as a vector, row by row.
inline std::vector<uint32_t> Pixels(TestImage& t) {
    // Reads through the view, so differences in guards or row padding do not show here.
    std::vector<uint32_t> out;
    for (int y = 0; y < int(t.view()->height); ++y)
        for (int x = 0; x < int(t.view()->width); ++x) out.push_back(t.Get(x, y));
    return out;
}

// FNV-1a of a buffer: a fingerprint of a draw's output.
inline uint64_t Fingerprint(const std::vector<uint8_t>& bytes, uint64_t h = 1469598103934665603ull) {
    // Passing an earlier result as h carries the hash on over a further buffer. The multiplication
    // wraps modulo 2^64, and the order of the bytes matters.
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

}  // namespace polyref
