// graph_load.cpp - graphics loaded from files: an image file becomes a graphic;
// a file that is there but holds no image goes to the loader above (movies).
#include <cstddef>

#include "engine/core/log.h"
#include "engine/file/file_access.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_frame_source.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/image/base_image.h"
#include "engine/image/image_loader.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

int LoadGraphCore(const char* fileName, int flags, int reverse) {
    if (!g_renderer.screen.started || !fileName) return -1;
    WaitWhileWindowInactive();
    BASEIMAGE image{}, alpha{};
    int loaded = LoadImageWithAlphaFile(fileName, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, reverse == 1 ? 1 : 0);
    if (loaded < 0) {
        // A file that is there but holds no image may be a movie: the loader above decides.
        FileAccessHandle file = FileAccessOpen(fileName, 0, 0, 0);
        if (!file) return LogPrintf("グラフィックファイル %s がありません", fileName);
        FileAccessClose(file);
        return LoadNonImageGraph(fileName);
    }
    BASEIMAGE* alphaImage = loaded == 0 ? &alpha : nullptr;
    int handle = MakeGraphFromImage(&image, alphaImage, flags, reverse, 0);
    if (handle != -1) {
        SetGraphFileName(handle, fileName, -1);
        GetGraphData(handle)->reverse = reverse == 1 ? 1 : 0;  // the restore loads it the same way
    }
    FreeBaseImage(&image);
    FreeBaseImage(&alpha);
    return handle;
}

}  // namespace pusher_engine

int LoadGraphFile(const char* fileName, int flag) { return LoadGraphCore(fileName, flag, 0); }

int LoadGraphTiles(const char* fileName, int total, int columns, int rows, int cellWidth, int cellHeight, int* handles,
                   int flag) {
    if (!g_renderer.screen.started || !fileName) return -1;
    WaitWhileWindowInactive();
    BASEIMAGE image{}, alpha{};
    int loaded = LoadImageWithAlphaFile(fileName, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0);
    if (loaded < 0) {
        LogPrintf("右記のグラフィックファイルのロードに失敗しました：%s", fileName);
        return -1;
    }
    int result = CreateDivGraphFromGraphImage(&image, loaded == 0 ? &alpha : nullptr, total, columns, rows, cellWidth,
                                              cellHeight, handles, flag, 0);
    if (result == 0) {
        int made = total < columns * rows ? total : columns * rows;
        SetGraphFileName(handles[0], fileName, -1);
        for (int i = 1; i < made; ++i) SetGraphFileName(handles[i], nullptr, handles[0]);
    }
    FreeBaseImage(&image);
    FreeBaseImage(&alpha);
    return result;
}
