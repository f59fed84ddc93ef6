// fuzz_acm_stand_in.h - a compression manager for the native fuzz targets (Linux has
// none): it takes any source format whose rate and block align make sense and turns each
// whole source block into PCM bytes, so the compressed kinds' openers, block loop, seeks
// and spare streams run on fuzzed data.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>

#include "engine/sound/acm_codec.h"

using namespace pusher_engine;

namespace fuzzacm {

inline std::set<uintptr_t> g_open;
inline uintptr_t g_next = 1;

inline uint16_t U16(const void* f, int at) {
    const auto* p = static_cast<const uint8_t*>(f);
    return uint16_t(p[at] | p[at + 1] << 8);
}
inline uint32_t U32(const void* f, int at) {
    const auto* p = static_cast<const uint8_t*>(f);
    return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24;
}

inline const AcmCodec kStandIn = {
    [] { return 50u; },
    [](const void* f, WaveFormat* pcm) {
        const uint32_t rate = U32(f, 4);
        if (rate == 0 || rate > 192000 || U16(f, 12) == 0) return -1;
        *pcm = WaveFormat{1, 2, rate, rate * 4, 4, 16, 0};
        return 0;
    },
    [](const void* f, const WaveFormat*, uintptr_t* s) {
        if (U16(f, 12) == 0) return -1;
        *s = g_next++;
        g_open.insert(*s);
        return 0;
    },
    [](uintptr_t s) { g_open.erase(s); },
    [](uintptr_t, uint32_t bytes, int fromSource, uint32_t* out) {
        *out = fromSource ? (bytes > 0x3FFFFFFFu ? 0xFFFFFFFCu : bytes * 4) : bytes / 4;
        return 0;
    },
    [](uintptr_t s, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room, int, uint32_t* used,
       uint32_t* produced) {
        if (!g_open.count(s)) __builtin_trap();  // a closed stream used
        const uint32_t take = n < room / 4 ? n : room / 4;
        for (uint32_t i = 0; i < take; ++i) std::memset(dst + 4 * i, src[i], 4);
        *used = take;
        *produced = take * 4;
        return 0;
    },
};

}  // namespace fuzzacm
