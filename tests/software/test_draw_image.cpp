// DrawMemImg: worked values of both paths, the path choice, refusals, and
// every combination of kind, source form, mode, weight and transparency
// against the channel-by-channel reference.
#include <doctest/doctest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/software/draw_settings.h"
#include "engine/software/draw_frame.h"
#include "engine/software/memimg_draw.h"
#include "engine/software/memimg_polygon.h"
#include "engine/software/simd_rows.h"
#include "support/memimg_draw_reference.h"

using namespace pusher_engine;

using softref::Settings;
using softref::TestImage;
using softref::WholeArea;

namespace {

// Every destination pixel set to one value.
void Paint(TestImage& t, uint32_t v) {
    for (int y = 0; y < int(t.view()->height); ++y)
        for (int x = 0; x < int(t.view()->width); ++x) t.Set(x, y, v);
}

// A direct source of one colour, with a valid run table.
void SolidSource(TestImage& s, int kind, int w, int h, uint32_t color, uint32_t key = 0) {
    // The key must differ from the colour, or the whole image would count as transparent. The run
    // codes are built after painting because they describe the finished pixels.
    s.MakeSource(kind, w, h, 0, 0, key);
    Paint(s, color);
    s.BuildRunCodes();
}

}  // namespace

TEST_CASE("DrawMemImg worked values") {
    InitMemImgTables();
    TestImage dst, src;
    dst.MakeTarget(1, 6, 3, 1);
    Paint(dst, 0);
    // White with a key that does not occur in it, so transparent and untransparent draws cover the
    // same 4 x 2 pixels.
    SolidSource(src, 1, 4, 2, 0x00FFFFFF, 0x00123456);

    SUBCASE("a gate of 255 still weights mode 0: 255 over 0 gives 254") {
        TestImage blend;
        softref::Rng rng(1);
        softref::MakeBlendImage(blend, 4, 2, rng);
        Settings s = WholeArea(6, 3);
        s.border = 0;  // range 0, border 0: gate 255 for every byte
        softref::ApplySettings(s);
        DrawMemImg(dst.view(), src.view(), 1, 1, 1, blend.view(), softref::AppliedSettings());
        // A gate that is present weighs as 255 / 256: 255 * 255 >> 8 = 254. Without a blend image
        // the pixel would be copied as 255.
        CHECK(dst.Get(1, 1) == 0x00FEFEFE);
    }
    SUBCASE("a red brightness byte of 254 scales by 254 / 255 through the table: 255 gives 254") {
        for (int trans : {0, 1}) {  // per pixel, then the run codes
            Paint(dst, 0x77000000);
            softref::ApplySettings(WholeArea(6, 3, 0, 0, 0xFEFFFF));
            DrawMemImg(dst.view(), src.view(), 0, 0, trans, nullptr, softref::AppliedSettings());
            CHECK(dst.Get(0, 0) == 0x77FEFFFF);  // byte 3 kept
        }
    }
    SUBCASE("mode 1 at 254: 255 over 0 gives 253") {
        softref::ApplySettings(WholeArea(6, 3, 1, 254));
        // 255 * 254 >> 8 = 253, since the parameter is a weight over 256 for 32-bit pixels.
        DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(0, 0) == 0x00FDFDFD);
    }
    SUBCASE("mode 1 at 255 copies exactly") {
        // 255 is taken as a plain copy; as a weight over 256 it would leave 254.
        softref::ApplySettings(WholeArea(6, 3, 1, 255));
        DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(3, 1) == 0x00FFFFFF);
        // The source is four pixels wide from column 0, so column 4 lies just past it and must
        // keep the painted 0.
        CHECK(dst.Get(4, 1) == 0);
    }
    SUBCASE("add on the run codes: 0x00F0F0F0 plus 32 per channel is 0x01FFFFFF") {
        TestImage add;
        SolidSource(add, 1, 4, 2, 0x00202020, 0x00123456);
        Paint(dst, 0x00F0F0F0);
        softref::ApplySettings(WholeArea(6, 3, 2, 255));
        DrawMemImg(dst.view(), add.view(), 0, 0, 1, nullptr, softref::AppliedSettings());
        // 0xF0 + 0x20 passes 255 in each channel, so all three saturate, and the overflow of red
        // remains as 1 in byte 3.
        CHECK(dst.Get(2, 1) == 0x01FFFFFFu);
        CHECK(dst.Get(4, 1) == 0x00F0F0F0u);
    }
    SUBCASE("a pixel differing from the key only in byte 3 is drawn") {
        // The first pixel equals the key in all four bytes and must be skipped, and the second has
        // 1 in byte 3. Transparency 2 keeps the draw off the run codes, which were built before
        // these two pixels changed.
        src.Set(0, 0, 0x00123456);
        src.Set(1, 0, 0x01123456);
        softref::ApplySettings(WholeArea(6, 3));
        DrawMemImg(dst.view(), src.view(), 0, 0, 2, nullptr, softref::AppliedSettings());  // 2: per-pixel path, transparent
        CHECK(dst.Get(0, 0) == 0);
        CHECK(dst.Get(1, 0) == 0x01123456);
    }
    // Runs after whichever subcase was taken, so each of them is also checked for writes outside
    // the target.
    CHECK(dst.GuardsIntact());
}

