// Graphics made from untrusted image bytes on the software path: a graphic from an image
// and its alpha image (with every combination of the creation switches), drawn at places
// partly off the screen, plain and turned; the image cut into tiles; and the image with
// its alpha image copied into memory images of each kind. Nothing stays allocated.
//
// Input: one byte of switches, one of tile and place values, two bytes giving where the
// image ends and its alpha image begins, then the two images.
// The custom mutator writes the chunk checksums of every PNG among them again after each
// mutation (fuzz_checksums.h), so that mutated PNG headers and data reach the decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/screen_mode.h"
#include "engine/image/image_loader.h"
#include "engine/image/memory_image.h"
#include "fuzz_checksums.h"
#include "fuzz_support.h"
#include "testing/graphics/renderer_testing.h"

using namespace pusher_engine;

namespace {

constexpr int kScreenWidth = 160, kScreenHeight = 120;

// The engine as the software path has it after start-up: a memory image as the screen.
MEMIMG* Screen() {
    static MEMIMG screen{};
    static const bool ready = [] {
        InitMemImgTables();
        TestRenderer().screen.started = 1;
        TestRenderer().screen.direct3D = 0;
        TestRenderer().screen.mode = ScreenMode{kScreenWidth, kScreenHeight, 32, 0};
        TestRenderer().graphicsSettings.drawScreen = -2;
        TestRenderer().graphicsSettings.drawAreaEmpty = 0;
        ResetGraphCreateSettings();
        FuzzCheck(CreateMemImg(&screen, kScreenWidth, kScreenHeight, -1, 0, kMemImgKindXRGB8, 0, 0, 0, nullptr) == 0);
        TestRenderer().graphicsSettings.softTarget = &screen;
        SetDrawClipRect(0, 0, kScreenWidth, kScreenHeight);
        SetDrawBrightness(255, 255, 255);
        // A first graphic made and freed, so tables made once stay out of the leak count.
        BASEIMAGE warm;
        std::memset(&warm, 0, sizeof warm);
        FuzzCheck(CreateXRGB8BaseImage(2, 2, &warm) == 0);
        const int handle = MakeGraphFromImage(&warm, nullptr, 0, 0, 0);
        FuzzCheck(handle != -1);
        FuzzCheck(DrawGraphAt(0, 0, handle, 0) == 0);
        FreeGraph(handle);
        FreeBaseImage(&warm);
        return true;
    }();
    (void)ready;
    return &screen;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return fuzz_checksums::MutateWithPngs(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > (1u << 20)) return 0;
    MEMIMG* screen = Screen();
    EngineLeakCheck leaks;
    const uint8_t switches = data[0], values = data[1];
    const size_t split = 4 + (data[2] | data[3] << 8) % (size - 3);
    const uint8_t* image = data + 4;
    const uint32_t imageSize = uint32_t(split - 4);
    const uint8_t* alpha = data + split;
    const uint32_t alphaSize = uint32_t(size - split);
    const bool withAlpha = switches & 1;

    SetCreateWithTransparentColor((switches >> 1) & 1);
    SetCreateAlphaTestFlag((switches >> 2) & 1);
    SetBlendMode((switches >> 5) & 3, 128);
    const int reverse = (switches >> 3) & 1;
    const int handle = MakeGraphFromMemory(image, imageSize, withAlpha ? alpha : nullptr, withAlpha ? alphaSize : 0,
                                           0, reverse);
    if (handle != -1) {
        const int x = (values & 15) * 16 - 100, y = (values >> 4) * 12 - 80;
        DrawGraphAt(x, y, handle, (switches >> 4) & 1);
        DrawGraphAt(kScreenWidth - 3, kScreenHeight - 2, handle, 1);
        DrawGraphRotated(kScreenWidth / 2, kScreenHeight / 2, 0.25 + (values & 7) * 0.5, values * 0.1, handle, 1,
                         reverse);
        FuzzCheck(FreeGraph(handle) == 0);
    }
    SetBlendMode(0, 0);

    BASEIMAGE picture, mask;
    std::memset(&picture, 0, sizeof picture);
    std::memset(&mask, 0, sizeof mask);
    if (LoadImageConverted(nullptr, image, imageSize, 1, &picture, 0) == 0) {
        if (withAlpha) LoadImageConverted(nullptr, alpha, alphaSize, 1, &mask, 0);
        BASEIMAGE* alphaImage = mask.pixels ? &mask : nullptr;

        // Tiles: 2 x 2 cells of a size taken from the input, within the image or not.
        int tiles[4] = {-1, -1, -1, -1};
        const int cellWidth = 1 + (values & 15) * picture.width / 31, cellHeight = 1 + (values >> 4) * picture.height / 31;
        if (CreateDivGraphFromGraphImage(&picture, alphaImage, 4, 2, 2, cellWidth, cellHeight, tiles, 0, reverse) == 0) {
            for (int t : tiles) {
                FuzzCheck(t != -1);
                DrawGraphAt(t & 31, 7, t, 1);
                FreeGraph(t);
            }
        }

        // Into memory images of each kind, from a place the input picks.
        for (int kind = kMemImgKindR5G6B5; kind <= kMemImgKindChannel16; ++kind) {
            MEMIMG view{};
            if (CreateMemImg(&view, 48, 40, -1, 0, kind, 0, (switches >> 6) & 1, 0, nullptr) != 0) continue;
            const int w = picture.width < 48 ? picture.width : 48, h = picture.height < 40 ? picture.height : 40;
            const int srcX = (picture.width - w) * (values & 15) / 15, srcY = (picture.height - h) * (values >> 4) / 15;
            FuzzCheck(BltMemImgScaled(&picture, alphaImage, &view, srcX, srcY, w, h, 48 - w, 40 - h,
                                      (switches >> 7) & 1) == 0 ||
                      (alphaImage && (alphaImage->width < srcX + w || alphaImage->height < srcY + h)));
            // A source rectangle past the image is refused.
            FuzzCheck(BltMemImgScaled(&picture, alphaImage, &view, picture.width - w + 1, 0, w, h, 0, 0, 0) == -1);
            TerminateMemImg(&view);
        }
    }
    FreeBaseImage(&picture);
    FreeBaseImage(&mask);
    (void)screen;
    return 0;
}
