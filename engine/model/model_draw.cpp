// model_draw.cpp - models onto the Direct3D device.
//
// Frames outside the view are skipped by their boxes before any mesh work.
// Rigid triangle lists draw from the base's device buffers with the frame's
// world matrix; the others from software vertices skinned on the CPU.
#include "engine/model/model_draw.h"

#include <cmath>
#include <cstring>

#include "engine/core/numbers.h"
#include "engine/core/tracked_heap.h"
#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/model/default_textures.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"

namespace {

// Texture-stage operations and arguments (D3DTEXTUREOP, D3DTA).
constexpr uint16_t kTopDisable = 1, kTopSelectArg1 = 2, kTopModulate = 4, kTopBlendFactorAlpha = 14;
constexpr uint16_t kTaDiffuse = 0, kTaCurrent = 1, kTaTexture = 2, kTaTFactor = 3;
// D3DBLEND, D3DBLENDOP.
constexpr int kBlendZero = 1, kBlendOne = 2, kBlendSrcColor = 3, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6;
constexpr int kBlendOpAdd = 1;

struct SoftwareVertexHead {
    float position[3];
    float normal[3];
    uint32_t diffuse;
    uint32_t specular;
};

bool BitSet(const uint32_t* bits, int bit) { return (bits[bit / 32] >> (bit % 32)) & 1; }

void Inherit(const ModelDrawParams& own, const ModelDrawParams& parent, ModelDrawParams* out) {
    out->visible = own.visible && parent.visible;
    out->colorScaleInUse = own.colorScaleInUse || parent.colorScaleInUse;
    for (int i = 0; i < 16; ++i) {
        const float a = own.colorScaleInUse ? own.colorScale[i] : 1.0f;
        const float b = parent.colorScaleInUse ? parent.colorScale[i] : 1.0f;
        out->colorScale[i] = a * b;
    }
    out->opacity = own.opacity * parent.opacity;
}

bool FrameOutsideView(const ModelHandleRecord* model, const ModelFrameState& frame) {
    const ModelBaseFrame* b = frame.baseFrame;
    if (b->noBoxTest || !b->boxValid) return false;
    float corners[24];
    for (int i = 0; i < 8; ++i) {
        const Vec3 p = {i & 1 ? b->boxMax.x : b->boxMin.x, i & 2 ? b->boxMax.y : b->boxMin.y,
                        i & 4 ? b->boxMax.z : b->boxMin.z};
        Vec3 w;
        ModelVec3Transform3x4(&frame.worldMatrix, &w, &p);
        corners[i * 3] = w.x, corners[i * 3 + 1] = w.y, corners[i * 3 + 2] = w.z;
    }
    (void)model;
    return IsBoxOutsideView(corners) != 0;
}

const float* PositionRecord(const ModelBaseFrame* frame, int n) {
    return reinterpret_cast<const float*>(static_cast<const uint8_t*>(frame->positions) +
                                          size_t(n) * size_t(frame->positionRecordBytes));
}

int MaterialTextureGraph(const ModelHandleRecord* model, const ModelBaseMaterial* material) {
    if (!material || !material->hasTexture || material->texture < 0 || material->texture >= model->base->textureCount)
        return DefaultModelTexture(0);
    const ModelTextureState& own = model->textures[material->texture];
    const int graph = own.graph >= 0 ? own.graph : model->base->textures[material->texture].graph;
    return graph >= 0 ? graph : DefaultModelTexture(0);
}

// The list's software vertices for this draw: positions and normals of the
// frame's records, skinned by the bone matrices for skinned lists.
void* MakeSoftwareVertices(const ModelHandleRecord* model, const ModelFrameState* frame, ModelBaseTriangleList* list) {
    const ModelBaseMesh* mesh = list->mesh;
    const int sets = mesh->texCoordSets;
    const size_t stride = size_t(16 * (sets + 4));
    if (!list->softwareVertices) {
        list->softwareVertices = TrackedCalloc(stride * size_t(list->vertexCount ? list->vertexCount : 1), __FILE__, __LINE__);
        if (!list->softwareVertices) return nullptr;
    }
    const ModelBaseFrame* baseFrame = mesh->frame;
    for (int v = 0; v < list->vertexCount; ++v) {
        const uint8_t* record = static_cast<const uint8_t*>(mesh->faceVertices) +
                                size_t(list->faceVertexNumbers[v]) * size_t(mesh->faceVertexBytes);
        int32_t numbers[2];
        std::memcpy(numbers, record, 8);
        const float* p = PositionRecord(baseFrame, numbers[0]);
        const float* n = baseFrame->normals + size_t(numbers[1]) * 9;
        auto* out = static_cast<uint8_t*>(list->softwareVertices) + size_t(v) * stride;
        SoftwareVertexHead head;
        Vec3 position = {p[0], p[1], p[2]}, normal = {n[0], n[1], n[2]};
        if (list->type != 0)
            SkinVertex(model, frame, p + 3, baseFrame->maxBonesPerVertex, &position, &normal, &position, &normal);
        std::memcpy(head.position, &position, 12);
        std::memcpy(head.normal, &normal, 12);
        std::memcpy(&head.diffuse, record + 8, 4);
        std::memcpy(&head.specular, record + 12, 4);
        std::memcpy(out, &head, sizeof head);
        float* uv = reinterpret_cast<float*>(out + sizeof head);
        for (int s = 0; s < sets; ++s) {
            std::memcpy(&uv[s * 4], record + 16 + 8 * s, 8);
            uv[s * 4 + 2] = 1.0f, uv[s * 4 + 3] = 1.0f;
        }
    }
    return list->softwareVertices;
}

// How a triangle list reaches the device. Rigid lists of a plain material
// draw from the base's device buffers; skinned lists, shape-blended meshes
// and toon materials (their ramps are lit per vertex on the CPU) are made in
// software for each draw.
enum class ListRoad { kBuffers, kSoftware };

ListRoad ChooseListRoad(const ModelMeshState* mesh, const ModelBaseTriangleList* list) {
    const ModelBufferNode* node = list->bufferNode;
    const ModelBaseMaterial* material = mesh->material ? mesh->material->base : nullptr;
    if (list->type == 0 && node && node->vertexBuffer && node->vertexFormat != 0 && !mesh->baseMesh->hasShapes &&
        !(material && material->kind == 1))
        return ListRoad::kBuffers;
    return ListRoad::kSoftware;
}

}  // namespace

