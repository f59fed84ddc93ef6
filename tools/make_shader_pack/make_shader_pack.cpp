// make_shader_pack - writes engine/graphics/carried_shader_pack.cpp: the engine's
// shader programs assembled from their templates, packed in the pack layout,
// compressed into the archive image the engine carries.
//
//   make_shader_pack <source dir> [--fuzz-seeds <folder>]
// With --fuzz-seeds it also writes seeds of the shader pack fuzz target: the carried image,
// a small image of two programs, and that small pack expanded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/make_shader_pack/shader_programs.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_shader_pack <source dir>\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> pack, image;
    std::string error;
    ShaderPackStats stats;
    if (!BuildShaderPackFile(&pack, &error, &stats) || !BuildCarriedShaderImage(pack, &image, &error)) {
        std::fprintf(stderr, "make_shader_pack: %s\n", error.c_str());
        return 1;
    }
    std::string path = std::string(argv[1]) + "/engine/graphics/carried_shader_pack.cpp";
    std::ofstream out(path, std::ios::binary);
    out << CarriedShaderImageSource(image);
    if (!out) {
        std::fprintf(stderr, "make_shader_pack: cannot write %s\n", path.c_str());
        return 1;
    }
    if (argc >= 4 && std::string(argv[2]) == "--fuzz-seeds") {
        std::vector<uint8_t> small(pack.begin(), pack.begin() + 251904), smallImage;
        std::fill(small.begin(), small.end(), 0);
        const uint8_t program[] = {0x00, 0x02, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
        for (int n : {32774, 98304 + 2454}) {
            small[size_t(n) * 2] = sizeof program;
            small.insert(small.end(), program, program + sizeof program);
        }
        if (!BuildCarriedShaderImage(small, &smallImage, &error)) {
            std::fprintf(stderr, "make_shader_pack: %s\n", error.c_str());
            return 1;
        }
        const std::pair<const char*, const std::vector<uint8_t>*> seeds[] = {
            {"carried", &image}, {"two_programs", &smallImage}, {"two_programs_expanded", &small}};
        for (const auto& [name, bytes] : seeds) {
            std::ofstream seed(std::string(argv[3]) + "/" + name, std::ios::binary);
            seed.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
            if (!seed) return 1;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d vertex and %d pixel programs, pack %zu bytes, carried image %zu bytes (%.1f s)\n",
                stats.vertexPrograms, stats.pixelPrograms, pack.size(), image.size(), seconds);
    return 0;
}
