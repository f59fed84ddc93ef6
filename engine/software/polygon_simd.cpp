// polygon_simd.cpp - the SSE2 and AVX2 span kernels (see polygon_simd.h).
//
// Compiled with function-level targets, so the build keeps its baseline
// instruction set (the i686 build may run without SSE2) and the level chosen
// at run time decides which kernel runs. The SSE2 kernels step the texture
// coordinates lane by lane and fetch the texels one by one, then blend four
// (32-bit) or eight (16-bit) pixels at once; the AVX2 ones step eight lanes
// at once and gather the texels, and finish a 32-bit run with masked loads
// and stores.
#include "engine/software/polygon_simd.h"

#include <cstdint>
#include <type_traits>

#include "engine/software/polygon_pixel.h"
#include "engine/software/simd_rows.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define POLYSIMD_X86 1
#else
#define POLYSIMD_X86 0
#endif

#if POLYSIMD_X86

#if !defined(__SSE2__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("sse2")
#define POLYSIMD_POP_TARGET 1
#define SOFTDRAW_SSE2_TARGET 1
#endif

#include <immintrin.h>

#include "engine/software/blend_simd.h"
#include "engine/software/simd_lerp.h"

namespace softdraw {
namespace {

#define POLY_SSE2 __attribute__((target("sse2")))
#define POLY_AVX2 __attribute__((target("avx2")))

// What a vector kernel exists for: no brightness, no blend image; any mode of
// a direct source, the copy of an alpha source.
template <class Src, int Mode>
constexpr bool kWide = Src::kAlpha ? Mode == kModeCopy
                                   : (Src::kKind == 1 ? simd::Kernel<ModeOp<1, Mode, false, false>>::kHas
                                                      : simd::Kernel16<ModeOp<0, Mode, false, false>>::kHas);

// ---------------------------------------------------------------- four 32-bit pixels

// Four kind-1 target pixels d with their texels s: the new pixels.
template <class Src, int Mode, bool Transparent>
POLY_SSE2 SOFTDRAW_INLINE __m128i Apply32(const simd::Params& p, __m128i key, __m128i d, __m128i s) {
    if constexpr (Src::kAlpha) {
        __m128i r = lerp::AlphaLerp4(d, s);
        // Alpha 255 is drawn as opaque (whole word); alpha 0 lerps to d, as a skip does.
        if constexpr (Transparent) r = simd::Select(_mm_cmpeq_epi32(_mm_srli_epi32(s, 24), _mm_set1_epi32(255)), s, r);
        return r;
    } else {
        __m128i r = simd::Kernel<ModeOp<1, Mode, false, false>>::Apply(p, d, s);
        if constexpr (Transparent) r = simd::Select(_mm_cmpeq_epi32(s, key), d, r);
        return r;
    }
}

// ---------------------------------------------------------------- eight 16-bit pixels

// d + floor((s - d) * a / 256) per 16-bit lane: the product fits a signed lane.
POLY_SSE2 SOFTDRAW_INLINE __m128i Toward16(__m128i d, __m128i s, __m128i a) {
    return _mm_add_epi16(d, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(s, d), a), 8));
}

// Eight 4-byte alpha texels (colour in bytes 0-1, alpha in byte 2) onto eight
// kind-0 pixels: each channel d + ((s - d) * a >> 8), alpha 255 copied when
// transparent.
template <bool Transparent>
POLY_SSE2 SOFTDRAW_INLINE __m128i AlphaApply16(__m128i d, __m128i s0, __m128i s1) {
    const __m128i byte = _mm_set1_epi32(255);
    // Sign-extended low halves pack exactly into 16-bit lanes.
    __m128i c = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(s0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(s1, 16), 16));
    __m128i a = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(s0, 16), byte), _mm_and_si128(_mm_srli_epi32(s1, 16), byte));
    const simd::Channels565 dc(d), sc(c);
    __m128i r = simd::Channels565(Toward16(dc.b, sc.b, a), Toward16(dc.g, sc.g, a), Toward16(dc.r, sc.r, a)).Pack();
    if constexpr (Transparent) r = simd::Select(_mm_cmpeq_epi16(a, _mm_set1_epi16(255)), c, r);
    return r;
}

template <int Mode, bool Transparent>
POLY_SSE2 SOFTDRAW_INLINE __m128i Apply16(const simd::Params& p, __m128i key, __m128i d, __m128i s) {
    __m128i r = simd::Kernel16<ModeOp<0, Mode, false, false>>::Apply(p, d, s);
    if constexpr (Transparent) r = simd::Select(_mm_cmpeq_epi16(s, key), d, r);
    return r;
}

