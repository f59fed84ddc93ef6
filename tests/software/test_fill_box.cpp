// FillBoxMemImg: worked values, rectangles and refusals, and every mode
// against the channel-by-channel reference.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/software/draw_settings.h"
#include "engine/software/memimg_draw.h"
#include "support/memimg_draw_reference.h"

using namespace pusher_engine;

using softref::Settings;
using softref::TestImage;
using softref::WholeArea;

namespace {

// Fills one target of one colour through the engine.
void Clear(TestImage& t, uint32_t color) {
    // Clearing replaces the applied settings, so a caller applies its own mode after this call,
    // not before.
    Settings s = WholeArea(int(t.view()->width), int(t.view()->height));
    softref::ApplySettings(s);
    FillBoxMemImg(t.view(), nullptr, color, softref::AppliedSettings());
}

}  // namespace

// doctest runs the case again from the top for each SUBCASE, so every one starts with a newly made
// target.
TEST_CASE("FillBoxMemImg worked values") {
    InitMemImgTables();
    TestImage t;
    t.MakeTarget(1, 5, 3, 1);

    // 255 * 0x80 = 32640, and 32640 >> 8 = 127 = 0x7F; dividing by 255 would give 128.
    SUBCASE("brightness 0x808080 halves white with a division by 256") {
        softref::ApplySettings(WholeArea(5, 3, 0, 0, 0x808080));
        FillBoxMemImg(t.view(), nullptr, 0x00FFFFFF, softref::AppliedSettings());
        CHECK(t.Get(2, 1) == 0x007F7F7F);
    }
    // 0xF0 + 0x20 = 0x110 in each channel, so all three stop at 0xFF, and the carry out of red
    // ends up as the 1 in byte 3.
    SUBCASE("add in kind 1: 0x00F0F0F0 plus 32 per channel is 0x01FFFFFF") {
        Clear(t, 0x00F0F0F0);
        softref::ApplySettings(WholeArea(5, 3, 2, 255));
        FillBoxMemImg(t.view(), nullptr, 0x00202020, softref::AppliedSettings());
        CHECK(t.Get(0, 0) == 0x01FFFFFF);
    }
    SUBCASE("add in kind 1 sets byte 3 only where red overflowed") {
        Clear(t, 0x0010F0F0);
        softref::ApplySettings(WholeArea(5, 3, 2, 255));
        FillBoxMemImg(t.view(), nullptr, 0x00202020, softref::AppliedSettings());
        CHECK((t.Get(0, 0) >> 24) == 0);
    }
    // 255 * 254 >> 8 = 253 (0xFD) for red and 255 * 255 >> 8 = 254 (0xFE) for green and blue: a
    // brightness byte of 255 still takes one off here.
    SUBCASE("brightness bytes 254 and 255 scale by 254 / 256 and 255 / 256: 255 gives 253 and 254") {
        softref::ApplySettings(WholeArea(5, 3, 0, 0, 0xFEFFFF));
        FillBoxMemImg(t.view(), nullptr, 0x00FFFFFF, softref::AppliedSettings());
        CHECK(t.Get(1, 1) == 0x00FDFEFE);
    }
    SUBCASE("mode 1 at 255 writes the colour exactly, byte 3 included") {
        softref::ApplySettings(WholeArea(5, 3, 1, 255));
        FillBoxMemImg(t.view(), nullptr, 0x12345678, softref::AppliedSettings());
        CHECK(t.Get(4, 2) == 0x12345678);
    }
    CHECK(t.GuardsIntact());
}

// Mode 4 is in neither list because multiply takes effect at parameter 0 as well. The second list
// runs at 200, so it must be the mode and not a zero parameter that stops the draw.
TEST_CASE("FillBoxMemImg parameter 0 leaves modes 1 to 3, 10 and 11 untouched, and modes 5 to 9 and 12 draw nothing") {
    InitMemImgTables();
    for (int kind = 0; kind < 2; ++kind) {
        TestImage t;
        t.MakeTarget(kind, 7, 3, 2);
        std::vector<uint8_t> before = t.buffer();
        for (int mode : {1, 2, 3, 10, 11}) {
            softref::ApplySettings(WholeArea(7, 3, mode, 0));
            FillBoxMemImg(t.view(), nullptr, 0x00808080, softref::AppliedSettings());
        }
        for (int mode : {5, 6, 7, 8, 9, 12, -1}) {
            softref::ApplySettings(WholeArea(7, 3, mode, 200));
            FillBoxMemImg(t.view(), nullptr, 0x00808080, softref::AppliedSettings());
        }
        CHECK(t.buffer() == before);
    }
}

