// polygon_span.cpp - the span kernels and their choice (see the header).
#include "engine/software/polygon_span.h"

#include "engine/software/polygon_pixel.h"
#include "engine/software/polygon_simd.h"
#include "engine/software/simd_rows.h"

namespace pusher_engine {

namespace softdraw {
namespace {

// Each combination of source, mode and flags gets its own instance, so the per-pixel loop tests
// none of them. WalkRows walks the rows and hands the runs inside the source to ScalarInside. The
// vector kernels finish their leftover pixels with the same ScalarInside, so a change to its
// results must be matched in their blocks, or pixels within one span would differ.
template <class Src, class Op, bool Transparent>
void TexturedSpan(const SpanConsts& k, const SpanRow* rows, int32_t rowCount, uint32_t du, uint32_t dv) {
    WalkRows<Src, ScalarInside<Src, Op, Transparent>>(k, rows, rowCount, du, dv);
}

template <class Src, int Mode, bool Bright, bool Gate>
SpanFn PickTransparency(bool transparent) {
    using Op = PolyOp<Src::kKind, Mode, Bright, Gate>;
    return transparent ? &TexturedSpan<Src, Op, true> : &TexturedSpan<Src, Op, false>;
}

// Turns the run-time flags into template arguments. With seven modes, eight flag combinations,
// three source forms and two kinds, this makes 336 scalar kernels, and another flag would double
// that.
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
        case kModeCopy:
            return PickFlags<Src, kModeCopy>(bp.bright, gate, transparent);
        case kModeAlpha:
            return PickFlags<Src, kModeAlpha>(bp.bright, gate, transparent);
        case kModeAdd:
            return PickFlags<Src, kModeAdd>(bp.bright, gate, transparent);
        case kModeSub:
            return PickFlags<Src, kModeSub>(bp.bright, gate, transparent);
        case kModeMul:
            return PickFlags<Src, kModeMul>(bp.bright, gate, transparent);
        case kModeInvAlpha:
            return PickFlags<Src, kModeInvAlpha>(bp.bright, gate, transparent);
        case kModeMulAlpha:
            return PickFlags<Src, kModeMulAlpha>(bp.bright, gate, transparent);
        // An unknown mode yields null, which SelectSpan passes on, so the caller must check before
        // calling.
        default:
            return nullptr;
    }
}

template <int Kind>
SpanFn PickForm(SourceForm form, const BlendParams& bp, bool gate, bool transparent) {
    switch (form) {
        case kFormDirect:
            return PickMode<DirectSource<Kind>>(bp, gate, transparent);
        case kFormAlpha:
            return PickMode<AlphaSource<Kind>>(bp, gate, transparent);
        case kFormPalette:
            return PickMode<PaletteSource<Kind>>(bp, gate, transparent);
    }
    return nullptr;
}

// Draws nothing when count is zero or negative. The colour f must have been prepared for the same
// kind and blend parameters.
template <int Kind, int Mode>
void FillSpan(const BlendParams& bp, const FillColor& f, uint8_t* dst, int32_t count) {
    constexpr int kDst = Kind ? 4 : 2;
    for (; count > 0; --count, dst += kDst) FillPixel<Kind, Mode>(bp, f, dst);
}

template <int Kind>
FillFn PickFill(int mode) {
    switch (mode) {
        case kModeCopy:
            return &FillSpan<Kind, kModeCopy>;
        case kModeAlpha:
            return &FillSpan<Kind, kModeAlpha>;
        case kModeAdd:
            return &FillSpan<Kind, kModeAdd>;
        case kModeSub:
            return &FillSpan<Kind, kModeSub>;
        case kModeMul:
            return &FillSpan<Kind, kModeMul>;
        case kModeInvAlpha:
            return &FillSpan<Kind, kModeInvAlpha>;
        case kModeMulAlpha:
            return &FillSpan<Kind, kModeMulAlpha>;
        default:
            return nullptr;
    }
}

}  // namespace

// Stores borrowed pixel pointers, so both images must outlive the draw.
void InitSpanConsts(SpanConsts* k, const MEMIMG* source, const MEMIMG* blend, const BlendParams& bp) {
    const MemImgBase* base = source->base;
    k->src = static_cast<const uint8_t*>(source->pixels);
    k->srcPitch = base->pitch;
    // Sizes in the 18-bit fixed point of u and v: a width of 64 becomes 16777216, and the largest
    // u below it, 16777215, shifts down to column 63.
    k->widthFix = source->width << 18;
    k->heightFix = source->height << 18;
    k->sc = {base->palette, base->transColor};
    k->blend = blend ? static_cast<const uint8_t*>(blend->pixels) : nullptr;
    k->blendPitch = blend ? blend->base->pitch : 0;
    // Computed in 64 bits so that the test itself cannot overflow. Four bytes a texel is the
    // widest case, so it errs on the high side for 16-bit sources. When false, the AVX2 kernel
    // leaves all but unit-step runs to the scalar code.
    k->bp = bp;
    // The vector spans address texels by 32-bit byte offsets from the first one.
    k->offsets32 = int64_t(source->height) * base->pitch + int64_t(source->width) * 4 < (int64_t(1) << 31);
}

SpanFn SelectSpan(int kind, SourceForm form, const BlendParams& bp, bool gate, bool transparent) {
    // Null here is normal, for instance for palette sources, brightness or a set gate, and the
    // scalar choice below then takes over.
    if (SpanFn wide = SelectWideSpan(bp.simdLevel, kind, form, bp, gate, transparent)) return wide;
    if (kind == kMemImgKindR5G6B5) return PickForm<0>(form, bp, gate, transparent);
    if (kind == kMemImgKindXRGB8) return PickForm<1>(form, bp, gate, transparent);
    return nullptr;
}

// Any kind other than XRGB8 is prepared as kind 0; SelectFill is what turns unsupported kinds
// away, with null.
FillColor PrepareFillColor(int kind, const BlendParams& bp, uint32_t color) {
    return kind == kMemImgKindXRGB8 ? PrepareFillColorOf<1>(bp, color) : PrepareFillColorOf<0>(bp, color);
}

FillFn SelectFill(int kind, const BlendParams& bp) {
    if (kind == kMemImgKindR5G6B5) return PickFill<0>(bp.mode);
    if (kind == kMemImgKindXRGB8) return PickFill<1>(bp.mode);
    return nullptr;
}

}  // namespace softdraw

}  // namespace pusher_engine
