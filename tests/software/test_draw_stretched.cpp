// DrawExtendMemImg: which source pixel lands where, mirrors, the hand-over
// to DrawMemImg, refusals, and every combination against the reference.
#include <doctest/doctest.h>

#include <cstring>
#include <vector>

#include "engine/software/draw_settings.h"
#include "engine/software/memimg_draw.h"
#include "engine/software/simd_rows.h"
#include "support/memimg_draw_reference.h"

using namespace pusher_engine;

using softref::Settings;
using softref::TestImage;

namespace {

// Fields not set here keep the defaults of Settings. The rectangle becomes the clip area of the
// draw, right and bottom exclusive.
Settings Area(int x1, int y1, int x2, int y2, int mode = 0, int param = 0) {
    Settings s;
    s.mode = mode;
    s.param = param;
    s.area = {x1, y1, x2, y2};
    return s;
}

// The source column (or row) shown by each drawn pixel of one destination row
// (or column): the source's pixels hold their own index + 1.
std::vector<int> Sampled(int sourceLength, IntRect rect, int clipLeft, bool vertical) {
    TestImage src, dst;
    src.MakeSource(1, vertical ? 1 : sourceLength, vertical ? sourceLength : 1, 0, 0, 0xFFFFFFFF);
    // Index + 1 keeps source pixel 0 apart from the zero that marks an undrawn target pixel.
    for (int i = 0; i < sourceLength; ++i) src.Set(vertical ? 0 : i, vertical ? i : 0, uint32_t(i + 1));
    dst.MakeTarget(1, 16, 16, 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) dst.Set(x, y, 0);
    // Settings travel through shared state: ApplySettings stores them and AppliedSettings hands
    // them to the draw, so this call has to come first.
    softref::ApplySettings(vertical ? Area(0, clipLeft, 16, 16) : Area(clipLeft, 0, 16, 16));
    DrawExtendMemImg(dst.view(), src.view(), &rect, 0, nullptr, softref::AppliedSettings());
    CHECK(dst.GuardsIntact());
    std::vector<int> shown;
    for (int i = 0; i < 16; ++i) {
        uint32_t v = vertical ? dst.Get(0, i) : dst.Get(i, 0);
        if (v) shown.push_back(int(v) - 1);
    }
    return shown;
}

}  // namespace

TEST_CASE("DrawExtendMemImg samples the listed source columns and rows") {
    // Each test case sets up the tables itself, because doctest can run a case alone or in another
    // order.
    InitMemImgTables();
    using V = std::vector<int>;
    // Enlarging 4 to 8 advances half a source column per target column, so each column is shown
    // twice.
    CHECK(Sampled(4, {0, 0, 8, 1}, 0, false) == V{0, 0, 1, 1, 2, 2, 3, 3});
    CHECK(Sampled(8, {0, 0, 4, 1}, 0, false) == V{0, 2, 4, 6});
    // The step is 3/8 = 0.375, so target columns 0 to 7 fall at 0, 0.375, 0.75, 1.125, 1.5, 1.875,
    // 2.25 and 2.625, and dropping the fraction gives the list.
    CHECK(Sampled(3, {0, 0, 8, 1}, 0, false) == V{0, 0, 0, 1, 1, 1, 2, 2});
    // The walk must start as if the clipped columns had been drawn: the list is the previous one
    // without its first three entries, not a fresh stretch over the five columns left.
    CHECK(Sampled(3, {0, 0, 8, 1}, 3, false) == V{1, 1, 1, 2, 2});  // left three clipped away
    // Positions 0, 1.67 and 3.33 are cut down, not rounded; rounding would give 0, 2, 3.
    CHECK(Sampled(5, {0, 0, 3, 1}, 0, false) == V{0, 1, 3});
    CHECK(Sampled(2, {4, 0, 0, 1}, 0, false) == V{1, 1, 0, 0});  // reversed corners mirror
    CHECK(Sampled(4, {4, 0, 0, 1}, 0, false) == V{3, 2, 1, 0});  // same size, mirrored
    // Top 7 and bottom 1 cover rows 1 to 6, upside down: the smaller edge is included and the
    // larger one is not, whichever comes first.
    CHECK(Sampled(3, {0, 7, 1, 1}, 0, true) == V{2, 2, 1, 1, 0, 0});
    // Of rows 1 to 6 above, a clip top of 4 leaves rows 4, 5 and 6, which show 1, 0, 0. Clipping
    // therefore acts on target rows after mirroring.
    CHECK(Sampled(3, {0, 7, 1, 1}, 4, true) == V{1, 0, 0});
}

