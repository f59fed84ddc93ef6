// Small helpers the image loaders share: exact reads, sizes and
// little-endian fields over a LoaderStream.
#pragma once

#include <cstdint>

#include "engine/image/image_loader.h"

namespace pusher_engine {

inline uint16_t LoadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int64_t LoaderTell(LoaderStream* stream);
bool LoaderSeek(LoaderStream* stream, int64_t offset);                // from the start
int64_t LoaderSize(LoaderStream* stream);                             // keeps the position; -1 on failure
bool LoaderRead(LoaderStream* stream, void* buffer, uint64_t bytes);  // all bytes or false

// A tracked block of exactly `bytes` bytes read from the current position;
// null when the stream holds fewer or the heap fails.
uint8_t* LoaderReadBlock(LoaderStream* stream, uint64_t bytes);

// Writes "<format> load error : <reason>" to the log; returns -1.
int LogLoaderFailure(const char* format, const char* reason);

}  // namespace pusher_engine
