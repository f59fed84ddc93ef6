// polygon_simd.cpp - the SSE2 and AVX2 span kernels (see polygon_simd.h).
//
// Compiled with function-level targets, so the build keeps its baseline
// instruction set (the i686 build may run without SSE2) and the level chosen
// at run time decides which kernel runs. The SSE2 kernels step the texture
// coordinates lane by lane and fetch the texels one by one, then blend four
// (32-bit) or eight (16-bit) pixels at once; the AVX2 ones step eight lanes
// at once and gather the texels (32-bit alpha ones by plain loads from the
// lanes' offsets), finish a 32-bit run with masked loads and stores and a 16-bit one
// with a block over its last eight pixels, and set up once per call what the
// rows of the call share. A span whose texels lie side
// by side in one row (a tile at its own size) is read with plain loads at
// either level.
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

namespace pusher_engine {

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

// The first n (below eight) 16-bit pixels at p, in the low lanes; the rest 0.
POLY_SSE2 SOFTDRAW_INLINE __m128i LoadPart16(const uint8_t* p, int32_t n) {
    __m128i v = _mm_setzero_si128();
    const uint8_t* q = p + 2 * intptr_t(n);
    if (n & 1) {
        q -= 2;
        v = _mm_cvtsi32_si128(int(Load16(q)));
    }
    if (n & 2) {
        q -= 4;
        v = _mm_or_si128(_mm_slli_si128(v, 4), _mm_cvtsi32_si128(int(Load32(q))));
    }
    if (n & 4) v = _mm_or_si128(_mm_slli_si128(v, 8), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return v;
}

// Stores the low n (below eight) 16-bit lanes of v at p.
POLY_SSE2 SOFTDRAW_INLINE void StorePart16(uint8_t* p, int32_t n, __m128i v) {
    if (n & 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
        v = _mm_srli_si128(v, 8);
        p += 8;
    }
    if (n & 2) {
        Store32(p, uint32_t(_mm_cvtsi128_si32(v)));
        v = _mm_srli_si128(v, 4);
        p += 4;
    }
    if (n & 1) Store16(p, uint32_t(_mm_cvtsi128_si32(v)));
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
    // A unit-step run (UnitStep): its texels side by side from t, read with
    // plain loads. Returns the pixels drawn; the caller draws the rest.
    static POLY_SSE2 SOFTDRAW_INLINE int32_t Unit(const simd::Params& p, const SpanConsts& k, uint8_t* dst, int32_t n,
                                                  const uint8_t* t) {
        int32_t i = 0;
        if constexpr (Src::kKind == 1) {
            const __m128i key = _mm_set1_epi32(int(k.sc.key));
            for (; i + 4 <= n; i += 4, dst += 16, t += 16) {
                const __m128i s = simd::Load(t);
                __m128i d = (!Src::kAlpha && Mode == kModeCopy && !Transparent) ? s : simd::Load(dst);
                simd::Store(dst, Apply32<Src, Mode, Transparent>(p, key, d, s));
            }
        } else if constexpr (Src::kAlpha) {
            for (; i + 8 <= n; i += 8, dst += 16, t += 32)
                simd::Store(dst, AlphaApply16<Transparent>(simd::Load(dst), simd::Load(t), simd::Load(t + 16)));
        } else {
            const __m128i key = _mm_set1_epi16(int16_t(k.sc.key));
            for (; i + 8 <= n; i += 8, dst += 16, t += 16) Put16<Mode, Transparent>(p, key, dst, simd::Load(t));
        }
        return i;
    }

    static POLY_SSE2 void Run(const SpanConsts& k, uint8_t* dst, int32_t n, uint32_t u, uint32_t v, uint32_t du,
                              uint32_t dv) {
        const simd::Params p(k.bp);
        if (UnitStep(du, dv)) {
            constexpr int kDst = Src::kKind ? 4 : 2;
            const int32_t i =
                Unit(p, k, dst, n, k.src + intptr_t(v >> 18) * k.srcPitch + intptr_t(u >> 18) * Src::kBytes);
            ScalarInside<Src, Op, Transparent>::Run(k, dst + intptr_t(i) * kDst, n - i, u + uint32_t(i) * du, v, du, dv);
            return;
        }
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
    __m256i u, v;
};

POLY_AVX2 SOFTDRAW_INLINE __m256i LaneIndex() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

// What every row of one call shares, set up once: rows are short, and this
// would cost as much as a row's pixels.
struct Avx2Setup {
    simd::Params p;
    __m128i key;       // the transparent colour in every lane of the target's width
    __m256i du, dv;    // lane i: i steps
    __m256i du8, dv8;  // eight steps
    __m256i pitch;
    __m256i edge;  // kind 0: the highest byte offset whose word lies inside the source
    const int* base;
    bool offsets32;
    bool words16;  // kind-0 direct texels may be gathered as words (edge holds)

    template <class Src>
    static POLY_AVX2 SOFTDRAW_INLINE Avx2Setup Make(const SpanConsts& k, uint32_t du, uint32_t dv) {
        const __m256i i = LaneIndex();
        Avx2Setup a{simd::Params(k.bp),
                    Src::kKind == 1 ? _mm_set1_epi32(int(k.sc.key)) : _mm_set1_epi16(int16_t(k.sc.key)),
                    _mm256_mullo_epi32(i, _mm256_set1_epi32(int(du))),
                    _mm256_mullo_epi32(i, _mm256_set1_epi32(int(dv))),
                    _mm256_set1_epi32(int(du * 8)),
                    _mm256_set1_epi32(int(dv * 8)),
                    _mm256_set1_epi32(int(k.srcPitch)),
                    _mm256_setzero_si256(),
                    reinterpret_cast<const int*>(k.src),
                    k.offsets32,
                    false};
        if constexpr (Src::kKind == 0 && !Src::kAlpha) {
            // Two-byte texels are gathered as four-byte words. Only the last texel's
            // word would reach past the source: its lanes read from two bytes
            // earlier and take the upper half.
            const int64_t last = int64_t((k.heightFix >> 18) - 1) * k.srcPitch + int64_t((k.widthFix >> 18) - 1) * 2;
            a.words16 = k.srcPitch > 0 && last >= 2;
            a.edge = _mm256_set1_epi32(int32_t(a.words16 ? last - 2 : 0));
        }
        return a;
    }

    POLY_AVX2 SOFTDRAW_INLINE Lanes Start(uint32_t u, uint32_t v) const {
        return {_mm256_add_epi32(_mm256_set1_epi32(int(u)), du), _mm256_add_epi32(_mm256_set1_epi32(int(v)), dv)};
    }
    POLY_AVX2 SOFTDRAW_INLINE void Step(Lanes* l) const {
        l->u = _mm256_add_epi32(l->u, du8);
        l->v = _mm256_add_epi32(l->v, dv8);
    }
    // Byte offsets of the eight lanes' texels (offsets32 holds: they fit).
    template <int Bytes>
    POLY_AVX2 SOFTDRAW_INLINE __m256i Offsets(const Lanes& l) const {
        return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(l.v, 18), pitch),
                                _mm256_slli_epi32(_mm256_srli_epi32(l.u, 18), Bytes == 4 ? 2 : 1));
    }
};

// Two 32-bit texels at the byte offsets in the low and high half of o.
POLY_AVX2 SOFTDRAW_INLINE __m128i FetchPair(const uint8_t* base, uint64_t o) {
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(Load32(base + uint32_t(o)))),
                              _mm_cvtsi32_si128(int(Load32(base + uint32_t(o >> 32)))));
}