int DefaultModelTexture(int index) {
    int graph = GetDefaultTextureGraph(index);
    if (graph >= 0 && IsValidGraphHandle(graph)) return graph;
    const uint32_t kept = g_graphCreate.transColor;
    SetTransparentColor(255, 0, 255);
    const DefaultTextureImage& image = GetDefaultTextureImage(index);
    graph = MakeGraphFromMemory(image.bytes, image.size, nullptr, 0, 1, 0);
    g_graphCreate.transColor = kept;
    BeginDeviceScene();
    SetDefaultTextureGraph(index, graph);
    return graph;
}

void SkinVertex(const ModelHandleRecord* model, const ModelFrameState* frame, const void* pairs, int pairCount,
                const Vec3* position, const Vec3* normal, Vec3* outPosition, Vec3* outNormal) {
    const ModelBaseFrame* b = frame->baseFrame;
    struct Pair {
        int32_t bone;
        float weight;
    };
    Matrix3x4 sum;
    std::memset(&sum, 0, sizeof sum);
    bool any = false;
    for (int k = 0; k < pairCount; ++k) {
        Pair pair;
        std::memcpy(&pair, static_cast<const uint8_t*>(pairs) + 8 * k, sizeof pair);
        if (pair.bone < 0 || pair.bone >= b->skinBoneUseCount) break;
        if (k > 0 && pair.weight == 0.0f) continue;
        const Matrix3x4& m = model->skinBoneMatrices[b->skinBoneUses[pair.bone] - model->base->skinBones];
        if (k == 0 && pair.weight == 1.0f) {
            sum = m;
            any = true;
            break;
        }
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) sum.m[r][c] += m.m[r][c] * pair.weight;
        any = true;
    }
    const Vec3 p = *position, n = *normal;
    if (!any) {
        *outPosition = p, *outNormal = n;
        return;
    }
    ModelVec3Transform3x4(&sum, outPosition, &p);
    *outNormal = {sum.m[0][0] * n.x + sum.m[0][1] * n.y + sum.m[0][2] * n.z,
                  sum.m[1][0] * n.x + sum.m[1][1] * n.y + sum.m[1][2] * n.z,
                  sum.m[2][0] * n.x + sum.m[2][1] * n.y + sum.m[2][2] * n.z};
}