// Eight 16-bit texels s onto the target at dst. A copy reads the target only
// when a texel is the transparent colour: the target lines of a span are rarely
// cached, and a load of one stalls where a store does not.
template <int Mode, bool Transparent>
POLY_SSE2 SOFTDRAW_INLINE void Put16(const simd::Params& p, __m128i key, uint8_t* dst, __m128i s) {
    if constexpr (Mode == kModeCopy) {
        if constexpr (Transparent) {
            const __m128i hit = _mm_cmpeq_epi16(s, key);
            if (_mm_movemask_epi8(hit)) s = simd::Select(hit, simd::Load(dst), s);
        }
        simd::Store(dst, s);
    } else {
        simd::Store(dst, Apply16<Mode, Transparent>(p, key, simd::Load(dst), s));
    }
}

// ---------------------------------------------------------------- SSE2: lanes stepped one by one

struct Stepper {
    const uint8_t* src;
    intptr_t pitch;
    uint32_t u, v, du, dv;
    template <int Bytes>
    SOFTDRAW_INLINE const uint8_t* Next() {
        const uint8_t* p = src + intptr_t(v >> 18) * pitch + intptr_t(u >> 18) * Bytes;
        u += du;
        v += dv;
        return p;
    }
};

template <class Src, int Mode, bool Transparent>
struct Sse2Inside {
    using Op = PolyOp<Src::kKind, Mode, false, false>;
    static POLY_SSE2 void Run(const SpanConsts& k, uint8_t* dst, int32_t n, uint32_t u, uint32_t v, uint32_t du,
                              uint32_t dv) {
        const simd::Params p(k.bp);
        Stepper st{k.src, k.srcPitch, u, v, du, dv};
        int32_t i = 0;
        if constexpr (Src::kKind == 1) {
            const __m128i key = _mm_set1_epi32(int(k.sc.key));
            for (; i + 4 <= n; i += 4, dst += 16) {
                const uint8_t *t0 = st.Next<4>(), *t1 = st.Next<4>(), *t2 = st.Next<4>(), *t3 = st.Next<4>();
                __m128i s = _mm_setr_epi32(int(Load32(t0)), int(Load32(t1)), int(Load32(t2)), int(Load32(t3)));
                __m128i d = (!Src::kAlpha && Mode == kModeCopy && !Transparent) ? s : simd::Load(dst);
                simd::Store(dst, Apply32<Src, Mode, Transparent>(p, key, d, s));
            }
        } else if constexpr (Src::kAlpha) {
            for (; i + 8 <= n; i += 8, dst += 16) {
                uint32_t t[8];
                for (uint32_t& x : t) x = Load32(st.Next<4>());
                __m128i s0 = _mm_setr_epi32(int(t[0]), int(t[1]), int(t[2]), int(t[3]));
                __m128i s1 = _mm_setr_epi32(int(t[4]), int(t[5]), int(t[6]), int(t[7]));
                simd::Store(dst, AlphaApply16<Transparent>(simd::Load(dst), s0, s1));
            }
        } else {
            const __m128i key = _mm_set1_epi16(int16_t(k.sc.key));
            for (; i + 8 <= n; i += 8, dst += 16) {
                int16_t t[8];
                for (int16_t& x : t) x = int16_t(Load16(st.Next<2>()));
                Put16<Mode, Transparent>(p, key, dst, _mm_setr_epi16(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]));
            }
        }
        ScalarInside<Src, Op, Transparent>::Run(k, dst, n - i, st.u, st.v, du, dv);
    }
};

// ---------------------------------------------------------------- AVX2: eight lanes, gathered

struct Lanes {
    __m256i u, v, du8, dv8, pitch;
};

POLY_AVX2 SOFTDRAW_INLINE __m256i LaneIndex() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

POLY_AVX2 SOFTDRAW_INLINE Lanes StartLanes(const SpanConsts& k, uint32_t u, uint32_t v, uint32_t du, uint32_t dv) {
    const __m256i i = LaneIndex();
    Lanes l;
    l.u = _mm256_add_epi32(_mm256_set1_epi32(int(u)), _mm256_mullo_epi32(i, _mm256_set1_epi32(int(du))));
    l.v = _mm256_add_epi32(_mm256_set1_epi32(int(v)), _mm256_mullo_epi32(i, _mm256_set1_epi32(int(dv))));
    l.du8 = _mm256_set1_epi32(int(du * 8));
    l.dv8 = _mm256_set1_epi32(int(dv * 8));
    l.pitch = _mm256_set1_epi32(int(k.srcPitch));
    return l;
}

// Byte offsets of the eight lanes' texels (offsets32 holds: they fit).
template <int Bytes>
POLY_AVX2 SOFTDRAW_INLINE __m256i Offsets(const Lanes& l) {
    return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(l.v, 18), l.pitch),
                            _mm256_slli_epi32(_mm256_srli_epi32(l.u, 18), Bytes == 4 ? 2 : 1));
}

