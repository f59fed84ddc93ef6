// framed_block.h - a block as the network links put it on the wire: a
// little-endian u32 length, then the bytes.
#pragma once

#include <cstdint>
#include <string>

inline std::string Framed(const std::string& body) {
    uint32_t n = static_cast<uint32_t>(body.size());
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + body;
}