int IsBoxOutsideViewOf(const float* corners, const Matrix4x4* vp) {
    uint32_t all = 0xFFFFFFFFu;
    for (int i = 0; i < 8; ++i) {
        const float x = corners[i * 3], y = corners[i * 3 + 1], z = corners[i * 3 + 2];
        const float cx = x * vp->m[0][0] + y * vp->m[1][0] + z * vp->m[2][0] + vp->m[3][0];
        const float cy = x * vp->m[0][1] + y * vp->m[1][1] + z * vp->m[2][1] + vp->m[3][1];
        const float cz = x * vp->m[0][2] + y * vp->m[1][2] + z * vp->m[2][2] + vp->m[3][2];
        const float w = x * vp->m[0][3] + y * vp->m[1][3] + z * vp->m[2][3] + vp->m[3][3];
        float px = cx / w, py = cy / w;
        const float pz = cz / w;
        if (w < 0) px = -px, py = -py;
        uint32_t code = 0;
        if (px > 1) code |= 1;
        if (px < -1) code |= 2;
        if (py > 1) code |= 4;
        if (py < -1) code |= 8;
        if (pz < 0) code |= 32;
        else if (pz > 1) code |= 16;
        if (code == 0) return 0;
        all &= code;
    }
    return all != 0 ? 1 : 0;
}

int IsBoxOutsideView(const float* corners) {
    // The view and projection on the device, as the state cache mirrors them for the shaders.
    Matrix4x4 view, projection, vp, t;
    std::memcpy(&t, g_stateCache.engineVertexConstants[6], sizeof t);
    TransposeMatrix4x4(&view, &t);
    std::memcpy(&t, g_stateCache.engineVertexConstants[2], sizeof t);
    TransposeMatrix4x4(&projection, &t);
    MultiplyMatrix(&vp, &view, &projection);
    return IsBoxOutsideViewOf(corners, &vp);
}

void UpdateModelDrawParameters(ModelHandleRecord* model) {
    const ModelBaseRecord* base = model->base;
    bool any = false;
    for (int i = 0; i < model->changeBitsBytes / 4 && !any; ++i) any = model->changeBits[i] != 0;
    if (!any) return;
    // Frames come parents first, so one pass sees every parent's new values.
    for (int f = 0; f < base->frameCount; ++f) {
        ModelFrameState& frame = model->frames[f];
        Inherit(frame.draw, frame.parent ? frame.parent->inherited : model->draw, &frame.inherited);
    }
    for (int m = 0; m < base->meshCount; ++m) {
        ModelMeshState& mesh = model->meshes[m];
        const ModelDrawParams& parent = mesh.frame ? mesh.frame->inherited : model->draw;
        Inherit(mesh.draw, parent, &mesh.inherited);
    }
    std::memset(model->changeBits, 0, size_t(model->changeBitsBytes));
}

void ResetModelDrawState(ModelHandleRecord* model) {
    SwitchShaderConstantSet(0);
    FlushVertexBatch();
    ApplyLights();
    BeginDeviceScene();
    SetUseZBuffer(model->useDepthBuffer);
    SetWriteZBuffer(model->writeDepthBuffer);
    SetDepthCompareFunc(model->depthCompare);
    SetDepthBias(model->depthBias);
    SetShadeMode(2);
    RefreshFogEnable();
    for (int stage = 0; stage < 3; ++stage) SetMaxAnisotropy(stage, model->maxAnisotropy);
    // The next 2D draw sends its filters again.
    g_stateCache.drawFilterMode = -1;
    SetVertexShaderCached(nullptr);
    SetPixelShaderCached(nullptr);
}

