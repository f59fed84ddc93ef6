// model_buffer_pack.cpp - groups a base's triangle lists into shared buffer
// nodes by vertex layout, so that drawing switches buffers rarely.
#include <cstring>

#include "engine/core/tracked_heap.h"
#include "engine/graphics/device_calls.h"
#include "engine/model/model.h"

namespace {

ModelBufferList& ListOf(ModelBaseRecord* base, const ModelBaseTriangleList& list) {
    const ModelBaseMesh* mesh = list.mesh;
    const int bump = mesh->material && mesh->material->bumpMapped ? 1 : 0;
    const int sets = mesh->texCoordSets > 8 ? 8 : mesh->texCoordSets;
    return base->bufferLists[list.type][bump][sets];
}

ModelBufferNode* AppendNode(ModelBaseRecord* base, ModelBufferList& list, int type, int bump, int sets) {
    auto* node = static_cast<ModelBufferNode*>(TrackedCalloc(sizeof(ModelBufferNode), __FILE__, __LINE__));
    if (!node) return nullptr;
    node->stride = ModelBufferStride(type, bump, sets);
    node->vertexFormat = type == 0 && bump == 0 ? 0xD2u | ModelTexCoordFormatBits(sets) : 0u;
    node->prev = list.last;
    if (list.last) list.last->next = node;
    else list.first = node;
    list.last = node;
    ++list.nodeCount;
    ++base->bufferNodeCount;
    return node;
}

}  // namespace

uint32_t ModelTexCoordFormatBits(int sets) {
    static const uint32_t kBits[9] = {0, 0x20100, 0xA0200, 0x2A0300, 0xAA0400, 0x2AA0500, 0xAAA0600, 0x2AAA0700, 0xAAAA0800};
    return sets >= 0 && sets <= 8 ? kBits[sets] : 0;
}

int ModelBufferStride(int type, int bump, int sets) {
    static const int kFixed[3][2] = {{64, 56}, {52, 76}, {72, 96}};
    return kFixed[type][bump] + 16 * sets;
}

void FreeModelBaseBufferNodes(ModelBaseRecord* base) {
    for (auto& byBump : base->bufferLists)
        for (auto& bySets : byBump)
            for (ModelBufferList& list : bySets) {
                for (ModelBufferNode* node = list.first; node;) {
                    ModelBufferNode* next = node->next;
                    TrackedFree(node);
                    node = next;
                }
                list = ModelBufferList{};
            }
    base->bufferNodeCount = 0;
    for (int i = 0; i < base->triangleListCount; ++i) {
        base->triangleLists[i].bufferNode = nullptr;
        base->triangleLists[i].firstVertex = base->triangleLists[i].firstIndex = 0;
    }
}

int PackModelBaseBuffers(ModelBaseRecord* base) {
    FreeModelBaseBufferNodes(base);
    for (int i = 0; i < base->triangleListCount; ++i) {
        ModelBaseTriangleList& tl = base->triangleLists[i];
        if (tl.type < 0 || tl.type > 2) continue;
        ModelBufferList& list = ListOf(base, tl);
        const int bump = tl.mesh->material && tl.mesh->material->bumpMapped ? 1 : 0;
        const int sets = tl.mesh->texCoordSets > 8 ? 8 : tl.mesh->texCoordSets;
        if (!list.last && !AppendNode(base, list, tl.type, bump, sets)) {
            FreeModelBaseBufferNodes(base);
            return -1;
        }
        ModelBufferNode* node = list.last;
        tl.bufferNode = node;
        tl.firstVertex = node->vertexCount;
        tl.firstIndex = node->indexCount;
        node->vertexCount += tl.vertexCount;
        node->indexCount += tl.indexCount;
        if ((node->indexCount >= kModelBufferIndexLimit || node->vertexCount >= kModelBufferVertexLimit) &&
            !AppendNode(base, list, tl.type, bump, sets)) {
            FreeModelBaseBufferNodes(base);
            return -1;
        }
    }
    // A node opened after a full one may have received nothing.
    for (auto& byBump : base->bufferLists)
        for (auto& bySets : byBump)
            for (ModelBufferList& list : bySets) {
                ModelBufferNode* last = list.last;
                if (!last || last->vertexCount || last->indexCount) continue;
                list.last = last->prev;
                if (list.last) list.last->next = nullptr;
                else list.first = nullptr;
                --list.nodeCount;
                --base->bufferNodeCount;
                for (int i = 0; i < base->triangleListCount; ++i)
                    if (base->triangleLists[i].bufferNode == last) base->triangleLists[i].bufferNode = nullptr;
                TrackedFree(last);
            }
    return 0;
}

namespace {

// Device buffers of a node; none are made until the device offers buffer
// creation to the model system, so drawing takes the software road.
bool CreateNodeBuffers(ModelBufferNode*) { return false; }

void ReleaseNodeBuffers(ModelBaseRecord*) {}

int ReleaseModelOfBase(ModelHandleRecord* model, int handle, void* base) {
    if (model->base == base) ReleaseModelGraphics(handle);
    return 0;
}

}  // namespace

int SetupModelBaseGraphics(int baseHandle) {
    if (!IsModelSystemStarted() || !GetDeviceCalls()) return 0;
    ModelBaseRecord* base = GetModelBaseRecord(baseHandle);
    if (!base) return -1;
    if (base->buffersBuilt) return 0;
    if (PackModelBaseBuffers(base) != 0) return -1;
    // Nodes that got no buffers are dropped with their lists' links.
    for (auto& byBump : base->bufferLists)
        for (auto& bySets : byBump)
            for (ModelBufferList& list : bySets)
                for (ModelBufferNode* node = list.first; node;) {
                    ModelBufferNode* next = node->next;
                    if (!CreateNodeBuffers(node)) {
                        for (int i = 0; i < base->triangleListCount; ++i)
                            if (base->triangleLists[i].bufferNode == node) base->triangleLists[i].bufferNode = nullptr;
                        if (node->prev) node->prev->next = node->next;
                        else list.first = node->next;
                        if (node->next) node->next->prev = node->prev;
                        else list.last = node->prev;
                        --list.nodeCount;
                        --base->bufferNodeCount;
                        TrackedFree(node);
                    }
                    node = next;
                }
    base->buffersBuilt = 1;
    return 0;
}

int ReleaseModelBaseGraphics(int baseHandle) {
    ModelBaseRecord* base = GetModelBaseRecord(baseHandle);
    if (!base) return -1;
    if (!base->buffersBuilt) return 0;
    ReleaseNodeBuffers(base);
    FreeModelBaseBufferNodes(base);
    base->buffersBuilt = 0;
    ForEachModel(ReleaseModelOfBase, base);
    return 0;
}

int ReleaseModelGraphics(int modelHandle) {
    ModelHandleRecord* model = GetModelRecord(modelHandle);
    if (!model) return -1;
    for (int i = 0; i < model->base->triangleListCount; ++i) model->triangleLists[i].shapeBuffer = nullptr;
    return 0;
}
