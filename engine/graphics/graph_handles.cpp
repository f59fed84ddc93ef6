// graph_handles.cpp - the graphic handle table, shared storage, freeing and deriving.
#include "engine/graphics/graph_handles.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/graphics/mesh_gather.h"
#include "engine/graphics/renderer.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Empty until SetGraphHandleHooks is called, so each hook is tested for null before it is used.
GraphHandleHooks g_hooks{};

// The check value is 11 bits wide, 0 to 2047, and sits in bits 16 to 26 of a handle, above the
// slot number in the low 16 bits.
constexpr int kCheckBits = 11;
constexpr int kCheckMask = (1 << kCheckBits) - 1;


int SlotOf(int handle) { return handle & 0xFFFF; }

bool UsesTextures(const GraphDrawInfo* info) { return info->params[kGraphParamTextures] != 0; }

// Drops one reference to a storage, releasing it with the last.
void ReleaseDrawInfo(GraphDrawInfo* info) {
    // Graphics derived from one another share a storage, so only the drop that brings the count to
    // 0 goes on to release anything.
    if (!info || --info->refCount > 0) return;
    if (UsesTextures(info)) {
        if (g_hooks.releaseTextures) g_hooks.releaseTextures(info);
    } else {
        TerminateMemImg(&info->memImg);
    }
    // The tile array lies in the same block (see AllocGraphDrawInfo), so this frees it too.
    TrackedFree(info);
}

void DropFileName(GraphicHandleRecord* record) {
    GraphFileNameRecord* name = record->fileName;
    record->fileName = nullptr;
    if (name && --name->refCount == 0) TrackedFree(name);
}

// Tile parts of the record's rectangle (Direct3D path).
int BuildTileParts(GraphicHandleRecord* r) {
    // Two passes over the tiles: the first counts the overlaps so the array is allocated at its
    // exact size, the second fills it. Both must use the same test, or the second would write past
    // the end.
    GraphDrawInfo* info = r->drawInfo;
    int overlapping = 0;
    auto overlaps = [&](const GraphTextureTile& t) {
        // Edges are half-open: a tile ending at 256 does not meet a rectangle starting at 256. The
        // used size counts here, not the texture size, so unused texels at a tile's right and
        // bottom get no part.
        return t.x < r->x + r->width && r->x < t.x + t.usedWidth && t.y < r->y + r->height &&
               r->y < t.y + t.usedHeight;
    };
    for (int i = 0; i < info->tileCount; ++i)
        if (overlaps(info->tiles[i])) ++overlapping;
    TrackedFree(r->parts);
    r->parts = nullptr;
    r->partCount = 0;
    if (overlapping == 0) return 0;
    r->parts = static_cast<GraphTilePart*>(TrackedCalloc(sizeof(GraphTilePart) * size_t(overlapping), __FILE__, __LINE__));
    if (!r->parts) return -1;
    for (int i = 0; i < info->tileCount; ++i) {
        GraphTextureTile& t = info->tiles[i];
        if (!overlaps(t)) continue;
        GraphTilePart& p = r->parts[r->partCount++];
        // The part is the intersection in storage coordinates. With tiles at 0 and 256 and a
        // rectangle at x 200 of width 100, the first part runs 200 to 256 (x 0, tileX 200, width
        // 56) and the second 256 to 300 (x 56, tileX 0, width 44).
        int left = t.x > r->x ? t.x : r->x;
        int top = t.y > r->y ? t.y : r->y;
        int right = t.x + t.usedWidth < r->x + r->width ? t.x + t.usedWidth : r->x + r->width;
        int bottom = t.y + t.usedHeight < r->y + r->height ? t.y + t.usedHeight : r->y + r->height;
        p.x = left - r->x;
        p.y = top - r->y;
        p.tileX = left - t.x;
        p.tileY = top - t.y;
        p.width = right - left;
        p.height = bottom - top;
        // Points into the storage's tile array, so it holds only while this record keeps its
        // reference to the storage.
        p.tile = &t;
        float tw = float(t.textureWidth > 0 ? t.textureWidth : 1);
        float th = float(t.textureHeight > 0 ? t.textureHeight : 1);
        // Corners go left-top, right-top, left-bottom, right-bottom: bit 0 of c picks the right
        // edge, bit 1 the bottom. Texture coordinates divide by the full texture size, so texel 44
        // of a 64-wide texture gives 0.6875.
        for (int c = 0; c < 4; ++c) {
            int dx = (c & 1) ? p.width : 0;
            int dy = (c & 2) ? p.height : 0;
            p.corners[c][0] = float(p.x + dx);
            p.corners[c][1] = float(p.y + dy);
            p.corners[c][2] = float(p.tileX + dx) / tw;
            p.corners[c][3] = float(p.tileY + dy) / th;
        }
    }
    return 0;
}

}  // namespace

