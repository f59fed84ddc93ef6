// A PMD model and its motions from one untrusted input: the model, then up to
// three VMD motions, the parts split at the marker "\n--\n". The seeds ask for
// hostile IK work (65,535 iterations of steps too small to arrive, over the
// longest motion), which the load's budget must cut short. Seeds are made at
// start by the shared writer into the first corpus folder on the command line.
#include <cstring>
#include <string>
#include <vector>

#include "engine/model/pmd_format.h"
#include "engine/model/pmd_loader.h"
#include "fuzz_model_common.h"
#include "fuzz_pmd_seeds.h"

using namespace pusher_engine;

namespace {

constexpr char kMarker[] = "\n--\n";
constexpr size_t kMarkerBytes = sizeof kMarker - 1;

std::vector<std::string> Split(const uint8_t* data, size_t size) {
    const std::string all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t from = 0;
    while (parts.size() < 4) {
        const size_t at = parts.size() < 3 ? all.find(kMarker, from) : std::string::npos;
        parts.push_back(all.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + kMarkerBytes;
    }
    return parts;
}

std::vector<std::string> g_motions;

int Motion(void*, int number, uint8_t** image, int* size) {
    if (number >= int(g_motions.size())) return -1;
    const std::string& bytes = g_motions[size_t(number)];
    *image = static_cast<uint8_t*>(TrackedCalloc(bytes.size() + 1, __FILE__, __LINE__));
    if (!*image) return -1;
    std::memcpy(*image, bytes.data(), bytes.size());
    *size = int(bytes.size());
    return 0;
}

int LoadWithMotions(const uint8_t* image, int size, const char* path, const char* name, const char* folder) {
    return LoadPmdModelWithMotions(image, size, path, name, folder, Motion, nullptr);
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? kMarker : "") + parts[i];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (const char* folder = fuzz_pmd::CorpusFolder(*argc, *argv)) {
        pmd::ModelDesc m = fuzz_pmd::SeedModel();
        const std::string motion = pmd::WriteVmd(fuzz_pmd::SeedMotion());
        fuzz_pmd::WriteSeed(folder, "seed_model_two_motions", Join({pmd::WritePmd(m), motion, motion}));
        m.iks[0].iterations = 65535;
        m.iks[0].weight = 0.000001f;
        pmd::MotionDesc longest = fuzz_pmd::SeedMotion();
        longest.boneKeys[1].frame = pmd::kVmdMaxFrame;
        fuzz_pmd::WriteSeed(folder, "seed_hostile_ik", Join({pmd::WritePmd(m), pmd::WriteVmd(longest)}));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = Split(data, size);
    g_motions.assign(parts.begin() + 1, parts.end());
    const std::string& model = parts[0];
    const int result = fuzz_model::RunLoader(LoadWithMotions, "fuzz\\input.pmd",
                                             reinterpret_cast<const uint8_t*>(model.data()), model.size());
    g_motions.clear();
    return result;
}
