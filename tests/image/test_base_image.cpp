// test_base_image.cpp - image formats, colour packing, creation, mirroring and reduction.
#include <doctest/doctest.h>

#include <cstring>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/image/base_image.h"

using namespace pusher_engine;

namespace {

// The descriptor is zeroed before the preset runs, so bytes the preset leaves alone hold a known
// value. The format test compares whole descriptors with memcmp and would otherwise see stack
// garbage.
ColorFormatData Format(void (*preset)(ColorFormatData*)) {
    ColorFormatData f;
    std::memset(&f, 0, sizeof(f));
    preset(&f);
    return f;
}

// Builds a descriptor by mask analysis instead of a preset, over the same zeroed memory, so its
// result can be compared byte for byte with that of Format.
ColorFormatData Masks(int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    ColorFormatData f;
    std::memset(&f, 0, sizeof(f));
    CreateFormatFromMasks(&f, depth, r, g, b, a);
    return f;
}

// A zeroed descriptor has a null pixel pointer and compression 0. The tests pass it to the
// creation calls, and Compressed fills it by hand.
BASEIMAGE Empty() {
    BASEIMAGE image;
    std::memset(&image, 0, sizeof(image));
    return image;
}

// A compressed image over a copy of the given blocks.
BASEIMAGE Compressed(uint32_t kind, int width, int height, const std::vector<uint8_t>& blocks) {
    BASEIMAGE image = Empty();
    SetFormatARGB8(&image.format);
    image.format.compression = kind;
    // A DXT1 block packs 16 texels into 8 bytes, so 4 bits each; the other kinds use 16 bytes, so
    // 8 bits each.
    image.format.colorBitDepth = kind == 1 ? 4 : 8;
    image.width = width;
    image.height = height;
    // The size must match before the copy, since a vector of the wrong length would give the
    // decoder too few or too many blocks. REQUIRE ends the test case here instead of going on.
    REQUIRE(blocks.size() == DxtLevelBytes(kind, width, height));
    // The buffer comes from the tracked heap, so the caller has to release the image with
    // FreeBaseImage or the allocation counts at the end of the DXT test differ.
    image.pixels = TrackedAlloc(blocks.size(), __FILE__, __LINE__);
    std::memcpy(image.pixels, blocks.data(), blocks.size());
    return image;
}

// Reads one raw 32-bit pixel. It assumes 4-byte pixels and a valid pitch, so a compressed image
// must be decoded first; x and y are not checked.
uint32_t Texel(const BASEIMAGE& image, int x, int y) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * 4, 4);
    return v;
}

}  // namespace

TEST_CASE("formats from masks and presets") {
    ColorFormatData f = Masks(16, 0xF800, 0x7E0, 0x1F, 0);
    CHECK(f.bytesPerPixel == 2);
    CHECK(f.redWidth == 5);
    CHECK(f.greenWidth == 6);
    CHECK(f.blueWidth == 5);
    CHECK(f.alphaWidth == 0);
    // A shift is the position of the lowest set bit of its mask: 0xF800 is 31 << 11, which gives
    // shift 11 and width 5.
    CHECK(f.redShift == 11);
    CHECK(f.greenShift == 5);
    CHECK(f.blueShift == 0);
    CHECK(f.spareMask == 0);

    f = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0);
    // Bits that no channel mask claims are gathered as spare. Here 0xFFFFFFFF without 0x00FFFFFF
    // leaves the top byte, while the 5-6-5 masks above use up their 16 bits and leave 0.
    CHECK(f.spareMask == 0xFF000000);
    CHECK(f.spareShift == 24);
    CHECK(f.spareWidth == 8);

    // The presets agree with the mask construction (palette aside).
    ColorFormatData x = Format(SetFormatXRGB8);
    CHECK(std::memcmp(&x, &f, sizeof(f)) == 0);
    ColorFormatData a = Format(SetFormatARGB8), am = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    CHECK(std::memcmp(&a, &am, sizeof(a)) == 0);

    ColorFormatData g = Format(SetFormatGray8);
    // Entry i of the grey palette holds i in its three colour channels, so an 8-bit pixel is its
    // own brightness.
    CHECK(g.palette[77].red == 77);
    CHECK(g.palette[77].green == 77);
    CHECK(g.palette[77].blue == 77);
    CHECK(g.palette[77].reserved == 0);

    // The Direct3D table: every code of the table, none for 28, 34 or others.
    const ColorFormatData* r5 = GetColorFormatData(23);
    REQUIRE(r5 != nullptr);
    // f still holds the 32-bit masks from above, so the 16-bit table entry must differ from it.
    CHECK(std::memcmp(r5, &f, sizeof(f)) != 0);
    CHECK(r5->greenWidth == 6);
    // An unsupported code yields null instead of a default format, so a caller with a code from
    // outside has to test the pointer before using it.
    CHECK(GetColorFormatData(28) == nullptr);
    CHECK(GetColorFormatData(34) == nullptr);
    CHECK(GetColorFormatData(36) == nullptr);
    CHECK(GetColorFormatData(31)->redWidth == 10);
    CHECK(GetColorFormatData(31)->alphaWidth == 2);
    CHECK(GetColorFormatData(29)->bytesPerPixel == 2);
}

