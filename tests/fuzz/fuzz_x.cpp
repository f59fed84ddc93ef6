// DirectX model files from untrusted data, text and binary, through the shared
// model-loader harness. The seeds are made at start by the shared writer, in
// every form, into the first corpus folder on the command line.
#include <cstdio>
#include <string>

#include "engine/model/x_writer.h"
#include "fuzz_model_common.h"

using namespace pusher_engine;

namespace {

// Builds one small model whose parts refer to each other by name: the skin and the animation both
// name the frame "Arm", and the mesh refers to the document's material "Shared". Renaming one side
// alone breaks that link in the seeds.
xfile::Document SeedModel() {
    xfile::Document d;
    d.materials = {{"Shared", {{0.5f, 0.5f, 0.5f, 1}}, 4, {{1, 1, 1}}, {{0, 0, 0}}, ""}};
    xfile::MeshDesc m;
    m.name = "Body";
    m.vertices = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}, {{0.5f, 2, 0}}};
    // A quad and a triangle sharing the edge between vertices 2 and 3, so faces of both sizes
    // occur.
    m.faces = {{0, 1, 2, 3}, {2, 4, 3}};
    m.normals = {{{0, 0, -1}}};
    // Has the same face sizes as faces, 4 and 3, with each corner using the single normal.
    m.normalFaces = {{0, 0, 0, 0}, {0, 0, 0}};
    m.uv = {{{0, 0}}, {{1, 0}}, {{1, 1}}, {{0, 1}}, {{0.5f, 0}}};
    m.colors = {{4, {{1, 0, 0, 1}}}};
    m.materialList = true;
    m.faceMaterials = {0, 1};
    m.materials = {{"Red", {{1, 0, 0, 1}}, 5, {{0, 0, 0}}, {{0, 0, 0}}, ""}};
    // Together with "Red" this gives the mesh one material written in place and one by reference,
    // for the two indices in faceMaterials.
    m.materialRefs = {"Shared"};
    m.skins = {{"Arm", {0, 4}, {0.5f, 1}, {}}};
    m.skins[0].offset = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    xfile::FrameDesc arm;
    arm.name = "Arm";
    arm.hasMatrix = true;
    arm.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    xfile::FrameDesc root;
    root.name = "Root";
    // The mesh and the child frame are copied in here, so both must be complete by now.
    root.meshes = {m};
    root.children = {arm};
    d.frames = {root};
    xfile::AnimationDesc a{"", "Arm", {}};
    // Each key list pairs its times with as many value rows: here 2 rows of four, then 3 of three,
    // then 2 of sixteen. The second rotation is a quarter turn about z, since 0.7071068 is the
    // cosine and sine of 45 degrees.
    a.keys.push_back({0, {0, 10}, {{1, 0, 0, 0}, {0.7071068f, 0, 0, 0.7071068f}}});
    a.keys.push_back({2, {0, 5, 10}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}});
    a.keys.push_back({4, {0, 10}, {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1}}});
    d.animationSets = {{"Walk", {a}}};
    return d;
}

void WriteSeed(const std::string& folder, const char* name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    // A seed that cannot be opened for writing is skipped, and the run goes on without it.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        const char* arg = (*argv)[i];
        // Arguments starting with a dash are options; the first other one is taken as the corpus
        // folder, and the break below leaves later folders untouched.
        if (arg[0] == '-') continue;
        const xfile::Document d = SeedModel();
        WriteSeed(arg, "seed_text", xfile::WriteDocument(d, xfile::Form::kText));
        WriteSeed(arg, "seed_bin32", xfile::WriteDocument(d, xfile::Form::kBinary32));
        WriteSeed(arg, "seed_bin64", xfile::WriteDocument(d, xfile::Form::kBinary64));
        WriteSeed(arg, "seed_bin32_split", xfile::WriteDocument(d, xfile::Form::kBinary32, true));
        break;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_model::RunLoader(LoadXFile, "fuzz\\input.x", data, size);
}
