// A plain engine LZ decoder, one byte at a time with every step checked, written from the
// format alone: the reference the engine's decoder (wide copies, scans, fast and checked
// loops) is compared with, in the tests and under the fuzzer. It accepts and refuses exactly
// what the engine's decoder must: a header whose sizes do not fit the source or each other,
// a destination smaller than the decoded size, a code cut off, a code with distance-size
// value 3, a match reaching before the output's start or past its end, a literal past its
// end, and codes that do not give exactly the decoded size.
#pragma once

#include <cstdint>

#include "engine/file/engine_lz.h"

using namespace pusher_engine;

inline uint32_t ReferenceDecodeEngineLz(const uint8_t* src, uint32_t sourceSize, uint8_t* dst,
                                        uint32_t destinationSize) {
    const uint32_t bad = kEngineLzError;
    if (!src || sourceSize < 9) return bad;
    auto u32 = [src](uint32_t at) {
        return uint32_t(src[at]) | uint32_t(src[at + 1]) << 8 | uint32_t(src[at + 2]) << 16 |
               uint32_t(src[at + 3]) << 24;
    };
    const uint32_t decoded = u32(0), encoded = u32(4);
    if (encoded < 9 || encoded > sourceSize) return bad;
    // The most a stream can state: every code a longest match (8195 bytes for 4 code bytes).
    const uint64_t most = encoded == 9 ? 0 : (uint64_t(encoded - 9) * 8195 + 3) / 4;
    if (decoded > most) return bad;
    if (!dst) return decoded;
    if (decoded > destinationSize || decoded == bad) return bad;
    const uint8_t escape = src[8];
    uint32_t at = 9, produced = 0;
    while (at < encoded) {
        const uint8_t b = src[at++];
        if (b != escape) {
            if (produced == decoded) return bad;
            dst[produced++] = b;
            continue;
        }
        if (at == encoded) return bad;
        uint32_t c = src[at++];
        if (c == escape) {
            if (produced == decoded) return bad;
            dst[produced++] = escape;
            continue;
        }
        if (c > escape) c -= 1;
        if ((c & 3) == 3) return bad;
        uint32_t bits = c >> 3;
        if (c & 4) {
            if (at == encoded) return bad;
            bits |= uint32_t(src[at++]) << 5;
        }
        uint32_t field = 0;
        for (uint32_t i = 0; i <= (c & 3); ++i) {
            if (at == encoded) return bad;
            field |= uint32_t(src[at++]) << (8 * i);
        }
        const uint32_t length = bits + 4, distance = field + 1;
        if (distance > produced || length > decoded - produced) return bad;
        for (uint32_t i = 0; i < length; ++i, ++produced) dst[produced] = dst[produced - distance];
    }
    return produced == decoded ? decoded : bad;
}
