// test_color_convert.cpp - pixel format conversion: fast loops against the general rule.
#include <doctest/doctest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/image/color_convert.h"

using namespace pusher_engine;

namespace {

// Zeroing first gives the fields a preset does not set a known value; the tests then overwrite the
// palette where they need their own colours.
ColorFormatData Preset(void (*preset)(ColorFormatData*)) {
    ColorFormatData f;
    std::memset(&f, 0, sizeof(f));
    preset(&f);
    return f;
}

// All zeros means a plain conversion, so a test sets just the options it is about. The key is
// 0xRRGGBB for keyToAlpha, but for skipKey on direct colour it is the raw source pixel.
struct Flags {
    int mirror = 0, keyToAlpha = 0, dither = 0, black = 0, alphaFromRed = 0, skipKey = 0, remap = 0;
    uint32_t key = 0;
};

// Both converters go through this one call, so a comparison cannot differ by its arguments. The
// rectangle selects source pixels, while dx and dy place its corner in the destination. Without an
// alpha image a null pointer is passed.
int Blt(bool reference, std::vector<uint8_t>& dst, int dstPitch, const ColorFormatData* df,
        const std::vector<uint8_t>& src, int srcPitch, const ColorFormatData* sf, IntRect r, int dx, int dy,
        const Flags& fl, const std::vector<uint8_t>* alpha = nullptr, int alphaPitch = 0,
        const ColorFormatData* af = nullptr) {
    auto fn = reference ? ConvertImageFormatBltReference : ConvertImageFormatBlt;
    return fn(dst.data(), dstPitch, df, src.data(), srcPitch, sf, alpha ? alpha->data() : nullptr, alphaPitch, af,
              dx, dy, &r, fl.mirror, fl.keyToAlpha, fl.key, fl.dither, fl.black, fl.alphaFromRed, fl.skipKey,
              fl.remap);
}

// The element type sets the pixel size and must be named by the caller. Values are stored in the
// byte order of the machine, as the converters read them.
template <typename T>
std::vector<uint8_t> Bytes(std::initializer_list<T> values) {
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// The index counts elements of T, not bytes. The copy avoids reading a wider type through a byte
// pointer; nothing checks the index against the size.
template <typename T>
T At(const std::vector<uint8_t>& v, size_t index) {
    T t;
    std::memcpy(&t, v.data() + index * sizeof(T), sizeof(T));
    return t;
}

}  // namespace

TEST_CASE("conversion cases") {
    const ColorFormatData *r565 = GetColorFormatData(23), *argb = GetColorFormatData(21), *xrgb = GetColorFormatData(22);
    Flags none;
    SUBCASE("an empty rectangle writes nothing") {
        std::vector<uint8_t> src(16, 0xFF), dst(16, 0);
        // The first rectangle has no width and the second no height. Both return -1, which sets
        // them apart from the 0 of a finished conversion.
        CHECK(Blt(false, dst, 16, xrgb, src, 16, xrgb, {0, 0, 0, 1}, 0, 0, none) == -1);
        CHECK(Blt(false, dst, 16, xrgb, src, 16, xrgb, {1, 0, 2, 0}, 0, 0, none) == -1);
        CHECK(dst == std::vector<uint8_t>(16, 0));
    }
    SUBCASE("R5G6B5 red widens to 255") {
        auto src = Bytes<uint16_t>({0xF800, 0x07E0});
        std::vector<uint8_t> dst(8, 0);
        CHECK(Blt(false, dst, 8, xrgb, src, 4, r565, {0, 0, 2, 1}, 0, 0, none) == 0);
        CHECK(At<uint32_t>(dst, 0) == 0xFFFF0000u);
        CHECK(At<uint32_t>(dst, 1) == 0xFF00FF00u);
    }
    SUBCASE("A8R8G8B8 into X8R8G8B8 sets the spare byte") {
        auto src = Bytes<uint32_t>({0x00123456, 0x7F000000});
        std::vector<uint8_t> dst(8, 0);
        Blt(false, dst, 8, xrgb, src, 8, argb, {0, 0, 2, 1}, 0, 0, none);
        // The source alpha of 0 is dropped rather than carried over, since X8R8G8B8 has no alpha
        // mask and its spare bits are written as ones.
        CHECK(At<uint32_t>(dst, 0) == 0xFF123456u);
        CHECK(At<uint32_t>(dst, 1) == 0xFF000000u);
    }
    SUBCASE("magenta key into A8R8G8B8 from 24 bits") {
        ColorFormatData rgb = Preset(SetFormatRGB24);
        // Bytes run blue, green, red. The two middle pixels miss the key by one, in blue and in
        // green, and must stay opaque; the outer two match it.
        std::vector<uint8_t> src = {0xFF, 0x00, 0xFF, 0xFE, 0x00, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0x00, 0xFF};
        std::vector<uint8_t> dst(16, 0);
        Flags key;
        key.keyToAlpha = 1;
        key.key = 0xFF00FF;
        Blt(false, dst, 16, argb, src, 12, &rgb, {0, 0, 4, 1}, 0, 0, key);
        // A keyed pixel keeps its colour and only loses its alpha.
        CHECK(At<uint32_t>(dst, 0) == 0x00FF00FFu);
        CHECK(At<uint32_t>(dst, 1) == 0xFFFF00FEu);
        CHECK(At<uint32_t>(dst, 2) == 0xFFFF01FFu);
        CHECK(At<uint32_t>(dst, 3) == 0x00FF00FFu);
    }
    SUBCASE("mirror writes a row right to left; skip key leaves pixels") {
        auto src = Bytes<uint32_t>({0xA, 0xB, 0xC});
        std::vector<uint8_t> dst(12, 0);
        Flags m;
        m.mirror = 1;
        Blt(false, dst, 12, xrgb, src, 12, xrgb, {0, 0, 3, 1}, 0, 0, m);
        // Between identical formats the pixel is copied whole, so the spare byte stays 0 here
        // instead of becoming 0xFF.
        CHECK(At<uint32_t>(dst, 0) == 0xC);
        CHECK(At<uint32_t>(dst, 2) == 0xA);
        Flags s;
        s.skipKey = 1;
        s.key = 0xB;
        // The fill value shows which pixels were skipped: the one equal to the key keeps 0xEE in
        // all its bytes.
        std::vector<uint8_t> d2(12, 0xEE);
        Blt(false, d2, 12, xrgb, src, 12, xrgb, {0, 0, 3, 1}, 0, 0, s);
        CHECK(At<uint32_t>(d2, 0) == 0xA);
        CHECK(At<uint32_t>(d2, 1) == 0xEEEEEEEEu);
    }
    SUBCASE("8-bit copies return the highest index; remap finds the nearest entry") {
        ColorFormatData p1 = Preset(SetFormatPal8), p2 = Preset(SetFormatPal8);
        std::memset(p1.palette, 0, sizeof(p1.palette));
        std::memset(p2.palette, 0, sizeof(p2.palette));
        p1.palette[9] = {0, 0, 250, 0};
        p2.palette[1] = {0, 0, 255, 0};
        std::vector<uint8_t> src = {3, 9, 1}, dst(3, 0);
        // Without remap the indices are copied as they are, even though the palettes differ, and
        // the return value is the highest index seen, 9.
        CHECK(Blt(false, dst, 3, &p2, src, 3, &p1, {0, 0, 3, 1}, 0, 0, none) == 9);
        CHECK(dst == src);
        Flags remap;
        remap.remap = 1;
        // With remap the colour decides: index 9 is red 250, nearest to red 255 at index 1, while
        // 3 and 1 are black and find the first black entry, 0. The result is then 0, not the
        // highest index.
        CHECK(Blt(false, dst, 3, &p2, src, 3, &p1, {0, 0, 3, 1}, 0, 0, remap) == 0);
        CHECK(dst == std::vector<uint8_t>{0, 1, 0});
    }
    SUBCASE("to a palette from direct colour: nearest entry") {
        ColorFormatData p = Preset(SetFormatPal8);
        std::memset(p.palette, 0, sizeof(p.palette));
        p.palette[4] = {0, 0, 255, 0};
        auto src = Bytes<uint16_t>({0xF800, 0x0000});
        std::vector<uint8_t> dst(2, 0xEE);
        Blt(false, dst, 2, &p, src, 4, r565, {0, 0, 2, 1}, 0, 0, none);
        // Red 31 of 31 widens to 255 and matches entry 4. Black matches many entries and takes the
        // lowest.
        CHECK(dst == std::vector<uint8_t>{4, 0});
    }
    SUBCASE("alpha image: its red channel becomes the alpha") {
        ColorFormatData rgb = Preset(SetFormatRGB24);
        // Red is the third byte of a 24-bit pixel, so the alpha image supplies 0x80 and 0xFF for
        // the two pixels.
        std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6}, alpha = {0, 0, 0x80, 0, 0, 0xFF};
        std::vector<uint8_t> dst(8, 0);
        Blt(false, dst, 8, argb, src, 6, &rgb, {0, 0, 2, 1}, 0, 0, none, &alpha, 6, &rgb);
        CHECK(At<uint32_t>(dst, 0) == 0x80030201u);
        CHECK(At<uint32_t>(dst, 1) == 0xFF060504u);
    }
    SUBCASE("dithering to 5 bits") {
        auto src = Bytes<uint32_t>({0x000001, 0x000001, 0x000004, 0x000004, 0x000004});
        std::vector<uint8_t> dst(10, 0);
        Flags ordered;
        ordered.dither = kDitherOrdered;
        // Blue 1 lies below one 5-bit step of 8, so the threshold at each position decides whether
        // it rounds up to 1 or down to 0.
        Blt(false, dst, 10, r565, src, 20, xrgb, {0, 0, 2, 1}, 0, 0, ordered);
        CHECK(At<uint16_t>(dst, 0) == 1);  // threshold 0 at (0, 0)
        CHECK(At<uint16_t>(dst, 1) == 0);  // threshold (8 << 3) >> 4 = 4 at (1, 0)
        Flags diffusion;
        diffusion.dither = kDitherDiffusion;
        // The rectangle starts at x = 2, so just the three 4s take part. The first leaves an error
        // of 4, which lifts the second to a full step of 8 and leaves nothing for the third.
        Blt(false, dst, 10, r565, src, 20, xrgb, {2, 0, 5, 1}, 0, 0, diffusion);
        CHECK(At<uint16_t>(dst, 0) == 0);  // 4
        CHECK(At<uint16_t>(dst, 1) == 1);  // 8 carries one unit
        CHECK(At<uint16_t>(dst, 2) == 0);  // 4
    }
}

