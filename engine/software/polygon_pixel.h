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

#include <algorithm>
#include <climits>
#include <cstdint>

#include "engine/software/blend_ops.h"
#include "engine/software/draw_frame.h"
#include "engine/software/polygon_span.h"

namespace pusher_engine {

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

// ---------------------------------------------------------------- the span walk

// One fetched texel onto one target pixel, by the source form's rules.
template <class Src, class Op, bool Transparent>
SOFTDRAW_INLINE void PutTexel(const SpanConsts& k, uint8_t* dp, const uint8_t* sp, uint32_t g) {
    if constexpr (!Src::kAlpha) {
        if constexpr (Transparent) {
            if (Src::IsKey(k.sc, sp)) return;
        }
        Op::Put(k.bp, dp, Src::Color(k.sc, sp), g);
    } else if constexpr (Transparent) {
        // No colour test: alpha 0 is skipped (except where it still writes),
        // alpha 255 drawn as opaque, the rest weighted.
        uint32_t a = Src::Alpha(sp);
        if (a == 255)
            Op::Put(k.bp, dp, Src::Color(k.sc, sp), g);
        else if (a != 0 || !Op::kSkipAlphaZero)
            Op::PutAlpha(k.bp, dp, Src::Color(k.sc, sp), a, g);
    } else {
        Op::PutAlpha(k.bp, dp, Src::Color(k.sc, sp), Src::Alpha(sp), g);
    }
}

// Pixels, from a coordinate c below limit, before c + i * step (step signed) leaves
// [0, limit): the coordinate neither reaches the limit nor passes 0 on the way.
SOFTDRAW_INLINE int32_t InsideSteps(uint32_t c, uint32_t step, uint32_t limit) {
    const int32_t s = int32_t(step);
    if (s == 0) return INT32_MAX;
    const uint64_t room = s > 0 ? uint64_t(limit - 1 - c) / uint64_t(s) : uint64_t(c) / uint64_t(-int64_t(s));
    return room >= uint64_t(INT32_MAX) ? INT32_MAX : int32_t(room) + 1;
}

// Whether a span's texels lie side by side in one source row: u steps one
// whole texel a pixel and v not at all (a tile drawn at its own size). Such a
// span's texels are read with plain loads, one run at a time.
SOFTDRAW_INLINE bool UnitStep(uint32_t du, uint32_t dv) { return du == (uint32_t(1) << 18) && dv == 0; }

// Whether all count pixels of a span from (u, v) read inside the source. Most
// spans stay inside to their end: when the first and the last pixel's
// coordinates (without wrapping) lie inside, so do all between, and no
// division is needed to tell.
SOFTDRAW_INLINE bool WholeSpanInside(uint32_t wFix, uint32_t hFix, int32_t count, uint32_t u, uint32_t v, uint32_t du,
                                     uint32_t dv) {
    const int64_t uLast = int64_t(u) + int64_t(int32_t(du)) * (count - 1);
    const int64_t vLast = int64_t(v) + int64_t(int32_t(dv)) * (count - 1);
    return u < wFix && v < hFix && uLast >= 0 && uLast < int64_t(wFix) && vLast >= 0 && vLast < int64_t(hFix);
}

// A row waits on each target line it touches (a store too must first fetch
// its line), and rows are too short for the processor's own prefetcher: the
// lines of rows ahead are asked for while one is drawn.
SOFTDRAW_INLINE void PrefetchRow(const uint8_t* p, intptr_t bytes) {
#if defined(__GNUC__)
    for (intptr_t i = 0; i < bytes + 63; i += 64) __builtin_prefetch(p + i, 1);
#else
    (void)p;
    (void)bytes;
#endif
}

// The texels of n target pixels that all lie inside the source, one by one.
template <class Src, class Op, bool Transparent>
struct ScalarInside {
    static SOFTDRAW_INLINE void Run(const SpanConsts& k, uint8_t* dst, int32_t n, uint32_t u, uint32_t v, uint32_t du,
                                    uint32_t dv) {
        constexpr int kDst = Src::kKind ? 4 : 2;
        for (int32_t i = 0; i < n; ++i, dst += kDst, u += du, v += dv) {
            const uint32_t tx = u >> 18, ty = v >> 18;
            uint32_t g = 0;
            if constexpr (Op::kGate) g = k.bp.gate[k.blend[intptr_t(ty) * k.blendPitch + tx]];
            PutTexel<Src, Op, Transparent>(k, dst, k.src + intptr_t(ty) * k.srcPitch + intptr_t(tx) * Src::kBytes, g);
        }
    }
};

// One span: pixels whose texel lies outside the source are stepped over, the
// runs inside go to Inside::Run.
template <class Src, class Inside>
SOFTDRAW_INLINE void WalkSpan(const SpanConsts& k, uint8_t* dst, int32_t count, uint32_t u, uint32_t v, uint32_t du,
                              uint32_t dv) {
    constexpr int kDst = Src::kKind ? 4 : 2;
    const uint32_t wFix = k.widthFix, hFix = k.heightFix;
    while (count > 0) {
        // Outside the source on either side (negative values are huge unsigned): untouched.
        if (u >= wFix || v >= hFix) {
            --count;
            dst += kDst;
            u += du;
            v += dv;
            continue;
        }
        // Inside: the pixels up to where u or v leaves the source (before it could wrap), drawn
        // without the range test.
        const int32_t run = WholeSpanInside(wFix, hFix, count, u, v, du, dv)
                                ? count
                                : std::min({count, InsideSteps(u, du, wFix), InsideSteps(v, dv, hFix)});
        Inside::Run(k, dst, run, u, v, du, dv);
        dst += intptr_t(run) * kDst;
        u += uint32_t(run) * du;
        v += uint32_t(run) * dv;
        count -= run;
    }
}

// How many rows ahead of the one drawn the target lines are asked for: one
// row of a small triangle takes less time than a line's fetch from the
// shared cache, so the next row alone is asked for too late.
constexpr int32_t kPrefetchRows = 2;

// Asks for the lines of the row kPrefetchRows after row r; at the first row,
// for those of the rows before it too.
template <int Bytes>
SOFTDRAW_INLINE void PrefetchAhead(const SpanRow* rows, int32_t r, int32_t rowCount) {
    if (r == 0)
        for (int32_t i = 1; i < kPrefetchRows && i < rowCount; ++i) PrefetchRow(rows[i].dst, intptr_t(rows[i].count) * Bytes);
    if (r + kPrefetchRows < rowCount)
        PrefetchRow(rows[r + kPrefetchRows].dst, intptr_t(rows[r + kPrefetchRows].count) * Bytes);
}

// The rows of one call, each walked as above.
template <class Src, class Inside>
SOFTDRAW_INLINE void WalkRows(const SpanConsts& k, const SpanRow* rows, int32_t rowCount, uint32_t du, uint32_t dv) {
    constexpr int kDst = Src::kKind ? 4 : 2;
    for (int32_t r = 0; r < rowCount; ++r) {
        PrefetchAhead<kDst>(rows, r, rowCount);
        WalkSpan<Src, Inside>(k, rows[r].dst, rows[r].count, rows[r].u, rows[r].v, du, dv);
    }
}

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
        if constexpr (Kind == 1)
            Store32(dp, f.c);
        else
            Store16(dp, f.c);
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

}  // namespace pusher_engine
