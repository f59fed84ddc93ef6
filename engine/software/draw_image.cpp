// draw_image.cpp - DrawMemImg: a whole memory image onto the target at (x, y),
// unscaled, by the run codes or pixel by pixel.
//
// The run-code path (transparent draw of an unclipped image whose whole store
// the run table describes) skips transparent runs in one step and follows the
// blend rules exactly. The per-pixel path classifies each pixel by its colour
// key or alpha and has its own shortcuts for some unweighted blends (half
// blend, 6-bit table blend, full-strength add and subtract), whose results
// differ slightly from the rules; both are part of the look of the output.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/software/blend_ops.h"
#include "engine/software/blend_simd.h"
#include "engine/software/draw_frame.h"
#include "engine/software/loop_select.h"
#include "engine/software/memimg_draw.h"
#include "engine/software/simd_rows.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define DRAW_IMAGE_AVX2 1
#include "engine/software/simd_lerp.h"
#else
#define DRAW_IMAGE_AVX2 0
#endif

namespace pusher_engine {

namespace softdraw {
namespace {

// Copies up to this many bytes are made inline: a call to memcpy costs as
// much as their moves, and longer ones gain from its wider ones.
constexpr size_t kShortCopyBytes = 64;

struct CopyRows {
    uint8_t* dst;
    int64_t dstPitch;
    const uint8_t* src;
    int64_t srcPitch;
    const uint8_t* blend;  // null without blend image
    int64_t blendPitch;
    int w, h;
    SourceContext sc;
    const uint8_t *codes, *codesEnd;  // run-code path only
};

using CopyFn = void (*)(const CopyRows&, const BlendParams&);

// Pixel classes of the per-pixel path.
enum PixelClass {
    kAllOpaque,       // no transparency test
    kKeyed,           // colour key (or palette index) skipped, the rest opaque
    kAlphaKeyed,      // alpha 0 skipped, 255 opaque, the rest translucent
    kAllTranslucent,  // every pixel weighted by its alpha
};

template <class Op>
constexpr bool IsWholeCopy() {
    return std::is_same_v<Op, ModeOp<Op::kKind, kModeCopy, false, false>>;
}

template <class Src, class Op>
SOFTDRAW_INLINE void OpaqueSpan(const CopyRows& r, const BlendParams& bp, uint8_t* d, const uint8_t* s,
                                const uint8_t* b, int n) {
    constexpr int kDst = Src::kKind ? 4 : 2;
    if constexpr (IsWholeCopy<Op>() && Src::kBytes == kDst) {
        const size_t bytes = size_t(n) * kDst;
        if (bytes >= 16 && bytes <= kShortCopyBytes && bp.simdLevel >= kSimdSse2 && CopyRun(d, s, bytes)) return;
        std::memcpy(d, s, bytes);
    } else if constexpr (IsWholeCopy<Op>() && std::is_same_v<Src, AlphaSource<0>>) {
        int x = bp.simdLevel >= kSimdSse2 ? NarrowCopy16(d, s, n) : 0;
        for (; x < n; ++x) Store16(d + 2 * x, Load16(s + 4 * x));
    } else if constexpr (std::is_same_v<Src, DirectSource<1>> && std::is_same_v<Op, Full32Op<true, true>>) {
        bp.rows->saturatingAdd32(d, s, n);
    } else {
        int x = 0;
        if (bp.simdLevel >= kSimdSse2) {
            if constexpr (Src::kKind == 1 && Src::kBytes == 4 && kHasSpan32<Op>) x = Span32<Op, false>(bp, d, s, n, 0);
            if constexpr (Src::kKind == 0 && Src::kBytes == 2 && kHasSpan16<Op>) x = Span16<Op>(bp, d, s, n);
        }
        for (; x < n; ++x) {
            uint32_t g = 0;
            if constexpr (Op::kGate) g = bp.gate[b[x]];
            Op::Put(bp, d + x * kDst, Src::Color(r.sc, s + x * Src::kBytes), g);
        }
    }
}

template <class Src, class Op>
constexpr bool kAlphaCopySpan = std::is_same_v<Src, AlphaSource<Src::kKind>>&&
    std::is_same_v<Op, ModeOp<Src::kKind, kModeCopy, false, false>>;

// The alpha copy's row kernel; Opaque255 copies alpha-255 pixels whole. Short
// runs (the rims of the run codes) stay inline, where a call costs more than
// it saves; a longer one goes to the kernel in whole sixteens, and its rest
// is drawn inline, a rest shorter than a block as the row's last block,
// worked out from the target before the kernel's stores and stored after
// them (the kernel's own tail is pixel by pixel).
template <class Src, bool Opaque255>
SOFTDRAW_INLINE int AlphaCopyRow(const BlendParams& bp, uint8_t* d, const uint8_t* s, int n) {
    auto kernel = [&bp](uint8_t* dp, const uint8_t* sp, int count) {
        if constexpr (Src::kKind == 1)
            bp.rows->alphaBlend32(dp, sp, count, Opaque255);
        else
            bp.rows->alphaBlend16(dp, sp, count, Opaque255);
    };
#if SOFTDRAW_HAVE_SSE2
    if (bp.simdLevel >= kSimdSse2) {
        constexpr int kDst = Src::kKind ? 4 : 2, kBlock = Src::kKind ? 4 : 8;
        auto run = [](uint8_t* dp, const uint8_t* sp, int count) {
            if constexpr (Src::kKind == 1)
                AlphaRun32<Opaque255>(dp, sp, count);
            else
                AlphaRun16<Opaque255>(dp, sp, count);
        };
        if (n < 16) {
            if (n < kBlock) return 0;
            run(d, s, n);
            return n;
        }
        const int whole = n & ~15, rest = n - whole;
        if (rest == 0 || rest >= kBlock) {
            kernel(d, s, whole);
            if (rest) run(d + whole * kDst, s + whole * 4, rest);
            return n;
        }
        uint8_t* const lastAt = d + (n - kBlock) * kDst;
        const uint8_t* const lastFrom = s + (n - kBlock) * 4;
        __m128i last;
        if constexpr (Src::kKind == 1)
            last = AlphaBlock32<Opaque255>(simd::Load(lastAt), simd::Load(lastFrom));
        else
            last = AlphaBlock16<Opaque255>(simd::Load(lastAt), simd::Load(lastFrom), simd::Load(lastFrom + 16));
        kernel(d, s, whole);
        simd::Store(lastAt, last);
        return n;
    }
#endif
    if (n < 16) return 0;
    kernel(d, s, n);
    return n;
}

template <class Src, class Op>
SOFTDRAW_INLINE void TranslucentSpan(const CopyRows& r, const BlendParams& bp, uint8_t* d, const uint8_t* s,
                                     const uint8_t* b, int n) {
    constexpr int kDst = Src::kKind ? 4 : 2;
    int x = 0;
    if constexpr (kAlphaCopySpan<Src, Op>) x = AlphaCopyRow<Src, false>(bp, d, s, n);
    for (; x < n; ++x) {
        uint32_t g = 0;
        if constexpr (Op::kGate) g = bp.gate[b[x]];
        const uint8_t* sp = s + x * Src::kBytes;
        Op::PutAlpha(bp, d + x * kDst, Src::Color(r.sc, sp), Src::Alpha(sp), g);
    }
}

template <class Src, int Class, class Op>
void PixelLoop(const CopyRows& r, const BlendParams& bp) {
    constexpr int kDst = Src::kKind ? 4 : 2;
    RowsAhead ahead(r.dst, intptr_t(r.dstPitch), size_t(r.w) * kDst, r.h);
    for (int y = 0; y < r.h; ++y) {
        ahead.Next();
        uint8_t* d = r.dst + y * r.dstPitch;
        const uint8_t* s = r.src + y * r.srcPitch;
        const uint8_t* b = Op::kGate ? r.blend + y * r.blendPitch : nullptr;
        if constexpr (Class == kAllOpaque) {
            OpaqueSpan<Src, Op>(r, bp, d, s, b, r.w);
        } else if constexpr (Class == kAllTranslucent) {
            TranslucentSpan<Src, Op>(r, bp, d, s, b, r.w);
        } else {
            int x = 0;
            if (bp.simdLevel >= kSimdSse2) {
                if constexpr (Class == kKeyed && std::is_same_v<Src, DirectSource<1>> && kHasSpan32<Op>)
                    x = Span32<Op, true>(bp, d, s, r.w, r.sc.key);
                else if constexpr (Class == kKeyed && std::is_same_v<Src, DirectSource<0>> && IsWholeCopy<Op>())
                    x = KeyedCopy16(d, s, r.w, r.sc.key);
                else if constexpr (Class == kKeyed && std::is_same_v<Src, DirectSource<0>> && kHasSpan16<Op>)
                    x = Span16<Op, true>(bp, d, s, r.w, r.sc.key);
            }
            if constexpr (Class == kAlphaKeyed && kAlphaCopySpan<Src, Op>) x = AlphaCopyRow<Src, true>(bp, d, s, r.w);
            for (; x < r.w; ++x) {
                const uint8_t* sp = s + x * Src::kBytes;
                uint8_t* dp = d + x * kDst;
                uint32_t g = 0;
                if constexpr (Op::kGate) g = bp.gate[b[x]];
                if constexpr (Class == kKeyed) {
                    if (Src::IsKey(r.sc, sp)) continue;
                    Op::Put(bp, dp, Src::Color(r.sc, sp), g);
                } else {
                    uint32_t a = Src::Alpha(sp);
                    if (a == 0) continue;
                    if (a == 255)
                        Op::Put(bp, dp, Src::Color(r.sc, sp), g);
                    else
                        Op::PutAlpha(bp, dp, Src::Color(r.sc, sp), a, g);
                }
            }
        }
    }
}

template <class Src, int Class>
struct PixelBuilder {
    using Fn = CopyFn;
    template <class Op>
    static Fn Make() {
        return &PixelLoop<Src, Class, Op>;
    }
};

// The 16-bit shortcuts of a 2-byte source, a row at a time through the row
// kernels: full-strength add and subtract (two adjacent drawn pixels go
// through the packed step as one word, the upper pixel's blue then taking the
// lower pixel's red carry; a pixel alone gets the single rule), the half blend
// and the 6-bit table blend.
enum Row16 { kRowAdd16,
             kRowSub16,
             kRowHalf16,
             kRowLerp16 };

template <int Which, bool Keyed>
void RowLoop16(const CopyRows& r, const BlendParams& bp) {
    const RowKernels& k = *bp.rows;
    const int32_t key = Keyed ? int32_t(r.sc.key & 0xFFFF) : -1;
    if constexpr (Which == kRowHalf16) {
        k.half16(r.dst, intptr_t(r.dstPitch), r.src, intptr_t(r.srcPitch), r.w, r.h, key);
        return;
    }
    const int level = int(bp.param >> 2);  // the row of the six-bit table bp.lerp points at
    RowsAhead ahead(r.dst, intptr_t(r.dstPitch), size_t(r.w) * 2, r.h);
    for (int y = 0; y < r.h; ++y) {
        ahead.Next();
        uint8_t* d = r.dst + y * r.dstPitch;
        const uint8_t* s = r.src + y * r.srcPitch;
        if constexpr (Which == kRowLerp16)
            k.lerp16(d, s, r.w, level, key);
        else
            k.packed16(d, s, r.w, Which == kRowSub16, key);
    }
}

template <int Which>
CopyFn RowFn16(bool keyed) {
    return keyed ? &RowLoop16<Which, true> : &RowLoop16<Which, false>;
}

// The same add and subtract for a palette source, pixel by pixel.
template <class Src, bool Keyed, bool Add>
void PairLoop16(const CopyRows& r, const BlendParams&) {
    auto single = [](uint8_t* dp, uint32_t c) {
        uint32_t d = Load16(dp);
        Store16(dp, Add ? PackedAdd16(d, c) : PackedSub16(d, c));
    };
    for (int y = 0; y < r.h; ++y) {
        uint8_t* d = r.dst + y * r.dstPitch;
        const uint8_t* s = r.src + y * r.srcPitch;
        int x = 0;
        for (; x + 1 < r.w; x += 2) {
            const uint8_t *s0 = s + x * Src::kBytes, *s1 = s0 + Src::kBytes;
            uint8_t *d0 = d + 2 * x, *d1 = d0 + 2;
            bool draw0 = !Keyed || !Src::IsKey(r.sc, s0);
            bool draw1 = !Keyed || !Src::IsKey(r.sc, s1);
            if (draw0 && draw1) {
                uint32_t dw = Load16(d0) | Load16(d1) << 16;
                uint32_t yw = Src::Color(r.sc, s0) | Src::Color(r.sc, s1) << 16;
                uint32_t res = Add ? PackedAdd16x2(dw, yw) : PackedSub16x2(dw, yw);
                Store16(d0, res);
                Store16(d1, res >> 16);
            } else if (draw0) {
                single(d0, Src::Color(r.sc, s0));
            } else if (draw1) {
                single(d1, Src::Color(r.sc, s1));
            }
        }
        if (x < r.w) {
            const uint8_t* s0 = s + x * Src::kBytes;
            if (!Keyed || !Src::IsKey(r.sc, s0)) single(d + 2 * x, Src::Color(r.sc, s0));
        }
    }
}

// The 32-bit half blend of an unkeyed direct source, all rows in one call of its row
// kernel (the same arithmetic as HalfOp).
void HalfRows32(const CopyRows& r, const BlendParams& bp) {
    bp.rows->half32(r.dst, intptr_t(r.dstPitch), r.src, intptr_t(r.srcPitch), r.w, r.h);
}

// The 32-bit full-strength add or subtract of the MMX form of an unkeyed direct source,
// all rows in one call of its row kernel.
template <bool Sub>
void SaturatingRows32(const CopyRows& r, const BlendParams& bp) {
    bp.rows->saturating32(r.dst, intptr_t(r.dstPitch), r.src, intptr_t(r.srcPitch), r.w, r.h, Sub);
}

template <class Src, class Op>
CopyFn ShortcutFn(bool keyed) {
    return keyed ? &PixelLoop<Src, kKeyed, Op> : &PixelLoop<Src, kAllOpaque, Op>;
}

// The per-pixel path's own forms of unweighted blends (opaque sources, no
// blend image, no brightness); null when the rules apply.
template <int Kind, class Src>
CopyFn SelectShortcut(const BlendParams& bp, bool keyed) {
    constexpr bool kRows16 = std::is_same_v<Src, DirectSource<0>>;
    if (bp.mode == kModeAlpha && bp.param == 128) {
        if constexpr (kRows16) return RowFn16<kRowHalf16>(keyed);
        if constexpr (std::is_same_v<Src, DirectSource<1>>)
            if (!keyed) return &HalfRows32;
        return ShortcutFn<Src, HalfOp<Kind>>(keyed);
    }
    if constexpr (Kind == 0) {
        if (bp.mode == kModeAlpha) {
            if constexpr (kRows16) return RowFn16<kRowLerp16>(keyed);
            return ShortcutFn<Src, Lerp6Op>(keyed);
        }
    }
    if (bp.param != 255 || (bp.mode != kModeAdd && bp.mode != kModeSub)) return nullptr;
    bool add = bp.mode == kModeAdd;
    if constexpr (Kind == 1) {
        if constexpr (std::is_same_v<Src, DirectSource<1>>)
            if (bp.mmx && !keyed) return add ? &SaturatingRows32<false> : &SaturatingRows32<true>;
        if (bp.mmx) return add ? ShortcutFn<Src, Full32Op<true, true>>(keyed) : ShortcutFn<Src, Full32Op<false, true>>(keyed);
        return add ? ShortcutFn<Src, Full32Op<true, false>>(keyed) : ShortcutFn<Src, Full32Op<false, false>>(keyed);
    } else {
        if constexpr (kRows16) return add ? RowFn16<kRowAdd16>(keyed) : RowFn16<kRowSub16>(keyed);
        if (keyed) return add ? &PairLoop16<Src, true, true> : &PairLoop16<Src, true, false>;
        return add ? &PairLoop16<Src, false, true> : &PairLoop16<Src, false, false>;
    }
}

#if DRAW_IMAGE_AVX2
// A copy of at least 32 bytes between images that do not overlap: the first and last 32
// unaligned, the ones between on 32-byte boundaries of the target (a store across two
// cache lines of a target that has left the cache waits for both).
__attribute__((target("avx2"))) SOFTDRAW_INLINE void CopyBytes32(uint8_t* d, const uint8_t* s, size_t bytes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
    for (size_t i = 32 - (reinterpret_cast<uintptr_t>(d) & 31); i + 32 <= bytes; i += 32)
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + bytes - 32), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + bytes - 32)));
}