TEST_CASE("DrawExtendMemImg hands a same-size rectangle to DrawMemImg") {
    InitMemImgTables();
    softref::Rng rng(8);
    TestImage src, a, b;
    src.MakeSource(1, 9, 4, 0, 0, 0x00FF00FF);
    softref::FillRandomSource(src, rng);
    // The hand-made codes disagree with the pixels, so only the run-code path
    // gives this picture.
    const uint8_t codes[] = {0x08, 0xC0, 0x48, 0xC0, 0x48, 0xC0, 0x48, 0xC0};  // row 0 skipped, the rest opaque
    // Written after the pixels are filled, so these codes are the ones in place when both draws
    // run.
    std::memcpy(src.base()->runCodes, codes, sizeof(codes));
    src.base()->runCodesValid = 1;
    // Both targets use the same size and seed and so start out equal; otherwise comparing the
    // whole buffers afterwards would mean nothing.
    a.MakeTarget(1, 20, 10, 3);
    b.MakeTarget(1, 20, 10, 3);
    Settings s = Area(0, 0, 20, 10, 1, 200);
    softref::ApplySettings(s);
    // 14 - 5 = 9 columns and 7 - 3 = 4 rows, exactly the source's size, with corners in normal
    // order.
    IntRect rect = {5, 3, 14, 7};
    DrawExtendMemImg(a.view(), src.view(), &rect, 1, nullptr, softref::AppliedSettings());
    DrawMemImg(b.view(), src.view(), 5, 3, 1, nullptr, softref::AppliedSettings());
    CHECK(a.buffer() == b.buffer());
    // A third target from the same seed that is never drawn on, kept as the picture before the
    // draw.
    TestImage c;
    c.MakeTarget(1, 20, 10, 3);
    CHECK(a.Get(5, 3) == c.Get(5, 3));  // row 0 skipped by the codes
    // Row 4 of the target shows source row 1, which the codes call opaque. Without this check the
    // case would also pass if both calls drew nothing.
    CHECK(a.Get(5, 4) != c.Get(5, 4));
}

