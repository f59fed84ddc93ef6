// om1pack - writes a model file (Metasequoia, DirectX, or the engine's own
// format) out in the engine's own compressed model format.
//
//   om1pack <model file> <output file> [--level 1-9] [--lossy]
//       --lossy packs positions, normals and texture coordinates into 16 bits
//       even where that rounds them
//
// The model is loaded with the engine's own loaders, so the file holds exactly
// the base the engine would make; without a screen its textures are kept by
// name, which is what the file stores: written relative to the output's folder,
// so that the packed model finds them wherever it is written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/log.h"
#include "engine/model/model.h"
#include "engine/model/om1_writer.h"

using namespace pusher_engine;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: om1pack <model file> <output file> [--level 1-9] [--lossy]\n");
        return 2;
    }
    Om1WriteOptions options;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--lossy"))
            options.lossy = true;
        else if (!std::strcmp(argv[i], "--level") && i + 1 < argc)
            options.level = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "om1pack: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    SetLogFileOutput(0);
    // The loaders need no device: the model system runs as in the engine's own tools.
    StartModelSystem(1);
    const int model = LoadModel(argv[1]);
    if (model < 0) {
        std::fprintf(stderr, "om1pack: %s could not be loaded as a model\n", argv[1]);
        return 1;
    }
    char outputFolder[kModelPathAreaBytes], outputName[kModelNameBytes], outputModel[kModelNameBytes];
    if (SplitModelPath(argv[2], outputFolder, outputName, outputModel) != 0) {
        std::fprintf(stderr, "om1pack: %s is no path a file can be written to\n", argv[2]);
        return 1;
    }
    options.outputFolder = outputFolder;
    std::vector<uint8_t> file;
    if (WriteModelBaseOM1(GetModelRecord(model)->baseHandle, &file, &options) != 0) {
        std::fprintf(stderr, "om1pack: the model cannot be written in this format\n");
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "om1pack: %s could not be written\n", argv[2]);
        return 1;
    }
    std::printf("%s: %zu bytes\n", argv[2], file.size());
    DeleteModel(model);
    TerminateModelSystem();
    return 0;
}
