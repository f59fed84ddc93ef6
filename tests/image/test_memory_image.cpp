// test_memory_image.cpp - memory image stores, their views and fills.
#include <doctest/doctest.h>

#include <cstring>
#include <vector>

#include "testing/core/core_testing.h"
#include "engine/core/tracked_heap.h"
#include "engine/graphics/graphics.h"
#include "engine/image/memory_image.h"
#include "engine/graphics/screen_memory_image.h"

using namespace pusher_engine;

namespace {

// Exercises memory image stores through the views that refer to them: creation, derived views,
// rectangle fills, blend tables and image transfers. A view must start zeroed, because creation
// refuses a view that is already valid. Source images are built first, transferred into a store,
// and the stored pixels, palettes and run codes are then read back byte by byte. Stores and source
// images are released by hand, and the cases that record the tracked allocation count compare it
// again at the end to show that nothing was left behind.
MEMIMG NewView() {
    MEMIMG v;
    std::memset(&v, 0, sizeof(v));
    return v;
}

// Builds a source image from packed pixels given row after row without gaps; the vector must hold
// width times height entries. The caller releases the result with FreeBaseImage.
BASEIMAGE ArgbImage(int width, int height, const std::vector<uint32_t>& pixels) {
    BASEIMAGE image;
    std::memset(&image, 0, sizeof(image));
    REQUIRE(CreateARGB8BaseImage(width, height, &image) == 0);
    // The rows are copied one at a time because the image's pitch may be wider than the pixels of
    // a row, while the vector has no padding.
    for (int y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t*>(image.pixels) + y * image.pitch, &pixels[size_t(y) * width], size_t(width) * 4);
    return image;
}

// Returns the run codes of one row, with the end code as the last element. The view needs a run
// table, since the pointer is used unchecked, and the row must exist in it.
std::vector<uint8_t> RunRow(const MEMIMG& view, int row) {
    const uint8_t* p = view.base->runCodes;
    // Rows follow one another with no index to their starts, so a row is found by passing the end
    // codes of the rows before it.
    for (int r = 0; r < row; ++r)
        while (*p++ != kMemImgRunEnd) {
        }
    std::vector<uint8_t> out;
    // Testing after the push is what puts the end code into the result, so an expected list has to
    // name it too.
    do out.push_back(*p);
    while (*p++ != kMemImgRunEnd);
    return out;
}

}  // namespace

