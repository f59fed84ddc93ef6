// mesh_draw.cpp - mesh draws from a value: state, road and the draw call.
#include "engine/graphics/mesh_draw.h"

#include <cstring>

#include "engine/graphics/device_light_state.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/mesh_gather.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/shader_declarations.h"
#include "engine/graphics/shader_pack.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"

namespace pusher_engine {

namespace {

// The outline programs' size and colour.
constexpr int kOutlineSizeConstant = 42, kOutlineColorConstant = 43;

// Lights the pack's program index describes (slots 0 to 2).
constexpr int kProgramLights = 3;

// What the run of mesh draws has put on the device, so that the draws of one
// mesh's lists send their shared state once.
struct MeshRunState {
    MeshMaterial material;
    bool materialKnown;
    bool stagesForPrograms;
    Matrix4x4 world;
    bool worldKnown;
    int32_t maxAnisotropy;
};
MeshRunState g_meshRun;

void ApplySampling(const MeshStageSampling* sampling) {
    for (int stage = 0; stage < kMeshSampledStages; ++stage) {
        // On every stage a road may put a texture (the bump road's diffuse texture is
        // on stage 3); a change of the stage count has just sent the 2D drawing's value.
        SetMaxAnisotropy(stage, g_meshRun.maxAnisotropy);
        const MeshStageSampling& s = sampling[stage];
        if (!s.set) continue;
        SetTextureAddressModeUV(s.addressU, s.addressV, stage);
        SetTextureFilter(stage, 17, s.minFilter);
        SetTextureFilter(stage, 16, s.magFilter);
        SetTextureFilter(stage, 18, s.mipFilter);
    }
}

// The material's colours and switches: what the program choice depends on.
void ApplySwitches(const MeshMaterial& m) {
    if (g_meshRun.materialKnown && std::memcmp(&g_meshRun.material, &m, sizeof m) == 0) return;
    SetDeviceMaterial(&m.colors);
    SetCullMode(m.cullMode);
    SetSpecularEnable(m.specular);
    SetVertexDiffuseSource(m.diffuseFromVertex);
    SetVertexSpecularSource(m.specularFromVertex);
    SetLightingEnable(m.lit && !g_renderer.lights.lightingOff ? 1 : 0);
}

// The textures, samplers and stages of the road; a program's own stages when the
// material has them for programs.
void ApplyStages(const MeshMaterial& m, bool programs) {
    if (g_meshRun.materialKnown && g_meshRun.stagesForPrograms == programs &&
        std::memcmp(&g_meshRun.material, &m, sizeof m) == 0)
        return;
    // The samplers go after the stages: a change of the stage count sends the 2D
    // drawing's filters to every stage in use.
    if (programs && m.programStageCount > 0) {
        BlendStateRecord record = m.blend;
        record.stageCount = m.programStageCount + 1;
        for (int i = 0; i < m.programStageCount; ++i) {
            BlendStageRecord& stage = record.stages[i];
            stage = BlendStageRecord{};
            stage.texture = m.programTextures[i];
            stage.texCoordIndex = i;
            stage.colorOp = stage.alphaOp = stage.colorArg1 = stage.colorArg2 = stage.alphaArg1 = stage.alphaArg2 = 0xFFFF;
        }
        record.stages[m.programStageCount] = m.blend.stages[m.blend.stageCount - 1];
        SetDeviceBlendState(&record, 0, 1);
        ApplySampling(m.programSampling);
        ResetTexCoordIndex();
        if (m.programPixelConstantCount > 0)
            SetEnginePixelConstantF(m.programPixelConstantFirst, m.programPixelConstantCount, &m.programPixelConstants[0][0]);
    } else {
        SetDeviceBlendState(&m.blend, 0, 1);
        ApplySampling(m.sampling);
    }
    g_meshRun.material = m;
    g_meshRun.materialKnown = true;
    g_meshRun.stagesForPrograms = programs;
}

void ApplyWorld(const Matrix4x4& world) {
    if (g_meshRun.worldKnown && std::memcmp(&g_meshRun.world, &world, sizeof world) == 0) return;
    SetWorldMatrix(&world);
    g_meshRun.world = world;
    g_meshRun.worldKnown = true;
}

void ApplyWorldOf(const MeshDraw& d, bool rigid) {
    Matrix4x4 world;
    MakeIdentityMatrix(&world);
    // The rows of a 3x4 matrix are the columns of the device's 4x4 one.
    if (rigid)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) world.m[r][c] = d.world.m[c][r];
    ApplyWorld(world);
}

// Fixed function again. The FVF the draw sets next replaces the programs'
// declaration: the state cache knows a declaration and an FVF undo each other.
void ProgramsOff() {
    SetVertexShaderCached(nullptr);
    SetPixelShaderCached(nullptr);
}

// The pack's programs light device slots 0 to 2 only: with a light enabled
// beyond them a lit draw goes to fixed function, which lights every slot.
bool LightsFitPrograms(const MeshDraw& d) {
    const bool lit = d.program.readsLights || (d.material.lit && !g_renderer.lights.lightingOff);
    return !lit || g_renderer.deviceLights.highestEnabled < kProgramLights;
}

bool SelectPrograms(const MeshDraw& d) {
    const MeshBuffers& b = d.buffers;
    if (!d.program.wanted || !g_renderer.stateCache.shadersInUse || d.skin > 2 || !b.vertexBuffer || !b.indexBuffer) return false;
    if (!LightsFitPrograms(d)) return false;
    int vertex = g_renderer.stateCache.shaderVertexIndexBase + d.program.vertexOffset + d.skin * 0x2000;
    int pixel = g_renderer.stateCache.shaderPixelIndexBase + d.program.pixelOffset;
    if (d.program.outline) {
        const DeviceStateCache& c = g_renderer.stateCache;
        const int fog = c.renderState[d3d::kRsFogEnable] ? int(c.renderState[d3d::kRsFogVertexMode]) : 0;
        vertex = (fog + 0x60) * 0x200 + d.skin * 0x2000;
        pixel = 0;
    }
    return SetShaderPackVertexShader(vertex) && SetShaderPackPixelShader(pixel);
}

// The programs' rows for coordinate set 0, as fixed function transforms it on
// stage 0 (SetTextureTransformMatrix): the buffers' two coordinates go in as
// (u, v, 1, 0), and the programs read them as (u, v, 0, 1), so the third row's
// translation goes in w.
void TextureCoordinateRows(float rows[2][4]) {
    const DeviceStateCache& c = g_renderer.stateCache;
    for (int r = 0; r < 2; ++r) {
        if (!c.textureTransformUse[0]) {
            rows[r][0] = r == 0 ? 1.0f : 0.0f, rows[r][1] = r == 1 ? 1.0f : 0.0f, rows[r][2] = rows[r][3] = 0.0f;
            continue;
        }
        const Matrix4x4& m = c.textureTransform[0];
        rows[r][0] = m.m[0][r], rows[r][1] = m.m[1][r], rows[r][2] = 0.0f, rows[r][3] = m.m[2][r];
    }
}

// The programs' inputs other than the buffers: declaration, coordinate rows,
// outline and the world rows or the palette.
void SetProgramInputs(const MeshDraw& d, const Matrix3x4* world) {
    const MeshBuffers& b = d.buffers;
    // The declaration with the buffers' coordinate sets (the programs read set 0).
    SetVertexDeclarationCached(
        GetShaderVertexDeclaration(ShaderDeclarationIndex(d.program.bumpLayout ? 1 : 0, d.skin, b.texCoordSets)));
    float rows[2][4];
    TextureCoordinateRows(rows);
    SetEngineVertexConstantF(88, 2, &rows[0][0]);
    if (d.program.outline) {
        const float size[4] = {d.program.outlineSize, 0, 0, 0};
        SetEngineVertexConstantF(kOutlineSizeConstant, 1, size);
        SetEngineVertexConstantF(kOutlineColorConstant, 1, d.program.outlineColor);
    }
    if (d.skin == 0) {
        SetEngineVertexConstantF(94, 3, &world->m[0][0]);
    } else {
        static_assert(94 + 3 * kMeshPaletteLimit <= kEngineVertexConstants, "the palette fits the constants");
        for (int k = 0; k < d.boneCount && k < kMeshPaletteLimit; ++k)
            SetEngineVertexConstantF(94 + 3 * k, 3, &d.bones[k].m[0][0]);
    }
}

void DrawWithPrograms(const MeshDraw& d) {
    const MeshBuffers& b = d.buffers;
    SetProgramInputs(d, &d.world);
    SetStreamSourceCached(static_cast<IDirect3DVertexBuffer9*>(b.vertexBuffer), b.stride);
    SetIndicesCached(static_cast<IDirect3DIndexBuffer9*>(b.indexBuffer));
    SendLightConstantsIfDirty();
    GetDeviceCalls()->DrawIndexedPrimitive(d3d::kPtTriangleList, b.baseVertex, 0, uint32_t(b.vertexCount),
                                           uint32_t(b.firstIndex), uint32_t(b.triangleCount));
}

bool FromBuffersAsTheyAre(const MeshDraw& d) {
    const MeshBuffers& b = d.buffers;
    return d.skin == 0 && b.drawsAsIs && b.vertexBuffer && b.indexBuffer && b.fvf != 0;
}

}  // namespace

