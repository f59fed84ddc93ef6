// mesh_gather.cpp - the waiting rigid draws and their flush.
#include "engine/graphics/mesh_gather.h"

#include <cstdint>
#include <cstring>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics_internal.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/state_cache.h"

namespace {

// Bounds of what may wait (engine globals, no allocation while drawing): the
// meshes of one cycle and the draws in all; one more flushes first.
constexpr int kMaxCycle = 8;
constexpr int kMaxWaiting = 4096;
// Room for one device draw of copies: their vertices (4 MB) and indices (1 MB); a
// flush draws as many copies a call as fit, and as 16-bit indices reach.
constexpr size_t kCopyBytes = size_t(1) << 22;
constexpr int kCopyIndices = 1 << 19;
constexpr int kIndexReach = 65536;

constexpr uint32_t kFvfPositionMask = 0x400E, kFvfNormal = 0x10;
constexpr uint32_t kCmpLess = 2, kCmpGreater = 5, kCmpGreaterEqual = 7;
// D3DBLEND, D3DBLENDOP, D3DTEXTUREOP and D3DTA values of the blend records.
constexpr int32_t kBlendZero = 1, kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendOpAdd = 1;
constexpr uint16_t kTopDisable = 1, kTopSelectArg1 = 2, kTopSelectArg2 = 3, kTopModulate = 4;
constexpr uint16_t kTaDiffuse = 0, kTaCurrent = 1, kTaTexture = 2, kTaTFactor = 3;
// The alpha byte of the diffuse colour after position and normal (fixed-function layout).
constexpr int kDiffuseAlphaAt = 27;

struct MeshGather {
    MeshDraw keys[kMaxCycle];  // the cycle's draws, world and memory fields cleared
    MeshRoad roads[kMaxCycle];
    int32_t keyCount;
    int32_t closed;                 // the cycle has come round once: no new mesh joins
    Matrix3x4 worlds[kMaxWaiting];  // draw j is mesh j % keyCount of copy j / keyCount
    int32_t count;
    int32_t hold;
    int32_t flushing;
    int32_t off;  // test hook: every draw goes at once
};
MeshGather g_gather;

alignas(16) uint8_t g_copyVertices[kCopyBytes];
uint16_t g_copyIndices[kCopyIndices];

MeshDraw g_probe;  // the key of the draw being looked at

const MeshDraw& KeyOf(const MeshDraw& d) {
    std::memcpy(&g_probe, &d, sizeof d);
    std::memset(&g_probe.world, 0, sizeof g_probe.world);
    std::memset(&g_probe.memory, 0, sizeof g_probe.memory);
    g_probe.bones = nullptr;
    g_probe.boneCount = 0;
    return g_probe;
}

bool SameKey(const MeshDraw& key, int k) { return std::memcmp(&key, &g_gather.keys[k], sizeof key) == 0; }

// A rigid draw from buffers whose vertices and indices the caller also has in
// memory, with positions and normals where the fixed-function layout puts them.
bool Candidate(const MeshDraw& d) {
    const MeshBuffers& b = d.buffers;
    return !g_gather.off && d.skin == 0 && !d.program.outline && !d.program.bumpLayout && b.vertexBuffer &&
           b.indexBuffer && b.sourceVertices && b.sourceIndices && (b.fvf & kFvfPositionMask) == d3d::kFvfXyz &&
           (b.fvf & kFvfNormal) && b.stride >= 24 && b.vertexCount > 0 && b.vertexCount <= kIndexReach &&
           b.triangleCount > 0;
}

// A stage's texture gives alpha 1 everywhere: a graphic without an alpha
// channel, or one the caller vouches for.
bool OpaqueTexture(uintptr_t texture, bool vouched) {
    if (vouched) return true;
    const GraphicHandleRecord* g = texture <= uintptr_t(INT32_MAX) ? GetGraphData(int(texture)) : nullptr;
    return g && g->drawInfo && !g->drawInfo->params[kGraphParamAlpha] && !g->drawInfo->params[kGraphParamBlendImage];
}

// An alpha argument of a stage (D3DTA without modifiers) that is 1 when the
// diffuse colour's alpha and the texture factor's are.
bool ArgumentOne(uint16_t argument, const BlendStageRecord& stage, bool vouched) {
    switch (argument) {
        case kTaDiffuse:
        case kTaCurrent:
        case kTaTFactor:
            return true;
        case kTaTexture:
            return OpaqueTexture(stage.texture, vouched);
        default:
            return false;
    }
}

// Every fragment of the draw has alpha 1: the texture factor's, the diffuse
// colour's (the material's when lit from it, else every vertex's) and the stages'.
bool AlphaOne(const MeshDraw& d) {
    const MeshMaterial& m = d.material;
    const BlendStateRecord& r = m.blend;
    if (m.programStageCount > 0 || (r.textureFactor >> 24) != 0xFF) return false;
    if (m.lit && !g_renderer.lights.lightingOff && !m.diffuseFromVertex) {
        if (!(m.colors.diffuse[3] >= 1.0f)) return false;
    } else {
        if (!(d.buffers.fvf & d3d::kFvfDiffuse)) return false;
        const auto* v = static_cast<const uint8_t*>(d.buffers.sourceVertices);
        for (int i = 0; i < d.buffers.vertexCount; ++i, v += d.buffers.stride)
            if (v[kDiffuseAlphaAt] != 0xFF) return false;
    }
    for (int i = 0; i < r.stageCount && i < 8; ++i) {
        const BlendStageRecord& s = r.stages[i];
        const bool vouched = i == 0 && m.textureOpaque;
        if (s.alphaOp == kTopDisable) break;
        const bool one = s.alphaOp == kTopSelectArg1   ? ArgumentOne(s.alphaArg1, s, vouched)
                         : s.alphaOp == kTopSelectArg2 ? ArgumentOne(s.alphaArg2, s, vouched)
                         : s.alphaOp == kTopModulate
                             ? ArgumentOne(s.alphaArg1, s, vouched) && ArgumentOne(s.alphaArg2, s, vouched)
                             : false;
        if (!one) return false;
    }
    return true;
}

// Whether the draws of a cycle of several meshes may go mesh by mesh: depth
// tested with depth writes, and opaque or blended with alpha 1 everywhere (the
// source replaces what is there), so the nearest surface wins in any order.
bool OrderFree(const MeshDraw& d) {
    const DeviceStateCache& c = g_renderer.stateCache;
    const uint32_t z = c.renderState[d3d::kRsZFunc];
    if (!c.renderStateKnown[d3d::kRsZEnable] || c.renderState[d3d::kRsZEnable] != 1 ||
        c.renderState[d3d::kRsZWriteEnable] == 0 ||
        !(z == kCmpLess || z == d3d::kCmpLessEqual || z == kCmpGreater || z == kCmpGreaterEqual))
        return false;
    const BlendStateRecord& r = d.material.blend;
    if (!r.alphaBlendEnable) return true;
    const bool replaces = (r.srcBlend == kBlendSrcAlpha && r.destBlend == kBlendInvSrcAlpha) ||
                          (r.srcBlend == kBlendOne && r.destBlend == kBlendZero);
    return replaces && r.blendOp == kBlendOpAdd && AlphaOne(d);
}

// The rows that turn normals as the road does: the world's own rows for the
// programs (they normalise after), the inverse transpose for fixed function.
// False for a world fixed function cannot invert.
bool NormalRows(const Matrix3x4& w, MeshRoad road, float n[3][3]) {
    if (road == MeshRoad::kProgram) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) n[r][c] = w.m[r][c];
        return true;
    }
    const float(*a)[4] = w.m;
    float cof[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cof[r][c] = a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
        }
    const float det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
    if (det == 0.0f) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) n[r][c] = cof[r][c] / det;
    return true;
}

