// model_load.cpp - start and end of the model system, LoadModel and the
// whole-file reader.
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/math3d.h"
#include "engine/core/strings.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/file_access.h"
#include "engine/file/paths.h"
#include "engine/graphics/device_resources.h"
#include "engine/model/model.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

bool g_started;
float g_defaultSmoothingAngle;

// Model buffers and textures go with a lost device and come back after it.
const DeviceResourceOwner kDeviceOwner = {"models", ReleaseModelDeviceObjects, RestoreModelDeviceObjects};

// Tried in this order; the first base handle of 0 or more wins.
constexpr ModelFormatLoader kLoaders[] = {LoadModelFromOM1Image, LoadMqoModel, LoadXFile, LoadPmdModel};

bool IsPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// Reads the open file whole into a tracked block of size + extra bytes (the
// extra bytes zero). false when the size cannot be taken or the read comes short.
bool ReadWholeFile(FileAccessHandle file, size_t extra, uint8_t** image, int* size, bool* allocFailed) {
    *allocFailed = false;
    if (FileAccessSeek(file, 0, 2) != 0) return false;
    const int32_t length = FileAccessTell(file);
    if (length < 0 || FileAccessSeek(file, 0, 0) != 0) return false;
    auto* block = static_cast<uint8_t*>(TrackedAlloc(size_t(length) + extra, __FILE__, __LINE__));
    if (!block) {
        *allocFailed = true;
        return false;
    }
    if (length > 0 && FileAccessRead(block, uint32_t(length), 1, file) != 1) {
        TrackedFree(block);
        return false;
    }
    if (extra) std::memset(block + length, 0, extra);
    *image = block;
    *size = length;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- start and end
int StartModelSystem(int hasDevice) {
    if (g_started || !hasDevice) return 0;
    BuildSineTable();
    g_defaultSmoothingAngle = kModelDefaultSmoothingAngle;
    ResetModelTables();
    AddDeviceResourceOwner(&kDeviceOwner);
    g_started = true;
    return 0;
}

int TerminateModelSystem() {
    if (!g_started) return 0;
    TerminateModelTables();
    RemoveDeviceResourceOwner(&kDeviceOwner);
    g_started = false;
    return 0;
}

int IsModelSystemStarted() { return g_started ? 1 : 0; }

float GetModelDefaultSmoothingAngle() { return g_defaultSmoothingAngle; }

// ---------------------------------------------------------------- paths
int SplitModelPath(const char* path, char* folder, char* fileName, char* modelName) {
    if (std::strlen(path) >= size_t(kModelPathAreaBytes)) return -1;
    char dir[kModelPathAreaBytes];
    char name[kModelPathAreaBytes];
    if (SplitDirAndFileName(path, name, sizeof name, dir, sizeof dir) != 0) return -1;
    const size_t dirLength = std::strlen(dir);
    const bool hasSeparator = dirLength < std::strlen(path) && IsPathSeparator(path[dirLength]);
    if (!hasSeparator) {
        char current[kFilePathMax];
        if (FileAccessGetCurrentDir(current) != 0 || StrCopy(folder, kModelPathAreaBytes, current) != 0) return -1;
    } else {
        // The separator after a drive colon (or the colon itself) stays: "C:\" names the root.
        const char separator = path[dirLength];
        const bool keep = separator == ':' || (dirLength > 0 && path[dirLength - 1] == ':');
        char part[kModelPathAreaBytes];
        std::memcpy(part, path, dirLength + (keep ? 1 : 0));
        part[dirLength + (keep ? 1 : 0)] = 0;
        if (MakeFullPath(part[0] ? part : nullptr, folder, kModelPathAreaBytes, nullptr) != 0) return -1;
        const size_t length = std::strlen(folder);
        if (length > 0 && folder[length - 1] == ':' && StrCat(folder, kModelPathAreaBytes, "\\") != 0) return -1;
    }
    if (StrCopy(fileName, kModelNameBytes, name) != 0) return -1;
    StrCopy(modelName, kModelNameBytes, name);
    if (char* dot = StrChrSjis(modelName, '.')) *dot = 0;
    return 0;
}

}  // namespace pusher_engine

// ---------------------------------------------------------------- loading
int LoadModel(const char* path) {
    if (!g_started || !path) return -1;
    char folder[kModelPathAreaBytes], fileName[kModelNameBytes], modelName[kModelNameBytes];
    if (SplitModelPath(path, folder, fileName, modelName) != 0)
        return LogPrintf("モデルファイル %s のパスが長すぎるか不正です", path);

    FileAccessHandle file = FileAccessOpen(path, 0, 1, 0);
    if (!file) return LogPrintf("モデルファイル %s が読み込めませんでした", path);
    uint8_t* image = nullptr;
    int size = 0;
    bool allocFailed = false;
    const bool read = ReadWholeFile(file, 1, &image, &size, &allocFailed);
    FileAccessClose(file);
    if (!read) {
        if (allocFailed) return LogPrintf("モデルファイル %s のデータを格納するメモリ領域の確保に失敗しました", path);
        return LogPrintf("モデルファイル %s が読み込めませんでした", path);
    }

    int base = -1;
    for (ModelFormatLoader loader : kLoaders) {
        base = loader(image, size, path, modelName, folder);
        if (base >= 0) break;
    }
    TrackedFree(image);
    if (base < 0) return -1;
    SetupModelBaseGraphics(base);

    const int handle = AddModelHandle();
    if (handle == -1) {
        LogPrintf("モデルファイル %s のモデルハンドルの作成に失敗しました", path);
        DeleteModelBase(base);
        return -1;
    }
    if (SetupModelFromBase(handle, base) < 0) {
        LogPrintf("モデルファイル %s のモデル基本データからモデルデータへの変換に失敗しました", path);
        DeleteModelBase(base);
        DeleteModel(handle);
        return -1;
    }
    return handle;
}

namespace pusher_engine {

int ReadModelFileImage(const char* path, uint8_t** image, int* size) {
    FileAccessHandle file = FileAccessOpen(path, 0, 1, 0);
    if (!file) return -1;
    bool allocFailed = false;
    const bool read = ReadWholeFile(file, 1, image, size, &allocFailed);
    FileAccessClose(file);
    return read ? 0 : -1;
}

int LoadModelFileToMemory(const char* path, void** image, int* size) {
    // The file the path names, and no other: where else a texture may be is the
    // texture lookup's choice (LoadModelTexture), which logs it.
    FileAccessHandle file = FileAccessOpen(path, 0, 1, 0);
    if (!file) return -1;
    uint8_t* block = nullptr;
    int length = 0;
    bool allocFailed = false;
    const bool read = ReadWholeFile(file, 0, &block, &length, &allocFailed);
    FileAccessClose(file);
    if (!read) return -1;
    if (image)
        *image = block;
    else
        TrackedFree(block);
    if (size) *size = length;
    return 0;
}

}  // namespace pusher_engine