// The plain copy of a direct source whose rows are short (a small sprite's: 32 to 256
// bytes), all rows in one loop at the AVX2 level: 32 bytes at a time, the last 32 over the
// ones before. Longer rows go to memcpy, which moves them faster; shorter ones as the
// per-pixel path does.
template <int Kind>
__attribute__((target("avx2"))) void ShortCopyRowsAvx2(const CopyRows& r, const BlendParams& bp) {
    const size_t bytes = size_t(r.w) * (Kind ? 4 : 2);
    if (bytes < 32 || bytes > 256) return PixelLoop<DirectSource<Kind>, kAllOpaque, ModeOp<Kind, kModeCopy, false, false>>(r, bp);
    RowsAhead ahead(r.dst, intptr_t(r.dstPitch), bytes, r.h);
    for (int y = 0; y < r.h; ++y) {
        ahead.Next();
        uint8_t* d = r.dst + y * r.dstPitch;
        const uint8_t* s = r.src + y * r.srcPitch;
        const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + bytes - 32));
        for (size_t i = 0; i + 32 < bytes; i += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + bytes - 32), last);
    }
    _mm256_zeroupper();
}
#endif

template <int Kind, class Src>
CopyFn SelectOpaqueSource(const BlendParams& bp, bool gate, bool keyed) {
    if (!gate && !bp.bright) {
        if (CopyFn fn = SelectShortcut<Kind, Src>(bp, keyed)) return fn;
#if DRAW_IMAGE_AVX2
        if constexpr (std::is_same_v<Src, DirectSource<Kind>>)
            if (bp.mode == kModeCopy && !keyed && bp.simdLevel >= kSimdAvx2) return &ShortCopyRowsAvx2<Kind>;
#endif
    }
    return keyed ? SelectByMode<PixelBuilder<Src, kKeyed>, Kind>(bp, gate)
                 : SelectByMode<PixelBuilder<Src, kAllOpaque>, Kind>(bp, gate);
}

