// Metasequoia files from untrusted data, through the shared model-loader harness.
#include "fuzz_model_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_model::RunLoader(LoadMqoModel, "fuzz\\input.mqo", data, size);
}
