// The span kernels of the polygon draws: worked values of every blend mode,
// through a triangle and through the rotated draw; every combination of
// target kind, source form, blend mode, parameter, brightness, blend image and
// transparency against the plain reference; the flat fill; and a fingerprint
// of each mode's output so that any later change to a kernel shows.
#include <doctest/doctest.h>

#include <cstdio>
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

// The values enter the seeds as kind * 3 + form, so reordering them changes the fixtures' contents
// and with them the fingerprints.
enum Form { kDirect,
            kAlpha,
            kPalette };

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(v));
    return text;
}

// One row of the worked-value table. The rows are filled by position, so a field added or moved
// here has to be matched in each of them.
struct Worked {
    const char* what;
    int kind;
    Form form;
    uint32_t texel;  // stored value (an alpha source's alpha included); palette: entry 5's colour
    // For a palette source this is an index, not a colour: the row with key 5 skips texels that
    // hold index 5.
    uint32_t key;
    uint32_t target;
    int mode, param;
    // Nonzero skips texels equal to the key. For alpha sources it also changes the rounding: at
    // alpha 255 a copied 0xFF stays 0xFF with it on and becomes 0xFE with it off.
    int trans;
    bool gate;  // every gate weight 255
    uint32_t want;
};

// One texel over one target pixel, through a triangle and through the rotated
// draw, both of which must give `want`.
void CheckWorked(const Worked& c) {
    TestImage src, dst, blend;
    src.MakeSource(c.kind, 2, 2, c.form == kAlpha, c.form == kPalette, c.key);
    // A palette image gets the colour in entry 5 and index 5 in its pixels; entries are 32 bits
    // wide for kind 1 and 16 for kind 0.
    if (c.form == kPalette) {
        if (c.kind)
            static_cast<uint32_t*>(src.base()->palette)[5] = c.texel;
        else
            static_cast<uint16_t*>(src.base()->palette)[5] = uint16_t(c.texel);
        polyref::Paint(src, 5);
    } else {
        polyref::Paint(src, c.texel);
    }
    Rng rng(1);
    softref::MakeBlendImage(blend, 2, 2, rng);
    dst.MakeTarget(c.kind, 6, 6, 1);
    Settings s = polyref::Over(dst, c.mode, c.param);
    s.border = 0;  // range 0, border 0: weight 255 for every byte
    softref::ApplySettings(s);

    polyref::Paint(dst, c.target);
    // Two texels stretch over eight pixels. The triangle runs past the 6 by 6 target, and pixel
    // (1, 1) lies well inside it.
    const MemImgVertex v[3] = {{0, 0, 0, 0}, {8, 0, 2, 0}, {0, 8, 0, 2}};
    DrawTriangleMemImg(dst.view(), src.view(), v, c.trans, c.gate ? blend.view() : nullptr, 0, softref::AppliedSettings());
    const std::string tri = std::string(c.what) + " (triangle): got " + Hex(dst.Get(1, 1));
    CHECK_MESSAGE(dst.Get(1, 1) == c.want, tri);

    // The first draw changed the target, so it is painted again; a blending mode would otherwise
    // start from its own result.
    polyref::Paint(dst, c.target);
    DrawRotaMemImg(dst.view(), src.view(), 3, 3, 0.0f, 1.0f, c.trans, 0, c.gate ? blend.view() : nullptr, softref::AppliedSettings());
    const std::string rot = std::string(c.what) + " (rotated): got " + Hex(dst.Get(3, 3));
    CHECK_MESSAGE(dst.Get(3, 3) == c.want, rot);
    CHECK(dst.GuardsIntact());
}

// Source forms with fixed random content.
struct Fixture {
    TestImage src, blend, dst;
    // Everything in it follows from kind, form and seed, so two fixtures made with the same
    // arguments start out identical; the palette test below relies on that.
    Fixture(int kind, Form form, uint32_t seed) {
        Rng rng(seed);
        src.MakeSource(kind, 9, 7, form == kAlpha, form == kPalette, kind ? 0x00C0FFEE : 0x1234);
        // For a palette source the key is compared with the index, so the colour key given above
        // is replaced by index 3.
        if (form == kPalette) src.base()->transColor = 3;
        // Source and blend image draw from one generator in this order; swapping the calls changes
        // both contents and so the fingerprints.
        softref::FillRandomSource(src, rng);
        softref::MakeBlendImage(blend, 9, 7, rng);
        dst.MakeTarget(kind, 24, 20, seed);
    }
};