TEST_CASE("FillBoxMemImg kind 0 worked values of the blend rules") {
    InitMemImgTables();
    TestImage t;
    t.MakeTarget(0, 32, 1, 3);
    auto fill = [&](int mode, int param, uint32_t color, uint32_t brightness = 0xFFFFFF) {
        softref::ApplySettings(WholeArea(32, 1, mode, param, brightness));
        FillBoxMemImg(t.view(), nullptr, color, softref::AppliedSettings());
    };
    auto paint = [&](uint32_t (*value)(int)) {
        for (int x = 0; x < 32; ++x) t.Set(x, 0, value(x));
    };

    // The row is repainted for each parameter so that one result can't feed the next. Parameter 0
    // is left out, since there add changes nothing.
    SUBCASE("add keeps white white at every parameter") {
        softref::Rng rng(12);
        for (int p = 1; p < 256; ++p) {
            paint([](int) { return 0xFFFFu; });
            fill(2, p, rng.Next() & 0xFFFF);
            for (int x = 0; x < 32; ++x) REQUIRE(t.Get(x, 0) == 0xFFFF);
        }
    }
    // The 32 pixels carry every red value from 0 to 31, which is why the target is 32 wide.
    // White's red is 31, so 31 becomes 961 >> 5 = 30 and 0 stays 0.
    SUBCASE("multiply by white darkens red one step: (D * 31) >> 5") {
        paint([](int x) { return uint32_t(x) << 11; });
        fill(4, 0, 0xFFFF);
        for (int x = 0; x < 32; ++x) CHECK((t.Get(x, 0) >> 11) == uint32_t(x * 31 >> 5));
    }
    // -31 * 128 / 256 is -15.5; dropping the fraction toward zero gives -15 and so 16, where
    // rounding down would give 15.
    SUBCASE("mode 11 rounds toward the destination: 31 + delta(128, -31) = 16") {
        paint([](int) { return 0xF800u; });
        fill(11, 128, 0);
        CHECK(t.Get(0, 0) == 16u << 11);
    }
    // 31 * 254 >> 8 = 30. At 0x80, 31 * 128 >> 8 = 15 for red and blue and 63 * 128 >> 8 = 31 for
    // the six-bit green.
    SUBCASE("brightness divides by 256: red 31 at 254 gives 30, white at 0x808080 gives 15, 31, 15") {
        fill(0, 0, 0xF800, 0xFEFFFF);
        CHECK(t.Get(5, 0) == 30u << 11);
        fill(0, 0, 0xFFFF, 0x808080);
        CHECK(t.Get(5, 0) == (15u << 11 | 31u << 5 | 15u));
    }
}

TEST_CASE("FillBoxMemImg kind 0 subtract keeps green even") {
    InitMemImgTables();
    TestImage t;
    t.MakeTarget(0, 9, 4, 3);  // random destination pixels
    softref::ApplySettings(WholeArea(9, 4, 3, 77));
    FillBoxMemImg(t.view(), nullptr, 0x1234, softref::AppliedSettings());
    int odd = 0;
    // Bit 5 is the lowest bit of green in a 16-bit pixel, so the sum counts the pixels whose green
    // is odd.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) odd += (t.Get(x, y) >> 5) & 1;
    CHECK(odd == 0);
}

