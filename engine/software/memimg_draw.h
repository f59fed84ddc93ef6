// memimg_draw.h - software drawing of memory images onto a memory-image target.
//
// The draws the engine uses without Direct3D: the rectangle fill, the plain
// copy and the stretched (or mirrored) copy, under the blend mode and
// parameter, draw brightness and draw area the caller gives (draw_settings.h)
// and an optional blend image that gates each pixel. Kinds 0 (R5G6B5) and 1 (XRGB8) draw;
// source and target must be of the same kind. Nothing is returned: a refused
// or empty draw leaves the target untouched. Not reentrant (game thread only).
#pragma once

#include <cstdint>

#include "engine/core/numbers.h"

namespace pusher_engine {

struct MEMIMG;
struct DrawSettings;

// Rect null: the whole image.
void FillBoxMemImg(MEMIMG* target, const IntRect* rect, uint32_t color, const DrawSettings& settings);
void DrawMemImg(MEMIMG* target, MEMIMG* source, int x, int y, int transparent, MEMIMG* blend,
                const DrawSettings& settings);
void DrawExtendMemImg(MEMIMG* target, MEMIMG* source, const IntRect* rect, int transparent, MEMIMG* blend,
                      const DrawSettings& settings);

// The MMX choice of the full-strength 32-bit add and subtract (byte-wise
// saturation of all four bytes) against their integer forms. It follows the
// processor's MMX flag (GetMmxUsableFlag) unless SetMemImgMmxFlag forces 0 or
// 1; -1 returns it to the processor's flag.
void SetMemImgMmxFlag(int flag);
int GetMemImgMmxFlag();

}  // namespace pusher_engine