void BeginMeshDrawing(const MeshDrawingSettings& s) {
    SwitchShaderConstantSet(0);
    FlushVertexBatch();  // the 2D batch only: waiting mesh draws may go on waiting
    ApplyLights();
    BeginDeviceScene();
    SetUseZBuffer(s.zEnable);
    SetWriteZBuffer(s.zWrite);
    SetDepthCompareFunc(s.zFunc);
    SetDepthBias(s.depthBias);
    SetShadeMode(2);
    RefreshFogEnable();
    g_meshRun.maxAnisotropy = s.maxAnisotropy;  // the stages' samplers get it with their textures
    // The next 2D draw sends its filters again.
    g_renderer.stateCache.drawFilterMode = -1;
    // Waiting draws keep their programs (the next draw sets what it needs, flushing them if it differs).
    if (!MeshGatherPending()) {
        SetVertexShaderCached(nullptr);
        SetPixelShaderCached(nullptr);
    }
    g_meshRun.materialKnown = false;
    g_meshRun.worldKnown = false;
}

MeshRoad ApplyMeshDrawState(const MeshDraw& d) {
    ApplySwitches(d.material);
    if (SelectPrograms(d)) {
        ApplyStages(d.material, true);
        return MeshRoad::kProgram;
    }
    ProgramsOff();
    ApplyStages(d.material, false);
    if (FromBuffersAsTheyAre(d)) return MeshRoad::kBuffers;
    return d.memory.vertices ? MeshRoad::kMemory : MeshRoad::kMemoryWanted;
}

