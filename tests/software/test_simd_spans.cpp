// The vector spans at every instruction-set level the processor offers, forced
// in turn: image draws of every blend mode (alpha images by their run codes
// too) and textured triangles of every mode, both target kinds, keyed and
// unkeyed, rows of 1 to 17 pixels and longer, starting at every alignment, each equal byte for byte to the plain
// references (which share no code with the kernels). The level's kernel is
// checked to be the one chosen, so a level cannot pass by running the plain
// loops.
#include <doctest/doctest.h>

#include <algorithm>
#include <vector>

#include "engine/software/draw_frame.h"
#include "engine/software/memimg_draw.h"
#include "engine/software/memimg_polygon.h"
#include "engine/software/polygon_simd.h"
#include "engine/software/polygon_pixel.h"
#include "engine/software/simd_rows.h"
#include "engine/software/triangle_setup.h"
#include "software/polygon_reference.h"

using namespace pusher_engine;

using softref::Rng;
using softref::Settings;
using softref::TestImage;

namespace {

const int kModes[] = {0, 1, 2, 3, 4, 10, 11};
const int kParams[] = {1, 77, 128, 200, 255};

// A random source whose pixels hold the key often (direct) or alpha 0 and 255
// often (alpha, from FillRandomSource).
void FillSource(TestImage& src, Rng& rng, bool alpha) {
    softref::FillRandomSource(src, rng);
    if (alpha) return;
    const uint32_t key = src.base()->transColor;
    for (int y = 0; y < int(src.view()->height); ++y)
        for (int x = 0; x < int(src.view()->width); ++x)
            if (rng.Below(5) == 0) src.Set(x, y, key);
}

struct LevelGuard {
    explicit LevelGuard(int level) { softdraw::ForceSimdLevel(level); }
    ~LevelGuard() { softdraw::ForceSimdLevel(-1); }
};

// Draws src at x 0..3, row 1 (every alignment of a 32-bit and of a 16-bit row), under
// the mode, P and transparency flag, each against the reference on the target as it is.
void DrawAtEachAlignment(TestImage& dst, TestImage& src, int level, int kind, int mode, int param, int trans,
                         int width) {
    for (int x = 0; x < 4; ++x) {
        Settings s = softref::WholeArea(int(dst.view()->width), int(dst.view()->height), mode, param);
        std::vector<uint8_t> want = dst.buffer();
        softref::RefDraw(s, dst, src, x, 1, trans, nullptr, want);
        softref::ApplySettings(s);
        DrawMemImg(dst.view(), src.view(), x, 1, trans, nullptr, softref::AppliedSettings());
        REQUIRE_MESSAGE(dst.buffer() == want, "level " << level << " kind " << kind << " mode " << mode << " P " << param
                                                       << " trans " << trans << " width " << width << " at " << x);
    }
}

}  // namespace

TEST_CASE("image draws at each forced level: every mode, both kinds, keyed, widths 1 to 17 and longer at every alignment") {
    InitMemImgTables();
    Rng rng(4242);
    for (int level = softdraw::kSimdPlain; level <= softdraw::SupportedSimdLevel(); ++level) {
        LevelGuard guard(level);
        for (int kind = 0; kind < 2; ++kind) {
            TestImage src, dst;
            src.MakeSource(kind, 130, 3, 0, 0, kind ? 0x00123456 : 0x4321);
            FillSource(src, rng, false);
            dst.MakeTarget(kind, 136, 5, uint32_t(level * 2 + kind));
            // Past 17: rows of 32 to 256 bytes, which the short-row copy takes, and each side
            // of its ends.
            for (int mode : kModes)
                for (int param : kParams)
                    for (int trans = 0; trans < 2; ++trans)
                        for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40, 63, 64, 65, 127, 128, 129, 130}) {
                            // The first `width` columns of the source.
                            TestImage part;
                            part.MakeSource(kind, width, 3, 0, 0, src.base()->transColor);
                            for (int yy = 0; yy < 3; ++yy)
                                for (int xx = 0; xx < width; ++xx) part.Set(xx, yy, src.Get(xx, yy));
                            DrawAtEachAlignment(dst, part, level, kind, mode, param, trans, width);
                        }
            CHECK(dst.GuardsIntact());
        }
    }
}

