// simd_rows.cpp - the row kernels in plain, SSE2 and AVX2 forms and the
// run-time choice between them (see simd_rows.h).
//
// The wide forms are compiled with function-level target attributes, so the
// whole build keeps its baseline instruction set and only a processor that
// reports the extension runs them.
#include "engine/software/simd_rows.h"

#include <algorithm>
#include <cstring>

#include "engine/software/blend_ops.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The wide forms rely on GCC and Clang extensions: the per-function target attribute and the
// processor query builtins. With any other compiler or processor family this is 0, the SSE2 and
// AVX2 sections drop out, and KernelsOf has just the plain table to hand out.
#define SOFTDRAW_X86 1
#include <immintrin.h>

#include "engine/software/simd_lerp.h"
#else
// With 0 here DetectLevel below reports kSimdPlain, so the level logic at the end of the file
// works unchanged without the wide tables.
#define SOFTDRAW_X86 0
#endif

namespace pusher_engine {

namespace softdraw {
namespace {

// ---------------------------------------------------------------- plain forms (the reference)

// d + floor((s - d) * a / 256) for one channel value.
inline uint32_t Toward(uint32_t d, uint32_t s, uint32_t a) { return uint32_t((int32_t(d) * 256 + (int32_t(s) - int32_t(d)) * int32_t(a)) >> 8); }

// Blends the three colour bytes by the source's alpha in byte 3 and keeps the target's byte 3.
// Without opaque255 an alpha of 255 does not quite reach the source: from d = 0 to s = 255 it
// gives 255 * 255 >> 8 = 254. The SSE2 and AVX2 forms end in this loop for their leftover pixels,
// so all of them must round alike.
void AlphaBlend32Plain(uint8_t* d, const uint8_t* s, int n, bool opaque255) {
    for (int i = 0; i < n; ++i) {
        uint32_t sv = Load32(s + 4 * i), a = sv >> 24;
        // The whole source word is stored, so byte 3 of the target becomes 255 here, while the
        // blended path below keeps the target's own byte 3.
        if (opaque255 && a == 255) {
            Store32(d + 4 * i, sv);
            continue;
        }
        uint32_t dv = Load32(d + 4 * i), r = dv & 0xFF000000;
        for (int sh = 0; sh < 24; sh += 8) r |= Toward((dv >> sh) & 255, (sv >> sh) & 255, a) << sh;
        Store32(d + 4 * i, r);
    }
}

// The source has 4 bytes per pixel and the target 2: the 5-6-5 colour sits in the low 16 bits and
// the alpha in bits 16-23. Byte 3 of the source is ignored. That is why s advances by 4 * i and d
// by 2 * i, here and in the wide forms.
void AlphaBlend16Plain(uint8_t* d, const uint8_t* s, int n, bool opaque255) {
    for (int i = 0; i < n; ++i) {
        uint32_t sv = Load32(s + 4 * i), c = sv & 0xFFFF, a = (sv >> 16) & 255;
        if (opaque255 && a == 255) {
            Store16(d + 2 * i, c);
            continue;
        }
        uint32_t dv = Load16(d + 2 * i);
        // Toward lands between its two channel values, so a 5- or 6-bit channel stays in its range
        // and the parts can be joined without masking. Green from 0 to 63 at alpha 128 gives 63 *
        // 128 >> 8 = 31.
        uint32_t b = Toward(dv & 31, c & 31, a), g = Toward((dv >> 5) & 63, (c >> 5) & 63, a),
                 r = Toward(dv >> 11, c >> 11, a);
        Store16(d + 2 * i, b | g << 5 | r << 11);
    }
}

// Adds all four bytes, byte 3 included. Each byte is summed on its own, so an overflow is clamped
// rather than carried into the next: 200 + 100 = 300 is stored as 255.
void SaturatingAdd32Plain(uint8_t* d, const uint8_t* s, int n) {
    for (int i = 0; i < n; ++i) {
        uint32_t dv = Load32(d + 4 * i), sv = Load32(s + 4 * i), r = 0;
        for (int sh = 0; sh < 32; sh += 8) {
            uint32_t v = ((dv >> sh) & 255) + ((sv >> sh) & 255);
            r |= (v > 255 ? 255 : v) << sh;
        }
        Store32(d + 4 * i, r);
    }
}

// The row helpers hold the pixel loop apart from the row loop, so that the functions taking a
// pitch just step from row to row.
inline void Fill32RowPlain(uint8_t* d, uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Store32(d + 4 * i, value);
}
inline void Fill16RowPlain(uint8_t* d, uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Store16(d + 2 * i, value);
}
// The pitch is in bytes and is added after each row, so whatever lies between a row's last pixel
// and the next row stays untouched. A row count of 0 or less writes nothing.
void Fill32Plain(uint8_t* d, intptr_t dPitch, uint32_t value, int n, int rows) {
    for (; rows > 0; --rows, d += dPitch) Fill32RowPlain(d, value, n);
}
void Fill16Plain(uint8_t* d, intptr_t dPitch, uint32_t value, int n, int rows) {
    for (; rows > 0; --rows, d += dPitch) Fill16RowPlain(d, value, n);
}

// The packed step of two pixels in one word, or of one pixel (upper half 0).
inline uint32_t PairStep(uint32_t d, uint32_t y, bool sub) { return sub ? PackedSub16x2(d, y) : PackedAdd16x2(d, y); }

// Works through the row in pairs counted from its first pixel. The pairing shows in the result,
// because a carry or borrow out of the lower pixel's red reaches the lowest blue bit of the upper
// one. Any other form of this kernel must therefore group the same pixels. A negative key means
// that no colour is left out.
void Packed16Plain(uint8_t* d, const uint8_t* s, int n, bool sub, int32_t key) {
    const bool keyed = key >= 0;
    int x = 0;
    for (; x + 1 < n; x += 2) {
        uint8_t* dp = d + 2 * x;
        uint32_t s0 = Load16(s + 2 * x), s1 = Load16(s + 2 * x + 2);
        bool draw0 = !keyed || s0 != uint32_t(key), draw1 = !keyed || s1 != uint32_t(key);
        // Both pixels are packed into one word, the first in the low half. The shifted value
        // passed to the second store carries the upper pixel in its low 16 bits.
        if (draw0 && draw1) {
            uint32_t r = PairStep(Load16(dp) | Load16(dp + 2) << 16, s0 | s1 << 16, sub);
            Store16(dp, r);
            Store16(dp + 2, r >> 16);
        } else if (draw0) {
            // With its partner left out, a pixel takes the step alone with an upper half of 0, so
            // the skipped pixel has no influence on it.
            Store16(dp, PairStep(Load16(dp), s0, sub));
        } else if (draw1) {
            Store16(dp + 2, PairStep(Load16(dp + 2), s1, sub));
        }
    }
    // An odd width leaves one pixel without a partner, which goes through the single step like a
    // pixel whose partner matches the key.
    if (x < n) {
        uint32_t s0 = Load16(s + 2 * x);
        if (!keyed || s0 != uint32_t(key)) Store16(d + 2 * x, PairStep(Load16(d + 2 * x), s0, sub));
    }
}

// The weights add up to 63, so level 63 returns s and level 0 returns d exactly. The level must
// lie in 0 to 63, since 63 - level is unsigned and would wrap above that. For s = 31, d = 0 and
// level 32 it is 992 / 63 = 15, truncated.
inline uint32_t Mix6(uint32_t s, uint32_t d, uint32_t level) { return (s * level + d * (63 - level)) / 63; }

// Each channel is mixed by itself in its own width. The key is compared with the raw 16-bit source
// pixel before any unpacking, and a match leaves the target pixel unwritten.
void Lerp16Plain(uint8_t* d, const uint8_t* s, int n, int level, int32_t key) {
    const uint32_t a = uint32_t(level);
    for (int i = 0; i < n; ++i) {
        uint32_t sv = Load16(s + 2 * i);
        if (key >= 0 && sv == uint32_t(key)) continue;
        uint32_t dv = Load16(d + 2 * i);
        Store16(d + 2 * i, Mix6(sv & 31, dv & 31, a) | Mix6((sv >> 5) & 63, (dv >> 5) & 63, a) << 5 |
                               Mix6(sv >> 11, dv >> 11, a) << 11);
    }
}

// Halves each pixel before adding. The shift moves the lowest bit of red into green and of green
// into blue, and the mask 0x7BEF clears those places. The halves then add up without a carry
// between channels. The dropped low bits are not made up for: white on white, 0xFFFF, gives 0x7BEF
// + 0x7BEF = 0xF7DE.
inline void Half16RowPlain(uint8_t* d, const uint8_t* s, int n, int32_t key) {
    for (int i = 0; i < n; ++i) {
        uint32_t sv = Load16(s + 2 * i);
        if (key >= 0 && sv == uint32_t(key)) continue;
        Store16(d + 2 * i, ((sv >> 1) & 0x7BEF) + ((Load16(d + 2 * i) >> 1) & 0x7BEF));
    }
}

void Half16Plain(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows, int32_t key) {
    for (; rows > 0; --rows, d += dPitch, s += sPitch) Half16RowPlain(d, s, n, key);
}

// Here p is a weight out of 256: 0 keeps the target's colour and 256 replaces it. For a target
// byte 200, a colour byte 100 and p = 64 the result is (200 * 192 + 100 * 64) >> 8 = 175. The
// target's byte 3 is carried over and that of the colour is ignored.
void LerpFill32Plain(uint8_t* d, uint32_t color, uint32_t p, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t dv = Load32(d + 4 * i);
        uint32_t r = dv & 0xFF000000;
        for (int sh = 0; sh < 24; sh += 8) r |= ((((dv >> sh) & 255) * (256 - p) + ((color >> sh) & 255) * p) >> 8) << sh;
        Store32(d + 4 * i, r);
    }
}

// The mask drops the bit that falls in from the byte above and clears byte 3 of both halves, so
// the stored pixel has byte 3 = 0. Two bytes of 255 give 127 + 127 = 254.
inline void Half32RowPlain(uint8_t* d, const uint8_t* s, int n) {
    for (int i = 0; i < n; ++i) Store32(d + 4 * i, ((Load32(s + 4 * i) >> 1) & 0x007F7F7F) + ((Load32(d + 4 * i) >> 1) & 0x007F7F7F));
}

void Half32Plain(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows) {
    for (; rows > 0; --rows, d += dPitch, s += sPitch) Half32RowPlain(d, s, n);
}

// Works on all four bytes, so byte 3 of the target is added to or subtracted from as well, which
// differs from the half and lerp kernels above.
inline void Saturating32RowPlain(uint8_t* d, const uint8_t* s, int n, bool sub) {
    for (int i = 0; i < n; ++i) {
        const uint32_t dv = Load32(d + 4 * i), sv = Load32(s + 4 * i);
        Store32(d + 4 * i, sub ? SatSubBytes(dv, sv) : SatAddBytes(dv, sv));
    }
}

void Saturating32Plain(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows, bool sub) {
    for (; rows > 0; --rows, d += dPitch, s += sPitch) Saturating32RowPlain(d, s, n, sub);
}

// Pixels `from` to c.n of a sampled row, through the columns.
void SampleColumns(uint8_t* d, const uint8_t* row, const SampledColumns& c, int from) {
    // The entries of cols are byte offsets into the source row, not pixel numbers, so they are
    // added unscaled while the target index is multiplied by the pixel size. A size other than 4
    // is handled as 2 bytes.
    if (c.bytes == 4) {
        for (int i = from; i < c.n; ++i) Store32(d + 4 * i, Load32(row + c.cols[i]));
    } else {
        for (int i = from; i < c.n; ++i) Store16(d + 2 * i, Load16(row + c.cols[i]));
    }
}

// Starts at pixel 0 and reads nothing of the block plan, so it works whether or not
// PlanSampledBlocks found one.
void SampleRowPlain(uint8_t* d, const uint8_t* row, const SampledColumns& c) { SampleColumns(d, row, c, 0); }

// The initialisers go by position and must follow the member order of RowKernels. Several entries
// share a signature, such as the two fills, so swapping them would still compile and quietly draw
// wrong pixels.
constexpr RowKernels kPlain = {AlphaBlend32Plain, AlphaBlend16Plain, SaturatingAdd32Plain, Fill32Plain,
                               Fill16Plain, Packed16Plain, Lerp16Plain, Half16Plain,
                               LerpFill32Plain, Half32Plain, Saturating32Plain, SampleRowPlain};

#if SOFTDRAW_X86

// ---------------------------------------------------------------- SSE2

#define SSE2_FN __attribute__((target("sse2")))

// Four pixels at a time with unaligned loads and stores, so neither row needs a particular
// alignment. Both inputs are read before the store, and the last 0 to 3 pixels go to the plain
// form.
SSE2_FN void AlphaBlend32Sse2(uint8_t* d, const uint8_t* s, int n, bool opaque255) {
    int i = 0;
    const __m128i full = _mm_set1_epi32(255);
    for (; i + 4 <= n; i += 4) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i));
        __m128i r = lerp::AlphaLerp4(dv, sv);
        if (opaque255) {
            // Comparing whole 32-bit lanes gives a mask of all ones or all zeros per pixel, so an
            // opaque pixel takes the source's byte 3 too, just as the plain form stores it.
            __m128i opaque = _mm_cmpeq_epi32(_mm_srli_epi32(sv, 24), full);
            r = _mm_or_si128(_mm_and_si128(opaque, sv), _mm_andnot_si128(opaque, r));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), r);
    }
    AlphaBlend32Plain(d + 4 * i, s + 4 * i, n - i, opaque255);
}

