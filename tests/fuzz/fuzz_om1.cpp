// The engine's own compressed model format from untrusted data, through the
// shared model-loader harness. The seeds are made at start: Metasequoia
// models loaded and written out by the format's own writer, plain and lossy.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/model/mqo_writer.h"
#include "engine/model/om1_writer.h"
#include "fuzz_model_common.h"

using namespace pusher_engine;

namespace {

// Builds one object of a quad and a triangle over five shared vertices, each face with its own
// material; only the quad carries the eight floats, two per corner. With twoObjects, a copy
// follows at depth 1, moved by 3 on the first axis.
mqo::Document SeedModel(bool twoObjects) {
    mqo::Document d;
    d.materials = {mqo::MaterialDesc{"red"}, mqo::MaterialDesc{"blue"}};
    mqo::ObjectDesc a;
    a.name = "a";
    a.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 2.25f, 0.125f}};
    a.faces = {{{0, 1, 2, 3}, 0, {0, 0, 1, 0, 1, 1, 0, 1}, {}}, {{2, 4, 3}, 1, {}, {}}};
    d.objects = {a};
    if (twoObjects) {
        mqo::ObjectDesc b = a;
        b.name = "b";
        b.depth = 1;
        b.translation[0] = 3;
        d.objects.push_back(b);
    }
    return d;
}

// Replaces a file of the same name; if the path cannot be opened, that seed is silently skipped.
void WriteSeed(const std::string& folder, const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

void WriteSeeds(const std::string& folder) {
    fuzz_model::RunLoader(LoadMqoModel, "seed.mqo", nullptr, 0);  // starts the model system
    for (int twoObjects = 0; twoObjects < 2; ++twoObjects) {
        const std::string text = mqo::WriteDocument(SeedModel(twoObjects != 0));
        std::vector<uint8_t> image(text.begin(), text.end());
        // The zero lies just past the size given to the loader, which is text.size(), not
        // image.size().
        image.push_back(0);
        const int base = LoadMqoModel(image.data(), int(text.size()), "seed.mqo", "seed", "fuzz");
        if (base < 0) continue;
        for (int lossy = 0; lossy < 2; ++lossy) {
            Om1WriteOptions options;
            options.lossy = lossy != 0;
            std::vector<uint8_t> file;
            // A failed write skips only this variant; the loop goes on and the base is still
            // deleted below.
            if (WriteModelBaseOM1(base, &file, &options) != 0) continue;
            // Gives seed_one, seed_one_lossy, seed_two and seed_two_lossy.
            const std::string name = std::string("seed_") + (twoObjects ? "two" : "one") + (lossy ? "_lossy" : "");
            WriteSeed(folder, name.c_str(), file);
        }
        DeleteModelBase(base);
    }
}

}  // namespace

// libFuzzer calls this once before it reads the corpus, so the seeds join the same run. Without a
// folder argument none are written.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        const char* arg = (*argv)[i];
        if (arg[0] == '-') continue;
        WriteSeeds(arg);
        break;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_model::RunLoader(LoadModelFromOM1Image, "fuzz\\input.om1", data, size);
}
