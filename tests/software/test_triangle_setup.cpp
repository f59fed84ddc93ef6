// DrawTriangleMemImg and DrawQuadMemImg: which rows and pixels a triangle
// covers, where its texture starts, clipping, refusals, and the quadrilateral
// as two triangles. Targets are fenced by guard bytes and compared whole
// against the plain walk of polygon_reference.h.
#include <doctest/doctest.h>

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

// The rows of a 32-bit target that hold at least one pixel of `mark`, and per row the marked columns.
std::vector<std::vector<int>> Marked(TestImage& t, uint32_t mark) {
    // One entry per target row, so a row without the mark stays an empty list. Columns are added
    // from left to right, which lets the tests compare a row directly with an ascending list.
    std::vector<std::vector<int>> rows(t.view()->height);
    for (int y = 0; y < int(t.view()->height); ++y)
        for (int x = 0; x < int(t.view()->width); ++x)
            if (t.Get(x, y) == mark) rows[size_t(y)].push_back(x);
    return rows;
}

// The null source selects a flat fill, so the texture fields of the corners have no effect here.
// The draw uses the settings applied last, so ApplySettings has to run before this helper.
void FillTriangle(TestImage& t, MemImgVertex a, MemImgVertex b, MemImgVertex c, uint32_t color) {
    const MemImgVertex v[3] = {a, b, c};
    DrawTriangleMemImg(t.view(), nullptr, v, 0, nullptr, color, softref::AppliedSettings());
}

// A 32-bit source whose texel (x, y) holds y * 256 + x + 1.
void IndexSource(TestImage& s, int w, int h) {
    // Adding 1 keeps texel (0, 0) from being 0, the value the tests paint as background. Texel (2,
    // 0) holds 3, and texel (2, 2) holds 2 * 256 + 2 + 1 = 515, so a wrong row and a wrong column
    // give different values.
    s.MakeSource(1, w, h, 0, 0, 0xFFFFFFFF);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.Set(x, y, uint32_t(y * 256 + x + 1));
}

}  // namespace

// The corners of each case span no area. For the slanted line, the steps from the first corner are
// (10, 5) and (20, 10), and 10 * 10 - 5 * 20 = 0. The last case puts the third corner between the
// other two, so sorting by row must not open up a run.
TEST_CASE("degenerate triangles draw nothing") {
    InitMemImgTables();
    const MemImgVertex cases[][3] = {
        {{5, 5, 0, 0}, {5, 5, 4, 0}, {20, 17, 0, 4}},     // two corners at one place
        {{9, 9, 0, 0}, {9, 9, 4, 0}, {9, 9, 0, 4}},       // all at one place
        {{2, 4, 0, 0}, {10, 4, 4, 0}, {25, 4, 0, 4}},     // on one row
        {{7, 1, 0, 0}, {7, 12, 4, 0}, {7, 30, 0, 4}},     // on one column
        {{1, 2, 0, 0}, {11, 7, 4, 0}, {21, 12, 0, 4}},    // on one slanted line
        {{-6, -3, 0, 0}, {30, 15, 4, 0}, {12, 6, 0, 4}},  // on one line, out of order
    };
    for (int kind = 0; kind < 2; ++kind) {
        TestImage dst, src;
        dst.MakeTarget(kind, 32, 32, 3);
        src.MakeSource(kind, 4, 4, 0, 0, 0);
        Rng rng(5);
        softref::FillRandomSource(src, rng);
        softref::ApplySettings(polyref::Over(dst));
        // One snapshot serves all the cases. Nothing restores the target between them, so a pixel
        // written by any case is still there at the single comparison after the loop.
        const std::vector<uint8_t> before = dst.buffer();
        for (const auto& c : cases) {
            DrawTriangleMemImg(dst.view(), nullptr, c, 0, nullptr, 0x1234, softref::AppliedSettings());
            DrawTriangleMemImg(dst.view(), src.view(), c, 0, nullptr, 0, softref::AppliedSettings());
        }
        CHECK(dst.buffer() == before);
    }
}

