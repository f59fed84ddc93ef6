// blend_simd.h - SSE2 forms of the opaque spans of every blend mode (internal).
//
// Bit-exact twins of the scalar operations in blend_ops.h. Four kind-1 pixels
// at a time: the plain and keyed copy, the blend by P, the add and subtract by
// P, the multiply, the inverted and the parameter-multiply blends, the
// full-strength add and subtract (byte-wise saturation for the MMX forms, the
// packed integer forms otherwise), the half blend, and the blend by each
// pixel's alpha. Eight kind-0 pixels at a time: every mode, keyed or not. Each
// span draws a few pixels alone until the destination is 16-byte aligned, then
// a vector at a time, and returns how many pixels it drew; the caller
// finishes the rest with the scalar operation. Without SSE2 (a plain i686
// build) every span draws nothing and the scalar code does it all.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/software/blend_ops.h"

// A file compiled for a baseline without SSE2 defines SOFTDRAW_SSE2_TARGET
// under a target pragma to use these in its run-time chosen kernels.
#if defined(__SSE2__) || defined(SOFTDRAW_SSE2_TARGET)
#include <emmintrin.h>
#define SOFTDRAW_HAVE_SSE2 1
#else
#define SOFTDRAW_HAVE_SSE2 0
#endif

namespace pusher_engine {

namespace softdraw {

#if SOFTDRAW_HAVE_SSE2

namespace simd {

SOFTDRAW_INLINE __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
SOFTDRAW_INLINE void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
SOFTDRAW_INLINE __m128i Select(__m128i mask, __m128i a, __m128i b) {  // mask ? a : b
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// (D * 256 + (X - D) * f) >> 8 per byte, given 2f in 16-bit lanes: that is
// D + floor((X - D) * f / 256), and (X - D) * 128 fits a signed lane, so one
// signed high-half multiply by 2f gives the floor. A lane whose f is 0 gives
// D back, which is how byte 3 is kept without a separate merge.
SOFTDRAW_INLINE __m128i Lerp8(__m128i d, __m128i x, __m128i f2Lo, __m128i f2Hi) {
    const __m128i zero = _mm_setzero_si128();
    __m128i dl = _mm_unpacklo_epi8(d, zero), dh = _mm_unpackhi_epi8(d, zero);
    __m128i xl = _mm_unpacklo_epi8(x, zero), xh = _mm_unpackhi_epi8(x, zero);
    __m128i rl = _mm_add_epi16(dl, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(xl, dl), 7), f2Lo));
    __m128i rh = _mm_add_epi16(dh, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(xh, dh), 7), f2Hi));
    return _mm_packus_epi16(rl, rh);
}

// dc + ((sc - dc) * a >> 8) per 16-bit lane, for channels of at most 6 bits
// and a up to 255: the product fits a signed lane, the arithmetic shift floors.
SOFTDRAW_INLINE __m128i TowardByAlpha(__m128i dc, __m128i sc, __m128i a) {
    return _mm_add_epi16(dc, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(sc, dc), a), 8));
}

// The 16-bit lanes of bytes 0 to 2 of two pixels (byte 3's lanes cleared).
SOFTDRAW_INLINE __m128i ColorLanes() { return _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1); }

// scale(P, s) = s * P / 255 per byte: for x below 65536, x / 255 is the
// high half of x * 0x8081 shifted right by 7.
SOFTDRAW_INLINE __m128i ScaleBytes(__m128i s, __m128i p) {
    const __m128i zero = _mm_setzero_si128(), magic = _mm_set1_epi16(int16_t(0x8081));
    __m128i l = _mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), p);
    __m128i h = _mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), p);
    return _mm_packus_epi16(_mm_srli_epi16(_mm_mulhi_epu16(l, magic), 7),
                            _mm_srli_epi16(_mm_mulhi_epu16(h, magic), 7));
}

SOFTDRAW_INLINE __m128i PackedAdd(__m128i d, __m128i y) {
    const __m128i mask = _mm_set1_epi32(0x00FEFEFF), carries = _mm_set1_epi32(0x01010100),
                  lows = _mm_set1_epi32(0x00010100);
    __m128i s = _mm_add_epi32(_mm_and_si128(d, mask), _mm_and_si128(y, mask));
    __m128i c = _mm_and_si128(s, carries);
    __m128i m = _mm_sub_epi32(c, _mm_srli_epi32(c, 8));
    return _mm_or_si128(_mm_or_si128(m, s), _mm_and_si128(_mm_or_si128(d, y), lows));
}