void DrawOneByOne(int k, int first, int copies) {
    MeshDraw& d = g_gather.keys[k];
    for (int i = first; i < first + copies; ++i) {
        d.world = g_gather.worlds[size_t(i) * size_t(g_gather.keyCount) + size_t(k)];
        IssueMeshDraw(d, g_gather.roads[k]);
    }
    d.world = Matrix3x4{};
}

// Every copy of mesh k: as many a call as the copy room and the indices allow.
void DrawCopiesOf(int k, int copies) {
    const MeshDraw& d = g_gather.keys[k];
    const MeshBuffers& b = d.buffers;
    const MeshRoad road = g_gather.roads[k];
    if (copies == 1) return DrawOneByOne(k, 0, 1);
    const int vertices = b.vertexCount, indices = b.triangleCount * 3;
    const size_t copyBytes = size_t(vertices) * b.stride;
    int perCall = kIndexReach / vertices;
    if (size_t(perCall) * copyBytes > kCopyBytes) perCall = int(kCopyBytes / copyBytes);
    if (perCall * indices > kCopyIndices) perCall = kCopyIndices / indices;
    // Indices past the draw's vertices would read beyond the copies: such a mesh draws as it is.
    bool inside = true;
    for (int i = 0; i < indices && inside; ++i) inside = b.sourceIndices[i] < vertices;
    if (perCall < 2 || !inside) return DrawOneByOne(k, 0, copies);
    const auto* source = static_cast<const uint8_t*>(b.sourceVertices);
    for (int first = 0; first < copies; first += perCall) {
        const int n = copies - first < perCall ? copies - first : perCall;
        bool invertible = true;
        for (int c = 0; c < n && invertible; ++c) {
            const Matrix3x4& w = g_gather.worlds[size_t(first + c) * size_t(g_gather.keyCount) + size_t(k)];
            float rows[3][3];
            invertible = NormalRows(w, road, rows);
            uint8_t* out = g_copyVertices + size_t(c) * copyBytes;
            std::memcpy(out, source, copyBytes);
            for (int v = 0; v < vertices; ++v, out += b.stride) {
                float p[3], q[3], o[6];
                std::memcpy(p, out, 12);
                std::memcpy(q, out + 12, 12);
                for (int r = 0; r < 3; ++r) {
                    o[r] = w.m[r][0] * p[0] + w.m[r][1] * p[1] + w.m[r][2] * p[2] + w.m[r][3];
                    o[3 + r] = rows[r][0] * q[0] + rows[r][1] * q[1] + rows[r][2] * q[2];
                }
                std::memcpy(out, o, 24);
            }
            const uint16_t base = uint16_t(c * vertices);
            uint16_t* at = g_copyIndices + size_t(c) * size_t(indices);
            for (int i = 0; i < indices; ++i) at[i] = uint16_t(b.sourceIndices[i] + base);
        }
        if (!invertible) {
            DrawOneByOne(k, first, n);
            continue;
        }
        DrawMeshCopies(d, road, g_copyVertices, n * vertices, g_copyIndices, n * b.triangleCount);
    }
}

}  // namespace

