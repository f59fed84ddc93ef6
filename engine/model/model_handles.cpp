// model_handles.cpp - the model-base and model tables, making and deleting
// models and bases, and the placement setters.
#include <cstring>

#include "engine/core/tracked_heap.h"
#include "engine/graphics/graphics.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "engine/model/model_internal.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// The kind sits in bits 27 to 30. The sign bit is left out, so the handle checks below test for a
// negative handle separately.
constexpr int32_t kHandleKindMask = 0x78000000;

// used counts reserved slots as well as filled ones, so used == capacity means that no slot is
// free. The adders grow the table on exactly that test.
struct SlotTable {
    uintptr_t* slots;  // 0 free, kModelReservedSlot, or the record pointer
    int used;
    int capacity;
    // Slot handed out last; the next search begins there.
    int searchStart;
};

SlotTable g_bases;
SlotTable g_models;
// Check number that the next model set up will get. AddModelHandle puts it into the handle in
// advance, and SetupModelFromBase writes it to the record and moves it on. A reserved handle
// therefore matches its record only if no other model is set up in between.
int g_modelCheck;

// Grows to newCapacity entries, zeroing the new ones. false leaves the table unchanged.
bool GrowTable(SlotTable& table, int newCapacity) {
    // The result goes into a local first, so a failed growth still leaves the old array reachable
    // through the table.
    void* grown = TrackedRealloc(table.slots, size_t(newCapacity) * sizeof(uintptr_t), __FILE__, __LINE__);
    if (!grown) return false;
    table.slots = static_cast<uintptr_t*>(grown);
    // Zero marks a free slot, so the new tail must be cleared before ReserveSlot searches it.
    // Growing from 4 to 8 entries clears entries 4 to 7.
    std::memset(table.slots + table.capacity, 0, size_t(newCapacity - table.capacity) * sizeof(uintptr_t));
    table.capacity = newCapacity;
    return true;
}

// Reserves a free slot starting at the search start; -1 when the table is full.
int ReserveSlot(SlotTable& table) {
    // The search has no end of its own except a free slot, so callers must grow a full table
    // first. It wraps at the end: with capacity 4, a start of 2 and slots 2 and 3 taken, it goes
    // on to slot 0.
    int slot = table.searchStart;
    while (table.slots[slot] != 0) slot = slot + 1 == table.capacity ? 0 : slot + 1;
    // Marked at once, before a record exists, so that a second reservation cannot return the same
    // slot.
    table.slots[slot] = kModelReservedSlot;
    ++table.used;
    // Starting from the slot just taken saves walking the filled ones again. A slot freed behind
    // this point comes back into use once the search has wrapped round.
    table.searchStart = slot;
    return slot;
}

// Clears the entry without touching the record, which the caller must have freed already, because
// the last pointer to it in the table is lost here.
void ReleaseSlot(SlotTable& table, int slot) {
    table.slots[slot] = 0;
    --table.used;
}

// Frees the array of slots alone. Records still held in it must be deleted beforehand.
void FreeTable(SlotTable& table) {
    TrackedFree(table.slots);
    table = SlotTable{};
}

// The slot's record of a base handle (reserved slots included), or -1.
int BaseSlot(int baseHandle) {
    if (baseHandle < 0 || (baseHandle & ~kModelBaseSlotMask) != kModelBaseHandleKind) return -1;
    const int slot = baseHandle & kModelBaseSlotMask;
    if (slot >= g_bases.capacity || g_bases.slots[slot] == 0) return -1;
    return slot;
}

// Checks kind, range and occupancy but not the check number. A reserved slot has no record to
// compare with, so GetModelRecord makes that comparison afterwards.
int ModelSlot(int modelHandle) {
    if (modelHandle < 0 || (modelHandle & kHandleKindMask) != kModelHandleKind) return -1;
    const int slot = modelHandle & 0xFFFF;
    if (slot >= g_models.capacity || g_models.slots[slot] == 0) return -1;
    return slot;
}

// The slot fills the low 16 bits and the check number starts at bit 16: check 5 and slot 3 give
// 0x50003 under the kind bits.
int MakeModelHandle(int check, int slot) { return kModelHandleKind | (check << 16) | slot; }

// Rounds up to a multiple of 16: 20 becomes 32, while 32 stays 32.
size_t Align16(size_t n) { return (n + 15) & ~size_t(15); }

