// polygon_span.cpp - the span kernels and their choice (see the header).
#include "engine/software/polygon_span.h"

#include <algorithm>
#include <climits>

#include "engine/software/polygon_pixel.h"

namespace softdraw {
namespace {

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
        if (a == 255) Op::Put(k.bp, dp, Src::Color(k.sc, sp), g);
        else if (a != 0 || !Op::kSkipAlphaZero) Op::PutAlpha(k.bp, dp, Src::Color(k.sc, sp), a, g);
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

template <class Src, class Op, bool Transparent>
void TexturedSpan(const SpanConsts& k, uint8_t* dst, int32_t count, uint32_t u, uint32_t v, uint32_t du,
                  uint32_t dv) {
    constexpr int kDst = Src::kKind ? 4 : 2;
    const uint8_t* src = k.src;
    const intptr_t pitch = k.srcPitch;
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
        // without the range test. Most spans stay inside to their end: when the last pixel's
        // coordinates (without wrapping) lie inside too, so do all between, and the run is
        // found without a division.
        const int64_t uLast = int64_t(u) + int64_t(int32_t(du)) * (count - 1);
        const int64_t vLast = int64_t(v) + int64_t(int32_t(dv)) * (count - 1);
        const int32_t run = uLast >= 0 && uLast < int64_t(wFix) && vLast >= 0 && vLast < int64_t(hFix)
                                ? count
                                : std::min({count, InsideSteps(u, du, wFix), InsideSteps(v, dv, hFix)});
        for (int32_t i = 0; i < run; ++i, dst += kDst, u += du, v += dv) {
            const uint32_t tx = u >> 18, ty = v >> 18;
            uint32_t g = 0;
            if constexpr (Op::kGate) g = k.bp.gate[k.blend[intptr_t(ty) * k.blendPitch + tx]];
            PutTexel<Src, Op, Transparent>(k, dst, src + intptr_t(ty) * pitch + intptr_t(tx) * Src::kBytes, g);
        }
        count -= run;
    }
}

template <class Src, int Mode, bool Bright, bool Gate>
SpanFn PickTransparency(bool transparent) {
    using Op = PolyOp<Src::kKind, Mode, Bright, Gate>;
    return transparent ? &TexturedSpan<Src, Op, true> : &TexturedSpan<Src, Op, false>;
}

template <class Src, int Mode>
SpanFn PickFlags(bool bright, bool gate, bool transparent) {
    if (gate) {
        return bright ? PickTransparency<Src, Mode, true, true>(transparent)
                      : PickTransparency<Src, Mode, false, true>(transparent);
    }
    return bright ? PickTransparency<Src, Mode, true, false>(transparent)
                  : PickTransparency<Src, Mode, false, false>(transparent);
}

template <class Src>
SpanFn PickMode(const BlendParams& bp, bool gate, bool transparent) {
    switch (bp.mode) {
        case kModeCopy: return PickFlags<Src, kModeCopy>(bp.bright, gate, transparent);
        case kModeAlpha: return PickFlags<Src, kModeAlpha>(bp.bright, gate, transparent);
        case kModeAdd: return PickFlags<Src, kModeAdd>(bp.bright, gate, transparent);
        case kModeSub: return PickFlags<Src, kModeSub>(bp.bright, gate, transparent);
        case kModeMul: return PickFlags<Src, kModeMul>(bp.bright, gate, transparent);
        case kModeInvAlpha: return PickFlags<Src, kModeInvAlpha>(bp.bright, gate, transparent);
        case kModeMulAlpha: return PickFlags<Src, kModeMulAlpha>(bp.bright, gate, transparent);
        default: return nullptr;
    }
}

template <int Kind>
SpanFn PickForm(SourceForm form, const BlendParams& bp, bool gate, bool transparent) {
    switch (form) {
        case kFormDirect: return PickMode<DirectSource<Kind>>(bp, gate, transparent);
        case kFormAlpha: return PickMode<AlphaSource<Kind>>(bp, gate, transparent);
        case kFormPalette: return PickMode<PaletteSource<Kind>>(bp, gate, transparent);
    }
    return nullptr;
}

template <int Kind, int Mode>
void FillSpan(const BlendParams& bp, const FillColor& f, uint8_t* dst, int32_t count) {
    constexpr int kDst = Kind ? 4 : 2;
    for (; count > 0; --count, dst += kDst) FillPixel<Kind, Mode>(bp, f, dst);
}

template <int Kind>
FillFn PickFill(int mode) {
    switch (mode) {
        case kModeCopy: return &FillSpan<Kind, kModeCopy>;
        case kModeAlpha: return &FillSpan<Kind, kModeAlpha>;
        case kModeAdd: return &FillSpan<Kind, kModeAdd>;
        case kModeSub: return &FillSpan<Kind, kModeSub>;
        case kModeMul: return &FillSpan<Kind, kModeMul>;
        case kModeInvAlpha: return &FillSpan<Kind, kModeInvAlpha>;
        case kModeMulAlpha: return &FillSpan<Kind, kModeMulAlpha>;
        default: return nullptr;
    }
}

}  // namespace

void InitSpanConsts(SpanConsts* k, const MEMIMG* source, const MEMIMG* blend, const BlendParams& bp) {
    const MemImgBase* base = source->base;
    k->src = static_cast<const uint8_t*>(source->pixels);
    k->srcPitch = base->pitch;
    k->widthFix = source->width << 18;
    k->heightFix = source->height << 18;
    k->sc = {base->palette, base->transColor};
    k->blend = blend ? static_cast<const uint8_t*>(blend->pixels) : nullptr;
    k->blendPitch = blend ? blend->base->pitch : 0;
    k->bp = bp;
}

SpanFn SelectSpan(int kind, SourceForm form, const BlendParams& bp, bool gate, bool transparent) {
    if (kind == kMemImgKindR5G6B5) return PickForm<0>(form, bp, gate, transparent);
    if (kind == kMemImgKindXRGB8) return PickForm<1>(form, bp, gate, transparent);
    return nullptr;
}

FillColor PrepareFillColor(int kind, const BlendParams& bp, uint32_t color) {
    return kind == kMemImgKindXRGB8 ? PrepareFillColorOf<1>(bp, color) : PrepareFillColorOf<0>(bp, color);
}

FillFn SelectFill(int kind, const BlendParams& bp) {
    if (kind == kMemImgKindR5G6B5) return PickFill<0>(bp.mode);
    if (kind == kMemImgKindXRGB8) return PickFill<1>(bp.mode);
    return nullptr;
}

}  // namespace softdraw
