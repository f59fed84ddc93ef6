// The engine's own model format against Metasequoia text: the same 20k-triangle
// grid loaded from both (ours: the engine format; baseline: the text), each
// load's base checked for the same face and vertex counts first; and the LZ
// decode of the format's image against LZ4's bounds-checked decoder on the
// same image (the byte-LZ peer a user would pick), both outputs checked equal
// to the image before timing.
#include <lz4.h>
#include <lz4hc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/grid_model.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/engine_lz.h"
#include "engine/model/model.h"
#include "testing/model/model_testing.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/om1_writer.h"

using namespace pusher_engine;

namespace {

// The image a loader is handed: size + 1 bytes, the last 0.
std::vector<uint8_t> Handed(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> image = bytes;
    image.push_back(0);
    return image;
}

struct Shape {
    int faces = -1, vertices = -1;
    bool operator==(const Shape& o) const { return faces == o.faces && vertices == o.vertices; }
};

Shape LoadAndFree(ModelFormatLoader load, const std::vector<uint8_t>& image) {
    const int base = load(image.data(), int(image.size() - 1), "bench.mqo", "bench", "bench");
    Shape s;
    if (base < 0) return s;
    const ModelBaseRecord* r = GetModelBaseRecord(base);
    s.faces = s.vertices = 0;
    for (int i = 0; i < r->meshCount; ++i) s.faces += r->meshes[i].faceCount, s.vertices += r->meshes[i].vertexCount;
    DeleteModelBase(base);
    return s;
}

}  // namespace

int main() {
    SetLogFileOutput(0);
    StartModelSystem(1);
    const std::string text = GridModel(100, 100);
    const std::vector<uint8_t> textImage = Handed(std::vector<uint8_t>(text.begin(), text.end()));
    const int base = LoadMqoModel(textImage.data(), int(text.size()), "bench.mqo", "bench", "bench");
    std::vector<uint8_t> file;
    Om1WriteOptions options;
    options.level = 9;
    if (base < 0 || WriteModelBaseOM1(base, &file, &options) != 0) {
        bench::Check(false, "om1 load", "the grid could not be loaded and written");
        return bench::ExitCode();
    }
    DeleteModelBase(base);
    const std::vector<uint8_t> om1Image = Handed(file);

    const Shape fromText = LoadAndFree(LoadMqoModel, textImage), fromOm1 = LoadAndFree(LoadModelFromOM1Image, om1Image);
    char note[160];
    std::snprintf(note, sizeof note, "%d faces; text %zu bytes, engine format %zu bytes", fromText.faces, text.size(),
                  file.size());
    if (bench::Check(fromText.faces == 20000 && fromOm1 == fromText, "om1 load", "both loads give the same faces and vertices")) {
        const bench::Ratio r = bench::Interleave([&] { LoadAndFree(LoadModelFromOM1Image, om1Image); },
                                                 [&] { LoadAndFree(LoadMqoModel, textImage); }, 9, 200);
        bench::Report("om1 load 20k triangles", "Metasequoia text load", r, note);
    }

    // LZ decode of the model image.
    const uint32_t decoded = DecodeEngineLz(file.data() + 4, uint32_t(file.size() - 4), nullptr, 0);
    std::vector<uint8_t> image(decoded), ours(decoded), theirs(decoded);
    DecodeEngineLz(file.data() + 4, uint32_t(file.size() - 4), image.data(), decoded);
    std::vector<char> lz4(static_cast<size_t>(LZ4_compressBound(int(decoded))));
    const int lz4Size = LZ4_compress_HC(reinterpret_cast<const char*>(image.data()), lz4.data(), int(decoded),
                                        int(lz4.size()), LZ4HC_CLEVEL_MAX);
    auto engineDecode = [&] { DecodeEngineLz(file.data() + 4, uint32_t(file.size() - 4), ours.data(), decoded); };
    auto lz4Decode = [&] { LZ4_decompress_safe(lz4.data(), reinterpret_cast<char*>(theirs.data()), lz4Size, int(decoded)); };
    engineDecode();
    lz4Decode();
    if (bench::Check(ours == image && theirs == image, "om1 image decode", "both decoders give the image")) {
        const bench::Ratio r = bench::Interleave(engineDecode, lz4Decode, 9, 50);
        std::snprintf(note, sizeof note, "image %u bytes: engine LZ %zu bytes at %.0f MB/s, LZ4 HC %d bytes at %.0f MB/s",
                      decoded, file.size() - 4, decoded / r.oursNs * 1e3, lz4Size, decoded / r.baseNs * 1e3);
        bench::Report("om1 image decode", "LZ4 decode", r, note);
    }
    TerminateModelSystem();
    return bench::ExitCode();
}
