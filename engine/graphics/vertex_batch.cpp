// vertex_batch.cpp - the four vertex buffers and their flush.
#include <cstddef>
#include "engine/graphics/vertex_batch.h"
#include "engine/graphics/renderer.h"

#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/mesh_gather.h"
#include "engine/graphics/state_cache.h"

namespace pusher_engine {

namespace {

constexpr VertexKindInfo kKinds[kVertexKinds] = {
    {d3d::kFvfXyzRhw | d3d::kFvfDiffuse, sizeof(Vertex2D), 3225},
    {d3d::kFvfXyzRhw | d3d::kFvfDiffuse | d3d::kFvfTex1, sizeof(Vertex2DTex), 2340},
    {d3d::kFvfXyzRhw | d3d::kFvfDiffuse | d3d::kFvfSpecular | d3d::kFvfTex2, sizeof(Vertex2DBlend), 1638},
    {d3d::kFvfXyz | d3d::kFvfDiffuse | d3d::kFvfTex1, sizeof(Vertex3DTex), 2730},
};

// About 64 KB each, a whole number of vertices.
Vertex2D g_buffer0[3225];
Vertex2DTex g_buffer1[2340];
Vertex2DBlend g_buffer2[1638];
Vertex3DTex g_buffer3[2730];
uint8_t* const kBuffers[kVertexKinds] = {
    reinterpret_cast<uint8_t*>(g_buffer0), reinterpret_cast<uint8_t*>(g_buffer1),
    reinterpret_cast<uint8_t*>(g_buffer2), reinterpret_cast<uint8_t*>(g_buffer3)};

int (*g_windowClosed)() = nullptr;

const Matrix4x4 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

uint32_t PrimitiveCount(uint32_t type, int n) {
    switch (type) {
        case d3d::kPtPointList:
            return uint32_t(n);
        case d3d::kPtLineList:
            return uint32_t(n / 2);
        case d3d::kPtLineStrip:
            return n > 1 ? uint32_t(n - 1) : 0;
        case d3d::kPtTriangleList:
            return uint32_t(n / 3);
        case d3d::kPtTriangleStrip:
        case d3d::kPtTriangleFan:
            return n > 2 ? uint32_t(n - 2) : 0;
        default:
            return 0;
    }
}

void ResetBatch() {
    VertexBatch& b = g_renderer.vertexBatch;
    b.count3 = 0;
    b.write3 = kBuffers[3];
    b.count = 0;
    b.write = kBuffers[b.kind];
}

void Draw(DeviceCalls* device, uint32_t type, uint32_t primitives, const void* vertices, uint32_t stride) {
    if (primitives == 0) return;
    SendLightConstantsIfDirty();
    device->DrawPrimitiveUP(type, primitives, vertices, stride);
    SceneCounters& counters = GetSceneCounters();
    ++counters.drawCalls;
    counters.primitives += int32_t(primitives);
}

bool IsListType(uint32_t type) {
    return type == d3d::kPtPointList || type == d3d::kPtLineList || type == d3d::kPtTriangleList;
}

}  // namespace

const VertexKindInfo& GetVertexKindInfo(int kind) { return kKinds[kind < 0 || kind >= kVertexKinds ? 0 : kind]; }

namespace {

int Render2DBatch() {
    DeviceCalls* device = GetDeviceCalls();
    if (!device) return -1;
    VertexBatch& b = g_renderer.vertexBatch;
    if (b.write == nullptr) ResetBatch();
    if (b.count == 0 && b.count3 == 0) {
        ResetBatch();
        return 0;
    }
    if (g_windowClosed && g_windowClosed()) {
        ResetBatch();
        return 0;
    }
    BeginDeviceScene();
    if (b.skipDraw) {
        ResetBatch();
        return 0;
    }
    if (b.count3 > 0) {
        SetFVFCached(kKinds[3].fvf);
        SetWorldTransformDirect(&kIdentity);
        Draw(device, d3d::kPtTriangleList, uint32_t(b.count3 / 3), kBuffers[3], kKinds[3].stride);
        SetWorldTransformDirect(&g_renderer.stateCache.userWorld);
    }
    if (b.count > 0) {
        SetFVFCached(kKinds[b.kind].fvf);
        Draw(device, uint32_t(b.primitiveType), PrimitiveCount(uint32_t(b.primitiveType), b.count), kBuffers[b.kind],
             kKinds[b.kind].stride);
    }
    ++GetSceneCounters().flushes;
    ResetBatch();
    return 0;
}

}  // namespace

int RenderVertexBatch() {
    // Waiting mesh draws came before anything batched after them.
    FlushMeshGather();
    return Render2DBatch();
}

int FlushVertexBatch() {
    Render2DBatch();
    return 0;
}

void* ReserveBatchVertices(uint32_t primitiveType, int count) {
    FlushMeshGather();
    VertexBatch& b = g_renderer.vertexBatch;
    if (b.write == nullptr) ResetBatch();
    const VertexKindInfo& kind = kKinds[b.kind];
    if (!IsListType(primitiveType) || count <= 0 || count > kind.capacity) return nullptr;
    if (b.count3 > 0) {
        RenderVertexBatch();
    } else if (b.count != 0 && (uint32_t(b.primitiveType) != primitiveType || kind.capacity <= b.count + count)) {
        RenderVertexBatch();
    }
    void* at = b.write;
    b.write += size_t(count) * kind.stride;
    b.count += count;
    b.primitiveType = int32_t(primitiveType);
    return at;
}

void* ReserveBatchQuad() { return ReserveBatchVertices(d3d::kPtTriangleList, 6); }

Vertex3DTex* ReserveBatch3DVertices(int count) {
    FlushMeshGather();
    VertexBatch& b = g_renderer.vertexBatch;
    if (b.write == nullptr) ResetBatch();
    if (count <= 0 || count > kKinds[3].capacity) return nullptr;
    if (b.count3 + count > kKinds[3].capacity) RenderVertexBatch();
    auto* at = reinterpret_cast<Vertex3DTex*>(b.write3);
    b.write3 += size_t(count) * kKinds[3].stride;
    b.count3 += count;
    return at;
}

int SetVertexBatchKind(int kind) {
    if (kind < 0 || kind > 2) return -1;
    VertexBatch& b = g_renderer.vertexBatch;
    if (b.kind == kind && b.write != nullptr) return 0;
    if (b.count > 0) RenderVertexBatch();
    b.kind = kind;
    b.count = 0;
    b.write = kBuffers[kind];
    return 0;
}

void PrefillVertexBatchBuffers() {
    for (Vertex2D& v : g_buffer0) v = Vertex2D{0, 0, 0, 1.0f, 0};
    for (Vertex2DTex& v : g_buffer1) v = Vertex2DTex{0, 0, 0, 1.0f, 0, 0, 0};
    for (Vertex2DBlend& v : g_buffer2) v = Vertex2DBlend{0, 0, 0, 1.0f, 0, 0xFFFFFFFF, 0, 0, 0, 0};
    ResetBatch();
}

void SetBatchWindowClosedQuery(int (*query)()) { g_windowClosed = query; }

}  // namespace pusher_engine
