// graph_restore.cpp - graphics after a lost device: textures, pixels, the hook.
#include "engine/graphics/graph_restore.h"

#include <algorithm>
#include <cstring>

#include "engine/core/log.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/user_shaders.h"
#include "engine/image/base_image.h"
#include "engine/image/image_loader.h"

int ReleaseAllGraphTextures() {
    GraphHandleTable& t = g_graphHandles;
    for (int slot = 0; slot < t.highWater; ++slot)
        if (GraphicHandleRecord* r = t.slots[slot]) ReleaseGraphStorageTextures(r->drawInfo);
    ReleaseAllUserShaderObjects();
    return 0;
}

int RecreateAllGraphTextures() {
    GraphHandleTable& t = g_graphHandles;
    DeviceCalls* device = GetDeviceCalls();
    for (int slot = 0; slot < t.highWater && device; ++slot) {
        GraphicHandleRecord* r = t.slots[slot];
        if (r && r->drawInfo && r->drawInfo->params[kGraphParamTextures]) device->CreateGraphTextures(r->drawInfo);
    }
    RecreateAllUserShaderObjects();
    return 0;
}

void RestoreGraphs() {
    LogAdd("グラフィックを復帰します\n");
    BASEIMAGE image{}, alpha{};
    bool loaded = false, hasAlpha = false;
    const char* loadedName = nullptr;  // in the record of a live graphic: nothing is freed during the walk
    uint32_t loadedReverse = 0;
    GraphHandleTable& t = g_graphHandles;
    for (int slot = 0; slot < t.highWater; ++slot) {
        GraphicHandleRecord* r = t.slots[slot];
        if (!r || !r->fileName) continue;
        bool same = loaded && r->reverse == loadedReverse && std::strcmp(loadedName, r->fileName->name) == 0;
        if (!same) {
            FreeBaseImage(&image);
            FreeBaseImage(&alpha);
            loaded = false;
            int result = LoadImageWithAlphaFile(r->fileName->name, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha,
                                                r->reverse ? 1 : 0);
            if (result < 0) continue;
            loaded = true;
            hasAlpha = result == 0;
            loadedName = r->fileName->name;
            loadedReverse = r->reverse;
        }
        IntRect source{r->fileX, r->fileY, r->fileX + r->width, r->fileY + r->height};
        // The graphics that follow with the same file record, storage and place in the file
        // relative to the storage (the cells of one divided file) are refilled in one
        // transfer while they tile a rectangle: one texture lock instead of one a cell,
        // and no pixel written that none of them shows.
        const int shiftX = r->fileX - r->x, shiftY = r->fileY - r->y;
        auto area = [](const IntRect& a) { return int64_t(a.right - a.left) * int64_t(a.bottom - a.top); };
        auto inImage = [&](const IntRect& a) {
            return a.left >= 0 && a.top >= 0 && a.right <= image.width && a.bottom <= image.height;
        };
        while (area(source) > 0 && inImage(source) && slot + 1 < t.highWater) {
            const GraphicHandleRecord* n = t.slots[slot + 1];
            if (!n || n->fileName != r->fileName || n->drawInfo != r->drawInfo || n->reverse != r->reverse ||
                n->fileX - n->x != shiftX || n->fileY - n->y != shiftY || n->width < 1 || n->height < 1)
                break;
            const IntRect cell{n->fileX, n->fileY, n->fileX + n->width, n->fileY + n->height};
            const IntRect around{std::min(source.left, cell.left), std::min(source.top, cell.top),
                                 std::max(source.right, cell.right), std::max(source.bottom, cell.bottom)};
            const bool overlaps = cell.left < source.right && source.left < cell.right && cell.top < source.bottom &&
                                  source.top < cell.bottom;
            if (!inImage(cell) || overlaps || area(around) != area(source) + area(cell)) break;
            source = around;
            ++slot;
        }
        TransferImageToGraph(r->handle, source, source.left - r->fileX, source.top - r->fileY, &image,
                             hasAlpha ? &alpha : nullptr, 0, g_graphCreate.noTransAtCreate ? 0 : 1);
    }
    FreeBaseImage(&image);
    FreeBaseImage(&alpha);
}

int CallGraphRestoreHook() {
    if (void (*hook)() = GetGraphRestoreHook())
        hook();
    else
        RestoreGraphs();
    return 0;
}

int ReloadGraphImage(BASEIMAGE* image, BASEIMAGE* alphaImage, const char* fileName, const int* point,
                     const int* basePoint, int reverse, int handle) {
    if (!g_screen.started || !image) return -1;
    GraphicHandleRecord* r = GetGraphData(handle);
    if (!r) return -1;
    if (SetGraphFileName(handle, fileName, -1) != 0) return -1;
    r->fileX = point ? point[0] - (basePoint ? basePoint[0] : 0) : 0;
    r->fileY = point ? point[1] - (basePoint ? basePoint[1] : 0) : 0;
    r->reverse = reverse ? 1 : 0;
    IntRect source{r->fileX, r->fileY, r->fileX + r->width, r->fileY + r->height};
    return TransferImageToGraph(handle, source, 0, 0, image, alphaImage, 0, g_graphCreate.noTransAtCreate ? 0 : 1);
}
