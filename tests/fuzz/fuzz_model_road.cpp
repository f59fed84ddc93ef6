// LoadModel from untrusted files, through the file layer: the input is a
// model, then up to two motions and a texture, the parts split at the marker
// "\n--\n". They are written as plain files into a scratch folder (the model
// as "m.pmd", the motions beside it as "m000.vmd" and "m001.vmd", the texture
// as "t.bmp", the name the seeds' materials use) and the model is loaded as a
// program loads it, every format tried in order. A model made is deleted
// again, and the tracked heap must hold exactly what it held before. Seeds
// (one model of each format) are made at start into the first corpus folder.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/model/mqo_writer.h"
#include "engine/model/x_writer.h"
#include "fuzz/fuzz_support.h"
#include "fuzz_model_common.h"
#include "fuzz_pmd_seeds.h"

using namespace pusher_engine;

namespace {

constexpr char kMarker[] = "\n--\n";
constexpr size_t kMarkerBytes = sizeof kMarker - 1;

std::string g_folder;

void WriteOrRemove(const std::string& name, const std::string* bytes) {
    const std::string path = g_folder + "/" + name;
    if (!bytes) {
        std::remove(path.c_str());
        return;
    }
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes->data(), 1, bytes->size(), f);
        std::fclose(f);
    }
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? kMarker : "") + parts[i];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    g_folder = FuzzScratchFolder() + "models";
    fuzz_model::Check(std::system(("mkdir -p '" + g_folder + "'").c_str()) == 0);
    if (const char* seeds = fuzz_pmd::CorpusFolder(*argc, *argv)) {
        const std::string motion = pmd::WriteVmd(fuzz_pmd::SeedMotion());
        pmd::ModelDesc pmdModel = fuzz_pmd::SeedModel();
        pmdModel.materials[1].texture = "t.bmp";
        // A 1 x 1 24-bit BMP.
        const std::string bmp(
            "BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04\0\0\0\0\0"
            "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x10\x20\x30\0",
            58);
        fuzz_pmd::WriteSeed(seeds, "seed_pmd_motions_texture", Join({pmd::WritePmd(pmdModel), motion, motion, bmp}));
        mqo::Document d;
        mqo::MaterialDesc material{"m"};
        material.texture = "t.bmp";
        d.materials = {material};
        mqo::ObjectDesc square;
        square.name = "square";
        square.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        mqo::FaceDesc face;
        face.vertices = {0, 1, 2, 3};
        face.material = 0;
        square.faces = {face};
        d.objects = {square};
        fuzz_pmd::WriteSeed(seeds, "seed_mqo_texture", Join({mqo::WriteDocument(d), "", "", bmp}));
        xfile::Document x;
        xfile::FrameDesc root;
        root.name = "Root";
        x.frames = {root};
        fuzz_pmd::WriteSeed(seeds, "seed_x", xfile::WriteDocument(x, xfile::Form::kText));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_model::StartModelsOnce();
    if (size > (1u << 20)) return 0;
    const std::string all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (size_t from = 0; parts.size() < 4;) {
        const size_t at = parts.size() < 3 ? all.find(kMarker, from) : std::string::npos;
        parts.push_back(all.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + kMarkerBytes;
    }
    const char* names[4] = {"m.pmd", "m000.vmd", "m001.vmd", "t.bmp"};
    for (size_t i = 0; i < 4; ++i) WriteOrRemove(names[i], i < parts.size() && (i == 0 || !parts[i].empty()) ? &parts[i] : nullptr);
    const int before = GetTrackedAllocCount();
    const int model = LoadModel((g_folder + "/m.pmd").c_str());
    if (model >= 0) fuzz_model::Check(DeleteModel(model) == 0);
    fuzz_model::Check(GetTrackedAllocCount() == before);
    return 0;
}
