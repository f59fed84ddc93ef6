// graph_restore.cpp - graphics after a lost device: textures, pixels, the hook.
#include "engine/graphics/graph_restore.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/log.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/user_shaders.h"
#include "engine/image/base_image.h"
#include "engine/image/image_loader.h"

namespace pusher_engine {

int ReleaseAllGraphTextures() {
    GraphHandleTable& t = g_renderer.graphHandles;
    for (int slot = 0; slot < t.highWater; ++slot)
        if (GraphicHandleRecord* r = t.slots[slot]) ReleaseGraphStorageTextures(r->drawInfo);
    ReleaseAllUserShaderObjects();
    return 0;
}

int RecreateAllGraphTextures() {
    GraphHandleTable& t = g_renderer.graphHandles;
    DeviceCalls* device = GetDeviceCalls();
    for (int slot = 0; slot < t.highWater && device; ++slot) {
        GraphicHandleRecord* r = t.slots[slot];
        if (r && r->drawInfo && r->drawInfo->params[kGraphParamTextures]) device->CreateGraphTextures(r->drawInfo);
    }
    RecreateAllUserShaderObjects();
    return 0;
}

namespace {

// The files of the engine's own refill, loaded in the order the refill takes them on a
// worker thread, so that their reads and decodes run while the device is created again
// (and while earlier files are transferred). Only loads run there: every device call stays
// on the game thread. The worker stays a bounded number of bytes ahead of the refill.
class RestoreFileLoader {
public:
    ~RestoreFileLoader() { Finish(); }

    void Start() {
        if (worker_.joinable()) return;
        std::vector<Load> loads;
        const GraphHandleTable& t = g_renderer.graphHandles;
        for (int slot = 0; slot < t.highWater; ++slot) {
            const GraphicHandleRecord* r = t.slots[slot];
            if (!r || !r->fileName) continue;
            const bool reverse = r->reverse != 0;
            if (!loads.empty() && loads.back().reverse == reverse && loads.back().name == r->fileName->name) continue;
            loads.push_back(Load{r->fileName->name, reverse});
        }
        if (loads.empty()) return;
        loads_ = std::move(loads);
        next_ = ready_ = 0;
        bytesAhead_ = 0;
        stop_ = false;
        worker_ = std::thread([this] { Run(); });
    }

    // The next load of this file with this reverse flag (the images move to the caller):
    // the result of LoadImageWithAlphaFile, or false when no load ahead matches.
    bool Take(const char* name, bool reverse, BASEIMAGE* image, BASEIMAGE* alpha, int* result) {
        if (!worker_.joinable()) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        size_t at = next_;
        while (at < loads_.size() && (loads_[at].reverse != reverse || loads_[at].name != name)) ++at;
        if (at == loads_.size()) return false;
        // Loads passed over (their graphics went meanwhile) free their share of the budget.
        for (; next_ < at; ++next_) Drop(next_, lock);
        done_.wait(lock, [&] { return ready_ > at; });
        Load& load = loads_[at];
        *image = load.image;
        *alpha = load.alpha;
        *result = load.result;
        load.image = load.alpha = BASEIMAGE{};
        bytesAhead_ -= load.bytes;
        next_ = at + 1;
        room_.notify_one();
        return true;
    }

    // Stops the worker and frees what no graphic took.
    void Finish() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        room_.notify_one();
        worker_.join();
        for (Load& load : loads_) {
            FreeBaseImage(&load.image);
            FreeBaseImage(&load.alpha);
        }
        loads_.clear();
    }

private:
    struct Load {
        std::string name;
        bool reverse = false;
        BASEIMAGE image{}, alpha{};
        int result = -1;
        uint64_t bytes = 0;
    };
    static constexpr uint64_t kBytesAhead = uint64_t(32) << 20;

    static uint64_t BytesOf(const BASEIMAGE& image) {
        return image.pixels ? uint64_t(image.pitch > 0 ? image.pitch : 0) * uint64_t(image.height) : 0;
    }

