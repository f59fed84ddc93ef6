// The reference of the engine's random numbers: the standard library's MT19937
// started from the state of the 1998 seeding (two factor-69069 congruential
// steps per word, top halves), handed over as a seed sequence.
#pragma once

#include <cstdint>

namespace randref {

struct SeedState1998 {
    using result_type = uint32_t;
    uint32_t seed;
    template <class It>
    void generate(It begin, It end) {
        uint32_t s = seed;
        for (It it = begin; it != end; ++it) {
            const uint32_t high = s & 0xFFFF0000u;
            s = s * 69069u + 1u;
            *it = high | (s >> 16);
            s = s * 69069u + 1u;
        }
    }
};

}  // namespace randref