template <int Kind>
CopyFn SelectPixelPath(SourceForm form, const BlendParams& bp, bool gate, bool trans) {
    switch (form) {
        case kFormDirect:
            return SelectOpaqueSource<Kind, DirectSource<Kind>>(bp, gate, trans);
        case kFormPalette:
            return SelectOpaqueSource<Kind, PaletteSource<Kind>>(bp, gate, trans);
        case kFormAlpha:
            if (trans) return SelectByMode<PixelBuilder<AlphaSource<Kind>, kAlphaKeyed>, Kind>(bp, gate);
            // An unweighted, untransparent copy moves the pixels whole, alpha ignored.
            if (bp.mode == kModeCopy && !gate && !bp.bright)
                return &PixelLoop<AlphaSource<Kind>, kAllOpaque, ModeOp<Kind, kModeCopy, false, false>>;
            return SelectByMode<PixelBuilder<AlphaSource<Kind>, kAllTranslucent>, Kind>(bp, gate);
    }
    return nullptr;
}

// ---------------------------------------------------------------- run-code path

template <class Src, class Op>
void RunLoop(const CopyRows& r, const BlendParams& bp) {
    constexpr int kDst = Src::kKind ? 4 : 2;
    const uint8_t* code = r.codes;
    RowsAhead ahead(r.dst, intptr_t(r.dstPitch), size_t(r.w) * kDst, r.h);
    for (int y = 0; y < r.h; ++y) {
        ahead.Next();
        uint8_t* d = r.dst + y * r.dstPitch;
        const uint8_t* s = r.src + y * r.srcPitch;
        const uint8_t* b = Op::kGate ? r.blend + y * r.blendPitch : nullptr;
        int x = 0;
        // The table is the store's own; counts are still held to the row so
        // that a damaged table cannot write past it.
        while (code < r.codesEnd) {
            uint32_t c = *code++;
            if (c >= kMemImgRunEnd) break;
            int n = int(c & 63) + 1;
            if (n > r.w - x) n = r.w - x;
            uint32_t type = c & 0xC0;
            if (type == kMemImgRunOpaque || (type == kMemImgRunPartial && !Src::kAlpha)) {
                OpaqueSpan<Src, Op>(r, bp, d + x * kDst, s + x * Src::kBytes, b ? b + x : nullptr, n);
            } else if (type == kMemImgRunPartial) {
                if constexpr (Src::kAlpha)
                    TranslucentSpan<Src, Op>(r, bp, d + x * kDst, s + x * Src::kBytes, b ? b + x : nullptr, n);
            }
            x += n;
        }
    }
}