// The fast loops against the general rule, over random pixels, formats and options.
TEST_CASE("fast loops give the general rule's pixels") {
    std::vector<ColorFormatData> formats;
    for (uint32_t code : {20u, 21u, 22u, 23u, 24u, 25u, 26u, 29u, 30u, 31u, 32u, 33u, 35u})
        formats.push_back(*GetColorFormatData(code));
    ColorFormatData pal = Preset(SetFormatPal8);
    // The fixed seed makes palettes and pixels the same on each run, so a failure can be repeated.
    // Adding a call to rng shifts the values after it.
    std::mt19937 rng(1234);
    for (auto& e : pal.palette) e = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
    formats.push_back(pal);
    formats.push_back(Preset(SetFormatRGB24));
    ColorFormatData wide;
    std::memset(&wide, 0, sizeof(wide));
    // The four channels share one mask, so they read the same bits and overlap when written.
    CreateFormatFromMasks(&wide, 16, 0xFF, 0xFF, 0xFF, 0xFF);  // one 8-bit channel in 16 bits
    formats.push_back(wide);
    ColorFormatData gaps;  // masks with holes, as damaged files may declare
    std::memset(&gaps, 0, sizeof(gaps));
    CreateFormatFromMasks(&gaps, 16, 0x0F0F, 0x00F0, 0xF000, 0);
    formats.push_back(gaps);

    // One pitch serves all formats: 37 pixels of 4 bytes plus 8 spare bytes. Narrower formats
    // leave a longer unused tail in each row.
    const int w = 37, h = 5, pitch = 37 * 4 + 8;
    int compared = 0;
    for (size_t si = 0; si < formats.size(); ++si) {
        for (size_t di = 0; di < formats.size(); ++di) {
            const ColorFormatData &sf = formats[si], &df = formats[di];
            // Palette destinations are left out, but the palette still takes part as a source.
            if (df.bytesPerPixel == 1) continue;
            for (int variant = 0; variant < 12; ++variant) {
                std::vector<uint8_t> src(size_t(pitch) * h);
                for (auto& b : src) b = uint8_t(rng());
                // Plant the key colour so that keyed paths see it.
                Flags fl;
                // The low two bits of the variant switch mirroring and the colour key. Variants 4,
                // 6, 8 and 10 add one more option, so 6 has both key uses at once and 10 combines
                // the key with alpha from red.
                fl.mirror = variant & 1;
                fl.keyToAlpha = (variant >> 1) & 1;
                fl.skipKey = variant == 4 || variant == 6;
                fl.black = variant == 8;
                fl.alphaFromRed = variant == 10;
                uint32_t raw = 0;
                std::memcpy(&raw, src.data() + 3 * sf.bytesPerPixel, sf.bytesPerPixel);
                if (sf.bytesPerPixel == 1) {
                    const PaletteEntry& e = sf.palette[raw & 0xFF];
                    fl.key = uint32_t(e.red) << 16 | uint32_t(e.green) << 8 | e.blue;
                } else {
                    int r, g, b;
                    GetColorFromFormatValue(&sf, raw, &r, &g, &b, nullptr);
                    // The two options read the key differently: skipKey gets the raw pixel,
                    // keyToAlpha the unpacked colour as 0xRRGGBB.
                    fl.key = fl.skipKey ? raw : uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
                }
                std::vector<uint8_t> fast(size_t(pitch) * h, 0x5A), ref(size_t(pitch) * h, 0x5A);
                // The rectangle is 33 by 4 pixels from (1, 1) and goes to (2, 0). Unequal offsets
                // expose a loop that mixes up source and destination positions, and columns 2 to
                // 34 still fit the width of 37.
                IntRect r = {1, 1, 1 + w - 4, h};
                int a = Blt(false, fast, pitch, &df, src, pitch, &sf, r, 2, 0, fl);
                int b = Blt(true, ref, pitch, &df, src, pitch, &sf, r, 2, 0, fl);
                CAPTURE(si);
                CAPTURE(di);
                CAPTURE(variant);
                CHECK(a == b);
                // Whole buffers are compared, so a write outside the rectangle or into the row
                // tail shows up against the 0x5A fill.
                CHECK(fast == ref);
                ++compared;
            }
        }
    }
    // 17 source formats, 16 destinations and 12 variants give 3264 comparisons; the check catches
    // loops that quietly skip most of them.
    CHECK(compared > 1000);
}