// Eight 16-bit pixels from eight 4-byte sources: colours and alphas in 16-bit
// lanes, then each 5- or 6-bit channel d + ((s - d) * a >> 8) (the product
// fits a signed lane; the arithmetic shift floors it).
SSE2_FN inline __m128i Toward16(__m128i dc, __m128i sc, __m128i a) {
    // The widest case is a green difference of 63 at alpha 255: 63 * 255 = 16065, well inside a
    // signed 16-bit lane. A negative difference needs the arithmetic shift, as a logical one would
    // turn it into a large positive step.
    return _mm_add_epi16(dc, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(sc, dc), a), 8));
}
SSE2_FN inline __m128i Lerp565(__m128i dv, __m128i c, __m128i a) {
    const __m128i m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63);
    __m128i b = Toward16(_mm_and_si128(dv, m5), _mm_and_si128(c, m5), a);
    __m128i g = Toward16(_mm_and_si128(_mm_srli_epi16(dv, 5), m6), _mm_and_si128(_mm_srli_epi16(c, 5), m6), a);
    // Red is taken with a logical shift and needs no mask: zeros come in from the top even when
    // the lane's top bit is set, so red 31 stays 31 rather than turning negative.
    __m128i r = Toward16(_mm_srli_epi16(dv, 11), _mm_srli_epi16(c, 11), a);
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b);
}

