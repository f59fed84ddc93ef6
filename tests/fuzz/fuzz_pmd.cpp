// PMD models from untrusted data, through the shared model-loader harness
// (no motion files). Seeds are made at start by the shared writer into the
// first corpus folder on the command line.
#include "engine/model/pmd_loader.h"
#include "fuzz_model_common.h"
#include "fuzz_pmd_seeds.h"

using namespace pusher_engine;

namespace {

int LoadWithoutMotions(const uint8_t* image, int size, const char* path, const char* name, const char* folder) {
    return LoadPmdModelWithMotions(image, size, path, name, folder, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (const char* folder = fuzz_pmd::CorpusFolder(*argc, *argv)) {
        pmd::ModelDesc m = fuzz_pmd::SeedModel();
        fuzz_pmd::WriteSeed(folder, "seed_model", pmd::WritePmd(m));
        m.morphs.resize(1);
        m.iks.clear();
        fuzz_pmd::WriteSeed(folder, "seed_base_morph_only", pmd::WritePmd(m));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_model::RunLoader(LoadWithoutMotions, "fuzz\\input.pmd", data, size);
}