    void Drop(size_t at, std::unique_lock<std::mutex>& lock) {
        done_.wait(lock, [&] { return ready_ > at; });
        Load& load = loads_[at];
        FreeBaseImage(&load.image);
        FreeBaseImage(&load.alpha);
        bytesAhead_ -= load.bytes;
    }

    void Run() {
        for (size_t i = 0; i < loads_.size(); ++i) {
            {
                // A file starts while the loads ahead fit the budget (one always may).
                std::unique_lock<std::mutex> lock(mutex_);
                room_.wait(lock, [&] { return stop_ || i == next_ || bytesAhead_ < kBytesAhead; });
                if (stop_) break;
            }
            Load& load = loads_[i];
            load.result = LoadImageWithAlphaFile(load.name.c_str(), nullptr, 0, 0, nullptr, 0, 0, &load.image,
                                                 &load.alpha, load.reverse ? 1 : 0);
            load.bytes = BytesOf(load.image) + BytesOf(load.alpha);
            std::lock_guard<std::mutex> lock(mutex_);
            bytesAhead_ += load.bytes;
            ready_ = i + 1;
            done_.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = loads_.size();  // a stopped worker leaves the rest unloaded (result -1)
        done_.notify_one();
    }

    std::vector<Load> loads_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable done_, room_;
    size_t next_ = 0, ready_ = 0;
    uint64_t bytesAhead_ = 0;
    bool stop_ = false;
};

RestoreFileLoader g_restoreLoader;

}  // namespace

void StartRestoreFileLoads() { g_restoreLoader.Start(); }
void EndRestoreFileLoads() { g_restoreLoader.Finish(); }

void RestoreGraphs() {
    LogAdd("グラフィックを復帰します\n");
    // Loads ahead from here on unless a device re-creation started them already.
    g_restoreLoader.Start();
    BASEIMAGE image{}, alpha{};
    bool loaded = false, hasAlpha = false;
    const char* loadedName = nullptr;  // in the record of a live graphic: nothing is freed during the walk
    uint32_t loadedReverse = 0;
    GraphHandleTable& t = g_renderer.graphHandles;
    for (int slot = 0; slot < t.highWater; ++slot) {
        GraphicHandleRecord* r = t.slots[slot];
        if (!r || !r->fileName) continue;
        bool same = loaded && r->reverse == loadedReverse && std::strcmp(loadedName, r->fileName->name) == 0;
        if (!same) {
            FreeBaseImage(&image);
            FreeBaseImage(&alpha);
            loaded = false;
            int result = -1;
            if (!g_restoreLoader.Take(r->fileName->name, r->reverse != 0, &image, &alpha, &result))
                result = LoadImageWithAlphaFile(r->fileName->name, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha,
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
                             hasAlpha ? &alpha : nullptr, 0, g_renderer.graphCreate.noTransAtCreate ? 0 : 1);
    }
    FreeBaseImage(&image);
    FreeBaseImage(&alpha);
    g_restoreLoader.Finish();
}

namespace {

int (*g_endOnDeviceRestore)() = nullptr;

}  // namespace

void SetEndOnDeviceRestore(int (*end)()) { g_endOnDeviceRestore = end; }

void EndForDeviceRestore() {
    if (g_endOnDeviceRestore) g_endOnDeviceRestore();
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
    if (!g_renderer.screen.started || !image) return -1;
    GraphicHandleRecord* r = GetGraphData(handle);
    if (!r) return -1;
    if (SetGraphFileName(handle, fileName, -1) != 0) return -1;
    r->fileX = point ? point[0] - (basePoint ? basePoint[0] : 0) : 0;
    r->fileY = point ? point[1] - (basePoint ? basePoint[1] : 0) : 0;
    r->reverse = reverse ? 1 : 0;
    IntRect source{r->fileX, r->fileY, r->fileX + r->width, r->fileY + r->height};
    return TransferImageToGraph(handle, source, 0, 0, image, alphaImage, 0, g_renderer.graphCreate.noTransAtCreate ? 0 : 1);
}

}  // namespace pusher_engine