#if DRAW_IMAGE_AVX2
#define DRAW_IMAGE_AVX2_FN __attribute__((target("avx2")))

// Eight 32-bit pixels dv toward their sources sv by each one's alpha, byte 3
// kept (the row kernels' arithmetic).
DRAW_IMAGE_AVX2_FN SOFTDRAW_INLINE __m256i AlphaBlock8(__m256i dv, __m256i sv) { return lerp::AlphaLerp8(dv, sv); }

// A partly transparent run of at least eight 32-bit pixels, eight at a time,
// the last eight worked out first from the target as it is and stored last
// over the block before them.
DRAW_IMAGE_AVX2_FN SOFTDRAW_INLINE void AlphaRun8(uint8_t* d, const uint8_t* s, int n) {
    auto* const lastAt = reinterpret_cast<__m256i*>(d + 4 * (n - 8));
    const __m256i last = AlphaBlock8(_mm256_loadu_si256(lastAt),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * (n - 8))));
    for (int i = 0; i + 8 < n; i += 8) {
        auto* const dp = reinterpret_cast<__m256i*>(d + 4 * i);
        _mm256_storeu_si256(dp, AlphaBlock8(_mm256_loadu_si256(dp),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i))));
    }
    _mm256_storeu_si256(lastAt, last);
}

