// Graphics drawn on the Direct3D 9 device under Wine inside Xvfb and read
// back: loading an image file into textures, plain, clipped, rotated,
// stretched and quadrangle draws, part draws, the colour key, and the blend
// modes against the software renderer's result of the same fixture.
#include <doctest/doctest.h>

#include <windows.h>
#include <d3d9.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/api/font.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/graphics/win/d3d_objects.h"
#include "engine/image/base_image.h"
#include "engine/image/memory_image.h"
#include "engine/software/memimg_draw.h"
#include "support/engine_test_support.h"
#include "support/image_fixtures.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "graphics draw test";

// Pixel (x, y) of the test pattern: every pixel of a 64 x 64 image differs.
uint32_t Pattern(int x, int y) { return uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | uint32_t(0x40 + (x ^ y)); }

// Writes the picture as a PNG into the current folder and loads it through the ordinary file
// loader, so the creation settings in force at the call shape the graphic. The result may be -1,
// which callers check.
int LoadPattern(const char* name, int width, int height, uint32_t (*color)(int, int) = Pattern) {
    REQUIRE(WriteWholeFile(name, PatternPng(width, height, color)));
    return LoadGraphFile(name);
}

// Brings the drawing state that the comparisons depend on to known values. The base class starts
// the engine first, so the settings here reach a running one.
struct DrawEngine : GraphicsEngine {
    DrawEngine() : GraphicsEngine(kTitle, 640, 480, 32) {
        REQUIRE(ok);
        // The cases compare the device's pixels with the software renderer's:
        // without a device they would compare the software renderer with itself.
        REQUIRE(GetUseDirect3DFlag() == 1);
        REQUIRE(TestRenderer().d3d.device != nullptr);
        SetDrawTarget(kDrawScreenBack);
        SetDrawClipRect(0, 0, 640, 480);
        SetBlendMode(0, 0);
        SetDrawBrightness(255, 255, 255);
        // Filtering is off, so a pixel shows one texel and colours can be compared exactly.
        SetDrawFilterModeSetting(0);
        // Without the colour key no pixel of a test image is dropped because of its colour.
        SetCreateWithTransparentColor(0);
        SetBackgroundColorForTest(0, 0, 0);
        // The clear comes last because it fills the target with the background colour set just
        // before.
        ClearDrawTarget();
    }
    // Runs before the base class ends the engine. Cases that need the key switch it on themselves.
    ~DrawEngine() { SetCreateWithTransparentColor(1); }
};


// An 8 x 8 DXT1 file of four solid 4 x 4 blocks (R5G6B5 colours, left to
// right, top to bottom): both end colours equal, every index 0.
Bytes SolidBlocksDxt1(const std::vector<uint16_t>& colors) {
    // Takes four colours, one per block; a block is 8 bytes, so the data is 32 bytes long.
    DdsFixture s;
    s.width = 8;
    s.height = 8;
    // The flag says that the pixel format is given by its four-character code.
    s.pfFlags = 4;
    s.fourCC = FourCCOf("DXT1");
    for (uint16_t c : colors) {
        // With equal end colours a block is in the three-colour mode, where index 3 means
        // transparent. Index 0 picks the first end colour, so the block decodes to exactly the
        // colour given.
        for (int k = 0; k < 2; ++k) {
            s.data.push_back(uint8_t(c & 0xFF));
            s.data.push_back(uint8_t(c >> 8));
        }
        // Sixteen 2-bit indices fill these four bytes.
        for (int k = 0; k < 4; ++k) s.data.push_back(0);
    }
    return MakeDds(s);
}

// A white 16 x 16 blend image whose alpha at (x, y) is alpha(x, y), loaded as a graphic.
int LoadGate(const char* name, int (*alpha)(int, int)) {
    // Colour type 6 stores red, green, blue and alpha in 8 bits each, so a row is 64 bytes. The
    // alpha function has to stay within 0 to 255.
    PngFixture fixture;
    fixture.width = 16;
    fixture.height = 16;
    fixture.colorType = 6;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            fixture.rows.insert(fixture.rows.end(), {255, 255, 255});
            fixture.rows.push_back(uint8_t(alpha(x, y)));
        }
    REQUIRE(WriteWholeFile(name, EncodePng(fixture)));
    return LoadGraphFile(name);
}

DrawTargetPixels Read(int x, int y, int w, int h) {
    // The rectangle's right and bottom edges are exclusive. Coordinates passed to Rgb afterwards
    // count from (x, y): after Read(90, 40, ...) the screen pixel (100, 50) is (10, 10).
    DrawTargetPixels p = ReadDrawTarget(IntRect{x, y, x + w, y + h});
    REQUIRE(p.ok);
    return p;
}

// Which pixels of the top-left 200 x 200 hold the colour: a quadrangle's coverage.
std::vector<uint8_t> CoveredBy(uint32_t color) {
    // A pixel counts when its colour matches exactly, so this needs a solid, unfiltered quadrangle
    // that lies within the 200 x 200. Two masks are equal when the shapes agree pixel by pixel.
    DrawTargetPixels p = Read(0, 0, 200, 200);
    std::vector<uint8_t> mask;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) mask.push_back(Rgb(p, x, y) == color);
    return mask;
}

// The pattern at (left, top) of the read rectangle, pixel for pixel.
int PatternMismatches(const DrawTargetPixels& p, int left, int top, int width, int height, int srcX = 0, int srcY = 0) {
    // srcX and srcY name the pattern pixel expected at (left, top), so a clipped or partial draw
    // is checked with the same function. The result is the number of wrong pixels.
    int bad = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bad += Rgb(p, left + x, top + y) != Pattern(srcX + x, srcY + y);
    return bad;
}

}  // namespace

TEST_CASE("a loaded image: one texture for 300 x 200, tiles of 512 and 128 for 640 x 480, drawn pixel-exact") {
    DrawEngine engine;
    // Pattern keeps its channels apart only for coordinates up to 63, since 64 * 4 no longer fits
    // a byte. Larger images therefore repeat it every 64 pixels.
    int small = LoadPattern("pattern300.png", 300, 200, [](int x, int y) { return Pattern(x & 63, y & 63); });
    REQUIRE(small != -1);
    GraphicHandleRecord* r = GetGraphData(small);
    REQUIRE(r != nullptr);
    REQUIRE(r->drawInfo->tileCount == 1);
    // Texture sides are powers of two that hold the image: 300 goes into 512 and 200 into 256.
    CHECK(r->drawInfo->tiles[0].textureWidth == 512);
    CHECK(r->drawInfo->tiles[0].textureHeight == 256);

    int large = LoadPattern("pattern640.png", 640, 480, [](int x, int y) { return Pattern(x & 63, y & 63); });
    REQUIRE(large != -1);
    r = GetGraphData(large);
    // 640 splits into 512 + 128 and the height of 480 fits one row of tiles. The second tile
    // therefore starts at image column 512.
    REQUIRE(r->drawInfo->tileCount == 2);
    CHECK(r->drawInfo->tiles[0].textureWidth == 512);
    CHECK(r->drawInfo->tiles[0].textureHeight == 512);
    CHECK(r->drawInfo->tiles[1].textureWidth == 128);
    CHECK(r->drawInfo->tiles[1].x == 512);

    // The image covers the whole screen, so a gap or a doubled column where the tiles meet at x =
    // 512 would show as mismatches.
    CHECK(DrawGraphAt(0, 0, large, 0) == 0);
    DrawTargetPixels p = Read(0, 0, 640, 480);
    int bad = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) bad += Rgb(p, x, y) != Pattern(x & 63, y & 63);
    CHECK(bad == 0);

    ClearDrawTarget();
    CHECK(DrawGraphAt(17, 9, small, 0) == 0);
    p = Read(0, 0, 400, 300);
    bad = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) bad += Rgb(p, 17 + x, 9 + y) != Pattern(x & 63, y & 63);
    CHECK(bad == 0);
    // The neighbours just outside stay black: column 16 on the left, 17 + 300 = 317 on the right
    // and row 9 + 200 = 209 below.
    CHECK(Rgb(p, 16, 9) == 0);
    CHECK(Rgb(p, 317, 9) == 0);
    CHECK(Rgb(p, 17, 209) == 0);
    // A missing file and a file that is no picture both return -1 but log different messages, so
    // each is looked up by its own text.
    CHECK(LoadGraphFile("no such file.png") == -1);
    CHECK(ReadFileText("Log.txt").find("グラフィックファイル no such file.png がありません") != std::string::npos);
    REQUIRE(WriteWholeFile("not a picture.png", Bytes{'h', 'e', 'l', 'l', 'o'}));
    CHECK(LoadGraphFile("not a picture.png") == -1);
    CHECK(ReadFileText("Log.txt").find("右記のグラフィックファイルのロードに失敗しました：not a picture.png") !=
          std::string::npos);
}

