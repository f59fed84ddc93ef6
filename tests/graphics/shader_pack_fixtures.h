// shader_pack_fixtures.h - carried shader images made by the tests: a pack of
// chosen slots wrapped as the engine carries it (engine-LZ member of an archive
// image, the image engine-LZ compressed).
#pragma once

#include <doctest/doctest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/file/archive_writer.h"
#include "engine/file/engine_lz.h"
#include "engine/graphics/shader_pack.h"

using namespace pusher_engine;

inline std::vector<uint8_t> CompressForPack(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(size_t(EngineLzBound(uint32_t(in.size()))));
    uint32_t n = EncodeEngineLz(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()));
    REQUIRE(n != kEngineLzError);
    out.resize(n);
    return out;
}

// A carried image around the given pack bytes, stored under the given member name.
inline std::vector<uint8_t> ImageAroundPack(const std::vector<uint8_t>& pack,
                                            const char* member = kShaderPackMemberName) {
    ArchiveSourceNode root;
    root.folder = true;
    ArchiveSourceNode file;
    file.name = member;
    file.data = CompressForPack(pack);
    root.children.push_back(file);
    ArchiveWriteOptions options;
    options.compress = false;
    std::vector<uint8_t> archive;
    std::string error;
    REQUIRE(BuildArchiveImage(root, options, &archive, &error));
    return CompressForPack(archive);
}

// Appends code as the program of flat slot n (vertex 0..98303, then pixel) of a pack being
// built in slot order; the pack starts as kShaderPackIndexSize zero bytes.
inline void PutPackSlot(std::vector<uint8_t>* pack, int n, const std::vector<uint8_t>& code) {
    (*pack)[size_t(n) * 2] = uint8_t(code.size());
    (*pack)[size_t(n) * 2 + 1] = uint8_t(code.size() >> 8);
    pack->insert(pack->end(), code.begin(), code.end());
}
