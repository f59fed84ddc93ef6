// pack_color.cpp - colour values in the screen's format.
#include "engine/graphics/pack_color.h"

#include "engine/graphics/device_values.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/image/base_image.h"
#include "engine/image/memory_image.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Packs red, green and blue into one pixel value and takes them apart again, using the widths,
// shifts and masks of a ColorFormatData. The public calls take that format from
// GetScreenColorFormat each time, so a value has to be read back under the same screen format it
// was packed in. Packing drops the low bits of narrow channels, and unpacking stretches what is
// left over 0..255.
uint32_t PackChannel(int value, int width, int shift) {
    if (width == 0) return 0;
    // Only the low byte counts, so an out-of-range value wraps instead of clamping: 256 packs as
    // 0.
    uint32_t v = uint32_t(value) & 0xFF;
    // A 5-bit field keeps the top five bits: 200 >> 3 = 25.
    if (width < 8)
        v >>= 8 - width;
    else
        v <<= width - 8;
    return v << shift;
}

int UnpackChannel(uint32_t value, uint32_t mask, int width, int shift) {
    if (width == 0 || mask == 0) return 0;
    // Dividing by the field's largest value lets a full field reach 255. The 25 packed from 200 in
    // 5 bits comes back as 25 * 255 / 31 = 205.
    uint32_t top = (uint32_t(1) << width) - 1;
    return int(((value & mask) >> shift) * 255 / top);
}

}  // namespace

uint32_t PackColorInFormat(const ColorFormatData* f, int red, int green, int blue) {
    return PackChannel(red, f->redWidth, f->redShift) | PackChannel(green, f->greenWidth, f->greenShift) |
           PackChannel(blue, f->blueWidth, f->blueShift) | f->spareMask;
}

int UnpackColorInFormat(const ColorFormatData* f, uint32_t value, int* red, int* green, int* blue) {
    if (red) *red = UnpackChannel(value, f->redMask, f->redWidth, f->redShift);
    if (green) *green = UnpackChannel(value, f->greenMask, f->greenWidth, f->greenShift);
    if (blue) *blue = UnpackChannel(value, f->blueMask, f->blueWidth, f->blueShift);
    return 0;
}

const ColorFormatData* GetScreenColorFormat() {
    bool deep = GetScreenBitDepth() != 16;
    // Before start-up the user's setting decides; once started, the path really in use does.
    bool direct3D = g_renderer.screen.started ? g_renderer.screen.direct3D != 0 : GetUseDirect3DFlag() != 0;
    if (direct3D) return GetColorFormatData(deep ? d3d::kFmtX8R8G8B8 : d3d::kFmtR5G6B5);
    return GetStandardMemImgFormat(deep ? kMemImgKindXRGB8 : kMemImgKindR5G6B5, 0, 0);
}

}  // namespace pusher_engine

uint32_t PackColor(int red, int green, int blue) { return PackColorInFormat(GetScreenColorFormat(), red, green, blue); }

int GetColorComponents(uint32_t value, int* red, int* green, int* blue) {
    return UnpackColorInFormat(GetScreenColorFormat(), value, red, green, blue);
}

namespace pusher_engine {

uint32_t BrightenedRgb(uint32_t value) {
    int red = 0, green = 0, blue = 0;
    GetColorComponents(value, &red, &green, &blue);
    uint32_t bright = g_renderer.drawSettings.drawBrightness;
    red = red * int(bright >> 16 & 0xFF) / 255;
    green = green * int(bright >> 8 & 0xFF) / 255;
    blue = blue * int(bright & 0xFF) / 255;
    return uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue);
}

}  // namespace pusher_engine
