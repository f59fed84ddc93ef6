// The harness shared by the model-loader fuzz targets: the loader is handed
// the file image exactly as LoadModel hands it over (size + 1 bytes, the last
// 0, nothing after it), a base it makes is turned into a model and deleted
// again, and the tracked heap must hold exactly what it held before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "testing/model/model_testing.h"

using namespace pusher_engine;

namespace fuzz_model {

inline void Check(bool ok) {
    if (!ok) std::abort();
}

using Loader = int (*)(const uint8_t*, int, const char*, const char*, const char*);

// Starts the model system once for the whole run.
inline void StartModelsOnce() {
    static bool started = [] {
        SetLogFileOutput(0);
        StartModelSystem(1);
        // Both tables grown once, so that every input starts from the same heap.
        DeleteModelBase(AddModelBaseSlot());
        DeleteModel(AddModelHandle());
        return true;
    }();
    (void)started;
}

inline int RunLoader(Loader load, const char* path, const uint8_t* data, size_t size) {
    StartModelsOnce();
    if (size > (1u << 20)) return 0;
    const int before = GetTrackedAllocCount();
    auto* image = static_cast<uint8_t*>(TrackedAlloc(size + 1, __FILE__, __LINE__));
    if (!image) return 0;
    if (size) std::memcpy(image, data, size);
    image[size] = 0;
    const int base = load(image, int(size), path, "input", "fuzz");
    TrackedFree(image);
    if (base >= 0) {
        ModelBaseRecord* record = GetModelBaseRecord(base);
        Check(record != nullptr);
        for (int i = 0; i < record->frameCount; ++i) Check(std::strlen(record->frames[i].name) < 1024);
        const int model = AddModelHandle();
        Check(model >= 0);
        if (SetupModelFromBase(model, base) == 0) {
            Check(DeleteModel(model) == 0);
        } else {
            DeleteModel(model);
            DeleteModelBase(base);
        }
        Check(GetModelBaseRecord(base) == nullptr);
    }
    Check(GetTrackedAllocCount() == before);
    return 0;
}

}  // namespace fuzz_model