POLY_AVX2 SOFTDRAW_INLINE void StepLanes(Lanes* l) {
    l->u = _mm256_add_epi32(l->u, l->du8);
    l->v = _mm256_add_epi32(l->v, l->dv8);
}

template <class Src, int Mode, bool Transparent>
struct Avx2Inside {
    using Op = PolyOp<Src::kKind, Mode, false, false>;

    // Eight kind-1 pixels; Tail: only the lanes of mask exist.
    template <bool Tail>
    static POLY_AVX2 SOFTDRAW_INLINE void Block32(const simd::Params& p, __m128i key, uint8_t* dst, __m256i s,
                                                  __m256i mask) {
        __m256i* dp = reinterpret_cast<__m256i*>(dst);
        if constexpr (!Src::kAlpha && Mode == kModeCopy) {
            // No need of the target: the key and the tail only choose which lanes are stored.
            if constexpr (Transparent) mask = _mm256_andnot_si256(_mm256_cmpeq_epi32(s, _mm256_set_m128i(key, key)), mask);
            if constexpr (Tail || Transparent)
                _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), mask, s);
            else
                _mm256_storeu_si256(dp, s);
        } else if constexpr (Src::kAlpha) {
            __m256i d = Tail ? _mm256_maskload_epi32(reinterpret_cast<const int*>(dst), mask) : _mm256_loadu_si256(dp);
            __m256i r = lerp::AlphaLerp8(d, s);
            if constexpr (Transparent)
                r = _mm256_blendv_epi8(r, s, _mm256_cmpeq_epi32(_mm256_srli_epi32(s, 24), _mm256_set1_epi32(255)));
            if constexpr (Tail)
                _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), mask, r);
            else
                _mm256_storeu_si256(dp, r);
        } else {
            __m256i d = Tail ? _mm256_maskload_epi32(reinterpret_cast<const int*>(dst), mask) : _mm256_loadu_si256(dp);
            __m128i lo = Apply32<Src, Mode, Transparent>(p, key, _mm256_castsi256_si128(d), _mm256_castsi256_si128(s));
            __m128i hi = Apply32<Src, Mode, Transparent>(p, key, _mm256_extracti128_si256(d, 1),
                                                         _mm256_extracti128_si256(s, 1));
            __m256i r = _mm256_set_m128i(hi, lo);
            if constexpr (Tail)
                _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), mask, r);
            else
                _mm256_storeu_si256(dp, r);
        }
    }

    static POLY_AVX2 void Run(const SpanConsts& k, uint8_t* dst, int32_t n, uint32_t u, uint32_t v, uint32_t du,
                              uint32_t dv) {
        if (!k.offsets32) return ScalarInside<Src, Op, Transparent>::Run(k, dst, n, u, v, du, dv);
        const simd::Params p(k.bp);
        Lanes l = StartLanes(k, u, v, du, dv);
        const int* base = reinterpret_cast<const int*>(k.src);
        int32_t i = 0;
        if constexpr (Src::kKind == 1) {
            const __m128i key = _mm_set1_epi32(int(k.sc.key));
            for (; i + 8 <= n; i += 8, dst += 32, StepLanes(&l))
                Block32<false>(p, key, dst, _mm256_i32gather_epi32(base, Offsets<4>(l), 1), _mm256_set1_epi32(-1));
            if (i < n) {
                const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), LaneIndex());
                Block32<true>(p, key, dst,
                              _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, Offsets<4>(l), mask, 1), mask);
            }
            return;
        } else if constexpr (Src::kAlpha) {
            for (; i + 8 <= n; i += 8, dst += 16, StepLanes(&l)) {
                __m256i s = _mm256_i32gather_epi32(base, Offsets<4>(l), 1);
                simd::Store(dst, AlphaApply16<Transparent>(simd::Load(dst), _mm256_castsi256_si128(s),
                                                           _mm256_extracti128_si256(s, 1)));
            }
        } else {
            const __m128i key = _mm_set1_epi16(int16_t(k.sc.key));
            // Two-byte texels gathered as four-byte words. Only the last texel's
            // word would reach past the source: its lanes read from two bytes
            // earlier and take the upper half.
            const int64_t last = int64_t((k.heightFix >> 18) - 1) * k.srcPitch + int64_t((k.widthFix >> 18) - 1) * 2;
            if (k.srcPitch > 0 && last >= 2) {
                const __m256i edge = _mm256_set1_epi32(int32_t(last - 2)), low = _mm256_set1_epi32(0xFFFF);
                for (; i + 8 <= n; i += 8, dst += 16, StepLanes(&l)) {
                    const __m256i off = Offsets<2>(l), at = _mm256_min_epi32(off, edge);
                    __m256i w = _mm256_i32gather_epi32(base, at, 1);
                    w = _mm256_and_si256(_mm256_srlv_epi32(w, _mm256_slli_epi32(_mm256_sub_epi32(off, at), 3)), low);
                    Put16<Mode, Transparent>(p, key, dst, _mm_packus_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
                }
                return ScalarInside<Src, Op, Transparent>::Run(k, dst, n - i, u + uint32_t(i) * du, v + uint32_t(i) * dv,
                                                               du, dv);
            }
            int32_t off[8];  // unaligned stores: the Windows x86_64 stack is only 16-byte aligned
            for (; i + 8 <= n; i += 8, dst += 16, StepLanes(&l)) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(off), Offsets<2>(l));
                const uint8_t* s = k.src;
                __m128i t = _mm_setr_epi16(int16_t(Load16(s + off[0])), int16_t(Load16(s + off[1])), int16_t(Load16(s + off[2])),
                                           int16_t(Load16(s + off[3])), int16_t(Load16(s + off[4])), int16_t(Load16(s + off[5])),
                                           int16_t(Load16(s + off[6])), int16_t(Load16(s + off[7])));
                Put16<Mode, Transparent>(p, key, dst, t);
            }
        }
        ScalarInside<Src, Op, Transparent>::Run(k, dst, n - i, u + uint32_t(i) * du, v + uint32_t(i) * dv, du, dv);
    }
};