TEST_CASE("DrawExtendMemImg refusals") {
    InitMemImgTables();
    softref::Rng rng(9);
    TestImage src, dst;
    src.MakeSource(1, 4, 4, 0, 0, 0);
    softref::FillRandomSource(src, rng);
    dst.MakeTarget(1, 12, 12, 2);
    // doctest reruns the case from the top for each subcase, so each one gets a fresh target, this
    // snapshot and the mode 0 settings below.
    std::vector<uint8_t> before = dst.buffer();
    softref::ApplySettings(Area(0, 0, 12, 12));

    SUBCASE("empty or outside rectangles") {
        // In order: no width, no height, wholly right of the 12 pixel target, and ending at 0,0.
        // The last touches the corner but covers no pixel, since right and bottom are exclusive.
        const IntRect rects[] = {{10, 10, 10, 50}, {3, 3, 9, 3}, {20, 0, 30, 5}, {-9, -9, 0, 0}};
        for (const IntRect& r : rects) DrawExtendMemImg(dst.view(), src.view(), &r, 0, nullptr, softref::AppliedSettings());
        DrawExtendMemImg(dst.view(), src.view(), nullptr, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.buffer() == before);
    }
    SUBCASE("a target of another kind, or with a palette or alpha, is refused") {
        TestImage t0;
        // Kind 0 here against the source's kind 1; the draw does not convert between them.
        t0.MakeTarget(0, 12, 12, 4);
        std::vector<uint8_t> before0 = t0.buffer();
        IntRect r = {0, 0, 8, 8};
        DrawExtendMemImg(t0.view(), src.view(), &r, 0, nullptr, softref::AppliedSettings());
        CHECK(t0.buffer() == before0);
        for (int palette = 0; palette < 2; ++palette) {
            TestImage t;
            // The first pass makes a target with alpha and no palette, the second one with a
            // palette and no alpha, so each property is refused on its own.
            t.MakeStore(1, 12, 12, 1 - palette, palette);
            std::memset(t.view()->pixels, 0x5A, size_t(t.base()->pitch) * 12);
            DrawExtendMemImg(t.view(), src.view(), &r, 0, nullptr, softref::AppliedSettings());
            // The pixel lies inside the 8x8 rectangle, so a draw would have reached it. A palette
            // target gives back a one-byte index, the alpha target four bytes of the fill.
            CHECK(t.Get(3, 3) == (palette ? 0x5Au : 0x5A5A5A5Au));
        }
    }
    SUBCASE("a source of width 0 or a step of 0 has no walk") {
        MEMIMG empty{};
        // Only the width is 0; the height of 4 is valid, so it is the missing columns that stop
        // the draw.
        REQUIRE(DeriveMemImg(&empty, src.view(), 0, 0, 0, 4) == 0);
        IntRect r = {0, 0, 8, 8};
        DrawExtendMemImg(dst.view(), &empty, &r, 0, nullptr, softref::AppliedSettings());
        TerminateMemImg(&empty);
        // A view claiming more than 65536 columns per destination column.
        MEMIMG huge = *src.view();
        // The copied struct still refers to the pixels of src, which is only 4 columns wide, so
        // the draw has to give up before it reads by this width. The copy owns nothing and is not
        // terminated.
        huge.width = 70000;
        IntRect one = {0, 0, 1, 4};
        DrawExtendMemImg(dst.view(), &huge, &one, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.buffer() == before);
    }
    SUBCASE("a blend image smaller than the source, and modes that draw nothing") {
        TestImage blend;
        // One row short of the 4x4 source. The settings are still mode 0, which would copy pixels
        // if the blend image were accepted.
        softref::MakeBlendImage(blend, 4, 3, rng);
        IntRect r = {0, 0, 8, 8};
        DrawExtendMemImg(dst.view(), src.view(), &r, 0, blend.view(), softref::AppliedSettings());
        for (int mode : {1, 2, 3, 5, 9, 12}) {
            // Modes 1 to 3 draw nothing because their parameter is 0. Modes 5, 9 and 12 get 100,
            // so there the mode itself is what leaves the target alone.
            softref::ApplySettings(Area(0, 0, 12, 12, mode, mode <= 3 ? 0 : 100));
            DrawExtendMemImg(dst.view(), src.view(), &r, 0, nullptr, softref::AppliedSettings());
        }
        CHECK(dst.buffer() == before);
    }
    SUBCASE("parameter 0 in modes 10 and 11 runs the arithmetic and leaves every pixel as it was") {
        TestImage blend;
        // Exactly the source's size, so unlike a 4x3 image it is not turned down and the blended
        // path really runs.
        softref::MakeBlendImage(blend, 4, 4, rng);
        IntRect r = {11, 0, 1, 9};  // mirrored and enlarged
        for (int mode : {10, 11}) {
            softref::ApplySettings(Area(0, 0, 12, 12, mode, 0));
            DrawExtendMemImg(dst.view(), src.view(), &r, 0, nullptr, softref::AppliedSettings());
            DrawExtendMemImg(dst.view(), src.view(), &r, 1, blend.view(), softref::AppliedSettings());
        }
        CHECK(dst.buffer() == before);
    }
}

