// Writing the generator's files: one folder below the output root, each file
// written whole. Header-only, so the tests that build the generator's code in
// need nothing more.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

// root/image/<sub>, created with its parents; empty (with a line on stderr) when it cannot be.
inline std::filesystem::path MakeAssetFolder(const std::string& root, const char* sub) {
    const std::filesystem::path folder = std::filesystem::path(root) / "image" / sub;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "make_assets: cannot create %s: %s\n", folder.string().c_str(), error.message().c_str());
        return {};
    }
    return folder;
}

// The bytes as the file folder/name; false (with a line on stderr) when they are empty or cannot be written.
inline bool WriteAssetFile(const std::filesystem::path& folder, const std::string& name, const void* bytes,
                           size_t size) {
    const std::string path = (folder / name).string();
    std::FILE* file = size == 0 ? nullptr : std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(bytes, 1, size, file) == size;
    if (file && std::fclose(file) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "make_assets: cannot write %s\n", path.c_str());
    return ok;
}