// Four 32-bit texels at the byte offsets off (below 2^31) from base.
POLY_AVX2 SOFTDRAW_INLINE __m128i Fetch4(const uint8_t* base, __m128i off) {
#if defined(__x86_64__)
    return _mm_unpacklo_epi64(FetchPair(base, uint64_t(_mm_cvtsi128_si64(off))),
                              FetchPair(base, uint64_t(_mm_extract_epi64(off, 1))));
#else
    return _mm_unpacklo_epi64(FetchPair(base, uint64_t(_mm_extract_epi32(off, 0)) | uint64_t(_mm_extract_epi32(off, 1)) << 32),
                              FetchPair(base, uint64_t(_mm_extract_epi32(off, 2)) | uint64_t(_mm_extract_epi32(off, 3)) << 32));
#endif
}

// Eight 32-bit texels at the byte offsets off (below 2^31) from base, by
// eight plain loads (on an AMD Zen part 0.41 ns a texel from the first-level
// cache, a gather 0.47, a masked one for a run's last lanes as much as a
// whole one).
POLY_AVX2 SOFTDRAW_INLINE __m256i Fetch8(const uint8_t* base, __m256i off) {
    return _mm256_set_m128i(Fetch4(base, _mm256_extracti128_si256(off, 1)), Fetch4(base, _mm256_castsi256_si128(off)));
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

    // Eight kind-1 texels. Those of an alpha source (blended) by plain loads,
    // those of a direct one (mostly copied) gathered: measured on an AMD Zen
    // part, the loads won in the blend's loop and the gather in the copy's.
    static POLY_AVX2 SOFTDRAW_INLINE __m256i Texels32(const Avx2Setup& a, const Lanes& l) {
        if constexpr (Src::kAlpha)
            return Fetch8(reinterpret_cast<const uint8_t*>(a.base), a.Offsets<4>(l));
        else
            return _mm256_i32gather_epi32(a.base, a.Offsets<4>(l), 1);
    }
    // The same for the lanes of mask (the others 0 or the first texel).
    static POLY_AVX2 SOFTDRAW_INLINE __m256i PartTexels32(const Avx2Setup& a, const Lanes& l, __m256i mask) {
        if constexpr (Src::kAlpha)  // lanes past the run read the first texel, which always exists
            return Fetch8(reinterpret_cast<const uint8_t*>(a.base), _mm256_and_si256(a.Offsets<4>(l), mask));
        else
            return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), a.base, a.Offsets<4>(l), mask, 1);
    }

    // Eight kind-0 texels as 32-bit words: an alpha texel whole, a direct one in
    // the low half. Masked: only the lanes of mask are read.
    template <bool Masked>
    static POLY_AVX2 SOFTDRAW_INLINE __m256i Texels16(const Avx2Setup& a, const Lanes& l, __m256i mask) {
        if constexpr (Src::kAlpha) {
            const __m256i off = a.Offsets<4>(l);
            return Masked ? _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), a.base, off, mask, 1)
                          : _mm256_i32gather_epi32(a.base, off, 1);
        } else {
            const __m256i off = a.Offsets<2>(l), at = _mm256_min_epi32(off, a.edge);
            const __m256i w = Masked ? _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), a.base, at, mask, 1)
                                     : _mm256_i32gather_epi32(a.base, at, 1);
            return _mm256_and_si256(_mm256_srlv_epi32(w, _mm256_slli_epi32(_mm256_sub_epi32(off, at), 3)),
                                    _mm256_set1_epi32(0xFFFF));
        }
    }

    // The new values of the eight (Partial: n < 8) kind-0 pixels at dst under
    // the texels w. A keyed copy reads the target only when a texel is the
    // key: the target lines of a span are rarely cached, and a load of one
    // stalls where a store does not.
    template <bool Partial>
    static POLY_AVX2 SOFTDRAW_INLINE __m128i Result16(const Avx2Setup& a, const uint8_t* dst, int32_t n, __m256i w) {
        const __m128i lo = _mm256_castsi256_si128(w), hi = _mm256_extracti128_si256(w, 1);
        if constexpr (Src::kAlpha)
            return AlphaApply16<Transparent>(Partial ? LoadPart16(dst, n) : simd::Load(dst), lo, hi);
        else
            return Direct16<Partial>(a, dst, n, _mm_packus_epi32(lo, hi));
    }

    // The same for eight direct texels s, one in each 16-bit lane.
    template <bool Partial>
    static POLY_AVX2 SOFTDRAW_INLINE __m128i Direct16(const Avx2Setup& a, const uint8_t* dst, int32_t n, __m128i s) {
        auto target = [dst, n] { return Partial ? LoadPart16(dst, n) : simd::Load(dst); };
        if constexpr (Mode == kModeCopy) {
            if constexpr (Transparent) {
                const __m128i hit = _mm_cmpeq_epi16(s, a.key);
                if (_mm_movemask_epi8(hit)) s = simd::Select(hit, target(), s);
            }
            return s;
        } else {
            return Apply16<Mode, Transparent>(a.p, a.key, target(), s);
        }
    }

    // Eight (Partial: the first n) kind-0 pixels at dst from the texels side by
    // side at t, as Result16 works them out from gathered ones.
    template <bool Partial>
    static POLY_AVX2 SOFTDRAW_INLINE __m128i UnitResult16(const Avx2Setup& a, const uint8_t* dst, int32_t n,
                                                          const uint8_t* t) {
        if constexpr (Src::kAlpha) {
            const __m256i w = Partial ? _mm256_maskload_epi32(reinterpret_cast<const int*>(t),
                                                              _mm256_cmpgt_epi32(_mm256_set1_epi32(n), LaneIndex()))
                                      : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
            return Result16<Partial>(a, dst, n, w);
        } else {
            return Direct16<Partial>(a, dst, n, Partial ? LoadPart16(t, n) : simd::Load(t));
        }
    }

    // A unit-step run (UnitStep): its texels side by side from t, read with
    // plain (masked at the end) loads instead of gathers; the rest as Body.
    static POLY_AVX2 SOFTDRAW_INLINE void UnitBody(const Avx2Setup& a, const uint8_t* t, uint8_t* dst, int32_t n) {
        if constexpr (Src::kKind == 1) {
            int32_t i = 0;
            for (; i + 8 <= n; i += 8, dst += 32, t += 32)
                Block32<false>(a.p, a.key, dst, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)),
                               _mm256_set1_epi32(-1));
            if (i < n) {
                const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), LaneIndex());
                Block32<true>(a.p, a.key, dst, _mm256_maskload_epi32(reinterpret_cast<const int*>(t), mask), mask);
            }
        } else {
            if (n < 8) {
                StorePart16(dst, n, UnitResult16<true>(a, dst, n, t));
                return;
            }
            // The last block over the last eight pixels, as in Body.
            uint8_t* const lastAt = dst + 2 * intptr_t(n - 8);
            const bool ragged = (n & 7) != 0;
            __m128i lastBlock = _mm_setzero_si128();
            if (ragged) lastBlock = UnitResult16<false>(a, lastAt, 8, t + intptr_t(n - 8) * Src::kBytes);
            for (int32_t i = 0; i + 8 <= n; i += 8, dst += 16, t += 8 * Src::kBytes)
                simd::Store(dst, UnitResult16<false>(a, dst, 8, t));
            if (ragged) simd::Store(lastAt, lastBlock);
        }
    }

    // For the walk of a span that leaves the source: one run inside it.
    static POLY_AVX2 void Run(const SpanConsts& k, uint8_t* dst, int32_t n, uint32_t u, uint32_t v, uint32_t du,
                              uint32_t dv) {
        Body(k, Avx2Setup::Make<Src>(k, du, dv), dst, n, u, v, du, dv);
    }

    static POLY_AVX2 SOFTDRAW_INLINE void Body(const SpanConsts& k, const Avx2Setup& a, uint8_t* dst, int32_t n,
                                               uint32_t u, uint32_t v, uint32_t du, uint32_t dv) {
        if (UnitStep(du, dv))
            return UnitBody(a, k.src + intptr_t(v >> 18) * k.srcPitch + intptr_t(u >> 18) * Src::kBytes, dst, n);
        if (!a.offsets32) return ScalarInside<Src, Op, Transparent>::Run(k, dst, n, u, v, du, dv);
        Lanes l = a.Start(u, v);
        int32_t i = 0;
        if constexpr (Src::kKind == 1) {
            for (; i + 8 <= n; i += 8, dst += 32, a.Step(&l))
                Block32<false>(a.p, a.key, dst, Texels32(a, l), _mm256_set1_epi32(-1));
            if (i < n) {
                const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), LaneIndex());
                Block32<true>(a.p, a.key, dst, PartTexels32(a, l, mask), mask);
            }
            return;
        } else {
            if (Src::kAlpha || a.words16) {
                if (n < 8) {
                    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), LaneIndex());
                    StorePart16(dst, n, Result16<true>(a, dst, n, Texels16<true>(a, l, mask)));
                    return;
                }
                // A run not a multiple of eight ends with a block over its last eight
                // pixels, worked out first from the target as it is (the block before
                // it may overlap it) and stored last.
                uint8_t* const lastAt = dst + 2 * intptr_t(n - 8);
                const bool ragged = (n & 7) != 0;
                __m128i lastBlock = _mm_setzero_si128();
                if (ragged) {
                    const Lanes t = a.Start(u + uint32_t(n - 8) * du, v + uint32_t(n - 8) * dv);
                    lastBlock = Result16<false>(a, lastAt, 8, Texels16<false>(a, t, a.edge));
                }
                for (; i + 8 <= n; i += 8, dst += 16, a.Step(&l))
                    simd::Store(dst, Result16<false>(a, dst, 8, Texels16<false>(a, l, a.edge)));
                if (ragged) simd::Store(lastAt, lastBlock);
                return;
            }
            // A source whose last word cannot be reached that way: offsets through memory.
            int32_t off[8];  // unaligned stores: the Windows x86_64 stack is only 16-byte aligned
            for (; i + 8 <= n; i += 8, dst += 16, a.Step(&l)) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(off), a.Offsets<2>(l));
                const uint8_t* s = k.src;
                __m128i t = _mm_setr_epi16(int16_t(Load16(s + off[0])), int16_t(Load16(s + off[1])), int16_t(Load16(s + off[2])),
                                           int16_t(Load16(s + off[3])), int16_t(Load16(s + off[4])), int16_t(Load16(s + off[5])),
                                           int16_t(Load16(s + off[6])), int16_t(Load16(s + off[7])));
                Put16<Mode, Transparent>(a.p, a.key, dst, t);
            }
        }
        ScalarInside<Src, Op, Transparent>::Run(k, dst, n - i, u + uint32_t(i) * du, v + uint32_t(i) * dv, du, dv);
    }
};

