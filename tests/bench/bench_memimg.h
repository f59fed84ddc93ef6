// What the software drawing benchmarks share: the 1800 x 1000 target they
// draw on, pixel addresses in memory images, the draw settings of a blend
// mode, and memory images seen by pixman (their baseline).
#pragma once

#include <pixman.h>

#include <cstdint>

#include "engine/graphics/draw_settings.h"
#include "engine/image/memory_image.h"

namespace bench {

constexpr int kTargetW = 1800, kTargetH = 1000;

inline uint8_t *Pixel(MEMIMG &m, int x, int y) {
    return static_cast<uint8_t *>(m.pixels) + int64_t(y) * m.base->pitch + int64_t(x) * m.base->format->bytesPerPixel;
}

// Blend mode and parameter at full brightness, drawing over the whole target.
inline void SetMode(int mode, int param) {
    g_drawSettings.blendMode = mode;
    g_drawSettings.blendParam = param;
    g_drawSettings.drawBrightness = 0xFFFFFF;
    g_drawSettings.drawArea = {0, 0, kTargetW, kTargetH};
}

// The image's own pixels, not a copy: pixman reads and writes them in place.
inline pixman_image_t *Wrap(MEMIMG &m, pixman_format_code_t f) {
    return pixman_image_create_bits(f, int(m.width), int(m.height), static_cast<uint32_t *>(m.pixels), m.base->pitch);
}

}  // namespace bench
