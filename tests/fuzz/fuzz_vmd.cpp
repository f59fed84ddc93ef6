// VMD motions from untrusted data: each input is the only motion of a fixed
// PMD model (a leg with a knee, an IK chain, a morph), baked and converted
// through the shared model-loader harness. Seeds are made at start by the
// shared writer into the first corpus folder on the command line.
#include <cstring>
#include <string>

#include "engine/model/pmd_loader.h"
#include "fuzz_model_common.h"
#include "fuzz_pmd_seeds.h"

using namespace pusher_engine;

namespace {

struct Input {
    const uint8_t* data;
    int size;
};

int Motion(void* context, int number, uint8_t** image, int* size) {
    const auto* input = static_cast<const Input*>(context);
    if (number > 0) return -1;
    *image = static_cast<uint8_t*>(TrackedCalloc(size_t(input->size) + 1, __FILE__, __LINE__));
    if (!*image) return -1;
    std::memcpy(*image, input->data, size_t(input->size));
    *size = input->size;
    return 0;
}

// The harness hands the motion over as the "file image"; the model is fixed.
int LoadWithMotion(const uint8_t* image, int size, const char* path, const char* name, const char* folder) {
    static const std::string model = pmd::WritePmd(fuzz_pmd::SeedModel());
    Input input{image, size};
    return LoadPmdModelWithMotions(reinterpret_cast<const uint8_t*>(model.data()), int(model.size()), path, name,
                                   folder, Motion, &input);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (const char* folder = fuzz_pmd::CorpusFolder(*argc, *argv)) {
        fuzz_pmd::WriteSeed(folder, "seed_motion", pmd::WriteVmd(fuzz_pmd::SeedMotion()));
        pmd::MotionDesc bones = fuzz_pmd::SeedMotion();
        bones.morphKeys.clear();
        fuzz_pmd::WriteSeed(folder, "seed_bone_keys", pmd::WriteVmd(bones));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_model::RunLoader(LoadWithMotion, "fuzz\\input.pmd", data, size);
}
