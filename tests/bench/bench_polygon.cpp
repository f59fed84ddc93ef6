// Polygon drawing benchmarks on an 1800 x 1000 target, 32-bit and 16-bit.
//
//   textured triangles, per blend mode
//                     in pixels per second against memcpy of the same number
//                     of pixels (the bandwidth limit: no draw can beat it)
//   the copy also against a plain loop over the same spans written for the
//                     case (same flags): the keyed texel copy, pixel by pixel;
//                     and so for the target tiled with 40 px cells of two
//                     triangles each
//   the copy and the translucent blend also against a fill (memset) of the
//                     same spans of the same target: every draw of those
//                     spans writes at least these lines in this order, so
//                     this is the bound their scattered rows put on it
//   blended triangles of an all-translucent alpha texture
//                     against pixman drawing the same triangles (the texture
//                     under each one's affine transform, nearest-sampled, OVER
//                     with the target clipped to the triangle's spans: its own
//                     road for the same operation) and a plain loop of the same
//                     arithmetic over the same spans; and, as bounds, against
//                     pixman OVER of as many a8r8g8b8 pixels in whole rows of
//                     an untransformed image (its per-pixel blend rate, with
//                     neither sampling nor scattered rows), memset of the same
//                     spans, and a read and write back of the same spans (what
//                     any blend of them must at least do)
//   rotated and scaled draws of a 256 x 256 image
//                     against memcpy of the pixels drawn, and against pixman's
//                     nearest-filter transformed OVER of the same image over
//                     the same box
//
// Before timing, the engine's output is checked against the plain reference
// of its rules, and pixman's against a scalar form of pixman's arithmetic.
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_pixman.h"
#include "engine/software/memimg_polygon.h"
#include "software/polygon_reference.h"
// The reference draws, compiled into this program (benchmarks link no test support).
#include "support/memimg_draw_reference.cpp"

using namespace pusher_engine;