TEST_CASE("FillBoxMemImg rectangles: reversed, none, empty, outside, odd widths") {
    InitMemImgTables();
    TestImage a, b;
    a.MakeTarget(0, 120, 90, 4);
    b.MakeTarget(0, 120, 90, 4);

    // Both images have the same size and seed, so they start equal and their whole buffers can be
    // compared. Right and bottom are exclusive: column 99 is filled, column 100 is not.
    SUBCASE("a reversed rectangle fills the same pixels") {
        softref::ApplySettings(WholeArea(120, 90));
        IntRect r1 = {100, 80, 20, 10}, r2 = {20, 10, 100, 80};
        FillBoxMemImg(a.view(), &r1, 0x7777, softref::AppliedSettings());
        FillBoxMemImg(b.view(), &r2, 0x7777, softref::AppliedSettings());
        CHECK(a.buffer() == b.buffer());
        CHECK(a.Get(20, 10) == 0x7777);
        CHECK(a.Get(99, 79) == 0x7777);
        CHECK(a.Get(100, 79) != 0x7777);
    }
    SUBCASE("no rectangle fills the whole image clipped to the draw area") {
        Settings s = WholeArea(120, 90);
        s.area = {5, 6, 33, 7};  // odd width: the last pixel of the row alone
        softref::ApplySettings(s);
        // The expected buffer is copied and filled by the reference before the engine draws; taken
        // afterwards it would already hold the engine's pixels.
        std::vector<uint8_t> expect = a.buffer();
        softref::RefFill(s, a, nullptr, 0xABCD, expect);
        FillBoxMemImg(a.view(), nullptr, 0xABCD, softref::AppliedSettings());
        CHECK(a.buffer() == expect);
        CHECK(a.Get(32, 6) == 0xABCD);
        CHECK(a.Get(33, 6) != 0xABCD);
    }
    SUBCASE("empty and outside rectangles change nothing") {
        softref::ApplySettings(WholeArea(120, 90));
        std::vector<uint8_t> before = a.buffer();
        const IntRect rects[] = {{10, 10, 10, 50}, {10, 10, 50, 10}, {130, 0, 200, 50}, {-50, -50, -1, 40}};
        for (const IntRect& r : rects) FillBoxMemImg(a.view(), &r, 0xFFFF, softref::AppliedSettings());
        CHECK(a.buffer() == before);
    }
    SUBCASE("a draw area beyond the image is held to the image") {
        Settings s = WholeArea(400, 400);
        softref::ApplySettings(s);
        FillBoxMemImg(a.view(), nullptr, 0x1111, softref::AppliedSettings());
        CHECK(a.Get(119, 89) == 0x1111);
    }
    CHECK(a.GuardsIntact());
}

TEST_CASE("FillBoxMemImg refuses palette and alpha targets") {
    InitMemImgTables();
    // The first pass makes an alpha store, the second a palette store. A refused fill leaves the
    // 0x5A bytes, read back as four bytes per pixel in the first and one in the second.
    for (int palette = 0; palette < 2; ++palette) {
        TestImage t;
        t.MakeStore(1, 4, 4, 1 - palette, palette);
        std::memset(t.view()->pixels, 0x5A, size_t(t.base()->pitch) * 4);
        softref::ApplySettings(WholeArea(4, 4));
        FillBoxMemImg(t.view(), nullptr, 0, softref::AppliedSettings());
        CHECK(t.Get(1, 1) == (palette ? 0x5Au : 0x5A5A5A5Au));
    }
}

TEST_CASE("FillBoxMemImg matches the reference in every mode, parameter and brightness") {
    InitMemImgTables();
    softref::Rng rng(99);
    const int modes[] = {0, 1, 2, 3, 4, 5, 10, 11, 12};
    const int params[] = {0, 1, 100, 128, 254, 255};
    const uint32_t brights[] = {0xFFFFFF, 0x808080, 0x00FE40FF, 0xFF000000};
    for (int kind = 0; kind < 2; ++kind) {
        TestImage t;
        t.MakeTarget(kind, 23, 9, 5);
        for (int mode : modes) {
            for (int p : params) {
                for (uint32_t b : brights) {
                    Settings s = WholeArea(23, 9, mode, p, b);
                    // This leaves a one-pixel frame outside the draw area that must keep its
                    // contents.
                    s.area = {1, 1, 22, 8};
                    // Corners come in any order and can lie off the 23 by 9 image, so reversed and
                    // clipped rectangles are covered too. The braces fix the order of the four
                    // random draws.
                    IntRect rect = {int(rng.Below(30)) - 3, int(rng.Below(12)) - 2, int(rng.Below(30)) - 3,
                                    int(rng.Below(12)) - 2};
                    uint32_t color = rng.Next();
                    // The target is not reset between fills, so each one runs over the result of
                    // the one before, and the expected buffer has to be copied anew each time.
                    std::vector<uint8_t> expect = t.buffer();
                    softref::RefFill(s, t, &rect, color, expect);
                    softref::ApplySettings(s);
                    FillBoxMemImg(t.view(), &rect, color, softref::AppliedSettings());
                    INFO("kind " << kind << " mode " << mode << " P " << p << " brightness " << b);
                    REQUIRE(t.buffer() == expect);
                }
            }
        }
    }
}