SSE2_FN void AlphaBlend16Sse2(uint8_t* d, const uint8_t* s, int n, bool opaque255) {
    int i = 0;
    const __m128i byte = _mm_set1_epi32(255), full = _mm_set1_epi16(255);
    for (; i + 8 <= n; i += 8) {
        __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i + 16));
        // Sign-extended low halves pack exactly into 16-bit lanes.
        __m128i c = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(s0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(s1, 16), 16));
        // The mask removes byte 3 of the source, which leaves values up to 255, so the signed pack
        // narrows them without saturating. Each alpha ends up in the same lane as its colour in c.
        __m128i a = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(s0, 16), byte), _mm_and_si128(_mm_srli_epi32(s1, 16), byte));
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * i));
        __m128i r = Lerp565(dv, c, a);
        if (opaque255) {
            __m128i opaque = _mm_cmpeq_epi16(a, full);
            r = _mm_or_si128(_mm_and_si128(opaque, c), _mm_andnot_si128(opaque, r));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), r);
    }
    AlphaBlend16Plain(d + 2 * i, s + 4 * i, n - i, opaque255);
}

SSE2_FN void SaturatingAdd32Sse2(uint8_t* d, const uint8_t* s, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i));
        // The saturating instruction clamps each unsigned byte at 255, the same as the explicit
        // test in the plain form, and covers byte 3 too.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_adds_epu8(dv, sv));
    }
    SaturatingAdd32Plain(d + 4 * i, s + 4 * i, n - i);
}

// A fill writes lines the target's earlier draws have long left the nearer caches for,
// and each must be fetched before it is written: every 64 bytes the line a pitch on (the
// next row's, the last row its own) is asked for ahead, which keeps more fetches in flight
// than the processor's own prefetch, which stops at each row's end and page boundary.

// Rows of `bytes` bytes (at least 16) of the pattern v from d on, each a pitch after the
// one before; d and the pitch on pixel boundaries of a pixel size dividing 16, so that
// the pattern keeps its phase at any 16-byte boundary.
SSE2_FN void FillRowsSse2(uint8_t* d, intptr_t dPitch, size_t bytes, int rows, __m128i v) {
    for (; rows > 0; --rows, d += dPitch) {
        const intptr_t ahead = rows > 1 ? dPitch : 0;
        uint8_t* const end = d + bytes;
        // This unaligned store covers the row from its start up to the first 16-byte boundary, so
        // the aligned stores can begin there. It needs a row of at least 16 bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        // Rounds to the first boundary after d. If d is on a boundary already, this gives d + 16,
        // which skips just the block stored above. For d at 4 past a boundary it is d + 12, still
        // inside that block, so no gap is left.
        uint8_t* a = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(d) + 16) & ~uintptr_t(15));
        for (; a + 64 <= end; a += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(a + ahead), _MM_HINT_T0);
            for (int i = 0; i < 64; i += 16) _mm_store_si128(reinterpret_cast<__m128i*>(a + i), v);
        }
        for (; a + 16 <= end; a += 16) _mm_store_si128(reinterpret_cast<__m128i*>(a), v);
        // Ends the row exactly at its last byte by overlapping what was already written. For d at
        // offset 4 and 40 bytes, the row ends at 44: stores go to 4, 16 and then 28. The overlap
        // is harmless because the pattern has the same phase at each of these places.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 16), v);
    }
}
SSE2_FN void Fill32Sse2(uint8_t* d, intptr_t dPitch, uint32_t value, int n, int rows) {
    // Fewer than 4 pixels are less than 16 bytes, and the closing store at end - 16 would begin
    // before the row. The low bits of address and pitch are tested together, because an odd pitch
    // would put a later row off the pixel grid and break the pattern's phase.
    if (n < 4 || ((reinterpret_cast<uintptr_t>(d) | uintptr_t(dPitch)) & 3)) return Fill32Plain(d, dPitch, value, n, rows);
    FillRowsSse2(d, dPitch, size_t(n) * 4, rows, _mm_set1_epi32(int(value)));
}
SSE2_FN void Fill16Sse2(uint8_t* d, intptr_t dPitch, uint32_t value, int n, int rows) {
    // Eight 2-byte pixels make the 16 bytes FillRowsSse2 needs, and here an even address and pitch
    // are enough to keep the pattern in phase.
    if (n < 8 || ((reinterpret_cast<uintptr_t>(d) | uintptr_t(dPitch)) & 1)) return Fill16Plain(d, dPitch, value, n, rows);
    FillRowsSse2(d, dPitch, size_t(n) * 2, rows, _mm_set1_epi16(int16_t(value)));
}