TEST_CASE("colour values pack and unpack through the masks") {
    ColorFormatData x = Format(SetFormatXRGB8);
    // Alpha is passed as 0 and the top byte still comes out as 0xFF: the format has no alpha mask,
    // and packing fills its spare bits with ones.
    CHECK(GetColorInFormat(&x, 0x12, 0x34, 0x56, 0) == 0xFF123456u);
    // Code 25 has a single alpha bit, so alpha is cut at half: 0x80 sets the bit and 0x7F clears
    // it.
    CHECK(GetColorInFormat(GetColorFormatData(25), 255, 255, 255, 0x80) == 0xFFFFu);
    CHECK(GetColorInFormat(GetColorFormatData(25), 255, 255, 255, 0x7F) == 0x7FFFu);

    const ColorFormatData* r5 = GetColorFormatData(23);
    // The outputs start at -1 so that a value left unwritten would show. A format without alpha
    // must still write its alpha output, as 0.
    int r = -1, g = -1, b = -1, a = -1;
    GetColorFromFormatValue(r5, 0xFFFF, &r, &g, &b, &a);
    CHECK((r == 255 && g == 255 && b == 255 && a == 0));
    // 0x0841 holds red 1, green 2 and blue 1. Scaling by the channel maximum gives 1 * 255 / 31 =
    // 8 and 2 * 255 / 63 = 8, both truncated.
    GetColorFromFormatValue(r5, 0x0841, &r, &g, &b, &a);
    CHECK((r == 8 && g == 8 && b == 8));
    GetColorFromFormatValue(r5, 0x0841, nullptr, nullptr, nullptr, nullptr);  // null outs allowed

    // 10-bit channels: 8-bit full scale stays full scale.
    const ColorFormatData* w10 = GetColorFormatData(35);
    // Going up to 10 bits, 255 must reach 1023, which a plain shift by two would miss at 1020. The
    // value 128 becomes 128 * 1023 / 255 = 513 and returns as 127, so a round trip can lose one.
    uint32_t v = GetColorInFormat(w10, 255, 0, 128, 255);
    CHECK(((v >> 20) & 0x3FF) == 0x3FF);
    CHECK((v >> 30) == 3);
    GetColorFromFormatValue(w10, v, &r, &g, &b, &a);
    CHECK((r == 255 && g == 0 && a == 255));
    CHECK(b == 127);  // 513 * 255 / 1023, truncated

    SUBCASE("palette search: nearest entry, ties to the lower index") {
        ColorFormatData p = Format(SetFormatPal8);
        std::memset(p.palette, 0, sizeof(p.palette));
        // Grey 200 keeps the other entries far from the dark reds set below. Palette entries list
        // blue first, so the third number is red.
        for (auto& e : p.palette) e = {200, 200, 200, 0};
        p.palette[3] = {0, 0, 10, 0};
        p.palette[9] = {0, 0, 20, 0};
        // Red 15 is 5 away from both 10 at index 3 and 20 at index 9, and the lower index wins.
        // Red 19 is nearer to 20.
        CHECK(GetColorInFormat(&p, 15, 0, 0, 0) == 3);
        CHECK(GetColorInFormat(&p, 19, 0, 0, 0) == 9);
        // Many entries match exactly, and the first of them is returned.
        CHECK(GetColorInFormat(&p, 200, 200, 200, 0) == 0);
    }
}