template <class Src, int Mode, bool Transparent>
POLY_SSE2 void Sse2Span(const SpanConsts& k, uint8_t* dst, int32_t count, uint32_t u, uint32_t v, uint32_t du,
                        uint32_t dv) {
    WalkSpan<Src, Sse2Inside<Src, Mode, Transparent>>(k, dst, count, u, v, du, dv);
}

template <class Src, int Mode, bool Transparent>
POLY_AVX2 void Avx2Span(const SpanConsts& k, uint8_t* dst, int32_t count, uint32_t u, uint32_t v, uint32_t du,
                        uint32_t dv) {
    WalkSpan<Src, Avx2Inside<Src, Mode, Transparent>>(k, dst, count, u, v, du, dv);
}

template <class Src, int Mode>
SpanFn PickLevel(int level, bool transparent) {
    if constexpr (!kWide<Src, Mode>) {
        return nullptr;
    } else {
        if (level >= kSimdAvx2) return transparent ? &Avx2Span<Src, Mode, true> : &Avx2Span<Src, Mode, false>;
        // A 16-bit copy has no arithmetic to share, and fetching its texels one
        // by one into a register costs more than the plain loop's moves.
        if constexpr (Src::kKind == 0 && !Src::kAlpha && Mode == kModeCopy) return nullptr;
        return transparent ? &Sse2Span<Src, Mode, true> : &Sse2Span<Src, Mode, false>;
    }
}

template <class Src>
SpanFn PickMode(int level, int mode, bool transparent) {
    switch (mode) {
        case kModeCopy:
            return PickLevel<Src, kModeCopy>(level, transparent);
        case kModeAlpha:
            return PickLevel<Src, kModeAlpha>(level, transparent);
        case kModeAdd:
            return PickLevel<Src, kModeAdd>(level, transparent);
        case kModeSub:
            return PickLevel<Src, kModeSub>(level, transparent);
        case kModeMul:
            return PickLevel<Src, kModeMul>(level, transparent);
        case kModeInvAlpha:
            return PickLevel<Src, kModeInvAlpha>(level, transparent);
        case kModeMulAlpha:
            return PickLevel<Src, kModeMulAlpha>(level, transparent);
        default:
            return nullptr;
    }
}

template <int Kind>
SpanFn PickForm(int level, SourceForm form, int mode, bool transparent) {
    if (form == kFormDirect) return PickMode<DirectSource<Kind>>(level, mode, transparent);
    if (form == kFormAlpha) return PickMode<AlphaSource<Kind>>(level, mode, transparent);
    return nullptr;
}

}  // namespace
}  // namespace softdraw

#if defined(POLYSIMD_POP_TARGET)
#pragma GCC pop_options
#endif

namespace softdraw {

SpanFn SelectWideSpan(int level, int kind, SourceForm form, const BlendParams& bp, bool gate, bool transparent) {
    if (level < kSimdSse2 || gate || bp.bright) return nullptr;
    if (kind == kMemImgKindXRGB8) return PickForm<1>(level, form, bp.mode, transparent);
    if (kind == kMemImgKindR5G6B5) return PickForm<0>(level, form, bp.mode, transparent);
    return nullptr;
}

}  // namespace softdraw

#else

namespace softdraw {

SpanFn SelectWideSpan(int, int, SourceForm, const BlendParams&, bool, bool) { return nullptr; }

}  // namespace softdraw

#endif