// The packed steps of two pixels per 32-bit lane. The 64-bit forms keep the
// upper red's carry (add) or no-borrow guard (subtract) in bit 32; here it is
// the carry or borrow out of bit 31, found from the operands' and result's
// top bits, and it saturates bits 27-31 as c - (c >> 5) would.
SSE2_FN inline __m128i PairAdd4(__m128i d, __m128i y) {
    // The mask clears the lowest bit of green and red in both pixels and of the upper pixel's blue
    // (bits 5, 11, 16, 21 and 27). Each cleared place receives the carry of the channel below it,
    // so a single 32-bit addition serves six channels.
    const __m128i mask = _mm_set1_epi32(int(0xF7DEF7DF)), carries = _mm_set1_epi32(0x08210820),
                  lows = _mm_set1_epi32(0x08200820), top = _mm_set1_epi32(int(0xF8000000));
    __m128i a = _mm_and_si128(d, mask), b = _mm_and_si128(y, mask), s = _mm_add_epi32(a, b);
    // The top bit of this expression is the carry out of bit 31: set when both operands have the
    // bit, or when one has it and the sum does not. The arithmetic shift spreads it over the lane,
    // so it can select the upper red's five bits.
    __m128i out = _mm_srai_epi32(_mm_or_si128(_mm_and_si128(a, b), _mm_andnot_si128(s, _mm_or_si128(a, b))), 31);
    __m128i c = _mm_and_si128(s, carries);
    // Each carry turns into ones across the channel that overflowed. For 0xF800 + 0x1000 the
    // masked sum is 0x10000, and 0x10000 - 0x800 = 0xF800 fills the lower red. Bit 16 of the sum
    // stays set and becomes the upper pixel's lowest blue bit.
    __m128i m = _mm_or_si128(_mm_sub_epi32(c, _mm_srli_epi32(c, 5)), _mm_and_si128(out, top));
    // Puts back the lowest bits of green and red, joined by OR instead of added. Bit 16 is not in
    // lows, so the upper pixel's own lowest blue bit does not count when the two pixels go as a
    // pair.
    return _mm_or_si128(_mm_or_si128(m, s), _mm_and_si128(_mm_or_si128(d, y), lows));
}
SSE2_FN inline __m128i PairSub4(__m128i d, __m128i y) {
    const __m128i mask = _mm_set1_epi32(int(0xF7DEF7DF)), guards = _mm_set1_epi32(0x08210820),
                  top = _mm_set1_epi32(int(0xF8000000));
    // The guard bits are set in the target and cleared in the source, so each channel can borrow
    // from the guard above it and no further. A guard still set in t means that the channel below
    // it did not go under zero.
    __m128i a = _mm_or_si128(d, guards), b = _mm_and_si128(y, mask), t = _mm_sub_epi32(a, b);
    // The top bit is the borrow out of bit 31: set when b has the bit and a does not, or when they
    // are equal there and the difference has it. It stands in for a guard above the upper red.
    __m128i borrow =
        _mm_srai_epi32(_mm_or_si128(_mm_andnot_si128(a, b), _mm_andnot_si128(_mm_xor_si128(a, b), t)), 31);
    __m128i c = _mm_and_si128(t, guards);
    // Here the ones mark channels that did not borrow, the reverse of the addition, so the final
    // AND keeps those and sets the others to 0. Bits 5 and 21 lie outside the mask, so the lowest
    // green bit comes out 0: 0xFFFF minus 0 gives 0xFFDF.
    __m128i m = _mm_or_si128(_mm_sub_epi32(c, _mm_srli_epi32(c, 5)), _mm_andnot_si128(borrow, top));
    return _mm_and_si128(m, t);
}
SSE2_FN inline __m128i Select128(__m128i mask, __m128i a, __m128i b) {  // mask ? a : b
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

template <bool Sub>
SSE2_FN inline __m128i Pair4(__m128i d, __m128i y) {
    return Sub ? PairSub4(d, y) : PairAdd4(d, y);
}

// Sub and Keyed are template arguments, so the choices are settled at compile time and the loop
// has no branch on them.
template <bool Sub, bool Keyed>
SSE2_FN void Packed16Sse2T(uint8_t* d, const uint8_t* s, int n, int32_t key) {
    // Without a key, k holds a meaningless value, which does no harm because just the Keyed branch
    // uses it.
    const __m128i k = _mm_set1_epi16(int16_t(key)), upper = _mm_set1_epi32(int(0xFFFF0000));
    int i = 0;
    // Eight pixels are four pairs counted from the row's start, the same pairs Packed16Plain
    // forms.
    for (; i + 8 <= n; i += 8) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * i));
        __m128i r = Pair4<Sub>(dv, sv);
        if (Keyed) {
            // An upper pixel whose partner is not drawn takes the single step.
            __m128i isKey = _mm_cmpeq_epi16(sv, k);
            // Copies the lower pixel's match over its whole 32-bit lane, so that the upper pixel
            // can see whether its partner is left out.
            __m128i lowKey = _mm_srai_epi32(_mm_slli_epi32(isKey, 16), 16);
            // Moves the upper pixel down with zeros above it, takes the step, and moves it back.
            // Down there its lowest blue bit is not masked off and no carry comes from below,
            // which matches the plain single step.
            __m128i alone = _mm_slli_epi32(Pair4<Sub>(_mm_srli_epi32(dv, 16), _mm_srli_epi32(sv, 16)), 16);
            r = Select128(_mm_and_si128(lowKey, upper), alone, r);
            // Must follow the line above, since an upper pixel that matches the key itself may
            // just have received the single step. A lower pixel whose partner matches needs no
            // special case: carries and borrows run upward, so its half of the pair result already
            // equals the single step.
            r = Select128(isKey, dv, r);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), r);
    }
    Packed16Plain(d + 2 * i, s + 2 * i, n - i, Sub, key);  // i is even: the pairs go on as they were
}
SSE2_FN void Packed16Sse2(uint8_t* d, const uint8_t* s, int n, bool sub, int32_t key) {
    if (key >= 0)
        sub ? Packed16Sse2T<true, true>(d, s, n, key) : Packed16Sse2T<false, true>(d, s, n, key);
    else
        sub ? Packed16Sse2T<true, false>(d, s, n, key) : Packed16Sse2T<false, false>(d, s, n, key);
}

// v / 63 for v up to 63 * 63: the high half of v * 0x8209, shifted right by 5.
SSE2_FN inline __m128i Mix6x8(__m128i s, __m128i d, __m128i a, __m128i na) {
    // Both products together are at most 63 * 63 = 3969, so the 16-bit lanes do not overflow. The
    // multiplier is 2^21 / 63 rounded up, which keeps exact multiples from falling one short: 3969
    // * 33289 >> 16 = 2016, and 2016 >> 5 = 63.
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, na));
    return _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(int16_t(0x8209))), 5);
}

SSE2_FN void Lerp16Sse2(uint8_t* d, const uint8_t* s, int n, int level, int32_t key) {
    const __m128i a = _mm_set1_epi16(int16_t(level)), na = _mm_set1_epi16(int16_t(63 - level)),
                  m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63), k = _mm_set1_epi16(int16_t(key));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * i));
        __m128i b = Mix6x8(_mm_and_si128(sv, m5), _mm_and_si128(dv, m5), a, na);
        __m128i g = Mix6x8(_mm_and_si128(_mm_srli_epi16(sv, 5), m6), _mm_and_si128(_mm_srli_epi16(dv, 5), m6), a, na);
        __m128i r = Mix6x8(_mm_srli_epi16(sv, 11), _mm_srli_epi16(dv, 11), a, na);
        __m128i out = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b);
        // The test on key is needed because a key of -1 becomes 0xFFFF in k, and without it white
        // source pixels would be skipped in an unkeyed draw.
        if (key >= 0) out = Select128(_mm_cmpeq_epi16(sv, k), dv, out);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), out);
    }
    Lerp16Plain(d + 2 * i, s + 2 * i, n - i, level, key);
}

// The shifts work in 16-bit lanes, so no bit passes between neighbouring pixels and 0x7BEF is
// needed just for the channel borders inside each pixel.
SSE2_FN inline void Half16RowSse2(uint8_t* d, const uint8_t* s, int n, int32_t key) {
    const __m128i m = _mm_set1_epi16(0x7BEF), k = _mm_set1_epi16(int16_t(key));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * i));
        __m128i out = _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(sv, 1), m), _mm_and_si128(_mm_srli_epi16(dv, 1), m));
        if (key >= 0) out = Select128(_mm_cmpeq_epi16(sv, k), dv, out);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), out);
    }
    Half16RowPlain(d + 2 * i, s + 2 * i, n - i, key);
}

SSE2_FN void Half16Sse2(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows, int32_t key) {
    for (; rows > 0; --rows, d += dPitch, s += sPitch) Half16RowSse2(d, s, n, key);
}

// Two pixels' bytes widened to 16-bit lanes, times the weights, plus the colour's share,
// shifted back: every lane stays below 65536 (D * (256 - P) + C * P <= 255 * 256).
SSE2_FN inline __m128i LerpFillHalf(__m128i wide, __m128i weight, __m128i share) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(wide, weight), share), 8);
}