// (d | 0x01010100) - (y & yMask), saturated to 0 by the no-borrow bits.
SOFTDRAW_INLINE __m128i PackedSub(__m128i d, __m128i y, uint32_t yMask) {
    const __m128i guards = _mm_set1_epi32(0x01010100);
    __m128i t = _mm_sub_epi32(_mm_or_si128(d, guards), _mm_and_si128(y, _mm_set1_epi32(int(yMask))));
    __m128i c = _mm_and_si128(t, guards);
    return _mm_and_si128(_mm_sub_epi32(c, _mm_srli_epi32(c, 8)), t);
}

struct Params {
    __m128i p16;      // P in every 16-bit lane
    __m128i p2Rgb16;  // 2P in the lanes of bytes 0 to 2, 0 in those of byte 3
    explicit Params(const BlendParams& bp)
        : p16(_mm_set1_epi16(int16_t(bp.param))), p2Rgb16(_mm_and_si128(_mm_add_epi16(p16, p16), ColorLanes())) {}
};

// The operation of one opaque kind-1 pixel, four at a time.
template <class Op>
struct Kernel {
    static constexpr bool kHas = false;
};
template <>
struct Kernel<ModeOp<1, kModeCopy, false, false>> {
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params&, __m128i, __m128i s) { return s; }
};
template <>
struct Kernel<ModeOp<1, kModeAlpha, false, false>> {
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params& p, __m128i d, __m128i s) {
        return Lerp8(d, s, p.p2Rgb16, p.p2Rgb16);
    }
};
template <>
struct Kernel<ModeOp<1, kModeAdd, false, false>> {
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params& p, __m128i d, __m128i s) {
        return PackedAdd(d, ScaleBytes(s, p.p16));
    }
};
template <>
struct Kernel<ModeOp<1, kModeSub, false, false>> {
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params& p, __m128i d, __m128i s) {
        return PackedSub(d, ScaleBytes(s, p.p16), 0xFEFEFEFF);
    }
};
template <>
struct Kernel<HalfOp<1>> {
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params&, __m128i d, __m128i s) {
        const __m128i m = _mm_set1_epi32(0x007F7F7F);
        return _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(s, 1), m), _mm_and_si128(_mm_srli_epi32(d, 1), m));
    }
};
template <bool Add, bool Mmx>
struct Kernel<Full32Op<Add, Mmx>> {
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params&, __m128i d, __m128i s) {
        if constexpr (Mmx)
            return Add ? _mm_adds_epu8(d, s) : _mm_subs_epu8(d, s);
        else if constexpr (Add)
            return FullAdd(d, s);
        else
            return PackedSub(d, s, 0x00FEFEFF);
    }
    // Unlike the packed add of the rule: no OR of the lowest bits.
    static SOFTDRAW_INLINE __m128i FullAdd(__m128i d, __m128i s) {
        const __m128i mask = _mm_set1_epi32(0x00FEFEFF), carries = _mm_set1_epi32(0x01010100);
        __m128i t = _mm_add_epi32(_mm_and_si128(s, mask), _mm_and_si128(d, mask));
        __m128i k = _mm_and_si128(t, carries);
        return _mm_or_si128(_mm_sub_epi32(k, _mm_srli_epi32(k, 8)), t);
    }
};

// (D * S) >> 8 per colour byte (both at most 255: the product fits an
// unsigned lane), byte 3 of D kept.
SOFTDRAW_INLINE __m128i MulBytes(__m128i d, __m128i s) {
    const __m128i zero = _mm_setzero_si128();
    __m128i l = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero)), 8);
    __m128i h = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero)), 8);
    return Select(_mm_set1_epi32(int(0xFF000000)), d, _mm_packus_epi16(l, h));
}

template <>
struct Kernel<ModeOp<1, kModeMul, false, false>> {
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params&, __m128i d, __m128i s) { return MulBytes(d, s); }
};
template <>
struct Kernel<ModeOp<1, kModeInvAlpha, false, false>> {  // toward 255 - S by P
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params& p, __m128i d, __m128i s) {
        return Lerp8(d, _mm_xor_si128(s, _mm_set1_epi32(-1)), p.p2Rgb16, p.p2Rgb16);
    }
};
template <>
struct Kernel<ModeOp<1, kModeMulAlpha, false, false>> {  // toward (D * S) >> 8 by P
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params& p, __m128i d, __m128i s) {
        return Lerp8(d, MulBytes(d, s), p.p2Rgb16, p.p2Rgb16);
    }
};

