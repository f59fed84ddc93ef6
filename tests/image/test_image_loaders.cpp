// test_image_loaders.cpp - the BMP, PNG, JPEG, TGA and DDS loaders over generated files.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "testing/core/core_testing.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/image/image_loader.h"
#include "support/hostile_fixtures.h"
#include "support/image_fixtures.h"

using namespace pusher_engine;

namespace {

// Decodes one file in its constructor and frees the image in its destructor, so a failed REQUIRE
// or an early end of scope still releases the pixels. Tests that compare allocation counts keep
// these objects inside a block that closes before the last check. A copy would share the pixels
// pointer and free it twice, so build them in place.
struct Loaded {
    BASEIMAGE image;
    int result;
    explicit Loaded(const Bytes& bytes) {
        // Zeroing first gives the fields a known state when the load fails, which is what lets the
        // refusal tests compare pixels with nullptr.
        std::memset(&image, 0, sizeof(image));
        result = LoadFromBytes(bytes, &image);
    }
    ~Loaded() { FreeBaseImage(&image); }
    // Returns raw bytes, so the index is a byte offset and not a pixel: Row(1)[3] in a 24-bit
    // image is the blue byte of the second pixel. Rows are counted from the top of the decoded
    // image, and nothing is range-checked.
    const uint8_t* Row(int y) const { return static_cast<const uint8_t*>(image.pixels) + y * image.pitch; }
    // For formats without an alpha mask the tests expect the top byte to be 0, as in 0x00060504.
    uint32_t Argb(int x, int y) const { return GetBaseImagePixelARGB(&image, x, y); }
};

// Blue in the low byte and red in the third means the bytes lie in memory as B, G, R. The green
// mask is not looked at.
bool IsRgb24(const BASEIMAGE& i) {
    return i.format.bytesPerPixel == 3 && i.format.redMask == 0xFF0000 && i.format.blueMask == 0xFF;
}
// The alpha mask is the deciding part, since a 32-bit format may also carry four bytes with no
// alpha.
bool IsArgb8(const BASEIMAGE& i) { return i.format.bytesPerPixel == 4 && i.format.alphaMask == 0xFF000000; }

// A 2 x 2 24-bit BMP: stored rows are bottom-up when the height is positive.
Bytes Bmp24(int32_t height) {
    BmpFixture s;
    s.width = 2;
    s.height = height;
    // Two pixels take 6 bytes and BMP rows are padded to 4, hence two zeros after each 6 and a
    // stored row of 8. The first stored row starts with 1 and the second with 7, so a single byte
    // tells which one came out on top.
    s.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    return MakeBmp(s);
}

// Malformed files refused by the loaders (and named in the log).
// An 8-bit RLE BMP whose first run writes five pixels into a row of two.
BmpFixture RleOverrunBmp() {
    BmpFixture f;
    f.width = 2;
    f.height = 1;
    f.bitCount = 8;
    f.compression = 1;
    f.palette.assign(256, 0);
    // A row of 2 pixels is stored as 4, and runs may spill into that padding. Five is therefore
    // the shortest run that goes too far, and four would still load.
    f.pixels = {5, 1, 0, 1};
    return f;
}

// A colour-mapped TGA whose map runs from entry 200 past the 256 an index reaches.
TgaFixture MapPastEndTga() {
    TgaFixture f;
    f.type = 1;
    f.bits = 8;
    // 200 + 100 = 300 entries, which is past 256. The map data is complete at 100 x 3 = 300 bytes,
    // so the range is what gets the file refused.
    f.mapFirst = 200;
    f.mapLength = 100;
    f.mapEntryBits = 24;
    f.colorMap.assign(300, 0);
    f.data = {0};
    return f;
}

// An uncompressed DDS of 12 bits a pixel.
DdsFixture TwelveBitDds() {
    DdsFixture f;
    // The log test expects the words "bad bit count" from this file, so the bit count has to stay
    // the first thing found wrong with it.
    f.bitCount = 12;
    f.data.assign(64, 0);
    return f;
}

// A PNG of one 4-pixel row.
Bytes ShortPng() {
    PngFixture f;
    f.width = 4;
    // 4 pixels of 3 bytes make the 12. The callers damage the encoded result themselves, by
    // cutting its tail or flipping a bit.
    f.rows.assign(12, 7);
    return EncodePng(f);
}

}  // namespace