SSE2_FN void LerpFill32Sse2(uint8_t* d, uint32_t color, uint32_t p, int n) {
    // Lanes b, g, r, byte 3 of two pixels: weights 256 - P (256 for byte 3, kept) and the
    // colour's share C * P (0 for byte 3).
    const short w = short(256 - p);
    const __m128i weight = _mm_setr_epi16(w, w, w, 256, w, w, w, 256);
    // A share can be as large as 255 * 256 = 65280, beyond a signed short. The cast keeps its 16
    // bits, and LerpFillHalf shifts logically, so the lane is read as unsigned again.
    const short b = short((color & 255) * p), g = short(((color >> 8) & 255) * p), r = short(((color >> 16) & 255) * p);
    const __m128i share = _mm_setr_epi16(b, g, r, 0, b, g, r, 0), zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i));
        __m128i lo = LerpFillHalf(_mm_unpacklo_epi8(dv, zero), weight, share);
        __m128i hi = LerpFillHalf(_mm_unpackhi_epi8(dv, zero), weight, share);
        // After the shift by 8 each lane is at most 255, so the saturating pack changes no value.
        // Byte 3 was multiplied by 256 and shifted back, and returns as it was.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_packus_epi16(lo, hi));
    }
    LerpFill32Plain(d + 4 * i, color, p, n - i);
}

SSE2_FN inline void Half32RowSse2(uint8_t* d, const uint8_t* s, int n) {
    const __m128i mask = _mm_set1_epi32(0x007F7F7F);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i));
        // The masked halves are at most 127 per byte, so the 32-bit addition cannot carry from one
        // byte into the next.
        __m128i r = _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(sv, 1), mask), _mm_and_si128(_mm_srli_epi32(dv, 1), mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), r);
    }
    Half32RowPlain(d + 4 * i, s + 4 * i, n - i);
}

SSE2_FN void Half32Sse2(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows) {
    for (; rows > 0; --rows, d += dPitch, s += sPitch) Half32RowSse2(d, s, n);
}

template <bool Sub>
SSE2_FN inline __m128i Saturate16Bytes(__m128i d, __m128i s) {
    // Subtraction clamps at 0 and addition at 255 for each unsigned byte. Sub is a constant in
    // each instance, so one of the two calls remains.
    return Sub ? _mm_subs_epu8(d, s) : _mm_adds_epu8(d, s);
}

template <bool Sub>
SSE2_FN inline void Saturating32RowSse2(uint8_t* d, const uint8_t* s, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), Saturate16Bytes<Sub>(dv, sv));
    }
    Saturating32RowPlain(d + 4 * i, s + 4 * i, n - i, Sub);
}

template <bool Sub>
SSE2_FN void Saturating32Sse2T(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows) {
    for (; rows > 0; --rows, d += dPitch, s += sPitch) Saturating32RowSse2<Sub>(d, s, n);
}

SSE2_FN void Saturating32Sse2(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows, bool sub) {
    // The direction is chosen once for the whole rectangle, ahead of both loops.
    sub ? Saturating32Sse2T<true>(d, dPitch, s, sPitch, n, rows) : Saturating32Sse2T<false>(d, dPitch, s, sPitch, n, rows);
}

// Sampling uses the plain form at this level, because the byte shuffle of the block form is not
// part of SSE2. The order of the entries must again match RowKernels.
constexpr RowKernels kSse2 = {AlphaBlend32Sse2, AlphaBlend16Sse2, SaturatingAdd32Sse2, Fill32Sse2,
                              Fill16Sse2, Packed16Sse2, Lerp16Sse2, Half16Sse2,
                              LerpFill32Sse2, Half32Sse2, Saturating32Sse2, SampleRowPlain};

// ---------------------------------------------------------------- AVX2

#define AVX2_FN __attribute__((target("avx2")))

// Up to 7 pixels remain after the loop. The SSE2 form takes four of them if it can and passes the
// rest to the plain form.
AVX2_FN void AlphaBlend32Avx2(uint8_t* d, const uint8_t* s, int n, bool opaque255) {
    int i = 0;
    const __m256i full = _mm256_set1_epi32(255);
    for (; i + 8 <= n; i += 8) {
        __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * i));
        __m256i r = lerp::AlphaLerp8(dv, sv);
        if (opaque255) r = _mm256_blendv_epi8(r, sv, _mm256_cmpeq_epi32(_mm256_srli_epi32(sv, 24), full));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), r);
    }
    _mm256_zeroupper();  // the tail runs SSE code: no transition penalty
    AlphaBlend32Sse2(d + 4 * i, s + 4 * i, n - i, opaque255);
}

AVX2_FN inline __m256i Toward16x16(__m256i dc, __m256i sc, __m256i a) {
    return _mm256_add_epi16(dc, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(sc, dc), a), 8));
}

AVX2_FN void AlphaBlend16Avx2(uint8_t* d, const uint8_t* s, int n, bool opaque255) {
    int i = 0;
    const __m256i byte = _mm256_set1_epi32(255), full = _mm256_set1_epi16(255), m5 = _mm256_set1_epi16(31),
                  m6 = _mm256_set1_epi16(63);
    for (; i + 16 <= n; i += 16) {
        __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i + 32));
        // The pack interleaves the halves; the permutation puts the pixels back in order.
        __m256i c = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(s0, 16), 16), _mm256_srai_epi32(_mm256_slli_epi32(s1, 16), 16)),
            0xD8);
        // The same permutation as for the colours, or alphas would meet the wrong pixels. The pack
        // leaves the quarters as low s0, low s1, high s0, high s1; 0xD8 picks 0, 2, 1, 3, which
        // restores s0 whole and then s1 whole.
        __m256i a = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(s0, 16), byte), _mm256_and_si256(_mm256_srli_epi32(s1, 16), byte)),
            0xD8);
        __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 2 * i));
        __m256i b = Toward16x16(_mm256_and_si256(dv, m5), _mm256_and_si256(c, m5), a);
        __m256i g = Toward16x16(_mm256_and_si256(_mm256_srli_epi16(dv, 5), m6), _mm256_and_si256(_mm256_srli_epi16(c, 5), m6), a);
        __m256i r = Toward16x16(_mm256_srli_epi16(dv, 11), _mm256_srli_epi16(c, 11), a);
        __m256i out = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(r, 11), _mm256_slli_epi16(g, 5)), b);
        if (opaque255) out = _mm256_blendv_epi8(out, c, _mm256_cmpeq_epi16(a, full));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i), out);
    }
    _mm256_zeroupper();  // the tail runs SSE code: no transition penalty
    AlphaBlend16Sse2(d + 2 * i, s + 4 * i, n - i, opaque255);
}

AVX2_FN void SaturatingAdd32Avx2(uint8_t* d, const uint8_t* s, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * i));
        // Saturating bytes need no unpacking, so nothing has to be reordered between the two
        // 128-bit halves.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), _mm256_adds_epu8(dv, sv));
    }
    _mm256_zeroupper();  // the tail runs SSE code: no transition penalty
    SaturatingAdd32Sse2(d + 4 * i, s + 4 * i, n - i);
}