TEST_CASE("draws: rotation 0 at rate 1, clipping by one pixel, a part, a stretch and a rate of 0") {
    // doctest runs the case again for each SUBCASE, so each one starts with a new engine, a black
    // screen and a newly loaded graphic.
    DrawEngine engine;
    int g = LoadPattern("pattern64.png", 64, 32);
    REQUIRE(g != -1);

    SUBCASE("angle 0 at rate 1 about the centre draws exactly as the plain draw") {
        // The position is the image's centre. Half of 64 x 32 is added so that the top-left corner
        // falls on (100, 50), where a plain draw at that position would put it.
        CHECK(DrawGraphRotated(100 + 32, 50 + 16, 1.0, 0.0, g, 0) == 0);
        DrawTargetPixels p = Read(90, 40, 90, 60);
        CHECK(PatternMismatches(p, 10, 10, 64, 32) == 0);
        CHECK(Rgb(p, 9, 10) == 0);
        CHECK(Rgb(p, 74, 10) == 0);
        CHECK(DrawGraphRotated(300, 300, 0.0, 0.5, g, 0) == -1);
    }
    SUBCASE("one pixel out of the draw area on the left: texel 1 in pixel 0") {
        CHECK(DrawGraphAt(-1, 0, g, 0) == 0);
        DrawTargetPixels p = Read(0, 0, 80, 40);
        // Drawn from x = -1, the 64 columns end at pixel 62: 63 are visible, starting with texel
        // column 1, and pixel 63 stays black.
        CHECK(PatternMismatches(p, 0, 0, 63, 32, 1, 0) == 0);
        CHECK(Rgb(p, 63, 0) == 0);
        // And inside a smaller area.
        ClearDrawTarget();
        SetDrawClipRect(20, 10, 200, 200);
        // Starting at (19, 9) under an area that begins at (20, 10) cuts one column and one row,
        // so 63 x 31 pixels remain and begin with texel (1, 1).
        CHECK(DrawGraphAt(19, 9, g, 0) == 0);
        p = Read(0, 0, 100, 50);
        CHECK(Rgb(p, 19, 10) == 0);
        CHECK(Rgb(p, 20, 9) == 0);
        CHECK(PatternMismatches(p, 20, 10, 63, 31, 1, 1) == 0);
    }
    SUBCASE("a part draw shows the part only and restores the draw area") {
        SetDrawClipRect(5, 5, 600, 400);
        // The arguments are the target position, then the source corner (10, 4) and the size 20 x
        // 8. The draw area must still be the caller's afterwards, or later draws would be cut to
        // the part.
        CHECK(DrawGraphPart(200, 100, 10, 4, 20, 8, g, 0) == 0);
        CHECK(TestRenderer().drawSettings.drawArea.left == 5);
        CHECK(TestRenderer().drawSettings.drawArea.right == 600);
        DrawTargetPixels p = Read(190, 90, 50, 30);
        CHECK(PatternMismatches(p, 10, 10, 20, 8, 10, 4) == 0);
        CHECK(Rgb(p, 9, 10) == 0);
        CHECK(Rgb(p, 30, 10) == 0);
        CHECK(Rgb(p, 10, 18) == 0);
    }
    SUBCASE("stretched twice and clipped: each texel covers two pixels, none slides") {
        SetDrawClipRect(10, 0, 640, 480);
        // Pixel x shows texel x / 2. The clip starts at 10, so the first visible pixel has to show
        // texel 5; clipping the corners without moving the texture coordinates to match would
        // shift the picture.
        CHECK(DrawGraphStretched(0, 0, 128, 64, g, 0) == 0);
        DrawTargetPixels p = Read(0, 0, 140, 70);
        int bad = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 10; x < 128; ++x) bad += Rgb(p, x, y) != Pattern(x / 2, y / 2);
        CHECK(bad == 0);
        CHECK(Rgb(p, 9, 0) == 0);
    }
    SUBCASE("mirrored draw: the same place, columns reversed") {
        CHECK(DrawGraphTurned(40, 40, g, 0) == 0);
        DrawTargetPixels p = Read(40, 40, 64, 32);
        int bad = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) bad += Rgb(p, x, y) != Pattern(63 - x, y);
        CHECK(bad == 0);
        // Three pixels out on the left: pixel 0 shows column 60.
        ClearDrawTarget();
        // From x = -3 pixel x shows column 63 - (x + 3) = 60 - x, and 64 - 3 = 61 columns stay
        // visible, so pixel 61 is black.
        CHECK(DrawGraphTurned(-3, 40, g, 0) == 0);
        p = Read(0, 40, 64, 32);
        bad = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 61; ++x) bad += Rgb(p, x, y) != Pattern(60 - x, y);
        CHECK(bad == 0);
        CHECK(Rgb(p, 61, 0) == 0);
    }
}

// Corner order decides the winding, and a renderer that culls or rounds by winding would draw the
// two differently. A solid colour is used because the reversed order also mirrors the texture.
TEST_CASE("a free quadrangle covers the same pixels whichever way round its corners run") {
    DrawEngine engine;
    int g = LoadPattern("solid.png", 32, 32, [](int, int) { return 0x30C060u; });
    REQUIRE(g != -1);
    // A trapezium, corners clockwise on the screen, then counter-clockwise.
    CHECK(DrawGraphQuadF(60, 20, 140, 20, 180, 150, 20, 150, g, 0) == 0);
    std::vector<uint8_t> clockwise = CoveredBy(0x30C060u);
    ClearDrawTarget();
    CHECK(DrawGraphQuadF(140, 20, 60, 20, 20, 150, 180, 150, g, 0) == 0);
    std::vector<uint8_t> counter = CoveredBy(0x30C060u);
    CHECK(clockwise == counter);
    int count = 0;
    for (uint8_t m : clockwise) count += m;
    // The trapezium's area is (80 + 160) / 2 * 130 = 15600 pixels. Asking for nine tenths, 14040,
    // rules out two masks that agree because nothing, or just one triangle, was drawn.
    CHECK(count > (80 + 160) / 2 * 130 * 9 / 10);
}