TEST_CASE("DrawMemImg parameter 0 leaves modes 1 to 3, 10 and 11 untouched on both paths") {
    InitMemImgTables();
    for (int kind = 0; kind < 2; ++kind) {
        TestImage dst, src;
        dst.MakeTarget(kind, 9, 4, 7);
        softref::Rng rng(3);
        src.MakeSource(kind, 5, 3, 0, 0, 0);
        softref::FillRandomSource(src, rng);
        src.BuildRunCodes();
        // The whole buffer is kept, guards included, so a stray write fails the test as well as a
        // changed pixel.
        std::vector<uint8_t> before = dst.buffer();
        for (int mode : {1, 2, 3, 10, 11}) {
            // Modes 1 to 3 write nothing at 0, while 10 and 11 take a step of zero towards their
            // colour. Both must leave the same bytes, byte 3 included.
            softref::ApplySettings(WholeArea(9, 4, mode, 0));
            for (int trans : {0, 1}) DrawMemImg(dst.view(), src.view(), 2, 1, trans, nullptr, softref::AppliedSettings());
        }
        CHECK(dst.buffer() == before);
    }
}

TEST_CASE("DrawMemImg: the per-pixel and run-code paths differ exactly where the shortcuts do") {
    InitMemImgTables();

    SUBCASE("32-bit mode 1 at 128: packed halves on the per-pixel path, the rule on the run codes") {
        TestImage dst, src;
        dst.MakeTarget(1, 2, 1, 1);
        // The low values 3 over 1 show the difference: halving each before adding gives 1 + 0 = 1,
        // whereas the weighted difference gives 2.
        SolidSource(src, 1, 1, 1, 0xAA030303);
        softref::ApplySettings(WholeArea(2, 1, 1, 128));
        dst.Set(0, 0, 0x55010101);
        DrawMemImg(dst.view(), src.view(), 0, 0, 1, nullptr, softref::AppliedSettings());  // run codes
        CHECK(dst.Get(0, 0) == 0x55020202);                                                // (1 * 256 + 2 * 128) >> 8, byte 3 kept
        dst.Set(0, 0, 0x55010101);
        DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());  // per pixel
        CHECK(dst.Get(0, 0) == 0x00010101);                                                // 3 >> 1 + 1 >> 1, byte 3 cleared
    }
    SUBCASE("16-bit mode 1 at 252: the 6-bit table gives the source, the rule 30 of 31") {
        TestImage dst, src;
        dst.MakeTarget(0, 1, 1, 1);
        SolidSource(src, 0, 1, 1, 0xF800);  // red 31
        // In 6 bits 252 becomes 63, the top level of the blend table, where (31 * 63 + 0) / 63 is
        // 31. The rule used by the run codes gives 31 * 252 / 255 = 30.
        softref::ApplySettings(WholeArea(1, 1, 1, 252));
        dst.Set(0, 0, 0);
        DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(0, 0) == 0xF800);
        dst.Set(0, 0, 0);
        DrawMemImg(dst.view(), src.view(), 0, 0, 1, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(0, 0) == 30u << 11);
    }
    SUBCASE("32-bit mode 2 at 255: byte-wise saturation with MMX, the integer form without") {
        TestImage dst, src;
        dst.MakeTarget(1, 1, 1, 1);
        SolidSource(src, 1, 1, 1, 0x02010101);
        Settings s = WholeArea(1, 1, 2, 255);
        // With MMX each byte saturates by itself: red 0xFF + 0x01 stays 0xFF and byte 3 becomes
        // 0x01 + 0x02 = 0x03. The form without it clears byte 3 and loses low bits.
        for (int mmx : {1, 0}) {
            s.mmx = mmx;
            softref::ApplySettings(s);
            dst.Set(0, 0, 0x01FF0102);
            DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
            CHECK(dst.Get(0, 0) == (mmx ? 0x03FF0203u : 0x00FE0003u));
        }
        // Mode 3 at 255 likewise: byte-wise with MMX (byte 3 too), masked without.
        s.mode = 3;
        // Subtraction holds at 0 in each byte with MMX: byte 3 is 0x01 - 0x02 = 0, red 0xFF - 0x01
        // = 0xFE and green 0x01 - 0x01 = 0.
        for (int mmx : {1, 0}) {
            s.mmx = mmx;
            softref::ApplySettings(s);
            dst.Set(0, 0, 0x01FF0102);
            DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
            CHECK(dst.Get(0, 0) == (mmx ? 0x00FE0001u : 0x00FF0101u));
        }
        s.mode = 2;
        // Not forced, the choice follows the processor's flag.
        softref::ApplySettings(s);
        // Comes after ApplySettings, because the settings still carry the forced flag of the loop
        // above and -1 has to replace it.
        SetMemImgMmxFlag(-1);
        CHECK(GetMemImgMmxFlag() == (softdraw::PlatformMmxFlag() ? 1 : 0));
        dst.Set(0, 0, 0x01FF0102);
        DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(0, 0) == (GetMemImgMmxFlag() ? 0x03FF0203u : 0x00FE0003u));
        // The run-code path follows the rule: the OR of the lowest bits survives.
        softref::ApplySettings(s);
        // The target is set again before each draw, since the add changes the pixel it reads.
        dst.Set(0, 0, 0x01FF0102);
        DrawMemImg(dst.view(), src.view(), 0, 0, 1, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(0, 0) == softref::RefAdd32(0x01FF0102, 0x00010101));
        CHECK(dst.Get(0, 0) == 0x00FF0103);  // red 255 without overflow: byte 3 stays 0
    }
    SUBCASE("16-bit full-strength add pairs two pixels: the upper blue takes the lower red carry") {
        TestImage dst, src;
        dst.MakeTarget(0, 3, 1, 1);
        // 31 + 2 passes the 5-bit limit in each pixel, and the carry leaves bit 15. The width of 3
        // makes one pair and one pixel left over, so both forms of the add run in a single draw.
        SolidSource(src, 0, 3, 1, 0x1000);  // red 2
        softref::ApplySettings(WholeArea(3, 1, 2, 255));
        for (int x = 0; x < 3; ++x) dst.Set(x, 0, 0xF800);  // red 31
        DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(0, 0) == 0xF800);  // saturated
        CHECK(dst.Get(1, 0) == 0xF801);  // saturated, blue bit 0 from the carry below
        CHECK(dst.Get(2, 0) == 0xF800);  // alone: the single rule
    }
    SUBCASE("16-bit subtract keeps green even") {
        TestImage dst, src;
        dst.MakeTarget(0, 17, 3, 8);
        softref::Rng rng(5);
        src.MakeSource(0, 17, 3, 0, 0, 0);
        softref::FillRandomSource(src, rng);
        softref::ApplySettings(WholeArea(17, 3, 3, 200));
        DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        // Bit 5 is the lowest bit of green in a 5-6-5 pixel. The odd width of 17 and random
        // colours put pairs as well as a leftover pixel under the check.
        int odd = 0;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 17; ++x) odd += (dst.Get(x, y) >> 5) & 1;
        CHECK(odd == 0);
    }
}