// Bit sets start all ones: every frame and mesh is stale until its first update.
void MarkAllStale(ModelHandleRecord* model) {
    // The first bit stands for the whole set: if it is still 1 the fill is skipped. Code that
    // clears stale bits therefore has to clear this one too, or a later change of placement would
    // not mark the others.
    if (!(reinterpret_cast<const uint8_t*>(model->staleBits)[0] & 1))
        std::memset(model->staleBits, 0xFF, size_t(model->staleBitsBytes));
}

// Compares bits, not values: 0.0 and -0.0 count as different, and a NaN equals itself when its
// bits match. `stored` must point at three floats in a row.
bool SameBits(const float* stored, float x, float y, float z) {
    const float wanted[3] = {x, y, z};
    return std::memcmp(stored, wanted, sizeof wanted) == 0;
}

void SetDrawDefaults(ModelDrawParams* draw, uint8_t visible) {
    draw->visible = visible;
    draw->opacity = 1.0f;
    draw->colorScale = nullptr;
}

// A path is freed when its flag says it is an allocation of its own; otherwise only the pointer is
// dropped. A negative graph means there is none to free.
void FreeBaseTextureData(ModelBaseTexture* texture) {
    TrackedFree(texture->colorFileImage);
    TrackedFree(texture->alphaFileImage);
    texture->colorFileImage = texture->alphaFileImage = nullptr;
    if (texture->colorPathAllocated) TrackedFree(texture->colorPath);
    if (texture->alphaPathAllocated) TrackedFree(texture->alphaPath);
    texture->colorPath = texture->alphaPath = nullptr;
    texture->colorPathAllocated = texture->alphaPathAllocated = 0;
    if (texture->graph >= 0) FreeGraph(texture->graph);
    texture->graph = -1;
}

// Unlike the base's texture, a model's texture state has no ownership flags: both paths are freed
// as its own.
void FreeModelTextureState(ModelTextureState* state) {
    TrackedFree(state->colorFileImage);
    TrackedFree(state->alphaFileImage);
    TrackedFree(state->colorPath);
    TrackedFree(state->alphaPath);
    state->colorFileImage = state->alphaFileImage = nullptr;
    state->colorPath = state->alphaPath = nullptr;
    if (state->graph >= 0) FreeGraph(state->graph);
    state->graph = -1;
    state->inUse = 0;
}