template <class Src, int Mode, bool Transparent>
POLY_SSE2 void Sse2Span(const SpanConsts& k, const SpanRow* rows, int32_t rowCount, uint32_t du, uint32_t dv) {
    WalkRows<Src, Sse2Inside<Src, Mode, Transparent>>(k, rows, rowCount, du, dv);
}

// A row wholly inside the source (nearly all of them) is drawn inline; the
// others are walked pixel by pixel up to the runs that are.
template <class Src, int Mode, bool Transparent>
POLY_AVX2 void Avx2Span(const SpanConsts& k, const SpanRow* rows, int32_t rowCount, uint32_t du, uint32_t dv) {
    using Inside = Avx2Inside<Src, Mode, Transparent>;
    constexpr int kDst = Src::kKind ? 4 : 2;
    // A copy that the target's stores cannot alias, so the per-draw values
    // stay in registers from row to row.
    const SpanConsts c = k;
    const Avx2Setup a = Avx2Setup::Make<Src>(c, du, dv);
    for (int32_t r = 0; r < rowCount; ++r) {
        const SpanRow row = rows[r];
        PrefetchAhead<kDst>(rows, r, rowCount);
        if (WholeSpanInside(c.widthFix, c.heightFix, row.count, row.u, row.v, du, dv))
            Inside::Body(c, a, row.dst, row.count, row.u, row.v, du, dv);
        else
            WalkSpan<Src, Inside>(k, row.dst, row.count, row.u, row.v, du, dv);
    }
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

}  // namespace pusher_engine

#else

namespace pusher_engine {

namespace softdraw {

SpanFn SelectWideSpan(int, int, SourceForm, const BlendParams&, bool, bool) { return nullptr; }

}  // namespace softdraw

}  // namespace pusher_engine

#endif
