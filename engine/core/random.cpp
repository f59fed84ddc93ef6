// random.cpp - MT19937 with the 1998 seeding, refilled a block at a time.
#include "engine/core/random.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

constexpr int kN = kRandomStateWords;
constexpr int kM = 397;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;
constexpr uint32_t kMatrix = 0x9908B0DFu;

struct RandomGenerator {
    uint32_t state[kN];
    uint32_t output[kN];
    int32_t index = kN;  // the output block starts used up
    uint32_t seeded = 0;
    uint32_t mmx = 0;
};

RandomGenerator g_random;

inline uint32_t Twist(uint32_t current, uint32_t next, uint32_t far) {
    const uint32_t y = (current & kUpperMask) | (next & kLowerMask);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & kMatrix);
}

inline uint32_t Temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

inline void TwistAt(uint32_t* state, uint32_t* output, int i, int far) {
    state[i] = Twist(state[i], state[i + 1], state[far]);
    output[i] = Temper(state[i]);
}

// The last word pairs with the new first word.
inline void TwistLast(uint32_t* state, uint32_t* output) {
    state[kN - 1] = Twist(state[kN - 1], state[0], state[kM - 1]);
    output[kN - 1] = Temper(state[kN - 1]);
}

#if defined(__SSE2__)
inline __m128i Twist4(__m128i current, __m128i next, __m128i far) {
    const __m128i upper = _mm_set1_epi32(static_cast<int>(kUpperMask));
    const __m128i lower = _mm_set1_epi32(static_cast<int>(kLowerMask));
    const __m128i y = _mm_or_si128(_mm_and_si128(current, upper), _mm_and_si128(next, lower));
    const __m128i odd = _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(y, _mm_set1_epi32(1)));
    const __m128i magic = _mm_and_si128(odd, _mm_set1_epi32(static_cast<int>(kMatrix)));
    return _mm_xor_si128(_mm_xor_si128(far, _mm_srli_epi32(y, 1)), magic);
}

inline __m128i Temper4(__m128i y) {
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), _mm_set1_epi32(static_cast<int>(0x9D2C5680u))));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15), _mm_set1_epi32(static_cast<int>(0xEFC60000u))));
    return _mm_xor_si128(y, _mm_srli_epi32(y, 18));
}

// Words i..i+3 from old words i..i+4 and the four at far, which must be
// either all old or all already renewed.
inline void TwistAt4(uint32_t* state, uint32_t* output, int i, int far) {
    const auto load = [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i renewed = Twist4(load(state + i), load(state + i + 1), load(state + far));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + i), renewed);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), Temper4(renewed));
}
#endif

}  // namespace

void SeedRandomState(uint32_t state[kRandomStateWords], uint32_t seed) {
    uint32_t s = seed;
    for (int i = 0; i < kN; ++i) {
        uint32_t word = s & 0xFFFF0000u;
        s = s * 69069u + 1u;
        word |= s >> 16;
        s = s * 69069u + 1u;
        state[i] = word;
    }
}

void RefillRandomPlain(uint32_t state[kRandomStateWords], uint32_t output[kRandomStateWords]) {
    int i = 0;
    for (; i < kN - kM; ++i) TwistAt(state, output, i, i + kM);
    for (; i < kN - 1; ++i) TwistAt(state, output, i, i + kM - kN);
    TwistLast(state, output);
}

void RefillRandomWide(uint32_t state[kRandomStateWords], uint32_t output[kRandomStateWords]) {
#if defined(__SSE2__)
    // Words 0..226 read old words at i + 397 (at most 623); words 227..622
    // read words renewed at least 224 places earlier, so four at a time is
    // safe in both runs. 396 = 99 x 4 words in the second run.
    // Each run's bounds are constants, so the compiler knows every loop's trip count.
    constexpr int kFirstRun = kN - kM, kFirstWide = kFirstRun & ~3;
    constexpr int kSecondWide = kFirstRun + ((kN - 1 - kFirstRun) & ~3);
    for (int i = 0; i < kFirstWide; i += 4) TwistAt4(state, output, i, i + kM);
    for (int i = kFirstWide; i < kFirstRun; ++i) TwistAt(state, output, i, i + kM);
    for (int i = kFirstRun; i < kSecondWide; i += 4) TwistAt4(state, output, i, i + kM - kN);
    for (int i = kSecondWide; i < kN - 1; ++i) TwistAt(state, output, i, i + kM - kN);
    TwistLast(state, output);
#else
    RefillRandomPlain(state, output);
#endif
}

int GetCpuFeatureFlags() {
#if defined(__i386__) || defined(__x86_64__)
    // __get_cpuid_max tests the CPUID instruction itself (the flags-register
    // bit 21 toggle) on 32-bit processors and gives 0 without it.
    if (__get_cpuid_max(0, nullptr) < 1) return 0;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    return (edx & 0x800000u) != 0 ? 1 : 0;
#else
    return 0;
#endif
}

void GenerateRandBlockMmx() {
    RefillRandomWide(g_random.state, g_random.output);
    g_random.index = 0;
}

void GenerateRandBlock() {
    if (g_random.mmx) {
        GenerateRandBlockMmx();
        return;
    }
    RefillRandomPlain(g_random.state, g_random.output);
    g_random.index = 0;
}

void SeedRandom(uint32_t seed) {
    SeedRandomState(g_random.state, seed);
    g_random.mmx = static_cast<uint32_t>(GetCpuFeatureFlags());
    g_random.seeded = 1;
    GenerateRandBlock();
}

uint32_t NextRandomWord() {
    if (g_random.index >= kN) {
        // Never seeded: seed (which refills) and then refill once more, as
        // the generator always has.
        if (!g_random.seeded) SeedRandom(4357);
        GenerateRandBlock();
    }
    return g_random.output[g_random.index++];
}

}  // namespace pusher_engine

int GetRandomNumber(int max) {
    const uint64_t word = NextRandomWord();
    if (max < 0) return 0;
    // max + 1 taken in 64 bits, so 0x7FFFFFFF needs no special case.
    return static_cast<int>((word * (static_cast<uint64_t>(max) + 1u)) >> 32);
}