TEST_CASE("DrawMemImg follows the run codes, and only for the whole store") {
    InitMemImgTables();
    // Every pixel opaque; the hand-made table claims the first three are transparent.
    TestImage src;
    // The codes are overwritten after being built and stay marked valid, so they contradict the
    // pixels. A blank at (0, 0) then shows that a draw read the codes, and a painted pixel that it
    // read the pixels.
    SolidSource(src, 1, 8, 2, 0x00ABCDEF, 0);
    const uint8_t codes[] = {0x02, 0x44, 0xC0, 0x47, 0xC0};
    std::memcpy(src.base()->runCodes, codes, sizeof(codes));

    SUBCASE("an unclipped transparent draw takes the run codes") {
        TestImage dst;
        dst.MakeTarget(1, 8, 2, 1);
        Paint(dst, 0);
        softref::ApplySettings(WholeArea(8, 2));
        DrawMemImg(dst.view(), src.view(), 0, 0, 1, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(0, 0) == 0);
        CHECK(dst.Get(2, 0) == 0);
        CHECK(dst.Get(3, 0) == 0x00ABCDEF);
        CHECK(dst.Get(0, 1) == 0x00ABCDEF);
        // Transparency 2 is transparent but never takes the run codes.
        DrawMemImg(dst.view(), src.view(), 0, 0, 2, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(0, 0) == 0x00ABCDEF);
    }
    SUBCASE("a clipped draw takes the per-pixel path") {
        TestImage dst;
        dst.MakeTarget(1, 8, 2, 1);
        Paint(dst, 0);
        softref::ApplySettings(WholeArea(8, 2));
        // One column is cut off on the left, so target column 0 shows source column 1. The codes
        // call that column transparent, and it must appear all the same.
        DrawMemImg(dst.view(), src.view(), -1, 0, 1, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(0, 0) == 0x00ABCDEF);
    }
    SUBCASE("a sub-view of the store never reads the store's codes") {
        // A view narrower than the store: the store's codes would say 8 pixels a row.
        MEMIMG left{};
        // The view starts at the store's first pixel and has its full height, so its width alone
        // sets it apart from the whole store.
        REQUIRE(DeriveMemImg(&left, src.view(), 0, 0, 4, 2) == 0);
        MEMIMG inner{};
        // Seven pixels of row 1, starting at column 1: codes read from the start of the table
        // would belong to another row.
        REQUIRE(DeriveMemImg(&inner, src.view(), 1, 1, 7, 1) == 0);
        TestImage dst;
        dst.MakeTarget(1, 4, 2, 1);
        Paint(dst, 0);
        softref::ApplySettings(WholeArea(4, 2));
        DrawMemImg(dst.view(), &left, 0, 0, 1, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(0, 0) == 0x00ABCDEF);  // the codes' skip run is not applied
        CHECK(dst.Get(3, 1) == 0x00ABCDEF);
        CHECK(dst.GuardsIntact());
        TestImage dst2;
        dst2.MakeTarget(1, 7, 1, 1);
        Paint(dst2, 0);
        softref::ApplySettings(WholeArea(7, 1));
        DrawMemImg(dst2.view(), &inner, 0, 0, 1, nullptr, softref::AppliedSettings());
        CHECK(dst2.Get(0, 0) == 0x00ABCDEF);  // row 0's codes would skip it
        CHECK(dst2.GuardsIntact());
        // The derived views are ended while the store they were taken from still exists; src is
        // destroyed at the end of the test.
        TerminateMemImg(&left);
        TerminateMemImg(&inner);
    }
}