TEST_CASE("image creation, pixel access and mirroring") {
    // doctest runs the case again from the top for each subcase, so each run creates its own image
    // and has to bring the count back to this value.
    int before = GetTrackedAllocCount();
    BASEIMAGE image = Empty();
    REQUIRE(CreateXRGB8BaseImage(3, 2, &image) == 0);
    CHECK(image.pitch == 12);
    // The first image is released before its descriptor is used again, which the count check near
    // the end depends on.
    FreeBaseImage(&image);
    ColorFormatData rgb = Format(SetFormatRGB24);
    REQUIRE(CreateBaseImageWithFormat(3, 2, &rgb, &image) == 0);
    // Three pixels of 3 bytes take 9 bytes, rounded up to 12, so rows begin on four-byte
    // boundaries. Code that walks rows must step by pitch, not by width times pixel size.
    CHECK(image.pitch == 12);

    SUBCASE("pixels round-trip in 3-byte images; bounds are unsigned") {
        CHECK(SetBaseImagePixel(&image, 2, 1, 0x12, 0x34, 0x56, 0) == 0);
        int r, g, b, a;
        CHECK(GetBaseImagePixel(&image, 2, 1, &r, &g, &b, &a) == 0);
        CHECK((r == 0x12 && g == 0x34 && b == 0x56));
        // Pixel (2, 1) lies one pitch of 12 plus 2 * 3 bytes into the buffer, with its channels
        // stored as blue, green, red.
        const uint8_t* p = static_cast<const uint8_t*>(image.pixels) + 12 + 6;
        CHECK((p[0] == 0x56 && p[1] == 0x34 && p[2] == 0x12));
        CHECK(GetBaseImagePixel(&image, 3, 0, &r, &g, &b, &a) == -1);
        // Seen as unsigned, -1 is a huge number, so a single comparison with the width rejects
        // both ends of the range.
        CHECK(GetBaseImagePixel(&image, -1, 0, &r, &g, &b, &a) == -1);
        CHECK(SetBaseImagePixel(&image, 0, 2, 1, 1, 1, 1) == -1);
        // The format has no alpha bits, so the top byte reads as 0 here, unlike packing into
        // X8R8G8B8, which fills it with 0xFF.
        CHECK(GetBaseImagePixelARGB(&image, 2, 1) == 0x00123456u);
    }
    SUBCASE("mirror reverses every row") {
        // Red values 1, 2, 3 must read back as 3, 2, 1. With an odd width the middle pixel stays
        // where it is.
        for (int x = 0; x < 3; ++x) SetBaseImagePixel(&image, x, 0, x + 1, 0, 0, 0);
        CHECK(ReverseBaseImage(&image) == 0);
        int r;
        for (int x = 0; x < 3; ++x) {
            GetBaseImagePixel(&image, x, 0, &r, nullptr, nullptr, nullptr);
            CHECK(r == 3 - x);
        }
        BASEIMAGE none = Empty();
        CHECK(ReverseBaseImage(&none) == -1);
    }
    SUBCASE("clearing a rectangle") {
        // The fill value tells cleared bytes from untouched ones. The rectangle is given as x, y,
        // width and height, so two pixels from x = 1 cover bytes 3 to 8 of the second row.
        std::memset(image.pixels, 0xAB, size_t(image.pitch) * 2);
        ClearRectBaseImage(&image, 1, 1, 2, 1);
        const uint8_t* p = static_cast<const uint8_t*>(image.pixels);
        CHECK(p[12 + 2] == 0xAB);
        CHECK(p[12 + 3] == 0);
        CHECK(p[12 + 8] == 0);
        CHECK(p[3] == 0xAB);
    }
    FreeBaseImage(&image);
    CHECK(image.pixels == nullptr);
    CHECK(GetTrackedAllocCount() == before);

    SUBCASE("ARGB of narrow channels sits at the top of each byte") {
        BASEIMAGE s = Empty();
        REQUIRE(CreateBaseImageWithFormat(1, 1, GetColorFormatData(26), &s) == 0);  // A4R4G4B4
        uint16_t v = 0xF1A5;
        std::memcpy(s.pixels, &v, 2);
        // The four-bit channels F, 1, A and 5 are moved to the upper half of their bytes and not
        // widened: full scale gives 0xF0, where GetColorFromFormatValue would scale it to 255.
        CHECK(GetBaseImagePixelARGB(&s, 0, 0) == 0xF010A050u);
        FreeBaseImage(&s);
    }
}