TEST_CASE("DrawExtendMemImg palette sources read the palette whatever its count says") {
    InitMemImgTables();
    for (int kind = 0; kind < 2; ++kind) {
        for (int mode : {0, 3}) {  // mode 3 at 255: the full-strength subtract
            TestImage src, dst;
            src.MakeSource(kind, 3, 2, 0, 1, 0);
            softref::Rng rng(uint32_t(4 + kind));
            softref::FillRandomSource(src, rng);
            // Row 0 uses the top indices 253 to 255 and row 1 the low ones 0, 7 and 14, so a
            // lookup limited by either damaged count would show up in the picture.
            for (int i = 0; i < 3; ++i) {
                src.Set(i, 0, uint32_t(253 + i));
                src.Set(i, 1, uint32_t(7 * i));
            }
            src.base()->paletteCount = kind ? 100000 : -5;  // damaged counts must not overrun anything
            dst.MakeTarget(kind, 9, 5, 6);
            Settings s = Area(0, 0, 9, 5, mode, 255);
            // Both the snapshot and the reference draw have to come before the real one: the
            // reference works on this copy of the untouched target.
            std::vector<uint8_t> expect = dst.buffer();
            IntRect r = {8, 0, 0, 4};
            softref::RefDrawStretched(s, dst, src, r, 0, nullptr, expect);
            softref::ApplySettings(s);
            DrawExtendMemImg(dst.view(), src.view(), &r, 0, nullptr, softref::AppliedSettings());
            CAPTURE(kind);
            CAPTURE(mode);
            CHECK(dst.buffer() == expect);
            if (mode == 0) {
                // Palette entries are 32 bits wide for kind 1 and 16 bits for kind 0. A plain copy
                // puts the entry into the target unchanged, here entry 253 + 2 = 255.
                uint32_t entry = kind ? static_cast<uint32_t*>(src.base()->palette)[255]
                                      : static_cast<uint16_t*>(src.base()->palette)[255];
                CHECK(dst.Get(0, 0) == entry);  // mirrored: column 0 shows source column 2
            }
        }
    }
}

TEST_CASE("DrawExtendMemImg full-strength subtract: byte-wise with MMX, masked without; add has no such form") {
    InitMemImgTables();
    TestImage src, dst;
    src.MakeSource(1, 1, 1, 0, 0, 0);
    src.Set(0, 0, 0x02010101);
    dst.MakeTarget(1, 2, 1, 1);
    // Two columns from one source pixel keep the sizes different; a 1x1 rectangle would be handed
    // to DrawMemImg and not test the stretched path.
    IntRect r = {0, 0, 2, 1};
    Settings s = Area(0, 0, 2, 1, 3, 255);
    for (int mmx : {1, 0}) {
        s.mmx = mmx;
        softref::ApplySettings(s);
        dst.Set(0, 0, 0x01FF0102);
        dst.Set(1, 0, 0x01FF0102);
        DrawExtendMemImg(dst.view(), src.view(), &r, 0, nullptr, softref::AppliedSettings());
        // With MMX each byte is subtracted alone and stops at 0: 01-02 gives 00, FF-01 gives FE,
        // 01-01 gives 00 and 02-01 gives 01. The other form gives FF, 01, 01 in the low three
        // bytes, so the result tells which one ran.
        CHECK(dst.Get(0, 0) == (mmx ? 0x00FE0001u : 0x00FF0101u));
        CHECK(dst.Get(1, 0) == dst.Get(0, 0));
    }
    // Mode 2 at 255 goes through the packed add of the rule with either flag.
    s.mode = 2;
    for (int mmx : {1, 0}) {
        s.mmx = mmx;
        softref::ApplySettings(s);
        // The draw reads the target, so the pixel is put back before each pass; only this pixel is
        // checked.
        dst.Set(0, 0, 0x01FF0102);
        DrawExtendMemImg(dst.view(), src.view(), &r, 0, nullptr, softref::AppliedSettings());
        // Adding whole bytes would give 03 FF 02 03. The expected value has a cleared top byte and
        // 01 in the third, which tells the two forms apart.
        CHECK(dst.Get(0, 0) == 0x00FF0103u);
    }
}

