// Colour conversion blit: moves a rectangle of pixels from one ColorFormatData
// into another, with an optional separate alpha image, colour key (to alpha or
// skipped), mirroring, dithering and palette remapping. The general per-pixel
// rule is the definition; the fast loops must give the same pixels.
#pragma once

#include <cstdint>

#include "engine/core/numbers.h"
#include "engine/image/base_image.h"

namespace pusher_engine {

enum : int {
    kDitherNone = 0,
    kDitherOrdered = 1,
    kDitherDiffusion = 2,
};

// Returns -1 for an empty rectangle, the highest index copied for a plain
// 8-bit to 8-bit copy, else 0. The caller keeps the rectangle inside both images.
int ConvertImageFormatBlt(void* dstPixels, int dstPitch, const ColorFormatData* dstFormat,
                          const void* srcPixels, int srcPitch, const ColorFormatData* srcFormat,
                          const void* alphaPixels, int alphaPitch, const ColorFormatData* alphaFormat,
                          int dstX, int dstY, const IntRect* srcRect, int mirror, int keyToAlpha,
                          uint32_t keyColor, int dither, int colorToBlack, int alphaFromRed, int skipKey,
                          int paletteRemap);

// The same conversion with every fast loop switched off: the general rule
// pixel by pixel. Tests compare the two.
int ConvertImageFormatBltReference(void* dstPixels, int dstPitch, const ColorFormatData* dstFormat,
                                   const void* srcPixels, int srcPitch, const ColorFormatData* srcFormat,
                                   const void* alphaPixels, int alphaPitch, const ColorFormatData* alphaFormat,
                                   int dstX, int dstY, const IntRect* srcRect, int mirror, int keyToAlpha,
                                   uint32_t keyColor, int dither, int colorToBlack, int alphaFromRed,
                                   int skipKey, int paletteRemap);

}  // namespace pusher_engine
