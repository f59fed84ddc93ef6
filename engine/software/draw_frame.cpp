// draw_frame.cpp - the shared frame of the software draws: settings snapshot,
// table rows, refusals and the clip against the draw area.
#include "engine/software/draw_frame.h"

#include <algorithm>

#include "engine/software/draw_settings.h"
#include "engine/software/memimg_draw.h"
#include "engine/software/simd_rows.h"

namespace pusher_engine {

namespace {

// -1: follow the processor; 0 or 1: forced.
int g_mmxForced = -1;

}  // namespace

// Any negative flag returns to following the processor and any positive one is stored as 1, so
// GetMemImgMmxFlag need only test for >= 0.
void SetMemImgMmxFlag(int flag) { g_mmxForced = flag < 0 ? -1 : flag ? 1
                                                                     : 0; }
int GetMemImgMmxFlag() { return g_mmxForced >= 0 ? g_mmxForced : softdraw::PlatformMmxFlag() ? 1
                                                                                             : 0; }

namespace softdraw {

// On false, bp is left unwritten, so a caller must stop there, as DrawMemImg does.
bool PrepareBlend(const DrawSettings& settings, BlendParams* bp) {
    int32_t mode = settings.blendMode;
    // The setter clamps P; clamping again keeps every table row in range.
    uint32_t p = uint32_t(std::clamp(settings.blendParam, 0, 255));
    switch (mode) {
        case kModeCopy:
        case kModeMul:
        case kModeInvAlpha:
        case kModeMulAlpha:
            break;
        case kModeAlpha:
        case kModeAdd:
        case kModeSub:
            if (p == 0) return false;
            break;
        default:
            return false;
    }
    // Done after the P = 0 test and before bp->mode is set, so the loop choice sees a plain copy
    // and can take its whole-pixel moves.
    if (mode == kModeAlpha && p == 255) mode = kModeCopy;
    uint32_t b = settings.drawBrightness & 0xFFFFFF;
    bp->mode = mode;
    bp->param = p;
    bp->brightness = b;
    bp->bright = b != 0xFFFFFF;
    bp->scaleP = MemImgScaleTable[p];
    // Entry 256 is difference 0, so deltaP takes negative indexes too.
    bp->deltaP = &MemImgSignedScaleTable[p][256];
    bp->brightR = MemImgScaleTable[(b >> 16) & 255];
    bp->brightG = MemImgScaleTable[(b >> 8) & 255];
    bp->brightB = MemImgScaleTable[b & 255];
    // Four neighbouring P share a row: 128 to 131 all give row 32, and 255 gives the last, 63.
    bp->lerp = &MemImgSixBitBlendTable[p >> 2][0][0];
    bp->gate = MemImgGateTable;
    bp->mmx = GetMemImgMmxFlag() != 0;
    bp->simdLevel = ActiveSimdLevel();
    bp->rows = &KernelsOf(bp->simdLevel);
    return true;
}

// The order matters: base is read only once the view has passed the null and validity tests.
bool DrawableView(const MEMIMG* view) {
    if (!view || !CheckValidMemImg(view) || !view->pixels) return false;
    int32_t kind = view->base->kind;
    return kind == kMemImgKindR5G6B5 || kind == kMemImgKindXRGB8;
}

bool WritableTarget(const MEMIMG* dst) {
    return DrawableView(dst) && !dst->base->hasPalette && !dst->base->hasAlpha;
}

// Sizes are compared with the whole source, not its clipped part, so a smaller blend image is
// refused even when the visible piece would fit.
bool BlendCovers(const MEMIMG* blend, const MEMIMG* src) {
    return CheckValidMemImg(blend) && blend->pixels && blend->width >= src->width && blend->height >= src->height;
}

}  // namespace softdraw

}  // namespace pusher_engine