// An attachment list is a block whose first word heads a chain of nodes, each
// with its next node in its first word.
void FreeAttachmentChain(void*& list) {
    if (!list) return;
    for (void* node = *static_cast<void**>(list); node;) {
        // The link lies inside the node, so it must be read before the node is freed.
        void* next = *static_cast<void**>(node);
        TrackedFree(node);
        node = next;
    }
    TrackedFree(list);
    list = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- base table
int AddModelBaseSlot() {
    // Growth happens when every slot is taken. The returned handle names a reserved slot, which
    // StoreModelBaseRecord later fills or DeleteModelBase gives back.
    if (g_bases.used == g_bases.capacity) {
        // The slot number must fit the handle's 17 bits.
        if (g_bases.capacity + kModelTableGrowth > kModelBaseSlotMask + 1) return -1;
        if (!GrowTable(g_bases, g_bases.capacity + kModelTableGrowth)) return -1;
    }
    return kModelBaseHandleKind | ReserveSlot(g_bases);
}

// Accepts a reserved slot and nothing else, so a stored record cannot be overwritten. On success
// the table owns the record, and DeleteModelBase frees it; on -1 it stays with the caller.
int StoreModelBaseRecord(int baseHandle, ModelBaseRecord* record) {
    const int slot = BaseSlot(baseHandle);
    if (slot < 0 || g_bases.slots[slot] != kModelReservedSlot) return -1;
    record->handle = baseHandle;
    g_bases.slots[slot] = reinterpret_cast<uintptr_t>(record);
    return 0;
}

// A reserved slot yields null as well, because its value is a marker and not a pointer.
ModelBaseRecord* GetModelBaseRecord(int baseHandle) {
    const int slot = BaseSlot(baseHandle);
    if (slot < 0 || g_bases.slots[slot] == kModelReservedSlot) return nullptr;
    return reinterpret_cast<ModelBaseRecord*>(g_bases.slots[slot]);
}

// Drops one use and frees the base when none is left. With a count of 2, the first call leaves 1
// and keeps the base, and the second reaches 0 and frees it. Both return 0, so the result does not
// tell whether the base still exists.
int DeleteModelBase(int baseHandle) {
    const int slot = BaseSlot(baseHandle);
    if (slot < 0) return -1;
    if (g_bases.slots[slot] == kModelReservedSlot) {
        ReleaseSlot(g_bases, slot);
        return 0;
    }
    auto* base = reinterpret_cast<ModelBaseRecord*>(g_bases.slots[slot]);
    // A base no model ever used goes at once (its count falls below zero here).
    if (--base->useCount > 0) return 0;

    // Takes the handle, so it runs while the slot still leads to the record and the arrays are
    // still there.
    ReleaseModelBaseGraphics(baseHandle);
    for (int i = 0; i < base->textureCount; ++i) FreeBaseTextureData(&base->textures[i]);
    for (int i = 0; i < base->frameCount; ++i) {
        ModelBaseFrame& frame = base->frames[i];
        if (frame.normalsAllocated) TrackedFree(frame.normals);
        if (frame.positionsAllocated) TrackedFree(frame.positions);
    }
    for (int i = 0; i < base->meshCount; ++i)
        if (base->meshes[i].faceVerticesAllocated) TrackedFree(base->meshes[i].faceVertices);
    // The software and outline vertices are freed for every list, but the indices and face numbers
    // only for lists flagged as having their own allocations.
    for (int i = 0; i < base->triangleListCount; ++i) {
        ModelBaseTriangleList& list = base->triangleLists[i];
        TrackedFree(list.softwareVertices);
        TrackedFree(list.outlineVertices);
        if (!list.allocated) continue;
        TrackedFree(list.indices);
        TrackedFree(list.faceVertexNumbers);
    }
    // The array goes after its entries have been emptied above, as their pointers live in it.
    if (base->texturesAllocated) TrackedFree(base->textures);
    for (ModelExtraBlock* block = base->extraBlocks; block;) {
        ModelExtraBlock* next = block->next;
        TrackedFree(block);
        block = next;
    }
    TrackedFree(base->vertexBlock);
    TrackedFree(base);
    ReleaseSlot(g_bases, slot);
    return 0;
}

// ---------------------------------------------------------------- model table
int AddModelHandle() {
    if (g_models.used == g_models.capacity) {
        // The last growth is cut to the table's maximum. Once the capacity has reached it, the new
        // size equals the old one and the call fails.
        const int capacity = g_models.capacity + kModelTableGrowth < kModelTableMax
                                 ? g_models.capacity + kModelTableGrowth
                                 : kModelTableMax;
        if (capacity == g_models.capacity) return -1;
        if (!GrowTable(g_models, capacity)) return -1;
    }
    return MakeModelHandle(g_modelCheck, ReserveSlot(g_models));
}

// The check number exposes old handles: if slot 3 held check 5 and is refilled with check 6, the
// handle carrying 5 now gets null. Numbers wrap after kModelCheckMax, so they do repeat in the
// end.
ModelHandleRecord* GetModelRecord(int modelHandle) {
    if (!IsModelSystemStarted()) return nullptr;
    const int slot = ModelSlot(modelHandle);
    if (slot < 0 || g_models.slots[slot] == kModelReservedSlot) return nullptr;
    auto* model = reinterpret_cast<ModelHandleRecord*>(g_models.slots[slot]);
    if (model->check != ((modelHandle >> 16) & kModelCheckMax)) return nullptr;
    return model;
}

// Turns a reserved slot into a live model. All failures come before the slot is filled, so it then
// stays reserved and the caller must release it with DeleteModel.
int SetupModelFromBase(int modelHandle, int baseHandle) {
    ModelBaseRecord* base = GetModelBaseRecord(baseHandle);
    const int slot = ModelSlot(modelHandle);
    if (!base || slot < 0 || g_models.slots[slot] != kModelReservedSlot) return -1;

    const int frames = base->frameCount, meshes = base->meshCount;
    // Whole 32-bit words with at least one bit to spare: 31 bits take 4 bytes, 32 take 8, and none
    // at all still takes 4. MarkAllStale relies on that first word when it reads the first byte.
    const int changeBytes = (frames + meshes + 32) / 32 * 4;
    const int staleBytes = (frames + 32) / 32 * 4;
    int shapeVertexCount = 0;
    for (int i = 0; i < meshes; ++i)
        if (base->meshes[i].hasShapes) shapeVertexCount += base->meshes[i].shapeVertexCount;

    // One block: head, then the arrays in the order the record lists them.
    size_t size = sizeof(ModelHandleRecord);
    // Each offset is noted before the size grows by its array. The pointers set after the
    // allocation use these offsets, so a new array needs both its size here and its pointer there.
    const size_t frameOffset = size;
    size += sizeof(ModelFrameState) * size_t(frames);
    const size_t pointerOffset = size;
    // One pointer per frame is enough for all child lists together, since a frame stands either in
    // the top-level list or in its one parent's list.
    size += sizeof(ModelFrameState*) * size_t(frames);
    const size_t meshOffset = size;
    size += sizeof(ModelMeshState) * size_t(meshes);
    const size_t listOffset = size;
    size += sizeof(ModelTriangleListState) * size_t(base->triangleListCount);
    const size_t materialOffset = size;
    size += sizeof(ModelMaterialState) * size_t(base->materialCount);
    const size_t textureOffset = size;
    size += sizeof(ModelTextureState) * size_t(base->textureCount);
    const size_t changeOffset = size;
    size += size_t(changeBytes);
    const size_t staleOffset = size;
    size += size_t(staleBytes);
    // Padding that puts the skin matrices at a multiple of 16 bytes from the start of the block.
    size = Align16(size);
    const size_t skinOffset = size;
    size += sizeof(Matrix3x4) * size_t(base->skinBoneCount);
    const size_t useOffset = size;
    size += sizeof(uint32_t) * size_t(base->skinBoneUseCount);
    const size_t shapeOffset = size;
    size += sizeof(ModelShapeState) * size_t(base->shapeCount);
    const size_t shapeVertexOffset = size;
    // 24 bytes per shape vertex; the mesh loop below advances by the same amount.
    size += 24 * size_t(shapeVertexCount);
    size = Align16(size);
    const size_t copyOffset = size;
    size_t copyBytes[4];
    // Types 0 to 2 are sized as count times vertex size, with negative totals taken as zero. Type
    // 3 brings its total in bytes, because its vertex size depends on the bones per vertex.
    for (int type = 0; type < 3; ++type)
        copyBytes[type] = size_t(base->vertexTotals[type] > 0 ? base->vertexTotals[type] : 0) *
                          size_t(ModelVertexBytes(type, 0));
    copyBytes[3] = size_t(base->type3VertexBytes > 0 ? base->type3VertexBytes : 0);
    size += copyBytes[0] + copyBytes[1] + copyBytes[2] + copyBytes[3];
    if (size > kTrackedMaxSize) return -1;

    // The zeroed block matters: counters such as childCount and topFrameCount are only incremented
    // below, and links not set here must start as null.
    auto* block = static_cast<uint8_t*>(TrackedCalloc(size, __FILE__, __LINE__));
    if (!block) return -1;
    auto* model = reinterpret_cast<ModelHandleRecord*>(block);
    model->frames = reinterpret_cast<ModelFrameState*>(block + frameOffset);
    model->topFrames = reinterpret_cast<ModelFrameState**>(block + pointerOffset);
    model->meshes = reinterpret_cast<ModelMeshState*>(block + meshOffset);
    model->triangleLists = reinterpret_cast<ModelTriangleListState*>(block + listOffset);
    model->materials = reinterpret_cast<ModelMaterialState*>(block + materialOffset);
    model->textures = reinterpret_cast<ModelTextureState*>(block + textureOffset);
    model->changeBits = reinterpret_cast<uint32_t*>(block + changeOffset);
    model->staleBits = reinterpret_cast<uint32_t*>(block + staleOffset);
    model->skinBoneMatrices = reinterpret_cast<Matrix3x4*>(block + skinOffset);
    model->skinBoneUseWords = reinterpret_cast<uint32_t*>(block + useOffset);
    model->shapes = reinterpret_cast<ModelShapeState*>(block + shapeOffset);
    model->shapeVertices = block + shapeVertexOffset;
    uint8_t* copies = block + copyOffset;
    for (int type = 0; type < 4; ++type) {
        model->vertexCopies[type] = copies;
        copies += copyBytes[type];
    }

    model->check = g_modelCheck;
    // Moved on as soon as it is used, so the next model differs from this one, also when it later
    // lands in the same slot.
    g_modelCheck = g_modelCheck == kModelCheckMax ? 0 : g_modelCheck + 1;
    // Appends the model to the end of its base's chain. DeleteModel undoes this with the same
    // links.
    model->prev = base->lastModel;
    if (base->lastModel)
        base->lastModel->next = model;
    else
        base->firstModel = model;
    base->lastModel = model;
    ++base->modelCount;
    // From here the slot leads to the record. No failure path follows, so the model never has to
    // be taken out of the chain again in this function.
    g_models.slots[slot] = reinterpret_cast<uintptr_t>(model);
    const int handle = MakeModelHandle(model->check, slot);

    model->baseHandle = baseHandle;
    model->base = base;
    model->scale = {1.0f, 1.0f, 1.0f};
    SetDrawDefaults(&model->draw, 1);
    model->useDepthBuffer = 1;
    model->writeDepthBuffer = 1;
    model->depthCompare = 4;
    model->maxAnisotropy = 2;
    model->changeBitsBytes = changeBytes;
    model->staleBitsBytes = staleBytes;
    std::memset(model->changeBits, 0xFF, size_t(changeBytes));
    std::memset(model->staleBits, 0xFF, size_t(staleBytes));

    for (int i = 0; i < base->textureCount; ++i) {
        ModelTextureState& t = model->textures[i];
        t.base = &base->textures[i];
        t.normalMap = t.base->normalMap;
        t.bumpScale = t.base->bumpScale;
        // The zeroed block would leave 0 here, which the release code takes for a graph to free;
        // -1 means none.
        t.graph = -1;
    }
    for (int i = 0; i < base->materialCount; ++i) {
        ModelMaterialState& m = model->materials[i];
        const ModelBaseMaterial& b = base->materials[i];
        m.base = &base->materials[i];
        // Materials are copied by value, so a change to one model's colours leaves the base and
        // its other models alone.
        std::memcpy(m.diffuse, b.diffuse, sizeof m.diffuse);
        std::memcpy(m.ambient, b.ambient, sizeof m.ambient);
        std::memcpy(m.specular, b.specular, sizeof m.specular);
        std::memcpy(m.emissive, b.emissive, sizeof m.emissive);
        m.power = b.power;
        m.blendMode = b.blendMode;
        m.opacity = b.opacity;
    }
    // Shaped lists get their own vertices, taken in turn from the copy area of their type:
    // each model's shapes move its copies, never the base's vertices.
    size_t copyTaken[4] = {0, 0, 0, 0};
    for (int i = 0; i < base->triangleListCount; ++i) {
        ModelTriangleListState& l = model->triangleLists[i];
        l.baseList = &base->triangleLists[i];
        // The pointer difference is the mesh's number, and the model's arrays keep the base's
        // order. A base mesh two places into its array maps to model->meshes[2]. The links below
        // are translated the same way.
        l.mesh = &model->meshes[l.baseList->mesh - base->meshes];
        const ModelBaseTriangleList& list = *l.baseList;
        // The type is used as an index into the four copy areas, so values outside 0 to 3 must be
        // skipped before that.
        if (!list.mesh->hasShapes || list.type < 0 || list.type > 3 || list.vertexCount <= 0) continue;
        const size_t bytes = size_t(list.vertexCount) * size_t(ModelVertexBytes(list.type, list.mesh->frame->maxBonesPerVertex));
        // Totals that undercount leave the list without a copy (it then draws unshaped) rather than overrun.
        if (bytes > copyBytes[list.type] - copyTaken[list.type]) continue;
        l.vertexCopy = static_cast<uint8_t*>(model->vertexCopies[list.type]) + copyTaken[list.type];
        copyTaken[list.type] += bytes;
        SetupModelTriangleListVertices(&l);
    }
    auto* shapeRun = static_cast<uint8_t*>(model->shapeVertices);
    for (int i = 0; i < meshes; ++i) {
        ModelMeshState& m = model->meshes[i];
        const ModelBaseMesh& b = base->meshes[i];
        m.baseMesh = &base->meshes[i];
        if (b.hasShapes) {
            m.shapeVertices = shapeRun;
            // Meshes with shapes take consecutive runs. The sum of these steps is the total
            // counted at the top of the function.
            shapeRun += 24 * size_t(b.shapeVertexCount);
        }
        m.frame = b.frame ? &model->frames[b.frame->index] : nullptr;
        m.material = b.material ? &model->materials[b.material - base->materials] : nullptr;
        m.firstTriangleList = b.firstTriangleList ? &model->triangleLists[b.firstTriangleList - base->triangleLists]
                                                  : nullptr;
        // Points at the 32-bit word holding the mesh's change bit, hence the division by 32.
        m.changeWord = model->changeBits + ModelMeshChangeBit(frames, i) / 32;
        SetDrawDefaults(&m.draw, b.visible);
        m.blendMode = -1;
        m.opacity = -1;
    }
    // Frame states; the child lists follow the top-level list in frame order.
    ModelFrameState** nextList = model->topFrames;
    // Top-level frames are counted in a pass of their own, since the first child list begins right
    // after them.
    for (int i = 0; i < frames; ++i)
        if (!base->frames[i].parent) ++model->topFrameCount;
    nextList += model->topFrameCount;
    int topIndex = 0;
    for (int i = 0; i < frames; ++i) {
        ModelFrameState& f = model->frames[i];
        const ModelBaseFrame& b = base->frames[i];
        std::memcpy(&f.tag, "FRM_", 4);
        f.model = handle;
        f.record = model;
        f.baseFrame = &base->frames[i];
        f.parent = b.parent ? &model->frames[b.parent->index] : nullptr;
        f.firstChild = b.firstChild ? &model->frames[b.firstChild->index] : nullptr;
        f.nextSibling = b.nextSibling ? &model->frames[b.nextSibling->index] : nullptr;
        for (const ModelBaseFrame* c = b.firstChild; c; c = c->nextSibling) ++f.childCount;
        // Takes the next free run of the pointer array. With five frames, two of them top-level,
        // the first child list starts at entry 2; if it holds two children, the next one starts at
        // entry 4.
        f.children = nextList;
        nextList += f.childCount;
        f.staleWord = model->staleBits + b.staleBits.firstWord;
        f.changeWord = model->changeBits + b.changeBits.firstWord;
        f.skinBoneMatrices = b.firstSkinBone ? model->skinBoneMatrices + (b.firstSkinBone - base->skinBones) : nullptr;
        f.shapes = b.firstShape ? model->shapes + (b.firstShape - base->shapes) : nullptr;
        f.firstMesh = b.firstMesh ? &model->meshes[b.firstMesh - base->meshes] : nullptr;
        SetDrawDefaults(&f.draw, uint8_t(b.flags & kModelFrameVisibleBit));
        SetDrawDefaults(&f.inherited, 1);
        if (f.parent) {
            int index = 0;
            // Counts the siblings ahead of this frame. The frame must be in its parent's child
            // chain, as reaching it is what ends the walk.
            for (const ModelBaseFrame* c = b.parent->firstChild; c != &b; c = c->nextSibling) ++index;
            f.indexInParent = index;
        } else {
            f.indexInParent = topIndex++;
        }
    }
    // A second pass, because a parent may come after its child in the array and its list pointer
    // is set only once the first pass has reached it.
    for (int i = 0; i < frames; ++i) {
        ModelFrameState& f = model->frames[i];
        if (f.parent)
            f.parent->children[f.indexInParent] = &f;
        else
            model->topFrames[f.indexInParent] = &f;
    }
    for (int i = 0; i < base->shapeCount; ++i) model->shapes[i].base = &base->shapes[i];
    // Paired with the DeleteModelBase call at the end of DeleteModel, which takes this use back.
    ++base->useCount;
    return 0;
}

}  // namespace pusher_engine