// P * (x - d) / 255 truncated toward zero, added to d, per 16-bit lane: the
// magnitude times P stays below 65536, so the division is the same high-half
// multiply as in ScaleBytes.
SOFTDRAW_INLINE __m128i DeltaLanes(__m128i x, __m128i d, __m128i p) {
    const __m128i magic = _mm_set1_epi16(int16_t(0x8081));
    __m128i diff = _mm_sub_epi16(x, d);
    __m128i sign = _mm_srai_epi16(diff, 15);
    __m128i mag = _mm_sub_epi16(_mm_xor_si128(diff, sign), sign);
    __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(mag, p), magic), 7);
    return _mm_add_epi16(d, _mm_sub_epi16(_mm_xor_si128(q, sign), sign));
}

// The operation of one opaque kind-0 pixel, eight at a time.
template <class Op>
struct Kernel16 {
    static constexpr bool kHas = false;
};

// The channels of eight 5-6-5 pixels in 16-bit lanes, and back.
struct Channels565 {
    __m128i b, g, r;
    SOFTDRAW_INLINE explicit Channels565(__m128i v)
        : b(_mm_and_si128(v, _mm_set1_epi16(31))),
          g(_mm_and_si128(_mm_srli_epi16(v, 5), _mm_set1_epi16(63))),
          r(_mm_srli_epi16(v, 11)) {}
    SOFTDRAW_INLINE Channels565(__m128i b_, __m128i g_, __m128i r_) : b(b_), g(g_), r(r_) {}
    SOFTDRAW_INLINE __m128i Pack() const {
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b);
    }
};

// c * P / 255 of a 5- or 6-bit channel (the product stays below 65536).
SOFTDRAW_INLINE __m128i Scale16(__m128i c, __m128i p) {
    return _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(c, p), _mm_set1_epi16(int16_t(0x8081))), 7);
}

// The packed 16-bit add and subtract of one pixel per 16-bit lane: the
// single-pixel forms of PackedAdd16x2 / PackedSub16x2 (upper pixel 0). Their
// bit 16 (the red's carry, or its no-borrow guard) is the carry or borrow out
// of the lane, found from the operands' and the result's top bits; it
// saturates bits 11-15 as c - (c >> 5) would.
SOFTDRAW_INLINE __m128i PackedAdd565(__m128i d, __m128i y) {
    const __m128i mask = _mm_set1_epi16(int16_t(0xF7DF)), lows = _mm_set1_epi16(0x0820),
                  top = _mm_set1_epi16(int16_t(0xF800));
    __m128i a = _mm_and_si128(d, mask), b = _mm_and_si128(y, mask), s = _mm_add_epi16(a, b);
    __m128i out = _mm_srai_epi16(_mm_or_si128(_mm_and_si128(a, b), _mm_andnot_si128(s, _mm_or_si128(a, b))), 15);
    __m128i c = _mm_and_si128(s, lows);
    __m128i m = _mm_or_si128(_mm_sub_epi16(c, _mm_srli_epi16(c, 5)), _mm_and_si128(out, top));
    return _mm_or_si128(_mm_or_si128(m, s), _mm_and_si128(_mm_or_si128(d, y), lows));
}
SOFTDRAW_INLINE __m128i PackedSub565(__m128i d, __m128i y) {
    const __m128i mask = _mm_set1_epi16(int16_t(0xF7DF)), guards = _mm_set1_epi16(0x0820),
                  top = _mm_set1_epi16(int16_t(0xF800));
    __m128i a = _mm_or_si128(d, guards), b = _mm_and_si128(y, mask), t = _mm_sub_epi16(a, b);
    __m128i borrow = _mm_srai_epi16(_mm_or_si128(_mm_andnot_si128(a, b), _mm_andnot_si128(_mm_xor_si128(a, b), t)), 15);
    __m128i c = _mm_and_si128(t, guards);
    __m128i m = _mm_or_si128(_mm_sub_epi16(c, _mm_srli_epi16(c, 5)), _mm_andnot_si128(borrow, top));
    return _mm_and_si128(m, t);
}