TEST_CASE("DrawExtendMemImg alpha sources are weighted even when untransparent") {
    InitMemImgTables();
    TestImage src, dst;
    src.MakeSource(1, 1, 1, 1, 0, 0);
    src.Set(0, 0, 0xFFFFFFFF);
    dst.MakeTarget(1, 2, 1, 1);
    dst.Set(0, 0, 0);
    dst.Set(1, 0, 0);
    softref::ApplySettings(Area(0, 0, 2, 1));
    IntRect r = {0, 0, 2, 1};
    DrawExtendMemImg(dst.view(), src.view(), &r, 0, nullptr, softref::AppliedSettings());
    CHECK(dst.Get(0, 0) == 0x00FEFEFE);  // alpha 255 over 0: 254, never a whole copy
    DrawExtendMemImg(dst.view(), src.view(), &r, 1, nullptr, softref::AppliedSettings());
    // The target is not reset in between, so this pixel goes from the first draw's result to the
    // source value, top byte included.
    CHECK(dst.Get(1, 0) == 0xFFFFFFFF);  // transparent draw: alpha 255 is opaque, copied whole
}

TEST_CASE("DrawExtendMemImg matches the reference in every combination") {
    InitMemImgTables();
    softref::Rng rng(77);
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 12};
    const int params[] = {0, 1, 128, 200, 255};
    const uint32_t brights[] = {0xFFFFFF, 0x4080FE};
    int draws = 0;
    for (int kind = 0; kind < 2; ++kind) {
        // Form 0 is a plain source, form 1 has alpha and form 2 has a palette.
        for (int form = 0; form < 3; ++form) {
            TestImage src, blend, dst;
            int sw = 7, sh = 5;
            src.MakeSource(kind, sw, sh, form == 1, form == 2, rng.Next());
            softref::FillRandomSource(src, rng);
            // Two rows taller than the source: a blend image may be larger, just not smaller.
            softref::MakeBlendImage(blend, sw, sh + 2, rng);
            // One target serves all draws of a form, so each draw starts from the picture left by
            // the one before and the modes meet varied pixels.
            dst.MakeTarget(kind, 41, 23, rng.Next());
            for (int mode : modes)
                for (int p : params)
                    for (uint32_t b : brights)
                        for (int gate = 0; gate < 2; ++gate)
                            for (int trans = 0; trans < 2; ++trans)
                                for (int shape = 0; shape < 3; ++shape) {
                                    Settings s;
                                    s.mode = mode;
                                    s.param = p;
                                    s.brightness = b;
                                    // Leaves two columns at each side and one row at top and
                                    // bottom of the 41x23 target outside the clip, where a stray
                                    // write would differ from the reference.
                                    s.area = {2, 1, 39, 22};
                                    // The fixed seed makes every run repeat the same draws, but
                                    // adding or moving a call to rng changes all the values after
                                    // it.
                                    s.mmx = int(rng.Below(2));
                                    s.border = int(rng.Below(256));
                                    s.range = int(rng.Below(256));
                                    // Enlarged, reduced, or any rectangle, corners in either order.
                                    int w = shape == 0 ? 9 + int(rng.Below(30)) : shape == 1 ? 1 + int(rng.Below(6))
                                                                                             : 1 + int(rng.Below(40));
                                    int h = shape == 0 ? 6 + int(rng.Below(16)) : shape == 1 ? 1 + int(rng.Below(4))
                                                                                             : 1 + int(rng.Below(24));
                                    // x runs from -6 to 38 and y from -4 to 22, so rectangles may
                                    // cross any edge of the clip area or miss it altogether.
                                    int x = int(rng.Below(45)) - 6, y = int(rng.Below(27)) - 4;
                                    IntRect rect = {x, y, x + w, y + h};
                                    if (rng.Below(2)) std::swap(rect.left, rect.right);
                                    if (rng.Below(2)) std::swap(rect.top, rect.bottom);
                                    TestImage* bl = gate ? &blend : nullptr;
                                    std::vector<uint8_t> expect = dst.buffer();
                                    softref::RefDrawStretched(s, dst, src, rect, trans, bl, expect);
                                    softref::ApplySettings(s);
                                    DrawExtendMemImg(dst.view(), src.view(), &rect, trans,
                                                     gate ? blend.view() : nullptr, softref::AppliedSettings());
                                    ++draws;
                                    INFO("kind " << kind << " form " << form << " mode " << mode << " P " << p
                                                 << " brightness " << b << " gate " << gate << " trans " << trans
                                                 << " mmx " << s.mmx << " rect " << rect.left << "," << rect.top
                                                 << "," << rect.right << "," << rect.bottom);
                                    // Stops at the first mismatch, since later draws would start
                                    // from the wrong picture.
                                    REQUIRE(dst.buffer() == expect);
                                }
        }
    }
    CHECK(draws > 0);
}