TEST_CASE("colour key: keyed pixels are transparent and, filtered, never show the key colour") {
    DrawEngine engine;
    // The key works when a graphic is made, so both the colour and the switch are set before the
    // image is loaded.
    SetTransparentColor(255, 0, 255);
    SetCreateWithTransparentColor(1);
    // A 16 x 16 image: a green square of 8 x 8 in the middle, the rest the key colour.
    int g = LoadPattern("keyed.png", 16, 16,
                        [](int x, int y) { return x >= 4 && x < 12 && y >= 4 && y < 12 ? 0x00FF00u : 0xFF00FFu; });
    REQUIRE(g != -1);
    // Blue and green both have red 0 and the key has red 255, so any red in the result can come
    // from the key colour alone.
    SetBackgroundColorForTest(0, 0, 255);
    ClearDrawTarget();
    CHECK(DrawGraphAt(10, 10, g, 1) == 0);
    DrawTargetPixels p = Read(0, 0, 40, 40);
    // The square covers image columns and rows 4 to 11, which drawn at 10 is pixels 14 to 21. The
    // checks take the pixels on both sides of those edges.
    CHECK(Rgb(p, 10, 10) == 0x0000FFu);
    CHECK(Rgb(p, 13, 14) == 0x0000FFu);
    CHECK(Rgb(p, 14, 14) == 0x00FF00u);
    CHECK(Rgb(p, 21, 21) == 0x00FF00u);
    CHECK(Rgb(p, 22, 21) == 0x0000FFu);

    // Stretched four times with bilinear filtering: the edge mixes green into
    // blue, never the key's magenta.
    ClearDrawTarget();
    // Filtering averages neighbouring texels, so a keyed texel that still held magenta would bleed
    // into the edge even with alpha 0.
    SetDrawFilterModeSetting(1);
    CHECK(DrawGraphStretched(0, 0, 64, 64, g, 1) == 0);
    p = Read(0, 0, 64, 64);
    int magenta = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint32_t c = Rgb(p, x, y);
            // A small amount of red is tolerated for rounding; the key at a quarter weight would
            // already give about 64.
            magenta += (c >> 16 & 0xFF) > 16;
        }
    CHECK(magenta == 0);
    SetDrawFilterModeSetting(0);

    // With the key switched off at creation its pixels stay, also in a
    // texture that has alpha (the alpha-test format).
    SetCreateWithTransparentColor(0);
    int plain = LoadPattern("unkeyed.png", 16, 16,
                            [](int x, int y) { return x >= 4 && x < 12 && y >= 4 && y < 12 ? 0x00FF00u : 0xFF00FFu; });
    REQUIRE(plain != -1);
    ClearDrawTarget();
    // Drawn with transparency on, as above. The pixels stay because the graphic was made without
    // the key, which shows that the choice is fixed at creation.
    CHECK(DrawGraphAt(10, 10, plain, 1) == 0);
    p = Read(0, 0, 40, 40);
    CHECK(Rgb(p, 10, 10) == 0xFF00FFu);
    CHECK(Rgb(p, 14, 14) == 0x00FF00u);
    // The key colour is set back to black for the cases that follow.
    SetTransparentColor(0, 0, 0);
}

namespace {

// Both gradients keep their channels within 0 to 255 for x and y up to 15. They cross, so some
// pixels saturate when added or subtracted and others do not: red runs from 0 to 240 here and from
// 65 to 200 in Destination.
uint32_t Source(int x, int y) { return uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8 | uint32_t(255 - x * 12); }
uint32_t Destination(int x, int y) { return uint32_t(200 - y * 9) << 16 | uint32_t(x * 15) << 8 | uint32_t(60 + x * 5 + y * 3); }

// The software renderer drawing the `source` colours over the `below` ones
// (16 x 16 each) in the mode, gated by the blend image when one is given: the
// target's pixels, 0x00RRGGBB.
std::vector<uint32_t> SoftwareDraw16(uint32_t (*below)(int, int), uint32_t (*source)(int, int), int mode, int param,
                                     MEMIMG* blend = nullptr) {
    // The reference for the device: both colour functions are painted into base images, copied
    // into memory images and drawn one over the other. Mode, parameter, brightness and clip travel
    // in their own DrawSettings, so the engine's current settings play no part in this draw.
    BASEIMAGE src{}, dst{};
    REQUIRE(CreateXRGB8BaseImage(16, 16, &src) == 0);
    REQUIRE(CreateXRGB8BaseImage(16, 16, &dst) == 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint32_t s = source(x, y), d = below(x, y);
            SetBaseImagePixel(&src, x, y, int(s >> 16), int(s >> 8 & 0xFF), int(s & 0xFF), 255);
            SetBaseImagePixel(&dst, x, y, int(d >> 16), int(d >> 8 & 0xFF), int(d & 0xFF), 255);
        }
    MEMIMG targetImage{}, sourceImage{};
    REQUIRE(CreateMemImg(&targetImage, 16, 16, -1, 0, kMemImgKindXRGB8, 0, 0, 0, nullptr) == 0);
    REQUIRE(CreateMemImg(&sourceImage, 16, 16, -1, 0xFF000000u, kMemImgKindXRGB8, 0, 0, 0, nullptr) == 0);
    BltMemImgScaled(&dst, nullptr, &targetImage, 0, 0, 16, 16, 0, 0, 0);
    BltMemImgScaled(&src, nullptr, &sourceImage, 0, 0, 16, 16, 0, 0, 0);
    const DrawSettings settings{mode, param, 0xFFFFFF, IntRect{0, 0, 16, 16}};
    DrawMemImg(&targetImage, &sourceImage, 0, 0, 0, blend, settings);
    std::vector<uint32_t> out;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint32_t v = 0;
            // Rows are pitch bytes apart, which may be more than 16 * 4. memcpy reads the four
            // bytes whatever their alignment, and the top byte is masked off since it holds no
            // colour.
            std::memcpy(&v, static_cast<uint8_t*>(targetImage.pixels) + y * targetImage.base->pitch + x * 4, 4);
            out.push_back(v & 0xFFFFFF);
        }
    // The result has been copied out, so all four images are released here and the function can be
    // called for each case without adding up memory.
    TerminateMemImg(&targetImage);
    TerminateMemImg(&sourceImage);
    FreeBaseImage(&src);
    FreeBaseImage(&dst);
    return out;
}

// The blend fixture's result: the destination drawn plainly, then the source in the mode.
std::vector<uint32_t> SoftwareResult(int mode, int param) { return SoftwareDraw16(Destination, Source, mode, param); }

}  // namespace

TEST_CASE("blend modes 0-4, 10 and 11: the device's pixels match the software renderer's within 3 per channel") {
    DrawEngine engine;
    int src = LoadPattern("blend_src.png", 16, 16, Source);
    int dst = LoadPattern("blend_dst.png", 16, 16, Destination);
    REQUIRE(src != -1);
    REQUIRE(dst != -1);
    // The software side's exact values at one pixel, as the modes define them.
    {
        // The pixel (3, 5) is (48, 80, 219) in the source and (155, 45, 90) in the destination.
        // Checking the software side by arithmetic first means that the device is compared with a
        // reference known to follow the modes.
        uint32_t s = Source(3, 5), d = Destination(3, 5);
        auto ch = [](uint32_t c, int shift) { return int(c >> shift & 0xFF); };
        std::vector<uint32_t> add = SoftwareResult(2, 255), sub = SoftwareResult(3, 255), mul = SoftwareResult(4, 0);
        std::vector<uint32_t> alpha = SoftwareResult(1, 40), inverse = SoftwareResult(10, 200),
                              weighted = SoftwareResult(11, 60);
        const size_t at = 5 * 16 + 3;
        for (int shift : {16, 8, 0}) {
            CAPTURE(shift);
            int sv = ch(s, shift), dv = ch(d, shift);
            // Parameters weigh in 256ths: red in mode 1 with 40 is (155 * 256 + (48 - 155) * 40) /
            // 256 = 138.
            auto lerp = [&](int x, int p) { return (dv * 256 + (x - dv) * p) / 256; };
            // Blue shows the limits: 219 + 90 = 309 is held at 255, and 90 - 219 in the next check
            // is held at 0.
            CHECK(ch(add[at], shift) == (sv + dv > 255 ? 255 : sv + dv));
            CHECK(ch(sub[at], shift) == (dv - sv < 0 ? 0 : dv - sv));
            // The product is divided by 256 and not by 255, so red is 155 * 48 / 256 = 29, and
            // even white times white gives 254.
            CHECK(ch(mul[at], shift) == dv * sv / 256);
            CHECK(ch(alpha[at], shift) == lerp(sv, 40));
            // Mode 10 moves the destination towards the inverted source: red 255 - 48 = 207 at
            // weight 200 gives 195.
            CHECK(ch(inverse[at], shift) == lerp(255 - sv, 200));
            // Mode 11 mixes the destination with the product: red 155 towards 29 at weight 60
            // gives 125.
            CHECK(ch(weighted[at], shift) == lerp(dv * sv / 256, 60));
        }
    }
    struct Case {
        int mode, param;
    };
    const Case cases[] = {{0, 0}, {1, 128}, {1, 40}, {2, 255}, {2, 100}, {3, 255}, {3, 90}, {4, 0}, {10, 128}, {10, 200}, {11, 128}, {11, 60}};
    for (const Case& c : cases) {
        CAPTURE(c.mode);
        CAPTURE(c.param);
        ClearDrawTarget();
        SetBlendMode(0, 0);
        // The destination goes down in mode 0, so both renderers blend over the same pixels; the
        // mode is set between the two draws.
        REQUIRE(DrawGraphAt(100, 100, dst, 0) == 0);
        REQUIRE(SetBlendMode(c.mode, c.param) == 0);
        REQUIRE(DrawGraphAt(100, 100, src, 0) == 0);
        SetBlendMode(0, 0);
        DrawTargetPixels p = Read(100, 100, 16, 16);
        std::vector<uint32_t> want = SoftwareResult(c.mode, c.param);
        int worst = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                uint32_t have = Rgb(p, x, y), expect = want[size_t(y * 16 + x)];
                for (int shift : {16, 8, 0}) {
                    int diff = std::abs(int(have >> shift & 0xFF) - int(expect >> shift & 0xFF));
                    // The worst single channel is kept, so one bad pixel fails the case where an
                    // average would hide it. The small tolerance leaves room for the device's own
                    // rounding.
                    worst = diff > worst ? diff : worst;
                }
            }
        CHECK(worst <= 3);
    }
}