// doctest runs the case again from the top for each SUBCASE, so each one gets a new target and the
// guard check at the end runs after each of them.
TEST_CASE("rows and runs of a triangle") {
    InitMemImgTables();
    TestImage dst;
    dst.MakeTarget(1, 32, 32, 1);
    softref::ApplySettings(polyref::Over(dst));

    SUBCASE("a triangle from row 0 to row 10 draws rows 0 to 9") {
        polyref::Paint(dst, 0);
        // The bottom row is exclusive: both lower corners lie on row 10, yet row 10 stays empty.
        // Row 0 has only the corner at x = 3 and must still get a pixel, because a run includes
        // both of its ends.
        FillTriangle(dst, {3, 0, 0, 0}, {3, 10, 0, 0}, {20, 10, 0, 0}, 7);
        auto rows = Marked(dst, 7);
        for (int y = 0; y < 10; ++y) CHECK_MESSAGE(!rows[size_t(y)].empty(), "row " << y);
        CHECK(rows[10].empty());
    }
    SUBCASE("a top vertex at (10, 10) gives exactly that pixel on its row") {
        polyref::Paint(dst, 0);
        // The lower corners lie on row 20, which is left out, so row 19 is the last and widest.
        // The sides move out by 0.6 pixel a row, from the single pixel on row 10 to about 4.6 and
        // 15.4 on row 19.
        FillTriangle(dst, {4, 20, 0, 0}, {10, 10, 0, 0}, {16, 20, 0, 0}, 7);
        auto rows = Marked(dst, 7);
        CHECK(rows[9].empty());
        CHECK(rows[10] == std::vector<int>{10});
        CHECK(rows[19].size() > rows[11].size());
        CHECK(rows[20].empty());
    }
    SUBCASE("runs include both edges' pixels") {
        polyref::Paint(dst, 0);
        // The slanted side follows x = 14 - y. Row 2 therefore ends at 12 and row 11 at 3, which
        // gives the pixels 2 and 3 checked below. Row 12 holds only the lowest corner and is not
        // drawn.
        FillTriangle(dst, {2, 2, 0, 0}, {12, 2, 0, 0}, {2, 12, 0, 0}, 7);
        auto rows = Marked(dst, 7);
        std::vector<int> first;
        for (int x = 2; x <= 12; ++x) first.push_back(x);
        CHECK(rows[2] == first);  // the right end (12) is drawn
        CHECK(rows[11] == std::vector<int>{2, 3});
    }
    CHECK(dst.GuardsIntact());
}

TEST_CASE("a negative coordinate lies in the pixel toward zero: x = -3 in pixel -2") {
    InitMemImgTables();
    TestImage dst, src;
    dst.MakeTarget(1, 24, 12, 2);
    // The background is 0 and texels start at 1, so an undrawn pixel can't be mistaken for a drawn
    // one.
    polyref::Paint(dst, 0);
    IndexSource(src, 16, 1);
    softref::ApplySettings(polyref::Over(dst));

    SUBCASE("texture: the corner at x = -3 counts from pixel -2, so pixel 0 shows texel 2") {
        // Sixteen texels span the sixteen columns from -3 to 13, one texel a pixel. Counting from
        // pixel -2, pixel 0 is two steps in and shows texel 2, whose value is 3. Counting from -3
        // would show texel 3, with value 4.
        const MemImgVertex v[3] = {{-3, 0, 0, 0}, {13, 0, 16, 0}, {-3, 8, 0, 1}};
        DrawTriangleMemImg(dst.view(), src.view(), v, 0, nullptr, 0, softref::AppliedSettings());
        CHECK(dst.Get(0, 0) == 3);
        CHECK(dst.Get(1, 0) == 4);
        CHECK(dst.Get(13, 0) == 16);  // texel 15, the last
        CHECK(dst.Get(14, 0) == 0);   // beyond the right edge
    }
    SUBCASE("rows: a top at y = -3 starts in row -2, so four rows reach row 1") {
        // The right side loses 10 / 4 = 2.5 columns a row. Starting with 10 in row -2, it reaches
        // 7.5 in row -1, 5 in row 0 and 2.5 in row 1, where the run is drawn through pixel 3. Rows
        // -2 and -1 are clipped away but still count towards the slope.
        FillTriangle(dst, {0, -3, 0, 0}, {10, -3, 0, 0}, {0, 1, 0, 0}, 9);
        auto rows = Marked(dst, 9);
        CHECK(rows[0] == std::vector<int>{0, 1, 2, 3, 4, 5});
        CHECK(rows[1] == std::vector<int>{0, 1, 2, 3});
        CHECK(rows[2].empty());
    }
    CHECK(dst.GuardsIntact());
}