TEST_CASE("DrawMemImg refusals") {
    InitMemImgTables();
    softref::Rng rng(11);
    TestImage dst1, dst0, src1;
    dst1.MakeTarget(1, 6, 4, 1);
    dst0.MakeTarget(0, 6, 4, 2);
    src1.MakeSource(1, 3, 3, 0, 0, 0);
    softref::FillRandomSource(src1, rng);
    // Copies of both whole buffers: a refused draw has to leave the guards and padding alone as
    // well as the pixels.
    std::vector<uint8_t> before1 = dst1.buffer(), before0 = dst0.buffer();
    softref::ApplySettings(WholeArea(6, 4));

    SUBCASE("a source of the other kind draws nothing") {
        DrawMemImg(dst0.view(), src1.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        CHECK(dst0.buffer() == before0);
    }
    SUBCASE("palette and alpha targets are never drawn on") {
        for (int palette = 0; palette < 2; ++palette) {
            TestImage t;
            // The first round makes a store with alpha and no palette, the second a palette store
            // without alpha, so one refusal is tested at a time.
            t.MakeStore(1, 6, 4, 1 - palette, palette);
            // The fill covers all four rows with one byte value. A palette pixel therefore reads
            // back as 0x5A and a 32-bit one as 0x5A5A5A5A.
            std::memset(t.view()->pixels, 0x5A, size_t(t.base()->pitch) * 4);
            DrawMemImg(t.view(), src1.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
            CHECK(t.Get(0, 0) == (palette ? 0x5Au : 0x5A5A5A5Au));
        }
    }
    SUBCASE("a blend image smaller than the source draws nothing") {
        TestImage blend;
        // Two columns against the source's three; the height matches, so the width alone causes
        // the refusal.
        softref::MakeBlendImage(blend, 2, 3, rng);
        DrawMemImg(dst1.view(), src1.view(), 0, 0, 0, blend.view(), softref::AppliedSettings());
        CHECK(dst1.buffer() == before1);
    }
    SUBCASE("outside the draw area, or in a mode that draws nothing") {
        // Column 6 is the first one past a target six pixels wide. In the next draw a source of
        // width 3 at -3 ends just before column 0. The third places it close to the largest int.
        DrawMemImg(dst1.view(), src1.view(), 6, 0, 0, nullptr, softref::AppliedSettings());
        DrawMemImg(dst1.view(), src1.view(), -3, 1, 0, nullptr, softref::AppliedSettings());
        DrawMemImg(dst1.view(), src1.view(), 0x7FFFFFF0, 0x7FFFFFF0, 0, nullptr, softref::AppliedSettings());
        for (int mode : {5, 7, 9, 12}) {
            // Parameter 128 would be visible in a mode that draws, so an unchanged buffer comes
            // from the mode and not from a parameter of 0.
            softref::ApplySettings(WholeArea(6, 4, mode, 128));
            DrawMemImg(dst1.view(), src1.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        }
        CHECK(dst1.buffer() == before1);
    }
    SUBCASE("invalid views are ignored") {
        // A zeroed view is tried in turn as source, target and blend image.
        MEMIMG dead{};
        DrawMemImg(dst1.view(), &dead, 0, 0, 0, nullptr, softref::AppliedSettings());
        DrawMemImg(&dead, src1.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        DrawMemImg(dst1.view(), src1.view(), 0, 0, 0, &dead, softref::AppliedSettings());
        CHECK(dst1.buffer() == before1);
    }
}

TEST_CASE("DrawMemImg palette sources read the palette whatever its count says") {
    InitMemImgTables();
    for (int kind = 0; kind < 2; ++kind) {
        TestImage dst, src;
        dst.MakeTarget(kind, 4, 1, 1);
        src.MakeSource(kind, 4, 1, 0, 1, 0);
        softref::Rng rng(2);
        softref::FillRandomSource(src, rng);
        // Indices 250 to 253 lie near the end of a table of 256 entries, so a limit taken wrongly
        // from the count would show.
        for (int i = 0; i < 4; ++i) src.Set(i, 0, uint32_t(250 + i));
        src.base()->paletteCount = 100000;  // a damaged count must not overrun anything
        std::vector<uint8_t> expect = dst.buffer();
        Settings s = WholeArea(4, 1);
        // The reference must run before the draw, because it starts from the target as it is now
        // and writes into the copy.
        softref::RefDraw(s, dst, src, 0, 0, 0, nullptr, expect);
        softref::ApplySettings(s);
        DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.buffer() == expect);
        // Palette entries are 32-bit or 16-bit according to the kind, so the pointer type must
        // follow it. Column 3 was given index 253 above.
        uint32_t entry = kind ? static_cast<uint32_t*>(src.base()->palette)[253]
                              : static_cast<uint16_t*>(src.base()->palette)[253];
        CHECK(dst.Get(3, 0) == entry);
    }
}

TEST_CASE("DrawMemImg alpha sources in mode 0") {
    InitMemImgTables();
    TestImage dst, src;
    dst.MakeTarget(1, 3, 1, 1);
    src.MakeSource(1, 3, 1, 1, 0, 0);
    // One pixel each with full, half and no alpha. The last keeps a white colour under alpha 0, so
    // a draw that ignored alpha would show it.
    src.Set(0, 0, 0xFF102030);
    src.Set(1, 0, 0x80FFFFFF);
    src.Set(2, 0, 0x00FFFFFF);
    // Built after the alpha values are set, since the transparent draw at 1 reads the codes for
    // these pixels.
    src.BuildRunCodes();

    SUBCASE("untransparent, unweighted: copied whole with the alpha bytes") {
        Paint(dst, 0);
        softref::ApplySettings(WholeArea(3, 1));
        DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(1, 0) == 0x80FFFFFF);
        CHECK(dst.Get(2, 0) == 0x00FFFFFF);
    }
    SUBCASE("with brightness every pixel is blended by its alpha") {
        Paint(dst, 0);
        softref::ApplySettings(WholeArea(3, 1, 0, 0, 0xFEFFFFFF));  // byte 3 is no brightness: still a copy
        DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(1, 0) == 0x80FFFFFF);
        Paint(dst, 0);
        // Blue 254 alone turns the copy into a blend. The second pixel gives 255 * 128 >> 8 = 127
        // in red and green, and 254 * 128 >> 8 = 127 in blue.
        softref::ApplySettings(WholeArea(3, 1, 0, 0, 0xFFFFFE));
        DrawMemImg(dst.view(), src.view(), 0, 0, 0, nullptr, softref::AppliedSettings());
        CHECK(dst.Get(0, 0) == 0x000F1F2E);  // alpha 255 weighs too: (48 * 254 / 255) * 255 >> 8 = 46
        CHECK(dst.Get(1, 0) == 0x007F7F7F);
        CHECK(dst.Get(2, 0) == 0);
    }
    SUBCASE("transparent: alpha 255 copied with its alpha byte, 128 changes bytes 0 to 2 only") {
        // Transparency 1 may take the run codes and 2 reads each pixel; for alpha sources both
        // must give the same result.
        for (int trans : {1, 2}) {
            // Byte 3 of the target is set to 0x11 so that it can be told whether a pixel replaced
            // it or kept it.
            Paint(dst, 0x11000000);
            softref::ApplySettings(WholeArea(3, 1));
            DrawMemImg(dst.view(), src.view(), 0, 0, trans, nullptr, softref::AppliedSettings());
            CHECK(dst.Get(0, 0) == 0xFF102030);
            CHECK(dst.Get(1, 0) == 0x117F7F7F);
            CHECK(dst.Get(2, 0) == 0x11000000);
        }
    }
}

TEST_CASE("DrawMemImg long opaque runs at every alignment match the reference") {
    // Runs of 64 pixels take the wide spans; each start column shifts where
    // they begin against the target's 16-byte boundaries.
    InitMemImgTables();
    softref::Rng rng(31);
    for (int kind = 0; kind < 2; ++kind) {
        TestImage src, dst;
        // 71 pixels leave room for a run of 64 and a remainder.
        src.MakeSource(kind, 71, 2, 0, 0, kind ? 0x00010203u : 0x0123u);
        softref::FillRandomSource(src, rng);
        // Random pixels that happen to equal the key are changed in one bit, so no transparent
        // pixel breaks a row and the long runs stay whole.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 71; ++x)
                if (src.Get(x, y) == src.base()->transColor) src.Set(x, y, src.base()->transColor ^ 0x20);
        src.BuildRunCodes();
        // The furthest start is column 8, and 8 + 71 = 79 fits in 90. No draw is clipped, which
        // the run codes require.
        dst.MakeTarget(kind, 90, 3, 9);
        for (int mode : {0, 1, 2, 3, 4, 10, 11})
            for (int p : {1, 77, 128, 200, 255})
                for (int x = 0; x < 9; ++x)
                    for (int trans : {1, 0}) {  // the run codes, then the per-pixel path
                        Settings s = WholeArea(90, 3, mode, p);
                        s.mmx = int(rng.Below(2));
                        // The target is not reset between draws, so each one blends over the
                        // result of the last, and the expected buffer must be copied afresh each
                        // time.
                        std::vector<uint8_t> expect = dst.buffer();
                        softref::RefDraw(s, dst, src, x, 1, trans, nullptr, expect);
                        softref::ApplySettings(s);
                        DrawMemImg(dst.view(), src.view(), x, 1, trans, nullptr, softref::AppliedSettings());
                        INFO("kind " << kind << " mode " << mode << " P " << p << " at " << x << " trans " << trans);
                        REQUIRE(dst.buffer() == expect);
                    }
    }
}

TEST_CASE("DrawMemImg matches the reference in every combination") {
    InitMemImgTables();
    softref::Rng rng(2024);
    const int modes[] = {0, 1, 2, 3, 4, 5, 10, 11, 12};
    // Includes both ends of the range, 252 (the top of the 6-bit levels), and 254 next to the copy
    // shortcut at 255.
    const int params[] = {0, 1, 77, 128, 252, 254, 255};
    const uint32_t brights[] = {0xFFFFFF, 0x80FF40, 0x00FEFFFF};
    // Positions: inside (run codes possible), over the left-top edge, over the
    // right-bottom edge.
    const int positions[][2] = {{4, 3}, {-2, -1}, {60, 8}};
    int draws = 0;
    for (int kind = 0; kind < 2; ++kind) {
        for (int form = 0; form < 3; ++form) {
            for (int size = 0; size < 2; ++size) {
                int sw = size ? 67 : 13, sh = size ? 3 : 5;  // 67: runs longer than 64
                TestImage src, blend, dst;
                src.MakeSource(kind, sw, sh, form == 1, form == 2, rng.Next());
                softref::FillRandomSource(src, rng);
                // The blend image is one column wider than the source, which is allowed, and a
                // draw that assumed equal widths would go wrong from the second row on.
                softref::MakeBlendImage(blend, sw + 1, sh, rng);
                dst.MakeTarget(kind, 75, 12, rng.Next());
                for (int mode : modes)
                    for (int p : params)
                        for (uint32_t b : brights)
                            for (int gate = 0; gate < 2; ++gate)
                                for (int trans = 0; trans < 3; ++trans) {
                                    Settings s;
                                    s.mode = mode;
                                    s.param = p;
                                    s.brightness = b;
                                    // One pixel smaller than the target on each side, so clipping
                                    // has to follow the area and not just the edge of the buffer.
                                    s.area = {1, 1, 74, 11};
                                    s.mmx = int(rng.Below(2));
                                    s.border = int(rng.Below(256));
                                    s.range = int(rng.Below(256));
                                    // About one draw in four marks the codes invalid, which sends
                                    // even an unclipped transparent draw along the per-pixel path.
                                    // The others rebuild them.
                                    if (rng.Below(4) == 0)
                                        src.base()->runCodesValid = 0;
                                    else
                                        src.BuildRunCodes();
                                    const int* pos = positions[rng.Below(3)];
                                    TestImage* bl = gate ? &blend : nullptr;
                                    // Taken before either draw. Results pile up in the target, so
                                    // a failure depends on the draws before it and on the fixed
                                    // seed.
                                    std::vector<uint8_t> expect = dst.buffer();
                                    softref::RefDraw(s, dst, src, pos[0], pos[1], trans, bl, expect);
                                    softref::ApplySettings(s);
                                    DrawMemImg(dst.view(), src.view(), pos[0], pos[1], trans,
                                               gate ? blend.view() : nullptr, softref::AppliedSettings());
                                    ++draws;
                                    // Names the whole combination, because the loops around it
                                    // would otherwise not show which draw failed.
                                    INFO("kind " << kind << " form " << form << " width " << sw << " mode " << mode
                                                 << " P " << p << " brightness " << b << " gate " << gate
                                                 << " trans " << trans << " mmx " << s.mmx << " at " << pos[0]
                                                 << "," << pos[1] << " run codes " << src.base()->runCodesValid);
                                    REQUIRE(dst.buffer() == expect);
                                }
            }
        }
    }
    CHECK(draws > 0);
}

TEST_CASE("a draw obeys the settings it is given, not the ones applied before it") {
    InitMemImgTables();
    Settings own = WholeArea(40, 30, 2, 160, 0x80C040);  // add at 160, a brightness, a smaller area
    // Cuts into each side of the 40 x 30 target, so a draw that used the other area would write
    // outside this one.
    own.area = {5, 6, 33, 25};
    const Settings other = WholeArea(40, 30);  // copy over the whole target
    // The same four values in the engine's own type, which is what the draws receive as an
    // argument.
    const DrawSettings ownSettings{own.mode, own.param, own.brightness, own.area};
    TestImage src;
    src.MakeSource(1, 12, 10, 0, 0, 0x00123456);
    softref::Rng rng(7);
    softref::FillRandomSource(src, rng);
    src.BuildRunCodes();

    // Against the reference, which reads the settings it is given.
    for (int trans : {0, 1}) {
        CAPTURE(trans);
        TestImage dst;
        dst.MakeTarget(1, 40, 30, 3);
        std::vector<uint8_t> want = dst.buffer();
        softref::ApplySettings(own);
        softref::RefDraw(own, dst, src, 3, 4, trans, nullptr, want);
        // Applied last before the draw. If the draw read the applied settings, it would copy over
        // the whole target and not add within the area.
        softref::ApplySettings(other);
        DrawMemImg(dst.view(), src.view(), 3, 4, trans, nullptr, ownSettings);
        CHECK(dst.buffer() == want);
    }
    {
        TestImage dst;
        dst.MakeTarget(1, 40, 30, 4);
        const IntRect rect{0, 0, 40, 30};
        std::vector<uint8_t> want = dst.buffer();
        softref::ApplySettings(own);
        // RefFill works on the copy with the first settings; the second ones are then applied as
        // before, and the fill must ignore them.
        softref::RefFill(own, dst, &rect, 0x00336699, want);
        softref::ApplySettings(other);
        FillBoxMemImg(dst.view(), &rect, 0x00336699, ownSettings);
        CHECK(dst.buffer() == want);
    }

    // The stretched and polygon draws: the same pixels as under the settings applied before them.
    const MemImgVertex triangle[3] = {{2, 3, 0, 0}, {36, 8, 12, 0}, {10, 28, 0, 10}};
    const int32_t quad[8] = {1, 2, 38, 5, 4, 27, 35, 29};
    struct Draw {
        const char* name;
        // Each entry performs one draw, with the settings passed in or, for null, with the applied
        // ones. One loop can then compare the two ways for the same arguments.
        std::function<void(MEMIMG* target, const DrawSettings* settings)> draw;  // null: under AppliedSettings()
    } draws[] = {
        {"stretched",
         [&](MEMIMG* t, const DrawSettings* s) {
             const IntRect rect{38, 1, 2, 28};  // mirrored
             s ? DrawExtendMemImg(t, src.view(), &rect, 1, nullptr, *s)
               : DrawExtendMemImg(t, src.view(), &rect, 1, nullptr, softref::AppliedSettings());
         }},
        {"textured triangle",
         [&](MEMIMG* t, const DrawSettings* s) {
             s ? DrawTriangleMemImg(t, src.view(), triangle, 1, nullptr, 0, *s)
               : DrawTriangleMemImg(t, src.view(), triangle, 1, nullptr, 0, softref::AppliedSettings());
         }},
        {"flat triangle",
         [&](MEMIMG* t, const DrawSettings* s) {
             s ? DrawTriangleMemImg(t, nullptr, triangle, 0, nullptr, 0x00A0B0C0, *s)
               : DrawTriangleMemImg(t, nullptr, triangle, 0, nullptr, 0x00A0B0C0, softref::AppliedSettings());
         }},
        {"quadrangle",
         [&](MEMIMG* t, const DrawSettings* s) {
             s ? DrawQuadMemImg(t, src.view(), quad, 1, nullptr, *s) : DrawQuadMemImg(t, src.view(), quad, 1, nullptr, softref::AppliedSettings());
         }},
        {"rotated",
         [&](MEMIMG* t, const DrawSettings* s) {
             s ? DrawRotaMemImg(t, src.view(), 20, 15, 0.7f, 1.5f, 1, 0, nullptr, *s)
               : DrawRotaMemImg(t, src.view(), 20, 15, 0.7f, 1.5f, 1, 0, nullptr, softref::AppliedSettings());
         }},
        {"rotated and turned",
         [&](MEMIMG* t, const DrawSettings* s) {
             s ? DrawRotaMemImg(t, src.view(), 20, 15, 0.7f, 1.5f, 1, 1, nullptr, *s)
               : DrawRotaMemImg(t, src.view(), 20, 15, 0.7f, 1.5f, 1, 1, nullptr, softref::AppliedSettings());
         }},
    };
    for (const Draw& d : draws) {
        CAPTURE(d.name);
        TestImage given, reference;
        // Both targets are made with the same arguments, so they start with equal contents and can
        // be compared byte for byte.
        given.MakeTarget(1, 40, 30, 5);
        reference.MakeTarget(1, 40, 30, 5);
        const std::vector<uint8_t> before = given.buffer();
        // The reference target is drawn with these settings applied. They are replaced before the
        // second draw, which gets the same values as its argument.
        softref::ApplySettings(own);
        d.draw(reference.view(), nullptr);
        softref::ApplySettings(other);
        d.draw(given.view(), &ownSettings);
        // Without this, two draws that both did nothing would pass the comparison below.
        CHECK(given.buffer() != before);  // it drew
        CHECK(given.buffer() == reference.buffer());
        CHECK(given.GuardsIntact());
        // Nothing outside the given area.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                if (x < own.area.left || x >= own.area.right || y < own.area.top || y >= own.area.bottom) {
                    TestImage& g = given;
                    // An offset into the whole buffer, leading guard included, so it indexes the
                    // copy made before the draw as well.
                    const size_t at = size_t(g.pixel(x, y) - g.buffer().data());
                    if (g.buffer()[at] != before[at]) FAIL_CHECK("pixel ", x, ", ", y, " outside the area changed");
                }
    }
}

