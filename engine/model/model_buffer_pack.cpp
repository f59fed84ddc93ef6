// model_buffer_pack.cpp - groups a base's triangle lists into shared buffer
// nodes by vertex layout, so that drawing switches buffers rarely.
#include <cstring>

#include "engine/core/tracked_heap.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/graphics_services.h"
#include "engine/graphics/mesh_draw.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"

namespace pusher_engine {

namespace {

// Packs a base's triangle lists into shared vertex and index buffers and fills them.
// SetupModelBaseGraphics drives the work: PackModelBaseBuffers gives each list a node and its
// offsets, CreateNodeBuffers makes and locks the buffers, and WriteModelBufferVertices converts
// the vertices into the node's layout. Nodes hang in base->bufferLists by list type, bump mapping
// and texture coordinate sets, and the same three values decide a node's stride, so they must be
// derived alike everywhere. buffersBuilt marks a finished build, and release drops the device
// buffers before the nodes that hold them.
ModelBufferList& ListOf(ModelBaseRecord* base, const ModelBaseTriangleList& list) {
    const ModelBaseMesh* mesh = list.mesh;
    const int bump = mesh->material && mesh->material->bumpMapped ? 1 : 0;
    const int sets = mesh->texCoordSets > 8 ? 8 : mesh->texCoordSets;
    return base->bufferLists[list.type][bump][sets];
}

// Adds an empty node at the end of a layout's list, where PackModelBaseBuffers fills it. Returns
// null, with the list unchanged, when memory runs out.
ModelBufferNode* AppendNode(ModelBaseRecord* base, ModelBufferList& list, int type, int bump, int sets) {
    auto* node = static_cast<ModelBufferNode*>(TrackedCalloc(sizeof(ModelBufferNode), __FILE__, __LINE__));
    if (!node) return nullptr;
    node->stride = ModelBufferStride(type, bump, sets);
    // A nonzero format marks the rigid layout without bump mapping. Later steps test this field to
    // decide whether a node needs shaders and whether it keeps a copy in memory.
    node->vertexFormat = type == 0 && bump == 0 ? 0xD2u | ModelTexCoordFormatBits(sets) : 0u;
    node->prev = list.last;
    if (list.last)
        list.last->next = node;
    else
        list.first = node;
    list.last = node;
    ++list.nodeCount;
    ++base->bufferNodeCount;
    return node;
}

}  // namespace

// A count outside 0 to 8 gives 0, the same as no texture coordinates.
uint32_t ModelTexCoordFormatBits(int sets) {
    static const uint32_t kBits[9] = {0, 0x20100, 0xA0200, 0x2A0300, 0xAA0400, 0x2AA0500, 0xAAA0600, 0x2AAA0700, 0xAAAA0800};
    return sets >= 0 && sets <= 8 ? kBits[sets] : 0;
}

// The sizes must agree with what WriteModelBufferVertices writes. Type 1 without bump mapping is
// position 12, bone bytes 4, weights 16, normal 12 and colours 8, so 52; bump mapping adds 24 for
// 76. Each texture coordinate set adds 16, so type 0 without bump mapping and with 2 sets is 64 +
// 32 = 96. The type must be 0 to 2.
int ModelBufferStride(int type, int bump, int sets) {
    static const int kFixed[3][2] = {{64, 56}, {52, 76}, {72, 96}};
    return kFixed[type][bump] + 16 * sets;
}

// Frees the nodes and their memory copies and detaches the triangle lists from them. Device
// buffers are not released here, so ReleaseNodeBuffers has to run first once they have been made.
void FreeModelBaseBufferNodes(ModelBaseRecord* base) {
    for (auto& byBump : base->bufferLists)
        for (auto& bySets : byBump)
            for (ModelBufferList& list : bySets) {
                for (ModelBufferNode* node = list.first; node;) {
                    ModelBufferNode* next = node->next;
                    TrackedFree(node->memoryVertices);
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
        // Lists of other types keep the null node set by the reset above, and later steps pass
        // over them.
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
        // The offsets are the node's totals before this list is added: lists of 300 and then 200
        // vertices start at 0 and 300, and the node ends with 500.
        tl.firstVertex = node->vertexCount;
        tl.firstIndex = node->indexCount;
        node->vertexCount += tl.vertexCount;
        node->indexCount += tl.indexCount;
        // The limits are tested after the list has been added, so a list is never split and a node
        // may pass a limit by part of its last list. The next list of this layout then starts in
        // the new node.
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
                if (list.last)
                    list.last->next = nullptr;
                else
                    list.first = nullptr;
                --list.nodeCount;
                --base->bufferNodeCount;
                // A list with no vertices and no indices may still have been given this node, so
                // such pointers are cleared before it is freed.
                for (int i = 0; i < base->triangleListCount; ++i)
                    if (base->triangleLists[i].bufferNode == last) base->triangleLists[i].bufferNode = nullptr;
                TrackedFree(last);
            }
    return 0;
}

namespace {

bool IsBump(const ModelBaseTriangleList& list) { return list.mesh->material && list.mesh->material->bumpMapped; }

// Copies the value byte by byte, so out needs no alignment, and moves out past it.
template <class T>
void Put(uint8_t*& out, const T& value) {
    std::memcpy(out, &value, sizeof value);
    out += sizeof value;
}

}  // namespace

// From vertex data in the list's layout (position, normal, bones and weights),
// the frame's tangents and the mesh's face-vertex records (colours and texture
// coordinates).
void WriteModelBufferVertices(const ModelBaseTriangleList& list, void* vertices, int stride, const void* source) {
    const ModelBaseMesh* mesh = list.mesh;
    const ModelBaseFrame* frame = mesh->frame;
    const int sets = mesh->texCoordSets > 8 ? 8 : mesh->texCoordSets;
    const bool bump = IsBump(list);
    const int sourceStride = ModelVertexBytes(list.type, frame->maxBonesPerVertex);
    auto* out = static_cast<uint8_t*>(vertices);
    // Offsets in the list's vertex data by type: position, normal, weights, bone palette bytes.
    struct Source {
        // weightCount is also the number of bone bytes; they are read in groups of four, and
        // bones[] holds where each group starts.
        int weights, weightCount, bones[2];
    };
    static const Source kSources[3] = {{0, 0, {0, 0}}, {0, 4, {44, 0}}, {0, 8, {44, 60}}};
    const Source& src = kSources[list.type];
    const int positionAt = kModelVertexPositionOffset[list.type], normalAt = kModelVertexNormalOffset[list.type];
    for (int v = 0; v < list.vertexCount; ++v) {
        uint8_t* start = out;
        const uint8_t* in = static_cast<const uint8_t*>(source) + size_t(v) * size_t(sourceStride);
        // Colours, texture coordinates and the normal's number come from the mesh's face-vertex
        // record that faceVertexNumbers picks for this vertex, not from the list's own vertex
        // data.
        const uint8_t* record = static_cast<const uint8_t*>(mesh->faceVertices) +
                                size_t(list.faceVertexNumbers[v]) * size_t(mesh->faceVertexBytes);
        std::memcpy(out, in + positionAt, 12);
        out += 12;
        // For an eight-weight vertex, k = 6 reads the byte at bones[1] + 2. The tripled number
        // must fit a byte, so 85 is the highest bone number that can be stored (85 * 3 = 255).
        if (list.type != 0) {
            // Bone bytes name the first of the bone's three constant registers.
            for (int k = 0; k < src.weightCount; ++k) out[k] = uint8_t(in[src.bones[k / 4] + k % 4] * 3);
            out += src.weightCount;
            std::memcpy(out, in + src.weights, size_t(4 * src.weightCount));
            out += 4 * src.weightCount;
        }
        if (bump) {
            int32_t normalNumber;
            std::memcpy(&normalNumber, record + 4, 4);
            // Each entry in normals is nine floats, and skipping three passes the normal itself:
            // number 10 reads from float 93.
            std::memcpy(out, frame->normals + size_t(normalNumber) * 9 + 3, 24);  // tangent, binormal
            out += 24;
        }
        std::memcpy(out, in + normalAt, 12);
        out += 12;
        std::memcpy(out, record + 8, 8);  // diffuse, specular
        out += 8;
        // The record holds two floats a set; the two ones appended bring it to the 16 bytes that
        // ModelBufferStride counts for each set.
        for (int t = 0; t < sets; ++t) {
            std::memcpy(out, record + 16 + 8 * t, 8);
            out += 8;
            Put(out, 1.0f);
            Put(out, 1.0f);
        }
        if (out < start + stride) std::memset(out, 0, size_t(start + stride - out));  // the rigid layout's toon room
        // Stepping by the stride rather than by the bytes written keeps every vertex at its place
        // in the node.
        out = start + stride;
    }
}

namespace {

// Removes and frees one node. Its triangle lists are detached first, since they would otherwise
// point to freed memory.
void UnlinkNode(ModelBaseRecord* base, ModelBufferList& list, ModelBufferNode* node) {
    for (int i = 0; i < base->triangleListCount; ++i)
        if (base->triangleLists[i].bufferNode == node) {
            base->triangleLists[i].bufferNode = nullptr;
            base->triangleLists[i].firstVertex = base->triangleLists[i].firstIndex = 0;
        }
    if (node->prev)
        node->prev->next = node->next;
    else
        list.first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list.last = node->prev;
    --list.nodeCount;
    --base->bufferNodeCount;
    TrackedFree(node);
}

// Visits the nodes of all layouts. The next node is read before the visit, so the visitor may free
// the node it is given, as UnlinkNode does.
template <class Visit>
void ForEachNode(ModelBaseRecord* base, Visit visit) {
    for (auto& byBump : base->bufferLists)
        for (auto& bySets : byBump)
            for (ModelBufferList& list : bySets)
                for (ModelBufferNode* node = list.first; node;) {
                    ModelBufferNode* next = node->next;
                    visit(list, node);
                    node = next;
                }
}

// Also works on half-built nodes, which is how a failed setup cleans up: locked buffers are
// unlocked, then unbound, then released. The fields are cleared while the nodes themselves stay
// for FreeModelBaseBufferNodes.
void ReleaseNodeBuffers(ModelBaseRecord* base) {
    ForEachNode(base, [](ModelBufferList&, ModelBufferNode* node) {
        if (node->lockedVertices) UnlockDeviceVertexBuffer(node->vertexBuffer);
        if (node->lockedIndices) UnlockDeviceIndexBuffer(node->indexBuffer);
        UnbindDeviceBuffers(node->vertexBuffer, node->indexBuffer);
        ReleaseDeviceBuffer(node->vertexBuffer);
        ReleaseDeviceBuffer(node->indexBuffer);
        TrackedFree(node->memoryVertices);
        node->memoryVertices = nullptr;
        node->vertexBuffer = node->indexBuffer = nullptr;
        node->lockedVertices = node->lockedIndices = nullptr;
    });
}

// Both buffers of a node, made and locked whole; false leaves what was made for the release.
bool CreateNodeBuffers(ModelBufferNode* node) {
    node->vertexBuffer = CreateDeviceVertexBuffer(uint32_t(node->vertexCount) * uint32_t(node->stride),
                                                  d3d::kUsageWriteOnly, node->vertexFormat, d3d::kPoolManaged);
    node->indexBuffer = CreateDeviceIndexBuffer(uint32_t(node->indexCount) * 2u, d3d::kUsageWriteOnly,
                                                d3d::kFmtIndex16, d3d::kPoolManaged);
    if (!node->vertexBuffer || !node->indexBuffer) return false;
    // Rigid vertices are kept in memory as well: copies of a model drawn together are moved there (none: drawn one by one).
    if (node->vertexFormat != 0)
        node->memoryVertices =
            TrackedAlloc(size_t(node->vertexCount) * size_t(node->stride), __FILE__, __LINE__);
    node->lockedVertices = LockDeviceVertexBuffer(node->vertexBuffer, 0);
    node->lockedIndices = LockDeviceIndexBuffer(node->indexBuffer, 0);
    // A failed lock counts as a failed build, but a missing memory copy does not.
    return node->lockedVertices && node->lockedIndices;
}

int ReleaseModelOfBase(ModelHandleRecord* model, int handle, void* base) {
    if (model->base == base) ReleaseModelGraphics(handle);
    return 0;
}

}  // namespace

// Builds the base's buffers once; later calls return 0 at once. Without a started model system or
// a device it also returns 0 but leaves buffersBuilt at 0, so a call made when both are there
// still builds them.
int SetupModelBaseGraphics(int baseHandle) {
    if (!IsModelSystemStarted() || !GetDeviceCalls()) return 0;
    ModelBaseRecord* base = GetModelBaseRecord(baseHandle);
    if (!base) return -1;
    if (base->buffersBuilt) return 0;
    if (PackModelBaseBuffers(base) != 0) return -1;
    // Layouts other than the rigid one are read only by the vertex shaders.
    const bool shaders = MeshShadersInUse();
    bool failed = false;
    ForEachNode(base, [&](ModelBufferList&, ModelBufferNode* node) {
        // The walk cannot be stopped early, so after a failure the remaining visits do nothing.
        // Nodes skipped for want of shaders or content keep null buffers and are unlinked at the
        // end.
        if (failed || (node->vertexFormat == 0 && !shaders) || node->vertexCount == 0 || node->indexCount == 0) return;
        failed = !CreateNodeBuffers(node);
    });
    if (failed) {
        ReleaseNodeBuffers(base);
        FreeModelBaseBufferNodes(base);
        return -1;
    }
    for (int i = 0; i < base->triangleListCount; ++i) {
        const ModelBaseTriangleList& list = base->triangleLists[i];
        const ModelBufferNode* node = list.bufferNode;
        if (!node || !node->lockedVertices || !list.vertices) continue;
        // Byte offset of the list in its node: first vertex 300 at stride 96 starts at byte 28800.
        const size_t at = size_t(list.firstVertex) * size_t(node->stride);
        if (node->memoryVertices) {
            // The vertices are built in the memory copy and then copied to the device buffer,
            // which is created write-only and so is not a place to read them back from.
            WriteModelBufferVertices(list, static_cast<uint8_t*>(node->memoryVertices) + at, node->stride, list.vertices);
            std::memcpy(static_cast<uint8_t*>(node->lockedVertices) + at, static_cast<uint8_t*>(node->memoryVertices) + at,
                        size_t(list.vertexCount) * size_t(node->stride));
        } else {
            WriteModelBufferVertices(list, static_cast<uint8_t*>(node->lockedVertices) + at, node->stride, list.vertices);
        }
        // The indices go in unchanged; firstVertex is not added to them, so whoever draws the list
        // has to account for it.
        std::memcpy(static_cast<uint16_t*>(node->lockedIndices) + list.firstIndex, list.indices,
                    size_t(list.indexCount) * 2);
    }
    ForEachNode(base, [&](ModelBufferList& list, ModelBufferNode* node) {
        // After this pass every node left in the lists has both buffers, unlocked, and lists of a
        // removed node have a null bufferNode.
        if (!node->vertexBuffer) {
            UnlinkNode(base, list, node);
            return;
        }
        UnlockDeviceVertexBuffer(node->vertexBuffer);
        UnlockDeviceIndexBuffer(node->indexBuffer);
        node->lockedVertices = node->lockedIndices = nullptr;
    });
    // Set last, so a setup that failed on the way can be tried again.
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
    // Models made from this base hold shape buffers of their own for its triangle lists, and these
    // are released along with it.
    ForEachModel(ReleaseModelOfBase, base);
    return 0;
}

int ReleaseModelGraphics(int modelHandle) {
    ModelHandleRecord* model = GetModelRecord(modelHandle);
    if (!model) return -1;
    // The model's list states run parallel to the base's triangle lists, so the base gives their
    // count.
    for (int i = 0; i < model->base->triangleListCount; ++i) {
        ModelTriangleListState& list = model->triangleLists[i];
        UnbindDeviceBuffers(list.shapeBuffer, nullptr);
        ReleaseDeviceBuffer(list.shapeBuffer);
        list.shapeBuffer = nullptr;
    }
    return 0;
}

}  // namespace pusher_engine
