// The built-in textures are real run-length-encoded TGA files that the
// engine's own image loading decodes.
#include <doctest/doctest.h>

#include <cstring>

#include "engine/image/base_image.h"
#include "engine/model/default_textures.h"
#include "engine/model/model.h"

using namespace pusher_engine;

namespace {

// Finds the row by pitch rather than width, since rows may be padded, and copies just the pixel's
// own bytes into a zeroed value. The caller must keep x and y inside the image, and a pixel may
// take four bytes at most.
void PixelAt(const BASEIMAGE& image, int x, int y, int* r, int* g, int* b, int* a) {
    uint32_t value = 0;
    const auto* row = static_cast<const uint8_t*>(image.pixels) + size_t(y) * size_t(image.pitch);
    std::memcpy(&value, row + size_t(x) * image.format.bytesPerPixel, image.format.bytesPerPixel);
    GetColorFromFormatValue(&image.format, value, r, g, b, a);
}

}  // namespace

TEST_CASE("default textures: an opaque white square and two four-band grey ramps") {
    struct Case {
        int index;
        uint32_t size;
        int width, height;
        int bands;  // 1: all white
    };
    const Case cases[] = {{0, 84, 8, 8, 1}, {1, 172, 256, 8, 4}, {2, 172, 256, 8, 4}};
    for (const Case& c : cases) {
        CAPTURE(c.index);
        const DefaultTextureImage& file = GetDefaultTextureImage(c.index);
        CHECK(file.size == c.size);
        CHECK(file.bytes[2] == 10);  // run-length-encoded true colour
        BASEIMAGE color{}, alpha{};
        // The test ends here when decoding fails, because the loop below reads the pixels without
        // a null check.
        REQUIRE(LoadModelTextureImages(&color, &alpha, file.bytes, int(file.size), nullptr, 0, 0, 1.0f) == 0);
        CHECK(color.width == c.width);
        CHECK(color.height == c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                int r, g, b, a;
                PixelAt(color, x, y, &r, &g, &b, &a);
                // The ramps are 256 wide, so each band covers 64 columns: x = 130 gives 130 / 64 =
                // 2 and a grey of 2 * 0x55 = 170.
                const int gray = c.bands == 1 ? 255 : (x / 64) * 0x55;
                CHECK(r == gray);
                CHECK(g == gray);
                CHECK(b == gray);
                // Alpha is checked for the white square alone; the ramps' alpha is left open.
                if (c.bands == 1) CHECK(a == 255);
            }
        FreeBaseImage(&color);
    }
}
