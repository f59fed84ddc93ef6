// draw_stretched.cpp - DrawExtendMemImg: a whole memory image stretched,
// reduced or mirrored onto a rectangle of the target.
//
// Nearest-sample stepping in 16.16 fixed point: destination column i of the
// full rectangle shows source column floor(i * 65536 / Fx) (mirrored on a
// reversed axis), whatever the clip leaves of the rectangle. The class of a
// source pixel (skipped, opaque, translucent) is decided once and reused by
// every destination pixel that repeats it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "engine/software/blend_ops.h"
#include "engine/software/draw_frame.h"
#include "engine/software/loop_select.h"
#include "engine/software/memimg_draw.h"
#include "engine/software/simd_rows.h"

namespace pusher_engine {

namespace softdraw {
namespace {

struct StretchRows {
    uint8_t* dst;  // first written pixel
    int64_t dstPitch;
    const uint8_t* src;  // first sampled pixel
    int64_t srcColStride, srcRowStride;
    const uint8_t* blend;  // null without blend image
    int64_t blendColStride, blendRowStride;
    int cw, ch;              // clipped size
    int64_t stepX, stepY;    // Fx, Fy: destination pixels per source pixel in 16.16
    int64_t fracX0, fracY0;  // fraction left of the first source column and row
    int64_t rowLo, rowHi;    // a source row's bytes, from its first sampled pixel
    SourceContext sc;
};

using StretchFn = void (*)(const StretchRows&, const BlendParams&);

enum PixelClass { kAllOpaque,
                  kKeyed,
                  kAlphaKeyed,
                  kAllTranslucent };

template <class Src, int Class, class Op>
void StretchLoop(const StretchRows& r, const BlendParams& bp) {
    constexpr int kDst = Src::kKind ? 4 : 2;
    constexpr int64_t kOne = 65536;
    const uint8_t* srcRow = r.src;
    const uint8_t* blendRow = r.blend;
    uint8_t* dstRow = r.dst;
    int64_t fy = r.fracY0;
    for (int j = 0; j < r.ch; ++j) {
        const uint8_t* s = srcRow;
        const uint8_t* b = blendRow;
        uint8_t* d = dstRow;
        int64_t f = r.fracX0;
        int n = r.cw;
        for (;;) {
            uint32_t g = 0;
            if constexpr (Op::kGate) g = bp.gate[*b];
            uint32_t a = 255;
            bool skip = false;
            if constexpr (Class == kKeyed) {
                skip = Src::IsKey(r.sc, s);
            } else if constexpr (Class == kAlphaKeyed || Class == kAllTranslucent) {
                a = Src::Alpha(s);
                if constexpr (Class == kAlphaKeyed) skip = a == 0;
            }
            const uint32_t c = Src::Color(r.sc, s);
            if (skip) {
                do {
                    d += kDst;
                    if (--n == 0) goto row_done;
                    f -= kOne;
                } while (f > 0);
            } else if (Class == kAllTranslucent || (Class == kAlphaKeyed && a != 255)) {
                if constexpr (Src::kAlpha) {
                    do {
                        Op::PutAlpha(bp, d, c, a, g);
                        d += kDst;
                        if (--n == 0) goto row_done;
                        f -= kOne;
                    } while (f > 0);
                }
            } else {
                do {
                    Op::Put(bp, d, c, g);
                    d += kDst;
                    if (--n == 0) goto row_done;
                    f -= kOne;
                } while (f > 0);
            }
            do {
                f += r.stepX;
                s += r.srcColStride;
                if constexpr (Op::kGate) b += r.blendColStride;
            } while (f <= 0);
        }
    row_done:
        if (j + 1 == r.ch) break;
        dstRow += r.dstPitch;
        fy -= kOne;
        while (fy <= 0) {
            fy += r.stepY;
            srcRow += r.srcRowStride;
            if constexpr (Op::kGate) blendRow += r.blendRowStride;
        }
    }
}

template <class Src, int Class>
struct StretchBuilder {
    using Fn = StretchFn;
    template <class Op>
    static Fn Make() {
        return &StretchLoop<Src, Class, Op>;
    }
};

// Mode 3 at full strength moves whole pixels: byte-wise saturation (MMX) or
// the packed subtract.
template <int Kind, class Src>
StretchFn SelectFullSubtract(const BlendParams& bp, bool keyed) {
    if constexpr (Kind == 1) {
        if (bp.mmx) {
            return keyed ? &StretchLoop<Src, kKeyed, Full32Op<false, true>>
                         : &StretchLoop<Src, kAllOpaque, Full32Op<false, true>>;
        }
        return keyed ? &StretchLoop<Src, kKeyed, Full32Op<false, false>>
                     : &StretchLoop<Src, kAllOpaque, Full32Op<false, false>>;
    } else {
        return keyed ? &StretchLoop<Src, kKeyed, FullSub16Op> : &StretchLoop<Src, kAllOpaque, FullSub16Op>;
    }
}

template <int Kind, class Src>
StretchFn SelectOpaqueSource(const BlendParams& bp, bool gate, bool keyed) {
    if (bp.mode == kModeSub && bp.param == 255 && !gate && !bp.bright) return SelectFullSubtract<Kind, Src>(bp, keyed);
    return keyed ? SelectByMode<StretchBuilder<Src, kKeyed>, Kind>(bp, gate)
                 : SelectByMode<StretchBuilder<Src, kAllOpaque>, Kind>(bp, gate);
}

template <int Kind>
StretchFn SelectStretch(SourceForm form, const BlendParams& bp, bool gate, bool trans) {
    switch (form) {
        case kFormDirect:
            return SelectOpaqueSource<Kind, DirectSource<Kind>>(bp, gate, trans);
        case kFormPalette:
            return SelectOpaqueSource<Kind, PaletteSource<Kind>>(bp, gate, trans);
        case kFormAlpha:
            return trans ? SelectByMode<StretchBuilder<AlphaSource<Kind>, kAlphaKeyed>, Kind>(bp, gate)
                         : SelectByMode<StretchBuilder<AlphaSource<Kind>, kAllTranslucent>, Kind>(bp, gate);
    }
    return nullptr;
}

// ---------------------------------------------------------------- sampled rows
//
// The plain copy of a direct-colour source and the alpha copy, with no blend image and no
// brightness, go a row at a time: the source offset of every destination column is worked
// out once per draw, a row is sampled through that table (straight into the target for the
// copy, into a scratch row for the alpha copy's row kernel), and a destination row that
// samples the same source row as the one above it is copied from it (the copy) or blends the
// same sampled row again (the alpha copy). The columns and rows are those of the walk above.
// Where the row kernels shuffle bytes, the table is also cut into blocks of 16 output bytes
// with the shuffle that takes each from a few 16-byte windows of the source row
// (PlanSampledBlocks): a reduced row then costs a few loads a block, not one a pixel.

struct SampledScratch {
    std::vector<int32_t> cols, at;
    std::vector<uint8_t> row, control;
};

// The draws run on the game thread only (memimg_draw.h): one scratch serves them all.
SampledScratch& Scratch() {
    static SampledScratch scratch;
    return scratch;
}

// False when the scratch cannot be had; the caller then takes the pixel walk.
bool StretchSampledRows(const StretchRows& r, const BlendParams& bp, int srcBytes, int dstBytes, bool alpha,
                        bool opaque255) {
    SampledScratch& sc = Scratch();
    // The byte shuffles come with the AVX2 level.
    const bool blocks = bp.simdLevel >= kSimdAvx2;
    const size_t blockCount = size_t(r.cw) * size_t(srcBytes) / 16 + 1;
    try {
        if (sc.cols.size() < size_t(r.cw)) sc.cols.resize(size_t(r.cw));
        if (alpha && sc.row.size() < size_t(r.cw) * 4) sc.row.resize(size_t(r.cw) * 4);
        if (blocks && sc.at.size() < blockCount) sc.at.resize(blockCount);
        if (blocks && sc.control.size() < blockCount * kMaxSampleWindows * 16)
            sc.control.resize(blockCount * kMaxSampleWindows * 16);
    } catch (const std::bad_alloc&) {
        return false;
    }
    int32_t* cols = sc.cols.data();
    {
        constexpr int64_t kOne = 65536;
        int64_t f = r.fracX0, at = 0;
        for (int i = 0; i < r.cw; ++i) {
            cols[i] = int32_t(at);
            f -= kOne;
            while (f <= 0) {
                f += r.stepX;
                at += r.srcColStride;
            }
        }
    }
    SampledColumns columns = {cols, r.cw, srcBytes, nullptr, nullptr, 0, 0};
    if (blocks) PlanSampledBlocks(&columns, sc.at.data(), sc.control.data(), r.rowLo, r.rowHi);
    const auto sampleRow = bp.rows->sampleRow;
    const size_t rowBytes = size_t(r.cw) * size_t(dstBytes);
    const uint8_t* srcRow = r.src;
    const uint8_t* gathered = nullptr;  // the source row last gathered
    uint8_t* dstRow = r.dst;
    uint8_t* above = nullptr;
    int64_t fy = r.fracY0;
    for (int j = 0; j < r.ch; ++j) {
        if (!alpha) {
            if (srcRow == gathered)
                std::memcpy(dstRow, above, rowBytes);
            else
                sampleRow(dstRow, srcRow, columns);
        } else {
            if (srcRow != gathered) sampleRow(sc.row.data(), srcRow, columns);
            if (dstBytes == 4)
                bp.rows->alphaBlend32(dstRow, sc.row.data(), r.cw, opaque255);
            else
                bp.rows->alphaBlend16(dstRow, sc.row.data(), r.cw, opaque255);
        }
        gathered = srcRow;
        above = dstRow;
        if (j + 1 == r.ch) break;
        dstRow += r.dstPitch;
        fy -= 65536;
        while (fy <= 0) {
            fy += r.stepY;
            srcRow += r.srcRowStride;
        }
    }
    return true;
}

// One axis of the walk: the step, the first source index reached and the
// fraction left of it. Offsets are int64 so no size can overflow them.
struct AxisWalk {
    int64_t step, first, frac;
};

AxisWalk WalkAxis(int64_t length, int64_t sourceLength, int64_t clippedOffset, bool mirrored) {
    AxisWalk a;
    a.step = (length << 16) / sourceLength;
    int64_t q = (clippedOffset << 16) / a.step;
    a.frac = a.step - (clippedOffset << 16) % a.step;
    a.first = mirrored ? sourceLength - 1 - q : q;
    return a;
}

}  // namespace
}  // namespace softdraw

void DrawExtendMemImg(MEMIMG* target, MEMIMG* source, const IntRect* rect, int transparent, MEMIMG* blend,
                      const DrawSettings& settings) {
    using namespace softdraw;
    if (!rect) return;
    int64_t x1 = rect->left, y1 = rect->top, x2 = rect->right, y2 = rect->bottom;
    bool mirrorX = x1 > x2, mirrorY = y1 > y2;
    if (mirrorX) std::swap(x1, x2);
    if (mirrorY) std::swap(y1, y2);
    int64_t w = x2 - x1, h = y2 - y1;
    if (w == 0 || h == 0 || !DrawableView(source)) return;
    if (w == source->width && h == source->height && !mirrorX && !mirrorY) {
        DrawMemImg(target, source, int(x1), int(y1), transparent, blend, settings);
        return;
    }
    // The stretched walk writes pixels of the source's size into the target:
    // a target of another kind, or with a palette or alpha, is refused.
    const MemImgBase* sb = source->base;
    int kind = sb->kind;
    if (!WritableTarget(target) || target->base->kind != kind) return;
    if (blend && !BlendCovers(blend, source)) return;
    // An empty source or a step of 0 (a source over 65536 times the rectangle)
    // has no walk.
    if (source->width == 0 || source->height == 0) return;
    if ((w << 16) < int64_t(source->width) || (h << 16) < int64_t(source->height)) return;
    IntRect r;
    if (!ClipToDrawArea(settings, target, x1, y1, x2, y2, &r)) return;
    BlendParams bp;
    if (!PrepareBlend(settings, &bp)) return;

    AxisWalk ax = WalkAxis(w, source->width, r.left - x1, mirrorX);
    AxisWalk ay = WalkAxis(h, source->height, r.top - y1, mirrorY);
    // Guard the sampled range: the last column and row reached stay inside.
    if (((w - 1) << 16) / ax.step >= int64_t(source->width) || ((h - 1) << 16) / ay.step >= int64_t(source->height))
        return;

    SourceForm form = FormOf(sb);
    int srcBytes = form == kFormPalette ? 1 : form == kFormAlpha ? 4
                                                                 : (kind == kMemImgKindXRGB8 ? 4 : 2);
    int dstBytes = kind == kMemImgKindXRGB8 ? 4 : 2;
    StretchRows rows = {};
    rows.dst = static_cast<uint8_t*>(target->pixels) + int64_t(r.top) * target->base->pitch +
               int64_t(r.left) * dstBytes;
    rows.dstPitch = target->base->pitch;
    rows.src = static_cast<const uint8_t*>(source->pixels) + ay.first * sb->pitch + ax.first * srcBytes;
    rows.srcColStride = mirrorX ? -srcBytes : srcBytes;
    rows.rowLo = -ax.first * srcBytes;
    rows.rowHi = (int64_t(source->width) - ax.first) * srcBytes;
    rows.srcRowStride = mirrorY ? -int64_t(sb->pitch) : sb->pitch;
    if (blend) {
        int64_t pitch = blend->base->pitch;
        rows.blend = static_cast<const uint8_t*>(blend->pixels) + ay.first * pitch + ax.first;
        rows.blendColStride = mirrorX ? -1 : 1;
        rows.blendRowStride = mirrorY ? -pitch : pitch;
    }
    rows.cw = r.right - r.left;
    rows.ch = r.bottom - r.top;
    rows.stepX = ax.step;
    rows.stepY = ay.step;
    rows.fracX0 = ax.frac;
    rows.fracY0 = ay.frac;
    rows.sc = {sb->palette, sb->transColor};

    bool gate = blend != nullptr;
    bool trans = transparent != 0;
    if (!gate && !bp.bright && bp.mode == kModeCopy && ((form == kFormDirect && !trans) || form == kFormAlpha) &&
        StretchSampledRows(rows, bp, srcBytes, dstBytes, form == kFormAlpha, trans))
        return;
    StretchFn fn = kind == kMemImgKindXRGB8 ? SelectStretch<1>(form, bp, gate, trans)
                                            : SelectStretch<0>(form, bp, gate, trans);
    if (fn) fn(rows, bp);
}

}  // namespace pusher_engine