TEST_CASE("triangle coverage matches the plain walk, with clipping and negative corners") {
    InitMemImgTables();
    for (int kind = 0; kind < 2; ++kind) {
        TestImage dst;
        dst.MakeTarget(kind, 40, 30, 11);
        // The seed depends only on the kind, so the triangle number printed on a failure leads
        // back to the same triangle on the next run.
        Rng rng(uint32_t(17 + kind));
        for (int i = 0; i < 400; ++i) {
            Settings s = polyref::Over(dst);
            // Two of three triangles get a random draw area. Its right and bottom may lie just
            // past the 40 by 30 target, so the area has to be cut to the target as well.
            if (i % 3) s.area = {int32_t(rng.Below(12)), int32_t(rng.Below(10)), int32_t(20 + rng.Below(22)),
                                 int32_t(15 + rng.Below(17))};
            softref::ApplySettings(s);
            MemImgVertex v[3];
            // Corners start at -12 and -10 and can pass the right and bottom edges, so triangles
            // cross all four sides. Their order is random, which also varies the winding and which
            // corner is on top.
            for (auto& c : v) c = {int32_t(rng.Below(64)) - 12, int32_t(rng.Below(50)) - 10, 0, 0};
            const uint32_t color = rng.Next();
            // The reference copies the target before the draw, so both walks start from the same
            // pixels. The target is not repainted between triangles; REQUIRE stops at the first
            // mismatch, before later triangles can cover it.
            Canvas ref(dst);
            polyref::RefTriangle(s, ref, nullptr, v, color);
            DrawTriangleMemImg(dst.view(), nullptr, v, 0, nullptr, color, softref::AppliedSettings());
            REQUIRE_MESSAGE(dst.buffer() == ref.buf, "triangle " << i << ": (" << v[0].x << "," << v[0].y << ") ("
                                                                 << v[1].x << "," << v[1].y << ") (" << v[2].x
                                                                 << "," << v[2].y << ")");
        }
        CHECK(dst.GuardsIntact());
    }
}

// Each triangle is drawn twice, once over the full target and once inside a smaller area. If
// clipping restarted the texture at the clipped edge instead of stepping it forward, the two would
// differ inside the area.
TEST_CASE("clipping keeps the texture phase") {
    InitMemImgTables();
    TestImage src, whole, clipped;
    IndexSource(src, 16, 16);
    // Both targets are made with the same arguments and receive the same triangles. Inside the
    // area they therefore stay equal from one round to the next, also where the current triangle
    // covers nothing.
    whole.MakeTarget(1, 40, 40, 4);
    clipped.MakeTarget(1, 40, 40, 4);
    const IntRect area = {9, 7, 31, 33};
    Rng rng(23);
    for (int i = 0; i < 60; ++i) {
        MemImgVertex v[3];
        for (auto& c : v) c = {int32_t(rng.Below(50)) - 5, int32_t(rng.Below(50)) - 5, int32_t(rng.Below(17)),
                               int32_t(rng.Below(17))};
        // The applied settings are shared between draws. The previous round left the smaller area
        // in force, so the full one has to be applied again before this draw.
        softref::ApplySettings(polyref::Over(whole));
        DrawTriangleMemImg(whole.view(), src.view(), v, 0, nullptr, 0, softref::AppliedSettings());
        Settings s = polyref::Over(clipped);
        s.area = area;
        const std::vector<uint8_t> before = clipped.buffer();
        softref::ApplySettings(s);
        DrawTriangleMemImg(clipped.view(), src.view(), v, 0, nullptr, 0, softref::AppliedSettings());
        // The canvas takes its layout from the target, then gets the bytes saved before the draw,
        // so Get reads the old pixels outside the area.
        Canvas old(clipped);
        old.buf = before;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                REQUIRE_MESSAGE(clipped.Get(x, y) == (inside ? whole.Get(x, y) : old.Get(x, y)),
                                "triangle " << i << " pixel " << x << "," << y);
            }
    }
    CHECK(clipped.GuardsIntact());
}

