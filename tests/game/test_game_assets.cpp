// The committed stand-in images: they load through the engine's image loader
// at the sizes the game cuts them into, carry alpha where the game draws them
// with transparency, tell the roulette outcomes apart, and still match what
// the generator draws, so the files never drift from its code.
#include <doctest/doctest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image/base_image.h"
#include "engine/image/image_loader.h"
#include "support/whole_files.h"
// The generator's drawing and writing code, built into this test.
#include "tools/make_assets/stand_in_images.cpp"

using namespace pusher_engine;

namespace asset_test {

using Bytes = std::vector<uint8_t>;
using Rgba = std::array<int, 4>;

std::string CommittedPath(const std::string& name) {
    const char* root = std::getenv("PUSHER_SOURCE_DIR");
    REQUIRE(root != nullptr);
    return std::string(root) + "/assets/image/image/" + name;
}

// An image file decoded by the engine's loaders, as the game would load it.
struct Decoded {
    BASEIMAGE image;
    int result = -1;

    explicit Decoded(const Bytes& bytes) {
        std::memset(&image, 0, sizeof image);
        if (!bytes.empty()) result = LoadImageConverted(nullptr, bytes.data(), uint32_t(bytes.size()), 1, &image, 0);
    }
    ~Decoded() {
        if (result == 0) FreeBaseImage(&image);
    }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;

    Rgba Pixel(int x, int y) {
        Rgba p{-1, -1, -1, -1};
        GetBaseImagePixel(&image, x, y, &p[0], &p[1], &p[2], &p[3]);
        return p;
    }
    int Alpha(int x, int y) { return Pixel(x, y)[3]; }
};

struct Committed : Decoded {
    explicit Committed(const char* name) : Decoded(ReadFileBytes(CommittedPath(name))) {
        INFO(name);
        REQUIRE(result == 0);
    }
};

int Brightness(const Rgba& p) { return p[0] + p[1] + p[2]; }

}  // namespace asset_test

using namespace asset_test;

TEST_CASE("committed stand-in images load at the game's sizes and match the generator") {
    struct Expected {
        const char* name;
        int width, height;
    };
    // loo2 and miti are cut into four tiles of 1000x100 and 100x100 by the game.
    const Expected expected[] = {
        {"kaku1.png", 800, 300},
        {"kaku2.png", 800, 300},
        {"kaku3.png", 800, 300},
        {"loo1.png", 1000, 250},
        {"loo2.png", 1000, 400},
        {"miti.png", 100, 400},
    };
    const std::vector<StandInImage> generated = MakeStandInImages();
    REQUIRE(generated.size() == std::size(expected));
    for (size_t i = 0; i < generated.size(); ++i) {
        const Expected& e = expected[i];
        const RgbaImage& drawn = generated[i].image;
        CAPTURE(e.name);
        CHECK(std::string(generated[i].fileName) == e.name);
        CHECK(drawn.width == e.width);
        CHECK(drawn.height == e.height);

        const Bytes bytes = ReadFileBytes(CommittedPath(e.name));
        REQUIRE(!bytes.empty());
        CHECK(bytes.size() < 16 * 1024);  // flat colours: a few KB each
        Decoded file(bytes);
        REQUIRE(file.result == 0);
        CHECK(file.image.width == e.width);
        CHECK(file.image.height == e.height);
        CHECK(file.image.format.alphaWidth == 8);  // drawn with transparency: alpha must survive loading
        REQUIRE(file.image.width == drawn.width);
        REQUIRE(file.image.height == drawn.height);

        int mismatches = 0;
        std::string first;
        for (int y = 0; y < drawn.height; ++y) {
            for (int x = 0; x < drawn.width; ++x) {
                const uint8_t* want = drawn.At(x, y);
                Rgba got = file.Pixel(x, y);
                if (got != Rgba{want[0], want[1], want[2], want[3]} && mismatches++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y);
            }
        }
        INFO("first differing pixel: " << first);
        CHECK(mismatches == 0);
    }
}

TEST_CASE("the generator writes the same bytes every run, and reports a folder it cannot make") {
    REQUIRE(WriteStandInImages("assets-run1"));
    REQUIRE(WriteStandInImages("assets-run2"));
    for (const StandInImage& item : MakeStandInImages()) {
        CAPTURE(item.fileName);
        const Bytes one = ReadFileBytes(std::string("assets-run1/image/image/") + item.fileName);
        const Bytes two = ReadFileBytes(std::string("assets-run2/image/image/") + item.fileName);
        REQUIRE(!one.empty());
        CHECK(one == two);
        CHECK(one == EncodeRgbaPng(item.image));
        Decoded written(one);
        CHECK(written.result == 0);
    }

    // A plain file where the root folder should be.
    REQUIRE(WriteFileBytes("assets-blocked", "x", 1));
    CHECK_FALSE(WriteStandInImages("assets-blocked"));

    RgbaImage broken;
    broken.width = 4;
    broken.height = 4;
    broken.pixels.resize(7);
    CHECK(EncodeRgbaPng(broken).empty());
}