// An opaque run of 32-bit pixels copied inline: a sprite's runs are a few dozen pixels,
// where a call to memcpy costs as much as the moves. Eight or more by CopyBytes32; a
// shorter run in two overlapping fours, or word by word.
DRAW_IMAGE_AVX2_FN SOFTDRAW_INLINE void CopyRun8(uint8_t* d, const uint8_t* s, int n) {
    if (n >= 8) {
        CopyBytes32(d, s, size_t(n) * 4);
    } else if (n >= 4) {
        const __m128i first = simd::Load(s), last = simd::Load(s + 4 * (n - 4));
        simd::Store(d, first);
        simd::Store(d + 4 * (n - 4), last);
    } else {
        for (int i = 0; i < n; ++i) Store32(d + 4 * i, Load32(s + 4 * i));
    }
}

// A partly transparent run shorter than eight pixels: two overlapping fours, or pixel by
// pixel (the rims of small sprites are runs of one to a few pixels).
DRAW_IMAGE_AVX2_FN SOFTDRAW_INLINE void AlphaShortRun8(const BlendParams& bp, uint8_t* d, const uint8_t* s, int n) {
    if (n >= 4) {
        AlphaRun32<false>(d, s, n);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const uint32_t sv = Load32(s + 4 * i);
        ModeOp<1, kModeCopy, false, false>::PutAlpha(bp, d + 4 * i, sv, sv >> 24, 0);
    }
}