TEST_CASE("refused triangles leave the target untouched") {
    InitMemImgTables();
    Rng rng(31);
    // This triangle fits the 16 by 16 targets and its texture coordinates fit the 8 by 8 sources.
    // The corners give no reason for a refusal; only the property under test does.
    const MemImgVertex v[3] = {{0, 0, 0, 0}, {15, 0, 8, 0}, {0, 15, 0, 8}};

    SUBCASE("source of another kind") {
        TestImage dst, src;
        dst.MakeTarget(1, 16, 16, 1);
        src.MakeSource(0, 8, 8, 0, 0, 0);
        softref::FillRandomSource(src, rng);
        softref::ApplySettings(polyref::Over(dst));
        const auto before = dst.buffer();
        DrawTriangleMemImg(dst.view(), src.view(), v, 0, nullptr, 0, softref::AppliedSettings());
        CHECK(dst.buffer() == before);
    }
    SUBCASE("palette or alpha targets, textured and flat") {
        for (int form = 0; form < 2; ++form) {
            for (int kind = 0; kind < 2; ++kind) {
                TestImage dst, src;
                // Exactly one of the two flags is set in each form, so each kind of extra store is
                // tried without the other.
                dst.MakeStore(kind, 16, 16, form == 1, form == 0);
                src.MakeSource(kind, 8, 8, 0, 0, 0);
                softref::FillRandomSource(src, rng);
                softref::ApplySettings(polyref::Over(dst));
                const auto before = polyref::Pixels(dst);
                DrawTriangleMemImg(dst.view(), src.view(), v, 0, nullptr, 0, softref::AppliedSettings());
                DrawTriangleMemImg(dst.view(), nullptr, v, 0, nullptr, 0x12345678, softref::AppliedSettings());
                CHECK(polyref::Pixels(dst) == before);
            }
        }
    }
    SUBCASE("a blend image smaller than the source is refused; one as large draws") {
        TestImage dst, src, small, tall, same;
        dst.MakeTarget(1, 16, 16, 1);
        src.MakeSource(1, 8, 8, 0, 0, 0);
        softref::FillRandomSource(src, rng);
        // One image is a column too narrow and the other a row too short, so width and height each
        // have to be checked.
        softref::MakeBlendImage(small, 7, 8, rng);
        softref::MakeBlendImage(tall, 8, 7, rng);
        softref::MakeBlendImage(same, 8, 8, rng);
        Settings s = polyref::Over(dst);
        s.border = 128;
        s.range = 255;
        softref::ApplySettings(s);
        const auto before = dst.buffer();
        DrawTriangleMemImg(dst.view(), src.view(), v, 0, small.view(), 0, softref::AppliedSettings());
        DrawTriangleMemImg(dst.view(), src.view(), v, 0, tall.view(), 0, softref::AppliedSettings());
        CHECK(dst.buffer() == before);
        DrawTriangleMemImg(dst.view(), src.view(), v, 0, same.view(), 0, softref::AppliedSettings());
        // This draw uses the same settings, source and corners as the refused ones. It shows that
        // they can change pixels, so the refusals above come from the size of the blend image.
        CHECK(dst.buffer() != before);
        CHECK(dst.GuardsIntact());
    }
    SUBCASE("blend modes that draw nothing") {
        TestImage dst, src;
        dst.MakeTarget(0, 16, 16, 1);
        src.MakeSource(0, 8, 8, 0, 0, 0);
        softref::FillRandomSource(src, rng);
        const auto before = dst.buffer();
        // Each pair is a mode and its P. The first five modes draw nothing even at 128, while
        // modes 1 to 3 are tried at P = 0. Both the textured and the flat path must skip them.
        const int modes[][2] = {{5, 128}, {9, 128}, {12, 128}, {-1, 128}, {-10, 128}, {1, 0}, {2, 0}, {3, 0}};
        for (const auto& m : modes) {
            softref::ApplySettings(polyref::Over(dst, m[0], m[1]));
            DrawTriangleMemImg(dst.view(), src.view(), v, 0, nullptr, 0, softref::AppliedSettings());
            DrawTriangleMemImg(dst.view(), nullptr, v, 0, nullptr, 0x1234, softref::AppliedSettings());
            CHECK_MESSAGE(dst.buffer() == before, "mode " << m[0] << " P " << m[1]);
        }
    }
}