const int kModes[] = {0, 1, 2, 3, 4, 10, 11};
// 0 and 255 are the ends of the range and 128 is the halfway case. The fingerprint test has its
// own lists, so values can be added here without disturbing its hashes.
const int kParams[] = {0, 1, 77, 128, 254, 255};
// 0xFFFFFE is the smallest step below full brightness, and 0x80FF40 gives each channel a different
// factor.
const uint32_t kBrightness[] = {0xFFFFFF, 0x80FF40, 0xFFFFFE};

// Points reach beyond each side of the 24 by 20 target, and source coordinates beyond the 9 by 7
// source, so clipping is exercised along with blending. For example, x runs from -6 to 29. Braced
// initialisers evaluate left to right, so a seed gives the same triangles with every compiler.
void RandomTriangle(Rng& rng, MemImgVertex v[3]) {
    for (int i = 0; i < 3; ++i)
        v[i] = {int32_t(rng.Below(36)) - 6, int32_t(rng.Below(32)) - 6, int32_t(rng.Below(15)) - 3,
                int32_t(rng.Below(13)) - 3};
}

}  // namespace

TEST_CASE("worked values of the span kernels") {
    InitMemImgTables();
    // Many of the surprising values come from two effects. Dividing by 256 loses a step each time:
    // 255 * 255 >> 8 = 254, and a second such factor gives 253. Channels share a word, so a carry
    // can cross into a neighbour: 16-bit 0x1F + 0x01 stops blue at 31 and sets the lowest bit of
    // green, giving 0x3F, and 16-bit subtraction leaves an extra 1 in red, so x - x = 0x0800. A
    // kernel that gave the mathematically exact value would fail here.
    const Worked cases[] = {
        {"copy, alpha 255, transparency off: (s*255 + d) >> 8", 1, kAlpha, 0xFFFFFFFF, 0, 0x77000000, 0, 0, 0, false,
         0x77FEFEFE},
        {"copy, alpha 255, transparency on: the whole texel", 1, kAlpha, 0xFFFFFFFF, 0, 0x77000000, 0, 0, 1, false,
         0xFFFFFFFF},
        {"copy, key differing in byte 3 only is drawn", 1, kDirect, 0x01123456, 0x00123456, 0x0, 0, 0, 1, false,
         0x01123456},
        {"copy, the key itself is skipped", 1, kDirect, 0x00123456, 0x00123456, 0x0, 0, 0, 1, false, 0x0},
        {"copy, palette index equal to the key is skipped", 0, kPalette, 0xFFFF, 5, 0x1111, 0, 0, 1, false, 0x1111},
        {"alpha blend 16-bit P 128: green 0 under 63 gives 31", 0, kDirect, 0x07E0, 0, 0x0000, 1, 128, 0, false,
         31 << 5},
        {"alpha blend 16-bit P 128: green 63 under 0 gives 32", 0, kDirect, 0x0000, 0xFFFF, 0x07E0, 1, 128, 0, false,
         32 << 5},
        {"alpha blend 32-bit P 128: 0 under 255 and 255 under 0 give 127", 1, kDirect, 0x00FF00FF, 0, 0x1200FF00, 1,
         128, 0, false, 0x127F7F7F},
        {"alpha blend at 255 copies", 1, kDirect, 0x89ABCDEF, 0, 0, 1, 255, 0, false, 0x89ABCDEF},
        {"alpha blend 32-bit P 200, alpha 255, transparency on: 199", 1, kAlpha, 0xFF0000FF, 0, 0, 1, 200, 1, false,
         0xC7},
        {"alpha blend 32-bit P 200, alpha 255, transparency off: 198", 1, kAlpha, 0xFF0000FF, 0, 0, 1, 200, 0, false,
         0xC6},
        {"alpha blend 32-bit P 254 gated at 255: 252", 1, kDirect, 0x000000FF, 0, 0, 1, 254, 0, true, 0xFC},
        {"add 16-bit: green 1 + 1 stays 1", 0, kDirect, 0x0020, 0, 0x0020, 2, 255, 0, false, 0x0020},
        {"add 16-bit: green 2 + 2 gives 4", 0, kDirect, 0x0040, 0, 0x0040, 2, 255, 0, false, 0x0080},
        {"subtract 16-bit: 0x001F - 0x0001 = 0x081E", 0, kDirect, 0x0001, 0, 0x001F, 3, 255, 0, false, 0x081E},
        {"subtract 32-bit: blue 0x80 - 0x81 stops at 0", 1, kDirect, 0x00000081, 0, 0x00000080, 3, 255, 0, false,
         0x00010000},
        {"multiply 32-bit alpha 255, transparency off: 253", 1, kAlpha, 0xFFFFFFFF, 0, 0x00FFFFFF, 4, 0, 0, false,
         0x00FDFDFD},
        {"multiply 16-bit alpha 255, transparency off: (29, 61, 29)", 0, kAlpha, 0x00FFFFFF, 0, 0xFFFF, 4, 0, 0,
         false, 29u << 11 | 61u << 5 | 29u},
        {"inverted source 16-bit P 128: a difference of -1 keeps the target", 0, kDirect, 0xFFFF, 0, 0x0020, 10, 128,
         0, false, 0x0020},
        {"inverted source 16-bit P 128 gated at 255: -1 lowers it", 0, kDirect, 0xFFFF, 0, 0x0020, 10, 128, 0, true,
         0x0000},
        {"parameter multiply P 128, white on white: 254 at 32 bits", 1, kDirect, 0x00FFFFFF, 0, 0x00FFFFFF, 11, 128,
         0, false, 0x00FEFEFE},
        {"parameter multiply P 128, white on white: unchanged at 16 bits", 0, kDirect, 0xFFFF, 0, 0xFFFF, 11, 128, 0,
         false, 0xFFFF},
        {"parameter multiply P 255 gated at 255, black on white: 1 at 32 bits", 1, kDirect, 0x0, 1, 0x00FFFFFF, 11,
         255, 0, true, 0x00010101},
        {"parameter multiply P 255 gated at 255, black on white: black at 16 bits", 0, kDirect, 0x0, 1, 0xFFFF, 11,
         255, 0, true, 0x0000},
        {"add 16-bit: 0x1F + 0x01 = 0x3F", 0, kDirect, 0x0001, 0, 0x001F, 2, 255, 0, false, 0x003F},
        {"add 32-bit gated at 255: s - 1 up to 128, s - 2 above", 1, kDirect, 0x00018180, 0, 0, 2, 255, 0, true,
         0x00007F7F},
        {"add 32-bit: red 254 + 2 saturates and sets byte 3", 1, kDirect, 0x00020000, 0, 0x00FE0000, 2, 255, 0, false,
         0x01FF0000},
        {"subtract 16-bit: 0x8410 - 0x4208 = 0x4A08", 0, kDirect, 0x4208, 0, 0x8410, 3, 255, 0, false, 0x4A08},
        {"subtract 16-bit: x - x = 0x0800", 0, kDirect, 0x1234, 0, 0x1234, 3, 255, 0, false, 0x0800},
        {"subtract 32-bit: (0x80,0x80,0x80) - (0x40,0x40,0x40)", 1, kDirect, 0x00404040, 0, 0xAA808080, 3, 255, 0,
         false, 0x00414140},
        {"subtract 32-bit gated at 255: 255 goes as 253", 1, kDirect, 0x000000FF, 0, 0x000000FF, 3, 255, 0, true,
         0x00010102},
        {"multiply 32-bit: white by white gives 254, byte 3 kept", 1, kDirect, 0x00FFFFFF, 0, 0xFFFFFFFF, 4, 0, 0,
         false, 0xFFFEFEFE},
        {"multiply 16-bit: white by white gives (30, 62, 30)", 0, kDirect, 0xFFFF, 0, 0xFFFF, 4, 0, 0, false,
         30u << 11 | 62u << 5 | 30u},
        {"multiply gated at 255: 253 per channel", 1, kDirect, 0x00FFFFFF, 0, 0x00FFFFFF, 4, 0, 0, true, 0x00FDFDFD},
        {"multiply, alpha 0 with transparency on writes black", 1, kAlpha, 0x00FFFFFF, 0, 0x33FFFFFF, 4, 0, 1, false,
         0x33000000},
        {"inverted source 16-bit P 255: texel 0 gives 0xFFFF", 0, kDirect, 0x0000, 0xFFFF, 0x1234, 10, 255, 0, false,
         0xFFFF},
        {"inverted source 16-bit P 255: texel 0xF800 gives 0x07FF", 0, kDirect, 0xF800, 0, 0x0000, 10, 255, 0, false,
         0x07FF},
        {"inverted source 32-bit P 255: 0 over 0 gives 254", 1, kDirect, 0x00000000, 1, 0x55000000, 10, 255, 0,
         false, 0x55FEFEFE},
        {"parameter multiply green exception: a 129, green 1 over 2 gives 1", 0, kAlpha, 129u << 16 | 1u << 5, 0,
         2u << 5, 11, 255, 0, false, 1u << 5},
        {"parameter multiply 16-bit P 100, red 31 under black: 19", 0, kDirect, 0x0000, 0xFFFF, 31u << 11, 11, 100, 0,
         false, 19u << 11},
        {"parameter multiply 16-bit alpha 255, transparency off: 18", 0, kAlpha, 255u << 16, 0, 31u << 11, 11, 100, 0,
         false, 18u << 11},
        {"parameter multiply 16-bit alpha 255, transparency on: 19", 0, kAlpha, 255u << 16, 0, 31u << 11, 11, 100, 1,
         false, 19u << 11},
    };
    // A wrong row is reported by CHECK_MESSAGE and the loop goes on, so one run shows all the rows
    // that fail.
    for (const Worked& c : cases) CheckWorked(c);
}