namespace {

using namespace bench;
using softref::TestImage;

constexpr int kTargetW = 1800, kTargetH = 1000, kImage = 256, kTriangles = 400;

uint32_t g_seed = 11;
uint32_t Next() {
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

struct Kind {
    int kind;
    const char* suffix;
    TestImage target, image, alpha, translucent;
};

void Make(Kind& k) {
    k.target.MakeTarget(k.kind, kTargetW, kTargetH, 5);
    k.image.MakeSource(k.kind, kImage, kImage, 0, 0, 0);
    k.alpha.MakeSource(k.kind, kImage, kImage, 1, 0, 0);
    k.translucent.MakeSource(k.kind, kImage, kImage, 1, 0, 0);
    for (int y = 0; y < kImage; ++y)
        for (int x = 0; x < kImage; ++x) {
            uint32_t c = Next() | Next() << 24;
            k.image.Set(x, y, k.kind ? c : c & 0xFFFF);
            // A disc of opaque texels with a soft rim, transparent outside.
            int dx = x - 128, dy = y - 128, r2 = dx * dx + dy * dy;
            uint32_t a = r2 < 110 * 110 ? 255 : r2 < 127 * 127 ? 255 - uint32_t(r2 - 110 * 110) * 254 / (127 * 127 - 110 * 110)
                                                               : 0;
            k.alpha.Set(x, y, k.kind ? (c & 0xFFFFFF) | a << 24 : (c & 0xFFFF) | a << 16);
            uint32_t t = 1 + Next() % 254;
            k.translucent.Set(x, y, k.kind ? (c & 0xFFFFFF) | t << 24 : (c & 0xFFFF) | t << 16);
        }
}

void Name(char* out, size_t n, const char* what, const Kind& k) { std::snprintf(out, n, "polygon %s%s", what, k.suffix); }

// The engine's draw checked against the reference's draw into a copy.
template <class Engine, class Reference>
bool CheckEngine(Kind& k, const softref::Settings& s, Engine&& engine, Reference&& reference, const char* line) {
    const std::vector<uint8_t> before = k.target.buffer();
    polyref::Canvas want(k.target);
    reference(want);
    softref::ApplySettings(s);
    engine();
    bool ok = k.target.buffer() == want.buf;
    k.target.buffer() = before;
    return Check(ok, line, "the engine's output differs from the reference of its rules");
}

// Bytes memcpy moves for `pixels` pixels of the kind, from one buffer to another.
struct Bandwidth {
    std::vector<uint8_t> from, to;
    void Size(double pixels, int bpp) {
        from.assign(size_t(pixels) * size_t(bpp), 0x3C);
        to.assign(from.size(), 0);
    }
    void Copy() {
        std::memcpy(to.data(), from.data(), from.size());
        asm volatile(""
                     :
                     : "r"(to.data())
                     : "memory");
    }
};

void ReportRate(const char* name, const char* baseline, const Ratio& r, double pixels) {
    char note[96];
    std::snprintf(note, sizeof note, "%.0f MPix/s vs %.0f MPix/s", pixels / r.oursNs * 1e3, pixels / r.baseNs * 1e3);
    Report(name, baseline, r, note);
}

// ---------------------------------------------------------------- triangles

struct TriangleSet {
    std::vector<MemImgVertex> vertices;  // three per triangle
    std::vector<polyref::Run> runs;      // the spans they cover, in drawing order
    std::vector<uint32_t> dudx, dvdx;    // each run's texture steps per pixel
    std::vector<size_t> firstRun;        // each triangle's first run, and the count at the end
    double pixels = 0;                   // covered per pass
};

// Adds a triangle and the spans it covers to the set.
void AddTriangle(TriangleSet& set, const MemImgVertex (&v)[3]) {
    const IntRect area = {0, 0, kTargetW, kTargetH};
    const polyref::TriangleRuns walked = polyref::WalkTriangle(v, area);
    if (set.firstRun.empty()) set.firstRun.push_back(0);
    for (const polyref::Run& r : walked.runs) {
        set.pixels += r.count;
        set.runs.push_back(r);
        set.dudx.push_back(walked.dudx);
        set.dvdx.push_back(walked.dvdx);
    }
    set.vertices.insert(set.vertices.end(), v, v + 3);
    set.firstRun.push_back(set.runs.size());
}

// The target tiled with 40 px cells, each two triangles textured from a 40 px square of the
// texture (as a tile map drawn by triangles): many small triangles, whose setup weighs more.
TriangleSet MakeCellTriangles() {
    TriangleSet set;
    constexpr int kCell = 40;
    for (int y = 0; y + kCell <= kTargetH; y += kCell)
        for (int x = 0; x + kCell <= kTargetW; x += kCell) {
            const int u = int(Next() % (kImage - kCell)), v = int(Next() % (kImage - kCell));
            const MemImgVertex upper[3] = {{x, y, u, v}, {x + kCell, y, u + kCell, v}, {x, y + kCell, u, v + kCell}};
            const MemImgVertex lower[3] = {{x + kCell, y, u + kCell, v},
                                           {x + kCell, y + kCell, u + kCell, v + kCell},
                                           {x, y + kCell, u, v + kCell}};
            AddTriangle(set, upper);
            AddTriangle(set, lower);
        }
    return set;
}

TriangleSet MakeTriangles() {
    TriangleSet set;
    for (int i = 0; i < kTriangles; ++i) {
        const int cx = 80 + int(Next() % (kTargetW - 160)), cy = 80 + int(Next() % (kTargetH - 160));
        MemImgVertex v[3];
        for (auto& c : v) {
            c.x = cx + int(Next() % 141) - 70;
            c.y = cy + int(Next() % 141) - 70;
            c.u = int(Next() % kImage);
            c.v = int(Next() % kImage);
        }
        AddTriangle(set, v);
    }
    return set;
}

void DrawTriangles(Kind& k, TestImage& src, const TriangleSet& set) {
    for (size_t i = 0; i < set.vertices.size(); i += 3)
        DrawTriangleMemImg(k.target.view(), src.view(), &set.vertices[i], 1, nullptr, 0, softref::AppliedSettings());
}

void ReferenceTriangles(const softref::Settings& s, polyref::Canvas& c, TestImage& src, const TriangleSet& set) {
    polyref::Source source{&src, nullptr, 1};
    for (size_t i = 0; i < set.vertices.size(); i += 3) polyref::RefTriangle(s, c, &source, &set.vertices[i], 0);
}

// memset of every span of the set into the target, checked first against
// the spans' pixels set one by one.
struct SpanFill {
    Kind& k;
    const TriangleSet& set;
    static constexpr uint8_t kByte = 0x5A;
    void Fill() {
        const MEMIMG* t = k.target.view();
        const int bpp = k.kind ? 4 : 2;
        uint8_t* pixels = static_cast<uint8_t*>(t->pixels);
        for (const polyref::Run& r : set.runs)
            std::memset(pixels + intptr_t(r.y) * t->base->pitch + intptr_t(r.x) * bpp, kByte, size_t(r.count) * size_t(bpp));
        asm volatile(""
                     :
                     : "r"(pixels)
                     : "memory");
    }
    bool Check(const char* line) {
        const std::vector<uint8_t> before = k.target.buffer();
        TestImage& img = k.target;
        for (const polyref::Run& r : set.runs)
            for (int x = r.x; x < r.x + r.count; ++x) img.Set(x, r.y, k.kind ? 0x5A5A5A5Au : 0x5A5Au);
        const std::vector<uint8_t> want = img.buffer();
        img.buffer() = before;
        Fill();
        const bool ok = img.buffer() == want;
        img.buffer() = before;
        return bench::Check(ok, line, "the span fill differs from the spans' pixels set one by one");
    }
};

// The keyed copy of the set's spans as a plain loop over them, written for the case: the
// texel at each pixel's coordinates, when inside the texture and not the key (0), stored.
template <class Pixel>
void PlainKeyedCopy(Kind& k, TestImage& src, const TriangleSet& set) {
    const MEMIMG* t = k.target.view();
    const MEMIMG* s = src.view();
    uint8_t* target = static_cast<uint8_t*>(t->pixels);
    const uint8_t* texels = static_cast<const uint8_t*>(s->pixels);
    const intptr_t targetPitch = t->base->pitch, srcPitch = s->base->pitch;
    const uint32_t wFix = s->width << 18, hFix = s->height << 18;
    for (size_t i = 0; i < set.runs.size(); ++i) {
        const polyref::Run& r = set.runs[i];
        Pixel* d = reinterpret_cast<Pixel*>(target + intptr_t(r.y) * targetPitch) + r.x;
        const uint32_t du = set.dudx[i], dv = set.dvdx[i];
        uint32_t u = r.u, v = r.v;
        for (int32_t x = 0; x < r.count; ++x, u += du, v += dv) {
            if (u >= wFix || v >= hFix) continue;
            Pixel texel;
            std::memcpy(&texel, texels + intptr_t(v >> 18) * srcPitch + intptr_t(u >> 18) * intptr_t(sizeof(Pixel)),
                        sizeof(Pixel));
            if (texel != 0) d[x] = texel;
        }
    }
}

void BenchTriangles(Kind& k, const TriangleSet& set) {
    struct Case {
        const char* what;
        int mode, param;
        TestImage* src;
    } cases[] = {
        {"copy", 0, 0, &k.image},
        {"alpha blend P=128", 1, 128, &k.image},
        {"add P=200", 2, 200, &k.image},
        {"subtract P=200", 3, 200, &k.image},
        {"multiply", 4, 0, &k.image},
        {"inverted alpha P=128", 10, 128, &k.image},
        {"parameter multiply P=128", 11, 128, &k.image},
        {"copy, alpha disc texture", 0, 0, &k.alpha},
        {"alpha blend P=128, alpha disc texture", 1, 128, &k.alpha},
    };
    const int bpp = k.kind ? 4 : 2;
    Bandwidth bw;
    bw.Size(set.pixels, bpp);
    char name[128];
    for (const Case& c : cases) {
        std::snprintf(name, sizeof name, "polygon triangles %s%s", c.what, k.suffix);
        softref::Settings s = polyref::Over(k.target, c.mode, c.param);
        if (!CheckEngine(
                k, s, [&] { DrawTriangles(k, *c.src, set); },
                [&](polyref::Canvas& want) { ReferenceTriangles(s, want, *c.src, set); }, name))
            continue;
        ReportRate(name, "memcpy of as many pixels",
                   Interleave([&] { DrawTriangles(k, *c.src, set); }, [&] { bw.Copy(); }), set.pixels);
        if (c.mode == 0 && c.src == &k.image) {
            // A plain loop over the same spans: the same bytes, checked first.
            auto plain = [&] {
                if (k.kind)
                    PlainKeyedCopy<uint32_t>(k, *c.src, set);
                else
                    PlainKeyedCopy<uint16_t>(k, *c.src, set);
            };
            {
                const std::vector<uint8_t> before = k.target.buffer();
                plain();
                const std::vector<uint8_t> theirs = k.target.buffer();
                k.target.buffer() = before;
                softref::ApplySettings(s);
                DrawTriangles(k, *c.src, set);
                const bool same = k.target.buffer() == theirs;
                k.target.buffer() = before;
                if (Check(same, name, "the engine's output differs from the plain loop's"))
                    ReportRate(name, "plain loop over the same spans, same flags",
                               Interleave([&] { DrawTriangles(k, *c.src, set); }, plain), set.pixels);
            }
            SpanFill fill{k, set};
            if (!fill.Check(name)) continue;
            softref::ApplySettings(s);
            ReportRate(name, "memset of the same spans",
                       Interleave([&] { DrawTriangles(k, *c.src, set); }, [&] { fill.Fill(); }), set.pixels);
        }
    }
}

// The keyed copy of triangles in 40 px cells against the plain loop over their spans and
// against memset of them.
void BenchCells(Kind& k, const TriangleSet& cells) {
    char name[128];
    Name(name, sizeof name, "triangles in 40 px cells, copy", k);
    softref::Settings s = polyref::Over(k.target, 0, 0);
    if (!CheckEngine(
            k, s, [&] { DrawTriangles(k, k.image, cells); },
            [&](polyref::Canvas& want) { ReferenceTriangles(s, want, k.image, cells); }, name))
        return;
    auto plain = [&] {
        if (k.kind)
            PlainKeyedCopy<uint32_t>(k, k.image, cells);
        else
            PlainKeyedCopy<uint16_t>(k, k.image, cells);
    };
    const std::vector<uint8_t> before = k.target.buffer();
    plain();
    const std::vector<uint8_t> theirs = k.target.buffer();
    k.target.buffer() = before;
    softref::ApplySettings(s);
    DrawTriangles(k, k.image, cells);
    const bool same = k.target.buffer() == theirs;
    k.target.buffer() = before;
    if (!Check(same, name, "the engine's output differs from the plain loop's")) return;
    ReportRate(name, "plain loop over the same spans, same flags",
               Interleave([&] { DrawTriangles(k, k.image, cells); }, plain), cells.pixels);
    SpanFill fill{k, cells};
    if (!fill.Check(name)) return;
    softref::ApplySettings(s);
    ReportRate(name, "memset of the same spans", Interleave([&] { DrawTriangles(k, k.image, cells); }, [&] { fill.Fill(); }),
               cells.pixels);
}

// The alpha copy of a keyed alpha texture over the set's spans as a plain loop written for
// the case: the texel at each pixel's coordinates, when inside the texture, by its alpha a:
// 0 leaves the pixel, 255 stores the texel, others (D * 256 + (S - D) * a) >> 8 per colour
// byte with byte 3 of the target kept.
void PlainAlphaCopy32(Kind& k, TestImage& src, const TriangleSet& set) {
    const MEMIMG* t = k.target.view();
    const MEMIMG* s = src.view();
    uint8_t* target = static_cast<uint8_t*>(t->pixels);
    const uint8_t* texels = static_cast<const uint8_t*>(s->pixels);
    const intptr_t targetPitch = t->base->pitch, srcPitch = s->base->pitch;
    const uint32_t wFix = s->width << 18, hFix = s->height << 18;
    for (size_t i = 0; i < set.runs.size(); ++i) {
        const polyref::Run& r = set.runs[i];
        uint32_t* d = reinterpret_cast<uint32_t*>(target + intptr_t(r.y) * targetPitch) + r.x;
        const uint32_t du = set.dudx[i], dv = set.dvdx[i];
        uint32_t u = r.u, v = r.v;
        for (int32_t x = 0; x < r.count; ++x, u += du, v += dv) {
            if (u >= wFix || v >= hFix) continue;
            uint32_t sv;
            std::memcpy(&sv, texels + intptr_t(v >> 18) * srcPitch + intptr_t(u >> 18) * 4, 4);
            const uint32_t a = sv >> 24;
            if (a == 0) continue;
            if (a == 255) {
                d[x] = sv;
                continue;
            }
            const uint32_t dw = d[x];
            uint32_t out = dw & 0xFF000000;
            for (int sh = 0; sh < 24; sh += 8) {
                const int32_t dc = int32_t(dw >> sh & 255), sc = int32_t(sv >> sh & 255);
                out |= uint32_t((dc * 256 + (sc - dc) * int32_t(a)) >> 8) << sh;
            }
            d[x] = out;
        }
    }
}

// pixman drawing the same textured triangles: for each, the texture under the affine
// transform that takes the triangle's corners (pixel centres) to their texel corners,
// nearest-sampled, composited OVER the triangle's bounding box with the target clipped to
// the triangle's spans. The images (one source and one target header a triangle, over the
// same pixels) are made before timing, so the timed part is pixman's compositing alone.
struct PixmanTriangles {
    struct One {
        pixman_image_t *src, *dst;
        pixman_transform t;
        int x, y, w, h;  // the bounding box of the spans
        size_t index;    // the triangle's in the set
    };
    std::vector<One> tris;

    PixmanTriangles(Kind& k, const TriangleSet& set, std::vector<uint32_t>& pre) {
        for (size_t i = 0; i + 1 < set.firstRun.size(); ++i) {
            const size_t from = set.firstRun[i], to = set.firstRun[i + 1];
            if (from == to) continue;
            const MemImgVertex* v = &set.vertices[3 * i];
            // Solve u = a x + b y + c (and v alike) through the three corners' pixel centres.
            const double x0 = v[0].x + 0.5, y0 = v[0].y + 0.5, x1 = v[1].x + 0.5, y1 = v[1].y + 0.5, x2 = v[2].x + 0.5,
                         y2 = v[2].y + 0.5;
            const double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
            if (det == 0) continue;
            auto plane = [&](double c0, double c1, double c2, double out[3]) {
                out[0] = ((c1 - c0) * (y2 - y0) - (c2 - c0) * (y1 - y0)) / det;
                out[1] = ((x1 - x0) * (c2 - c0) - (x2 - x0) * (c1 - c0)) / det;
                out[2] = c0 - out[0] * x0 - out[1] * y0;
            };
            double pu[3], pv[3];
            plane(v[0].u, v[1].u, v[2].u, pu);
            plane(v[0].v, v[1].v, v[2].v, pv);
            pixman_f_transform f = {{{pu[0], pu[1], pu[2]}, {pv[0], pv[1], pv[2]}, {0, 0, 1}}};
            One one;
            if (!pixman_transform_from_pixman_f_transform(&one.t, &f)) continue;
            std::vector<pixman_box32_t> boxes;
            int x1b = kTargetW, y1b = kTargetH, x2b = 0, y2b = 0;
            for (size_t r = from; r < to; ++r) {
                const polyref::Run& run = set.runs[r];
                boxes.push_back({run.x, run.y, run.x + run.count, run.y + 1});
                x1b = std::min(x1b, run.x);
                y1b = std::min(y1b, run.y);
                x2b = std::max(x2b, run.x + run.count);
                y2b = std::max(y2b, run.y + 1);
            }
            pixman_region32_t region;
            pixman_region32_init_rects(&region, boxes.data(), int(boxes.size()));
            one.src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kImage, kImage, pre.data(), kImage * 4);
            pixman_image_set_transform(one.src, &one.t);
            pixman_image_set_filter(one.src, PIXMAN_FILTER_NEAREST, nullptr, 0);
            pixman_image_set_repeat(one.src, PIXMAN_REPEAT_NONE);
            one.dst = Wrap(k.target, PIXMAN_a8r8g8b8);
            pixman_image_set_clip_region32(one.dst, &region);
            pixman_region32_fini(&region);
            one.x = x1b;
            one.y = y1b;
            one.w = x2b - x1b;
            one.h = y2b - y1b;
            one.index = i;
            tris.push_back(one);
        }
    }
    ~PixmanTriangles() {
        for (One& o : tris) {
            pixman_image_unref(o.src);
            pixman_image_unref(o.dst);
        }
    }
    void Draw() {
        for (const One& o : tris)
            pixman_image_composite32(PIXMAN_OP_OVER, o.src, nullptr, o.dst, o.x, o.y, 0, 0, o.x, o.y, o.w, o.h);
    }
    // Each triangle's spans as pixman's nearest sampling and OVER give them, one triangle
    // after the other: a span's first pixel centre transformed, then stepped by the first column.
    std::vector<uint8_t> Expected(Kind& k, const TriangleSet& set, const std::vector<uint32_t>& pre) {
        const std::vector<uint8_t> before = k.target.buffer();
        for (const One& o : tris) {
            for (size_t r = set.firstRun[o.index]; r < set.firstRun[o.index + 1]; ++r) {
                const polyref::Run& run = set.runs[r];
                pixman_vector p = {{pixman_int_to_fixed(run.x) + pixman_fixed_1 / 2,
                                    pixman_int_to_fixed(run.y) + pixman_fixed_1 / 2, pixman_fixed_1}};
                pixman_transform_point_3d(&o.t, &p);
                for (int x = run.x; x < run.x + run.count; ++x, p.vector[0] += o.t.matrix[0][0], p.vector[1] += o.t.matrix[1][0]) {
                    const int sx = pixman_fixed_to_int(p.vector[0] - pixman_fixed_e),
                              sy = pixman_fixed_to_int(p.vector[1] - pixman_fixed_e);
                    if (sx < 0 || sy < 0 || sx >= kImage || sy >= kImage) continue;
                    k.target.Set(x, run.y, PixmanOver(pre[size_t(sy) * kImage + size_t(sx)], k.target.Get(x, run.y)));
                }
            }
        }
        std::vector<uint8_t> want = k.target.buffer();
        k.target.buffer() = before;
        return want;
    }
};

// Each pixel of the set's spans read and written back changed (a read-modify-write
// with no texture): every blend of these spans reads and writes at least these lines
// in this order, so this is the bound their scattered rows put on any blend of them.
struct SpanTouch {
    Kind& k;
    const TriangleSet& set;
    void Touch() {
        const MEMIMG* t = k.target.view();
        uint8_t* pixels = static_cast<uint8_t*>(t->pixels);
        for (const polyref::Run& r : set.runs) {
            uint32_t* p = reinterpret_cast<uint32_t*>(pixels + intptr_t(r.y) * t->base->pitch) + r.x;
            for (int32_t x = 0; x < r.count; ++x) p[x] ^= 0x00FFFFFF;
        }
        asm volatile(""
                     :
                     : "r"(pixels)
                     : "memory");
    }
    bool Check(const char* line) {
        const std::vector<uint8_t> before = k.target.buffer();
        TestImage& img = k.target;
        for (const polyref::Run& r : set.runs)
            for (int x = r.x; x < r.x + r.count; ++x) img.Set(x, r.y, img.Get(x, r.y) ^ 0x00FFFFFF);
        const std::vector<uint8_t> want = img.buffer();
        img.buffer() = before;
        Touch();
        const bool ok = img.buffer() == want;
        img.buffer() = before;
        return bench::Check(ok, line, "the read and write back differs from the spans' pixels changed one by one");
    }
};

// Blended spans against pixman's OVER per pixel: pixman composites as many
// all-translucent a8r8g8b8 pixels as the triangles cover, in 256-wide rows.
void BenchBlendedSpans(Kind& k, const TriangleSet& set) {
    if (k.kind != 1) return;  // pixman has no 16-bit colour with an alpha byte beside it
    char name[128];
    Name(name, sizeof name, "triangles alpha blend, all-translucent texture", k);
    softref::Settings s = polyref::Over(k.target, 0, 0);
    if (!CheckEngine(
            k, s, [&] { DrawTriangles(k, k.translucent, set); },
            [&](polyref::Canvas& want) { ReferenceTriangles(s, want, k.translucent, set); }, name))
        return;
    // pixman's source: the same texture, premultiplied for it.
    std::vector<uint32_t> pre(size_t(kImage) * kImage);
    for (int y = 0; y < kImage; ++y)
        for (int x = 0; x < kImage; ++x) {
            uint32_t v = k.translucent.Get(x, y), a = v >> 24, w = a << 24;
            for (int sh = 0; sh < 24; sh += 8) w |= ((v >> sh) & 255) * a / 255 << sh;
            pre[size_t(y) * kImage + size_t(x)] = w;
        }
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kImage, kImage, pre.data(), kImage * 4);
    pixman_image_t* dst = Wrap(k.target, PIXMAN_a8r8g8b8);
    // Blocks of 256 x 256 across the target, the last one cut to the pixel count.
    struct Block {
        int x, y, h;
    };
    std::vector<Block> blocks;
    double left = set.pixels;
    for (int i = 0; left > 0; ++i) {
        int rows = int(std::min<double>(kImage, std::ceil(left / kImage)));
        blocks.push_back({(i % 7) * 256, ((i / 7) % 3) * 256, rows});
        left -= double(rows) * kImage;
    }
    auto pixmanOver = [&] {
        for (const Block& b : blocks)
            pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, b.x, b.y, kImage, b.h);
    };
    {  // pixman's first block checked against its arithmetic
        const std::vector<uint8_t> before = k.target.buffer();
        std::vector<uint32_t> want;
        const Block& b = blocks[0];
        for (int y = 0; y < b.h; ++y)
            for (int x = 0; x < kImage; ++x)
                want.push_back(PixmanOver(pre[size_t(y) * kImage + size_t(x)], k.target.Get(b.x + x, b.y + y)));
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, b.x, b.y, kImage, b.h);
        bool ok = true;
        for (int y = 0; y < b.h; ++y)
            for (int x = 0; x < kImage; ++x) ok = ok && k.target.Get(b.x + x, b.y + y) == want[size_t(y) * kImage + size_t(x)];
        k.target.buffer() = before;
        if (!Check(ok, name, "pixman's output differs from the scalar form of its arithmetic")) return;
    }
    softref::ApplySettings(s);
    ReportRate(name, "pixman OVER a8r8g8b8 of as many pixels",
               Interleave([&] { DrawTriangles(k, k.translucent, set); }, pixmanOver), set.pixels);
    SpanFill fill{k, set};
    if (fill.Check(name)) {
        softref::ApplySettings(s);
        ReportRate(name, "memset of the same spans",
                   Interleave([&] { DrawTriangles(k, k.translucent, set); }, [&] { fill.Fill(); }), set.pixels);
    }
    SpanTouch touch{k, set};
    if (touch.Check(name)) {
        softref::ApplySettings(s);
        ReportRate(name, "read and write back of the same spans",
                   Interleave([&] { DrawTriangles(k, k.translucent, set); }, [&] { touch.Touch(); }), set.pixels);
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);

    // The same arithmetic over the same spans as a plain loop: the same bytes, checked first.
    {
        const std::vector<uint8_t> before = k.target.buffer();
        PlainAlphaCopy32(k, k.translucent, set);
        const std::vector<uint8_t> theirs = k.target.buffer();
        k.target.buffer() = before;
        softref::ApplySettings(s);
        DrawTriangles(k, k.translucent, set);
        const bool same = k.target.buffer() == theirs;
        k.target.buffer() = before;
        if (Check(same, name, "the engine's output differs from the plain loop's"))
            ReportRate(name, "plain loop over the same spans, same flags",
                       Interleave([&] { DrawTriangles(k, k.translucent, set); }, [&] { PlainAlphaCopy32(k, k.translucent, set); }),
                       set.pixels);
    }
    // pixman drawing the same triangles, checked against its own sampling and arithmetic.
    {
        PixmanTriangles theirs(k, set, pre);
        const std::vector<uint8_t> before = k.target.buffer();
        const std::vector<uint8_t> want = theirs.Expected(k, set, pre);
        theirs.Draw();
        const bool ok = k.target.buffer() == want;
        k.target.buffer() = before;
        if (Check(ok, name, "pixman's triangles differ from the scalar form of its sampling and arithmetic")) {
            softref::ApplySettings(s);
            ReportRate(name, "pixman nearest affine OVER of the same triangles, clipped to their spans",
                       Interleave([&] { DrawTriangles(k, k.translucent, set); }, [&] { theirs.Draw(); }), set.pixels);
        }
    }
}