TEST_CASE("DrawQuadMemImg draws the whole source as two triangles") {
    InitMemImgTables();
    TestImage dst, src;
    dst.MakeTarget(1, 32, 32, 5);
    // The source is wider than it is high, so swapping its width and height would show in the
    // copied values.
    IndexSource(src, 7, 5);
    softref::ApplySettings(polyref::Over(dst));

    SUBCASE("an upright rectangle copies the source exactly") {
        const auto before = dst.buffer();
        Canvas old(dst);
        // The corners go upper left, upper right, lower left, lower right. The sides are 17 - 10 =
        // 7 and 11 - 6 = 5, the size of the source, so each pixel shows one texel: pixel (12, 8)
        // gets texel (2, 2), which is 515. Column 17 and row 11 must keep their old pixels.
        const int32_t c[8] = {10, 6, 17, 6, 10, 11, 17, 11};
        DrawQuadMemImg(dst.view(), src.view(), c, 0, nullptr, softref::AppliedSettings());
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                bool inside = x >= 10 && x < 17 && y >= 6 && y < 11;
                uint32_t want = inside ? uint32_t((y - 6) * 256 + (x - 10) + 1) : old.Get(x, y);
                REQUIRE_MESSAGE(dst.Get(x, y) == want, x << "," << y);
            }
    }
    SUBCASE("a null source is refused") {
        const auto before = dst.buffer();
        const int32_t c[8] = {1, 1, 20, 1, 1, 20, 20, 20};
        DrawQuadMemImg(dst.view(), nullptr, c, 0, nullptr, softref::AppliedSettings());
        // A null corner list is refused in the same way as a null source.
        DrawQuadMemImg(dst.view(), src.view(), nullptr, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.buffer() == before);
    }
    SUBCASE("a quadrilateral wholly outside the draw area draws nothing") {
        Settings s = polyref::Over(dst);
        s.area = {8, 8, 24, 24};
        softref::ApplySettings(s);
        const auto before = dst.buffer();
        // The area covers 8 to 23 both ways. The nearest corner of each case is at x = 3, x = 25,
        // y = 3 or y = 25, so no case has a pixel to draw even though several of them lie on the
        // target.
        const int32_t cases[][8] = {{-20, 0, 3, 2, -18, 30, 3, 31},   // left of the area
                                    {25, 0, 31, 3, 26, 30, 31, 31},   // right of it
                                    {0, -9, 31, -8, 0, 2, 31, 3},     // above (within the widening)
                                    {0, 25, 31, 25, 0, 31, 31, 31}};  // below
        for (const auto& c : cases) DrawQuadMemImg(dst.view(), src.view(), c, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.buffer() == before);
    }
    SUBCASE("free quadrilaterals match two reference triangles") {
        Rng rng(41);
        for (int i = 0; i < 80; ++i) {
            int32_t c[8];
            // The eight values are independent, so the corners may cross, fold over or leave the
            // target. The reference has to split the shape into the same two triangles in the same
            // order.
            for (auto& v : c) v = int32_t(rng.Below(44)) - 6;
            Settings s = polyref::Over(dst, i % 2 ? 1 : 0, 100);
            softref::ApplySettings(s);
            polyref::Source ps{&src, nullptr, 0};
            Canvas ref(dst);
            polyref::RefQuad(s, ref, ps, c);
            DrawQuadMemImg(dst.view(), src.view(), c, 0, nullptr, softref::AppliedSettings());
            REQUIRE_MESSAGE(dst.buffer() == ref.buf, "quad " << i);
        }
    }
    CHECK(dst.GuardsIntact());
}