TEST_CASE("BMP") {
    // Baseline for the leak check at the end of the test. doctest runs the test case again for
    // each subcase, so the count is taken afresh on every pass.
    int before = GetTrackedAllocCount();
    SUBCASE("positive height is flipped, negative is kept") {
        Loaded up(Bmp24(2)), down(Bmp24(-2));
        REQUIRE(up.result == 0);
        REQUIRE(down.result == 0);
        CHECK(IsRgb24(up.image));
        CHECK(up.image.pitch == 8);
        CHECK(up.Row(0)[0] == 7);  // the second stored row is the top one
        CHECK(down.Row(0)[0] == 1);
        // The bottom row is the first stored one and its second pixel is the bytes 4, 5, 6, read
        // as blue, green, red: 0x060504.
        CHECK(up.Argb(1, 1) == 0x00060504u);
    }
    SUBCASE("8-bit palette: entries read after a V5 header, fourth bytes cleared") {
        BmpFixture s;
        s.width = 3;
        s.height = -1;
        s.bitCount = 8;
        // The palette starts after the 14-byte file header plus the stated header size, here at
        // 138. A loader that assumed a 40-byte header would look at 54, inside the header, and get
        // wrong colours.
        s.headerSize = 124;
        s.colorsUsed = 2;
        // The first entry has 0xFF in its top byte and the second has 0, so the check on reserved
        // shows that the byte is cleared and not copied. Entry 2 lies beyond colorsUsed and must
        // read as black.
        s.palette = {0xFF112233, 0x00445566};
        // Three pixels are padded to four bytes, so the last 0 is padding.
        s.pixels = {1, 0, 1, 0};
        Loaded l(MakeBmp(s));
        REQUIRE(l.result == 0);
        CHECK(l.image.format.bytesPerPixel == 1);
        CHECK(l.image.format.palette[0].red == 0x11);
        CHECK(l.image.format.palette[0].reserved == 0);
        CHECK(l.image.format.palette[1].blue == 0x66);
        CHECK(l.image.format.palette[2].red == 0);
        CHECK(l.Row(0)[0] == 1);
        CHECK(l.Row(0)[1] == 0);
    }
    SUBCASE("4-bit and 1-bit") {
        BmpFixture s;
        s.width = 3;
        s.height = 2;
        s.bitCount = 4;
        s.palette.assign(16, 0);
        s.palette[5] = 0xABCDEF;
        // The high half of a byte is the left pixel: 0x12 0x30 is 1, 2, 3 and a spare half, padded
        // to 4 bytes. The second row gives 4, 5, 6. Each index gets a whole byte in the result.
        s.pixels = {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0};
        Loaded l4(MakeBmp(s));
        REQUIRE(l4.result == 0);
        CHECK(l4.Row(0)[0] == 4);  // bottom-up: the second stored row is the top one
        CHECK(l4.Row(0)[1] == 5);
        CHECK(l4.Row(1)[2] == 3);
        s.bitCount = 1;
        s.palette = {0x000000, 0xFF8000};
        // Bits are read from the top: 0xA0 is 1, 0, 1 for the bottom row and 0x40 is 0, 1, 0 for
        // the top row. Unlike 4-bit files, 1-bit ones come back as 24-bit colours, so the checks
        // compare colours and not indices.
        s.pixels = {0xA0, 0, 0, 0, 0x40, 0, 0, 0};
        Loaded l1(MakeBmp(s));
        REQUIRE(l1.result == 0);
        CHECK(IsRgb24(l1.image));
        CHECK(l1.Argb(0, 0) == 0);
        CHECK(l1.Argb(1, 0) == 0xFF8000u);
        CHECK(l1.Argb(0, 1) == 0xFF8000u);
        CHECK(l1.Argb(2, 1) == 0xFF8000u);
    }
    SUBCASE("16 and 32 bits become 24-bit; bit fields") {
        BmpFixture s;
        s.width = 1;
        s.height = 1;
        s.bitCount = 32;
        // Stored as B, G, R and a fourth byte. The 0x80 is dropped on the way to 24 bits and must
        // not show up as alpha.
        s.pixels = {0x30, 0x20, 0x10, 0x80};
        Loaded l32(MakeBmp(s));
        REQUIRE(l32.result == 0);
        CHECK(IsRgb24(l32.image));
        CHECK(l32.Argb(0, 0) == 0x102030u);
        s.bitCount = 16;
        s.pixels = {0x00, 0x7C, 0, 0};  // 0x7C00: red in 5:5:5
        Loaded l16(MakeBmp(s));
        REQUIRE(l16.result == 0);
        // The 5-bit maximum of 31 is stretched to 255, not just shifted up to 0xF8.
        CHECK(l16.Argb(0, 0) == 0xFF0000u);
        // With compression 3 the masks replace the 5:5:5 default. Read as 5:5:5, the word 0x07E0
        // would have red 1 and green 31, so a pure green result shows that the masks were used.
        s.compression = 3;
        s.masks[0] = 0xF800;
        s.masks[1] = 0x7E0;
        s.masks[2] = 0x1F;
        s.pixels = {0xE0, 0x07, 0, 0};  // 0x07E0: green in 5:6:5
        Loaded lbf(MakeBmp(s));
        REQUIRE(lbf.result == 0);
        CHECK(lbf.Argb(0, 0) == 0x00FF00u);
    }
    SUBCASE("RLE8 and RLE4") {
        BmpFixture s;
        s.width = 4;
        s.height = 3;
        s.bitCount = 8;
        s.compression = 1;
        s.palette.assign(256, 0);
        // Bottom row: 3 x 7 then a literal of 1; EOL; delta (1, 1); 2 x 9; EOI.
        // Bottom row: 3 x 7 and 1 x 1; end of line; move (1, 1); 2 x 9; end of image.
        s.pixels = {3, 7, 1, 1, 0, 0, 0, 2, 1, 1, 2, 9, 0, 1};
        // After the end of line the position is x 0 on the middle row, and the move takes it to x
        // 1 on the top row, where the two 9s land. Pixels that are jumped over stay 0, which the
        // checks on Row(1)[0] and Row(0)[3] cover.
        Loaded ok8(MakeBmp(s));
        REQUIRE(ok8.result == 0);
        CHECK(ok8.Row(2)[0] == 7);
        CHECK(ok8.Row(2)[3] == 1);
        CHECK(ok8.Row(1)[0] == 0);
        CHECK(ok8.Row(0)[1] == 9);  // delta: one right, one row up (towards the top)
        CHECK(ok8.Row(0)[2] == 9);
        CHECK(ok8.Row(0)[3] == 0);

        // Move offsets are unsigned: 200 pixels to the right, not 56 to the left.
        BmpFixture far = s;
        far.width = 256;
        far.height = 1;
        // The first run leaves x at 1, so the move of 199 reaches pixel 200, where the 5 is
        // written.
        far.pixels = {1, 3, 0, 2, 199, 0, 1, 5, 0, 1};
        Loaded moved(MakeBmp(far));
        REQUIRE(moved.result == 0);
        CHECK(moved.Row(0)[0] == 3);
        CHECK(moved.Row(0)[200] == 5);
        CHECK(moved.Row(0)[56] == 0);

        s.compression = 2;
        s.bitCount = 4;
        s.palette.assign(16, 0);
        // In a 4-bit run the two halves of the byte alternate, so 3 x 0x12 gives 1, 2, 1. Then
        // comes a literal of three pixels, 4, 5, 6, held in two bytes; that is already an even
        // number, so no filler byte follows.
        s.pixels = {3, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 1};
        Loaded l4(MakeBmp(s));
        REQUIRE(l4.result == 0);
        CHECK(l4.Row(2)[0] == 1);
        CHECK(l4.Row(2)[1] == 2);
        CHECK(l4.Row(2)[2] == 1);
        CHECK(l4.Row(1)[0] == 4);
        CHECK(l4.Row(1)[2] == 6);
    }
    // The images in the subcases above have left scope by now, so the count is back at its
    // baseline unless a loader leaked.
    CHECK(GetTrackedAllocCount() == before);
}