// ---------------------------------------------------------------- rotated

void BenchRotated(Kind& k) {
    struct Case {
        float angle, scale;
        bool alpha;
    } cases[] = {{0.5f, 1.3f, false}, {2.2f, 0.8f, false}, {0.0f, 2.0f, false}, {0.5f, 1.3f, true}};
    const int cx = 900, cy = 500, bpp = k.kind ? 4 : 2;
    pixman_image_t* dst = Wrap(k.target, k.kind ? PIXMAN_a8r8g8b8 : PIXMAN_r5g6b5);
    for (const Case& c : cases) {
        TestImage& image = c.alpha ? k.alpha : k.image;
        char name[128];
        std::snprintf(name, sizeof name, "polygon rotated angle %.1f scale %.1f%s%s", double(c.angle), double(c.scale),
                      c.alpha ? " alpha source" : "", k.suffix);
        softref::Settings s = polyref::Over(k.target, 0, 0);
        const int trans = c.alpha ? 1 : 0;
        auto engine = [&] { DrawRotaMemImg(k.target.view(), image.view(), cx, cy, c.angle, c.scale, trans, 0, nullptr, softref::AppliedSettings()); };
        // The pixels drawn: those the reference changes (a random image over a
        // random target changes nearly every pixel it draws).
        polyref::Canvas want(k.target);
        polyref::Source source{&image, nullptr, trans};
        polyref::RefRota(s, want, source, cx, cy, c.angle, c.scale, 0);
        double pixels = 0;
        for (size_t i = 0; i < want.buf.size(); i += size_t(bpp))
            pixels += std::memcmp(&want.buf[i], &k.target.buffer()[i], size_t(bpp)) != 0;
        const std::vector<uint8_t> before = k.target.buffer();
        softref::ApplySettings(s);
        engine();
        bool ok = Check(k.target.buffer() == want.buf, name, "the engine's output differs from the reference of its rules");
        k.target.buffer() = before;
        if (!ok) continue;
        Bandwidth bw;
        bw.Size(pixels, bpp);
        ReportRate(name, "memcpy of the pixels drawn", Interleave(engine, [&] { bw.Copy(); }), pixels);

        // pixman: target pixel centre -> source point, the inverse of the engine's mapping.
        if (c.alpha && k.kind == 0) continue;  // no 16-bit colour with an alpha byte beside it in pixman
        pixman_format_code_t format = c.alpha ? PIXMAN_a8r8g8b8 : k.kind ? PIXMAN_x8r8g8b8
                                                                         : PIXMAN_r5g6b5;
        std::vector<uint32_t> pre;
        pixman_image_t* src;
        if (c.alpha) {  // premultiplied for pixman
            for (int y = 0; y < kImage; ++y)
                for (int x = 0; x < kImage; ++x) {
                    uint32_t v = image.Get(x, y), a = v >> 24, w = a << 24;
                    for (int sh = 0; sh < 24; sh += 8) w |= ((v >> sh) & 255) * a / 255 << sh;
                    pre.push_back(w);
                }
            src = pixman_image_create_bits(format, kImage, kImage, pre.data(), kImage * 4);
        } else {
            src = Wrap(image, format);
        }
        pixman_f_transform f;
        pixman_f_transform_init_translate(&f, -cx, -cy);
        pixman_f_transform_rotate(&f, nullptr, std::cos(-c.angle), std::sin(-c.angle));
        pixman_f_transform_scale(&f, nullptr, 1.0 / c.scale, 1.0 / c.scale);
        pixman_f_transform_translate(&f, nullptr, kImage / 2, kImage / 2);
        pixman_transform t;
        pixman_transform_from_pixman_f_transform(&t, &f);
        pixman_image_set_transform(src, &t);
        pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
        pixman_image_set_repeat(src, PIXMAN_REPEAT_NONE);
        const double extent = kImage * 0.5 * c.scale * (std::fabs(std::cos(c.angle)) + std::fabs(std::sin(c.angle)));
        const int half = int(extent) + 3;
        const int bx = cx - half, by = cy - half, side = 2 * half;
        auto pixmanDraw = [&] { pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, bx, by, 0, 0, bx, by, side, side); };
        {  // pixman's nearest sampling: the pixel centre transformed, then stepped by the first column
            std::vector<uint32_t> expect;
            for (int y = by; y < by + side; ++y) {
                pixman_vector v = {{pixman_int_to_fixed(bx) + pixman_fixed_1 / 2, pixman_int_to_fixed(y) + pixman_fixed_1 / 2,
                                    pixman_fixed_1}};
                pixman_transform_point_3d(&t, &v);
                for (int x = bx; x < bx + side; ++x, v.vector[0] += t.matrix[0][0], v.vector[1] += t.matrix[1][0]) {
                    int sx = pixman_fixed_to_int(v.vector[0] - pixman_fixed_e), sy = pixman_fixed_to_int(v.vector[1] - pixman_fixed_e);
                    uint32_t d = k.target.Get(x, y);
                    if (sx < 0 || sy < 0 || sx >= kImage || sy >= kImage) {
                        expect.push_back(d);
                        continue;
                    }
                    uint32_t sp = c.alpha  ? pre[size_t(sy) * kImage + size_t(sx)]
                                  : k.kind ? image.Get(sx, sy) | 0xFF000000
                                           : Expand565(image.Get(sx, sy));
                    expect.push_back(k.kind ? PixmanOver(sp, d) : Pack565(PixmanOver(sp, Expand565(d))));
                }
            }
            pixmanDraw();
            bool same = true;
            size_t i = 0;
            for (int y = by; y < by + side; ++y)
                for (int x = bx; x < bx + side; ++x) same = same && k.target.Get(x, y) == expect[i++];
            k.target.buffer() = before;
            if (!Check(same, name, "pixman's output differs from the scalar form of its sampling and arithmetic")) {
                pixman_image_unref(src);
                continue;
            }
        }
        softref::ApplySettings(s);
        ReportRate(name, "pixman nearest transformed OVER of the same box", Interleave(engine, pixmanDraw), pixels);
        pixman_image_unref(src);
    }
    pixman_image_unref(dst);
}

}  // namespace

int main() {
    InitMemImgTables();
    static Kind kinds[2];
    kinds[0].kind = 1;
    kinds[0].suffix = " 32-bit";
    kinds[1].kind = 0;
    kinds[1].suffix = " 16-bit";
    const TriangleSet set = MakeTriangles();
    const TriangleSet cells = MakeCellTriangles();
    for (Kind& k : kinds) {
        Make(k);
        BenchTriangles(k, set);
        BenchCells(k, cells);
        BenchBlendedSpans(k, set);
        BenchRotated(k);
    }
    return ExitCode();
}