namespace pusher_engine {

namespace {

// The number of the state among `count` whose own draw settings `draw` is, or -1.
template <typename State>
int StateOfDraw(const State* states, int count, const ModelDrawParams* draw) {
    // Addresses are compared as integers because `draw` may point outside the array, where
    // comparing pointers has no defined order.
    const auto at = reinterpret_cast<uintptr_t>(draw), first = reinterpret_cast<uintptr_t>(states);
    if (at < first || at >= first + sizeof(State) * size_t(count)) return -1;
    const size_t i = (at - first) / sizeof(State);
    // An address inside a state may still belong to another member, such as a frame's inherited
    // settings. Only the exact address of its own settings counts.
    return draw == &states[i].draw ? int(i) : -1;
}

// The slot of an own draw setting in the colour-scale table: 0 the model's, then its frames', then its meshes'.
int ColorScaleSlot(const ModelHandleRecord* model, const ModelDrawParams* draw) {
    if (draw == &model->draw) return 0;
    const int frames = model->base->frameCount;
    if (const int f = StateOfDraw(model->frames, frames, draw); f >= 0) return 1 + f;
    // With 3 frames and 2 meshes, the model has slot 0, the frames 1 to 3 and the meshes 4 and 5.
    if (const int m = StateOfDraw(model->meshes, model->base->meshCount, draw); m >= 0) return 1 + frames + m;
    return -1;
}

}  // namespace

// Gives draw settings their 16 floats on first use and returns the same ones, values kept, from
// then on. Null for settings that are not the model's own, a frame's own or a mesh's own, and when
// the table cannot be allocated.
float* UseModelColorScale(ModelHandleRecord* model, ModelDrawParams* draw) {
    if (!model || !draw) return nullptr;
    const int slot = ColorScaleSlot(model, draw);
    if (slot < 0) return nullptr;
    if (draw->colorScale) return draw->colorScale;
    if (!model->colorScales) {
        // Own and inherited slots together, so drawing never has to make room.
        const size_t slots = 2 * (1 + size_t(model->base->frameCount) + size_t(model->base->meshCount));
        // For 3 frames and 2 meshes this is 12 slots of 16 floats, 768 bytes.
        if (slots * 16 * sizeof(float) > kTrackedMaxSize) return nullptr;
        model->colorScales = static_cast<float*>(TrackedAlloc(slots * 16 * sizeof(float), __FILE__, __LINE__));
        if (!model->colorScales) return nullptr;
    }
    float* scale = model->colorScales + 16 * size_t(slot);
    // A slot is filled when it is first handed out; the table as a whole is not initialised when
    // allocated.
    for (int i = 0; i < 16; ++i) scale[i] = 1.0f;
    draw->colorScale = scale;
    return scale;
}

}  // namespace pusher_engine