TEST_CASE("DrawExtendMemImg copies at each forced level: wide sources reduced and enlarged, mirrored and clipped") {
    // Sources wide enough that a row's sampled pixels are taken a block of 16
    // bytes at a time where the level shuffles bytes: reductions up to beyond
    // what a block's windows hold, enlargements, both mirrors, and a clip that
    // starts the walk inside the rectangle. Plain and alpha copies, keyed and
    // not, both kinds.
    InitMemImgTables();
    softref::Rng rng(2718);
    struct Size {
        int sw, sh, w, h;
    };
    // Columns per target column range from about 1.6 (61 to 38) to 7.7 (100 to 13), with 33 to 70
    // and 17 to 45 as enlargements. 48 to 47 keeps the height and drops a single column, just
    // enough to avoid the hand-over for equal sizes. Every rectangle fits the 80x30 target, so
    // only the clip cuts anything off.
    const Size sizes[] = {{61, 9, 38, 7}, {64, 8, 40, 5}, {80, 6, 50, 6}, {70, 5, 35, 4}, {90, 4, 30, 4}, {97, 5, 22, 5}, {100, 3, 13, 3}, {33, 5, 70, 9}, {17, 4, 45, 12}, {48, 7, 47, 7}};
    // The upper bound comes from the machine running the test, so levels it does not support are
    // not covered there.
    for (int level = softdraw::kSimdPlain; level <= softdraw::SupportedSimdLevel(); ++level) {
        softdraw::ForceSimdLevel(level);
        for (int kind = 0; kind < 2; ++kind)
            for (int form = 0; form < 2; ++form)
                for (const Size& z : sizes) {
                    TestImage src, dst;
                    src.MakeSource(kind, z.sw, z.sh, form, 0, kind ? 0x00C0FFEE : 0x1234);
                    softref::FillRandomSource(src, rng);
                    dst.MakeTarget(kind, 80, 30, rng.Next());
                    for (int trans = 0; trans < 2; ++trans)
                        for (int mirror = 0; mirror < 4; ++mirror)
                            for (int clip : {0, 3}) {
                                Settings s = Area(clip, clip, 80, 30);
                                // The rectangle starts at column 1 and row 2, so a clip of 3
                                // removes two columns and one row, while a clip of 0 removes
                                // nothing.
                                IntRect rect = {1, 2, 1 + z.w, 2 + z.h};
                                // Bit 0 of mirror flips left and right, bit 1 top and bottom, so 0
                                // to 3 covers all four orientations.
                                if (mirror & 1) std::swap(rect.left, rect.right);
                                if (mirror & 2) std::swap(rect.top, rect.bottom);
                                std::vector<uint8_t> expect = dst.buffer();
                                softref::RefDrawStretched(s, dst, src, rect, trans, nullptr, expect);
                                softref::ApplySettings(s);
                                DrawExtendMemImg(dst.view(), src.view(), &rect, trans, nullptr, softref::AppliedSettings());
                                INFO("level " << level << " kind " << kind << " form " << form << " source " << z.sw << "x"
                                              << z.sh << " to " << z.w << "x" << z.h << " trans " << trans << " mirror " << mirror
                                              << " clip " << clip);
                                REQUIRE(dst.buffer() == expect);
                            }
                    CHECK(dst.GuardsIntact());
                }
    }
    // The forced level is shared state that outlives this case; left in place, it would carry over
    // to draws in later tests.
    softdraw::ForceSimdLevel(-1);
}