TEST_CASE("half-size reduction for mipmaps") {
    const ColorFormatData* argb = GetColorFormatData(21);
    uint32_t src[4] = {0x10203040, 0x30405060, 0x50607080, 0x70809000};
    uint32_t dst[2] = {0, 0xDEADBEEF};
    // The last two arguments are the source size. An odd size such as 3 is refused, but 1 is
    // accepted below, as the last levels of a mipmap chain need it.
    CHECK(ShrinkBaseImageHalf(argb, dst, 8, src, 8, 0, 0, 0, 0, 3, 2) == -1);
    CHECK(ShrinkBaseImageHalf(argb, dst, 8, src, 8, 0, 0, 0, 0, 2, 2) == 0);
    // Each channel is averaged apart, with no carry into its neighbour. For alpha: (0x10 + 0x30 +
    // 0x50 + 0x70) / 4 = 0x40.
    CHECK(dst[0] == 0x40506048u);  // per-channel averages, truncated
    // A 2 by 2 source gives one pixel, so the marker beside it must survive.
    CHECK(dst[1] == 0xDEADBEEFu);
    // With a height of 1 just the two pixels of the row are averaged: alpha (0x10 + 0x30) / 2 =
    // 0x20.
    CHECK(ShrinkBaseImageHalf(argb, dst, 8, src, 8, 0, 0, 0, 0, 2, 1) == 0);
    CHECK(dst[0] == 0x20304050u);
    CHECK(ShrinkBaseImageHalf(argb, dst, 4, src, 8, 0, 0, 0, 0, 1, 2) == 0);
    CHECK(dst[0] == 0x30405060u);
    // The source offset is x = 1 here, and a single pixel is copied as it is.
    CHECK(ShrinkBaseImageHalf(argb, dst, 8, src, 8, 0, 0, 1, 0, 1, 1) == 0);
    CHECK(dst[0] == src[1]);
}