template <>
struct Kernel16<ModeOp<0, kModeCopy, false, false>> {
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params&, __m128i, __m128i s) { return s; }
};
template <int Mode>
struct AddSub16 {  // D + or - (S * P / 255 per channel), packed
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params& p, __m128i d, __m128i s) {
        const Channels565 c(s);
        __m128i y = Channels565(Scale16(c.b, p.p16), Scale16(c.g, p.p16), Scale16(c.r, p.p16)).Pack();
        return Mode == kModeAdd ? PackedAdd565(d, y) : PackedSub565(d, y);
    }
};
template <>
struct Kernel16<ModeOp<0, kModeAdd, false, false>> : AddSub16<kModeAdd> {};
template <>
struct Kernel16<ModeOp<0, kModeSub, false, false>> : AddSub16<kModeSub> {};

// (D * S) >> width per channel.
SOFTDRAW_INLINE Channels565 Mul565(const Channels565& d, const Channels565& s) {
    return Channels565(_mm_srli_epi16(_mm_mullo_epi16(d.b, s.b), 5), _mm_srli_epi16(_mm_mullo_epi16(d.g, s.g), 6),
                       _mm_srli_epi16(_mm_mullo_epi16(d.r, s.r), 5));
}

// D + delta(P, X - D) per channel, packed.
SOFTDRAW_INLINE __m128i Toward565(const Channels565& d, const Channels565& x, const Params& p) {
    return Channels565(DeltaLanes(x.b, d.b, p.p16), DeltaLanes(x.g, d.g, p.p16), DeltaLanes(x.r, d.r, p.p16)).Pack();
}

template <>
struct Kernel16<ModeOp<0, kModeAlpha, false, false>> {  // D + delta(P, S - D) per channel
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params& p, __m128i d, __m128i s) {
        return Toward565(Channels565(d), Channels565(s), p);
    }
};

template <>
struct Kernel16<ModeOp<0, kModeMul, false, false>> {
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params&, __m128i d, __m128i s) {
        return Mul565(Channels565(d), Channels565(s)).Pack();
    }
};
template <>
struct Kernel16<ModeOp<0, kModeInvAlpha, false, false>> {  // D + delta(P, (max - S) - D)
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params& p, __m128i d, __m128i s) {
        const Channels565 dc(d);
        return Toward565(dc, Channels565(_mm_xor_si128(s, _mm_set1_epi16(-1))), p);
    }
};
template <>
struct Kernel16<ModeOp<0, kModeMulAlpha, false, false>> {  // D + delta(P, ((D * S) >> width) - D)
    static constexpr bool kHas = true;
    static SOFTDRAW_INLINE __m128i Apply(const Params& p, __m128i d, __m128i s) {
        const Channels565 dc(d);
        return Toward565(dc, Mul565(dc, Channels565(s)), p);
    }
};

}  // namespace simd

template <class Op>
constexpr bool kHasSpan32 = simd::Kernel<Op>::kHas;
template <class Op>
constexpr bool kHasSpan16 = simd::Kernel16<Op>::kHas;

// Opaque 16-bit pixels of a 2-byte source, eight at a time after an aligning
// head (at most 7 pixels, none when the target is not 2-byte aligned).
// With Keyed, pixels equal to the key are left as they were.
template <class Op, bool Keyed = false>
SOFTDRAW_INLINE int Span16(const BlendParams& bp, uint8_t* d, const uint8_t* s, int n, uint32_t key = 0) {
    uintptr_t a = reinterpret_cast<uintptr_t>(d);
    int head = (a & 1) ? 0 : int(((16 - (a & 15)) & 15) >> 1);
    if (head > n) head = n;
    int i = 0;
    for (; i < head; ++i) {
        uint32_t sv = Load16(s + 2 * i);
        if (!Keyed || sv != (key & 0xFFFF)) Op::Put(bp, d + 2 * i, sv, 0);
    }
    const simd::Params p(bp);
    const __m128i k = _mm_set1_epi16(int16_t(key));
    for (; i + 8 <= n; i += 8) {
        __m128i sv = simd::Load(s + 2 * i), dv = simd::Load(d + 2 * i);
        __m128i r = simd::Kernel16<Op>::Apply(p, dv, sv);
        if constexpr (Keyed) r = simd::Select(_mm_cmpeq_epi16(sv, k), dv, r);
        simd::Store(d + 2 * i, r);
    }
    return i;
}