// Each fixture sees 7 modes, 6 parameters, 3 brightnesses, gate and transparency both ways and 3
// triangles, 1512 draws in all. The target is not reset between them, so later draws blend over
// earlier results.
TEST_CASE("textured triangles match the reference in every combination") {
    InitMemImgTables();
    for (int kind = 0; kind < 2; ++kind) {
        for (Form form : {kDirect, kAlpha, kPalette}) {
            Fixture f(kind, form, uint32_t(100 + kind * 3 + form));
            Rng rng(uint32_t(7 + kind * 3 + form));
            for (int mode : kModes)
                for (int param : kParams)
                    for (uint32_t brightness : kBrightness)
                        for (int gate = 0; gate < 2; ++gate)
                            for (int trans = 0; trans < 2; ++trans) {
                                Settings s = polyref::Over(f.dst, mode, param, brightness);
                                s.border = 100;
                                s.range = 60;
                                softref::ApplySettings(s);
                                // The reference is handed border and range through its source
                                // description, while the engine gets them from the applied
                                // settings; taking both from s keeps the two sides equal.
                                polyref::Source src{&f.src, gate ? &f.blend : nullptr, trans, s.border, s.range};
                                for (int i = 0; i < 3; ++i) {
                                    MemImgVertex v[3];
                                    RandomTriangle(rng, v);
                                    // The canvas takes the target's pixels before the engine
                                    // draws, so both start from the same image.
                                    Canvas ref(f.dst);
                                    polyref::RefTriangle(s, ref, &src, v, 0);
                                    DrawTriangleMemImg(f.dst.view(), f.src.view(), v, trans,
                                                       gate ? f.blend.view() : nullptr, 0, softref::AppliedSettings());
                                    REQUIRE_MESSAGE(f.dst.buffer() == ref.buf,
                                                    "kind " << kind << " form " << form << " mode " << mode << " P "
                                                            << param << " brightness " << Hex(brightness) << " gate " << gate << " trans " << trans);
                                }
                            }
            CHECK(f.dst.GuardsIntact());
        }
    }
}