// Makes a fresh model of the same base. Position, rotation, animations and changed materials of
// the source are not carried over.
int DuplicateModel(int modelHandle) {
    ModelHandleRecord* source = GetModelRecord(modelHandle);
    if (!source) return -1;
    const int handle = AddModelHandle();
    if (handle < 0) return -1;
    if (SetupModelFromBase(handle, source->baseHandle) != 0) {
        // A failed setup leaves the slot reserved, and DeleteModel then merely releases it.
        DeleteModel(handle);
        return -1;
    }
    return handle;
}

namespace pusher_engine {

// A slot that is valid but not in use still returns 0, and the prepared animations and matrices
// are invalidated either way.
int ReleaseModelAnimSlot(int modelHandle, int slot) {
    ModelHandleRecord* model = GetModelRecord(modelHandle);
    if (!model || slot < 0 || slot >= model->animSlotCount) return -1;
    ModelAnimSlot& s = model->animSlots[slot];
    if (s.inUse) {
        TrackedFree(s.animation);
        s.animation = nullptr;
        s.inUse = 0;
        for (int f = 0; f < model->base->frameCount; ++f) {
            // Entries are stored frame by frame, one per slot: with 4 slots, slot 1 of frame 2 is
            // entry 9.
            ModelFrameAnimEntry& e = model->frameAnimEntries[f * model->animSlotCount + slot];
            e.inUse = 0;
            e.keyResult = nullptr;
        }
        --model->animSlotsInUse;
    }
    model->animationsPrepared = 0;
    model->matricesValid = 0;
    return 0;
}

// Index -1 means the model's own list, 0 and up a frame's.
int FreeModelAttachmentList(int modelHandle, int frameIndex) {
    ModelHandleRecord* model = GetModelRecord(modelHandle);
    if (!model || frameIndex < -1 || frameIndex >= model->base->frameCount) return -1;
    FreeAttachmentChain(frameIndex < 0 ? model->attachments : model->frames[frameIndex].attachments);
    return 0;
}

int FreeModelFrameBuffer(int modelHandle, int frameIndex, int which) {
    ModelHandleRecord* model = GetModelRecord(modelHandle);
    if (!model || frameIndex < -1 || frameIndex >= model->base->frameCount) return -1;
    // A reference to the field itself, so setting it to null below keeps DeleteModel from freeing
    // the same buffer again.
    void*& buffer = frameIndex < 0 ? model->buffers[which ? 1 : 0] : model->frames[frameIndex].buffers[which ? 1 : 0];
    TrackedFree(buffer);
    buffer = nullptr;
    return 0;
}

}  // namespace pusher_engine