void SetupModelMeshBlend(const ModelMeshState* mesh, BlendStateRecord* record) {
    std::memset(record, 0, sizeof *record);
    const ModelMaterialState* material = mesh->material;
    const int blendMode = mesh->blendMode >= 0 ? mesh->blendMode : material ? material->blendMode : 0;
    const int opacity = mesh->opacity >= 0 ? mesh->opacity : material ? material->opacity : 255;
    int alpha = FloatToIntTruncate(mesh->inherited.opacity * float(opacity));
    alpha = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
    record->textureFactor = uint32_t(alpha) << 24 | 0xFFFFFFu;
    record->srcBlend = record->destBlend = record->blendOp = -1;
    switch (blendMode) {
        case 1:
        case 10:
            record->alphaBlendEnable = 1, record->srcBlend = kBlendSrcAlpha, record->destBlend = kBlendInvSrcAlpha;
            record->blendOp = kBlendOpAdd;
            break;
        case 2:
            record->alphaBlendEnable = 1, record->srcBlend = kBlendSrcAlpha, record->destBlend = kBlendOne;
            record->blendOp = kBlendOpAdd;
            break;
        case 4:
        case 11:
            record->alphaBlendEnable = 1, record->srcBlend = kBlendZero, record->destBlend = kBlendSrcColor;
            record->blendOp = kBlendOpAdd;
            break;
        default:
            break;
    }
    const ModelHandleRecord* model = mesh->frame ? mesh->frame->record : nullptr;
    int stage = 0;
    BlendStageRecord& s0 = record->stages[stage++];
    s0.texture = uintptr_t(model ? MaterialTextureGraph(model, material ? material->base : nullptr) : DefaultModelTexture(0));
    s0.texCoordIndex = 0;
    s0.colorOp = kTopModulate, s0.colorArg1 = kTaTexture, s0.colorArg2 = kTaDiffuse;
    s0.alphaOp = kTopModulate, s0.alphaArg1 = kTaTexture, s0.alphaArg2 = kTaDiffuse;
    if (record->textureFactor != 0xFFFFFFFFu) {
        BlendStageRecord& f = record->stages[stage++];
        f.texture = uintptr_t(-1);
        f.texCoordIndex = 0;
        if (blendMode == 11) {
            f.colorOp = kTopBlendFactorAlpha, f.colorArg1 = kTaCurrent, f.colorArg2 = kTaTFactor;
            f.alphaOp = kTopSelectArg1, f.alphaArg1 = kTaCurrent, f.alphaArg2 = kTaDiffuse;
        } else {
            f.colorOp = kTopSelectArg1, f.colorArg1 = kTaCurrent, f.colorArg2 = kTaDiffuse;
            f.alphaOp = kTopModulate, f.alphaArg1 = kTaCurrent, f.alphaArg2 = kTaTFactor;
        }
    }
    BlendStageRecord& end = record->stages[stage++];
    end.texture = uintptr_t(-1);
    end.texCoordIndex = 0;
    end.colorOp = end.alphaOp = kTopDisable;
    end.colorArg1 = end.alphaArg1 = kTaTexture;
    end.colorArg2 = end.alphaArg2 = kTaDiffuse;
    record->stageCount = stage;
}