TEST_CASE("flat triangles: worked values and the reference") {
    InitMemImgTables();
    // At (5, 5), the far corner of a 6 by 6 target, x + y is 10 and still under 12, so this covers
    // those targets entirely. Its source coordinates are zero because a flat fill has no source.
    const MemImgVertex big[3] = {{0, 0, 0, 0}, {12, 0, 0, 0}, {0, 12, 0, 0}};

    // 0x80 + 0x80 = 0x100: byte 0 saturates at 0xFF and its carry stays behind as a 1 in byte 1,
    // giving 0x01FF.
    SUBCASE("32-bit add: 0x80 + 0x80 gives byte 0 0xFF and byte 1 0x01") {
        TestImage dst;
        dst.MakeTarget(1, 6, 6, 1);
        polyref::Paint(dst, 0x80);
        softref::ApplySettings(polyref::Over(dst, 2, 255));
        DrawTriangleMemImg(dst.view(), nullptr, big, 0, nullptr, 0x80, softref::AppliedSettings());
        CHECK(dst.Get(1, 1) == 0x000001FF);
    }
    SUBCASE("copy writes the colour bit for bit; 16-bit targets its low 16 bits") {
        TestImage d32, d16;
        d32.MakeTarget(1, 6, 6, 1);
        d16.MakeTarget(0, 6, 6, 1);
        softref::ApplySettings(polyref::Over(d32));
        DrawTriangleMemImg(d32.view(), nullptr, big, 0, nullptr, 0xDEADBEEF, softref::AppliedSettings());
        DrawTriangleMemImg(d16.view(), nullptr, big, 0, nullptr, 0xDEADBEEF, softref::AppliedSettings());
        CHECK(d32.Get(2, 2) == 0xDEADBEEF);
        CHECK(d16.Get(2, 2) == 0xBEEF);
    }
    // Both targets come from seed 9 and so start equal; 0xFFFFA5C3 and 0x0000A5C3 differ only in
    // the high half, which must not leak into the channels during blending.
    SUBCASE("a 16-bit colour above 0xFFFF acts as its low 16 bits in every mode") {
        for (int mode : kModes)
            for (uint32_t brightness : kBrightness) {
                TestImage a, b;
                a.MakeTarget(0, 8, 8, 9);
                b.MakeTarget(0, 8, 8, 9);
                softref::ApplySettings(polyref::Over(a, mode, 128, brightness));
                DrawTriangleMemImg(a.view(), nullptr, big, 0, nullptr, 0xFFFFA5C3, softref::AppliedSettings());
                DrawTriangleMemImg(b.view(), nullptr, big, 0, nullptr, 0x0000A5C3, softref::AppliedSettings());
                CHECK_MESSAGE(a.buffer() == b.buffer(), "mode " << mode);
                CHECK(a.GuardsIntact());
            }
    }
    SUBCASE("every mode, parameter and brightness against the reference") {
        for (int kind = 0; kind < 2; ++kind) {
            TestImage dst;
            dst.MakeTarget(kind, 24, 20, 5);
            Rng rng(uint32_t(61 + kind));
            for (int mode : {0, 1, 2, 3, 4, 5, 10, 11, 12})
                for (int param : kParams)
                    for (uint32_t brightness : kBrightness) {
                        Settings s = polyref::Over(dst, mode, param, brightness);
                        softref::ApplySettings(s);
                        for (int i = 0; i < 3; ++i) {
                            MemImgVertex v[3];
                            RandomTriangle(rng, v);
                            const uint32_t color = rng.Next();
                            Canvas ref(dst);
                            polyref::RefTriangle(s, ref, nullptr, v, color);
                            // Transparency is passed as 1 although there is no source. The
                            // reference is told nothing of it, so this also checks that it has no
                            // effect on a flat fill.
                            DrawTriangleMemImg(dst.view(), nullptr, v, 1, nullptr, color, softref::AppliedSettings());
                            REQUIRE_MESSAGE(dst.buffer() == ref.buf, "kind " << kind << " mode " << mode << " P "
                                                                             << param << " brightness "
                                                                             << Hex(brightness));
                        }
                    }
            CHECK(dst.GuardsIntact());
        }
    }
}