TEST_CASE("roulette strip: one distinct band per outcome, its ends open onto the frame's pointers") {
    Committed strip("loo2.png");
    Committed frame("loo1.png");
    std::vector<Rgba> bodies;
    for (int k = 0; k < kStripTileCount; ++k) {
        CAPTURE(k);
        const int top = k * kStripTileHeight, middle = top + kStripTileHeight / 2;
        Rgba body = strip.Pixel(40, middle);
        CHECK(body[3] == 255);
        for (const Rgba& other : bodies) CHECK(other != body);
        bodies.push_back(body);

        // A label: many pixels of the band's middle differ from its colour.
        int label = 0;
        for (int y = top + 20; y < top + 80; ++y)
            for (int x = 40; x < 960; ++x) label += strip.Pixel(x, y) != body ? 1 : 0;
        CHECK(label > 2000);

        // Both ends of every row stay transparent: the frame shows through there.
        int opaqueEnds = 0;
        for (int y = top; y < top + kStripTileHeight; ++y)
            for (int x : {0, 15, 29, 970, 985, 999}) opaqueEnds += strip.Alpha(x, y) != 0 ? 1 : 0;
        CHECK(opaqueEnds == 0);
    }

    // Whole tiles differ too, not only their sampled colour.
    for (int a = 0; a < kStripTileCount; ++a) {
        for (int b = a + 1; b < kStripTileCount; ++b) {
            int differing = 0;
            for (int y = 0; y < kStripTileHeight; ++y)
                for (int x = 30; x < 970; x += 2)
                    differing += strip.Pixel(x, a * kStripTileHeight + y) != strip.Pixel(x, b * kStripTileHeight + y);
            CHECK(differing > 10000);
        }
    }

    // The frame: a rounded border above and below the clipped strip (frame rows
    // 0..9 and 240..249) and a pointer at the middle field on both sides.
    CHECK(frame.Alpha(0, 0) == 0);
    CHECK(frame.Alpha(999, 249) == 0);
    for (int y : {2, 5, 245, 247}) CHECK(frame.Alpha(500, y) == 255);
    CHECK(frame.Pixel(500, 5) != frame.Pixel(500, 125));
    for (int x : {14, 985}) {
        CAPTURE(x);
        CHECK(frame.Alpha(x, 125) == 255);
        CHECK(frame.Pixel(x, 125) != frame.Pixel(x, 100));  // pointer against the rail
        CHECK(frame.Pixel(x, 125) != frame.Pixel(x, 150));
    }
}

TEST_CASE("lamps and banners are transparent outside their outline and opaque inside") {
    Committed lamps("miti.png");
    std::vector<Rgba> bodies;
    for (int t = 0; t < kLampTileCount; ++t) {
        CAPTURE(t);
        const int top = t * kLampTileSize, cy = top + kLampTileSize / 2, cx = kLampTileSize / 2;
        for (int y : {top, top + kLampTileSize - 1})
            for (int x : {0, kLampTileSize - 1}) CHECK(lamps.Alpha(x, y) == 0);
        CHECK(lamps.Alpha(cx, top) == 0);  // round: the tile's edge midpoints lie outside too
        CHECK(lamps.Alpha(0, cy) == 0);
        CHECK(lamps.Alpha(cx, cy) == 255);
        bodies.push_back(lamps.Pixel(cx + 20, cy + 25));
    }
    // Lit lamps (a counted miss, the tenth miss) outshine their unlit tiles; the tenth looks different.
    CHECK(Brightness(bodies[0]) > Brightness(bodies[1]) + 100);
    CHECK(Brightness(bodies[2]) > Brightness(bodies[3]) + 100);
    CHECK(bodies[0] != bodies[2]);
    CHECK(bodies[1] != bodies[3]);

    std::vector<Rgba> banners;
    for (const char* name : {"kaku1.png", "kaku2.png", "kaku3.png"}) {
        CAPTURE(name);
        Committed banner(name);
        const int w = banner.image.width, h = banner.image.height;
        for (int y : {0, h - 1})
            for (int x : {0, w - 1}) CHECK(banner.Alpha(x, y) == 0);
        CHECK(banner.Alpha(w / 2, h / 2) == 255);
        CHECK(banner.Alpha(w / 2, 0) == 255);
        CHECK(banner.Alpha(0, h / 2) == 255);
        Rgba body = banner.Pixel(40, h / 2);
        for (const Rgba& other : banners) CHECK(other != body);
        banners.push_back(body);
    }
}