int DrawModelMesh(ModelMeshState* mesh) {
    ModelFrameState* frame = mesh->frame;
    if (!frame || !GetDeviceCalls()) return -1;
    ModelHandleRecord* model = frame->record;
    const ModelMaterialState* material = mesh->material;
    const ModelBaseMesh* baseMesh = mesh->baseMesh;

    DeviceMaterial dm = {};
    if (material) {
        std::memcpy(dm.diffuse, material->diffuse, sizeof dm.diffuse);
        std::memcpy(dm.ambient, material->ambient, sizeof dm.ambient);
        std::memcpy(dm.specular, material->specular, sizeof dm.specular);
        std::memcpy(dm.emissive, material->emissive, sizeof dm.emissive);
        dm.power = material->power;
    } else {
        for (int i = 0; i < 4; ++i) dm.diffuse[i] = dm.ambient[i] = 1.0f;
    }
    if (mesh->inherited.colorScaleInUse)
        for (int i = 0; i < 4; ++i) {
            dm.diffuse[i] *= mesh->inherited.colorScale[i];
            dm.ambient[i] *= mesh->inherited.colorScale[4 + i];
            dm.specular[i] *= mesh->inherited.colorScale[8 + i];
            dm.emissive[i] *= mesh->inherited.colorScale[12 + i];
        }
    SetDeviceMaterial(&dm);
    SetCullMode(baseMesh->cullMode);
    const bool specular = baseMesh->hasSpecularColors || dm.specular[0] > 1e-5f || dm.specular[1] > 1e-5f ||
                          dm.specular[2] > 1e-5f;
    SetSpecularEnable(specular ? 1 : 0);
    SetVertexDiffuseSource(baseMesh->hasDiffuseColors);
    SetVertexSpecularSource(baseMesh->hasSpecularColors);
    // Lighting stays as the user's switch set it (toon materials, which switch it off, are not drawn here yet).
    BlendStateRecord blend;
    SetupModelMeshBlend(mesh, &blend);
    SetDeviceBlendState(&blend, 0, 1);

    const int sets = baseMesh->texCoordSets;
    const uint32_t softwareFvf = 0xD2u | ModelTexCoordFormatBits(sets + 2 > 8 ? 8 : sets + 2);
    bool identitySet = false, frameSet = false;
    auto setWorld = [&](bool ofFrame) {
        if (ofFrame ? frameSet : identitySet) return;
        Matrix4x4 world;
        if (ofFrame) Matrix3x4To4x4(&world, &frame->worldMatrix);
        else MakeIdentityMatrix(&world);
        SetWorldMatrix(&world);
        frameSet = ofFrame, identitySet = !ofFrame;
    };
    for (int i = 0; i < baseMesh->triangleListCount; ++i) {
        ModelBaseTriangleList* list = &baseMesh->firstTriangleList[i];
        if (list->vertexCount == 0 || list->indexCount == 0) continue;
        switch (ChooseListRoad(mesh, list)) {
            case ListRoad::kBuffers: {
                // Rigid vertices stay on the device: only the frame's matrix changes per draw.
                const ModelBufferNode* node = list->bufferNode;
                setWorld(true);
                SetStreamSourceCached(static_cast<IDirect3DVertexBuffer9*>(node->vertexBuffer), uint32_t(node->stride));
                SetIndicesCached(static_cast<IDirect3DIndexBuffer9*>(node->indexBuffer));
                SetFVFCached(node->vertexFormat);
                GetDeviceCalls()->DrawIndexedPrimitive(d3d::kPtTriangleList, list->firstVertex, 0,
                                                       uint32_t(list->vertexCount), uint32_t(list->firstIndex),
                                                       uint32_t(list->indexCount / 3));
                break;
            }
            case ListRoad::kSoftware: {
                setWorld(list->type == 0);
                void* vertices = MakeSoftwareVertices(model, frame, list);
                if (!vertices) continue;
                SetFVFCached(softwareFvf);
                GetDeviceCalls()->DrawIndexedPrimitiveUP(d3d::kPtTriangleList, uint32_t(list->vertexCount),
                                                         uint32_t(list->indexCount / 3), list->indices, vertices,
                                                         uint32_t(16 * (sets + 4)));
                break;
            }
        }
        ++GetSceneCounters().drawCalls;
    }
    return 0;
}