MeshRoad IssueMeshDraw(const MeshDraw& d, MeshRoad road) {
    const MeshBuffers& b = d.buffers;
    switch (road) {
        case MeshRoad::kProgram:
            DrawWithPrograms(d);
            break;
        case MeshRoad::kBuffers:
            // Rigid vertices stay on the device: only the world matrix changes per draw.
            ApplyWorldOf(d, true);
            SetStreamSourceCached(static_cast<IDirect3DVertexBuffer9*>(b.vertexBuffer), b.stride);
            SetIndicesCached(static_cast<IDirect3DIndexBuffer9*>(b.indexBuffer));
            SetFVFCached(b.fvf);
            SendLightConstantsIfDirty();
            GetDeviceCalls()->DrawIndexedPrimitive(d3d::kPtTriangleList, b.baseVertex, 0, uint32_t(b.vertexCount),
                                                   uint32_t(b.firstIndex), uint32_t(b.triangleCount));
            break;
        case MeshRoad::kMemory: {
            const MeshMemoryVertices& m = d.memory;
            ApplyWorldOf(d, d.skin == 0);
            SetFVFCached(m.fvf);
            SendLightConstantsIfDirty();
            GetDeviceCalls()->DrawIndexedPrimitiveUP(d3d::kPtTriangleList, uint32_t(m.vertexCount),
                                                     uint32_t(m.triangleCount), m.indices, m.vertices, m.stride);
            break;
        }
        default:
            return road;
    }
    ++GetSceneCounters().drawCalls;
    return road;
}