TEST_CASE("store creation: pitch, pitch shift and formats") {
    int before = GetTrackedAllocCount();
    struct Case {
        int width, kind, alpha, pitch, shift, bytes;
    };
    // With a pitch of -1 the row size is rounded up to a multiple of 16: 3 pixels of 2 bytes take
    // 6 bytes and get 16, 5 pixels of 4 bytes take 20 and get 32. The shift is the exponent when
    // the pitch is a power of two, such as 8 for 256, and -1 otherwise, as for 400. Alpha widens
    // kind 0 from 2 to 4 bytes a pixel but leaves kind 2 at 1.
    const Case cases[] = {
        {100, 1, 0, 400, -1, 4},
        {64, 1, 0, 256, 8, 4},
        {3, 0, 0, 16, -1, 2},
        {8, 0, 0, 16, 4, 2},
        {5, 0, 1, 32, 5, 4},
        {16, 2, 1, 16, 4, 1},
    };
    for (const Case& c : cases) {
        CAPTURE(c.width);
        CAPTURE(c.kind);
        MEMIMG v = NewView();
        REQUIRE(CreateMemImg(&v, c.width, 4, -1, 0, c.kind, 0, c.alpha, 1, nullptr) == 0);
        CHECK(v.base->pitch == c.pitch);
        CHECK(v.base->pitchShift == c.shift);
        CHECK(MemImgBytesPerPixel(&v) == c.bytes);
        CHECK(CheckValidMemImg(&v) == 1);
        TerminateMemImg(&v);
        CHECK(CheckValidMemImg(&v) == 0);
    }
    // The arguments here are kind, alpha and palette, while CreateMemImg takes the palette before
    // the alpha. Kind 0 with alpha keeps its 16-bit colour in the low half and the alpha in bits
    // 16 to 23.
    const ColorFormatData* f = GetStandardMemImgFormat(0, 1, 0);
    CHECK(f->colorBitDepth == 32);
    CHECK(f->alphaMask == 0xFF0000u);
    CHECK(f->redMask == 0xF800u);
    CHECK(GetStandardMemImgFormat(1, 0, 1)->bytesPerPixel == 1);
    CHECK(GetStandardMemImgFormat(3, 0, 0)->redMask == 0xFFFFu);
    CHECK(GetStandardMemImgFormat(4, 0, 0) == nullptr);

    SUBCASE("a given pitch, a palette without alpha, a second creation") {
        MEMIMG v = NewView();
        // A pitch passed in is kept as it is, where 10 one-byte indices would otherwise round to
        // 16. Palette and alpha are both requested, and the palette wins: the store ends up with
        // no alpha and no alpha plane.
        REQUIRE(CreateMemImg(&v, 10, 2, 64, 0, 1, 1, 1, 1, nullptr) == 0);
        CHECK(v.base->pitch == 64);
        CHECK(v.base->pitchShift == 6);
        CHECK(v.base->hasPalette == 1);
        CHECK(v.base->hasAlpha == 0);
        // The second palette starts 1024 bytes in, which is 256 entries of 4 bytes.
        CHECK(static_cast<uint8_t*>(v.base->paletteCopy) == static_cast<uint8_t*>(v.base->palette) + 1024);
        CHECK(v.alphaPlane == nullptr);
        // A view that already refers to a store is refused, so its store is not lost.
        CHECK(CreateMemImg(&v, 10, 2, -1, 0, 1, 0, 0, 0, nullptr) == -1);
        TerminateMemImg(&v);
    }
    SUBCASE("external pixels are not freed; failures leave nothing") {
        // Sixteen pixels of 4 bytes make a pitch of 64, and there are 4 rows. The vector owns this
        // memory, so termination must leave it to the vector.
        std::vector<uint8_t> mine(64 * 4);
        MEMIMG v = NewView();
        REQUIRE(CreateMemImg(&v, 16, 4, -1, 0, 1, 0, 0, 0, mine.data()) == 0);
        CHECK(v.pixels == mine.data());
        TerminateMemImg(&v);
        FailTrackedHeapForTest(1);
        MEMIMG w = NewView();
        CHECK(CreateMemImg(&w, 16, 4, -1, 0, 1, 0, 1, 1, nullptr) == -1);
        CHECK(CheckValidMemImg(&w) == 0);
        // The heap works again from here on, so the two failures below come from the sizes and not
        // from an allocation.
        FailTrackedHeapForTest(0);
        CHECK(CreateMemImg(&w, -1, 4, -1, 0, 1, 0, 0, 0, nullptr) == -1);
        // The pitch alone, 4 times 2^20, fits in 32 bits, but multiplied by 2^20 rows it gives
        // 2^42 bytes, which does not.
        CHECK(CreateMemImg(&w, 1 << 20, 1 << 20, -1, 0, 1, 0, 0, 0, nullptr) == -1);
    }
    // Doctest runs the whole case again for each subcase, so the count is taken and compared once
    // per run.
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("plain memory images follow the screen depth") {
    int before = GetTrackedAllocCount();
    MEMIMG v;
    std::memset(&v, 0xCD, sizeof(v));         // whatever the view held is cleared first
    REQUIRE(InitMemImg(&v, 10, 2, -1) == 0);  // screen depth unset: 16 bits
    CHECK(v.base->kind == kMemImgKindR5G6B5);
    CHECK(v.base->pitch == 32);
    CHECK(v.base->runCodes == nullptr);
    TerminateMemImg(&v);
    // The view can be reused without zeroing because this call clears it first. For the same
    // reason the earlier store has to be terminated before, or its pointer would be overwritten.
    REQUIRE(InitMemImg(&v, 10, 2, kMemImgKindXRGB8) == 0);
    CHECK(v.base->pitch == 48);
    TerminateMemImg(&v);
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("derived views share the store") {
    int before = GetTrackedAllocCount();
    MEMIMG small = NewView(), big = NewView(), part = NewView();
    REQUIRE(CreateMemImg(&small, 12, 12, -1, 0, 1, 0, 0, 0, nullptr) == 0);
    // The part spans 10 to 15 in both directions, past the 12 by 12 source, so it is refused and
    // the view stays zeroed. The 15 by 15 source below holds it exactly.
    CHECK(DeriveMemImg(&part, &small, 10, 10, 5, 5) != 0);
    CHECK(part.magic == 0);
    REQUIRE(CreateMemImg(&big, 15, 15, -1, 0, 0, 0, 1, 1, nullptr) == 0);
    REQUIRE(DeriveMemImg(&part, &big, 10, 10, 5, 5) == 0);
    CHECK(big.base->refCount == 2);
    CHECK(part.base == big.base);
    // Kind 0 with alpha uses 4 bytes a pixel, so 15 pixels give a pitch of 64 and the part starts
    // at 10 * 64 + 10 * 4 = 680. The alpha plane uses the same offset.
    CHECK(static_cast<uint8_t*>(part.pixels) == static_cast<uint8_t*>(big.pixels) + 10 * big.base->pitch + 10 * 4);
    CHECK(static_cast<uint8_t*>(part.alphaPlane) ==
          static_cast<uint8_t*>(big.alphaPlane) + 10 * big.base->pitch + 10 * 4);
    // The source view goes first on purpose: the store has to live until its last view is
    // terminated.
    TerminateMemImg(&big);
    CHECK(part.base->refCount == 1);
    TerminateMemImg(&part);
    TerminateMemImg(&part);  // no longer valid: left alone
    TerminateMemImg(&small);
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("rectangle fill clips to the view") {
    MEMIMG v = NewView();
    REQUIRE(CreateMemImg(&v, 4, 3, -1, 0, 0, 0, 0, 0, nullptr) == 0);
    std::memset(v.pixels, 0, size_t(v.base->pitch) * 3);
    // The left edge at 10 lies beyond the width of 4, so clipping leaves nothing to fill. The
    // comparison covers the padding of the rows as well.
    IntRect outside = {10, 0, 20, 3};
    FillMemImgRect(&v, &outside, 0xFFFF);
    std::vector<uint8_t> zero(size_t(v.base->pitch) * 3, 0);
    CHECK(std::memcmp(v.pixels, zero.data(), zero.size()) == 0);
    // Right and bottom are exclusive. Clipped to the 4 by 3 view, this leaves columns 0 and 1 of
    // rows 1 and 2.
    IntRect part = {-5, 1, 2, 99};
    FillMemImgRect(&v, &part, 0x1234);
    auto at = [&](int x, int y) {
        uint16_t p;
        std::memcpy(&p, static_cast<uint8_t*>(v.pixels) + y * v.base->pitch + x * 2, 2);
        return p;
    };
    CHECK(at(0, 0) == 0);
    CHECK(at(1, 2) == 0x1234);
    CHECK(at(2, 1) == 0);
    // A null rectangle means the whole view.
    FillMemImgRect(&v, nullptr, 0xABCD);
    CHECK(at(3, 0) == 0xABCD);
    TerminateMemImg(&v);
}

TEST_CASE("blend tables") {
    InitMemImgTables();
    CHECK(MemImgScaleTable[255][77] == 77);
    CHECK(MemImgScaleTable[0][200] == 0);
    CHECK(MemImgScaleTable[128][255] == 128);
    // The second index is the value plus 256, so 255 stands for -1, 1 for -255 and 511 for 255.
    // The product is divided by 255 and cut toward zero: -128 / 255 gives 0.
    CHECK(MemImgSignedScaleTable[128][255] == 0);
    CHECK(MemImgSignedScaleTable[128][1] == -128);
    CHECK(MemImgSignedScaleTable[128][511] == 128);
    // Index 0 would stand for -256, yet its entry is 0 and does not follow the formula.
    CHECK(MemImgSignedScaleTable[128][0] == 0);
    CHECK(MemImgSignedScaleTable[100][256 - 3] == -1);  // -300 / 255 toward zero
    // Steps of 9 and 7 both land on 0 and 63, so the ends of the range are covered. Weight 63
    // returns the first value and weight 0 the second.
    for (int x = 0; x < 64; x += 9)
        for (int y = 0; y < 64; y += 7) {
            CHECK(MemImgSixBitBlendTable[63][x][y] == x);
            CHECK(MemImgSixBitBlendTable[0][x][y] == y);
        }
    CHECK(MemImgSixBitBlendTable[21][63][0] == 21);

    SetMemImgParamTable(0, 255);
    for (int i = 0; i < 256; ++i) CHECK(MemImgGateTable[i] == 255);
    SetMemImgParamTable(128, 255);
    for (int i = 0; i < 256; ++i) CHECK(MemImgGateTable[i] == i);
    // Only the neighbours of the border are checked here; the entry at 128 itself is not.
    SetMemImgParamTable(128, 0);  // a step at the border
    CHECK(MemImgGateTable[127] == 0);
    CHECK(MemImgGateTable[129] == 255);
    SetMemImgParamTable(255, 0);
    CHECK(MemImgGateTable[0] == 0);
}

TEST_CASE("image transfer: run table, premultiplied plane, palette") {
    int before = GetTrackedAllocCount();
    SUBCASE("kind 1 without alpha: runs of the transparent colour") {
        const uint32_t key = 0xFF00FF;
        // Seventy key pixels are more than one run code can hold. The low six bits store the
        // length minus one, so they split into 0x3F for 64 and 0x05 for 6. The top two bits are
        // the class: 0 transparent, 1 opaque, 2 partly transparent, 3 the end of the row.
        std::vector<uint32_t> px(72, key);
        px[70] = 0x123456;
        px[71] = 0x654321;
        BASEIMAGE image = ArgbImage(72, 1, px);
        MEMIMG v = NewView();
        REQUIRE(CreateMemImg(&v, 72, 1, -1, 0xFFFF00FF, 1, 0, 0, 1, nullptr) == 0);
        REQUIRE(BltMemImgScaled(&image, nullptr, &v, 0, 0, 72, 1, 0, 0, 0) == 0);
        CHECK(v.base->runCodesValid == 1);
        // The conversion to X8R8G8B8 sets the spare byte, as the packed key has it.
        CHECK(RunRow(v, 0) == std::vector<uint8_t>{0x3F, 0x05, 0x41, 0xC0});
        // A part of the image leaves the run table invalid.
        REQUIRE(BltMemImgScaled(&image, nullptr, &v, 0, 0, 10, 1, 0, 0, 0) == 0);
        CHECK(v.base->runCodesValid == 0);
        // Columns 70 to 80 pass the width of 72, and the transfer fails instead of being clipped.
        CHECK(BltMemImgScaled(&image, nullptr, &v, 70, 0, 10, 1, 0, 0, 0) == -1);
        TerminateMemImg(&v);
        FreeBaseImage(&image);
    }
    SUBCASE("alpha stores: classes by alpha and the premultiplied copy") {
        std::vector<uint32_t> px = {0x00FFFFFF, 0xFF102030, 0x80FF8040, 0x80FF8040};
        BASEIMAGE image = ArgbImage(4, 1, px);
        MEMIMG v1 = NewView(), v0 = NewView();
        REQUIRE(CreateMemImg(&v1, 4, 1, -1, 0, 1, 0, 1, 1, nullptr) == 0);
        REQUIRE(BltMemImgScaled(&image, nullptr, &v1, 0, 0, 4, 1, 0, 0, 0) == 0);
        CHECK(v1.base->premultiplied == 1);
        // Alpha 0 is transparent even though the pixel is white, alpha 0xFF is opaque, and the two
        // pixels with alpha 0x80 share one partial run of length 2.
        CHECK(RunRow(v1, 0) == std::vector<uint8_t>{0x00, 0x40, 0x81, 0xC0});
        uint32_t pre[4];
        std::memcpy(pre, v1.alphaPlane, 16);
        // Each colour channel is multiplied by the alpha and divided by 256, not 255: 0xFF becomes
        // 0x7F, 0x80 becomes 0x40 and 0x40 becomes 0x20, which makes 0x807F4020.
        CHECK(pre[2] == (0x80000000u | ((0xFF * 0x80) >> 8) << 16 | ((0x80 * 0x80) >> 8) << 8 | ((0x40 * 0x80) >> 8)));

        REQUIRE(CreateMemImg(&v0, 4, 1, -1, 0, 0, 0, 1, 1, nullptr) == 0);
        REQUIRE(BltMemImgScaled(&image, nullptr, &v0, 0, 0, 4, 1, 0, 0, 0) == 0);
        uint32_t p0[4];
        std::memcpy(p0, v0.pixels, 16);
        CHECK(p0[2] == (0xFF000000u | 0x80u << 16 | 0xFC08u));  // spare byte, alpha, R5G6B5
        std::memcpy(pre, v0.alphaPlane, 16);
        uint32_t c = 0xFC08;
        // The channels are multiplied in place and then masked, so that fraction bits do not spill
        // into the channel below. From 0xFC08 this gives 0x7800, 0x200 and 4, together 0x7A04.
        // Unlike in the pixel plane, the spare top byte stays 0.
        uint32_t expect = ((((c & 0xF800) * 0x80) & 0xF80000) | (((c & 0x7E0) * 0x80) & 0x7E000) |
                           (((c & 0x1F) * 0x80) & 0x1F00)) >>
                          8;
        CHECK(pre[2] == (expect | 0x80u << 16));
        CHECK(RunRow(v0, 0) == std::vector<uint8_t>{0x00, 0x40, 0x81, 0xC0});
        TerminateMemImg(&v1);
        TerminateMemImg(&v0);
        FreeBaseImage(&image);
    }
    SUBCASE("an alpha image gives the alpha through its red channel") {
        BASEIMAGE image, alpha;
        std::memset(&image, 0, sizeof(image));
        std::memset(&alpha, 0, sizeof(alpha));
        REQUIRE(CreateXRGB8BaseImage(3, 1, &image) == 0);
        REQUIRE(CreateXRGB8BaseImage(3, 1, &alpha) == 0);
        uint32_t px[3] = {0xFF102030, 0xFF405060, 0xFF708090};
        uint32_t ax[3] = {0xFF00FFFF, 0xFFFF0000, 0xFF800000};  // only red counts
        std::memcpy(image.pixels, px, 12);
        std::memcpy(alpha.pixels, ax, 12);
        MEMIMG v = NewView();
        REQUIRE(CreateMemImg(&v, 3, 1, -1, 0, 1, 0, 1, 1, nullptr) == 0);
        REQUIRE(BltMemImgScaled(&image, &alpha, &v, 0, 0, 3, 1, 0, 0, 1) == 0);
        uint32_t out[3];
        std::memcpy(out, v.pixels, 12);
        CHECK(out[0] == 0x00102030u);
        CHECK(out[1] == 0xFF405060u);
        CHECK(out[2] == 0x80708090u);
        CHECK(RunRow(v, 0) == std::vector<uint8_t>{0x00, 0x40, 0x80, 0xC0});
        // A palette store keeps its palette size when an alpha image comes along.
        BASEIMAGE pal;
        std::memset(&pal, 0, sizeof(pal));
        SetFormatPal8(&pal.format);
        REQUIRE(CreateBaseImageWithFormat(3, 1, &pal.format, &pal) == 0);
        uint8_t idx[3] = {1, 9, 2};
        std::memcpy(pal.pixels, idx, 3);
        MEMIMG p = NewView();
        REQUIRE(CreateMemImg(&p, 3, 1, -1, 0, 1, 1, 0, 1, nullptr) == 0);
        // A made-up size shows whether the transfer touches it. With an alpha image it stays 5;
        // without one it becomes the highest index used plus one, here 9 + 1.
        p.base->paletteCount = 5;
        REQUIRE(BltMemImgScaled(&pal, &alpha, &p, 0, 0, 3, 1, 0, 0, 0) == 0);
        CHECK(p.base->paletteCount == 5);
        REQUIRE(BltMemImgScaled(&pal, nullptr, &p, 0, 0, 3, 1, 0, 0, 0) == 0);
        CHECK(p.base->paletteCount == 10);
        TerminateMemImg(&v);
        TerminateMemImg(&p);
        FreeBaseImage(&image);
        FreeBaseImage(&alpha);
        FreeBaseImage(&pal);
    }
    SUBCASE("colour key to alpha on an alpha store") {
        BASEIMAGE image;
        std::memset(&image, 0, sizeof(image));
        REQUIRE(CreateXRGB8BaseImage(3, 1, &image) == 0);
        uint32_t px[3] = {0xFFFF00FF, 0xFF00FF00, 0xFFFF00FF};
        std::memcpy(image.pixels, px, 12);
        MEMIMG v = NewView();
        REQUIRE(CreateMemImg(&v, 3, 1, -1, 0xFF00FF, 1, 0, 1, 1, nullptr) == 0);
        // The packed key has no top byte here, yet it matches source pixels whose spare byte is
        // 0xFF. Matching pixels get alpha 0, the one between them is opaque.
        REQUIRE(BltMemImgScaled(&image, nullptr, &v, 0, 0, 3, 1, 0, 0, 1) == 0);
        CHECK(RunRow(v, 0) == std::vector<uint8_t>{0x00, 0x40, 0x00, 0xC0});
        TerminateMemImg(&v);
        FreeBaseImage(&image);
    }
    SUBCASE("palette stores: indices, palette size and both palette halves") {
        BASEIMAGE image;
        std::memset(&image, 0, sizeof(image));
        SetFormatPal8(&image.format);
        // Palette entries are stored as blue, green, red, so this one is 0xFF8040 in a 32-bit
        // palette and 0xFC08 in the 16-bit palette of kind 0.
        image.format.palette[7] = {0x40, 0x80, 0xFF, 0};
        REQUIRE(CreateBaseImageWithFormat(3, 1, &image.format, &image) == 0);
        uint8_t idx[3] = {0, 7, 3};
        std::memcpy(image.pixels, idx, 3);
        MEMIMG v = NewView(), k0 = NewView();
        REQUIRE(CreateMemImg(&v, 3, 1, -1, 0, 1, 1, 0, 1, nullptr) == 0);
        REQUIRE(BltMemImgScaled(&image, nullptr, &v, 0, 0, 3, 1, 0, 0, 0) == 0);
        CHECK(v.base->paletteCount == 8);
        CHECK(std::memcmp(v.pixels, idx, 3) == 0);
        CHECK(static_cast<uint32_t*>(v.base->palette)[7] == 0xFF8040u);
        CHECK(static_cast<uint32_t*>(v.base->paletteCopy)[7] == 0xFF8040u);
        // Index 0 equals the colour key given at creation and is transparent; 7 and 3 form one
        // opaque run.
        CHECK(RunRow(v, 0) == std::vector<uint8_t>{0x00, 0x41, 0xC0});
        REQUIRE(CreateMemImg(&k0, 3, 1, -1, 0, 0, 1, 0, 1, nullptr) == 0);
        REQUIRE(BltMemImgScaled(&image, nullptr, &k0, 0, 0, 3, 1, 0, 0, 0) == 0);
        CHECK(static_cast<uint16_t*>(k0.base->palette)[7] == ((0xFF >> 3) << 11 | (0x80 >> 2) << 5 | (0x40 >> 3)));
        TerminateMemImg(&v);
        TerminateMemImg(&k0);
        FreeBaseImage(&image);
    }
    SUBCASE("one-channel kinds receive the red channel") {
        // The second pixel has alpha 0 but full red, which shows that the alpha plays no part. The
        // 16-bit kind repeats the byte, so 0x7F becomes 0x7F7F.
        std::vector<uint32_t> px = {0xFF7F1020, 0x00FF0000};
        BASEIMAGE image = ArgbImage(2, 1, px);
        MEMIMG c8 = NewView(), c16 = NewView();
        REQUIRE(CreateMemImg(&c8, 2, 1, -1, 0, 2, 0, 0, 1, nullptr) == 0);
        REQUIRE(BltMemImgScaled(&image, nullptr, &c8, 0, 0, 2, 1, 0, 0, 0) == 0);
        CHECK(static_cast<uint8_t*>(c8.pixels)[0] == 0x7F);
        CHECK(static_cast<uint8_t*>(c8.pixels)[1] == 0xFF);
        // A run table was requested, but this kind gets none.
        CHECK(c8.base->runCodes == nullptr);
        REQUIRE(CreateMemImg(&c16, 2, 1, -1, 0, 3, 0, 0, 0, nullptr) == 0);
        REQUIRE(BltMemImgScaled(&image, nullptr, &c16, 0, 0, 2, 1, 0, 0, 0) == 0);
        CHECK(static_cast<uint16_t*>(c16.pixels)[0] == 0x7F7F);
        TerminateMemImg(&c8);
        TerminateMemImg(&c16);
        FreeBaseImage(&image);
    }
    SUBCASE("copies between memory images convert formats") {
        MEMIMG a = NewView(), b = NewView();
        REQUIRE(CreateMemImg(&a, 2, 2, -1, 0, 1, 0, 0, 0, nullptr) == 0);
        REQUIRE(CreateMemImg(&b, 4, 4, -1, 0, 0, 0, 0, 0, nullptr) == 0);
        FillMemImgRect(&a, nullptr, 0xFFFF0000);
        FillMemImgRect(&b, nullptr, 0);
        CHECK(BltMemImgConvert(&b, &a, nullptr, 1, 1) == 0);
        uint16_t p;
        std::memcpy(&p, static_cast<uint8_t*>(b.pixels) + b.base->pitch + 2, 2);
        CHECK(p == 0xF800);
        // Two pixels placed at 3 reach 5 in a target of 4. The copy is refused, whereas a fill
        // would be clipped.
        CHECK(BltMemImgConvert(&b, &a, nullptr, 3, 3) == -1);
        TerminateMemImg(&a);
        TerminateMemImg(&b);
    }
    CHECK(GetTrackedAllocCount() == before);
}