// Run-length data the way common encoders write it: every row is encoded at its
// stored width (the row padded to 4 bytes), the padding holding the row's last
// pixel, so the last run of a row whose width is not a multiple of 4 (8 pixels
// at 4 bits) spills into the padding. Runs are at most 255 pixels.
Bytes EncodePaddedRle(const std::vector<std::vector<uint8_t>>& rowsBottomUp, int bits) {
    Bytes out;
    for (const auto& row : rowsBottomUp) {
        // Pixels in 4 bytes: four at 8 bits, eight at 4 bits.
        const size_t perWord = bits == 8 ? 4 : 8;
        std::vector<uint8_t> padded = row;
        while (padded.size() % perWord) padded.push_back(row.back());
        for (size_t x = 0; x < padded.size();) {
            // A run starts at 1 because a count of 0 introduces a control code, and it stops at
            // 255 because the count is one byte.
            size_t run = 1;
            while (x + run < padded.size() && padded[x + run] == padded[x] && run < 255) ++run;
            out.push_back(uint8_t(run));
            // At 4 bits a run alternates between the two halves of its byte, so a run of one
            // colour needs that colour in both: 5 becomes 0x55.
            out.push_back(bits == 8 ? padded[x] : uint8_t(padded[x] << 4 | padded[x]));
            x += run;
        }
        // The last row gets this end-of-line code too, so the position is already one row past the
        // image when the end-of-image code arrives. The loader has to accept that.
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(1);
    return out;
}

TEST_CASE("BMP run-length rows written at their padded width") {
    int before = GetTrackedAllocCount();
    // This loop stands outside the subcases, so it runs again on each pass of the test. Widths 1
    // to 9 cover exact multiples of 4 and 8 as well as the sizes on both sides of them.
    for (int bits : {8, 4}) {
        for (int width = 1; width <= 9; ++width) {
            CAPTURE(bits);
            CAPTURE(width);
            const int height = 3;
            std::vector<std::vector<uint8_t>> rows(height);  // bottom-up, as stored
            // x / 2 makes pairs of equal pixels, so there are real runs to encode. The values go
            // from 1 to 11 and are never 0, so a padding pixel written into the image would fail
            // the zero check below.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) rows[y].push_back(uint8_t((x / 2 + y * 3 + 1) % (bits == 8 ? 200 : 16)));
            BmpFixture s;
            s.width = width;
            s.height = height;
            s.bitCount = uint16_t(bits);
            s.compression = bits == 8 ? 1 : 2;
            s.palette.assign(bits == 8 ? 256 : 16, 0);
            s.pixels = EncodePaddedRle(rows, bits);
            Loaded l(MakeBmp(s));
            REQUIRE(l.result == 0);
            // The rows were stored bottom-up, so stored row 0 must be found in Row(2).
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) CHECK(l.Row(height - 1 - y)[x] == rows[y][x]);
            for (int y = 0; y < height; ++y)  // the padding pixels are not part of the image
                for (int x = width; x < l.image.pitch; ++x) CHECK(l.Row(y)[x] == 0);
        }
    }
    SUBCASE("a run past the stored row is still refused") {
        BmpFixture s;
        s.width = 5;  // stored width 8
        s.bitCount = 8;
        s.compression = 1;
        s.palette.assign(256, 0);
        // 8 pixels exactly fill the stored row, although the image shows 5 of them. One more, in
        // the next case, is refused.
        s.pixels = {8, 3, 0, 0, 0, 1};
        Loaded fits(MakeBmp(s));
        CHECK(fits.result == 0);
        s.pixels = {9, 3, 0, 0, 0, 1};
        Loaded over(MakeBmp(s));
        CHECK(over.result == -1);
        // 7 + 3 = 10 is past the stored width of 8. The 0 after 4, 5, 6 is the filler that brings
        // an odd literal to an even number of bytes.
        s.pixels = {7, 3, 0, 3, 4, 5, 6, 0, 0, 0, 0, 1};  // a literal of 3 from pixel 7
        Loaded literalOver(MakeBmp(s));
        CHECK(literalOver.result == -1);
        // At 4 bits a width of 5 is also stored as 8 pixels, so the limit again lies between 8 and
        // 9.
        s.bitCount = 4;
        s.compression = 2;
        s.palette.assign(16, 0);
        s.pixels = {8, 0x33, 0, 1};
        Loaded fits4(MakeBmp(s));
        CHECK(fits4.result == 0);
        s.pixels = {9, 0x33, 0, 1};
        Loaded over4(MakeBmp(s));
        CHECK(over4.result == -1);
    }
    SUBCASE("data that stops before its end-of-image code keeps what it decoded") {
        BmpFixture s;
        s.width = 3;
        s.height = 2;
        s.bitCount = 8;
        s.compression = 1;
        s.palette.assign(256, 0);
        // Two bytes can cover up to 255 pixels and the image has 6, so the file passes the test
        // for data too short to fill its image. The rows that were not reached stay 0.
        s.pixels = {3, 9};  // the bottom row only, no end of line, no end of image
        Loaded l(MakeBmp(s));
        REQUIRE(l.result == 0);
        CHECK(l.Row(1)[0] == 9);
        CHECK(l.Row(1)[2] == 9);
        CHECK(l.Row(0)[0] == 0);
        CHECK(l.Row(0)[2] == 0);
    }
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("PNG through libpng") {
    int before = GetTrackedAllocCount();
    SUBCASE("RGB and RGBA come back as B, G, R (, A)") {
        PngFixture s;
        s.width = 2;
        s.rows = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
        Loaded rgb(EncodePng(s));
        REQUIRE(rgb.result == 0);
        CHECK(IsRgb24(rgb.image));
        // PNG rows are packed at 2 x 3 = 6 bytes, while the BMP loader gives 8 for the same width.
        // Callers have to step by pitch, not by a rounded width.
        CHECK(rgb.image.pitch == 6);
        CHECK(rgb.Argb(0, 0) == 0x102030u);
        s.colorType = PNG_COLOR_TYPE_RGBA;
        s.rows = {0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60, 0xFF};
        Loaded rgba(EncodePng(s));
        REQUIRE(rgba.result == 0);
        CHECK(IsArgb8(rgba.image));
        CHECK(rgba.Argb(0, 0) == 0x80102030u);
    }
    SUBCASE("palette: indices without tRNS, ARGB with it") {
        PngFixture s;
        s.width = 3;
        s.colorType = PNG_COLOR_TYPE_PALETTE;
        s.palette = {0xFF0000, 0x00FF00, 0x0000FF};
        s.rows = {2, 0, 1};
        Loaded pal(EncodePng(s));
        REQUIRE(pal.result == 0);
        CHECK(pal.image.format.bytesPerPixel == 1);
        CHECK(pal.Row(0)[0] == 2);
        CHECK(pal.image.format.palette[2].blue == 0xFF);
        CHECK(pal.image.format.palette[3].blue == 0);
        // Two alpha values for three colours: entry 0 gets 0, entry 1 gets 0x80, and entry 2,
        // which has none, counts as opaque. The row 2, 0, 1 then reads as opaque blue, clear red
        // and half-clear green. Clear red keeps its colour bits, giving 0x00FF0000.
        s.trns = {0x00, 0x80};
        Loaded alpha(EncodePng(s));
        REQUIRE(alpha.result == 0);
        CHECK(IsArgb8(alpha.image));
        CHECK(alpha.Argb(0, 0) == 0xFF0000FFu);
        CHECK(alpha.Argb(1, 0) == 0x00FF0000u);
        CHECK(alpha.Argb(2, 0) == 0x8000FF00u);
    }
    SUBCASE("grey: 4 bits expand to the grey ramp; grey with alpha is two bytes") {
        PngFixture s;
        s.width = 2;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        s.bitDepth = 4;
        // One byte holds two 4-bit pixels, scaled by 17: 15 becomes 255 and 3 becomes 51, which is
        // 0x33. The file has no palette, so the loader supplies one in which entry n is grey n.
        s.rows = {0xF3};
        Loaded gray(EncodePng(s));
        REQUIRE(gray.result == 0);
        CHECK(gray.image.format.bytesPerPixel == 1);
        CHECK(gray.image.format.palette[200].red == 200);
        CHECK(gray.Row(0)[0] == 255);
        CHECK(gray.Row(0)[1] == 0x33);
        s.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        s.bitDepth = 8;
        // Two pixels of grey then alpha. The alpha byte is described by spareMask, not alphaMask,
        // and Row(0)[2] is the grey of the second pixel.
        s.rows = {0x40, 0x80, 0x41, 0x81};
        Loaded ga(EncodePng(s));
        REQUIRE(ga.result == 0);
        CHECK(ga.image.format.bytesPerPixel == 2);
        CHECK(ga.image.format.spareMask == 0xFF00u);
        CHECK(ga.Row(0)[2] == 0x41);
    }
    SUBCASE("16-bit channels are stripped; interlaced images read whole") {
        PngFixture s;
        s.width = 1;
        s.bitDepth = 16;
        // PNG stores 16-bit samples high byte first, and the high byte is the one that is kept:
        // 0x12, 0x56, 0x9A.
        s.rows = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
        Loaded deep(EncodePng(s));
        REQUIRE(deep.result == 0);
        CHECK(deep.Argb(0, 0) == 0x12569Au);
        PngFixture i;
        // A side of 9 is one more than the 8 x 8 tile of PNG interlacing, so the passes end in
        // partly filled tiles.
        i.width = 9;
        i.height = 9;
        i.interlaced = true;
        for (int k = 0; k < 9 * 9; ++k) {
            i.rows.push_back(uint8_t(k));
            i.rows.push_back(uint8_t(k * 2));
            i.rows.push_back(uint8_t(k * 3));
        }
        Loaded lace(EncodePng(i));
        REQUIRE(lace.result == 0);
        // The last pixel is number 8 x 9 + 8 = 80, so its channels are 80, 160 and 240, still
        // below the point where a byte would wrap.
        CHECK(lace.Argb(8, 8) == (uint32_t(80) << 16 | uint32_t(160) << 8 | uint32_t(240)));
    }
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("JPEG through libjpeg") {
    int before = GetTrackedAllocCount();
    Bytes color, gray;
    for (int i = 0; i < 16 * 8; ++i) {
        color.insert(color.end(), {200, 100, 50});
        gray.push_back(90);
    }
    {
        // The extra braces free these images before the allocation count is compared at the end.
        Loaded c(EncodeJpeg(16, 8, 3, color, 100));
        REQUIRE(c.result == 0);
        CHECK(IsRgb24(c.image));
        CHECK(c.image.width == 16);
        CHECK(c.image.pitch == 48);
        uint32_t p = c.Argb(5, 5);
        // JPEG is lossy, so even a flat picture is compared within a few steps and not exactly.
        CHECK(std::abs(int(p >> 16 & 255) - 200) <= 3);
        CHECK(std::abs(int(p >> 8 & 255) - 100) <= 3);
        CHECK(std::abs(int(p & 255) - 50) <= 3);
        // 5 x 3 needs 15 of the 128 grey bytes. Neither side is a multiple of 8, so the decoder
        // must trim the padded blocks.
        Loaded g(EncodeJpeg(5, 3, 1, Bytes(gray.begin(), gray.begin() + 15), 100));
        REQUIRE(g.result == 0);
        CHECK(g.image.format.bytesPerPixel == 1);
        CHECK(g.image.pitch == 5);  // not rounded
        CHECK(std::abs(int(g.Row(2)[4]) - 90) <= 2);
        CHECK(g.image.format.palette[90].green == 90);
    }
    // A file cut inside its scan still decodes (the end is supplied), and
    // one cut inside its headers fails cleanly.
    Bytes noise;
    // Each value is 138 further on, modulo 251, so neighbours differ sharply and the picture
    // compresses badly. That keeps the scan long enough for a cut of 200 bytes to fall inside it.
    for (int i = 0; i < 64 * 64 * 3; ++i) noise.push_back(uint8_t(i * 7919 % 251));
    Bytes whole = EncodeJpeg(64, 64, 3, noise, 90);
    {
        Loaded cut(Bytes(whole.begin(), whole.end() - 200));
        CHECK(cut.result == 0);
        CHECK(cut.image.height == 64);
        Loaded header(Bytes(whole.begin(), whole.begin() + 30));
        CHECK(header.result == -1);
    }
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("BGRA") {
    // Bytes 1, 2, 3, 4 are B, G, R, A in memory, so the value reads 0x04030201.
    Loaded eight(MakeBgra(0x08080808, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
    REQUIRE(eight.result == 0);
    CHECK(IsArgb8(eight.image));
    CHECK(eight.Argb(0, 0) == 0x04030201u);
    // Each channel is a 16-bit number, low byte first, and its high byte is kept: 0x0111 becomes
    // 0x01. The low bytes 0x11 to 0x44 are different from the high ones so that a mix-up would
    // show.
    Loaded sixteen(MakeBgra(0x10101010, 1, 1, {0x11, 0x01, 0x22, 0x02, 0x33, 0x03, 0x44, 0x04}));
    REQUIRE(sixteen.result == 0);
    CHECK(sixteen.Argb(0, 0) == 0x04030201u);
    Loaded badTag(MakeBgra(0x08080807, 1, 1, {1, 2, 3, 4}));
    CHECK(badTag.result == -1);
    // Two pixels need 8 bytes and 4 are given. A short file is refused, not filled up with zeros.
    Loaded shortData(MakeBgra(0x08080808, 2, 1, {1, 2, 3, 4}));
    CHECK(shortData.result == -1);
}

TEST_CASE("TGA") {
    int before = GetTrackedAllocCount();
    SUBCASE("orientation") {
        TgaFixture s;
        s.width = 2;
        s.height = 2;
        // Each pixel has one value in all three bytes: the first stored row is 1, 2 and the second
        // 3, 4. The first byte of the image thus names the stored corner that ended up top left: 3
        // for bottom-up, 2 for top-down from the right.
        s.data = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
        s.descriptor = 0x00;  // bottom-up
        Loaded up(MakeTga(s));
        REQUIRE(up.result == 0);
        CHECK(IsRgb24(up.image));
        CHECK(up.image.pitch == 6);
        CHECK(up.Row(0)[0] == 3);
        s.descriptor = 0x30;  // top-down, right to left
        Loaded rl(MakeTga(s));
        REQUIRE(rl.result == 0);
        CHECK(rl.Row(0)[0] == 2);
        s.descriptor = 0x20;
        s.footer = true;
        // The two id bytes lie between the header and the pixels, and the footer follows the
        // pixels. If the id were not skipped, the pixels would be shifted by two bytes and the
        // check on the last one would fail.
        s.id = {'h', 'i'};
        Loaded plain(MakeTga(s));
        REQUIRE(plain.result == 0);
        CHECK(plain.Row(1)[3] == 4);
    }
    SUBCASE("run-length, 32 and 16 bits") {
        TgaFixture s;
        s.type = 10;
        s.width = 3;
        s.height = 1;
        s.bits = 32;
        // The top bit of a packet header marks a run and the low seven bits hold the count less
        // one: 0x81 repeats one pixel twice, 0x00 is a single literal pixel. Together they fill
        // the width of 3.
        s.data = {0x81, 1, 2, 3, 4, 0x00, 9, 8, 7, 6};
        s.footer = true;
        Loaded l(MakeTga(s));
        REQUIRE(l.result == 0);
        CHECK(IsArgb8(l.image));
        CHECK(l.Argb(1, 0) == 0x04030201u);
        CHECK(l.Argb(2, 0) == 0x06070809u);
        s.type = 2;
        s.bits = 16;
        s.width = 1;
        s.data = {0x00, 0x7C};
        s.footer = false;
        Loaded h(MakeTga(s));
        REQUIRE(h.result == 0);
        CHECK(h.image.format.spareMask == 0x8000u);
        // This image stays at 16 bits, and reading a pixel from it shifts the 5-bit red of 31 up
        // to 0xF8. The BMP loader turns the same word into 0xFF because it converts to 24 bits
        // itself.
        CHECK(h.Argb(0, 0) == 0xF80000u);
    }
    SUBCASE("sides up to 8192 are read, 8193 refused") {
        TgaFixture s;
        s.width = 8192;
        s.data.assign(8192 * 3, 0x11);
        Loaded ok(MakeTga(s));
        REQUIRE(ok.result == 0);
        CHECK(ok.image.width == 8192);
        s.width = 8193;
        // The data is complete for 8193 pixels, so the refusal comes from the width and not from
        // missing bytes.
        s.data.assign(8193 * 3, 0x11);
        Loaded wide(MakeTga(s));
        CHECK(wide.result == -1);
        CHECK(wide.image.pixels == nullptr);
    }
    SUBCASE("colour-mapped, from a first index") {
        TgaFixture s;
        s.type = 1;
        s.width = 2;
        s.height = 1;
        s.bits = 8;
        s.mapFirst = 4;
        s.mapLength = 2;
        s.mapEntryBits = 24;
        s.colorMap = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
        // The map holds entries 4 and 5, so index 5 is its second colour. The bytes 0x40, 0x50,
        // 0x60 are B, G, R and give 0x605040. Without taking off mapFirst, both indices would fall
        // outside the two colours.
        s.data = {5, 4};
        Loaded l(MakeTga(s));
        REQUIRE(l.result == 0);
        CHECK(IsRgb24(l.image));
        CHECK(l.Argb(0, 0) == 0x605040u);
        CHECK(l.Argb(1, 0) == 0x302010u);
        // Type 9 is the run-length form of the same file, and here the repeated item is a one-byte
        // index, not a colour.
        s.type = 9;
        s.data = {0x81, 4};
        Loaded r(MakeTga(s));
        REQUIRE(r.result == 0);
        CHECK(r.Argb(1, 0) == 0x302010u);
    }
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("DDS") {
    int before = GetTrackedAllocCount();
    SUBCASE("RGB without alpha pixels is refused; with them the masks decide") {
        DdsFixture s;
        s.width = 2;
        s.height = 1;
        s.data = {1, 2, 3, 4, 5, 6, 7, 8};
        s.pfFlags = 0x40;
        Loaded refused(MakeDds(s));
        CHECK(refused.result == -1);
        s.pfFlags = 0x41;
        Loaded ok(MakeDds(s));
        REQUIRE(ok.result == 0);
        CHECK(IsArgb8(ok.image));
        CHECK(ok.image.pitch == 8);
        CHECK(ok.Argb(1, 0) == 0x08070605u);
    }
    SUBCASE("a 64 x 64 DXT1 with 7 levels reads 2744 bytes") {
        DdsFixture s;
        s.width = 64;
        s.height = 64;
        s.flags = 0x21007;
        s.mipCount = 7;
        s.caps = 0x401008;
        s.pfFlags = 4;
        s.fourCC = FourCCOf("DXT1");
        // DXT1 takes 8 bytes for each 4 x 4 block. The 64 x 64 level has 256 blocks, 2048 bytes,
        // and each halving takes a quarter of that down to one block at 4 x 4. The 2 x 2 and 1 x 1
        // levels still need a whole block, which is why 8 appears three times.
        s.data.assign(2048 + 512 + 128 + 32 + 8 + 8 + 8, 0x55);
        Loaded ok(MakeDds(s));
        REQUIRE(ok.result == 0);
        CHECK(ok.image.format.compression == 1);
        CHECK(ok.image.format.colorBitDepth == 4);
        CHECK(ok.image.mipCount == 7);
        // Compressed images have no row pitch, so Row() can't be used on them and the last byte is
        // reached by its offset, 2743.
        CHECK(ok.image.pitch == 0);
        CHECK(static_cast<uint8_t*>(ok.image.pixels)[2743] == 0x55);
        s.data.pop_back();
        Loaded cut(MakeDds(s));
        CHECK(cut.result == -1);
        // Brings the data back to 2744 bytes, so that the next case isn't refused for the byte
        // removed above. A side of 64 halves six times to reach 1, which makes seven levels.
        s.data.push_back(0);
        s.mipCount = 8;  // one more than a 64 x 64 chain has
        Loaded tooMany(MakeDds(s));
        CHECK(tooMany.result == -1);
    }
    SUBCASE("DXT5 edge blocks, a format code as FourCC") {
        DdsFixture s;
        s.width = 5;
        s.height = 3;
        s.pfFlags = 4;
        s.fourCC = FourCCOf("DXT5");
        // 5 x 3 pixels round up to two blocks by one, at 16 bytes each. Decompressing works on the
        // image in place, and the destructor of dxt then frees the result.
        s.data.assign(32, 0);
        Loaded dxt(MakeDds(s));
        REQUIRE(dxt.result == 0);
        CHECK(dxt.image.format.compression == 5);
        CHECK(DecompressDxtBaseImage(&dxt.image) == 0);
        s.width = 1;
        s.height = 1;
        s.fourCC = 23;  // R5G6B5
        // Low byte first this is 0xF800, red 31 with nothing else, which reads back as 0xF8.
        s.data = {0x00, 0xF8};
        Loaded coded(MakeDds(s));
        REQUIRE(coded.result == 0);
        CHECK(coded.image.format.greenWidth == 6);
        CHECK(coded.Argb(0, 0) == 0xF80000u);
    }
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("DDS of one byte a pixel and luminance come back in their colours") {
    int before = GetTrackedAllocCount();
    // Channel values scale to 0..255 as v * 255 / (2^bits - 1): 2-bit 1 -> 85, 4-bit v -> 17 v.
    struct Case {
        const char* name;
        uint32_t pfFlags, fourCC, bitCount;
        uint32_t masks[4];
        Bytes data;  // one row of two pixels
        // Colours are written with full alpha where the format has none; the comparison below
        // fills in the same value.
        uint32_t argb[2];
    };
    // Two rows traced: 0xE3 is 111 000 11, so red 7 and blue 3 become 255 and green stays 0; 0x1D
    // is 000 111 01, so green is 255 and blue is 85, or 0x55. With 4-bit alpha, 0x3A has alpha 3
    // and luminance 10, giving 0x33 and 0xAA. The format-code row has no masks or bit count, so
    // its layout comes from the code alone.
    const Case cases[] = {
        {"format code 27 (3:3:2)", 4, 27, 0, {0, 0, 0, 0}, {0xE3, 0x1D}, {0xFFFF00FFu, 0xFF00FF55u}},
        {"3:3:2 by masks", 0x41, 0, 8, {0xE0, 0x1C, 0x03, 0}, {0x00, 0xFF}, {0xFF000000u, 0xFFFFFFFFu}},
        {"alpha only", 0x2, 0, 8, {0, 0, 0, 0xFF}, {0x80, 0xFF}, {0x80000000u, 0xFF000000u}},
        {"luminance", 0x20000, 0, 8, {0xFF, 0, 0, 0}, {0x40, 0xC8}, {0xFF404040u, 0xFFC8C8C8u}},
        {"luminance with 4-bit alpha", 0x20001, 0, 8, {0x0F, 0, 0, 0xF0}, {0x3A, 0xF0}, {0x33AAAAAAu, 0xFF000000u}},
        {"16-bit luminance with alpha", 0x20001, 0, 16, {0xFF, 0, 0, 0xFF00}, {0x20, 0x90, 0xFF, 0x00}, {0x90202020u, 0x00FFFFFFu}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        DdsFixture s;
        s.width = 2;
        s.height = 1;
        s.pfFlags = c.pfFlags;
        s.fourCC = c.fourCC;
        s.bitCount = c.bitCount;
        std::memcpy(s.masks, c.masks, sizeof s.masks);
        s.data = c.data;
        Loaded l(MakeDds(s));
        REQUIRE(l.result == 0);
        // These small formats are widened to four bytes a pixel on loading.
        CHECK(l.image.format.bytesPerPixel == 4);
        const bool alpha = l.image.format.alphaMask != 0;
        for (int x = 0; x < 2; ++x) {
            uint32_t got = l.Argb(x, 0);
            // Without an alpha mask the top byte of the pixel carries no meaning, so it is set to
            // 0xFF before comparing.
            CHECK((alpha ? got : got | 0xFF000000u) == c.argb[x]);
        }
    }
    SUBCASE("the mip chain keeps its place at the wider pitch") {
        DdsFixture s;
        s.width = 2;
        s.height = 2;
        s.flags = 0x21007;
        s.mipCount = 2;
        s.caps = 0x401008;
        s.pfFlags = 0x20000;
        s.bitCount = 8;
        s.masks[0] = 0xFF;
        s.masks[1] = s.masks[2] = s.masks[3] = 0;
        // Four bytes for the 2 x 2 level and one for the 1 x 1 level. Widened to four bytes a
        // pixel the first level takes 16, so the second must now start at offset 16 and no longer
        // at 4.
        s.data = {1, 2, 3, 4, 0x77};
        Loaded l(MakeDds(s));
        REQUIRE(l.result == 0);
        CHECK(l.image.pitch == 8);
        CHECK(l.image.mipCount == 2);
        CHECK(l.Argb(1, 1) == 0x040404u);
        const uint8_t* level1 = static_cast<const uint8_t*>(l.image.pixels) + 16;
        CHECK(level1[0] == 0x77);
        CHECK(level1[2] == 0x77);
    }
    SUBCASE("a surface with no channel masks is refused") {
        DdsFixture s;
        s.width = 1;
        s.height = 1;
        s.pfFlags = 0x20;  // palette indices: not read
        s.bitCount = 8;
        // The masks are cleared by hand so that no channel is left to read; a surface must
        // describe at least one.
        std::memset(s.masks, 0, sizeof s.masks);
        s.data = {1};
        Loaded l(MakeDds(s));
        CHECK(l.result == -1);
    }
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("run-length data too short to fill its image is refused before the image is allocated") {
    // Both loaders share one rule: a BMP run covers at most 255 pixels in 2
    // bytes, a TGA packet at most 128 items after its header byte.
    struct Case {
        const char* name;
        Bytes bytes;
        bool loads;
    };
    // Builds a run-length BMP with a full palette, so that the length of the run data is what
    // decides between loading and refusal.
    auto bmp = [](int32_t width, int32_t height, uint16_t bits, std::vector<uint8_t> pixels) {
        BmpFixture f;
        f.width = width;
        f.height = height;
        f.bitCount = bits;
        f.compression = bits == 8 ? 1 : 2;
        f.palette.assign(bits == 8 ? 256 : 16, 0);
        f.pixels = std::move(pixels);
        return MakeBmp(f);
    };
    auto tga = [](int32_t width, int32_t height, std::vector<uint8_t> data) {
        TgaFixture f;
        f.type = 10;
        f.width = width;
        f.height = height;
        f.bits = 24;
        f.data = std::move(data);
        return MakeTga(f);
    };
    std::vector<uint8_t> fullRows;  // 1020 x 2 in runs of 255, each row closed
    for (int row = 0; row < 2; ++row) {
        // Four runs of 255 make 1020 pixels, a multiple of 4, so there is no padding to think
        // about.
        for (int run = 0; run < 4; ++run) fullRows.insert(fullRows.end(), {255, 7});
        fullRows.insert(fullRows.end(), {0, 0});
    }
    fullRows.insert(fullRows.end(), {0, 1});
    std::vector<uint8_t> fullTga;  // 256 items in two packets of 128
    for (int p = 0; p < 2; ++p) fullTga.insert(fullTga.end(), {0xFF, 1, 2, 3});
    // The cases sit on both sides of the limit. Two bytes cover at most 255 pixels, so 256 is
    // refused and 255 loads, although a row of 255 is stored as 256: the true width counts. For
    // TGA, two packets reach 2 x 128 = 256 items, so 257 is refused.
    const Case cases[] = {
        {"BMP 16384 x 16384 ended at once", bmp(16384, 16384, 8, {0, 1}), false},
        {"BMP 4-bit 16384 x 16384, one run a row", bmp(16384, 16384, 4, [] {
             // 256 bytes can give at most 128 x 255 = 32640 pixels, while the header asks for over
             // 268 million.
             std::vector<uint8_t> d;
             for (int i = 0; i < 64; ++i) d.insert(d.end(), {255, 0x11, 0, 0});
             return d;
         }()),
         false},
        {"BMP 256 pixels in one run of 255", bmp(256, 1, 8, {255, 7}), false},
        {"BMP 255 pixels in one run", bmp(255, 1, 8, {255, 7}), true},
        {"BMP 1020 x 2 in runs of 255", bmp(1020, 2, 8, fullRows), true},
        {"TGA 256 items in two packets", tga(256, 1, fullTga), true},
        {"TGA 257 items in two packets", tga(257, 1, fullTga), false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        // This first result is thrown away: the call is made so that the peak read after the load
        // belongs to this case. The live size is then subtracted, leaving what the load itself
        // added.
        TakeTrackedAllocPeakForTest();
        const int64_t live = GetTrackedAllocSize();
        {
            Loaded l(c.bytes);
            CHECK(l.result == (c.loads ? 0 : -1));
        }
        const int64_t peak = TakeTrackedAllocPeakForTest() - live;
        MESSAGE(std::string(c.name), ": ", c.bytes.size(), " bytes, peak ", peak, " bytes");
        // Refused ones never hold more than the file; a loaded one its image too.
        CHECK(peak <= int64_t(c.bytes.size()) + (c.loads ? 1020 * 2 * 4 + 4096 : 4096));
    }
}

TEST_CASE("PNG and JPEG headers claiming more than their data can hold are refused before the image is allocated") {
    // A PNG's rows are deflated, and deflate yields at most 1032 bytes a byte; a
    // Huffman-coded JPEG spends at least one bit on every 8 x 8 block, an arithmetic-coded
    // one is held to 128 blocks a byte. A file cut short would decode its missing blocks
    // as flat grey: without these rules 69 to 400 bytes asked for 256 MB.
    struct Case {
        const char* name;
        Bytes bytes;
        bool loads;
        int64_t imageBytes;  // what a loaded one holds besides the file
    };
    const Bytes picture = hostile::GreyPicture(16, 16);
    const Bytes flat(1024 * 1024, 0x80);
    // For scale: 16384 x 16384 is 4,194,304 blocks, so a Huffman-coded file needs at least 524,288
    // bytes and an arithmetic-coded one 32,768; a 16 x 16 picture has nowhere near that. The 4096
    // x 4096 PNG has 2,101,248 bytes of rows, which can deflate to about 2,036, so a stricter
    // ratio would turn away a genuine file. PNG rows count one filter byte each. The cases with
    // 100 and 101 scans mark the limit on progressive files.
    const Case cases[] = {
        {"PNG 16384 x 16384 grey 1-bit, 64 bytes of rows", hostile::ClaimingPng(16384, 16384, 0, 1, 64), false, 0},
        {"PNG 16384 x 16384 grey 8-bit, 64 bytes of rows", hostile::ClaimingPng(16384, 16384, 0, 8, 64), false, 0},
        {"PNG 256 x 256 RGBA, every row there", hostile::ClaimingPng(256, 256, 6, 8, (256 * 4 + 1) * 256), true,
         256 * 256 * 4 + 256 * 8},
        // Zeros deflate at close to the format's best ratio: the densest real file there is.
        {"PNG 4096 x 4096 grey 1-bit, every row there", hostile::ClaimingPng(4096, 4096, 0, 1, (512 + 1) * 4096), true,
         4096 * 4096 + 4096 * 8},
        {"JPEG baseline 16 x 16 stating 16384 x 16384",
         hostile::WithJpegFrame(hostile::EncodeGreyJpeg(16, 16, picture), 16384, 16384), false, 0},
        {"JPEG progressive of 88 scans stating 16384 x 7936",
         hostile::WithJpegFrame(hostile::EncodeGreyJpeg(16, 16, picture, 88), 16384, 7936), false, 0},
        {"JPEG arithmetic 16 x 16 stating 16384 x 16384",
         hostile::WithJpegFrame(hostile::EncodeGreyJpeg(16, 16, picture, 0, true), 16384, 16384), false, 0},
        {"JPEG baseline 16 x 16", hostile::EncodeGreyJpeg(16, 16, picture), true, 16 * 16},
        {"JPEG arithmetic 16 x 16", hostile::EncodeGreyJpeg(16, 16, picture, 0, true), true, 16 * 16},
        {"JPEG progressive 16 x 16 of 100 scans", hostile::EncodeGreyJpeg(16, 16, picture, 100), true, 16 * 16},
        {"JPEG progressive 16 x 16 of 101 scans", hostile::EncodeGreyJpeg(16, 16, picture, 101), false, 0},
        {"JPEG baseline 1024 x 1024 flat grey", hostile::EncodeGreyJpeg(1024, 1024, flat), true, 1024 * 1024},
        {"JPEG progressive 1024 x 1024 flat grey", hostile::EncodeGreyJpeg(1024, 1024, flat, 10), true, 1024 * 1024},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        TakeTrackedAllocPeakForTest();
        const int64_t live = GetTrackedAllocSize();
        {
            Loaded l(c.bytes);
            CHECK(l.result == (c.loads ? 0 : -1));
        }
        const int64_t peak = TakeTrackedAllocPeakForTest() - live;
        MESSAGE(std::string(c.name), ": ", c.bytes.size(), " bytes, peak ", peak, " bytes");
        // Refused ones hold no more than the loader's own record; loaded ones their image too.
        CHECK(peak <= c.imageBytes + 4096);
    }
}

TEST_CASE("malformed files are refused cleanly") {
    int before = GetTrackedAllocCount();
    const BmpFixture rle = RleOverrunBmp();
    BmpFixture literal = rle;
    // Six pixels are promised and two bytes follow. Six is also more than the stored row of 4, so
    // either limit is enough to refuse it.
    literal.pixels = {0, 6, 1, 2};  // literal run past the data
    BmpFixture huge;
    huge.width = 100000;
    huge.height = 1;
    BmpFixture palette;
    palette.bitCount = 4;
    // 4-bit pixels can address 16 colours. The 17 entries are really present, so the count itself
    // is what gets refused.
    palette.colorsUsed = 17;
    palette.palette.assign(17, 0);
    palette.pixels = {0, 0, 0, 0};
    BmpFixture shortRows;
    shortRows.width = 4;
    shortRows.height = 4;
    // Four rows of 12 bytes need 48, so the last one is 8 bytes short.
    shortRows.pixels.assign(40, 0);
    BmpFixture core = shortRows;
    core.headerSize = 12;
    TgaFixture wide;
    wide.width = 8193;
    wide.data.assign(8193 * 3, 0);
    TgaFixture origin;
    origin.originX = 1;
    origin.data = {0, 0, 0};
    TgaFixture rleShort;
    rleShort.type = 10;
    rleShort.width = 4;
    // 0x83 asks for four copies of one 3-byte pixel, but two bytes are left.
    rleShort.data = {0x83, 1, 2};
    TgaFixture tgaHuge;
    tgaHuge.width = 8192;
    tgaHuge.height = 8192;
    // 8192 is still an accepted side, so the size limit doesn't stop this one: it is refused
    // because 3 bytes stand against a claim of 268,435,456.
    tgaHuge.bits = 32;
    tgaHuge.data = {1, 2, 3};
    TgaFixture tgaHugeRle = tgaHuge;
    tgaHugeRle.type = 10;
    // One packet gives at most 128 of the 67,108,864 pixels claimed.
    tgaHugeRle.data = {0xFF, 1, 2, 3, 4};
    DdsFixture ddsHuge;
    ddsHuge.width = 16384;
    ddsHuge.height = 16384;
    DdsFixture pitch;
    pitch.flags = 0x100F;
    pitch.pitchOrSize = 4;
    pitch.data.assign(64, 0);
    Bytes pngBytes = ShortPng();
    Bytes bmp = Bmp24(2);
    // Some damage is aimed at a certain place. In the PNG, byte 30 lies in the checksum of the
    // first chunk, which covers bytes 29 to 32. Cutting 20 bytes removes the 12-byte end chunk and
    // part of the one before. For the huge BGRA, width x height x 4 would wrap to just 4 in 32
    // bits, so a careless size check would find it small. The negative width is 0xFFFFFFFF, or -1
    // when signed.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"BMP truncated header", Bytes(bmp.begin(), bmp.begin() + 30)},
        {"BMP truncated rows", Bytes(bmp.begin(), bmp.end() - 1)},
        {"BMP RLE overrun", MakeBmp(rle)},
        {"BMP RLE literal past data", MakeBmp(literal)},
        {"BMP huge width", MakeBmp(huge)},
        {"BMP palette count", MakeBmp(palette)},
        {"BMP short rows", MakeBmp(shortRows)},
        {"BMP core header", MakeBmp(core)},
        {"TGA 8193 wide", MakeTga(wide)},
        {"TGA origin", MakeTga(origin)},
        {"TGA colour map beyond 256", MakeTga(MapPastEndTga())},
        {"TGA RLE short", MakeTga(rleShort)},
        {"TGA huge claim, tiny data", MakeTga(tgaHuge)},
        {"TGA huge run-length claim", MakeTga(tgaHugeRle)},
        {"DDS bit count", MakeDds(TwelveBitDds())},
        {"DDS huge", MakeDds(ddsHuge)},
        {"DDS pitch below the row", MakeDds(pitch)},
        {"BGRA huge", MakeBgra(0x08080808, 0x7FFFFFFF, 0x7FFFFFFF, {})},
        {"BGRA negative", MakeBgra(0x08080808, 0xFFFFFFFF, 1, {1, 2, 3, 4})},
        {"PNG truncated", Bytes(pngBytes.begin(), pngBytes.end() - 20)},
        {"PNG bad CRC", [&] { Bytes b = pngBytes; b[30] ^= 1; return b; }()},
    };
    for (const auto& c : cases) {
        CAPTURE(c.name);
        Loaded l(c.bytes);
        CHECK(l.result == -1);
        // A refusal must also leave no pixels behind, whether none were allocated or they were
        // released on the way out.
        CHECK(l.image.pixels == nullptr);
    }
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("top entries: memory, files, mirror, alpha images, DIB") {
    int before = GetTrackedAllocCount();
    // Top-down, so the first row of the image is 1 to 6, its two pixels being 1, 2, 3 and 4, 5, 6.
    Bytes image = Bmp24(-2);
    SUBCASE("mirror") {
        BASEIMAGE out;
        REQUIRE(LoadImageConverted(nullptr, image.data(), uint32_t(image.size()), 1, &out, 1) == 0);
        // Mirroring swaps whole pixels and keeps the byte order inside them: the row becomes 4, 5,
        // 6, 1, 2, 3.
        CHECK(static_cast<uint8_t*>(out.pixels)[0] == 4);
        CHECK(static_cast<uint8_t*>(out.pixels)[3] == 1);
        FreeBaseImage(&out);
    }
    SUBCASE("alpha file names") {
        char buffer[260];
        REQUIRE(MakeAlphaFileName("image\\coin.png", buffer, 260) == 0);
        CHECK(std::string(buffer) == "image\\coin_a.png");
        // The suffix goes before the first dot of the whole path, even when that dot is in a
        // folder name. With no dot it goes at the end.
        REQUIRE(MakeAlphaFileName("image\\a.b\\pic", buffer, 260) == 0);
        CHECK(std::string(buffer) == "image\\a_a.b\\pic");
        REQUIRE(MakeAlphaFileName("pic", buffer, 260) == 0);
        CHECK(std::string(buffer) == "pic_a");
        // Two characters of suffix and the closing zero are added: 258 + 3 = 261 doesn't fit a
        // buffer of 260, while 257 + 3 = 260 just does.
        std::string longName(258, 'x');
        CHECK(MakeAlphaFileName(longName.c_str(), buffer, 260) == -1);
        CHECK(MakeAlphaFileName(longName.substr(0, 257).c_str(), buffer, 260) == 0);
    }
    SUBCASE("alpha image from memory or from the file beside it") {
        // The result is 0 when both images were loaded, 1 when the main image was loaded without
        // an alpha image, and -1 when the main image failed. The caller frees what was loaded, so
        // after 1 the test frees out alone and after -1 nothing.
        BASEIMAGE out, alpha;
        std::memset(&alpha, 0, sizeof(alpha));
        CHECK(LoadImageWithAlphaFile(nullptr, image.data(), uint32_t(image.size()), 1, image.data(),
                                     uint32_t(image.size()), 1, &out, &alpha, 0) == 0);
        FreeBaseImage(&out);
        FreeBaseImage(&alpha);
        CHECK(LoadImageWithAlphaFile(nullptr, image.data(), uint32_t(image.size()), 1, nullptr, 0, 1, &out, &alpha,
                                     0) == 1);
        FreeBaseImage(&out);
        REQUIRE(WriteWholeFile("pic.bmp", image));
        // Removes a file that an earlier run may have left, since this step depends on there being
        // no alpha image beside the main one.
        std::remove("pic_a.bmp");
        CHECK(LoadImageWithAlphaFile("pic.bmp", nullptr, 0, 0, nullptr, 0, 0, &out, &alpha, 0) == 1);
        FreeBaseImage(&out);
        REQUIRE(WriteWholeFile("pic_a.bmp", image));
        CHECK(LoadImageWithAlphaFile("pic.bmp", nullptr, 0, 0, nullptr, 0, 0, &out, &alpha, 0) == 0);
        CHECK(alpha.width == 2);
        FreeBaseImage(&out);
        FreeBaseImage(&alpha);
        CHECK(LoadImageWithAlphaFile("missing.bmp", nullptr, 0, 0, nullptr, 0, 0, &out, &alpha, 0) == -1);
    }
    SUBCASE("DIB descriptions") {
        BASEIMAGE out;
        REQUIRE(LoadImageConverted(nullptr, image.data(), uint32_t(image.size()), 1, &out, 0) == 0);
        DibInfo info;
        void* bits = nullptr;
        // A result of 0 means that bits points into the image and must not be freed separately; 1
        // means a new buffer that the caller releases with TrackedFree. Passing 1 as the fourth
        // argument asks for the copy even where sharing would do.
        CHECK(MakeDibFromBaseImage(&out, &info, &bits, 0, 0) == 0);  // 24-bit rows already 4-aligned
        CHECK(bits == out.pixels);
        // A negative height marks the rows as top-down, the order in which the image holds them.
        CHECK(info.header.height == -2);
        CHECK(info.header.bitCount == 24);
        CHECK(MakeDibFromBaseImage(&out, &info, &bits, 1, 0) == 1);
        CHECK(std::memcmp(bits, out.pixels, 16) == 0);
        TrackedFree(bits);
        FreeBaseImage(&out);
        BASEIMAGE x;
        REQUIRE(CreateXRGB8BaseImage(1, 1, &x) == 0);
        *static_cast<uint32_t*>(x.pixels) = 0xFF123456;
        // This image can't be shared as it stands, so a new buffer comes back although no copy was
        // asked for. Byte 2 is the red of 0x123456.
        CHECK(MakeDibFromBaseImage(&x, &info, &bits, 0, 0) == 1);
        CHECK(static_cast<uint8_t*>(bits)[2] == 0x12);
        TrackedFree(bits);
        FreeBaseImage(&x);
        DibInfo* made = nullptr;
        // Both the description and the pixels belong to the caller here. out is not freed
        // afterwards; releasing made and bits is enough to bring the allocation count back to its
        // baseline.
        REQUIRE(CreateImageFromFileOrMemory(nullptr, image.data(), uint32_t(image.size()), 1, 1, 0, &out, &made,
                                            &bits) == 0);
        CHECK(made->header.width == 2);
        TrackedFree(made);
        TrackedFree(bits);
    }
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("a file that fails to decode says why in the log") {
    // The folder and the switch are set before the log is opened, so that it is written where the
    // test reads it back.
    SetLogFolder(".");
    SetLogFileOutput(1);
    OpenLogFile();
    Bytes pngWhole = ShortPng();
    Bytes noise;
    // Uneven data, as in the JPEG test; the file is then cut after 40 bytes, inside its headers.
    for (int i = 0; i < 32 * 32 * 3; ++i) noise.push_back(uint8_t(i * 31 % 253));
    Bytes jpegWhole = EncodeJpeg(32, 32, 3, noise, 90);
    const struct {
        const char* expect;
        Bytes bytes;
    } cases[] = {
        {"PNG load error : ", Bytes(pngWhole.begin(), pngWhole.end() - 20)},
        {"JPEG load error : ", Bytes(jpegWhole.begin(), jpegWhole.begin() + 40)},
        {"BMP load error : run-length", MakeBmp(RleOverrunBmp())},
        {"TGA load error : colour map", MakeTga(MapPastEndTga())},
        {"DDS load error : bad bit count", MakeDds(TwelveBitDds())},
        {"BGRA load error : unknown channel tag", MakeBgra(0x08080807, 1, 1, {1, 2, 3, 4})},
    };
    for (const auto& c : cases) {
        CAPTURE(c.expect);
        // Starting without a log for each case means that a message from an earlier one can't
        // satisfy the search.
        std::remove("Log.txt");
        BASEIMAGE out;
        CHECK(LoadFromBytes(c.bytes, &out) == -1);
        Bytes log = ReadWholeFile("Log.txt");
        // Searched for as a part of the log, so other text around the message doesn't matter.
        // Rewording a loader's message means changing the expected text here too.
        CHECK(std::string(log.begin(), log.end()).find(c.expect) != std::string::npos);
    }
    // Log output is a global setting, so it is switched off again for the tests that run later.
    SetLogFileOutput(0);
}