// A fixed pseudo-random set of textured and flat triangles per blend mode, on
// both kinds, every source form and variant; the fingerprints were taken from
// output that matches the reference above.
TEST_CASE("fingerprints of each blend mode's output") {
    // The hashes depend on the seeds, on the nesting and order of the loops and on each random
    // number drawn, as well as on the kernels. Changing the test or its helpers can alter them
    // with the drawing code untouched.
    InitMemImgTables();
    struct Expect {
        int mode;
        uint64_t hash;
    };
    const Expect expected[] = {
        {0, 0x9c58a84590cdf353ull},
        {1, 0x33b7e5f591490da4ull},
        {2, 0x43f1a4f5f59c1968ull},
        {3, 0x1317f96a708a03f8ull},
        {4, 0x60229ad57c8dcae0ull},
        {10, 0xdd09f0b88f71e06aull},
        {11, 0xe72d7c473babc6a9ull},
    };
    bool printed = false;
    for (const Expect& e : expected) {
        // One hash runs through all six fixtures of a mode, each call taking the previous value,
        // so it can't tell which kind or form changed; the reference tests above can.
        uint64_t h = 1469598103934665603ull;
        for (int kind = 0; kind < 2; ++kind)
            for (Form form : {kDirect, kAlpha, kPalette}) {
                Fixture f(kind, form, uint32_t(500 + kind * 3 + form));
                // Seeded by mode and not by fixture, so all six fixtures of a mode get the same
                // triangles.
                Rng rng(uint32_t(900 + e.mode));
                for (int param : {1, 128, 200, 255})
                    for (uint32_t brightness : {0xFFFFFFu, 0x20C0FFu})
                        for (int gate = 0; gate < 2; ++gate)
                            for (int trans = 0; trans < 2; ++trans) {
                                Settings s = polyref::Over(f.dst, e.mode, param, brightness);
                                s.border = 90;
                                s.range = 40;
                                softref::ApplySettings(s);
                                MemImgVertex v[3];
                                for (int i = 0; i < 4; ++i) {
                                    RandomTriangle(rng, v);
                                    DrawTriangleMemImg(f.dst.view(), f.src.view(), v, trans,
                                                       gate ? f.blend.view() : nullptr, 0, softref::AppliedSettings());
                                }
                                // After four textured triangles comes one flat one. The colour is
                                // drawn in a later statement than the corners, which keeps the
                                // order of random numbers fixed.
                                RandomTriangle(rng, v);
                                DrawTriangleMemImg(f.dst.view(), nullptr, v, 0, nullptr, rng.Next(), softref::AppliedSettings());
                            }
                CHECK(f.dst.GuardsIntact());
                // Only the finished target is hashed, after 32 combinations of five triangles, so
                // a difference that later draws cover up completely does not show.
                h = polyref::Fingerprint(f.dst.buffer(), h);
            }
        // The heading is printed once, before the first mismatch; each mismatch follows in the
        // form of a row of the table above. New values belong there only while the reference tests
        // pass.
        if (h != e.hash && !printed) {
            std::printf("fingerprints:");
            printed = true;
        }
        if (h != e.hash) std::printf(" {%d, 0x%016llxull},", e.mode, static_cast<unsigned long long>(h));
        CHECK_MESSAGE(h == e.hash, "mode " << e.mode);
    }
    if (printed) std::printf("\n");
}

