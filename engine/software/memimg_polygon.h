// memimg_polygon.h - polygon drawing of memory images: textured or flat
// triangles, free quadrilaterals and rotated, scaled images.
//
// Every draw obeys the blend mode and parameter, draw brightness and draw
// area the caller gives (draw_settings.h), for 16-bit R5G6B5 and 32-bit targets and for
// direct, alpha and palette sources of the target's kind. Positions and
// texture coordinates run in 18.18 fixed point; texture coordinates are never
// clamped or wrapped, so target pixels whose texel lies outside the source
// stay as they are. Nothing is returned: a refused or empty draw leaves the
// target untouched. Game thread only.
#pragma once

#include <cstdint>

namespace pusher_engine {

struct MEMIMG;
struct DrawSettings;

// One triangle corner: a target pixel and a source texel.
struct MemImgVertex {
    int32_t x, y;  // on the target, whole pixels (-8191..8191)
    int32_t u, v;  // in the source, whole texels
};

// Three corners; source null fills with `color` (a pixel of the target's format).
void DrawTriangleMemImg(MEMIMG* target, MEMIMG* source, const MemImgVertex* corners, int transparent,
                        MEMIMG* blend, uint32_t color, const DrawSettings& settings);
// The whole source onto corners x0, y0 .. x3, y3 (top-left, top-right, bottom-left, bottom-right).
void DrawQuadMemImg(MEMIMG* target, MEMIMG* source, const int32_t corners[8], int transparent, MEMIMG* blend,
                    const DrawSettings& settings);
// The source centred on (x, y), turned clockwise by angle (radians) and scaled;
// turn mirrors it left to right.
void DrawRotaMemImg(MEMIMG* target, MEMIMG* source, int x, int y, float angle, float scale, int transparent,
                    int turn, MEMIMG* blend, const DrawSettings& settings);

}  // namespace pusher_engine