// The skip decorator keeps it out of an ordinary run: it ends its process on purpose, so the next
// case starts it as a child. Started without that role it returns at once.
TEST_CASE("child_graph_table_full" * doctest::skip()) {
    if (TestChildRole() != "full") return;
    ConfigureGraphicsEngine("graph table test", 320, 240, 32);
    REQUIRE(InitEngine() == 0);
    // The engine's own graphics (the fonts' glyph caches) count too.
    while (TestRenderer().graphHandles.liveCount < kGraphHandleSlots) REQUIRE(AddGraphHandle() != -1);
    // The two log lines mark how far the child came. The parent expects the first one and must not
    // find the second.
    LogAdd("all graphics made\n");
    AddGraphHandle();  // the 32769th: ends the process
    LogAdd("still running\n");
}

TEST_CASE("the 32769th live graphic ends the engine with its message") {
    long code = RunTestChild("child_graph_table_full", "graph_table_child", "full", 240000);
    // The exit code alone would not tell this ending from an earlier failure, so the log must also
    // show the table filled first and the message about the limit after it.
    CHECK(code == -1);
    std::string log = ReadFileText("graph_table_child\\Log.txt");
    CHECK(FindInOrder(log, {"all graphics made", "グラフィックの数が許容量を越えました終了します"}) != -1);
    CHECK(log.find("still running") == std::string::npos);
}

TEST_CASE("draw-target graphics: drawn into, filled with a colour; a plain texture graphic cannot be filled") {
    DrawEngine engine;
    int pattern = LoadPattern("pattern_target.png", 64, 32);
    REQUIRE(pattern != -1);
    // A graphic made without the draw-target flag cannot be filled on the device, and the call
    // says so with -1.
    CHECK(ClearGraphToColor(pattern, 10, 20, 30, 255) == -1);

    // The flag acts on graphics made while it is set, so it is on for this one creation and off
    // again before anything else is made.
    SetCreateDrawTargetFlag(1);
    int target = MakeBlankGraph(100, 60);
    SetCreateDrawTargetFlag(0);
    REQUIRE(target != -1);
    CHECK(GetGraphData(target)->drawInfo->params[kGraphParamDrawTarget] == 1);
    CHECK(ClearGraphToColor(target, 10, 300, 30, 255) == 0);  // green clamped to 255
    CHECK(DrawGraphAt(5, 5, target, 0) == 0);
    DrawTargetPixels p = Read(0, 0, 120, 80);
    // The fill (10, 255, 30) is 0x0AFF1E. Drawn at (5, 5), the 100 x 60 graphic ends at pixel
    // (104, 64), and column 105 is the first one outside.
    CHECK(Rgb(p, 5, 5) == 0x0AFF1Eu);
    CHECK(Rgb(p, 104, 64) == 0x0AFF1Eu);
    CHECK(Rgb(p, 105, 64) == 0);

    // The pattern drawn into the graphic at (20, 10), then the graphic onto the screen.
    REQUIRE(SetDrawTarget(target) == 0);
    // Coordinates now count from the graphic's own corner. The target goes back to the screen
    // before the graphic is drawn, since a texture cannot be read and drawn into at the same time,
    // and before the clear, which would otherwise wipe the graphic.
    CHECK(DrawGraphAt(20, 10, pattern, 0) == 0);
    REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
    ClearDrawTarget();
    CHECK(DrawGraphAt(200, 100, target, 0) == 0);
    p = Read(200, 100, 100, 60);
    CHECK(PatternMismatches(p, 20, 10, 64, 32) == 0);
    // The fill must survive around the pattern: (19, 10) is just left of it and (84, 41) just
    // right of its last row, as 20 + 64 = 84 and 10 + 31 = 41.
    CHECK(Rgb(p, 19, 10) == 0x0AFF1Eu);
    CHECK(Rgb(p, 84, 41) == 0x0AFF1Eu);
}

TEST_CASE("software renderer: a loaded image drawn whole, in part, mirrored, and a memory-image graphic filled") {
    // The last argument asks for no device. DrawEngine insists on one, so this case sets up the
    // same drawing state by hand.
    GraphicsEngine engine(kTitle, 640, 480, 32, false);
    REQUIRE(engine.ok);
    REQUIRE(HasDirect3DDevice() == 0);
    SetDrawTarget(kDrawScreenBack);
    SetDrawClipRect(0, 0, 640, 480);
    SetBlendMode(0, 0);
    SetCreateWithTransparentColor(0);
    SetBackgroundColorForTest(0, 0, 0);
    ClearDrawTarget();
    int g = LoadPattern("pattern_soft.png", 64, 32);
    REQUIRE(g != -1);
    CHECK(GetGraphData(g)->drawInfo->params[kGraphParamTextures] == 0);
    CHECK(DrawGraphAt(30, 40, g, 0) == 0);
    DrawTargetPixels p = Read(0, 0, 200, 200);
    CHECK(PatternMismatches(p, 30, 40, 64, 32) == 0);
    CHECK(Rgb(p, 29, 40) == 0);

    ClearDrawTarget();
    // The same rules as on the device: 10 x 6 pixels from (8, 4) of the image, black beside them
    // and the draw area as it was before.
    CHECK(DrawGraphPart(100, 100, 8, 4, 10, 6, g, 0) == 0);
    CHECK(TestRenderer().drawSettings.drawArea.right == 640);
    p = Read(90, 90, 40, 30);
    CHECK(PatternMismatches(p, 10, 10, 10, 6, 8, 4) == 0);
    CHECK(Rgb(p, 9, 10) == 0);
    CHECK(Rgb(p, 20, 10) == 0);

    ClearDrawTarget();
    CHECK(DrawGraphTurned(0, 0, g, 0) == 0);
    p = Read(0, 0, 64, 32);
    int bad = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) bad += Rgb(p, x, y) != Pattern(63 - x, y);
    CHECK(bad == 0);

    int blank = MakeBlankGraph(20, 20);
    REQUIRE(blank != -1);
    // Without a device a graphic is a memory image, so filling works although no draw-target flag
    // was set when it was made.
    CHECK(ClearGraphToColor(blank, 200, 100, 50, 255) == 0);
    ClearDrawTarget();
    CHECK(DrawGraphAt(0, 0, blank, 0) == 0);
    p = Read(0, 0, 21, 21);
    CHECK(Rgb(p, 0, 0) == 0xC86432u);
    CHECK(Rgb(p, 19, 19) == 0xC86432u);
    CHECK(Rgb(p, 20, 20) == 0);
    // Puts back what DrawEngine's destructor would have restored.
    SetCreateWithTransparentColor(1);
}

