// The PNG loader over untrusted bytes. A mutated byte almost always breaks a chunk's
// checksum, and libpng refuses such a file before the loader's own code runs; so after
// each mutation the custom mutator below writes every whole chunk's checksum again (and
// mostly keeps the signature), and the mutations reach the decoding itself.
#include <zlib.h>

#include <cstring>

#include "fuzz_image_common.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t LoadBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void StoreBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Chunks: length (4 bytes, big-endian), type (4), data, CRC-32 of type and data (4).
// Stops at the first chunk that does not fit.
void FixChunkChecksums(uint8_t* data, size_t size) {
    size_t at = 8;
    while (at + 12 <= size) {
        const uint32_t length = LoadBe32(data + at);
        if (length > size - at - 12) break;
        const uint32_t crc = uint32_t(crc32(0, data + at + 4, uInt(length + 4)));
        StoreBe32(data + at + 8 + length, crc);
        at += 12 + size_t(length);
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (size >= 8 && seed % 16 != 0) std::memcpy(data, kSignature, 8);
    FixChunkChecksums(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzImageLoader(LoadPngImage, data, size);
}