// The AVX2 twins of the 16-bit steps above, sixteen pixels at a time.
AVX2_FN inline __m256i PairAdd8(__m256i d, __m256i y) {
    // Each 32-bit lane is one pair and is computed by itself, so the wider register needs no
    // reordering. The masks must stay equal to those in PairAdd4, or a row would change at the
    // point where its tail begins.
    const __m256i mask = _mm256_set1_epi32(int(0xF7DEF7DF)), carries = _mm256_set1_epi32(0x08210820),
                  lows = _mm256_set1_epi32(0x08200820), top = _mm256_set1_epi32(int(0xF8000000));
    __m256i a = _mm256_and_si256(d, mask), b = _mm256_and_si256(y, mask), s = _mm256_add_epi32(a, b);
    __m256i out =
        _mm256_srai_epi32(_mm256_or_si256(_mm256_and_si256(a, b), _mm256_andnot_si256(s, _mm256_or_si256(a, b))), 31);
    __m256i c = _mm256_and_si256(s, carries);
    __m256i m = _mm256_or_si256(_mm256_sub_epi32(c, _mm256_srli_epi32(c, 5)), _mm256_and_si256(out, top));
    return _mm256_or_si256(_mm256_or_si256(m, s), _mm256_and_si256(_mm256_or_si256(d, y), lows));
}
AVX2_FN inline __m256i PairSub8(__m256i d, __m256i y) {
    // Guards, mask and borrow are those of PairSub4, and the two must be changed together.
    const __m256i mask = _mm256_set1_epi32(int(0xF7DEF7DF)), guards = _mm256_set1_epi32(0x08210820),
                  top = _mm256_set1_epi32(int(0xF8000000));
    __m256i a = _mm256_or_si256(d, guards), b = _mm256_and_si256(y, mask), t = _mm256_sub_epi32(a, b);
    __m256i borrow = _mm256_srai_epi32(
        _mm256_or_si256(_mm256_andnot_si256(a, b), _mm256_andnot_si256(_mm256_xor_si256(a, b), t)), 31);
    __m256i c = _mm256_and_si256(t, guards);
    __m256i m = _mm256_or_si256(_mm256_sub_epi32(c, _mm256_srli_epi32(c, 5)), _mm256_andnot_si256(borrow, top));
    return _mm256_and_si256(m, t);
}

template <bool Sub>
AVX2_FN inline __m256i Pair8(__m256i d, __m256i y) {
    return Sub ? PairSub8(d, y) : PairAdd8(d, y);
}

template <bool Sub, bool Keyed>
AVX2_FN void Packed16Avx2T(uint8_t* d, const uint8_t* s, int n, int32_t key) {
    const __m256i k = _mm256_set1_epi16(int16_t(key)), upper = _mm256_set1_epi32(int(0xFFFF0000));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * i));
        __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 2 * i));
        __m256i r = Pair8<Sub>(dv, sv);
        if (Keyed) {
            __m256i isKey = _mm256_cmpeq_epi16(sv, k);
            __m256i lowKey = _mm256_srai_epi32(_mm256_slli_epi32(isKey, 16), 16);
            // Shifts and steps stay inside each 32-bit lane, so the upper pixel is treated alone
            // exactly as in the SSE2 form. The order of the two selections below matters here as
            // well: the key's pixels are restored last.
            __m256i alone = _mm256_slli_epi32(Pair8<Sub>(_mm256_srli_epi32(dv, 16), _mm256_srli_epi32(sv, 16)), 16);
            r = _mm256_blendv_epi8(r, alone, _mm256_and_si256(lowKey, upper));
            r = _mm256_blendv_epi8(r, dv, isKey);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i), r);
    }
    _mm256_zeroupper();  // the tail runs SSE code: no transition penalty
    // The loop stops at a multiple of 16, so the tail starts on a whole pair and keeps the row's
    // grouping. It gets the same template arguments and so skips the dispatch on sub and key.
    Packed16Sse2T<Sub, Keyed>(d + 2 * i, s + 2 * i, n - i, key);
}
AVX2_FN void Packed16Avx2(uint8_t* d, const uint8_t* s, int n, bool sub, int32_t key) {
    if (key >= 0)
        sub ? Packed16Avx2T<true, true>(d, s, n, key) : Packed16Avx2T<false, true>(d, s, n, key);
    else
        sub ? Packed16Avx2T<true, false>(d, s, n, key) : Packed16Avx2T<false, false>(d, s, n, key);
}

AVX2_FN inline __m256i Mix6x16(__m256i s, __m256i d, __m256i a, __m256i na) {
    __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, na));
    // The same division by 63 as in Mix6x8, and it must keep the same multiplier and shift for the
    // tail to agree.
    return _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(int16_t(0x8209))), 5);
}

AVX2_FN void Lerp16Avx2(uint8_t* d, const uint8_t* s, int n, int level, int32_t key) {
    const __m256i a = _mm256_set1_epi16(int16_t(level)), na = _mm256_set1_epi16(int16_t(63 - level)),
                  m5 = _mm256_set1_epi16(31), m6 = _mm256_set1_epi16(63), k = _mm256_set1_epi16(int16_t(key));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * i));
        __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 2 * i));
        __m256i b = Mix6x16(_mm256_and_si256(sv, m5), _mm256_and_si256(dv, m5), a, na);
        __m256i g = Mix6x16(_mm256_and_si256(_mm256_srli_epi16(sv, 5), m6), _mm256_and_si256(_mm256_srli_epi16(dv, 5), m6),
                            a, na);
        __m256i r = Mix6x16(_mm256_srli_epi16(sv, 11), _mm256_srli_epi16(dv, 11), a, na);
        __m256i out = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(r, 11), _mm256_slli_epi16(g, 5)), b);
        // Where the source equals the key, the target's own pixel is written back instead of being
        // skipped, which gives the same bytes as the plain form's continue.
        if (key >= 0) out = _mm256_blendv_epi8(out, dv, _mm256_cmpeq_epi16(sv, k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i), out);
    }
    _mm256_zeroupper();  // the tail runs SSE code: no transition penalty
    Lerp16Sse2(d + 2 * i, s + 2 * i, n - i, level, key);
}

// Sixteen pixels of the half blend; keyed, a source pixel equal to the key keeps the target's.
template <bool Keyed>
AVX2_FN inline __m256i Half16x16(__m256i sv, __m256i dv, __m256i m, __m256i k) {
    const __m256i out = _mm256_add_epi16(_mm256_and_si256(_mm256_srli_epi16(sv, 1), m), _mm256_and_si256(_mm256_srli_epi16(dv, 1), m));
    if constexpr (Keyed) return _mm256_blendv_epi8(out, dv, _mm256_cmpeq_epi16(sv, k));
    return out;
}