TEST_CASE("mask screen on the device: with an empty mask draws pass in normal mode and are held back in reverse") {
    DrawEngine engine;
    int g = LoadPattern("pattern_mask.png", 64, 32);
    REQUIRE(g != -1);
    // A mask screen must be built before it can be used; until then the call returns -1.
    CHECK(UseMaskScreen(1) == -1);
    REQUIRE(BuildMaskScreen(1) == 0);
    REQUIRE(UseMaskScreen(1) == 0);
    // The background is neither black nor a colour of the pattern, so a pixel left alone can be
    // told from one drawn black. 90 is 0x5A.
    SetBackgroundColorForTest(0, 0, 90);
    ClearDrawTarget();
    CHECK(DrawGraphAt(30, 20, g, 0) == 0);
    DrawTargetPixels p = Read(0, 0, 120, 80);
    CHECK(PatternMismatches(p, 30, 20, 64, 32) == 0);
    CHECK(Rgb(p, 29, 20) == 0x00005Au);

    ClearDrawTarget();
    // The direction is switched in the renderer's state directly. The mask is still empty, so the
    // very draw that passed above must now leave all 120 * 80 pixels at the background colour.
    TestRenderer().maskScreen.reverse = 1;
    CHECK(DrawGraphAt(30, 20, g, 0) == 0);
    p = Read(0, 0, 120, 80);
    CHECK(p.CountHolding(0, 0, 90) == 120 * 80);
    TestRenderer().maskScreen.reverse = 0;

    CHECK(TerminateMaskScreen() == 0);
    ClearDrawTarget();
    // With the mask screen gone the draw passes again, so ending it leaves no test behind on the
    // device.
    CHECK(DrawGraphAt(30, 20, g, 0) == 0);
    p = Read(0, 0, 120, 80);
    CHECK(PatternMismatches(p, 30, 20, 64, 32) == 0);
}

TEST_CASE("mipmaps: a full chain halves down to 1 x 1, each level the average of the one above; 1 x 1 has one level") {
    DrawEngine engine;
    // Levels are decided when a graphic is made, so the setting surrounds the two loads. With -1
    // the 64 x 64 image gets its full chain of 64, 32, 16, 8, 4, 2 and 1: seven levels.
    SetMipmapLevels(1, -1);
    int g = LoadPattern("pattern_mip.png", 64, 64);
    int one = LoadPattern("pattern_one.png", 1, 1);
    SetMipmapLevels(0, 0);
    REQUIRE(g != -1);
    REQUIRE(one != -1);
    CHECK(GetGraphData(one)->drawInfo->mipCount == 1);
    GraphDrawInfo* info = GetGraphData(g)->drawInfo;
    CHECK(info->mipCount == 7);
    IDirect3DTexture9* texture = info->tiles[0].texture;
    REQUIRE(texture != nullptr);
    CHECK(texture->GetLevelCount() == 7);
    D3DLOCKED_RECT locked{};
    // Level 1 is the 32 x 32 image. Its rows are Pitch bytes apart, not necessarily 128, and it is
    // unlocked before the graphic is drawn because a locked texture cannot be used for that.
    REQUIRE(SUCCEEDED(texture->LockRect(1, &locked, nullptr, D3DLOCK_READONLY)));
    auto texel = [&](int x, int y) {
        return *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4) &
               0xFFFFFF;
    };
    int bad = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            uint32_t want = 0;
            for (int shift : {16, 8, 0}) {
                uint32_t sum = 0;
                // k walks the 2 x 2 texels above: bit 0 is the column and bit 1 the row. The
                // channels are summed separately and the average is rounded down: red at (0, 0) is
                // (0 + 4 + 0 + 4) >> 2 = 2.
                for (int k = 0; k < 4; ++k) sum += Pattern(2 * x + (k & 1), 2 * y + (k >> 1)) >> shift & 0xFF;
                want |= (sum >> 2) << shift;
            }
            bad += texel(x, y) != want;
        }
    texture->UnlockRect(1);
    CHECK(bad == 0);
    CHECK(DrawGraphAt(0, 0, g, 0) == 0);
    DrawTargetPixels p = Read(0, 0, 64, 64);
    // At its own size the graphic has to come from level 0; a smaller level would blur the
    // pattern.
    CHECK(PatternMismatches(p, 0, 0, 64, 64) == 0);
}

TEST_CASE("DXT: a DXT1 file goes into a DXT1 texture as it is; a plain image cannot be sent into it") {
    DrawEngine engine;
    // Four blocks: red, green, blue, white.
    REQUIRE(WriteWholeFile("blocks.dds", SolidBlocksDxt1({0xF800, 0x07E0, 0x001F, 0xFFFF})));
    int g = LoadGraphFile("blocks.dds");
    REQUIRE(g != -1);
    GraphDrawInfo* info = GetGraphData(g)->drawInfo;
    CHECK(info->params[kGraphParamDxt] == 1);
    CHECK(info->formatIndex == 6);
    CHECK(DrawGraphAt(10, 10, g, 0) == 0);
    DrawTargetPixels p = Read(10, 10, 8, 8);
    // One pixel is taken from each 4 x 4 block. Full 5- and 6-bit channels widen to 255, so the
    // colours are exact.
    CHECK(Rgb(p, 0, 0) == 0xFF0000u);
    CHECK(Rgb(p, 7, 3) == 0x00FF00u);
    CHECK(Rgb(p, 3, 4) == 0x0000FFu);
    CHECK(Rgb(p, 7, 7) == 0xFFFFFFu);

    BASEIMAGE plain{};
    REQUIRE(CreateXRGB8BaseImage(8, 8, &plain) == 0);
    // The call returns 0 even though it transfers nothing, so the refusal shows in the log and not
    // in the result.
    CHECK(TransferImageToGraph(g, IntRect{0, 0, 8, 8}, 0, 0, &plain, nullptr, 0, 0) == 0);
    CHECK(ReadFileText("Log.txt").find("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません") !=
          std::string::npos);
    p = Read(10, 10, 8, 8);
    CHECK(Rgb(p, 0, 0) == 0xFF0000u);  // the texture is as it was
    FreeBaseImage(&plain);
}

TEST_CASE("DXT: a compressed alpha image is expanded with the image into a plain texture") {
    DrawEngine engine;
    // The image: solid red. Its alpha image, a DXT1 file: white blocks on the left, black on the right.
    REQUIRE(WriteWholeFile("lit.png", PatternPng(8, 8, [](int, int) { return 0xFF0000u; })));
    // The loader finds this file by the image's name with "_a" added. Its content is DXT1 data
    // under a .png name, so the format has to be recognised from the bytes. The blocks run left to
    // right, then down, which puts white in columns 0 to 3 and black in 4 to 7.
    REQUIRE(WriteWholeFile("lit_a.png", SolidBlocksDxt1({0xFFFF, 0x0000, 0xFFFF, 0x0000})));
    int g = LoadGraphFile("lit.png");
    REQUIRE(g != -1);
    CHECK(GetGraphData(g)->drawInfo->params[kGraphParamDxt] == 0);
    SetBackgroundColorForTest(0, 0, 255);
    ClearDrawTarget();
    // Drawn with transparency on over blue: column 3 still shows red and column 4 shows the
    // background.
    CHECK(DrawGraphAt(10, 10, g, 1) == 0);
    DrawTargetPixels p = Read(10, 10, 8, 8);
    CHECK(Rgb(p, 0, 0) == 0xFF0000u);
    CHECK(Rgb(p, 3, 7) == 0xFF0000u);
    CHECK(Rgb(p, 4, 0) == 0x0000FFu);
    CHECK(Rgb(p, 7, 7) == 0x0000FFu);
    SetBackgroundColorForTest(0, 0, 0);
}

