// archive_writer.h - builds engine archive images (the pack tool, test fixtures, the asset
// pipeline). The engine itself only reads archives; this is build-time code and allocates
// with the standard library.
//
// Layout written: header, directory block (name table, file table, folder table), data.
// Folders are laid out breadth first so the entries of each folder are consecutive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/file/archive_format.h"

namespace pusher_engine {

struct ArchiveSourceNode {
    std::string name;  // one path component as it should be stored (letter case kept)
    bool folder = false;
    std::vector<uint8_t> data;                // a file's bytes
    std::vector<ArchiveSourceNode> children;  // a folder's entries, in the order to store
    uint64_t creationTime = 0;                // platform file times (100 ns since 1601)
    uint64_t accessTime = 0;
    uint64_t writeTime = 0;
};

struct ArchiveWriteOptions {
    uint16_t version = kArchiveWriteVersion;  // 0..3; 0 and 1 never compress
    bool compress = true;                     // LZ for members where it pays
    int level = 0;                            // LZ level (0 default, 1..9)
    const char* keyString = nullptr;          // null: the key made without a key string
    bool fallbackKey = false;                 // scramble with the fallback key instead
};

struct ArchiveWriteStats {
    uint32_t files = 0;
    uint32_t folders = 0;
    uint32_t compressedFiles = 0;
    uint64_t inputBytes = 0;
    uint64_t storedBytes = 0;  // member data as written
};

// Builds the scrambled archive image of root's children. false with a message in error
// for a name that cannot be stored (empty, holding a separator, too long, a duplicate in
// its folder under the name rules) or an archive over 4 GB.
bool BuildArchiveImage(const ArchiveSourceNode& root, const ArchiveWriteOptions& options, std::vector<uint8_t>* image,
                       std::string* error, ArchiveWriteStats* stats = nullptr);

// A member compresses "where it pays": its LZ stream must save at least this share.
constexpr double kArchiveMinSaving = 0.02;

}  // namespace pusher_engine
