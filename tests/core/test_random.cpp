// test_random.cpp - the random numbers against the reference generator's words.
#include <doctest/doctest.h>

#include "engine/core/random.h"
#include "support/random_reference.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace pusher_engine;

namespace {

using randref::SeedState1998;

// Returns the first count words that the standard library's generator gives for this seed, so
// index i is the word of draw i + 1 after seeding. SeedState1998 supplies the starting state in
// place of the library's own seeding. The cast is needed because the result type of mt19937 may be
// wider than 32 bits.
std::vector<uint32_t> ReferenceWords(uint32_t seed, int count) {
    SeedState1998 sequence{seed};
    std::mt19937 reference(sequence);
    std::vector<uint32_t> words(count);
    for (uint32_t& w : words) w = static_cast<uint32_t>(reference());
    return words;
}

}  // namespace

// Must stay the first case of this program: it needs the generator untouched.
TEST_CASE("an unseeded first draw seeds with 4357 and skips the first block") {
    // A block is 624 words, so index 624 is the first word after the skipped block; 626 words give
    // that one and the next.
    const std::vector<uint32_t> reference = ReferenceWords(4357, 626);
    CHECK(NextRandomWord() == reference[624]);
    CHECK(reference[624] == 1044672925u);
    CHECK(NextRandomWord() == reference[625]);
}

TEST_CASE("SeedRandom(4357) gives the reference MT19937 words across refills") {
    // Reference words worked out separately for the 1998 seeding.
    const uint32_t first[] = {2867219139u, 1585203162u, 3113124129u, 2953900839u, 2463794868u};
    // Three full blocks and five words more, so the loop below crosses three block boundaries and
    // would notice a word lost or repeated at a refill.
    const std::vector<uint32_t> reference = ReferenceWords(4357, 3 * kRandomStateWords + 5);
    for (int i = 0; i < 5; ++i) CHECK(reference[i] == first[i]);

    SeedRandom(4357);
    for (size_t i = 0; i < reference.size(); ++i) {
        if (NextRandomWord() != reference[i]) {
            CAPTURE(i);
            FAIL("word differs from the reference");
        }
    }
    SUBCASE("seeding again restarts the sequence") {
        SeedRandom(4357);
        CHECK(NextRandomWord() == reference[0]);
    }
}

TEST_CASE("GetRandomNumber takes the high half of word x (max + 1)") {
    const uint32_t seed = 0x12345678u;
    // The loop uses 500 x 8 = 4000 words and the checks after it read up to index 4002, so 4100
    // are enough.
    const std::vector<uint32_t> reference = ReferenceWords(seed, 4100);
    SeedRandom(seed);
    const int maxima[] = {0, 1, 2, 5, 350, 65535, 0x7FFFFFFE, 0x7FFFFFFF};
    size_t next = 0;
    for (int round = 0; round < 500; ++round) {
        for (int max : maxima) {
            const uint32_t word = reference[next++];
            // The product is taken in 64 bits because max + 1 does not fit an int when max is
            // 0x7FFFFFFF. With word 0x80000000 and max 5 it is 0x300000000, whose high half is 3.
            // As the word is below 2^32, the result never exceeds max.
            const int expected = static_cast<int>((static_cast<uint64_t>(word) * (static_cast<uint64_t>(max) + 1)) >> 32);
            const int got = GetRandomNumber(max);
            if (got != expected || got < 0 || got > max) {
                CAPTURE(max);
                CAPTURE(word);
                CAPTURE(got);
                FAIL("wrong number");
            }
            // For max 1 the word is doubled, so the high half is simply its top bit.
            if (max == 1) REQUIRE(got == static_cast<int>(word >> 31));
            if (max == 0) REQUIRE(got == 0);
        }
    }
    // A negative max gives 0 and still uses its word.
    CHECK(GetRandomNumber(-1) == 0);
    CHECK(GetRandomNumber(INT32_MIN) == 0);
    // next is 4000 after the loop. The two negative calls used words 4000 and 4001, so the
    // following draw must be word 4002.
    CHECK(NextRandomWord() == reference[next + 2]);
}

TEST_CASE("the plain and the wide refill give the same blocks") {
    for (uint32_t seed : {0u, 1u, 4357u, 0xFFFFFFFFu, 0x80000000u, 19650218u}) {
        // Each refill works on its own state, seeded alike, so an error in one is carried into its
        // later blocks instead of being hidden by a shared state.
        uint32_t plainState[kRandomStateWords], wideState[kRandomStateWords];
        uint32_t plainOut[kRandomStateWords], wideOut[kRandomStateWords];
        SeedRandomState(plainState, seed);
        SeedRandomState(wideState, seed);
        const std::vector<uint32_t> reference = ReferenceWords(seed, 3 * kRandomStateWords);
        for (int block = 0; block < 3; ++block) {
            RefillRandomPlain(plainState, plainOut);
            RefillRandomWide(wideState, wideOut);
            CAPTURE(seed);
            CAPTURE(block);
            CHECK(std::memcmp(plainOut, wideOut, sizeof plainOut) == 0);
            // The state is compared besides the output, since a wrong state word might otherwise
            // show only in a later block.
            CHECK(std::memcmp(plainState, wideState, sizeof plainState) == 0);
            CHECK(std::memcmp(plainOut, &reference[block * kRandomStateWords], sizeof plainOut) == 0);
        }
    }
}

TEST_CASE("processor features") {
#if defined(__x86_64__)
    CHECK(GetCpuFeatureFlags() == 1);  // every x86-64 processor has MMX
#else
    const int flags = GetCpuFeatureFlags();
    // The inner parentheses make the condition one bool; doctest cannot take a bare || apart
    // inside CHECK.
    CHECK((flags == 0 || flags == 1));
#endif
}