TEST_CASE("blend mode 3 on a device without reverse subtraction: invert, add, invert gives the subtraction") {
    DrawEngine engine;
    int src = LoadPattern("sub_src.png", 16, 16, Source);
    int dst = LoadPattern("sub_dst.png", 16, 16, Destination);
    REQUIRE(src != -1);
    REQUIRE(dst != -1);
    int saved = TestRenderer().d3d.blendOpUsable;
    // Clearing the flag sends mode 3 down its other path: 255 - ((255 - d) + s) equals d - s. For
    // 155 and 48 that is 255 - 148 = 107; for 90 and 219 the sum is held at 255 and the result is
    // 0. The device's real value is put back at the end.
    TestRenderer().d3d.blendOpUsable = 0;
    for (int param : {255, 90}) {
        CAPTURE(param);
        ClearDrawTarget();
        SetBlendMode(0, 0);
        REQUIRE(DrawGraphAt(100, 100, dst, 0) == 0);
        REQUIRE(SetBlendMode(3, param) == 0);
        REQUIRE(DrawGraphAt(100, 100, src, 0) == 0);
        // The path takes several passes, and none of them may leave its own mode or parameter
        // behind as the caller's setting.
        CHECK(TestRenderer().drawSettings.blendMode == 3);
        CHECK(TestRenderer().drawSettings.blendParam == param);
        SetBlendMode(0, 0);
        // One extra pixel is read on each side, which is why the comparison below adds 1 to x and
        // y.
        DrawTargetPixels p = Read(99, 99, 18, 18);
        std::vector<uint32_t> want = SoftwareResult(3, param);
        int worst = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                uint32_t have = Rgb(p, x + 1, y + 1), expect = want[size_t(y * 16 + x)];
                for (int shift : {16, 8, 0}) {
                    int diff = std::abs(int(have >> shift & 0xFF) - int(expect >> shift & 0xFF));
                    worst = diff > worst ? diff : worst;
                }
            }
        CHECK(worst <= 3);
        CHECK(Rgb(p, 0, 0) == 0);  // the inversions stayed inside the graphic's rectangle
        CHECK(Rgb(p, 17, 17) == 0);
    }
    TestRenderer().d3d.blendOpUsable = saved;
}

TEST_CASE("text drawn between gated draws leaves the user's blend image and its border in effect") {
    DrawEngine engine;
    int g = LoadPattern("pattern_gate.png", 16, 16);
    REQUIRE(g != -1);
    // Alpha 16 x across: under a border of 128 the graphic shows from column 8 on.
    int gate = LoadGate("gate.png", [](int x, int) { return x * 16; });
    REQUIRE(gate != -1);
    const int font = CreateFontToHandle(nullptr, 16, 4, 0, 1, -1, 0, -1, -1);
    REQUIRE(font != -1);
    // Column x of the blend image has alpha 16 * x, so column 8 is the first to reach the border
    // of 128.
    REQUIRE(SetBlendImage(gate, 128, 0) == 0);
    CHECK(DrawGraphAt(20, 20, g, 0) == 0);
    // The glyphs draw without the blend image: all of the text shows.
    CHECK(DrawTextWithFont(200, 200, "W", PackColor(255, 255, 255), font, 0, 0) == 0);
    // The same draw as before the text. If the text had dropped or changed the blend image, this
    // copy would differ from the one at x = 20.
    CHECK(DrawGraphAt(60, 20, g, 0) == 0);
    SetBlendImage(-1, 0, 0);
    DrawTargetPixels text = Read(200, 200, 40, 24);
    int lit = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) lit += Rgb(text, x, y) == 0xFFFFFFu;
    // Pure white pixels of a letter 16 high; under the blend image or with other settings fewer of
    // them would show.
    CHECK(lit > 20);
    for (int at : {20, 60}) {
        CAPTURE(at);
        DrawTargetPixels p = Read(at, 20, 16, 16);
        int bad = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) bad += Rgb(p, x, y) != (x >= 8 ? Pattern(x, y) : 0u);
        CHECK(bad == 0);
    }
    ReleaseFontHandle(font);
}

TEST_CASE("rotation by a quarter turn at rate 1: every texel lands on one pixel") {
    DrawEngine engine;
    int g = LoadPattern("pattern_turn.png", 64, 32);
    REQUIRE(g != -1);
    const int cx = 200, cy = 150;
    // A positive angle turns clockwise on the screen, so the 64 x 32 image becomes 32 wide and 64
    // high about (200, 150).
    CHECK(DrawGraphRotated(cx, cy, 1.0, 3.14159265358979323846 / 2, g, 0) == 0);
    DrawTargetPixels p = Read(0, 0, 400, 300);
    int bad = 0;
    for (int gy = 0; gy < 32; ++gy)
        for (int gx = 0; gx < 64; ++gx) bad += Rgb(p, cx + 15 - gy, cy - 32 + gx) != Pattern(gx, gy);
    CHECK(bad == 0);
    // The turned image covers columns cx - 16 to cx + 15, so these two are its neighbours outside.
    CHECK(Rgb(p, cx + 16, cy) == 0);
    CHECK(Rgb(p, cx - 17, cy) == 0);
}

TEST_CASE("a blend image with a border range below 2 lets the graphic through where its alpha reaches the border") {
    DrawEngine engine;
    int g = LoadPattern("pattern_gate.png", 16, 16);
    REQUIRE(g != -1);
    // The blend image: alpha 16 x across, so columns 8 and up reach 128.
    int gate = LoadGate("gate.png", [](int x, int) { return x * 16; });
    REQUIRE(gate != -1);
    // With a range below 2 there is no ramp: a pixel is drawn fully or not at all.
    REQUIRE(SetBlendImage(gate, 128, 0) == 0);
    CHECK(DrawGraphAt(20, 20, g, 0) == 0);
    SetBlendImage(-1, 0, 0);
    DrawTargetPixels p = Read(20, 20, 16, 16);
    int bad = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) bad += Rgb(p, x, y) != (x >= 8 ? Pattern(x, y) : 0u);
    CHECK(bad == 0);
    // The blend image lies over the graphic pixel for pixel from its top-left
    // corner, whatever the graphic's own texture size: an 8-wide graphic under
    // a border of 64 shows its columns 4 and up.
    int narrow = LoadPattern("pattern_narrow.png", 8, 16);
    REQUIRE(narrow != -1);
    ClearDrawTarget();
    // The border of 64 is reached at column 64 / 16 = 4. Were the blend image squeezed to the
    // 8-wide graphic, the edge would fall at column 2 instead.
    REQUIRE(SetBlendImage(gate, 64, 0) == 0);
    CHECK(DrawGraphAt(20, 20, narrow, 0) == 0);
    SetBlendImage(-1, 0, 0);
    p = Read(20, 20, 8, 16);
    bad = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) bad += Rgb(p, x, y) != (x >= 4 ? Pattern(x, y) : 0u);
    CHECK(bad == 0);
    // A sheared quadrangle under the same gate: the blend image follows the
    // graphic's own pixels, so the left half of each row stays empty.
    ClearDrawTarget();
    REQUIRE(SetBlendImage(gate, 128, 0) == 0);
    // The bottom edge lies 8 pixels further right than the top edge over 16 rows. In row 0 the
    // shown half begins at column 8; in row 15 the graphic begins near column 8 and its shown half
    // near 16, so columns 9 and 13 are empty and 18 and 22 are drawn.
    CHECK(DrawGraphQuadF(100, 100, 116, 100, 124, 116, 108, 116, g, 0) == 0);
    SetBlendImage(-1, 0, 0);
    p = Read(100, 100, 30, 16);
    CHECK(Rgb(p, 1, 0) == 0);
    CHECK(Rgb(p, 6, 0) == 0);
    CHECK(Rgb(p, 10, 0) != 0);
    CHECK(Rgb(p, 15, 0) != 0);
    CHECK(Rgb(p, 9, 15) == 0);
    CHECK(Rgb(p, 13, 15) == 0);
    CHECK(Rgb(p, 18, 15) != 0);
    CHECK(Rgb(p, 22, 15) != 0);
    CHECK(Rgb(p, 25, 15) == 0);
    // A blend image narrower than the graphic refuses the draw.
    int wide = LoadPattern("pattern_wide.png", 17, 16);
    REQUIRE(SetBlendImage(gate, 128, 0) == 0);
    // The graphic's column 17 would have no blend image over it, so the draw is refused as a
    // whole.
    CHECK(DrawGraphAt(100, 100, wide, 0) == -1);
    SetBlendImage(-1, 0, 0);
    // Without the blend image the graphic draws whole again.
    ClearDrawTarget();
    CHECK(DrawGraphAt(20, 20, g, 0) == 0);
    p = Read(20, 20, 16, 16);
    CHECK(PatternMismatches(p, 0, 0, 16, 16) == 0);
}

