// polygon_pixel.h - the per-pixel arithmetic of the polygon draws (internal).
//
// The textured polygon kernels share the image draws' arithmetic
// (blend_ops.h) except in two places, which are their own look:
//  - 16-bit add and subtract with a blend image and a tint look the tint up
//    on the raw channel first and weight it after (the image draws weight
//    first);
//  - 16-bit parameter multiply of a weighted alpha source under white
//    brightness without blend image keeps five more fraction bits of green.
// The flat fill works on one colour prepared once per draw.
#pragma once

#include <cstdint>

#include "engine/software/blend_ops.h"
#include "engine/software/draw_frame.h"
#include "engine/software/polygon_span.h"

namespace softdraw {

// One textured pixel: Put for an unweighted texel, PutAlpha for one weighted
// by its alpha; g is the gate weight (Gate only).
template <int Kind, int Mode, bool Bright, bool Gate>
struct PolyOp : ModeOp<Kind, Mode, Bright, Gate> {
    // Multiply writes black for alpha 0 (the weight scales the product); every
    // other mode leaves such a pixel as it was, so it may skip it.
    static constexpr bool kSkipAlphaZero = Mode != kModeMul;
};

// 16-bit add or subtract, tinted and gated: the tint on the raw field, then
// the gate (and alpha), then P.
template <int Mode>
struct TintGateAddSub16 {
    static constexpr int kKind = 0;
    static constexpr bool kGate = true;
    static constexpr bool kSkipAlphaZero = true;

    static SOFTDRAW_INLINE void Write(uint8_t* dp, uint32_t b, uint32_t g, uint32_t r, const BlendParams& bp) {
        uint32_t y = uint32_t(bp.scaleP[b]) | uint32_t(bp.scaleP[g]) << 5 | uint32_t(bp.scaleP[r]) << 11;
        uint32_t d = Load16(dp);
        Store16(dp, Mode == kModeAdd ? PackedAdd16(d, y) : PackedSub16(d, y));
    }
    static SOFTDRAW_INLINE void Put(const BlendParams& bp, uint8_t* dp, uint32_t s, uint32_t g) {
        Write(dp, (uint32_t(bp.brightB[s & 31]) * g) >> 8, (uint32_t(bp.brightG[(s >> 5) & 63]) * g) >> 8,
              (uint32_t(bp.brightR[(s >> 11) & 31]) * g) >> 8, bp);
    }
    static SOFTDRAW_INLINE void PutAlpha(const BlendParams& bp, uint8_t* dp, uint32_t s, uint32_t a, uint32_t g) {
        uint32_t w = g * a;
        Write(dp, (uint32_t(bp.brightB[s & 31]) * w) >> 16, (uint32_t(bp.brightG[(s >> 5) & 63]) * w) >> 16,
              (uint32_t(bp.brightR[(s >> 11) & 31]) * w) >> 16, bp);
    }
};
template <>
struct PolyOp<0, kModeAdd, true, true> : TintGateAddSub16<kModeAdd> {};
template <>
struct PolyOp<0, kModeSub, true, true> : TintGateAddSub16<kModeSub> {};

// 16-bit parameter multiply, white, no blend image: a weighted alpha texel
// moves green by floor((floor(s * d / 2) - 32 d) * a * P / 2^21).
template <>
struct PolyOp<0, kModeMulAlpha, false, false> : ModeOp<0, kModeMulAlpha, false, false> {
    static constexpr bool kSkipAlphaZero = true;
    static SOFTDRAW_INLINE void PutAlpha(const BlendParams& bp, uint8_t* dp, uint32_t s, uint32_t a, uint32_t) {
        uint32_t d = Load16(dp);
        const int64_t f = int64_t(a) * bp.param;
        auto toward = [f](int64_t dc, int64_t m) { return uint32_t(((dc << 16) + (m - dc) * f) >> 16); };
        int64_t db = d & 31, dg = (d >> 5) & 63, dr = d >> 11;
        int64_t sb = s & 31, sg = (s >> 5) & 63, sr = (s >> 11) & 31;
        uint32_t b = toward(db, (sb * db) >> 5);
        uint32_t r = toward(dr, (sr * dr) >> 5);
        int64_t fine = ((sg * dg) >> 1) - 32 * dg;  // the green difference in 1/32 steps
        uint32_t g = uint32_t(((dg << 21) + fine * f) >> 21);
        Store16(dp, b | g << 5 | r << 11);
    }
};

// ---------------------------------------------------------------- flat fill

template <int Kind>
FillColor PrepareFillColorOf(const BlendParams& bp, uint32_t color) {
    FillColor f;
    if constexpr (Kind == 1) {
        f.c = (color & 0xFF000000) | BrightRgb32(bp, color);
        f.scaled = uint32_t(bp.scaleP[f.c & 255]) | uint32_t(bp.scaleP[(f.c >> 8) & 255]) << 8 |
                   uint32_t(bp.scaleP[(f.c >> 16) & 255]) << 16;
    } else {
        // Only the low 16 bits are a pixel: more would index past the tables' rows.
        f.c = BrightRgb16(bp, color & 0xFFFF);
        f.scaled = uint32_t(bp.scaleP[f.c & 31]) | uint32_t(bp.scaleP[(f.c >> 5) & 63]) << 5 |
                   uint32_t(bp.scaleP[f.c >> 11]) << 11;
    }
    return f;
}

// One filled pixel. The prepared colour goes through the textured rules
// untinted: they then give exactly the fill's arithmetic.
template <int Kind, int Mode>
SOFTDRAW_INLINE void FillPixel(const BlendParams& bp, const FillColor& f, uint8_t* dp) {
    if constexpr (Mode == kModeCopy) {
        if constexpr (Kind == 1) Store32(dp, f.c);
        else Store16(dp, f.c);
    } else if constexpr (Mode == kModeAdd || Mode == kModeSub) {
        if constexpr (Kind == 1) {
            uint32_t d = Load32(dp);
            Store32(dp, Mode == kModeAdd ? PackedAdd32(d, f.scaled) : PackedSub32(d, f.scaled));
        } else {
            uint32_t d = Load16(dp);
            Store16(dp, Mode == kModeAdd ? PackedAdd16(d, f.scaled) : PackedSub16(d, f.scaled));
        }
    } else {
        ModeOp<Kind, Mode, false, false>::Put(bp, dp, f.c, 0);
    }
}

}  // namespace softdraw