// Callers go on without a check of their own, so this must not return: if the hook comes back, the
// message is logged and the process aborts.
[[noreturn]] void GraphicsFatal(const char* message) {
    if (g_hooks.fatal) g_hooks.fatal(message);
    LogAdd(message);
    LogAdd("\n");
    std::abort();
}

void SetGraphHandleHooks(const GraphHandleHooks& hooks) { g_hooks = hooks; }

void ReleaseGraphStorageTextures(GraphDrawInfo* info) {
    if (info && g_hooks.releaseTextures) g_hooks.releaseTextures(info);
}

// Only the counters are cleared. A record still in a slot would then lie above the mark, where
// FreeAllGraphs does not look.
void ResetGraphHandleCounts() {
    g_renderer.graphHandles.liveCount = 0;
    g_renderer.graphHandles.highWater = 0;
}

int AddGraphHandle() {
    GraphHandleTable& t = g_renderer.graphHandles;
    if (t.liveCount >= kGraphHandleSlots) GraphicsFatal("グラフィックの数が許容量を越えました終了します");
    // Slots are handed out upwards from the mark; holes left by freed graphics are searched only
    // once the mark has reached the end of the table.
    int slot = t.highWater;
    if (slot >= kGraphHandleSlots) {
        slot = 0;
        while (slot < kGraphHandleSlots && t.slots[slot]) ++slot;
        if (slot == kGraphHandleSlots) GraphicsFatal("グラフィックの数が許容量を越えました終了します");
    }
    auto* r = static_cast<GraphicHandleRecord*>(TrackedCalloc(sizeof(GraphicHandleRecord), __FILE__, __LINE__));
    if (!r) GraphicsFatal("メモリの確保に失敗しました");
    // Each new handle takes the next check value, so an old handle to a reused slot no longer
    // matches. The values repeat after 2048 handles.
    r->check = uint32_t(t.nextCheck);
    t.nextCheck = (t.nextCheck + 1) & kCheckMask;
    // Check value 3 in slot 5 gives 0x08030005. Bit 31 stays clear, so a handle is never negative.
    r->handle = int32_t((r->check | 0x800) << 16) | slot;
    t.slots[slot] = r;
    ++t.liveCount;
    if (slot == t.highWater) ++t.highWater;
    return r->handle;
}

GraphicHandleRecord* GetGraphData(int handle) {
    if (handle < 0 || (handle & 0x78000000) != kGraphHandleKind) return nullptr;
    int slot = SlotOf(handle);
    if (slot >= kGraphHandleSlots) return nullptr;
    GraphicHandleRecord* r = g_renderer.graphHandles.slots[slot];
    // The slot may have been freed and filled again since; a differing check value marks the
    // handle as stale.
    if (!r || (r->check & kCheckMask) != uint32_t((handle >> 16) & kCheckMask)) return nullptr;
    return r;
}

}  // namespace pusher_engine

int IsValidGraphHandle(int handle) { return GetGraphData(handle) ? 1 : 0; }

namespace pusher_engine {

GraphDrawInfo* AllocGraphDrawInfo(int tileCount) {
    if (tileCount < 0) return nullptr;
    // Header and tiles share one block, so a single free releases both. The reference count of 1
    // belongs to the caller.
    size_t bytes = sizeof(GraphDrawInfo) + sizeof(GraphTextureTile) * size_t(tileCount);
    auto* info = static_cast<GraphDrawInfo*>(TrackedCalloc(bytes, __FILE__, __LINE__));
    if (!info) return nullptr;
    info->refCount = 1;
    info->tileCount = tileCount;
    info->tiles = reinterpret_cast<GraphTextureTile*>(info + 1);
    return info;
}

// Rebuilds what the graphic draws from: tile parts for textures, a view into the memory image
// otherwise. Its storage and rectangle must be set first; the previous parts or view are dropped,
// so it may be called again.
int CreateGraphDrawInfo(int handle) {
    GraphicHandleRecord* r = GetGraphData(handle);
    if (!r || !r->drawInfo) return -1;
    if (UsesTextures(r->drawInfo)) return BuildTileParts(r);
    if (CheckValidMemImg(&r->view)) TerminateMemImg(&r->view);
    return DeriveMemImg(&r->view, &r->drawInfo->memImg, r->x, r->y, r->width, r->height) == 0 ? 0 : -1;
}

int SetGraphFileName(int handle, const char* name, int sourceHandle) {
    GraphicHandleRecord* r = GetGraphData(handle);
    if (!r) return -1;
    // A given name wins over the source. With neither a name nor a source that has one, the
    // graphic ends up without a name.
    GraphicHandleRecord* source = name ? nullptr : GetGraphData(sourceHandle);
    GraphFileNameRecord* shared = source ? source->fileName : nullptr;
    if (shared) ++shared->refCount;  // before the drop: the source may be this graphic
    DropFileName(r);
    if (name) {
        size_t length = std::strlen(name);
        auto* record = static_cast<GraphFileNameRecord*>(
            TrackedAlloc(sizeof(GraphFileNameRecord) + length, __FILE__, __LINE__));
        if (!record) return LogAdd("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました");
        record->refCount = 1;
        std::memcpy(record->name, name, length + 1);
        r->fileName = record;
    } else {
        r->fileName = shared;
    }
    return 0;
}

}  // namespace pusher_engine

