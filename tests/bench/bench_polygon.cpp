// Polygon drawing benchmarks on a 1800 x 1000 target, 32-bit and 16-bit.
// Each line compares with a baseline measured in the same run on the same
// buffers; ratios above 1 mean the engine is faster.
//
//   textured triangles, per blend mode
//                     against a plain scalar loop of ours: the same runs and
//                     texture steps, with the blend mode, the source form and
//                     the weights tested per pixel and the arithmetic done
//                     channel by channel with divisions
//   rotated and scaled draws of a 256 x 256 image
//                     against pixman's nearest-filter transformed composite
//                     of the same image over the same box
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_memimg.h"
#include "engine/software/memimg_polygon.h"
#include "software/polygon_reference.h"

namespace {

using namespace bench;

constexpr int kImage = 256, kTriangles = 400;
constexpr double kBudgetMs = 300;  // per side of each line

uint32_t g_seed = 11;
uint32_t Next() {
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

struct Kind {
    int kind;
    const char* suffix;
    MEMIMG target{}, image{}, alpha{};
};

void Make(Kind& k) {
    CreateMemImg(&k.target, kTargetW, kTargetH, -1, 0, k.kind, 0, 0, 0, nullptr);
    CreateMemImg(&k.image, kImage, kImage, -1, 0, k.kind, 0, 0, 0, nullptr);
    CreateMemImg(&k.alpha, kImage, kImage, -1, 0, k.kind, 0, 1, 0, nullptr);
    const int bpp = k.target.base->format->bytesPerPixel;
    for (int y = 0; y < kTargetH; ++y)
        for (int x = 0; x < kTargetW * bpp; ++x) Pixel(k.target, 0, y)[x] = uint8_t(Next());
    for (int y = 0; y < kImage; ++y)
        for (int x = 0; x < kImage; ++x) {
            uint32_t c = Next() | Next() << 24;
            std::memcpy(Pixel(k.image, x, y), &c, size_t(k.image.base->format->bytesPerPixel));
            // A disc of opaque texels with a soft rim, transparent outside.
            int dx = x - 128, dy = y - 128, r2 = dx * dx + dy * dy;
            uint32_t a = r2 < 110 * 110 ? 255 : r2 < 127 * 127 ? 255 - (r2 - 110 * 110) * 254 / (127 * 127 - 110 * 110) : 0;
            uint32_t v = k.kind ? (c & 0xFFFFFF) | a << 24 : (c & 0xFFFF) | a << 16;
            std::memcpy(Pixel(k.alpha, x, y), &v, 4);
        }
}

// ---------------------------------------------------------------- the plain scalar loop

// Channel layout of a kind: width and position of blue, green, red.
struct Layout {
    int width[3], shift[3];
};
const Layout kLayouts[2] = {{{5, 6, 5}, {0, 5, 11}}, {{8, 8, 8}, {0, 8, 16}}};

// One pixel, every decision taken here: mode, kind and weights.
uint32_t ScalarPixel(int kind, int mode, int P, uint32_t d, uint32_t s, int alpha) {
    const Layout& L = kLayouts[kind];
    uint32_t out = kind ? d & 0xFF000000 : 0;
    if (mode == 0 && alpha == 255) return kind ? s : s & 0xFFFF;
    for (int i = 0; i < 3; ++i) {
        const int max = (1 << L.width[i]) - 1;
        const int dc = int(d >> L.shift[i]) & max, sc = int(s >> L.shift[i]) & max;
        int r;
        switch (mode) {
            case 0: r = dc + (sc - dc) * alpha / 256; break;
            case 1: r = dc + (sc - dc) * P * alpha / 65536; break;
            case 2: r = std::min(max, dc + sc * P / 255 * alpha / 255); break;
            case 3: r = std::max(0, dc - sc * P / 255 * alpha / 255); break;
            case 4: r = dc * sc / (max + 1) * alpha / 255; break;
            case 10: r = dc + (max - sc - dc) * P / 255 * alpha / 255; break;
            case 11: r = dc + (dc * sc / (max + 1) - dc) * P / 255 * alpha / 255; break;
            default: r = dc;
        }
        out |= uint32_t(r) << L.shift[i];
    }
    return out;
}

// The same runs and texture steps as the engine's set-up, written out plainly.
struct PreparedTriangle {
    polyref::TriangleRuns runs;
};

void ScalarTriangles(Kind& k, MEMIMG& src, int mode, int P, const std::vector<PreparedTriangle>& tris) {
    const bool alphaSource = src.base->hasAlpha != 0;
    const int bpp = k.kind ? 4 : 2, sbpp = src.base->format->bytesPerPixel;
    const uint32_t wFix = src.width << 18, hFix = src.height << 18;
    for (const PreparedTriangle& t : tris)
        for (const polyref::Run& run : t.runs.runs) {
            uint8_t* dp = Pixel(k.target, run.x, run.y);
            uint32_t u = run.u, v = run.v;
            for (int32_t i = 0; i < run.count; ++i, dp += bpp, u += t.runs.dudx, v += t.runs.dvdx) {
                if (u >= wFix || v >= hFix) continue;
                uint32_t s = 0, d = 0;
                std::memcpy(&s, Pixel(src, int(u >> 18), int(v >> 18)), size_t(sbpp));
                std::memcpy(&d, dp, size_t(bpp));
                int a = 255;
                if (alphaSource) {
                    a = int(k.kind ? s >> 24 : (s >> 16) & 255);
                    if (a == 0) continue;
                } else if ((k.kind ? s : s & 0xFFFF) == src.base->transColor) {
                    continue;
                }
                uint32_t r = ScalarPixel(k.kind, mode, P, d, s, a);
                std::memcpy(dp, &r, size_t(bpp));
            }
        }
}

// ---------------------------------------------------------------- triangles

struct TriangleSet {
    std::vector<MemImgVertex> vertices;  // three per triangle
    std::vector<PreparedTriangle> prepared;
    double pixels = 0;  // covered per pass
};

TriangleSet MakeTriangles() {
    TriangleSet set;
    const IntRect area = {0, 0, kTargetW, kTargetH};
    for (int i = 0; i < kTriangles; ++i) {
        const int cx = 80 + int(Next() % (kTargetW - 160)), cy = 80 + int(Next() % (kTargetH - 160));
        MemImgVertex v[3];
        for (auto& c : v) {
            c.x = cx + int(Next() % 141) - 70;
            c.y = cy + int(Next() % 141) - 70;
            c.u = int(Next() % kImage);
            c.v = int(Next() % kImage);
        }
        PreparedTriangle p{polyref::WalkTriangle(v, area)};
        for (const polyref::Run& r : p.runs.runs) set.pixels += r.count;
        set.vertices.insert(set.vertices.end(), v, v + 3);
        set.prepared.push_back(std::move(p));
    }
    return set;
}

void BenchTriangles(Kind& k, const TriangleSet& set) {
    struct Case {
        const char* what;
        int mode, param;
        bool alpha;
    } cases[] = {
        {"copy", 0, 0, false},     {"alpha blend P=128", 1, 128, false}, {"add P=200", 2, 200, false},
        {"subtract P=200", 3, 200, false}, {"multiply", 4, 0, false},    {"inverted alpha P=128", 10, 128, false},
        {"parameter multiply P=128", 11, 128, false}, {"copy, alpha source", 0, 0, true},
        {"alpha blend P=128, alpha source", 1, 128, true},
    };
    for (const Case& c : cases) {
        MEMIMG& src = c.alpha ? k.alpha : k.image;
        SetMode(c.mode, c.param);
        const double ours = AverageNs([&] {
            for (size_t i = 0; i < set.vertices.size(); i += 3)
                DrawTriangleMemImg(&k.target, &src, &set.vertices[i], 1, nullptr, 0);
        }, kBudgetMs);
        const double base = AverageNs([&] { ScalarTriangles(k, src, c.mode, c.param, set.prepared); }, kBudgetMs);
        const double trisPerSec = kTriangles / (ours * 1e-9), mpix = set.pixels / (ours * 1e-3);
        std::printf("bench polygon triangles %s%s: %.2fx vs plain scalar loop (%.0f triangles/s, %.0f MPix/s vs %.0f MPix/s)\n",
                    c.what, k.suffix, base / ours, trisPerSec, mpix, set.pixels / (base * 1e-3));
        std::fflush(stdout);
    }
}

// ---------------------------------------------------------------- rotated

void BenchRotated(Kind& k) {
    struct Case {
        float angle, scale;
        bool alpha;
    } cases[] = {{0.5f, 1.3f, false}, {2.2f, 0.8f, false}, {0.0f, 2.0f, false}, {0.5f, 1.3f, true}};
    pixman_image_t* dst = Wrap(k.target, k.kind ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5);
    SetMode(0, 0);
    for (const Case& c : cases) {
        if (c.alpha && k.kind == 0) continue;  // pixman has no 16-bit colour with an alpha byte beside it
        MEMIMG& image = c.alpha ? k.alpha : k.image;
        pixman_image_t* src = Wrap(image, c.alpha ? PIXMAN_a8r8g8b8 : k.kind ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5);
        // Target pixel centre -> source point: the inverse of the engine's mapping.
        const int cx = 900, cy = 500;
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
        // The box round the turned image, as the engine's walk takes it.
        const double extent = kImage * 0.5 * c.scale * (std::fabs(std::cos(c.angle)) + std::fabs(std::sin(c.angle)));
        const int half = int(extent) + 3;
        const int bx = cx - half, by = cy - half, side = 2 * half;

        const double ours = AverageNs([&] {
            DrawRotaMemImg(&k.target, &image, cx, cy, c.angle, c.scale, c.alpha ? 1 : 0, 0, nullptr);
        }, kBudgetMs);
        const double base = AverageNs([&] {
            pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, bx, by, 0, 0, bx, by, side, side);
        }, kBudgetMs);
        const double pixels = double(kImage) * kImage * c.scale * c.scale;
        std::printf("bench polygon rotated angle %.1f scale %.1f%s%s: %.2fx vs pixman nearest transformed OVER "
                    "(%.0f ns/draw, %.0f MPix/s vs %.0f ns/draw)\n",
                    double(c.angle), double(c.scale), c.alpha ? " alpha source" : "", k.suffix, base / ours, ours,
                    pixels / (ours * 1e-3), base);
        std::fflush(stdout);
        pixman_image_unref(src);
    }
    pixman_image_unref(dst);
}

}  // namespace

int main() {
    InitMemImgTables();
    Kind kinds[2];
    kinds[0].kind = 1;
    kinds[0].suffix = " 32-bit";
    kinds[1].kind = 0;
    kinds[1].suffix = " 16-bit";
    const TriangleSet set = MakeTriangles();
    for (Kind& k : kinds) {
        Make(k);
        BenchTriangles(k, set);
        BenchRotated(k);
    }
    return 0;
}