TEST_CASE("16-bit graphics on a 32-bit screen: 16-bit textures, colours within the 5- and 6-bit steps") {
    DrawEngine engine;
    // The depth is a creation setting, so it is set for this load and put back to 0 before
    // anything else is made.
    SetCreateGraphBitDepth(16);
    int g = LoadPattern("pattern16.png", 64, 32);
    SetCreateGraphBitDepth(0);
    REQUIRE(g != -1);
    GraphDrawInfo* info = GetGraphData(g)->drawInfo;
    CHECK(info->params[kGraphParamBitDepth] == 16);
    CHECK((info->formatIndex == 0 || info->formatIndex == 4));
    CHECK(DrawGraphAt(0, 0, g, 0) == 0);
    DrawTargetPixels p = Read(0, 0, 64, 32);
    int worst = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            for (int shift : {16, 8, 0}) {
                int diff = std::abs(int(Rgb(p, x, y) >> shift & 0xFF) - int(Pattern(x, y) >> shift & 0xFF));
                worst = diff > worst ? diff : worst;
            }
    // A 5-bit channel has steps of about 255 / 31 = 8, which bounds how far a colour can move.
    CHECK(worst <= 8);
    CHECK(worst > 0);  // the colours did go through 16 bits
}

TEST_CASE("a new engine start forgets the blend image and the creation settings of the last run") {
    {
        DrawEngine engine;
        int gate = LoadPattern("restart_gate.png", 16, 16);
        REQUIRE(gate != -1);
        // This and the bit depth are left set when the inner block ends its engine. DrawEngine's
        // constructor touches neither, so the values checked below come from the engine's own
        // start.
        REQUIRE(SetBlendImage(gate, 10, 0) == 0);
        SetCreateGraphBitDepth(16);
    }
    DrawEngine engine;
    CHECK(TestRenderer().draw2D.blendImage == -1);
    CHECK(GetCreateGraphBitDepth() == 0);
    int g = LoadPattern("restart.png", 64, 32);
    REQUIRE(g != -1);
    CHECK(DrawGraphAt(0, 0, g, 0) == 0);
    DrawTargetPixels p = Read(0, 0, 64, 32);
    // With the old blend image still in force this draw would be refused or gated, and at 16 bits
    // the colours would be off.
    CHECK(PatternMismatches(p, 0, 0, 64, 32) == 0);
}

TEST_CASE("under a blend image a quadrangle covers the same pixels whichever way round its corners run") {
    DrawEngine engine;
    int g = LoadPattern("solid_int.png", 32, 32, [](int, int) { return 0x30C060u; });
    REQUIRE(g != -1);
    PngFixture fixture;
    fixture.width = 32;
    fixture.height = 32;
    fixture.colorType = 6;
    // All bytes are 255, so the blend image is opaque throughout and lets everything past the
    // border of 128. It is as large as the graphic, since a narrower one would refuse the draw.
    // What is left to compare is the coverage.
    fixture.rows.assign(32 * 32 * 4, 255);
    REQUIRE(WriteWholeFile("open_gate.png", EncodePng(fixture)));
    int gate = LoadGraphFile("open_gate.png");
    REQUIRE(gate != -1);
    REQUIRE(SetBlendImage(gate, 128, 0) == 0);
    CHECK(DrawGraphQuadF(40, 30, 150, 50, 170, 160, 30, 140, g, 0) == 0);
    std::vector<uint8_t> clockwise = CoveredBy(0x30C060u);
    ClearDrawTarget();
    // The same four corners starting from the second one and running the other way round.
    CHECK(DrawGraphQuadF(150, 50, 40, 30, 30, 140, 170, 160, g, 0) == 0);
    std::vector<uint8_t> counter = CoveredBy(0x30C060u);
    SetBlendImage(-1, 0, 0);
    CHECK(clockwise == counter);
    int count = 0;
    for (uint8_t m : clockwise) count += m;
    // The quadrangle's area is 13650 pixels, so this rules out two masks that are equal because
    // little or nothing was drawn.
    CHECK(count > 10000);
}

namespace {

// A DIB section of the pattern; `bottomUp` chooses the row order in memory.
HBITMAP PatternBitmap(int width, int height, int bits, bool bottomUp) {
    // The bitmap owns the memory behind `pixels`; the caller releases both with DeleteObject.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height marks a bitmap whose top row comes first in memory.
    info.bmiHeader.biHeight = bottomUp ? height : -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = WORD(bits);
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    REQUIRE(bitmap != nullptr);
    // DIB rows are padded to 4 bytes: 22 pixels at 24 bits are 66 bytes and take 68, while at 32
    // bits they take 88 without padding.
    int pitch = (width * bits / 8 + 3) & ~3;
    for (int y = 0; y < height; ++y) {
        // In a bottom-up bitmap the top row is the last in memory: of 12 rows, row 0 is stored at
        // place 11.
        uint8_t* row = static_cast<uint8_t*>(pixels) + (bottomUp ? height - 1 - y : y) * pitch;
        for (int x = 0; x < width; ++x) {
            uint32_t c = Pattern(x, y);
            uint8_t* px = row + x * (bits / 8);
            // The bytes run blue, green, red. At 24 bits there is no fourth byte, and writing one
            // would overwrite the blue of the next pixel or the padding.
            px[0] = uint8_t(c);
            px[1] = uint8_t(c >> 8);
            px[2] = uint8_t(c >> 16);
            if (bits == 32) px[3] = 0;
        }
    }
    return bitmap;
}

}  // namespace