// The 32-bit alpha copy by the run codes at the AVX2 level: RunLoop's walk, with
// every run drawn inline eight pixels at a time (a run code's runs are short: a call
// to a row kernel or memcpy and its tail cost about as much as their pixels).
DRAW_IMAGE_AVX2_FN void AlphaRunLoop32Avx2(const CopyRows& r, const BlendParams& bp) {
    const uint8_t* code = r.codes;
    RowsAhead ahead(r.dst, intptr_t(r.dstPitch), size_t(r.w) * 4, r.h);
    for (int y = 0; y < r.h; ++y) {
        ahead.Next();
        uint8_t* d = r.dst + y * r.dstPitch;
        const uint8_t* s = r.src + y * r.srcPitch;
        int x = 0;
        while (code < r.codesEnd) {
            uint32_t c = *code++;
            if (c >= kMemImgRunEnd) break;
            int n = int(c & 63) + 1;
            if (n > r.w - x) n = r.w - x;
            uint32_t type = c & 0xC0;
            if (type == kMemImgRunOpaque) {
                CopyRun8(d + x * 4, s + x * 4, n);
            } else if (type == kMemImgRunPartial) {
                if (n >= 8)
                    AlphaRun8(d + x * 4, s + x * 4, n);
                else if (n > 0)
                    AlphaShortRun8(bp, d + x * 4, s + x * 4, n);
            }
            x += n;
        }
    }
    _mm256_zeroupper();
}

// The alpha copy by the run codes of a small sprite (8 to 64 pixels square) at the AVX2
// level. A small sprite's rows have a few runs of a few pixels (a coin's rims), where a
// branch on each run's kind and length, and on where each row's codes end, costs more than
// the pixels. The codes become two masks a row (the pixels drawn, and of those the opaque
// ones), kept between draws, and each row is drawn eight pixels at a time through them: an
// opaque pixel copied whole, a partly transparent one blended, the rest kept. A block with
// nothing to draw is not touched, a wholly opaque one is copied and a wholly partly
// transparent one blended without the masks. The last block of a row whose width is not a
// multiple of eight is worked out first from the target as it is and stored last, over the
// block before it.
constexpr int kSmallAlphaMin = 8, kSmallAlphaMax = 64;
constexpr size_t kSmallAlphaCodes = size_t(kSmallAlphaMax + 5) * kSmallAlphaMax;  // a table's bytes at most