TEST_CASE("a palette source ignores the store's alpha flag") {
    InitMemImgTables();
    for (int kind = 0; kind < 2; ++kind)
        for (int mode : kModes) {
            // Equal arguments give both fixtures the same pixels, palette and key, so the flag set
            // next is the only difference between them.
            Fixture plain(kind, kPalette, 77), flagged(kind, kPalette, 77);
            flagged.src.base()->hasAlpha = 1;
            softref::ApplySettings(polyref::Over(plain.dst, mode, 128));
            Rng rng(5);
            for (int i = 0; i < 4; ++i) {
                MemImgVertex v[3];
                RandomTriangle(rng, v);
                // Both draw calls are tried with key skipping off and on; the rotated draw is
                // centred on the triangle's first corner, which may lie off the target.
                for (int trans = 0; trans < 2; ++trans) {
                    DrawTriangleMemImg(plain.dst.view(), plain.src.view(), v, trans, nullptr, 0, softref::AppliedSettings());
                    DrawTriangleMemImg(flagged.dst.view(), flagged.src.view(), v, trans, nullptr, 0, softref::AppliedSettings());
                    DrawRotaMemImg(plain.dst.view(), plain.src.view(), v[0].x, v[0].y, 0.4f, 1.2f, trans, 0, nullptr, softref::AppliedSettings());
                    DrawRotaMemImg(flagged.dst.view(), flagged.src.view(), v[0].x, v[0].y, 0.4f, 1.2f, trans, 0,
                                   nullptr, softref::AppliedSettings());
                }
            }
            CHECK_MESSAGE(plain.dst.buffer() == flagged.dst.buffer(), "kind " << kind << " mode " << mode);
            // Put back so that the store is torn down with the flag it was made with.
            flagged.src.base()->hasAlpha = 0;
        }
}
