// Checksums written again after a mutation, for the fuzz targets whose containers carry
// them. A mutated byte almost always breaks an Ogg page's or a PNG chunk's checksum, and the
// container layer then drops the page or refuses the file before the codec's own parser
// (a Vorbis setup header, a Theora header, an IHDR) ever sees the change. Each such target's
// LLVMFuzzerCustomMutator calls one of the Mutate... functions below: libFuzzer's own
// mutation, then every whole page or chunk gets its checksum back. One mutation in 16 keeps
// its broken checksums, so the refusal road stays fuzzed too.
//
// The engine's archives carry one such check of their own: every name record holds the
// 16-bit sum of its upper-case name, which a lookup compares before the name itself, so a
// mutated name byte would leave its member unreachable.
//
// The functions take the input as the target reads it; pages and chunks are found by their
// capture pattern and signature wherever they start, so a target's own leading bytes (mode
// switches, lengths) need no parsing here.
#pragma once

#include <ogg/ogg.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/file/archive_format.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace fuzz_checksums {

inline uint32_t LoadBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Ogg pages: "OggS", version, flags, granule (8), serial (4), sequence (4), CRC (4), segment
// count at 26, the segment table, then the body the table's lacing values add up to. Every
// page that fits whole gets its CRC from libogg; a page that does not fit is left, and the
// search goes on from the byte after its capture pattern. Returns the pages fixed.
inline int FixOggPages(uint8_t* data, size_t size) {
    int fixed = 0;
    size_t at = 0;
    while (at + 27 <= size) {
        if (std::memcmp(data + at, "OggS", 4) != 0) {
            ++at;
            continue;
        }
        const size_t segments = data[at + 26];
        const size_t headerBytes = 27 + segments;
        size_t bodyBytes = 0;
        if (at + headerBytes > size) {
            ++at;
            continue;
        }
        for (size_t i = 0; i < segments; ++i) bodyBytes += data[at + 27 + i];
        if (at + headerBytes + bodyBytes > size) {
            ++at;
            continue;
        }
        ogg_page page;
        page.header = data + at;
        page.header_len = long(headerBytes);
        page.body = data + at + headerBytes;
        page.body_len = long(bodyBytes);
        ogg_page_checksum_set(&page);
        ++fixed;
        at += headerBytes + bodyBytes;
    }
    return fixed;
}

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG chunks after the signature at `start`: length (4 bytes, big-endian), type (4), data,
// CRC-32 of type and data (4). Stops at the first chunk that does not fit.
inline int FixPngChunksAt(uint8_t* data, size_t size, size_t start) {
    int fixed = 0;
    size_t at = start + 8;
    while (at + 12 <= size) {
        const uint32_t length = LoadBe32(data + at);
        if (length > size - at - 12) break;
        StoreBe32(data + at + 8 + length, uint32_t(crc32(0, data + at + 4, uInt(length + 4))));
        ++fixed;
        at += 12 + size_t(length);
    }
    return fixed;
}

// The chunks after every PNG signature in the input (an image and its alpha image alike).
inline int FixPngChunks(uint8_t* data, size_t size) {
    int fixed = 0;
    for (size_t at = 0; at + 8 <= size; ++at) {
        if (std::memcmp(data + at, kPngSignature, 8) == 0) fixed += FixPngChunksAt(data, size, at);
    }
    return fixed;
}

// An engine archive: every byte is scrambled with the key made from no key string or with
// the fallback key (the one under which the header shows the magic, as the reader chooses).
// The check value of the name of every file-table entry is written again where the record's
// words are a key a lookup can make (a name of other words is unreachable all the same).
// Returns the check values written.
inline int FixArchiveNameChecks(uint8_t* data, size_t size) {
    using namespace pusher_engine;
    if (size < kArchiveHeaderSize || size > 0xFFFFFFFFu) return 0;
    uint8_t key[kArchiveKeySize];
    OvaArchiveHeader header{};
    bool found = false;
    for (int fallback = 0; fallback < 2 && !found; ++fallback) {
        if (fallback)
            MakeFallbackArchiveKey(key);
        else
            MakeArchiveKey(nullptr, key);
        uint8_t bytes[kArchiveHeaderSize];
        std::memcpy(bytes, data, kArchiveHeaderSize);
        ScrambleArchiveData(kArchiveHeaderSize, bytes, 0, key);
        ReadArchiveHeader(bytes, &header);
        found = header.magic == kArchiveMagic;
    }
    if (!found || uint64_t(header.directoryOffset) + header.directorySize > size) return 0;
    ScrambleArchiveData(uint32_t(size), data, 0, key);
    const uint8_t* directoryEnd = data + header.directoryOffset + header.directorySize;
    uint8_t* directory = data + header.directoryOffset;
    const uint32_t entrySize = ArchiveEntrySize(header.version);
    uint64_t end = header.directorySize;
    if (header.folderTableOffset > header.fileTableOffset && header.folderTableOffset < end) end = header.folderTableOffset;
    int fixed = 0;
    for (uint64_t at = header.fileTableOffset; at + entrySize <= end; at += entrySize) {
        OvaFileEntry entry;
        ReadArchiveEntry(directory + at, header.version, &entry);
        if (uint64_t(entry.nameOffset) + 4 > header.directorySize) continue;
        uint8_t* record = directory + entry.nameOffset;
        const uint32_t words = LoadLe16(record);
        if (record + 4 + uint64_t(words) * 4 > directoryEnd || !std::memchr(record + 4, 0, size_t(words) * 4)) continue;
        ArchiveNameKey nameKey;
        NormalizeArchiveName(reinterpret_cast<const char*>(record + 4), &nameKey);
        if (nameKey.wordCount != words || std::memcmp(nameKey.name, record + 4, size_t(words) * 4) != 0) continue;
        StoreLe16(record + 2, nameKey.checkValue);
        ++fixed;
    }
    ScrambleArchiveData(uint32_t(size), data, 0, key);
    return fixed;
}

// libFuzzer's mutation, then `fix` over its result, except in one mutation of 16.
template <typename Fix>
size_t MutateAndFix(uint8_t* data, size_t size, size_t maxSize, unsigned int seed, Fix fix) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (seed % 16 != 0) fix(data, size);
    return size;
}

inline size_t MutateOgg(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return MutateAndFix(data, size, maxSize, seed, FixOggPages);
}

// A whole PNG file: the signature is put back too (a file without one is refused at once).
inline size_t MutatePngFile(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return MutateAndFix(data, size, maxSize, seed, [](uint8_t* d, size_t n) {
        if (n >= 8) std::memcpy(d, kPngSignature, 8);
        FixPngChunksAt(d, n, 0);
    });
}

// Inputs that hold PNG files among other bytes.
inline size_t MutateWithPngs(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return MutateAndFix(data, size, maxSize, seed, FixPngChunks);
}

inline size_t MutateArchive(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return MutateAndFix(data, size, maxSize, seed, FixArchiveNameChecks);
}

}  // namespace fuzz_checksums