// Pixels [0, n) of a row of at most 64, as bits.
SOFTDRAW_INLINE uint64_t LowPixels(int n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

// A small sprite's masks and the code bytes they were read from. They are a function of
// those bytes and the size alone, so an entry serves a draw whose table holds the same
// bytes, whatever happened to the image between the two (a table rebuilt in place, an
// image freed and another made at the same address); a table now shorter than the copy
// is not read past its end.
struct SmallAlphaMasks {
    const uint8_t* codes;  // null: unused
    int w, h;
    size_t bytes;  // of the table the rows took
    uint8_t copy[kSmallAlphaCodes];
    uint64_t drawn[kSmallAlphaMax], opaque[kSmallAlphaMax];
};

// A few sprites' masks: a frame draws a handful of small sprites many times each. Game
// thread only, as every draw is.
SmallAlphaMasks g_smallAlpha[4];
unsigned g_smallAlphaNext;

// Reads the rows' codes into e's masks; counts are held to the row, as RunLoop holds them.
void ReadSmallAlphaMasks(const CopyRows& r, SmallAlphaMasks* e) {
    const uint8_t* code = r.codes;
    for (int y = 0; y < r.h; ++y) {
        uint64_t drawn = 0, opaque = 0;
        int x = 0;
        while (code < r.codesEnd) {
            const uint32_t c = *code++;
            if (c >= kMemImgRunEnd) break;
            const int end = std::min(x + int(c & 63) + 1, r.w);
            const uint64_t run = LowPixels(end) & ~LowPixels(x);
            const uint32_t type = c & 0xC0;
            if (type != kMemImgRunSkip) drawn |= run;
            if (type == kMemImgRunOpaque) opaque |= run;
            x = end;
        }
        e->drawn[y] = drawn;
        e->opaque[y] = opaque;
    }
    e->codes = r.codes;
    e->w = r.w;
    e->h = r.h;
    e->bytes = size_t(code - r.codes);
    std::memcpy(e->copy, r.codes, e->bytes);
}

const SmallAlphaMasks& SmallAlphaMasksOf(const CopyRows& r) {
    for (const SmallAlphaMasks& e : g_smallAlpha)
        if (e.codes == r.codes && e.w == r.w && e.h == r.h && size_t(r.codesEnd - r.codes) >= e.bytes &&
            std::memcmp(e.copy, r.codes, e.bytes) == 0)
            return e;
    SmallAlphaMasks& e = g_smallAlpha[g_smallAlphaNext++ % 4];
    ReadSmallAlphaMasks(r, &e);
    return e;
}

// The eight pixels at d under their mask bits: false when none is drawn.
DRAW_IMAGE_AVX2_FN SOFTDRAW_INLINE bool SmallAlphaBlock(const uint8_t* d, const uint8_t* s, uint32_t drawn, uint32_t opaque,
                                                        __m256i* out) {
    if (drawn == 0) return false;
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    if (opaque == 255) {
        *out = sv;
        return true;
    }
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    if (drawn == 255 && opaque == 0) {
        *out = AlphaBlock8(dv, sv);
        return true;
    }
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i isDrawn = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int32_t(drawn)), bit), bit);
    const __m256i isOpaque = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int32_t(opaque)), bit), bit);
    *out = _mm256_blendv_epi8(_mm256_blendv_epi8(dv, AlphaBlock8(dv, sv), isDrawn), sv, isOpaque);
    return true;
}

DRAW_IMAGE_AVX2_FN void SmallAlphaRows32Avx2(const CopyRows& r, const BlendParams&) {
    const SmallAlphaMasks& masks = SmallAlphaMasksOf(r);
    const int lastAt = r.w - 8;
    RowsAhead ahead(r.dst, intptr_t(r.dstPitch), size_t(r.w) * 4, r.h);
    for (int y = 0; y < r.h; ++y) {
        ahead.Next();
        uint8_t* const d = r.dst + y * r.dstPitch;
        const uint8_t* const s = r.src + y * r.srcPitch;
        const uint64_t drawn = masks.drawn[y], opaque = masks.opaque[y];
        __m256i last, block;
        const bool lastDrawn =
            SmallAlphaBlock(d + 4 * lastAt, s + 4 * lastAt, uint32_t(drawn >> lastAt) & 255, uint32_t(opaque >> lastAt) & 255, &last);
        for (int i = 0; i < lastAt; i += 8)
            if (SmallAlphaBlock(d + 4 * i, s + 4 * i, uint32_t(drawn >> i) & 255, uint32_t(opaque >> i) & 255, &block))
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), block);
        if (lastDrawn) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * lastAt), last);
    }
    _mm256_zeroupper();
}
#endif

template <class Src>
struct RunBuilder {
    using Fn = CopyFn;
    template <class Op>
    static Fn Make() {
        return &RunLoop<Src, Op>;
    }
};

template <int Kind>
CopyFn SelectRunPath(SourceForm form, const BlendParams& bp, bool gate, int w, int h) {
#if DRAW_IMAGE_AVX2
    if (Kind == 1 && form == kFormAlpha && bp.mode == kModeCopy && !gate && !bp.bright && bp.simdLevel >= kSimdAvx2)
        return w >= kSmallAlphaMin && w <= kSmallAlphaMax && h >= 1 && h <= kSmallAlphaMax ? &SmallAlphaRows32Avx2
                                                                                           : &AlphaRunLoop32Avx2;
#else
    (void)w;
    (void)h;
#endif
    switch (form) {
        case kFormDirect:
            return SelectByMode<RunBuilder<DirectSource<Kind>>, Kind>(bp, gate);
        case kFormPalette:
            return SelectByMode<RunBuilder<PaletteSource<Kind>>, Kind>(bp, gate);
        case kFormAlpha:
            return SelectByMode<RunBuilder<AlphaSource<Kind>>, Kind>(bp, gate);
    }
    return nullptr;
}

