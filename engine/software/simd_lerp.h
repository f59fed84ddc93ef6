// simd_lerp.h - the blend of 32-bit pixels by each source pixel's alpha, in
// SSE2 and AVX2 forms shared by the row kernels and the span kernels
// (internal). Each carries its own target, so a file built for a lower
// baseline still compiles them; only a processor with the extension may call
// them.
#pragma once

#include <immintrin.h>

namespace pusher_engine {

namespace softdraw {
namespace lerp {

// Four pixels: each colour byte toward the source by its pixel's alpha. The
// difference times 128 fits a signed lane, so the signed high half of its
// product with 2a is floor((s - d) * a / 256); byte 3's factor is 0, keeping it.
__attribute__((target("sse2"), always_inline)) inline __m128i AlphaLerp4(__m128i dv, __m128i sv) {
    const __m128i zero = _mm_setzero_si128(), color = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    __m128i a2 = _mm_slli_epi32(_mm_srli_epi32(sv, 24), 1);
    __m128i a16 = _mm_or_si128(a2, _mm_slli_epi32(a2, 16));
    __m128i fLo = _mm_and_si128(_mm_unpacklo_epi32(a16, a16), color);
    __m128i fHi = _mm_and_si128(_mm_unpackhi_epi32(a16, a16), color);
    __m128i dl = _mm_unpacklo_epi8(dv, zero), dh = _mm_unpackhi_epi8(dv, zero);
    __m128i sl = _mm_unpacklo_epi8(sv, zero), sh = _mm_unpackhi_epi8(sv, zero);
    __m128i rl = _mm_add_epi16(dl, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(sl, dl), 7), fLo));
    __m128i rh = _mm_add_epi16(dh, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(sh, dh), 7), fHi));
    return _mm_packus_epi16(rl, rh);
}

// As AlphaLerp4, eight pixels; the unpacks and the pack work within each
// 128-bit half alike, so the order comes back as it went.
__attribute__((target("avx2"), always_inline)) inline __m256i AlphaLerp8(__m256i dv, __m256i sv) {
    // Each pixel's alpha byte spread into the 16-bit lanes of its colour bytes
    // by one shuffle per half (byte 3's lane gets 0), then doubled.
    const __m256i zero = _mm256_setzero_si256(),
                  lo = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, -1, -1, 7, -1, 7, -1, 7, -1, -1, -1, 3, -1, 3, -1, 3, -1, -1,
                                        -1, 7, -1, 7, -1, 7, -1, -1, -1),
                  hi = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, -1, -1, 15, -1, 15, -1, 15, -1, -1, -1, 11, -1, 11, -1, 11,
                                        -1, -1, -1, 15, -1, 15, -1, 15, -1, -1, -1);
    __m256i fLo = _mm256_shuffle_epi8(sv, lo), fHi = _mm256_shuffle_epi8(sv, hi);
    fLo = _mm256_add_epi16(fLo, fLo);
    fHi = _mm256_add_epi16(fHi, fHi);
    __m256i dl = _mm256_unpacklo_epi8(dv, zero), dh = _mm256_unpackhi_epi8(dv, zero);
    __m256i sl = _mm256_unpacklo_epi8(sv, zero), sh = _mm256_unpackhi_epi8(sv, zero);
    __m256i rl = _mm256_add_epi16(dl, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(sl, dl), 7), fLo));
    __m256i rh = _mm256_add_epi16(dh, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(sh, dh), 7), fHi));
    return _mm256_packus_epi16(rl, rh);
}

}  // namespace lerp
}  // namespace softdraw

}  // namespace pusher_engine