// Handles reserved slots too, releasing them without a check number to compare. It does not use
// GetModelRecord, which refuses both those and any call made while the system is not started.
int DeleteModel(int modelHandle) {
    if (modelHandle < 0 || (modelHandle & kHandleKindMask) != kModelHandleKind) return -1;
    const int slot = modelHandle & 0xFFFF;
    if (slot >= g_models.capacity || g_models.slots[slot] == 0) return -1;
    if (g_models.slots[slot] == kModelReservedSlot) {
        ReleaseSlot(g_models, slot);
        return 0;
    }
    auto* model = reinterpret_cast<ModelHandleRecord*>(g_models.slots[slot]);
    if (model->check != ((modelHandle >> 16) & kModelCheckMax)) return -1;

    // The per-model releases look the model up by handle, which needs the system started;
    // they run on the record directly so that the end of the system can use them too.
    for (int i = 0; i < model->animSlotCount; ++i) TrackedFree(model->animSlots[i].animation);
    // The array follows the animations, which are reached through it.
    TrackedFree(model->animSlots);
    TrackedFree(model->frameAnimEntries);
    ReleaseModelGraphics(modelHandle);
    for (int which = 0; which < 2; ++which) {
        TrackedFree(model->buffers[which]);
        for (int f = 0; f < model->base->frameCount; ++f) TrackedFree(model->frames[f].buffers[which]);
    }
    FreeAttachmentChain(model->attachments);
    for (int f = 0; f < model->base->frameCount; ++f) FreeAttachmentChain(model->frames[f].attachments);
    for (int i = 0; i < model->base->textureCount; ++i)
        if (model->textures[i].inUse) FreeModelTextureState(&model->textures[i]);

    ModelBaseRecord* base = model->base;
    if (model->prev)
        model->prev->next = model->next;
    else
        base->firstModel = model->next;
    if (model->next)
        model->next->prev = model->prev;
    else
        base->lastModel = model->prev;
    --base->modelCount;
    // Copied out because the record is freed before the base is released.
    const int baseHandle = model->baseHandle;
    TrackedFree(model->colorScales);
    // Frees the frames, meshes, materials, bit sets and vertex copies too, as they all lie in this
    // one block.
    TrackedFree(model);
    ReleaseSlot(g_models, slot);
    // Comes last: this may free the base, whose counts and chain were needed up to here.
    DeleteModelBase(baseHandle);
    return 0;
}