// An alpha source of runs: each row alternates stretches of opaque, partly
// transparent and transparent pixels of random lengths (1 to longest), so that the
// run codes hold long and short runs of every type.
void FillAlphaRuns(TestImage& src, Rng& rng, uint32_t longest = 70) {
    const int kind = src.base()->kind;
    for (int y = 0; y < int(src.view()->height); ++y) {
        int x = 0;
        while (x < int(src.view()->width)) {
            const uint32_t type = rng.Below(3);
            const int end = x + 1 + int(rng.Below(longest));
            for (; x < end && x < int(src.view()->width); ++x) {
                const uint32_t a = type == 0 ? 255 : type == 1 ? 1 + rng.Below(254)
                                                               : 0;
                const uint32_t c = rng.Next();
                src.Set(x, y, kind ? (c & 0xFFFFFF) | a << 24 : (c & 0xFFFF) | a << 16 | (c & 0xFF000000));
            }
        }
    }
    src.BuildRunCodes();
}

TEST_CASE("alpha images at each forced level: by the run codes, pixel by pixel and whole, widths 1 to 130") {
    InitMemImgTables();
    Rng rng(777);
    // Runs of 1 to 70 pixels at some widths, every transparency; runs of 1 to 9 at every
    // width, by the run codes (the rims of small sprites: partly transparent and opaque runs
    // shorter than a vector, and the ones just over it).
    const std::vector<int> someWidths = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 70, 130};
    struct Runs {
        uint32_t longest;
        bool everyWidth;
        int firstTrans, lastTrans;
    } const runs[] = {{70, false, 0, 2}, {9, true, 1, 1}};
    for (int level = softdraw::kSimdPlain; level <= softdraw::SupportedSimdLevel(); ++level) {
        LevelGuard guard(level);
        for (int kind = 0; kind < 2; ++kind) {
            TestImage dst;
            dst.MakeTarget(kind, 140, 5, uint32_t(level * 2 + kind + 40));
            for (int width = 1; width <= 130; ++width)
                for (const Runs& r : runs) {
                    if (!r.everyWidth && std::find(someWidths.begin(), someWidths.end(), width) == someWidths.end()) continue;
                    TestImage src;
                    src.MakeSource(kind, width, 3, 1, 0, 0);
                    FillAlphaRuns(src, rng, r.longest);
                    for (int mode : kModes)
                        for (int param : {77, 255})
                            for (int trans = r.firstTrans; trans <= r.lastTrans; ++trans)
                                DrawAtEachAlignment(dst, src, level, kind, mode, param, trans, width);
                }
            CHECK(dst.GuardsIntact());
        }
    }
}

TEST_CASE("the vector span kernels are chosen at each level for the combinations they cover") {
    softdraw::BlendParams bp = {};
    auto has = [&bp](int level, int kind, softdraw::SourceForm form, bool gate) {
        return softdraw::SelectWideSpan(level, kind, form, bp, gate, true) != nullptr;
    };
    for (int level = softdraw::kSimdPlain; level <= softdraw::kSimdAvx2; ++level)
        for (int kind = 0; kind < 2; ++kind)
            for (int mode : kModes) {
                bp.mode = mode;
                bp.bright = false;
                CAPTURE(level);
                CAPTURE(kind);
                CAPTURE(mode);
                const bool wide = level >= softdraw::kSimdSse2;
                // The SSE2 level leaves the 16-bit copy to the plain loop (it is faster there).
                const bool plainCopy16 = level == softdraw::kSimdSse2 && kind == 0 && mode == 0;
                CHECK(has(level, kind, softdraw::kFormDirect, false) == (wide && !plainCopy16));
                CHECK(has(level, kind, softdraw::kFormAlpha, false) == (wide && mode == 0));
                // Palettes, a blend image and brightness keep the plain kernels.
                CHECK_FALSE(has(level, kind, softdraw::kFormPalette, false));
                CHECK_FALSE(has(level, kind, softdraw::kFormDirect, true));
                bp.bright = true;
                CHECK_FALSE(has(level, kind, softdraw::kFormDirect, false));
            }
    bp.mode = 0;
    bp.bright = false;
    const bool distinct = softdraw::SelectWideSpan(softdraw::kSimdSse2, 1, softdraw::kFormDirect, bp, false, true) !=
                          softdraw::SelectWideSpan(softdraw::kSimdAvx2, 1, softdraw::kFormDirect, bp, false, true);
    CHECK(distinct);
}