// Pixels drawn one by one before the destination reaches a 16-byte boundary,
// so that no vector store straddles two cache lines (at most 3, none when the
// target is not even 4-byte aligned).
SOFTDRAW_INLINE int AlignHead32(const uint8_t* d, int n) {
    uintptr_t a = reinterpret_cast<uintptr_t>(d);
    if (a & 3) return 0;
    int head = int(((16 - (a & 15)) & 15) >> 2);
    return head < n ? head : n;
}

// Opaque 32-bit pixels of a 4-byte source; with Keyed, pixels equal to the
// key (all four bytes) are left as they were.
template <class Op, bool Keyed>
SOFTDRAW_INLINE int Span32(const BlendParams& bp, uint8_t* d, const uint8_t* s, int n, uint32_t key) {
    int i = 0;
    for (int head = AlignHead32(d, n); i < head; ++i) {
        uint32_t sv = Load32(s + 4 * i);
        if (!Keyed || sv != key) Op::Put(bp, d + 4 * i, sv, 0);
    }
    const simd::Params p(bp);
    const __m128i k = _mm_set1_epi32(int(key));
    for (; i + 4 <= n; i += 4) {
        __m128i sv = simd::Load(s + 4 * i), dv = simd::Load(d + 4 * i);
        __m128i r = simd::Kernel<Op>::Apply(p, dv, sv);
        if constexpr (Keyed) r = simd::Select(_mm_cmpeq_epi32(sv, k), dv, r);
        simd::Store(d + 4 * i, r);
    }
    return i;
}

// Mode 0 by each pixel's alpha (byte 3), four kind-1 pixels dv under their
// sources sv: (D * 256 + (S - D) * a) >> 8, byte 3 kept. With Opaque255,
// alpha 255 copies the whole pixel (alpha 0 gives D exactly, as a skipped
// pixel).
template <bool Opaque255>
SOFTDRAW_INLINE __m128i AlphaBlock32(__m128i dv, __m128i sv) {
    __m128i a32 = _mm_srli_epi32(sv, 24);
    __m128i a2 = _mm_add_epi32(a32, a32);
    __m128i a16 = _mm_or_si128(a2, _mm_slli_epi32(a2, 16));
    __m128i fLo = _mm_and_si128(_mm_unpacklo_epi32(a16, a16), simd::ColorLanes());
    __m128i fHi = _mm_and_si128(_mm_unpackhi_epi32(a16, a16), simd::ColorLanes());
    __m128i r = simd::Lerp8(dv, sv, fLo, fHi);
    if constexpr (Opaque255) r = simd::Select(_mm_cmpeq_epi32(a32, _mm_set1_epi32(255)), sv, r);
    return r;
}

// That blend over a short run of at least four pixels, whole: no aligning
// head, and the last four pixels worked out first from the target as it is
// and stored last, over the block before them. A run code's runs are short,
// and a head, a tail and a call each cost about as much as their pixels.
// Returns the pixels drawn: n.
template <bool Opaque255>
SOFTDRAW_INLINE int AlphaRun32(uint8_t* d, const uint8_t* s, int n) {
    uint8_t* const lastAt = d + 4 * (n - 4);
    const __m128i last = AlphaBlock32<Opaque255>(simd::Load(lastAt), simd::Load(s + 4 * (n - 4)));
    for (int i = 0; i + 4 < n; i += 4) simd::Store(d + 4 * i, AlphaBlock32<Opaque255>(simd::Load(d + 4 * i), simd::Load(s + 4 * i)));
    simd::Store(lastAt, last);
    return n;
}

// Eight kind-0 pixels dv toward the colours of their 4-byte alpha sources s0,
// s1 (colour in bytes 0-1, alpha in byte 2): each 5- or 6-bit channel
// d + ((s - d) * a >> 8). With Opaque255, alpha 255 copies the colour.
template <bool Opaque255>
SOFTDRAW_INLINE __m128i AlphaBlock16(__m128i dv, __m128i s0, __m128i s1) {
    const __m128i byte = _mm_set1_epi32(255), m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63);
    // Sign-extended low halves pack exactly into 16-bit lanes.
    const __m128i c = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(s0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(s1, 16), 16));
    const __m128i a = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(s0, 16), byte), _mm_and_si128(_mm_srli_epi32(s1, 16), byte));
    const __m128i b = simd::TowardByAlpha(_mm_and_si128(dv, m5), _mm_and_si128(c, m5), a);
    const __m128i g = simd::TowardByAlpha(_mm_and_si128(_mm_srli_epi16(dv, 5), m6), _mm_and_si128(_mm_srli_epi16(c, 5), m6), a);
    const __m128i r = simd::TowardByAlpha(_mm_srli_epi16(dv, 11), _mm_srli_epi16(c, 11), a);
    __m128i out = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b);
    if constexpr (Opaque255) out = simd::Select(_mm_cmpeq_epi16(a, _mm_set1_epi16(255)), c, out);
    return out;
}