TEST_CASE("GDI bitmaps into graphics: both row orders, 24 and 32 bits, a part at an offset, on both renderers") {
    struct Case {
        int bits;
        bool bottomUp;
    };
    const Case cases[] = {{24, true}, {24, false}, {32, true}, {32, false}};
    for (bool device : {true, false}) {
        // A new engine for each renderer, ended at the end of the pass. Its state is set by hand
        // because DrawEngine would insist on a device.
        GraphicsEngine engine(kTitle, 640, 480, 32, device);
        REQUIRE(engine.ok);
        SetDrawTarget(kDrawScreenBack);
        SetDrawClipRect(0, 0, 640, 480);
        SetBlendMode(0, 0);
        SetCreateWithTransparentColor(0);
        SetBackgroundColorForTest(0, 0, 0);
        for (const Case& c : cases) {
            CAPTURE(device);
            CAPTURE(c.bits);
            CAPTURE(c.bottomUp);
            // 22 wide: 24-bit rows need padding to 4 bytes.
            HBITMAP bitmap = PatternBitmap(22, 12, c.bits, c.bottomUp);
            int g = MakeBlankGraph(22, 12);
            REQUIRE(g != -1);
            CHECK(TransferBitmapToGraph(g, IntRect{0, 0, 22, 12}, 0, 0, bitmap, nullptr, 0, 0) == 0);
            ClearDrawTarget();
            CHECK(DrawGraphAt(10, 20, g, 0) == 0);
            DrawTargetPixels p = Read(0, 0, 64, 64);
            CHECK(PatternMismatches(p, 10, 20, 22, 12) == 0);

            // A 6 x 4 part from (3, 5) of the bitmap to (8, 2) of the graphic.
            int part = MakeBlankGraph(22, 12);
            REQUIRE(part != -1);
            // The rectangle's right and bottom edges are exclusive: columns 3 to 8 and rows 5 to
            // 8, which is 6 x 4 pixels.
            CHECK(TransferBitmapToGraph(part, IntRect{3, 5, 9, 9}, 8, 2, bitmap, nullptr, 0, 0) == 0);
            ClearDrawTarget();
            CHECK(DrawGraphAt(0, 0, part, 0) == 0);
            p = Read(0, 0, 32, 32);
            CHECK(PatternMismatches(p, 8, 2, 6, 4, 3, 5) == 0);

            // A rectangle outside the bitmap and a missing bitmap are refused.
            CHECK(TransferBitmapToGraph(part, IntRect{0, 0, 23, 12}, 0, 0, bitmap, nullptr, 0, 0) == -1);
            // The other refusal is a rectangle one column wider than the 22-wide bitmap. Both
            // return -1 instead of reading past the pixels.
            CHECK(TransferBitmapToGraph(part, IntRect{0, 0, 4, 4}, 0, 0, nullptr, nullptr, 0, 0) == -1);
            FreeGraph(g);
            FreeGraph(part);
            DeleteObject(bitmap);
        }

        // An alpha bitmap: grey 0 over the left half, 255 over the right.
        HBITMAP bitmap = PatternBitmap(16, 8, 32, true);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = 16;
        // Top row first, while the colour bitmap is bottom-up, so the two have to be read in their
        // own row orders within one call.
        info.bmiHeader.biHeight = -8;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP alpha = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        REQUIRE(alpha != nullptr);
        // i % 16 is the column, so columns 0 to 7 get grey 0 and columns 8 to 15 grey 255.
        for (int i = 0; i < 16 * 8; ++i) static_cast<uint32_t*>(bits)[i] = i % 16 < 8 ? 0u : 0xFFFFFFu;
        SetBlankGraphFlag(1);
        int g = MakeBlankGraph(16, 8);
        SetBlankGraphFlag(0);
        REQUIRE(g != -1);
        CHECK(TransferBitmapToGraph(g, IntRect{0, 0, 16, 8}, 0, 0, bitmap, alpha, 0, 0) == 0);
        SetBackgroundColorForTest(0, 0, 0);
        ClearDrawTarget();
        // Drawn with transparency on over black: where the alpha bitmap is 0 the background stays,
        // elsewhere the pattern shows unchanged.
        CHECK(DrawGraphAt(4, 4, g, 1) == 0);
        DrawTargetPixels p = Read(0, 0, 32, 32);
        int bad = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) bad += Rgb(p, 4 + x, 4 + y) != (x < 8 ? 0u : Pattern(x, y));
        CHECK(bad == 0);
        FreeGraph(g);
        DeleteObject(alpha);
        DeleteObject(bitmap);
        // Restores the creation setting before the next pass and for the cases that follow.
        SetCreateWithTransparentColor(1);
    }
}

TEST_CASE("colour key on a 16-bit file: its 5-bit magenta is the key, its green shows at full strength") {
    DrawEngine engine;
    SetTransparentColor(255, 0, 255);
    SetCreateWithTransparentColor(1);
    // 4 x 1 X1R5G5B5: green, magenta, magenta, green.
    TgaFixture fixture;
    fixture.width = 4;
    fixture.height = 1;
    fixture.bits = 16;
    // 0x03E0 is green 31, and 0x7C1F is red 31 with blue 31. The key is given in 8 bits, so 31 has
    // to widen to 255 for the magenta to match it; a plain shift would give 248. The words are
    // stored low byte first.
    for (uint16_t c : {uint16_t(0x03E0), uint16_t(0x7C1F), uint16_t(0x7C1F), uint16_t(0x03E0)}) {
        fixture.data.push_back(uint8_t(c));
        fixture.data.push_back(uint8_t(c >> 8));
    }
    REQUIRE(WriteWholeFile("keyed16.tga", MakeTga(fixture)));
    int g = LoadGraphFile("keyed16.tga");
    REQUIRE(g != -1);
    SetBackgroundColorForTest(0, 0, 255);
    ClearDrawTarget();
    CHECK(DrawGraphAt(10, 10, g, 1) == 0);
    DrawTargetPixels p = Read(0, 0, 20, 20);
    // The green must come out at 255 and not 248, which shows the same widening in a pixel that is
    // kept.
    CHECK(Rgb(p, 10, 10) == 0x00FF00u);
    CHECK(Rgb(p, 11, 10) == 0x0000FFu);
    CHECK(Rgb(p, 12, 10) == 0x0000FFu);
    CHECK(Rgb(p, 13, 10) == 0x00FF00u);
    SetTransparentColor(0, 0, 0);
}

namespace {

// Alpha of the ramp blend image: every value from 0 to 255 once.
int GateAlpha(int x, int y) { return x * 16 + y; }

// The software renderer's copy of the pattern onto black through a one-channel
// blend image of the ramp under (border, range).
std::vector<uint32_t> SoftwareGated(int border, int range) {
    // A single 8-bit channel serves as the blend image here, filled with the same ramp that
    // LoadGate puts into the alpha of the device's one.
    MEMIMG blend{};
    REQUIRE(CreateMemImg(&blend, 16, 16, -1, 0, kMemImgKindChannel8, 0, 0, 0, nullptr) == 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            static_cast<uint8_t*>(blend.pixels)[y * blend.base->pitch + x] = uint8_t(GateAlpha(x, y));
    // The border and the range reach the software renderer through this table and not through
    // SoftwareDraw16's arguments, so it has to be set before the draw.
    SetMemImgParamTable(border, range);
    std::vector<uint32_t> out = SoftwareDraw16([](int, int) { return 0u; }, Pattern, 0, 0, &blend);
    TerminateMemImg(&blend);
    return out;
}

}  // namespace

TEST_CASE("a blend image with a border range of 2 or more: the device's ramp matches the software renderer's") {
    DrawEngine engine;
    int g = LoadPattern("pattern_ramp.png", 16, 16);
    REQUIRE(g != -1);
    // Alpha rises by 1 down a column and by 16 from one column to the next, so each of the 256
    // pixels tests another value: (8, 0) has 128 and (15, 15) has 255.
    int gate = LoadGate("gate_ramp.png", GateAlpha);
    REQUIRE(gate != -1);
    // The device has three ramp widths (64, 128 and 255 alpha steps, one per
    // band); at those widths it follows the software ramp within 2 per
    // channel. A range inside a band gets the band's width, so the edges of
    // its ramp differ by the width it lacks: range 100 in the 128 band, and
    // range 2 (a step in software) in the 64 band.
    struct Case {
        int border, range, tolerance;
    };
    const Case cases[] = {{128, 64, 2}, {200, 128, 2}, {128, 255, 2}, {0, 40, 2}, {64, 100, 12}, {128, 2, 40}};
    for (const Case& c : cases) {
        CAPTURE(c.border);
        CAPTURE(c.range);
        ClearDrawTarget();
        REQUIRE(SetBlendImage(gate, c.border, c.range) == 0);
        CHECK(DrawGraphAt(20, 20, g, 0) == 0);
        SetBlendImage(-1, 0, 0);
        DrawTargetPixels p = Read(20, 20, 16, 16);
        // Calculated anew for each case because it depends on the border and the range. The
        // graphic is drawn over black on both sides, so a channel's value shows directly how far
        // the gate is open.
        std::vector<uint32_t> expected = SoftwareGated(c.border, c.range);
        int worst = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                uint32_t a = Rgb(p, x, y), b = expected[size_t(y * 16 + x)];
                for (int shift : {0, 8, 16}) {
                    int d = std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF));
                    worst = d > worst ? d : worst;
                }
            }
        // The worst channel over all 256 alpha values is held against the case's own allowance, so
        // the exact widths stay strict while the in-between ranges may differ along their ramps.
        CHECK(worst <= c.tolerance);
        // Where the gate shuts in software, nothing of the graphic shows.
        if (expected[0] == 0) CHECK(Rgb(p, 0, 0) == 0);
    }
}