int SetGraphLostFlag(int handle, int32_t* flag) {
    GraphicHandleRecord* r = GetGraphData(handle);
    if (!r) return -1;
    // The pointer is kept and FreeGraph writes 1 through it, so the flag must outlive the graphic
    // or be replaced with null first.
    r->lostFlag = flag;
    if (flag) *flag = 0;
    return 0;
}

int FreeGraph(int handle, int) {
    FlushMeshGather();  // waiting mesh draws name their textures by graphic
    GraphicHandleRecord* r = GetGraphData(handle);
    if (!r) return -1;
    GraphHandleTable& t = g_renderer.graphHandles;
    int slot = SlotOf(handle);
    // Done while the handle still resolves, so the source's close call can still look the graphic
    // up.
    CloseGraphFrameSource(r);
    // The view is derived from the storage's memory image, so it goes before the reference to that
    // storage is dropped.
    if (CheckValidMemImg(&r->view)) TerminateMemImg(&r->view);
    ReleaseDrawInfo(r->drawInfo);
    r->drawInfo = nullptr;
    TrackedFree(r->imageCopy);
    TrackedFree(r->alphaCopy);
    TrackedFree(r->parts);
    DropFileName(r);

    --t.liveCount;
    // The mark stays one past the highest slot in use.
    if (slot == t.highWater - 1) {
        // With slots 0, 1 and 4 in use, freeing 4 walks down to 1 and sets the mark to 2. An empty
        // table gives 0.
        int below = slot - 1;
        while (below >= 0 && !t.slots[below]) --below;
        t.highWater = below + 1;
    }
    if (r->lostFlag) *r->lostFlag = 1;
    TrackedFree(r);
    t.slots[slot] = nullptr;
    return 0;
}

int FreeAllGraphs(int reserved) {
    GraphHandleTable& t = g_renderer.graphHandles;
    // The slot is tested at each step because closing a frame source may free other graphics on
    // the way.
    for (int slot = t.highWater - 1; slot >= 0; --slot)
        if (t.slots[slot]) FreeGraph(t.slots[slot]->handle, reserved);
    return 0;
}

int DeriveGraph(int x, int y, int width, int height, int sourceHandle) {
    GraphicHandleRecord* source = GetGraphData(sourceHandle);
    if (!source || !source->drawInfo) return -1;
    if (x < 0 || y < 0 || x >= source->width || y >= source->height) return -1;
    if (width <= 0 || height <= 0) return -1;
    // Clipped by subtraction so that a huge width cannot overflow: x 80 and width 50 in a source
    // 100 wide leave 20.
    if (width > source->width - x) width = source->width - x;
    if (height > source->height - y) height = source->height - y;

    int handle = AddGraphHandle();
    GraphicHandleRecord* r = GetGraphData(handle);
    source = GetGraphData(sourceHandle);
    r->drawInfo = source->drawInfo;
    // Taken before anything can fail, so that FreeGraph below gives back exactly this reference.
    ++r->drawInfo->refCount;
    SetGraphFileName(handle, nullptr, sourceHandle);
    r->fileX = source->fileX + x;
    r->fileY = source->fileY + y;
    r->reverse = source->reverse;
    // The source may itself be derived, so its offset is added and the rectangle stays relative to
    // the shared storage.
    r->x = source->x + x;
    r->y = source->y + y;
    r->width = width;
    r->height = height;
    if (CreateGraphDrawInfo(handle) != 0) {
        FreeGraph(handle);
        return -1;
    }
    return handle;
}

int QueryGraphSize(int handle, int* width, int* height) {
    int w = 0, h = 0;
    // These two values are no table handles; they answer with the screen mode's size.
    if (handle == -2 || handle == -4) {
        GetScreenModeSize(&w, &h);
    } else {
        GraphicHandleRecord* r = GetGraphData(handle);
        // On a bad handle the outputs are left untouched.
        if (!r) return -1;
        w = r->width;
        h = r->height;
    }
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}