void DrawMeshCopies(const MeshDraw& d, MeshRoad road, const void* vertices, int vertexCount, const uint16_t* indices,
                    int triangleCount) {
    static const Matrix3x4 kIdentityRows = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    if (road == MeshRoad::kProgram) {
        SetProgramInputs(d, &kIdentityRows);
    } else {
        Matrix4x4 identity;
        MakeIdentityMatrix(&identity);
        ApplyWorld(identity);
        SetFVFCached(d.buffers.fvf);
    }
    SendLightConstantsIfDirty();
    GetDeviceCalls()->DrawIndexedPrimitiveUP(d3d::kPtTriangleList, uint32_t(vertexCount), uint32_t(triangleCount),
                                             indices, vertices, d.buffers.stride);
    ++GetSceneCounters().drawCalls;
}

MeshRoad DrawMesh(const MeshDraw& d) {
    if (!GetDeviceCalls()) return MeshRoad::kFailed;
    MeshRoad road;
    if (TakeRepeatedMeshDraw(d, &road)) return road;
    // A draw that may join the waiting cycle sets its state without drawing them; any other draws them first.
    const bool join = MeshGatherOpenTo(d);
    if (!join) FlushMeshGather();
    {
        MeshGatherHold hold(join);
        road = ApplyMeshDrawState(d);
    }
    if (GatherMeshDraw(d, road)) return road;
    if (join) {
        // It did not join after all: the waiting draws first, under their own state, then this one's again.
        FlushMeshGather();
        road = ApplyMeshDrawState(d);
        if (GatherMeshDraw(d, road)) return road;
    }
    return IssueMeshDraw(d, road);
}

void RestoreUserLighting() { SetLightingEnable(g_renderer.lights.lightingOff ? 0 : 1); }

bool MeshShadersInUse() { return g_renderer.stateCache.shadersInUse != 0; }

bool MeshLightingOn() { return !g_renderer.lights.lightingOff; }

void GetDeviceViewMatrix(Matrix4x4* view) {
    // The view on the device, as the state cache mirrors it for the shaders.
    Matrix4x4 t;
    std::memcpy(&t, g_renderer.stateCache.engineVertexConstants[6], sizeof t);
    TransposeMatrix4x4(view, &t);
}

void GetDeviceViewProjection(Matrix4x4* viewProjection) {
    Matrix4x4 view, projection, t;
    GetDeviceViewMatrix(&view);
    std::memcpy(&t, g_renderer.stateCache.engineVertexConstants[2], sizeof t);
    TransposeMatrix4x4(&projection, &t);
    MultiplyMatrix(viewProjection, &view, &projection);
}

void GetDeviceAmbientColor(float out[4]) { std::memcpy(out, g_renderer.deviceLights.ambient, sizeof g_renderer.deviceLights.ambient); }

int CopyEnabledDeviceLights(DeviceLight* out, int capacity) {
    int n = 0;
    for (int i = 0; i <= g_renderer.deviceLights.highestEnabled && i < kDeviceLightSlots && n < capacity; ++i)
        if (g_renderer.deviceLights.enabled[i] && g_renderer.deviceLights.held[i]) out[n++] = g_renderer.deviceLights.light[i];
    return n;
}

}  // namespace pusher_engine