// ---------------------------------------------------------------- placement
int SetModelPosition(int modelHandle, float x, float y, float z) {
    ModelHandleRecord* model = GetModelRecord(modelHandle);
    if (!model) return -1;
    // An unchanged position returns early, so the matrices stay valid and nothing is recomputed.
    if (SameBits(&model->position.x, x, y, z)) return 0;
    model->position = {x, y, z};
    model->matricesValid = 0;
    MarkAllStale(model);
    return 0;
}

int SetModelRotation(int modelHandle, float x, float y, float z) {
    ModelHandleRecord* model = GetModelRecord(modelHandle);
    if (!model) return -1;
    // Equal numbers are not enough: if the rotation was last set in another kind, the angles must
    // still be stored and the kind reset.
    if (model->rotationKind == 0 && SameBits(model->rotation, x, y, z)) return 0;
    model->rotation[0] = x;
    model->rotation[1] = y;
    model->rotation[2] = z;
    model->rotationKind = 0;
    model->matricesValid = 0;
    MarkAllStale(model);
    return 0;
}

namespace pusher_engine {

// ---------------------------------------------------------------- start and end of the tables
void ResetModelTables() {
    g_bases = SlotTable{};
    g_models = SlotTable{};
    g_modelCheck = 0;
}

void TerminateModelTables() {
    // Models go before bases, because deleting a model still reads its base and takes a use from
    // it. Bases may already disappear during this loop.
    for (int slot = 0; slot < g_models.capacity; ++slot) {
        const uintptr_t value = g_models.slots[slot];
        if (value == 0) continue;
        if (value == kModelReservedSlot) {
            ReleaseSlot(g_models, slot);
            continue;
        }
        // The handle is rebuilt with the record's own check number, as DeleteModel rejects any
        // other.
        DeleteModel(MakeModelHandle(reinterpret_cast<ModelHandleRecord*>(value)->check, slot));
    }
    for (int slot = 0; slot < g_bases.capacity; ++slot) {
        const uintptr_t value = g_bases.slots[slot];
        if (value == 0) continue;
        // No model is left: whatever the count says, the base goes.
        if (value != kModelReservedSlot) reinterpret_cast<ModelBaseRecord*>(value)->useCount = 0;
        // The count of 0 drops to -1 inside, which is not above zero, so the base is freed by this
        // one call.
        DeleteModelBase(kModelBaseHandleKind | slot);
    }
    FreeTable(g_models);
    FreeTable(g_bases);
}

int ForEachModelBase(int (*visit)(ModelBaseRecord* base, void* context), void* context) {
    for (int slot = 0; slot < g_bases.capacity; ++slot) {
        const uintptr_t value = g_bases.slots[slot];
        // One comparison skips free and reserved slots alike, which requires the marker to be
        // lower than any record address. The visitor's result is ignored, so it cannot stop the
        // walk.
        if (value > kModelReservedSlot) visit(reinterpret_cast<ModelBaseRecord*>(value), context);
    }
    return 0;
}

int ForEachModel(int (*visit)(ModelHandleRecord* model, int handle, void* context), void* context) {
    for (int slot = 0; slot < g_models.capacity; ++slot) {
        const uintptr_t value = g_models.slots[slot];
        if (value <= kModelReservedSlot) continue;
        auto* model = reinterpret_cast<ModelHandleRecord*>(value);
        visit(model, MakeModelHandle(model->check, slot), context);
    }
    return 0;
}

// The first value is the next check number, not a count of models; the two others include reserved
// slots.
ModelTableCounts GetModelTableCounts() { return {g_modelCheck, g_models.used, g_bases.used}; }

}  // namespace pusher_engine