TEST_CASE("textured triangles at each forced level: every mode, both kinds, direct and alpha, spans 1 to 18 wide") {
    InitMemImgTables();
    Rng rng(99);
    for (int level = softdraw::kSimdPlain; level <= softdraw::SupportedSimdLevel(); ++level) {
        LevelGuard guard(level);
        for (int kind = 0; kind < 2; ++kind)
            for (int alpha = 0; alpha < 2; ++alpha) {
                TestImage src, dst;
                src.MakeSource(kind, 23, 19, alpha, 0, kind ? 0x00C0FFEE : 0x1234);
                FillSource(src, rng, alpha != 0);
                dst.MakeTarget(kind, 64, 48, uint32_t(7 * level + 2 * kind + alpha));
                for (int mode : kModes)
                    for (int param : {77, 128, 200})
                        for (int trans = 0; trans < 2; ++trans) {
                            Settings s = polyref::Over(dst, mode, param);
                            softref::ApplySettings(s);
                            polyref::Source source{&src, nullptr, trans};
                            std::vector<MemImgVertex> tris;
                            // Stairs: rows 1, 2, ... 18 pixels wide, starting at each alignment.
                            for (int x0 = 0; x0 < 4; ++x0) {
                                const int y0 = 1 + 11 * x0 % 28;
                                const int u = int(rng.Below(9)), v = int(rng.Below(9));
                                tris.push_back({x0 + 2, y0, u, v});
                                tris.push_back({x0 + 2, y0 + 18, u, v + 15});
                                tris.push_back({x0 + 20, y0 + 18, u + 14, v + 15});
                            }
                            // Random ones, partly off the source and the target (runs cut at its edges).
                            for (int i = 0; i < 4; ++i)
                                for (int c = 0; c < 3; ++c)
                                    tris.push_back({int32_t(rng.Below(80)) - 8, int32_t(rng.Below(60)) - 6,
                                                    int32_t(rng.Below(40)) - 8, int32_t(rng.Below(34)) - 7});
                            for (size_t i = 0; i < tris.size(); i += 3) {
                                polyref::Canvas want(dst);
                                polyref::RefTriangle(s, want, &source, &tris[i], 0);
                                DrawTriangleMemImg(dst.view(), src.view(), &tris[i], trans, nullptr, 0, softref::AppliedSettings());
                                REQUIRE_MESSAGE(dst.buffer() == want.buf,
                                                "level " << level << " kind " << kind << " alpha " << alpha << " mode " << mode
                                                         << " P " << param << " trans " << trans << " triangle " << i / 3);
                            }
                        }
                CHECK(dst.GuardsIntact());
            }
    }
}