// The dedicated loops of the frequent 16-, 24- and 32-bit pairs, over every
// 16-bit value (and a spread of 24- and 32-bit ones), keyed and not, against
// the general rule.
TEST_CASE("frequent pairs agree with the general rule on every 16-bit value") {
    const uint32_t sixteen[] = {23, 24, 25, 26, 30};
    const uint32_t thirtyTwo[] = {21, 22};
    std::vector<uint8_t> all16(65536 * 2);
    for (uint32_t v = 0; v < 65536; ++v) std::memcpy(&all16[v * 2], &v, 2);
    std::vector<uint8_t> many32(65536 * 4);
    std::mt19937 rng(99);
    for (uint32_t i = 0; i < 65536; ++i) {
        // The first 256 values repeat one byte four times, which covers each grey level from 0 to
        // 255; the rest are random.
        uint32_t v = i < 256 ? i * 0x01010101u : uint32_t(rng());
        std::memcpy(&many32[i * 4], &v, 4);
    }
    std::vector<uint8_t> many24(65536 * 3);
    // The 24-bit pixels are the same byte stream cut into threes, so they are not the colours of
    // the 32-bit table.
    for (size_t i = 0; i < many24.size(); ++i) many24[i] = many32[i];
    auto compare = [&](uint32_t from, uint32_t to, const std::vector<uint8_t>& all, int keyToAlpha, uint32_t key) {
        const ColorFormatData *sf = GetColorFormatData(from), *df = GetColorFormatData(to);
        // The table passed in is used for 2-byte sources; wider ones pick their own by pixel size.
        const std::vector<uint8_t>& src = sf->bytesPerPixel == 4 ? many32 : sf->bytesPerPixel == 3 ? many24
                                                                                                   : all;
        int pixels = int(src.size()) / sf->bytesPerPixel;
        // 256 rows of 256 pixels, written at an odd x so that rows are not aligned.
        int srcPitch = 256 * sf->bytesPerPixel, dstPitch = 260 * df->bytesPerPixel;
        // Rows are 260 pixels long and columns 3 to 258 are written, which leaves three filled
        // pixels before each row and one after it as guards.
        std::vector<uint8_t> fast(size_t(dstPitch) * 256, 0x5A), ref(fast);
        Flags fl;
        fl.keyToAlpha = keyToAlpha;
        fl.key = key;
        IntRect r = {0, 0, 256, pixels / 256};
        CAPTURE(from);
        CAPTURE(to);
        CAPTURE(keyToAlpha);
        CHECK(Blt(false, fast, dstPitch, df, src, srcPitch, sf, r, 3, 0, fl) == 0);
        CHECK(Blt(true, ref, dstPitch, df, src, srcPitch, sf, r, 3, 0, fl) == 0);
        CHECK(fast == ref);
    };
    for (uint32_t from : sixteen) {
        for (uint32_t to : thirtyTwo) compare(from, to, all16, 0, 0);
        for (uint32_t to : sixteen)
            if (to != from) {
                compare(from, to, all16, 0, 0);
                compare(from, to, all16, 1, 0x840084);
            }
    }
    for (uint32_t from : {20u, 21u, 22u})
        for (uint32_t to : sixteen) {
            compare(from, to, many32, 0, 0);
            compare(from, to, many32, 1, 0xFF00FF);
            // This key depends on how often rng was called before, so reordering the loops changes
            // which colour is tested.
            compare(from, to, many32, 1, uint32_t(rng()) & 0xFFFFFF);
        }
    // A keyed pixel becomes transparent, others opaque, through the fast path.
    const ColorFormatData *xrgb = GetColorFormatData(22), *a1 = GetColorFormatData(25);
    // The first two pixels differ only in the spare byte. Both must count as the key, so the
    // comparison has to ignore that byte.
    auto src = Bytes<uint32_t>({0xFFFF00FF, 0x00FF00FF, 0x00FF00FE});
    std::vector<uint8_t> dst(6, 0);
    Flags key;
    key.keyToAlpha = 1;
    key.key = 0xFF00FF;
    Blt(false, dst, 6, a1, src, 12, xrgb, {0, 0, 3, 1}, 0, 0, key);
    // 0x7C1F is full red and blue with the alpha bit clear; an opaque pixel of the same colour is
    // 0xFC1F.
    CHECK(At<uint16_t>(dst, 0) == 0x7C1Fu);
    CHECK(At<uint16_t>(dst, 1) == 0x7C1Fu);
    // The key has to be compared before narrowing: 0xFE >> 3 and 0xFF >> 3 are both 0x1F, so a
    // test on the 5-bit result would make this pixel transparent too.
    CHECK(At<uint16_t>(dst, 2) == 0xFC1Fu);  // 0xFE keeps 5 bits 0x1F but is not the key
}