int ComputeModelBaseBounds(int modelHandle, Vec3* largest, Vec3* smallest) {
    ModelHandleRecord* model = GetModelRecord(modelHandle);
    if (!model) return -1;
    ModelBaseRecord* base = model->base;
    if (!base->boxValid) {
        UpdateModelMatrices(model);
        base->boxMax = {-1e8f, -1e8f, -1e8f};
        base->boxMin = {1e8f, 1e8f, 1e8f};
        for (int f = 0; f < base->frameCount; ++f) {
            ModelBaseFrame& bf = base->frames[f];
            if (!bf.meshCount) continue;
            ModelFrameState& fs = model->frames[f];
            // The frame's box is kept in its own space: drawing moves it with the frame.
            bf.boxMax = {-1e8f, -1e8f, -1e8f};
            bf.boxMin = {1e8f, 1e8f, 1e8f};
            Matrix4x4 w4, inv4;
            Matrix3x4To4x4(&w4, &fs.worldMatrix);
            const bool invertible = InvertMatrix4x4(&inv4, &w4) == 0;
            Matrix3x4 inverse;
            Matrix4x4To3x4(&inverse, &inv4);
            for (int m = 0; m < bf.meshCount; ++m) {
                const ModelBaseMesh& mesh = bf.firstMesh[m];
                for (int l = 0; l < mesh.triangleListCount; ++l) {
                    const ModelBaseTriangleList& list = mesh.firstTriangleList[l];
                    for (int v = 0; v < list.vertexCount; ++v) {
                        const uint8_t* record = static_cast<const uint8_t*>(mesh.faceVertices) +
                                                size_t(list.faceVertexNumbers[v]) * size_t(mesh.faceVertexBytes);
                        int32_t number;
                        std::memcpy(&number, record, 4);
                        const float* p = PositionRecord(&bf, number);
                        Vec3 world = {p[0], p[1], p[2]}, n = {0, 0, 0};
                        if (list.type == 0) ModelVec3Transform3x4(&fs.worldMatrix, &world, &world);
                        else SkinVertex(model, &fs, p + 3, bf.maxBonesPerVertex, &world, &n, &world, &n);
                        Vec3 local = world;
                        if (invertible) ModelVec3Transform3x4(&inverse, &local, &world);
                        auto grow = [](Vec3& mx, Vec3& mn, const Vec3& q) {
                            mx = {std::fmax(mx.x, q.x), std::fmax(mx.y, q.y), std::fmax(mx.z, q.z)};
                            mn = {std::fmin(mn.x, q.x), std::fmin(mn.y, q.y), std::fmin(mn.z, q.z)};
                        };
                        grow(bf.boxMax, bf.boxMin, local);
                        grow(base->boxMax, base->boxMin, world);
                    }
                }
            }
            bf.boxValid = 1;
        }
        base->boxValid = 1;
    }
    if (largest) *largest = base->boxMax;
    if (smallest) *smallest = base->boxMin;
    return 0;
}

namespace {

void DrawFrameMeshes(ModelHandleRecord* model, ModelFrameState& frame) {
    const ModelBaseFrame* b = frame.baseFrame;
    ModelMeshState* first = &model->meshes[b->firstMesh - model->base->meshes];
    for (int m = 0; m < b->meshCount; ++m)
        if (first[m].inherited.visible) DrawModelMesh(&first[m]);
}

ModelHandleRecord* DrawableModel(int modelHandle) {
    ModelHandleRecord* model = GetModelRecord(modelHandle);
    if (!model) return nullptr;
    if (!model->base->boxValid) ComputeModelBaseBounds(modelHandle, nullptr, nullptr);
    return model;
}

}  // namespace

int DrawModel(int modelHandle) {
    ModelHandleRecord* model = DrawableModel(modelHandle);
    if (!model) return -1;
    if (!model->draw.visible) return 0;
    UpdateModelMatrices(model);
    ResetModelDrawState(model);
    UpdateModelDrawParameters(model);
    for (int f = 0; f < model->base->frameCount; ++f) {
        ModelFrameState& frame = model->frames[f];
        if (!frame.baseFrame->meshCount || !frame.inherited.visible) continue;
        if (FrameOutsideView(model, frame)) continue;
        DrawFrameMeshes(model, frame);
    }
    return 0;
}

int DrawModelFrame(int modelHandle, int frameIndex) {
    ModelHandleRecord* model = DrawableModel(modelHandle);
    if (!model) return -1;
    if (!model->draw.visible) return 0;
    if (frameIndex < 0 || frameIndex >= model->base->frameCount) return -1;
    ModelFrameState& frame = model->frames[frameIndex];
    if (!frame.baseFrame->meshCount) return -1;
    UpdateModelDrawParameters(model);
    if (!frame.inherited.visible) return 0;
    UpdateModelMatrices(model);
    if (FrameOutsideView(model, frame)) return -1;
    ResetModelDrawState(model);
    DrawFrameMeshes(model, frame);
    return 0;
}