TEST_CASE("textured triangles at each forced level read the source's corner texels right, whatever its size") {
    // Spans of one texel (zero gradients) at each corner, and triangles over
    // the whole source, so vector lanes fetch the last texel of the store,
    // whose wide word would end past it.
    InitMemImgTables();
    Rng rng(41);
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {1, 7}, {9, 3}, {23, 19}};
    for (int level = softdraw::kSimdPlain; level <= softdraw::SupportedSimdLevel(); ++level) {
        LevelGuard guard(level);
        for (int kind = 0; kind < 2; ++kind)
            for (const auto& size : sizes) {
                const int w = size[0], h = size[1];
                TestImage src, dst;
                src.MakeSource(kind, w, h, 0, 0, kind ? 0x00C0FFEE : 0x1234);
                FillSource(src, rng, false);
                src.Set(w - 1, h - 1, kind ? 0x00A1B2C3 : 0xBEEF);  // never the key
                dst.MakeTarget(kind, 48, 32, uint32_t(kind + 5 * w + h));
                std::vector<MemImgVertex> tris;
                for (int c = 0; c < 4; ++c) {  // one texel per corner, rows 1 to 30 wide
                    const int u = c & 1 ? w - 1 : 0, v = c & 2 ? h - 1 : 0;
                    tris.push_back({1 + c, 1, u, v});
                    tris.push_back({1 + c, 30, u, v});
                    tris.push_back({31 + c, 30, u, v});
                }
                tris.push_back({0, 0, 0, 0});  // the whole source, stretched
                tris.push_back({47, 2, w - 1, 0});
                tris.push_back({40, 31, w - 1, h - 1});
                for (int mode : {0, 2})
                    for (int trans = 0; trans < 2; ++trans) {
                        Settings s = polyref::Over(dst, mode, 200);
                        softref::ApplySettings(s);
                        polyref::Source source{&src, nullptr, trans};
                        for (size_t i = 0; i < tris.size(); i += 3) {
                            polyref::Canvas want(dst);
                            polyref::RefTriangle(s, want, &source, &tris[i], 0);
                            DrawTriangleMemImg(dst.view(), src.view(), &tris[i], trans, nullptr, 0, softref::AppliedSettings());
                            REQUIRE_MESSAGE(dst.buffer() == want.buf, "level " << level << " kind " << kind << " size " << w << "x"
                                                                               << h << " mode " << mode << " trans " << trans
                                                                               << " triangle " << i / 3);
                        }
                    }
                CHECK(dst.GuardsIntact());
            }
    }
}

TEST_CASE("tall triangles and rotated draws at each forced level: rows past a kernel call's batch") {
    // Draws hand their rows to the kernel in batches; triangles and boxes of
    // a few hundred rows cross several batch ends, with rows inside the source,
    // rows leaving it, and rows wholly outside mixed within one batch.
    InitMemImgTables();
    Rng rng(77);
    for (int level = softdraw::kSimdPlain; level <= softdraw::SupportedSimdLevel(); ++level) {
        LevelGuard guard(level);
        for (int kind = 0; kind < 2; ++kind)
            for (int alpha = 0; alpha < 2; ++alpha) {
                TestImage src, dst;
                src.MakeSource(kind, 37, 29, alpha, 0, kind ? 0x00C0FFEE : 0x1234);
                FillSource(src, rng, alpha != 0);
                dst.MakeTarget(kind, 90, 300, uint32_t(3 * level + 2 * kind + alpha));
                for (int mode : {0, 1, 2})
                    for (int trans = 0; trans < 2; ++trans) {
                        Settings s = polyref::Over(dst, mode, 128);
                        softref::ApplySettings(s);
                        polyref::Source source{&src, nullptr, trans};
                        const MemImgVertex tris[][3] = {
                            {{2, 0, 0, 0}, {88, 140, 36, 0}, {5, 299, 0, 28}},        // inside the source
                            {{40, -20, -9, -6}, {89, 310, 45, 12}, {0, 250, 3, 36}},  // rows leave it
                            {{1, 3, 0, 0}, {70, 296, int32_t(rng.Below(37)), 28}, {3, 297, 36, 28}},
                        };
                        for (const auto& t : tris) {
                            polyref::Canvas want(dst);
                            polyref::RefTriangle(s, want, &source, t, 0);
                            DrawTriangleMemImg(dst.view(), src.view(), t, trans, nullptr, 0, softref::AppliedSettings());
                            REQUIRE_MESSAGE(dst.buffer() == want.buf, "level " << level << " kind " << kind << " alpha "
                                                                               << alpha << " mode " << mode << " trans "
                                                                               << trans);
                        }
                        for (float angle : {0.0f, 0.4f, 2.9f}) {
                            polyref::Canvas want(dst);
                            polyref::RefRota(s, want, source, 45, 150, angle, 7.5f, 0);
                            DrawRotaMemImg(dst.view(), src.view(), 45, 150, angle, 7.5f, trans, 0, nullptr, softref::AppliedSettings());
                            REQUIRE_MESSAGE(dst.buffer() == want.buf, "level " << level << " kind " << kind << " alpha "
                                                                               << alpha << " mode " << mode << " trans "
                                                                               << trans << " angle " << angle);
                        }
                    }
                CHECK(dst.GuardsIntact());
            }
    }
}

