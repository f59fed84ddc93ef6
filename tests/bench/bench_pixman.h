// pixman as a benchmark baseline: images over the engine's memory images, and
// pixman's own arithmetic written out per pixel, so that its output can be
// checked before it is timed (a8r8g8b8 values; r5g6b5 widened and packed as
// pixman widens and packs them).
#pragma once

#include <pixman.h>

#include <algorithm>
#include <cstdint>

#include "support/memimg_draw_reference.h"

namespace bench {

// The image's own pixels, not a copy: pixman reads and writes them in place.
inline pixman_image_t* Wrap(softref::TestImage& m, pixman_format_code_t f) {
    return pixman_image_create_bits(f, int(m.view()->width), int(m.view()->height),
                                    reinterpret_cast<uint32_t*>(m.pixel(0, 0)), m.base()->pitch);
}

// a * b / 255, rounded as pixman rounds.
inline uint32_t PixmanMul(uint32_t a, uint32_t b) {
    uint32_t t = a * b + 0x80;
    return ((t >> 8) + t) >> 8;
}
inline uint32_t Saturate(uint32_t v) { return v > 255 ? 255 : v; }
inline uint32_t Expand565(uint32_t p) {
    uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
    return 0xFF000000 | (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}
inline uint32_t Pack565(uint32_t p) { return (p >> 8 & 0xF800) | (p >> 5 & 0x07E0) | (p >> 3 & 0x001F); }

// s (premultiplied, already through any mask) OVER d.
inline uint32_t PixmanOver(uint32_t s, uint32_t d) {
    uint32_t inv = 255 - (s >> 24), r = 0;
    for (int sh = 0; sh < 32; sh += 8) r |= Saturate(((s >> sh) & 255) + PixmanMul((d >> sh) & 255, inv)) << sh;
    return r;
}
inline uint32_t PixmanAdd(uint32_t s, uint32_t d) {
    uint32_t r = 0;
    for (int sh = 0; sh < 32; sh += 8) r |= Saturate(((s >> sh) & 255) + ((d >> sh) & 255)) << sh;
    return r;
}
inline uint32_t PixmanIn(uint32_t s, uint32_t m) {
    uint32_t r = 0;
    for (int sh = 0; sh < 32; sh += 8) r |= PixmanMul((s >> sh) & 255, m) << sh;
    return r;
}

}  // namespace bench