bool TakeRepeatedMeshDraw(const MeshDraw& d, MeshRoad* road) {
    MeshGather& g = g_gather;
    if (g.count == 0 || g.count >= kMaxWaiting || g.flushing || !Candidate(d)) return false;
    // While the first cycle is open only its first mesh comes round (and closes it).
    const int k = g.closed ? g.count % g.keyCount : 0;
    if (!SameKey(KeyOf(d), k)) return false;
    g.closed = 1;
    g.worlds[g.count++] = d.world;
    *road = g.roads[k];
    return true;
}

bool MeshGatherOpenTo(const MeshDraw& d) {
    const MeshGather& g = g_gather;
    return g.count > 0 && !g.closed && g.keyCount < kMaxCycle && !g.flushing && Candidate(d) && OrderFree(d) &&
           OrderFree(g.keys[0]);
}

bool GatherMeshDraw(const MeshDraw& d, MeshRoad road) {
    MeshGather& g = g_gather;
    if (g.flushing || (road != MeshRoad::kProgram && road != MeshRoad::kBuffers) || !Candidate(d)) return false;
    if (g.count > 0 && !MeshGatherOpenTo(d)) return false;
    const int k = g.keyCount++;
    std::memcpy(&g.keys[k], &KeyOf(d), sizeof d);
    g.roads[k] = road;
    g.worlds[g.count++] = d.world;
    return true;
}

void FlushMeshGather() {
    MeshGather& g = g_gather;
    if (g.count == 0 || g.flushing || g.hold) return;
    if (!GetDeviceCalls()) return DropMeshGather();
    g.flushing = 1;
    BeginDeviceScene();
    // Every mesh has a copy; the last one's state, the one set before the flush, is left on the device.
    for (int k = 0; k < g.keyCount; ++k) {
        const int copies = (g.count - k + g.keyCount - 1) / g.keyCount;
        if (copies <= 0) continue;
        if (ApplyMeshDrawState(g.keys[k]) != g.roads[k]) continue;  // cannot happen: the state is the same
        DrawCopiesOf(k, copies);
    }
    g.count = g.keyCount = g.closed = 0;
    g.flushing = 0;
}

void DropMeshGather() {
    g_gather.count = g_gather.keyCount = g_gather.closed = 0;
}

bool MeshGatherPending() { return g_gather.count > 0; }

MeshGatherHold::MeshGatherHold(bool hold) : hold_(hold) {
    if (hold_) ++g_gather.hold;
}

MeshGatherHold::~MeshGatherHold() {
    if (hold_) --g_gather.hold;
}

void SetMeshGathering(int on) {
    FlushMeshGather();
    g_gather.off = on ? 0 : 1;
}