// The unweighted half blend of a direct source without a blend image or brightness, straight
// to its row kernel (the rows SelectShortcut picks, with the same key): on a small sprite
// the general set-up, the settings' table rows and the choice of loop, costs about as much
// as the pixels. False when the settings ask for anything else.
bool HalfBlendRows(const DrawSettings& settings, const CopyRows& r, int kind, bool keyed) {
    if (settings.blendMode != kModeAlpha || settings.blendParam != 128 || (settings.drawBrightness & 0xFFFFFF) != 0xFFFFFF)
        return false;
    const RowKernels& k = KernelsOf(ActiveSimdLevel());
    if (kind == kMemImgKindXRGB8) {
        if (keyed) return false;
        k.half32(r.dst, intptr_t(r.dstPitch), r.src, intptr_t(r.srcPitch), r.w, r.h);
    } else {
        k.half16(r.dst, intptr_t(r.dstPitch), r.src, intptr_t(r.srcPitch), r.w, r.h, keyed ? int32_t(r.sc.key & 0xFFFF) : -1);
    }
    return true;
}

int SourceBytes(SourceForm form, int kind) {
    if (form == kFormPalette) return 1;
    if (form == kFormAlpha) return 4;
    return kind == kMemImgKindXRGB8 ? 4 : 2;
}

}  // namespace
}  // namespace softdraw

void DrawMemImg(MEMIMG* target, MEMIMG* source, int x, int y, int transparent, MEMIMG* blend,
                const DrawSettings& settings) {
    using namespace softdraw;
    if (!WritableTarget(target) || !DrawableView(source)) return;
    const MemImgBase* sb = source->base;
    int kind = sb->kind;
    if (kind != target->base->kind) return;
    if (blend && !BlendCovers(blend, source)) return;
    IntRect r;
    if (!ClipToDrawArea(settings, target, x, y, int64_t(x) + source->width, int64_t(y) + source->height, &r)) return;

    int w = r.right - r.left, h = r.bottom - r.top;
    int sx = int(int64_t(r.left) - x), sy = int(int64_t(r.top) - y);
    SourceForm form = FormOf(sb);
    int dstBytes = kind == kMemImgKindXRGB8 ? 4 : 2;
    CopyRows rows = {};
    rows.dst = static_cast<uint8_t*>(target->pixels) + int64_t(r.top) * target->base->pitch +
               int64_t(r.left) * dstBytes;
    rows.dstPitch = target->base->pitch;
    rows.src = static_cast<const uint8_t*>(source->pixels) + int64_t(sy) * sb->pitch +
               int64_t(sx) * SourceBytes(form, kind);
    rows.srcPitch = sb->pitch;
    if (blend) {
        rows.blend = static_cast<const uint8_t*>(blend->pixels) + int64_t(sy) * blend->base->pitch + sx;
        rows.blendPitch = blend->base->pitch;
    }
    rows.w = w;
    rows.h = h;
    rows.sc = {sb->palette, sb->transColor};

    // The run table describes the whole store from its first row: only a view
    // that is the whole store, drawn unclipped, may follow it.
    bool wholeStore = source->pixels == sb->pixels && source->width == sb->width && source->height == sb->height;
    bool runPath = transparent == 1 && sb->runCodesValid == 1 && sb->runCodes && wholeStore &&
                   uint32_t(w) == source->width && uint32_t(h) == source->height;
    bool gate = blend != nullptr;
    if (!gate && !runPath && form == kFormDirect && HalfBlendRows(settings, rows, kind, transparent != 0)) return;
    BlendParams bp;
    if (!PrepareBlend(settings, &bp)) return;
    CopyFn fn;
    if (runPath) {
        rows.codes = sb->runCodes;
        rows.codesEnd = sb->runCodes + (int64_t(sb->width) + 5) * sb->height;
        fn = kind == kMemImgKindXRGB8 ? SelectRunPath<1>(form, bp, gate, w, h) : SelectRunPath<0>(form, bp, gate, w, h);
    } else {
        bool trans = transparent != 0;
        fn = kind == kMemImgKindXRGB8 ? SelectPixelPath<1>(form, bp, gate, trans)
                                      : SelectPixelPath<0>(form, bp, gate, trans);
    }
    if (fn) fn(rows, bp);
}

}  // namespace pusher_engine
