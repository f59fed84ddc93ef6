// DrawRotaMemImg: where texels land at angle 0 and scale 1 or 2, the
// direction of a positive angle (which also pins the order of the angle and
// scale arguments), mirrored draws through the quadrilateral, scales that
// cannot map, tall sources, refusals, and every combination against the
// plain reference walk.
#include <doctest/doctest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "engine/software/draw_settings.h"
#include "engine/software/memimg_polygon.h"
#include "software/polygon_reference.h"

using namespace pusher_engine;

using polyref::Canvas;
using softref::Rng;
using softref::Settings;
using softref::TestImage;

namespace {

// Pi rounded to float. Half of it serves as the quarter turn below, and the whole value is one of
// the angles in the combination and fingerprint tests.
constexpr float kHalfTurn = 3.14159265358979f;

// A 32-bit source whose texel (x, y) holds y * 256 + x + 1; the target is cleared to 0.
void IndexSource(TestImage& s, int w, int h) {
    // The + 1 keeps texel (0, 0) from being 0, the cleared target's value, so a drawn pixel can be
    // told from an untouched one. Values stay distinct up to a width of 256; in a 7 x 5 source the
    // last texel (6, 4) holds 4 * 256 + 6 + 1 = 1031.
    s.MakeSource(1, w, h, 0, 0, 0xFFFFFFFF);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.Set(x, y, uint32_t(y * 256 + x + 1));
}
// The value IndexSource stores at (x, y), repeated here for the expectations. The two formulas
// have to change together.
uint32_t Texel(int x, int y) { return uint32_t(y * 256 + x + 1); }

// Half of v rounded down, where plain integer division would round toward zero. With v / 2 the
// offsets -1, 0 and 1 would all give 0, making a block three pixels wide beside the centre; here
// -1 and -2 give -1, and -3 gives -2.
int FloorHalf(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

std::string At(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

}  // namespace

TEST_CASE("angle 0: scale 1 copies exactly, scale 2 draws 2 x 2 blocks") {
    InitMemImgTables();
    // Odd and even sides, a single texel and a narrow tall image, because the anchor texel is
    // found with W >> 1 and H >> 1, which splits odd and even sizes differently.
    const int sizes[][2] = {{7, 5}, {8, 6}, {1, 1}, {2, 9}};
    for (const auto& sz : sizes) {
        const int W = sz[0], H = sz[1], x = 15, y = 13;
        TestImage src, dst;
        IndexSource(src, W, H);
        dst.MakeTarget(1, 34, 30, 1);
        // The draws below take their settings from AppliedSettings(), so these must be applied
        // first, and only after the target exists, since Over is built from it.
        softref::ApplySettings(polyref::Over(dst));

        polyref::Paint(dst, 0);
        DrawRotaMemImg(dst.view(), src.view(), x, y, 0.0f, 1.0f, 0, 0, nullptr, softref::AppliedSettings());
        // The texel at (W >> 1, H >> 1) lands on the given point: for 7 x 5, texel (3, 2) at pixel
        // (15, 13).
        CHECK(dst.Get(x, y) == Texel(W >> 1, H >> 1));
        for (int py = 0; py < 30; ++py)
            for (int px = 0; px < 34; ++px) {
                // The draw walked backwards, from target pixel to texel. For W = 7 and x = 15,
                // pixel 12 gives texel 0 and pixel 18 gives texel 6; a pixel that maps outside the
                // source must still be 0, so stray writes fail as well as wrong texels.
                const int tx = px - x + (W >> 1), ty = py - y + (H >> 1);
                const bool inside = tx >= 0 && tx < W && ty >= 0 && ty < H;
                REQUIRE_MESSAGE(dst.Get(px, py) == (inside ? Texel(tx, ty) : 0u), W << "x" << H << " at " << At(px, py));
            }

        polyref::Paint(dst, 0);
        DrawRotaMemImg(dst.view(), src.view(), x, y, 0.0f, 2.0f, 0, 0, nullptr, softref::AppliedSettings());
        for (int py = 0; py < 30; ++py)
            for (int px = 0; px < 34; ++px) {
                // At scale 2 the anchor texel covers the point and the pixel after it. For W = 7,
                // pixels 15 and 16 give texel 3, pixels 13 and 14 give texel 2, and the image
                // spans pixels 9 to 22, which is 14 columns.
                const int tx = (W >> 1) + FloorHalf(px - x), ty = (H >> 1) + FloorHalf(py - y);
                const bool inside = tx >= 0 && tx < W && ty >= 0 && ty < H;
                REQUIRE_MESSAGE(dst.Get(px, py) == (inside ? Texel(tx, ty) : 0u),
                                "scale 2, " << W << "x" << H << " at " << At(px, py));
            }
        CHECK(dst.GuardsIntact());
    }
}

TEST_CASE("a positive angle turns clockwise, and the angle comes before the scale") {
    InitMemImgTables();
    const int W = 7, H = 5, x = 12, y = 11;
    TestImage src, dst;
    IndexSource(src, W, H);
    dst.MakeTarget(1, 24, 24, 1);
    softref::ApplySettings(polyref::Over(dst));
    polyref::Paint(dst, 0);
    // A quarter turn at scale 1: the image's top edge becomes its right edge.
    DrawRotaMemImg(dst.view(), src.view(), x, y, kHalfTurn / 2, 1.0f, 0, 0, nullptr, softref::AppliedSettings());
    int drawn = 0;
    for (int ty = 0; ty < H; ++ty)
        for (int tx = 0; tx < W; ++tx) {
            // Where a clockwise quarter turn, with y growing downward, puts texel (tx, ty). With
            // the centre at (12, 11), texel (0, 0) goes to (14, 8) and (6, 0) to (14, 14), so the
            // top row runs down the right side; (0, 4) goes to (10, 8).
            const int px = x + (H >> 1) - ty, py = y + tx - (W >> 1);
            CHECK_MESSAGE(dst.Get(px, py) == Texel(tx, ty), "texel " << At(tx, ty));
        }
    // The loop above looks only at the 35 expected pixels. Since these are distinct and no texel
    // is 0, a total of exactly 35 nonzero pixels proves nothing was drawn elsewhere.
    for (uint32_t v : polyref::Pixels(dst)) drawn += v != 0;
    CHECK(drawn == W * H);
    // Scale 2 at angle 0 doubles the width: swapped arguments would be a turn of 2 radians at scale 0.
    polyref::Paint(dst, 0);
    DrawRotaMemImg(dst.view(), src.view(), x, y, 0.0f, 2.0f, 0, 0, nullptr, softref::AppliedSettings());
    // Counting is enough here: the doubled 7 x 5 image lies wholly inside the 24 x 24 target, so
    // no clipping lowers the 4 * 35 = 140 pixels.
    drawn = 0;
    for (uint32_t v : polyref::Pixels(dst)) drawn += v != 0;
    CHECK(drawn == 4 * W * H);
    CHECK(dst.GuardsIntact());
}

TEST_CASE("a turned draw is mirrored left to right") {
    InitMemImgTables();
    const int W = 7, H = 5;
    TestImage src, dst;
    IndexSource(src, W, H);
    dst.MakeTarget(1, 26, 24, 1);
    softref::ApplySettings(polyref::Over(dst));
    polyref::Paint(dst, 0);
    DrawRotaMemImg(dst.view(), src.view(), 12, 10, 0.0f, 1.0f, 0, 1, nullptr, softref::AppliedSettings());
    // The drawn block: its left column holds the source's right column.
    int left = 99, top = 99, right = -1, bottom = -1;
    // The block is found by scanning for nonzero pixels and not assumed, so this test pins the
    // size and content of a turned draw but not its exact position. It relies on IndexSource
    // storing no 0.
    for (int py = 0; py < 24; ++py)
        for (int px = 0; px < 26; ++px)
            if (dst.Get(px, py)) {
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
            }
    // These stop the test before the block is read. If nothing was drawn the bounds keep their
    // starting values, and -1 - 99 + 1 = -99 fails here instead of sending the loop below to
    // pixels outside the target.
    REQUIRE(right - left + 1 == W);
    REQUIRE(bottom - top + 1 == H);
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) CHECK_MESSAGE(dst.Get(left + i, top + j) == Texel(W - 1 - i, j), At(i, j));
    CHECK(dst.GuardsIntact());
}

TEST_CASE("a negative scale draws the image point-mirrored about the centre") {
    InitMemImgTables();
    const int W = 6, H = 5, x = 10, y = 9;
    TestImage src, dst;
    IndexSource(src, W, H);
    dst.MakeTarget(1, 22, 20, 1);
    softref::ApplySettings(polyref::Over(dst));
    polyref::Paint(dst, 0);
    DrawRotaMemImg(dst.view(), src.view(), x, y, 0.0f, -1.0f, 0, 0, nullptr, softref::AppliedSettings());
    for (int py = 0; py < 20; ++py)
        for (int px = 0; px < 22; ++px) {
            // Both offsets change sign, which equals a half turn about the anchor texel. For W = 6
            // and x = 10, texel 5 falls on pixel 8 and texel 0 on pixel 13, so the image spans 8
            // to 13, while scale 1 would span 7 to 12: an even side shifts by one pixel.
            const int tx = (W >> 1) - (px - x), ty = (H >> 1) - (py - y);
            const bool inside = tx >= 0 && tx < W && ty >= 0 && ty < H;
            REQUIRE_MESSAGE(dst.Get(px, py) == (inside ? Texel(tx, ty) : 0u), At(px, py));
        }
}

TEST_CASE("scales that cannot map draw nothing") {
    InitMemImgTables();
    TestImage src, dst;
    IndexSource(src, 5, 5);
    dst.MakeTarget(0 + 1, 20, 20, 3);
    softref::ApplySettings(polyref::Over(dst));
    // One snapshot serves all the draws below. None of them may write, so a single comparison at
    // the end covers the whole group.
    const auto before = dst.buffer();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Mapping a target pixel back to a texel divides by the scale. That has no usable result for
    // either zero or for NaN, and an infinite scale would collapse all pixels onto one texel. Both
    // values of turn are tried because the mirrored draw has to refuse these as well.
    for (float scale : {0.0f, -0.0f, inf, -inf, nan})
        for (int turn = 0; turn < 2; ++turn) DrawRotaMemImg(dst.view(), src.view(), 10, 10, 0.5f, scale, 0, turn, nullptr, softref::AppliedSettings());
    // Here the scale is fine and the angle is not: the sine and cosine of NaN or infinity are NaN,
    // so no corner of the turned image has a position.
    DrawRotaMemImg(dst.view(), src.view(), 10, 10, nan, 1.0f, 0, 0, nullptr, softref::AppliedSettings());
    DrawRotaMemImg(dst.view(), src.view(), 10, 10, inf, 1.0f, 0, 0, nullptr, softref::AppliedSettings());
    CHECK(dst.buffer() == before);
}

TEST_CASE("sources and blend images taller than 4096 rows draw every row") {
    InitMemImgTables();
    const int W = 3, H = 5000;
    TestImage src, blend, dst;
    src.MakeSource(1, W, H, 0, 0, 0xFFFFFFFF);
    // A step of 4 per row is enough to keep three columns distinct, and the last texel holds 4999
    // * 4 + 2 + 1 = 19999.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src.Set(x, y, uint32_t(y * 4 + x + 1));
    Rng rng(3);
    softref::MakeBlendImage(blend, W, H, rng);
    // Two columns wider than the source. Anchored at x = 2 with W >> 1 = 1, the image fills
    // columns 1 to 3 and rows 0 to 4999, which is why the check below reads at x + 1.
    dst.MakeTarget(1, 5, H, 1);

    polyref::Paint(dst, 0);
    softref::ApplySettings(polyref::Over(dst));
    DrawRotaMemImg(dst.view(), src.view(), 2, H / 2, 0.0f, 1.0f, 0, 0, nullptr, softref::AppliedSettings());
    // A row coordinate that wrapped at 4096 would show up here: row 4096 must begin with 16385,
    // not with row 0's value of 1.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) REQUIRE_MESSAGE(dst.Get(x + 1, y) == uint32_t(y * 4 + x + 1), At(x, y));

    Settings s = polyref::Over(dst, 1, 200);
    s.border = 128;
    s.range = 255;  // the gate weight is the blend byte itself
    softref::ApplySettings(s);
    polyref::Source ps{&src, &blend, 0, s.border, s.range};
    // The canvas is taken before the library draws, so that both start from the same pixels, which
    // are the result of the copy above and not a cleared target.
    Canvas ref(dst);
    polyref::RefRota(s, ref, ps, 2, H / 2, 0.0f, 1.0f, 0);
    DrawRotaMemImg(dst.view(), src.view(), 2, H / 2, 0.0f, 1.0f, 0, 0, blend.view(), softref::AppliedSettings());
    CHECK(dst.buffer() == ref.buf);
    CHECK(dst.GuardsIntact());
}

TEST_CASE("refused rotated draws leave the target untouched, turned or not") {
    InitMemImgTables();
    Rng rng(8);
    for (int turn = 0; turn < 2; ++turn) {
        SUBCASE("source of another kind") {
            TestImage dst, src;
            dst.MakeTarget(1, 16, 16, 1);
            // The target is kind 1 and the source kind 0, so their pixels differ in size. The
            // source gets random content, so a draw that went ahead would be likely to show.
            src.MakeSource(0, 6, 6, 0, 0, 0);
            softref::FillRandomSource(src, rng);
            softref::ApplySettings(polyref::Over(dst));
            const auto before = dst.buffer();
            DrawRotaMemImg(dst.view(), src.view(), 8, 8, 0.4f, 1.0f, 0, turn, nullptr, softref::AppliedSettings());
            CHECK(dst.buffer() == before);
        }
        SUBCASE("palette and alpha targets") {
            for (int form = 0; form < 2; ++form)
                for (int kind = 0; kind < 2; ++kind) {
                    TestImage dst, src;
                    // Exactly one of the two flags is set for each form, so each sort of target is
                    // refused on its own account and for both pixel kinds.
                    dst.MakeStore(kind, 16, 16, form == 1, form == 0);
                    src.MakeSource(kind, 6, 6, 0, 0, 0);
                    softref::FillRandomSource(src, rng);
                    softref::ApplySettings(polyref::Over(dst));
                    const auto before = polyref::Pixels(dst);
                    DrawRotaMemImg(dst.view(), src.view(), 8, 8, 0.4f, 1.0f, 0, turn, nullptr, softref::AppliedSettings());
                    CHECK(polyref::Pixels(dst) == before);
                }
        }
        SUBCASE("a box wholly outside the draw area, a null source or target") {
            TestImage dst, src;
            dst.MakeTarget(1, 16, 16, 1);
            src.MakeSource(1, 6, 6, 0, 0, 0);
            softref::FillRandomSource(src, rng);
            Settings s = polyref::Over(dst);
            s.area = {4, 4, 12, 12};
            softref::ApplySettings(s);
            const auto before = dst.buffer();
            // The area starts at column 4, while a 6-wide image centred on -4 covers columns -7 to
            // -2. In the next draw, centred on row 19, the image covers rows 16 to 21, below both
            // the area and the target.
            DrawRotaMemImg(dst.view(), src.view(), -4, 8, 0.0f, 1.0f, 0, turn, nullptr, softref::AppliedSettings());
            DrawRotaMemImg(dst.view(), src.view(), 8, 19, 0.0f, 1.0f, 0, turn, nullptr, softref::AppliedSettings());
            DrawRotaMemImg(dst.view(), nullptr, 8, 8, 0.0f, 1.0f, 0, turn, nullptr, softref::AppliedSettings());
            DrawRotaMemImg(nullptr, src.view(), 8, 8, 0.0f, 1.0f, 0, turn, nullptr, softref::AppliedSettings());
            CHECK(dst.buffer() == before);
        }
        SUBCASE("a blend image smaller than the source") {
            TestImage dst, src, narrow, low;
            dst.MakeTarget(1, 16, 16, 1);
            src.MakeSource(1, 6, 6, 0, 0, 0);
            softref::FillRandomSource(src, rng);
            // One image is a column short and the other a row short of the 6 x 6 source, so that
            // checking only the width or only the height would let one of them through.
            softref::MakeBlendImage(narrow, 5, 6, rng);
            softref::MakeBlendImage(low, 6, 5, rng);
            softref::ApplySettings(polyref::Over(dst));
            const auto before = dst.buffer();
            DrawRotaMemImg(dst.view(), src.view(), 8, 8, 0.3f, 1.5f, 0, turn, narrow.view(), softref::AppliedSettings());
            DrawRotaMemImg(dst.view(), src.view(), 8, 8, 0.3f, 1.5f, 0, turn, low.view(), softref::AppliedSettings());
            CHECK(dst.buffer() == before);
        }
    }
}

TEST_CASE("rotated draws match the reference in every combination") {
    InitMemImgTables();
    // Both tables are indexed with rng.Below(6) below, so an entry added or removed must be
    // matched there.
    const float angles[] = {0.0f, 0.3f, -1.2f, kHalfTurn, 2.5f, 4.0f};
    const float scales[] = {1.0f, 0.7f, 1.6f, -1.3f, 2.0f, 0.5f};
    for (int kind = 0; kind < 2; ++kind)
        for (int form = 0; form < 3; ++form) {
            TestImage src, blend, dst;
            Rng rng(uint32_t(40 + kind * 3 + form));
            src.MakeSource(kind, 9, 7, form == 1, form == 2, kind ? 0x00C0FFEE : 0x1234);
            if (form == 2) src.base()->transColor = 3;
            softref::FillRandomSource(src, rng);
            softref::MakeBlendImage(blend, 9, 7, rng);
            dst.MakeTarget(kind, 26, 22, 7);
            // The target is not repainted between these draws. Each one blends onto what the
            // earlier ones left, and the reference starts from the same state because its canvas
            // is taken anew before each draw.
            for (int mode : {0, 1, 2, 3, 4, 5, 10, 11})
                for (int param : {0, 77, 128, 255})
                    for (uint32_t brightness : {0xFFFFFFu, 0x80FF40u})
                        for (int gate = 0; gate < 2; ++gate)
                            for (int trans = 0; trans < 2; ++trans) {
                                Settings s = polyref::Over(dst, mode, param, brightness);
                                s.border = 100;
                                s.range = 60;
                                // About a third of the settings clip to an area inside the 26 x 22
                                // target, so the area's edges are tested as well as the target's.
                                if (rng.Below(3) == 0) s.area = {3, 2, 21, 19};
                                softref::ApplySettings(s);
                                // The reference gets its images, border and range here, while the
                                // library gets them through the applied settings and the blend
                                // argument. The two sets must agree or the comparison means
                                // nothing.
                                polyref::Source ps{&src, gate ? &blend : nullptr, trans, s.border, s.range};
                                for (int i = 0; i < 2; ++i) {
                                    const float angle = angles[rng.Below(6)], scale = scales[rng.Below(6)];
                                    // x runs from -2 to 27 and y from -2 to 23, so the centre can
                                    // fall just outside any side of the target and the image is
                                    // cut at each edge in turn.
                                    const int x = int(rng.Below(30)) - 2, y = int(rng.Below(26)) - 2;
                                    const int turn = rng.Below(4) == 0;
                                    Canvas ref(dst);
                                    polyref::RefRota(s, ref, ps, x, y, angle, scale, turn);
                                    DrawRotaMemImg(dst.view(), src.view(), x, y, angle, scale, trans, turn,
                                                   gate ? blend.view() : nullptr, softref::AppliedSettings());
                                    REQUIRE_MESSAGE(dst.buffer() == ref.buf,
                                                    "kind " << kind << " form " << form << " mode " << mode << " P "
                                                            << param << " bright " << brightness << " gate " << gate
                                                            << " trans " << trans << " angle " << angle << " scale "
                                                            << scale << " turn " << turn);
                                }
                            }
            CHECK(dst.GuardsIntact());
        }
}

TEST_CASE("mode 1 at 255 draws exactly as copy, rotated") {
    InitMemImgTables();
    for (int kind = 0; kind < 2; ++kind)
        for (int form = 0; form < 3; ++form) {
            TestImage src, blend, a, b;
            Rng rng(uint32_t(70 + kind * 3 + form));
            src.MakeSource(kind, 9, 7, form == 1, form == 2, 0);
            softref::FillRandomSource(src, rng);
            softref::MakeBlendImage(blend, 9, 7, rng);
            // Both targets are made with the same arguments, the last included, because they must
            // hold equal pixels before the first pair of draws.
            a.MakeTarget(kind, 20, 20, 2);
            b.MakeTarget(kind, 20, 20, 2);
            for (uint32_t brightness : {0xFFFFFFu, 0x3080C0u})
                for (int gate = 0; gate < 2; ++gate)
                    for (int trans = 0; trans < 2; ++trans) {
                        // The applied settings are shared by all draws, so they are set again
                        // before each of the two. The equality is not a matter of course: the
                        // floored rule D + (S - D) * P / 256 with D = 0, S = 255 and P = 255 gives
                        // 254, so full strength needs its own treatment.
                        softref::ApplySettings(polyref::Over(a, 0, 0, brightness));
                        DrawRotaMemImg(a.view(), src.view(), 10, 10, 0.7f, 1.4f, trans, 0, gate ? blend.view() : nullptr, softref::AppliedSettings());
                        softref::ApplySettings(polyref::Over(b, 1, 255, brightness));
                        DrawRotaMemImg(b.view(), src.view(), 10, 10, 0.7f, 1.4f, trans, 0, gate ? blend.view() : nullptr, softref::AppliedSettings());
                        REQUIRE(a.buffer() == b.buffer());
                    }
        }
}

// Rotated draws at angles and scales whose sines and cosines are exact on
// every platform; fingerprints taken from output that matches the reference.
TEST_CASE("fingerprints of rotated draws per blend mode") {
    InitMemImgTables();
    struct Expect {
        int mode;
        uint64_t hash;
    };
    const Expect expected[] = {
        {0, 0x0e2d191c86a67a98ull},
        {1, 0x98725619c36d5673ull},
        {2, 0x47f1985aa8245f97ull},
        {3, 0xe49369b094707defull},
        {4, 0x348b92b036087f01ull},
        {10, 0xa56711b288113a1full},
        {11, 0xe3190f9774de14e9ull},
    };
    const float angles[] = {0.0f, kHalfTurn};
    const float scales[] = {1.0f, 1.5f, 0.75f, -1.0f};
    bool printed = false;
    for (const Expect& e : expected) {
        // One hash is chained through the six targets of a mode, so the order of the kind and form
        // loops is part of the expected value.
        uint64_t h = 1469598103934665603ull;
        for (int kind = 0; kind < 2; ++kind)
            for (int form = 0; form < 3; ++form) {
                TestImage src, blend, dst;
                Rng rng(uint32_t(300 + kind * 3 + form));
                src.MakeSource(kind, 11, 8, form == 1, form == 2, 0);
                softref::FillRandomSource(src, rng);
                softref::MakeBlendImage(blend, 11, 8, rng);
                dst.MakeTarget(kind, 30, 26, 9);
                for (int param : {1, 128, 200, 255})
                    for (uint32_t brightness : {0xFFFFFFu, 0x20C0FFu})
                        for (int gate = 0; gate < 2; ++gate)
                            for (int trans = 0; trans < 2; ++trans) {
                                Settings s = polyref::Over(dst, e.mode, param, brightness);
                                s.border = 90;
                                s.range = 40;
                                softref::ApplySettings(s);
                                DrawRotaMemImg(dst.view(), src.view(), int(rng.Below(30)), int(rng.Below(26)),
                                               angles[rng.Below(2)], scales[rng.Below(4)], trans, rng.Below(4) == 0,
                                               gate ? blend.view() : nullptr, softref::AppliedSettings());
                            }
                CHECK(dst.GuardsIntact());
                // Taken after the 32 draws that pile up on this target, so the hash stands for the
                // final picture and not for single draws.
                h = polyref::Fingerprint(dst.buffer(), h);
            }
        if (h != e.hash && !printed) {
            std::printf("fingerprints:");
            printed = true;
        }
        // Mismatches are printed in the syntax of the table above. CHECK, unlike REQUIRE, lets the
        // loop go on, so one run lists all the modes that differ.
        if (h != e.hash) std::printf(" {%d, 0x%016llxull},", e.mode, static_cast<unsigned long long>(h));
        CHECK_MESSAGE(h == e.hash, "mode " << e.mode);
    }
    if (printed) std::printf("\n");
}
