// Fixtures for the file-layer tests: archive trees, archive images, files on disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/file/archive_writer.h"

using namespace pusher_engine;

namespace fixtures {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline ArchiveSourceNode File(const std::string& name, const Bytes& data) {
    ArchiveSourceNode node;
    node.name = name;
    node.data = data;
    // Fixed times, not the clock, so the same inputs carry the same stamps on every run; the write
    // time is 10,000,000 seconds (about 116 days) after the creation time.
    node.creationTime = 132000000000000000ull;  // 2019
    node.writeTime = 132100000000000000ull;
    return node;
}
inline ArchiveSourceNode File(const std::string& name, const std::string& text) { return File(name, ToBytes(text)); }

inline ArchiveSourceNode Folder(const std::string& name, std::vector<ArchiveSourceNode> children) {
    ArchiveSourceNode node;
    node.name = name;
    node.folder = true;
    node.children = std::move(children);
    return node;
}

// Wraps the children in a nameless root folder, which is what the archive builder takes. A failed
// build prints its reason to stderr and returns no bytes, so an empty result means failure.
inline Bytes BuildImage(std::vector<ArchiveSourceNode> children, ArchiveWriteOptions options = {}) {
    Bytes image;
    std::string error;
    if (!BuildArchiveImage(Folder("", std::move(children)), options, &image, &error)) {
        std::fprintf(stderr, "archive fixture: %s\n", error.c_str());
        return {};
    }
    return image;
}

// Text-like bytes that compress well, and noise that does not.
inline Bytes Compressible(size_t size, uint32_t seed = 1) {
    static const char* words[] = {"coin ", "pusher ", "table ", "lottery ", "jackpot ", "\r\n"};
    Bytes out;
    while (out.size() < size) {
        // The product wraps modulo 2^32, so a seed gives the same bytes on every platform.
        seed = seed * 1664525u + 1013904223u;
        // Picks by the upper half of the state, because the low bits of such a generator repeat
        // after short cycles.
        const std::string w = words[(seed >> 16) % 6];
        out.insert(out.end(), w.begin(), w.end());
    }
    // The last word may overshoot: for size 7, "coin " and "pusher " make 12 bytes, cut here to 7.
    out.resize(size);
    return out;
}
inline Bytes Noise(size_t size, uint32_t seed = 7) {
    Bytes out(size);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return out;
}

// Empty data skips the write and leaves an empty file.
inline bool WriteFileBytes(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Closes first, so the file is closed even after a short write, and an error in flushing the
    // last buffered bytes also gives false.
    return std::fclose(f) == 0 && ok;
}

// A file that can't be opened gives the same empty result as an empty one.
inline Bytes ReadFileBytes(const std::string& path) {
    Bytes data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
    return data;
}

}  // namespace fixtures