// That blend over a short run of at least eight pixels, whole, as AlphaRun32
// does it. Returns the pixels drawn: n.
template <bool Opaque255>
SOFTDRAW_INLINE int AlphaRun16(uint8_t* d, const uint8_t* s, int n) {
    uint8_t* const lastAt = d + 2 * (n - 8);
    const uint8_t* const lastFrom = s + 4 * (n - 8);
    const __m128i last = AlphaBlock16<Opaque255>(simd::Load(lastAt), simd::Load(lastFrom), simd::Load(lastFrom + 16));
    for (int i = 0; i + 8 < n; i += 8)
        simd::Store(d + 2 * i, AlphaBlock16<Opaque255>(simd::Load(d + 2 * i), simd::Load(s + 4 * i), simd::Load(s + 4 * i + 16)));
    simd::Store(lastAt, last);
    return n;
}

// A copy of a short run of at least 16 bytes between images that do not
// overlap, inline (a call costs as much as such a run's moves): 16 bytes at a
// time, the last 16 over the block before them.
// Returns true: the run is copied.
SOFTDRAW_INLINE bool CopyRun(uint8_t* d, const uint8_t* s, size_t bytes) {
    const __m128i last = simd::Load(s + bytes - 16);
    for (size_t i = 0; i + 16 < bytes; i += 16) simd::Store(d + i, simd::Load(s + i));
    simd::Store(d + bytes - 16, last);
    return true;
}

// Kind-0 keyed copy, eight pixels at a time.
SOFTDRAW_INLINE int KeyedCopy16(uint8_t* d, const uint8_t* s, int n, uint32_t key) {
    const __m128i k = _mm_set1_epi16(int16_t(key));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i sv = simd::Load(s + 2 * i), dv = simd::Load(d + 2 * i);
        simd::Store(d + 2 * i, simd::Select(_mm_cmpeq_epi16(sv, k), dv, sv));
    }
    return i;
}

// Kind-0 copy of 4-byte alpha texels' colours (bytes 0-1), alpha ignored,
// eight pixels at a time.
SOFTDRAW_INLINE int NarrowCopy16(uint8_t* d, const uint8_t* s, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // Sign-extended low halves pack exactly into 16-bit lanes.
        const __m128i s0 = _mm_srai_epi32(_mm_slli_epi32(simd::Load(s + 4 * i), 16), 16);
        const __m128i s1 = _mm_srai_epi32(_mm_slli_epi32(simd::Load(s + 4 * i + 16), 16), 16);
        simd::Store(d + 2 * i, _mm_packs_epi32(s0, s1));
    }
    return i;
}

#else

inline int NarrowCopy16(uint8_t*, const uint8_t*, int) { return 0; }
template <bool Opaque255>
inline int AlphaRun32(uint8_t*, const uint8_t*, int) {
    return 0;
}
inline bool CopyRun(uint8_t*, const uint8_t*, size_t) { return false; }
template <bool Opaque255>
inline int AlphaRun16(uint8_t*, const uint8_t*, int) {
    return 0;
}

template <class Op>
constexpr bool kHasSpan32 = false;
template <class Op>
constexpr bool kHasSpan16 = false;
template <class Op, bool Keyed = false>
inline int Span16(const BlendParams&, uint8_t*, const uint8_t*, int, uint32_t = 0) {
    return 0;
}
template <class Op, bool Keyed>
inline int Span32(const BlendParams&, uint8_t*, const uint8_t*, int, uint32_t) {
    return 0;
}
inline int KeyedCopy16(uint8_t*, const uint8_t*, int, uint32_t) { return 0; }

#endif

}  // namespace softdraw

}  // namespace pusher_engine