TEST_CASE("rectangle copies: same size converts, other sizes scale") {
    int before = GetTrackedAllocCount();
    BASEIMAGE src = Empty(), dst = Empty();
    REQUIRE(CreateXRGB8BaseImage(2, 2, &src) == 0);
    REQUIRE(CreateBaseImageWithFormat(4, 4, GetColorFormatData(23), &dst) == 0);
    SetBaseImagePixel(&src, 0, 0, 255, 0, 0, 0);
    SetBaseImagePixel(&src, 1, 0, 0, 255, 0, 0);
    SetBaseImagePixel(&src, 0, 1, 0, 0, 255, 0);
    SetBaseImagePixel(&src, 1, 1, 255, 255, 255, 0);

    // Rectangles are left, top, right, bottom with the last two exclusive. They are not clipped: a
    // source that is too wide, an empty one and a destination past the edge all fail.
    CHECK(CopyBaseImageRect(0, 0, 3, 2, &src, 0, 0, 2, 2, &dst, 0) == -1);
    CHECK(CopyBaseImageRect(1, 0, 1, 2, &src, 0, 0, 2, 2, &dst, 0) == -1);
    CHECK(CopyBaseImageRect(0, 0, 2, 2, &src, 3, 3, 5, 5, &dst, 0) == -1);

    auto at = [&](int x, int y) {
        uint16_t v;
        std::memcpy(&v, static_cast<uint8_t*>(dst.pixels) + y * dst.pitch + x * 2, 2);
        return v;
    };
    CHECK(CopyBaseImageRect(0, 0, 2, 2, &src, 1, 1, 3, 3, &dst, 0) == 0);
    CHECK(at(1, 1) == 0xF800);
    CHECK(at(2, 2) == 0xFFFF);

    CHECK(CopyBaseImageRect(0, 0, 2, 2, &src, 0, 0, 4, 4, &dst, 0) == 0);  // nearest, 2x
    CHECK(at(0, 0) == 0xF800);
    CHECK(at(1, 1) == 0xF800);
    // At twice the size each source pixel fills a 2 by 2 square, so the green one at (1, 0) starts
    // at x = 2.
    CHECK(at(2, 0) == 0x07E0);
    CHECK(at(3, 3) == 0xFFFF);

    CHECK(CopyBaseImageRect(0, 0, 2, 2, &src, 0, 0, 4, 4, &dst, 1) == 0);  // bilinear
    CHECK(at(0, 0) == 0xF800);                                             // weights (65535 * 65535) >> 32 lose one unit at most
    int r, g, b;
    GetBaseImagePixel(&dst, 1, 0, &r, &g, &b, nullptr);  // half way between red and green
    // The half-way mix is near 127 in both channels; the range leaves room for the filter weights
    // and for rounding to 5 and 6 bits.
    CHECK(r > 100);
    CHECK(r < 160);
    CHECK(g > 100);
    CHECK(g < 160);
    GetBaseImagePixel(&dst, 3, 3, &r, &g, &b, nullptr);  // the edge repeats, stays inside
    CHECK((r > 240 && g > 240 && b > 240));
    FreeBaseImage(&src);
    FreeBaseImage(&dst);
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("DXT level sizes round up to whole blocks") {
    uint64_t total = 0;
    // The sizes run from 64 down to 1. The levels of 4, 2 and 1 pixels each take one whole block,
    // hence the three 8s in the sum.
    for (int level = 0, size = 64; level < 7; ++level, size /= 2) total += DxtLevelBytes(1, size, size);
    CHECK(total == 2048 + 512 + 128 + 32 + 8 + 8 + 8);
    CHECK(DxtLevelBytes(3, 5, 3) == 2 * 1 * 16);
    // A size of 0 still counts as one block, whereas kind 0, which is not compressed, has no block
    // size and gives 0.
    CHECK(DxtLevelBytes(5, 0, 0) == 16);
    CHECK(DxtLevelBytes(0, 4, 4) == 0);
}

TEST_CASE("DXT decoding") {
    int before = GetTrackedAllocCount();
    SUBCASE("DXT1 four-colour block") {
        // c0 = white (0xFFFF) > c1 = black: index 2 = 2/3 white, index 3 = 1/3.
        std::vector<uint8_t> block = {0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
        // Index byte 0xE4 is 11 10 01 00 in binary. Two bits are read per texel from the low end,
        // so each row uses indices 0, 1, 2, 3 from left to right.
        BASEIMAGE image = Compressed(1, 4, 4, block);
        REQUIRE(DecompressDxtBaseImage(&image) == 0);
        // Decoding also rewrites the format and pitch in the descriptor, which Texel relies on for
        // its offsets.
        CHECK(image.format.compression == 0);
        CHECK(image.format.alphaMask == 0xFF000000u);
        CHECK(image.pitch == 16);
        CHECK(Texel(image, 0, 0) == 0xFFFFFFFFu);  // index 0
        CHECK(Texel(image, 1, 0) == 0xFF000000u);  // index 1
        CHECK(Texel(image, 2, 0) == 0xFFAAAAAAu);  // (2 * 255 + 0) / 3
        CHECK(Texel(image, 3, 0) == 0xFF555555u);
        FreeBaseImage(&image);
    }
    SUBCASE("DXT1 three-colour block: index 3 is the mid colour made transparent") {
        // c0 = pure blue 0x001F <= c1 = pure red 0xF800.
        std::vector<uint8_t> block = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
        // The mode depends on comparing the two colours as 16-bit numbers, 0x001F against 0xF800.
        // Index 2 is then the plain average, 255 / 2 = 127 = 0x7F, in red and blue.
        BASEIMAGE image = Compressed(1, 4, 4, block);
        REQUIRE(DecompressDxtBaseImage(&image) == 0);
        CHECK(Texel(image, 0, 0) == 0xFF0000FFu);
        CHECK(Texel(image, 1, 0) == 0xFFFF0000u);
        CHECK(Texel(image, 2, 0) == 0xFF7F007Fu);
        CHECK(Texel(image, 3, 0) == 0x007F007Fu);
        FreeBaseImage(&image);
    }
    SUBCASE("edge blocks of sizes that are not multiples of 4") {
        // 5 by 3 texels need two blocks side by side, so the decoder has to drop three columns of
        // the second block and the bottom row of both.
        std::vector<uint8_t> blocks(DxtLevelBytes(1, 5, 3));
        for (size_t i = 0; i < blocks.size(); i += 8) {
            blocks[i] = 0x1F;  // blue, all indices 0
            blocks[i + 2] = 0x00;
            blocks[i + 3] = 0xF8;
        }
        blocks[8] = 0x00;  // second block: c0 = red
        blocks[9] = 0xF8;
        blocks[10] = 0x1F;
        blocks[11] = 0x00;
        BASEIMAGE image = Compressed(1, 5, 3, blocks);
        REQUIRE(DecompressDxtBaseImage(&image) == 0);
        CHECK(image.pitch == 20);
        // Columns 3 and 4 lie on either side of the block border, in the last stored row.
        CHECK(Texel(image, 3, 2) == 0xFF0000FFu);
        CHECK(Texel(image, 4, 2) == 0xFFFF0000u);
        FreeBaseImage(&image);
    }
    SUBCASE("DXT3 explicit alpha, DXT5 interpolated alpha") {
        std::vector<uint8_t> b3(16, 0);
        b3[0] = 0xF0;  // texel 0 alpha 0, texel 1 alpha 15
        b3[8] = 0xFF;  // colour white, indices 0
        b3[9] = 0xFF;
        BASEIMAGE i3 = Compressed(3, 4, 4, b3);
        REQUIRE(DecompressDxtBaseImage(&i3) == 0);
        CHECK(Texel(i3, 0, 0) == 0x00FFFFFFu);
        CHECK(Texel(i3, 1, 0) == 0xFFFFFFFFu);
        FreeBaseImage(&i3);

        std::vector<uint8_t> b5(16, 0);
        b5[0] = 200;  // a0 > a1: eight values
        b5[1] = 100;
        b5[2] = 0x02 | (0x07 << 3);  // texel 0 -> index 2, texel 1 -> index 7
        BASEIMAGE i5 = Compressed(5, 4, 4, b5);
        REQUIRE(DecompressDxtBaseImage(&i5) == 0);
        // Index 2 is the first step from a0 towards a1, 1300 / 7 = 185, and index 7 the last, 800
        // / 7 = 114, both truncated.
        CHECK((Texel(i5, 0, 0) >> 24) == (6 * 200 + 1 * 100) / 7);
        CHECK((Texel(i5, 1, 0) >> 24) == (1 * 200 + 6 * 100) / 7);
        FreeBaseImage(&i5);

        b5[0] = 10;  // a0 <= a1: six values and 0, 255
        b5[1] = 60;
        b5[2] = 0x06 | (0x07 << 3);
        BASEIMAGE j5 = Compressed(5, 4, 4, b5);
        REQUIRE(DecompressDxtBaseImage(&j5) == 0);
        CHECK((Texel(j5, 0, 0) >> 24) == 0);
        CHECK((Texel(j5, 1, 0) >> 24) == 255);
        FreeBaseImage(&j5);
    }
    SUBCASE("premultiplied kinds come back straight; alpha 0 does not divide") {
        std::vector<uint8_t> b4(16, 0);
        b4[0] = 128;  // a0
        b4[1] = 0;    // a1; texel 0 index 0 = 128, texel 1 index 1 = 0
        b4[2] = 0x00 | (0x01 << 3);
        b4[8] = 0x10;  // colour 0x8410: 16,32,16 -> 131,129,131
        b4[9] = 0x84;
        BASEIMAGE i4 = Compressed(4, 4, 4, b4);
        REQUIRE(DecompressDxtBaseImage(&i4) == 0);
        uint32_t t0 = Texel(i4, 0, 0), t1 = Texel(i4, 1, 0);
        CHECK((t0 >> 24) == 128);
        // 131 * 255 / 128 is 260, which would spill into the next channel if it were not held at
        // 255.
        CHECK(((t0 >> 16) & 255) == 255);  // 131 * 255 / 128 saturates
        CHECK((t1 >> 24) == 0);
        CHECK((t1 & 0xFFFFFF) == 0x838183u);  // kept as decoded
        FreeBaseImage(&i4);
    }
    SUBCASE("DXT2: explicit alpha, un-premultiplied; alpha 0 keeps the colour") {
        std::vector<uint8_t> b2(16, 0);
        b2[0] = 0x80;  // texel 0 alpha 0, texel 1 alpha 8 * 17 = 136
        b2[1] = 0xFF;  // texels 2 and 3 alpha 255
        b2[8] = 0x10;  // colour 0x8410: 131, 129, 131; indices 0
        b2[9] = 0x84;
        BASEIMAGE i2 = Compressed(2, 4, 4, b2);
        REQUIRE(DecompressDxtBaseImage(&i2) == 0);
        CHECK(Texel(i2, 0, 0) == 0x00838183u);
        // Dividing by alpha 136 gives 131 * 255 / 136 = 245 and 129 * 255 / 136 = 241. With alpha
        // 255 the colour comes back unchanged.
        CHECK(Texel(i2, 1, 0) == (136u << 24 | (131u * 255 / 136) << 16 | (129u * 255 / 136) << 8 | (131u * 255 / 136)));
        CHECK(Texel(i2, 2, 0) == 0xFF838183u);
        FreeBaseImage(&i2);
    }
    SUBCASE("pixel access decompresses first") {
        std::vector<uint8_t> block = {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0};
        BASEIMAGE image = Compressed(1, 4, 4, block);
        int r, a;
        // Even a read changes the image: 8 bytes of blocks become 64 bytes of pixels, so a pixel
        // pointer or format taken before the call must not be used after it.
        CHECK(GetBaseImagePixel(&image, 2, 2, &r, nullptr, nullptr, &a) == 0);
        CHECK((r == 255 && a == 255));
        CHECK(image.format.compression == 0);
        FreeBaseImage(&image);
    }
    // The count balances only if decoding also releases the block buffer that it replaces.
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("soft image handles refuse what was never created") {
    CHECK(FreeSoftImage(-1) == -1);
    CHECK(FreeSoftImage(0x70000000) == -1);
    CHECK(FreeSoftImage(0x08000000) == -1);
    CHECK(EndSoftImage() == 0);
}
