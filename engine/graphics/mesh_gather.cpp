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

namespace pusher_engine {

namespace {

// Bounds of what may wait (engine globals, no allocation while drawing): the
// distinct states and the draws in all; one more flushes first.
constexpr int kMaxStates = 32;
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

// A waiting draw: its buffers (the mesh), its world matrix and its state's class.
struct WaitingDraw {
    MeshBuffers buffers;
    Matrix3x4 world;
    int32_t state;
};

struct MeshGather {
    MeshDraw states[kMaxStates];  // the draws' states: world, memory and the buffers' mesh cleared
    MeshRoad roads[kMaxStates];
    int32_t stateCount;
    int32_t last;       // the state of the last waiting draw
    int32_t applied;    // the waiting draw whose state was set last (the device's state)
    int32_t orderFree;  // every waiting draw may be drawn in any order
    WaitingDraw draws[kMaxWaiting];
    int32_t count;
    int32_t hold;
    int32_t flushing;
    int32_t off;  // test hook: every draw goes at once
};
MeshGather g_gather;

alignas(16) uint8_t g_copyVertices[kCopyBytes];
uint16_t g_copyIndices[kCopyIndices];

MeshDraw g_probe;  // the state of the draw being looked at
MeshDraw g_whole;  // a waiting draw made whole again for the flush

const MeshDraw& StateOf(const MeshDraw& d) {
    std::memcpy(&g_probe, &d, sizeof d);
    std::memset(&g_probe.world, 0, sizeof g_probe.world);
    std::memset(&g_probe.memory, 0, sizeof g_probe.memory);
    g_probe.bones = nullptr;
    g_probe.boneCount = 0;
    MeshBuffers& b = g_probe.buffers;
    b.vertexBuffer = b.indexBuffer = nullptr;
    b.baseVertex = b.vertexCount = b.firstIndex = b.triangleCount = 0;
    b.sourceVertices = nullptr;
    b.sourceIndices = nullptr;
    return g_probe;
}

bool SameState(const MeshDraw& state, int k) { return std::memcmp(&state, &g_gather.states[k], sizeof state) == 0; }

int FindState(const MeshDraw& state) {
    for (int k = 0; k < g_gather.stateCount; ++k)
        if (SameState(state, k)) return k;
    return -1;
}

const MeshDraw& WholeDraw(const WaitingDraw& w) {
    std::memcpy(&g_whole, &g_gather.states[w.state], sizeof g_whole);
    g_whole.buffers = w.buffers;
    g_whole.world = w.world;
    return g_whole;
}

// Two materials that differ only in what every draw sets on the device in
// full (colours, switches, the stages' textures, alpha test and blend
// switches, texture factor): the state one leaves behind is then the same
// whichever was set last, so draws of both may wait together and go in any
// order. Samplers, stage operations and blend factors a material may leave
// as they were must be equal.
bool Fellows(const MeshMaterial& a, const MeshMaterial& b) {
    MeshMaterial t = a;
    t.colors = b.colors;
    t.cullMode = b.cullMode;
    t.specular = b.specular;
    t.diffuseFromVertex = b.diffuseFromVertex;
    t.specularFromVertex = b.specularFromVertex;
    t.lit = b.lit;
    t.textureOpaque = b.textureOpaque;
    t.blend.alphaTestEnable = b.blend.alphaTestEnable;
    t.blend.alphaRef = b.blend.alphaRef;
    t.blend.alphaFunc = b.blend.alphaFunc;
    t.blend.alphaBlendEnable = b.blend.alphaBlendEnable;
    t.blend.textureFactor = b.blend.textureFactor;
    for (int i = 0; i < 8; ++i) t.blend.stages[i].texture = b.blend.stages[i].texture;
    for (int i = 0; i < kMeshSampledStages; ++i) t.programTextures[i] = b.programTextures[i];
    return std::memcmp(&t, &b, sizeof t) == 0;
}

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

// Whether a draw may go in another order than it came: depth tested with depth
// writes, and opaque or blended with alpha 1 everywhere (the source replaces
// what is there), so the nearest surface wins in any order.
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

// The waiting draws from..to-1 of state `s` (`n` of them), in their order, its
// state set first: as many a device draw as the copy room and the 16-bit
// indices allow; a draw alone draws from its buffers as it would have.
void DrawStateDraws(int s, int from, int to, int n) {
    MeshGather& g = g_gather;
    const MeshRoad road = g.roads[s];
    int first = from;
    while (g.draws[first].state != s) ++first;
    if (ApplyMeshDrawState(WholeDraw(g.draws[first])) != road) return;  // cannot happen: the state is the same
    const uint32_t stride = g.states[s].buffers.stride;
    int vertices = 0, indices = 0, copies = 0, only = -1;
    size_t bytes = 0;
    auto send = [&] {
        if (copies == 1)
            IssueMeshDraw(WholeDraw(g.draws[only]), road);
        else if (copies > 1)
            DrawMeshCopies(g.states[s], road, g_copyVertices, vertices, g_copyIndices, indices / 3);
        vertices = indices = copies = 0;
        bytes = 0;
    };
    for (int j = first; j < to; ++j) {
        const WaitingDraw& w = g.draws[j];
        if (w.state != s) continue;
        const MeshBuffers& b = w.buffers;
        const int count = b.vertexCount, indexCount = b.triangleCount * 3;
        const size_t copyBytes = size_t(count) * stride;
        float rows[3][3];
        // Indices past the draw's vertices would read beyond its copy, and fixed function
        // cannot light under a world it cannot invert: such a draw goes as it is.
        bool alone = n == 1 || copyBytes > kCopyBytes || indexCount > kCopyIndices || !NormalRows(w.world, road, rows);
        for (int i = 0; i < indexCount && !alone; ++i) alone = b.sourceIndices[i] >= count;
        if (alone) {
            send();
            IssueMeshDraw(WholeDraw(w), road);
            continue;
        }
        if (vertices + count > kIndexReach || bytes + copyBytes > kCopyBytes || indices + indexCount > kCopyIndices)
            send();
        uint8_t* out = g_copyVertices + bytes;
        std::memcpy(out, b.sourceVertices, copyBytes);
        for (int v = 0; v < count; ++v, out += stride) {
            float p[3], q[3], o[6];
            std::memcpy(p, out, 12);
            std::memcpy(q, out + 12, 12);
            for (int r = 0; r < 3; ++r) {
                o[r] = w.world.m[r][0] * p[0] + w.world.m[r][1] * p[1] + w.world.m[r][2] * p[2] + w.world.m[r][3];
                o[3 + r] = rows[r][0] * q[0] + rows[r][1] * q[1] + rows[r][2] * q[2];
            }
            std::memcpy(out, o, 24);
        }
        const uint16_t base = uint16_t(vertices);
        uint16_t* at = g_copyIndices + indices;
        for (int i = 0; i < indexCount; ++i) at[i] = uint16_t(b.sourceIndices[i] + base);
        vertices += count;
        indices += indexCount;
        bytes += copyBytes;
        only = j;
        ++copies;
    }
    send();
}

void Append(const MeshDraw& d, int s) {
    MeshGather& g = g_gather;
    WaitingDraw& w = g.draws[g.count++];
    w.buffers = d.buffers;
    w.world = d.world;
    w.state = s;
    g.last = s;
}

}  // namespace

bool TakeRepeatedMeshDraw(const MeshDraw& d, MeshRoad* road) {
    MeshGather& g = g_gather;
    if (g.count == 0 || g.count >= kMaxWaiting || g.flushing || !Candidate(d)) return false;
    if (!SameState(StateOf(d), g.last)) {
        // Another waiting state, where order is free (a coin's face after its rim): its state
        // is set at the flush, none now.
        const int s = g.orderFree && g.stateCount > 1 ? FindState(g_probe) : -1;
        if (s < 0 || !OrderFree(d)) return false;
        Append(d, s);
        *road = g.roads[s];
        return true;
    }
    if (g.orderFree && !OrderFree(d)) {
        // Draws of several states were to go state by state: this one must keep its place.
        if (g.stateCount > 1) return false;
        g.orderFree = 0;
    }
    Append(d, g.last);
    *road = g.roads[g.last];
    return true;
}

bool MeshGatherOpenTo(const MeshDraw& d) {
    const MeshGather& g = g_gather;
    if (g.count == 0 || g.count >= kMaxWaiting || g.flushing || !g.orderFree || !Candidate(d) || !OrderFree(d) ||
        !Fellows(d.material, g.states[0].material))
        return false;
    return g.stateCount < kMaxStates || FindState(StateOf(d)) >= 0;
}

bool GatherMeshDraw(const MeshDraw& d, MeshRoad road) {
    MeshGather& g = g_gather;
    if (g.flushing || (road != MeshRoad::kProgram && road != MeshRoad::kBuffers) || !Candidate(d)) return false;
    if (g.count > 0 && !MeshGatherOpenTo(d)) return false;
    const bool first = g.count == 0;
    int s = first ? -1 : FindState(StateOf(d));
    if (s >= 0 && g.roads[s] != road) return false;
    if (s < 0) {
        s = g.stateCount++;
        std::memcpy(&g.states[s], &StateOf(d), sizeof d);
        g.roads[s] = road;
    }
    if (first) g.orderFree = OrderFree(d) ? 1 : 0;
    g.applied = g.count;
    Append(d, s);
    return true;
}

void FlushMeshGather() {
    MeshGather& g = g_gather;
    if (g.count == 0 || g.flushing || g.hold) return;
    if (!GetDeviceCalls()) return DropMeshGather();
    g.flushing = 1;
    BeginDeviceScene();
    if (g.orderFree) {
        // State by state in the order they came; the state set last before the flush is left on the device.
        for (int s = 0; s < g.stateCount; ++s) {
            int n = 0;
            for (int j = 0; j < g.count; ++j) n += g.draws[j].state == s;
            DrawStateDraws(s, 0, g.count, n);
        }
        if (g.draws[g.applied].state != g.stateCount - 1) ApplyMeshDrawState(WholeDraw(g.draws[g.applied]));
    } else {
        for (int from = 0, to; from < g.count; from = to) {
            for (to = from + 1; to < g.count && g.draws[to].state == g.draws[from].state;) ++to;
            DrawStateDraws(g.draws[from].state, from, to, to - from);
        }
    }
    g.count = g.stateCount = 0;
    g.flushing = 0;
}

void DropMeshGather() { g_gather.count = g_gather.stateCount = 0; }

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

}  // namespace pusher_engine