// A small sprite's rows are a block or two each, where a loop's tail and bookkeeping cost
// as much as the pixels: a row of at least 16 pixels goes in whole sixteens with its last
// sixteen worked out from the target first and stored last, over the ones before (each
// pixel depends on its own source and target only, so the bytes are the same). Shorter
// rows take the SSE2 form inline; the rows' tails run in VEX form, so nothing waits on a
// state change between rows.
template <bool Keyed>
AVX2_FN void Half16RowsAvx2(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows, int32_t key) {
    // The key's value is used just in the Keyed instance. Half16Avx2 picks that one for a key of 0
    // or more, so colour 0 is a valid key.
    const __m256i m = _mm256_set1_epi16(0x7BEF), k = _mm256_set1_epi16(int16_t(key));
    const size_t bytes = size_t(n) * 2;
    RowsAhead ahead(d, dPitch, bytes, rows);
    // A row below 16 pixels has fewer than 32 bytes. This branch must come before lastAt is worked
    // out, since bytes - 32 is unsigned and would wrap to a huge offset.
    if (n < 16) {
        for (; rows > 0; --rows, d += dPitch, s += sPitch) {
            ahead.Next();
            Half16RowSse2(d, s, n, key);
        }
        _mm256_zeroupper();
        return;
    }
    // Byte offset of the row's last sixteen pixels. For n = 20 it is 40 - 32 = 8, so that block
    // covers pixels 4 to 19 and overlaps the first block in pixels 4 to 15.
    const size_t lastAt = bytes - 32;
    for (; rows > 0; --rows, d += dPitch, s += sPitch) {
        ahead.Next();
        auto* const lastD = reinterpret_cast<__m256i*>(d + lastAt);
        // Has to be worked out before the loop, because the loop overwrites target pixels that
        // this block also covers. Loading them afterwards would blend the overlapping pixels a
        // second time.
        const __m256i last = Half16x16<Keyed>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + lastAt)),
                                              _mm256_loadu_si256(lastD), m, k);
        // Stops at lastAt, not at the row's end. For exactly 16 pixels lastAt is 0 and the loop
        // does not run; for 32 it runs once and the two blocks just meet.
        for (size_t i = 0; i < lastAt; i += 32) {
            auto* const dp = reinterpret_cast<__m256i*>(d + i);
            _mm256_storeu_si256(dp, Half16x16<Keyed>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)),
                                                     _mm256_loadu_si256(dp), m, k));
        }
        _mm256_storeu_si256(lastD, last);
    }
    _mm256_zeroupper();
}

AVX2_FN void Half16Avx2(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows, int32_t key) {
    if (key >= 0)
        Half16RowsAvx2<true>(d, dPitch, s, sPitch, n, rows, key);
    else
        Half16RowsAvx2<false>(d, dPitch, s, sPitch, n, rows, key);
}

AVX2_FN void LerpFill32Avx2(uint8_t* d, uint32_t color, uint32_t p, int n) {
    const short w = short(256 - p);
    const __m256i weight = _mm256_setr_epi16(w, w, w, 256, w, w, w, 256, w, w, w, 256, w, w, w, 256);
    // As in the SSE2 form, the casts keep the low 16 bits of shares up to 65280, and the logical
    // shift below reads them as unsigned.
    const short b = short((color & 255) * p), g = short(((color >> 8) & 255) * p), r = short(((color >> 16) & 255) * p);
    const __m256i share = _mm256_setr_epi16(b, g, r, 0, b, g, r, 0, b, g, r, 0, b, g, r, 0), zero = _mm256_setzero_si256();
    int i = 0;
    // Unpacking and packing work inside each 128-bit half, so the pixels keep their order.
    for (; i + 8 <= n; i += 8) {
        __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * i));
        __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(dv, zero), weight), share), 8);
        __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(dv, zero), weight), share), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), _mm256_packus_epi16(lo, hi));
    }
    _mm256_zeroupper();
    LerpFill32Sse2(d + 4 * i, color, p, n - i);
}

AVX2_FN void Half32Avx2(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows) {
    const __m256i mask = _mm256_set1_epi32(0x007F7F7F);
    // Built from the target's first row before the loop moves d and counts rows down. Next is then
    // called once at the start of each row.
    RowsAhead ahead(d, dPitch, size_t(n) * 4, rows);
    for (; rows > 0; --rows, d += dPitch, s += sPitch) {
        ahead.Next();
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
            __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * i));
            __m256i r = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(sv, 1), mask),
                                         _mm256_and_si256(_mm256_srli_epi32(dv, 1), mask));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), r);
        }
        if (i < n) Half32RowSse2(d + 4 * i, s + 4 * i, n - i);  // inline, in VEX form
    }
    // Done once after the last row instead of once per row, since the inline tail is compiled for
    // AVX2 along with this function.
    _mm256_zeroupper();
}

// FillRowsSse2 with 32-byte stores (rows of at least 32 bytes).
AVX2_FN void FillRowsAvx2(uint8_t* d, intptr_t dPitch, size_t bytes, int rows, __m256i v) {
    for (; rows > 0; --rows, d += dPitch) {
        const intptr_t ahead = rows > 1 ? dPitch : 0;
        uint8_t* const end = d + bytes;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
        // The first 32-byte boundary after d. The unaligned store above reaches at least this far,
        // and if d is aligned already the first block is not written twice.
        uint8_t* a = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(d) + 32) & ~uintptr_t(31));
        for (; a + 64 <= end; a += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(a + ahead), _MM_HINT_T0);
            _mm256_store_si256(reinterpret_cast<__m256i*>(a), v);
            _mm256_store_si256(reinterpret_cast<__m256i*>(a + 32), v);
        }
        // A single test is enough: fewer than 64 bytes are left after the loop, so at most one
        // aligned store fits before the closing one, which overlaps back from the row's end.
        if (a + 32 <= end) _mm256_store_si256(reinterpret_cast<__m256i*>(a), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(end - 32), v);
    }
    _mm256_zeroupper();
}
AVX2_FN void Fill32Avx2(uint8_t* d, intptr_t dPitch, uint32_t value, int n, int rows) {
    // Eight 4-byte pixels are the 32 bytes FillRowsAvx2 needs for its first and last store.
    // Shorter or unaligned rows go to Fill32Sse2, which applies its own limits and may pass them
    // on to the plain form.
    if (n < 8 || ((reinterpret_cast<uintptr_t>(d) | uintptr_t(dPitch)) & 3)) return Fill32Sse2(d, dPitch, value, n, rows);
    FillRowsAvx2(d, dPitch, size_t(n) * 4, rows, _mm256_set1_epi32(int(value)));
}
AVX2_FN void Fill16Avx2(uint8_t* d, intptr_t dPitch, uint32_t value, int n, int rows) {
    // Sixteen 2-byte pixels fill the 32 bytes; from 8 to 15 pixels Fill16Sse2 can still use its
    // 16-byte stores.
    if (n < 16 || ((reinterpret_cast<uintptr_t>(d) | uintptr_t(dPitch)) & 1)) return Fill16Sse2(d, dPitch, value, n, rows);
    FillRowsAvx2(d, dPitch, size_t(n) * 2, rows, _mm256_set1_epi16(int16_t(value)));
}

template <bool Sub>
AVX2_FN void Saturating32Avx2T(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows) {
    RowsAhead ahead(d, dPitch, size_t(n) * 4, rows);
    for (; rows > 0; --rows, d += dPitch, s += sPitch) {
        ahead.Next();
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
            const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), Sub ? _mm256_subs_epu8(dv, sv) : _mm256_adds_epu8(dv, sv));
        }
        // The tail is given Sub as a template argument, so it goes in the same direction as the
        // blocks before it.
        if (i < n) Saturating32RowSse2<Sub>(d + 4 * i, s + 4 * i, n - i);  // inline, in VEX form
    }
    _mm256_zeroupper();
}

AVX2_FN void Saturating32Avx2(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows, bool sub) {
    sub ? Saturating32Avx2T<true>(d, dPitch, s, sPitch, n, rows) : Saturating32Avx2T<false>(d, dPitch, s, sPitch, n, rows);
}