namespace {

// A sprite row made of runs of one to twelve pixels, each transparent, opaque or partly
// transparent: the short rims of a small sprite, and blocks of eight of every mixture.
void PaintRuns(TestImage& src, softref::Rng& rng) {
    for (int y = 0; y < int(src.view()->height); ++y)
        for (int x = 0; x < int(src.view()->width);) {
            // One class is drawn for the whole run: 0 is transparent, 1 opaque and 2 partly
            // transparent.
            const uint32_t cls = rng.Below(3);
            // The inner loop moves x on and the outer one has no step of its own. A run has at
            // least one pixel, so the outer loop ends; the row's end cuts a run short.
            for (int n = 1 + int(rng.Below(12)); n > 0 && x < int(src.view()->width); --n, ++x) {
                // Partly transparent pixels take a new alpha of 1 to 254 each, which keeps them
                // clear of both special values.
                const uint32_t a = cls == 0 ? 0 : cls == 1 ? 255
                                                           : 1 + rng.Below(254);
                src.Set(x, y, (rng.Next() & 0xFFFFFF) | a << 24);
            }
        }
}

}  // namespace

TEST_CASE(
    "DrawMemImg small sprites: the alpha copy follows its run codes, read again when they change, and the half "
    "blend, at every level, unclipped and clipped") {
    InitMemImgTables();
    softref::Rng rng(66);
    // Sizes about the small sprites' bounds (8 to 64 pixels a side) and blocks of eight and sixteen.
    const int sizes[][2] = {{8, 8}, {9, 3}, {13, 9}, {32, 32}, {33, 5}, {40, 17}, {64, 64}, {63, 2}, {7, 7}, {65, 3}, {16, 65}};
    // Unclipped at three alignments, then over each edge of the area (the general road).
    const int places[][2] = {{2, 2}, {3, 2}, {5, 3}, {-3, 2}, {2, -4}, {15, 2}, {2, 13}};  // in a target 12 x 10 larger
    for (int level = softdraw::kSimdPlain; level <= softdraw::SupportedSimdLevel(); ++level) {
        // Pins the draws to this level; the call with -1 at the end of the test gives the choice
        // back, so later tests are not held to the last one.
        softdraw::ForceSimdLevel(level);
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            CAPTURE(level);
            CAPTURE(w);
            CAPTURE(h);
            TestImage dst;
            // Twelve wider and ten taller than the sprite, so (5, 3) still fits for each size,
            // while 15 across or 13 down goes over the edge by 3 pixels.
            dst.MakeTarget(1, w + 12, h + 10, rng.Next());
            const Settings s = WholeArea(w + 12, h + 10);
            // Compares one draw with the reference on the current target. The reference goes first
            // because it needs the pixels from before the draw.
            auto check = [&](TestImage& src, int x, int y, int trans, const Settings& settings) {
                CAPTURE(x);
                CAPTURE(y);
                CAPTURE(trans);
                std::vector<uint8_t> want = dst.buffer();
                softref::RefDraw(settings, dst, src, x, y, trans, nullptr, want);
                softref::ApplySettings(settings);
                DrawMemImg(dst.view(), src.view(), x, y, trans, nullptr, softref::AppliedSettings());
                REQUIRE(dst.buffer() == want);
                REQUIRE(dst.GuardsIntact());
            };
            // Five sprites of one size in turn, more than the draws keep the codes of, twice.
            TestImage sprites[5];
            for (TestImage& src : sprites) {
                src.MakeSource(1, w, h, 1, 0, 0);
                PaintRuns(src, rng);
                src.BuildRunCodes();
            }
            // The second round returns to sprites whose codes the later ones have displaced in the
            // meantime, so they have to be read again and still match.
            for (int round = 0; round < 2; ++round)
                for (TestImage& src : sprites)
                    for (const auto& at : places) check(src, at[0], at[1], 1, s);
            TestImage& src = sprites[0];
            // Pixels changed under codes still marked valid: the draw follows the codes.
            for (int y = 0; y < h; ++y) src.Set(int(rng.Below(uint32_t(w))), y, 0x00FFFFFF & rng.Next());
            // The last corner becomes opaque while the codes still describe the pixel it replaced.
            src.Set(w - 1, h - 1, 0xFF123456);
            check(src, 2, 2, 1, s);
            // The codes made again in place, the same bytes' address: the draw follows the new ones.
            src.BuildRunCodes();
            // The first draw meets the changed codes, and the second, one column on, meets them
            // again unchanged.
            check(src, 2, 2, 1, s);
            check(src, 3, 2, 1, s);
            // The half blend of a direct source of the same size, keyed (transparent 2) and not, both kinds.
            for (int kind = 0; kind < 2; ++kind) {
                TestImage plain, target;
                plain.MakeSource(kind, w, h, 0, 0, kind ? 0x00010203u : 0x0123u);
                softref::FillRandomSource(plain, rng);
                target.MakeTarget(kind, w + 12, h + 10, rng.Next());
                // Mode 1 at 128 is the half blend, which has its own packed form on the per-pixel
                // path.
                const Settings half = WholeArea(w + 12, h + 10, 1, 128);
                // Transparency 2 is used and not 1, because an unclipped draw with 1 could take
                // the run codes and miss the half blend being tested.
                for (int trans : {0, 2})
                    for (const auto& at : places) {
                        CAPTURE(kind);
                        std::vector<uint8_t> want = target.buffer();
                        softref::RefDraw(half, target, plain, at[0], at[1], trans, nullptr, want);
                        softref::ApplySettings(half);
                        DrawMemImg(target.view(), plain.view(), at[0], at[1], trans, nullptr, softref::AppliedSettings());
                        REQUIRE(target.buffer() == want);
                        REQUIRE(target.GuardsIntact());
                    }
            }
        }
    }
    softdraw::ForceSimdLevel(-1);
}