TEST_CASE("tiles drawn by triangles at each forced level: texels side by side, up to the source's last one") {
    // Triangles of axis-aligned cells textured at the source's own size (u one
    // texel a pixel, v fixed along a row): their spans read the texels side by
    // side in one row. Cells 1 to 21 pixels wide at every alignment, cells
    // ending on the source's last column and last texel, and cells reaching
    // past the source's edges and the target's, every mode, both kinds,
    // direct and alpha, keyed and not.
    InitMemImgTables();
    Rng rng(613);
    const int kW = 24, kH = 21;
    struct Cell {
        int x, y, w, h, u, v;
    };
    std::vector<Cell> cells;
    for (int w = 1; w <= 21; ++w) cells.push_back({w % 4, 1 + (w % 5) * 9, w, 6, int(rng.Below(uint32_t(kW - w + 1))), 3});
    cells.push_back({5, 2, 17, 19, kW - 17, kH - 19});  // ends on the last texel
    cells.push_back({38, 7, 9, 30, kW - 9, 0});         // the last column, every row
    cells.push_back({30, 40, 16, 12, -5, 2});           // starts left of the source
    cells.push_back({44, 3, 15, 12, kW - 6, kH - 8});   // runs past its right and bottom edges
    cells.push_back({56, 30, 12, 24, 2, 4});            // past the target's right and bottom edges
    std::vector<MemImgVertex> tris;
    for (const Cell& c : cells) {
        const MemImgVertex upper[3] = {{c.x, c.y, c.u, c.v}, {c.x + c.w, c.y, c.u + c.w, c.v}, {c.x, c.y + c.h, c.u, c.v + c.h}};
        const MemImgVertex lower[3] = {{c.x + c.w, c.y, c.u + c.w, c.v},
                                       {c.x + c.w, c.y + c.h, c.u + c.w, c.v + c.h},
                                       {c.x, c.y + c.h, c.u, c.v + c.h}};
        tris.insert(tris.end(), upper, upper + 3);
        tris.insert(tris.end(), lower, lower + 3);
    }
    // Every one of them steps one texel a pixel along its rows, so the cases reach the
    // side-by-side reads rather than the gathers.
    for (size_t i = 0; i < tris.size(); i += 3) {
        softdraw::TriangleSetup t;
        REQUIRE(softdraw::SetUpTriangle(&tris[i], &t));
        CHECK(softdraw::UnitStep(uint32_t(t.dudx), uint32_t(t.dvdx)));
    }
    for (int level = softdraw::kSimdPlain; level <= softdraw::SupportedSimdLevel(); ++level) {
        LevelGuard guard(level);
        for (int kind = 0; kind < 2; ++kind)
            for (int alpha = 0; alpha < 2; ++alpha) {
                TestImage src, dst;
                src.MakeSource(kind, kW, kH, alpha, 0, kind ? 0x00C0FFEE : 0x1234);
                FillSource(src, rng, alpha != 0);
                dst.MakeTarget(kind, 64, 52, uint32_t(11 * level + 2 * kind + alpha));
                for (int mode : kModes)
                    for (int param : {77, 200})
                        for (int trans = 0; trans < 2; ++trans) {
                            Settings s = polyref::Over(dst, mode, param);
                            softref::ApplySettings(s);
                            polyref::Source source{&src, nullptr, trans};
                            for (size_t i = 0; i < tris.size(); i += 3) {
                                polyref::Canvas want(dst);
                                polyref::RefTriangle(s, want, &source, &tris[i], 0);
                                DrawTriangleMemImg(dst.view(), src.view(), &tris[i], trans, nullptr, 0, softref::AppliedSettings());
                                REQUIRE_MESSAGE(dst.buffer() == want.buf,
                                                "level " << level << " kind " << kind << " alpha " << alpha << " mode " << mode
                                                         << " P " << param << " trans " << trans << " triangle " << i / 3);
                            }
                        }
                CHECK(dst.GuardsIntact());
            }
    }
}