// Each block of 16 output bytes: the windows' bytes picked by their control
// and merged (a control byte with its high bit set gives 0).
template <int Windows>
AVX2_FN void SampleBlocksAvx2(uint8_t* d, const uint8_t* row, const SampledColumns& c) {
    // Control bytes lie block after block, 16 for each window, in the layout PlanSampledBlocks
    // writes. The Windows argument must equal the count the plan was made with, or both the
    // control and the output would drift apart.
    const uint8_t* control = c.control;
    for (int b = 0; b < c.blocks; ++b, d += 16, control += 16 * Windows) {
        const uint8_t* w = row + c.at[b];
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(control)));
        // Merging by OR works because the plan lets just one window supply each output byte, while
        // the others give 0 there.
        for (int i = 1; i < Windows; ++i)
            v = _mm_or_si128(v, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * i)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(control + 16 * i))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    }
}

AVX2_FN void SampleRowAvx2(uint8_t* d, const uint8_t* row, const SampledColumns& c) {
    // The window count is looked at just when blocks were planned. Without a plan this gives 0,
    // and the default case samples the whole row through the columns.
    switch (c.blocks ? c.windows : 0) {
        case 1:
            SampleBlocksAvx2<1>(d, row, c);
            break;
        case 2:
            SampleBlocksAvx2<2>(d, row, c);
            break;
        case 3:
            SampleBlocksAvx2<3>(d, row, c);
            break;
        case 4:
            SampleBlocksAvx2<4>(d, row, c);
            break;
        default:
            return SampleColumns(d, row, c, 0);
    }
    // The blocks covered this many pixels, and the rest goes through the columns. Five blocks of
    // 2-byte pixels are 5 * 16 / 2 = 40, so sampling goes on at pixel 40.
    SampleColumns(d, row, c, c.blocks * 16 / c.bytes);
}

// The order of the entries must match RowKernels, as in the two tables before. This is the one
// table whose sampler uses the block plan.
constexpr RowKernels kAvx2 = {AlphaBlend32Avx2, AlphaBlend16Avx2, SaturatingAdd32Avx2, Fill32Avx2,
                              Fill16Avx2, Packed16Avx2, Lerp16Avx2, Half16Avx2,
                              LerpFill32Avx2, Half32Avx2, Saturating32Avx2, SampleRowAvx2};

int DetectLevel() {
    __builtin_cpu_init();
    // The highest level is asked for first, as a processor with AVX2 reports SSE2 too.
    if (__builtin_cpu_supports("avx2")) return kSimdAvx2;
    if (__builtin_cpu_supports("sse2")) return kSimdSse2;
    return kSimdPlain;
}

#else

int DetectLevel() { return kSimdPlain; }

#endif

// Holds -1 while no level is forced; ActiveSimdLevel looks at it on each call.
int g_forced = -1;

}  // namespace

// Prepares SampleRowAvx2's block form for a draw. The caller must have set n, bytes and cols, and
// at and control must have room for n / perBlock entries and 16 bytes per window of each block.
// The two limits are the byte offsets between which the row may be read, in the same terms as
// cols.
void PlanSampledBlocks(SampledColumns* c, int32_t* at, uint8_t* control, int64_t rowLo, int64_t rowHi) {
    c->at = at;
    c->control = control;
    // Cleared before any early return, so a plan that is turned down leaves 0 blocks and the
    // sampler falls back to the columns.
    c->blocks = 0;
    c->windows = 0;
    // A block is 16 output bytes: 8 pixels of 2 bytes or 4 pixels of 4. For 18 pixels of 2 bytes
    // there are 2 blocks, and the 2 pixels left over go through the columns.
    const int perBlock = 16 / c->bytes, blocks = c->n / perBlock;
    // The windows a draw needs: its widest block's span of source bytes, in 16s.
    int64_t widest = 0;
    for (int b = 0; b < blocks; ++b) {
        const int32_t* cols = c->cols + b * perBlock;
        // Both ends are searched for, so the columns may run in either direction. The pixel size
        // is added because the furthest pixel's own bytes must be covered too.
        const auto [lo, hi] = std::minmax_element(cols, cols + perBlock);
        widest = std::max<int64_t>(widest, int64_t(*hi) - *lo + c->bytes);
    }
    // Rounds up to whole windows. If the furthest columns of a block of 2-byte pixels are 0 and
    // 42, the span is 44 bytes, which takes (44 + 15) / 16 = 3 windows. All blocks use the widest
    // one's count.
    const int windows = int((widest + 15) / 16);
    // Turned down when there is no whole block, when too many windows are needed, or when the row
    // is shorter than the windows. In the last case moving a block's start back from the end would
    // put it before rowLo.
    if (blocks == 0 || windows > kMaxSampleWindows || rowHi - rowLo < 16 * int64_t(windows)) return;
    for (int b = 0; b < blocks; ++b) {
        const int32_t* cols = c->cols + b * perBlock;
        // From the block's first byte, moved back where the windows would pass the row's end.
        const int64_t start = std::min<int64_t>(*std::min_element(cols, cols + perBlock), rowHi - 16 * int64_t(windows));
        at[b] = int32_t(start);
        uint8_t* k = control + size_t(b) * size_t(windows) * 16;
        // The high bit of 0x80 makes the shuffle give 0, so a window adds nothing to output bytes
        // that are not assigned to it below.
        std::memset(k, 0x80, size_t(windows) * 16);
        for (int j = 0; j < 16; ++j) {
            // Offset of output byte j from the block's start: its pixel's column plus the byte
            // within that pixel. With 2-byte pixels, start 0 and cols[7] = 42, byte 15 comes from
            // 42 + 1 = 43. That is window 2, byte 11, so k[47] becomes 11.
            const int64_t from = int64_t(cols[j / c->bytes]) + j % c->bytes - start;
            k[from / 16 * 16 + j] = uint8_t(from % 16);
        }
    }
    // Set at the very end, once at and control are complete for every block.
    c->blocks = blocks;
    c->windows = windows;
}

int SupportedSimdLevel() {
    // The processor is asked on the first call and the answer kept, as it does not change while
    // the program runs.
    static const int level = DetectLevel();
    return level;
}

int ForceSimdLevel(int level) {
    // All negative values are stored as -1, meaning no forced level. A level above the supported
    // one is stored as given but has no effect, and the return value tells the caller which level
    // is really in use.
    g_forced = level < 0 ? -1 : level;
    return ActiveSimdLevel();
}

int ActiveSimdLevel() {
    int supported = SupportedSimdLevel();
    // A forced level can lower the choice but not raise it. If SSE2 is supported and AVX2 is
    // forced, the result is SSE2.
    return g_forced >= 0 && g_forced < supported ? g_forced : supported;
}

const RowKernels& KernelsOf(int level) {
    // Lowered to what the processor supports, so that asking for a higher level cannot return a
    // table whose instructions it lacks.
    if (level > SupportedSimdLevel()) level = SupportedSimdLevel();
#if SOFTDRAW_X86
    if (level >= kSimdAvx2) return kAvx2;
    if (level == kSimdSse2) return kSse2;
#endif
    return kPlain;
}

// Chosen anew on each call, so ForceSimdLevel takes effect from the next call on. A reference
// obtained earlier still points to its old table.
const RowKernels& Kernels() { return KernelsOf(ActiveSimdLevel()); }

}  // namespace softdraw

}  // namespace pusher_engine
