// model_draw.cpp - models onto the Direct3D device.
//
// Frames outside the view are skipped by their boxes before any mesh work.
// With the shader pack, triangle lists of every layout draw from the base's
// device buffers through its programs; without it (or for a state the pack
// leaves empty) rigid lists draw from the buffers with the frame's world
// matrix and the others from software vertices skinned on the CPU.
#include "engine/model/model_draw.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/core/numbers.h"
#include "engine/core/tracked_heap.h"
#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics_services.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/mesh_draw.h"
#include "engine/graphics/renderer_queries.h"
#include "engine/graphics/shader_pack.h"
#include "engine/model/default_textures.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Texture-stage operations and arguments (D3DTEXTUREOP, D3DTA).
constexpr uint16_t kTopDisable = 1, kTopSelectArg1 = 2, kTopSelectArg2 = 3, kTopModulate = 4, kTopAdd = 7, kTopBlendTextureAlpha = 13,
                   kTopBlendFactorAlpha = 14, kTopDotProduct3 = 24;
constexpr uint16_t kTaDiffuse = 0, kTaCurrent = 1, kTaTexture = 2, kTaTFactor = 3, kTaSpecular = 4;
// D3DBLEND, D3DBLENDOP.
constexpr int kBlendZero = 1, kBlendOne = 2, kBlendSrcColor = 3, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6;
constexpr int kBlendOpAdd = 1;

struct SoftwareVertexHead {
    float position[3];
    float normal[3];
    uint32_t diffuse;
    uint32_t specular;
};


// `room`: the inherited slot's 16 floats in the model's colour-scale table (null while the
// model has none, when neither side can hold a scale).
void Inherit(const ModelDrawParams& own, const ModelDrawParams& parent, float* room, ModelDrawParams* out) {
    out->visible = own.visible && parent.visible;
    out->colorScale = nullptr;
    if (room && (own.colorScale || parent.colorScale)) {
        for (int i = 0; i < 16; ++i) {
            const float a = own.colorScale ? own.colorScale[i] : 1.0f;
            const float b = parent.colorScale ? parent.colorScale[i] : 1.0f;
            room[i] = a * b;
        }
        out->colorScale = room;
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

// The graphic of a texture of the base as this model shows it: its own
// replacement, else the base's second graphic, else the base's graphic; -1 when none.
int TextureGraph(const ModelHandleRecord* model, int number) {
    if (number < 0 || number >= model->base->textureCount) return -1;
    const ModelTextureState& own = model->textures[number];
    const ModelBaseTexture& base = model->base->textures[number];
    if (own.graph >= 0) return own.graph;
    return base.secondGraph >= 0 ? base.secondGraph : base.graph;
}

int MaterialTextureGraph(const ModelHandleRecord* model, const ModelBaseMaterial* material) {
    const int graph = material && material->hasTexture ? TextureGraph(model, material->texture) : -1;
    return graph >= 0 ? graph : DefaultModelTexture(0);
}

// A texture of the base keeps its own addressing and filtering on its stage.
void StageSampling(const ModelHandleRecord* model, int number, bool clamp, MeshStageSampling* out) {
    if (!model || number < 0 || number >= model->base->textureCount) return;
    const ModelBaseTexture& t = model->base->textures[number];
    out->set = 1;
    out->addressU = clamp ? 3 : t.addressU;
    out->addressV = clamp ? 3 : t.addressV;
    static const int kFilters[3][3] = {{1, 1, 0}, {2, 2, 0}, {3, 2, 2}};  // minification, magnification, mip
    const int* f = kFilters[t.filterMode < 0 || t.filterMode > 2 ? 1 : t.filterMode];
    out->minFilter = f[0], out->magFilter = f[1], out->mipFilter = f[2];
}

bool IsToon(const ModelMeshState* mesh) { return mesh->material && mesh->material->base && mesh->material->base->kind == 1; }

// Highlights of a mesh: its own specular colours, or a specular colour in its material.
bool HasSpecular(const ModelBaseMesh* mesh, const DeviceMaterial& m) {
    return mesh->hasSpecularColors || m.specular[0] > 1e-5f || m.specular[1] > 1e-5f || m.specular[2] > 1e-5f;
}

// A toon material of specular mode 1 adds the lighting's highlights to its ramps;
// in any other mode its second ramp alone shows them.
bool ToonHighlight(const ModelMeshState* mesh, const DeviceMaterial& m) {
    return IsToon(mesh) && mesh->material->base->toonSpecularMode == 1 && HasSpecular(mesh->baseMesh, m);
}

// The normal map of a bump-mapped material: its third layer's first texture.
int NormalMapTexture(const ModelBaseMaterial* base) {
    return base && base->bumpMapped && base->layerCount[2] > 0 ? base->layers[2][0].texture : -1;
}

// A bump-mapped material lights its texels by its normal map while the user's
// lighting is on (toon materials keep their ramps); else it draws as a plain one.
bool BumpDrawn(const ModelMeshState* mesh) {
    const ModelBaseMaterial* base = mesh->material ? mesh->material->base : nullptr;
    return base && base->bumpMapped && !IsToon(mesh) && MeshLightingOn() &&
           TextureGraph(mesh->frame->record, NormalMapTexture(base)) >= 0;
}

// A sphere-mapped material multiplies its colour by its sphere texture, looked up by
// the view-space normal (a toon material before its ramps).
bool SphereDrawn(const ModelMeshState* mesh) {
    const ModelBaseMaterial* base = mesh->material ? mesh->material->base : nullptr;
    return base && base->sphereMap && TextureGraph(mesh->frame->record, base->sphereTexture) >= 0;
}

// The coordinate set of a toon list's sphere coordinates: after its ramps' sets 1 and 2.
constexpr int kToonSphereSet = 3;

// Texture-coordinate sets of a list's software vertices: a toon list needs
// sets 1 and 2 for its ramps and a sphere-mapped one the set after its own
// for the sphere coordinates (a toon one set 3), so each has at least one of its own.
int SoftwareSets(const ModelMeshState* mesh) {
    const int sets = mesh->baseMesh->texCoordSets;
    if (IsToon(mesh) && SphereDrawn(mesh) && sets < kToonSphereSet - 1) return kToonSphereSet - 1;
    return sets == 0 && (IsToon(mesh) || SphereDrawn(mesh)) ? 1 : sets > 6 ? 6
                                                                           : sets;
}

// Where a sphere-mapped list's coordinates go among its software vertices' sets.
int SphereSet(const ModelMeshState* mesh) { return IsToon(mesh) ? kToonSphereSet : SoftwareSets(mesh); }

// The list's software vertices for this draw: positions and normals of the
// frame's records, or of the model's own copy of a shaped list, skinned by the
// bone matrices for skinned lists.
void* MakeSoftwareVertices(const ModelHandleRecord* model, const ModelFrameState* frame,
                           const ModelTriangleListState* state, int sets) {
    ModelBaseTriangleList* list = state->baseList;
    const auto* copy = static_cast<const uint8_t*>(state->vertexCopy);
    const ModelBaseMesh* mesh = list->mesh;
    const int ownSets = mesh->texCoordSets < sets ? mesh->texCoordSets : sets;
    const size_t stride = size_t(16 * (sets + 4));
    if (!list->softwareVertices) {
        list->softwareVertices = TrackedCalloc(stride * size_t(list->vertexCount ? list->vertexCount : 1), __FILE__, __LINE__);
        if (!list->softwareVertices) return nullptr;
    }
    const ModelBaseFrame* baseFrame = mesh->frame;
    const size_t copyStride = size_t(ModelVertexBytes(list->type, baseFrame->maxBonesPerVertex));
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
        if (copy) {
            // Shaped before skinning, so a bent mesh keeps its expression.
            const uint8_t* own = copy + size_t(v) * copyStride;
            std::memcpy(&position, own + kModelVertexPositionOffset[list->type], 12);
            std::memcpy(&normal, own + kModelVertexNormalOffset[list->type], 12);
        }
        if (list->type != 0)
            SkinVertex(model, frame, p + 3, baseFrame->maxBonesPerVertex, &position, &normal, &position, &normal);
        std::memcpy(head.position, &position, 12);
        std::memcpy(head.normal, &normal, 12);
        std::memcpy(&head.diffuse, record + 8, 4);
        std::memcpy(&head.specular, record + 12, 4);
        std::memcpy(out, &head, sizeof head);
        float* uv = reinterpret_cast<float*>(out + sizeof head);
        for (int s = 0; s < sets; ++s) {
            if (s < ownSets)
                std::memcpy(&uv[s * 4], record + 16 + 8 * s, 8);
            else
                uv[s * 4] = uv[s * 4 + 1] = 0.0f;
            uv[s * 4 + 2] = 1.0f, uv[s * 4 + 3] = 1.0f;
        }
    }
    return list->softwareVertices;
}

// The pack's programs the mesh would like: its own offsets (vertex colours,
// specular, bump, sphere map) on the index bases of the lighting and fog state.
MeshProgram MeshProgramOf(const ModelMeshState* mesh, bool specular) {
    const ModelBaseMesh* baseMesh = mesh->baseMesh;
    const ModelBaseMaterial* base = mesh->material ? mesh->material->base : nullptr;
    const int offsets = (baseMesh->hasDiffuseColors ? 4 : 0) + (baseMesh->hasSpecularColors ? 2 : 0) + (specular ? 1 : 0);
    MeshProgram p{};
    p.wanted = 1;
    p.vertexOffset = p.pixelOffset = offsets;
    if (IsToon(mesh)) {
        // The unlit programs light the ramps' coordinates as the CPU road does; the pack
        // carries the toon modes the CPU road's stages draw (0 and 2).
        p.wanted = base->toonMode == 0 || base->toonMode == 2 ? 1 : 0;
        p.readsLights = 1;
        p.pixelOffset += kToonPixelOffset + (base->toonMode == 2 ? kToonModeTwoPixelOffset : 0) +
                         (specular ? kToonHighlightPixelOffset : 0);
    }
    if (base && base->bumpMapped) {
        // The buffers are in the bump layout, which only the bump programs read; those
        // light the texels, so without lighting the draw goes to fixed function.
        p.bumpLayout = 1;
        if (BumpDrawn(mesh)) {
            p.vertexOffset += kBumpVertexOffset, p.pixelOffset += kBumpPixelOffset;
            p.readsLights = 1;
        } else {
            p.wanted = 0;
        }
    }
    // The toon programs multiply by their stage 2 always (white without a sphere map).
    if (SphereDrawn(mesh) && !IsToon(mesh)) p.pixelOffset += kSpherePixelOffset;
    return p;
}

}  // namespace

int DefaultModelTexture(int index) {
    int graph = GetDefaultTextureGraph(index);
    if (graph >= 0 && IsValidGraphHandle(graph)) return graph;
    // The default textures are keyed on magenta whatever the caller's key is.
    GraphCreateSettings settings = UserGraphCreateSettings();
    settings.transColor = 0xFF00FF;
    const DefaultTextureImage& image = GetDefaultTextureImage(index);
    graph = MakeGraphFromMemoryWith(settings, image.bytes, image.size, nullptr, 0, 1, 0);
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
        if (pz < 0)
            code |= 32;
        else if (pz > 1)
            code |= 16;
        if (code == 0) return 0;
        all &= code;
    }
    return all != 0 ? 1 : 0;
}

int IsBoxOutsideView(const float* corners) {
    Matrix4x4 vp;
    GetDeviceViewProjection(&vp);
    return IsBoxOutsideViewOf(corners, &vp);
}

void UpdateModelDrawParameters(ModelHandleRecord* model) {
    const ModelBaseRecord* base = model->base;
    bool any = false;
    for (int i = 0; i < model->changeBitsBytes / 4 && !any; ++i) any = model->changeBits[i] != 0;
    if (!any) return;
    // Inherited slots follow the own ones (the model's, then each frame's and mesh's), in the same order.
    const size_t ownSlots = 1 + size_t(base->frameCount) + size_t(base->meshCount);
    float* inheritedRoom = model->colorScales ? model->colorScales + 16 * ownSlots : nullptr;
    const auto room = [&](size_t slot) { return inheritedRoom ? inheritedRoom + 16 * slot : nullptr; };
    // Frames come parents first, so one pass sees every parent's new values.
    for (int f = 0; f < base->frameCount; ++f) {
        ModelFrameState& frame = model->frames[f];
        Inherit(frame.draw, frame.parent ? frame.parent->inherited : model->draw, room(1 + size_t(f)), &frame.inherited);
    }
    for (int m = 0; m < base->meshCount; ++m) {
        ModelMeshState& mesh = model->meshes[m];
        const ModelDrawParams& parent = mesh.frame ? mesh.frame->inherited : model->draw;
        Inherit(mesh.draw, parent, room(1 + size_t(base->frameCount) + size_t(m)), &mesh.inherited);
    }
    std::memset(model->changeBits, 0, size_t(model->changeBitsBytes));
}

void ResetModelDrawState(ModelHandleRecord* model) {
    MeshDrawingSettings settings;
    settings.zEnable = model->useDepthBuffer;
    settings.zWrite = model->writeDepthBuffer;
    settings.zFunc = model->depthCompare;
    settings.depthBias = model->depthBias;
    settings.maxAnisotropy = model->maxAnisotropy;
    BeginMeshDrawing(settings);
}

void SetupModelMeshBlend(const ModelMeshState* mesh, BlendStateRecord* record) {
    std::memset(record, 0, sizeof *record);
    const ModelMaterialState* material = mesh->material;
    const int blendMode = mesh->blendMode >= 0 ? mesh->blendMode : material ? material->blendMode
                                                                            : 0;
    const int opacity = mesh->opacity >= 0 ? mesh->opacity : material ? material->opacity
                                                                      : 255;
    int alpha = FloatToIntTruncate(mesh->inherited.opacity * float(opacity));
    alpha = alpha < 0 ? 0 : alpha > 255 ? 255
                                        : alpha;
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
    const ModelBaseMaterial* base = material ? material->base : nullptr;
    int stage = 0;
    BlendStageRecord& s0 = record->stages[stage++];
    s0.texture = uintptr_t(model ? MaterialTextureGraph(model, base) : DefaultModelTexture(0));
    s0.texCoordIndex = 0;
    s0.colorOp = kTopModulate, s0.colorArg1 = kTaTexture, s0.colorArg2 = kTaDiffuse;
    s0.alphaOp = kTopModulate, s0.alphaArg1 = kTaTexture, s0.alphaArg2 = kTaDiffuse;
    if (IsToon(mesh)) {
        // The two ramps looked up by the lighting sums the CPU wrote into sets 1 and 2.
        const int ramp = model ? TextureGraph(model, base->toonTexture) : -1;
        BlendStageRecord& t1 = record->stages[stage++];
        t1.texture = uintptr_t(ramp >= 0 ? ramp : DefaultModelTexture(1));
        t1.texCoordIndex = 1;
        t1.colorArg1 = kTaTexture, t1.colorArg2 = kTaCurrent;
        t1.alphaArg1 = kTaCurrent, t1.alphaArg2 = kTaTexture;
        if (base->toonMode == 0) {
            t1.colorOp = kTopBlendTextureAlpha, t1.alphaOp = kTopSelectArg1;
        } else if (base->toonMode == 2) {
            t1.colorOp = t1.alphaOp = kTopModulate;
        } else {
            // Other modes leave the colour as the first stage made it: set, not left
            // as the previous draw's stage had it, so the look is the model's own.
            t1.colorOp = kTopSelectArg2, t1.alphaOp = kTopSelectArg1;
        }
        const int ramp2 = model ? TextureGraph(model, base->toonTexture2) : -1;
        BlendStageRecord& t2 = record->stages[stage++];
        t2.texture = uintptr_t(ramp2 >= 0 ? ramp2 : DefaultModelTexture(2));
        t2.texCoordIndex = 2;
        t2.colorOp = kTopAdd, t2.colorArg1 = kTaTexture, t2.colorArg2 = kTaCurrent;
        t2.alphaOp = kTopModulate, t2.alphaArg1 = kTaCurrent, t2.alphaArg2 = kTaTexture;
    }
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

namespace {

// Device light slots the toon ramps sum over (every slot graphics keeps).
constexpr int kToonLightLimit = 256;

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 Normalized(const Vec3& v) {
    const float length = std::sqrt(Dot(v, v));
    return length > 0 ? Vec3{v.x / length, v.y / length, v.z / length} : v;
}

Vec3 TransformPoint(const Matrix4x4& m, const Vec3& p) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

Vec3 TransformDirection(const Matrix4x4& m, const Vec3& d) {
    return {d.x * m.m[0][0] + d.y * m.m[1][0] + d.z * m.m[2][0], d.x * m.m[0][1] + d.y * m.m[1][1] + d.z * m.m[2][1],
            d.x * m.m[0][2] + d.y * m.m[1][2] + d.z * m.m[2][2]};
}

// A material colour as a vertex colour, ARGB, each channel truncated.
uint32_t ColorOf(const float c[4]) {
    uint32_t out = 0;
    for (int i : {3, 0, 1, 2}) {
        int v = FloatToIntTruncate(c[i] * 255.0f);
        v = v < 0 ? 0 : v > 255 ? 255
                                : v;
        out = out << 8 | uint32_t(v);
    }
    return out;
}

// What the toon ramps take of a light that is the same at every vertex, worked
// out once a call rather than once a vertex (the same sums, so the same bits).
struct ToonLightTerms {
    Vec3 toLight, viewToLight;  // a directional light's, unit
    Vec3 lightInView;           // a point or spot light's position in the view
    Vec3 axis;                  // a spot light's direction, unit
    float inner, outer;         // a spot light's cone cosines
};

ToonLightTerms ToonTermsOf(const DeviceLight& light, const Matrix4x4& view) {
    ToonLightTerms t{};
    if (light.type == 3) {
        t.toLight = Normalized({-light.direction.x, -light.direction.y, -light.direction.z});
        t.viewToLight = Normalized(TransformDirection(view, t.toLight));
    } else {
        t.lightInView = TransformPoint(view, light.position);
    }
    if (light.type == 2) {
        t.axis = Normalized(light.direction);
        t.inner = std::cos(light.theta * 0.5f), t.outer = std::cos(light.phi * 0.5f);
    }
    return t;
}

// The spot cone factor: 1 inside the inner cone, 0 outside the outer one, linear between.
float ConeFactor(const DeviceLight& light, const ToonLightTerms& terms, const Vec3& fromLight) {
    if (light.type != 2) return 1.0f;
    const float cosAngle = Dot(terms.axis, fromLight);
    const float inner = terms.inner, outer = terms.outer;
    if (cosAngle >= inner) return 1.0f;
    if (cosAngle <= outer || inner <= outer) return 0.0f;
    return (cosAngle - outer) / (inner - outer);
}

// How much of a light's highlight reaches a point, as lighting takes it: 1 / (a0 +
// a1 d + a2 d^2) within the range (1 for a directional light), times a spot light's
// cone factor raised to its falloff.
float HighlightReach(const DeviceLight& light, const ToonLightTerms& terms, const Vec3& position, const Vec3& toLight) {
    if (light.type == 3) return 1.0f;
    const Vec3 d = {light.position.x - position.x, light.position.y - position.y, light.position.z - position.z};
    const float distance = std::sqrt(Dot(d, d));
    const float denominator = light.attenuation0 + light.attenuation1 * distance + light.attenuation2 * distance * distance;
    float reach = denominator > 0 && light.range >= distance ? 1.0f / denominator : 0.0f;
    if (light.type == 2) {
        const float inner = terms.inner, outer = terms.outer;
        float x = inner > outer ? (Dot(terms.axis, {-toLight.x, -toLight.y, -toLight.z}) - outer) / (inner - outer) : 0.0f;
        x = x < 0 ? 0.0f : x > 1 ? 1.0f
                                 : x;
        reach *= x > 0 ? PowF(x, light.falloff) : 0.0f;
    }
    return reach;
}

// A highlight of 0..1 a channel as a vertex's specular colour, rounded.
uint32_t HighlightColor(const float c[4]) {
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) out = out << 8 | uint32_t(FloatToIntTruncate(c[i] * 255.0f + 0.5f));
    return out;
}

}  // namespace

void ComputeToonVertexLighting(const ModelMeshState* mesh, const DeviceMaterial& material, void* vertices,
                               int vertexCount, int sets, const Matrix3x4* frameMatrix, bool highlight) {
    const size_t stride = size_t(16 * (sets + 4));
    Matrix4x4 view;
    GetDeviceViewMatrix(&view);
    const ModelBaseMesh* baseMesh = mesh->baseMesh;
    float ambientColor[4];
    GetDeviceAmbientColor(ambientColor);
    const float ambient = ambientColor[0];
    static DeviceLight lights[kToonLightLimit];
    static ToonLightTerms terms[kToonLightLimit];
    const int lightCount = CopyEnabledDeviceLights(lights, kToonLightLimit);
    for (int i = 0; i < lightCount; ++i) terms[i] = ToonTermsOf(lights[i], view);
    // The material's colours, for a mesh whose vertices have none of their own.
    const uint32_t diffuseColor = ColorOf(material.diffuse);
    const uint32_t specularColor = ColorOf(material.specular);
    for (int v = 0; v < vertexCount; ++v) {
        auto* out = static_cast<uint8_t*>(vertices) + size_t(v) * stride;
        SoftwareVertexHead head;
        std::memcpy(&head, out, sizeof head);
        Vec3 position = {head.position[0], head.position[1], head.position[2]};
        Vec3 normal = {head.normal[0], head.normal[1], head.normal[2]};
        if (frameMatrix) {
            ModelVec3Transform3x4(frameMatrix, &position, &position);
            const Matrix3x4& m = *frameMatrix;
            normal = {m.m[0][0] * normal.x + m.m[0][1] * normal.y + m.m[0][2] * normal.z,
                      m.m[1][0] * normal.x + m.m[1][1] * normal.y + m.m[1][2] * normal.z,
                      m.m[2][0] * normal.x + m.m[2][1] * normal.y + m.m[2][2] * normal.z};
        }
        // A scaled frame or a blend of bones leaves the normal's length off one; the ramps want a cosine.
        normal = Normalized(normal);
        const Vec3 viewPosition = TransformPoint(view, position);
        const Vec3 viewNormal = Normalized(TransformDirection(view, normal));
        const Vec3 toEye = Normalized({-viewPosition.x, -viewPosition.y, -viewPosition.z});
        float diffuse = 0, specular = 0;
        float shine[3] = {0, 0, 0};
        float own[3];
        for (int c = 0; c < 3; ++c)
            own[c] = baseMesh->hasSpecularColors ? float(head.specular >> (16 - 8 * c) & 0xFF) / 255.0f : material.specular[c];
        for (int i = 0; i < lightCount; ++i) {
            const DeviceLight& light = lights[i];
            const ToonLightTerms& lightTerms = terms[i];
            Vec3 toLight, viewToLight;
            float attenuation = 1.0f, cone = 1.0f;
            if (light.type == 3) {
                toLight = lightTerms.toLight;
                viewToLight = lightTerms.viewToLight;
            } else {
                const Vec3 d = {light.position.x - position.x, light.position.y - position.y,
                                light.position.z - position.z};
                const float distance = std::sqrt(Dot(d, d));
                toLight = Normalized(d);
                const float denominator =
                    light.attenuation0 + light.attenuation1 * distance + light.attenuation2 * distance * distance;
                attenuation = denominator > 0 ? 1.0f / denominator : 0.0f;
                cone = ConeFactor(light, lightTerms, {-toLight.x, -toLight.y, -toLight.z});
                const Vec3 lightInView = lightTerms.lightInView;
                viewToLight = Normalized({lightInView.x - viewPosition.x, lightInView.y - viewPosition.y,
                                          lightInView.z - viewPosition.z});
            }
            diffuse += cone * std::fmax(0.0f, Dot(toLight, normal)) * attenuation * light.diffuse[0] + light.ambient[0];
            const Vec3 half = Normalized({toEye.x + viewToLight.x, toEye.y + viewToLight.y, toEye.z + viewToLight.z});
            const float cosine = Dot(half, viewNormal);
            float s = cosine > 0 ? PowF(cosine, material.power) : 0.0f;
            if (highlight && Dot(viewNormal, viewToLight) > 0) {
                const float reach = HighlightReach(light, lightTerms, position, toLight);
                for (int c = 0; c < 3; ++c) shine[c] += s * reach * light.specular[c] * own[c];
            }
            if (light.type != 3) s *= attenuation * cone;
            specular += s * light.specular[0];
        }
        auto clamp = [](float x) { return x < 0 ? 0.0f : x > 0.999f ? 0.999f
                                                                    : x; };
        float* uv = reinterpret_cast<float*>(out + sizeof head);
        uv[4] = clamp(diffuse + ambient), uv[5] = 0, uv[6] = 1, uv[7] = 1;
        uv[8] = clamp(specular), uv[9] = 0, uv[10] = 1, uv[11] = 1;
        if (!baseMesh->hasDiffuseColors) head.diffuse = diffuseColor;
        if (highlight) {
            float clamped[4] = {0, 0, 0, 0};
            for (int c = 0; c < 3; ++c) clamped[c] = shine[c] < 0 ? 0.0f : shine[c] > 1 ? 1.0f
                                                                                        : shine[c];
            head.specular = HighlightColor(clamped);
        } else if (!baseMesh->hasSpecularColors) {
            head.specular = specularColor;
        }
        std::memcpy(out, &head, sizeof head);
    }
}

namespace {

uint32_t ColorByte(float x) {
    const int v = FloatToIntTruncate(x * 255.0f + 0.5f);
    return uint32_t(v < 0 ? 0 : v > 255 ? 255
                                        : v);
}

Vec3 Rotate(const Matrix3x4& m, const Vec3& v) {
    return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z, m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
            m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
}

// Directions shorter than this have no direction (the bump programs' own limit, squared).
constexpr float kNoDirection = 1e-12f;

// A bump-mapped list's vertex colours for fixed function, as its vertex programs write
// them: diffuse = 0.5 + 0.5 x the unit direction towards the lights in the vertex's
// tangent space (each light's direction weighted by its own diffuse red + green + blue,
// attenuated), alpha the material's or the vertex's; specular = the lights' diffuse
// colours times the material's (or the vertex's), attenuated, clamped. Lights reach as
// far as their range, spot lights by their cone and falloff, as fixed function lights.
void ComputeBumpVertexLighting(const ModelHandleRecord* model, const ModelFrameState* frame,
                               const ModelBaseTriangleList* list, const DeviceMaterial& material, void* vertices,
                               int sets) {
    const size_t stride = size_t(16 * (sets + 4));
    const ModelBaseMesh* mesh = list->mesh;
    const ModelBaseFrame* baseFrame = mesh->frame;
    static DeviceLight lights[kToonLightLimit];
    const int lightCount = CopyEnabledDeviceLights(lights, kToonLightLimit);
    for (int v = 0; v < list->vertexCount; ++v) {
        const uint8_t* record = static_cast<const uint8_t*>(mesh->faceVertices) +
                                size_t(list->faceVertexNumbers[v]) * size_t(mesh->faceVertexBytes);
        int32_t numbers[2];
        std::memcpy(numbers, record, 8);
        const float* p = PositionRecord(baseFrame, numbers[0]);
        const float* n = baseFrame->normals + size_t(numbers[1]) * 9;
        Vec3 tangent = {n[3], n[4], n[5]}, binormal = {n[6], n[7], n[8]};
        auto* out = static_cast<uint8_t*>(vertices) + size_t(v) * stride;
        SoftwareVertexHead head;
        std::memcpy(&head, out, sizeof head);
        Vec3 position = {head.position[0], head.position[1], head.position[2]};
        Vec3 normal = {head.normal[0], head.normal[1], head.normal[2]};
        if (list->type == 0) {
            // Rigid software vertices are in the frame's space; skinned ones in the world.
            ModelVec3Transform3x4(&frame->worldMatrix, &position, &position);
            normal = Rotate(frame->worldMatrix, normal);
            tangent = Rotate(frame->worldMatrix, tangent);
            binormal = Rotate(frame->worldMatrix, binormal);
        } else {
            Vec3 unused;
            SkinVertex(model, frame, p + 3, baseFrame->maxBonesPerVertex, &position, &tangent, &unused, &tangent);
            SkinVertex(model, frame, p + 3, baseFrame->maxBonesPerVertex, &position, &binormal, &unused, &binormal);
        }
        normal = Normalized(normal), tangent = Normalized(tangent), binormal = Normalized(binormal);
        float own[4];
        for (int c = 0; c < 4; ++c)
            own[c] = mesh->hasDiffuseColors ? float(head.diffuse >> (c == 3 ? 24 : 16 - 8 * c) & 0xFF) / 255.0f
                                            : material.diffuse[c];
        Vec3 sum = {0, 0, 0};
        float color[3] = {0, 0, 0};
        for (int i = 0; i < lightCount; ++i) {
            const DeviceLight& light = lights[i];
            Vec3 toLight;
            float reach = 1.0f;
            if (light.type == 3) {
                toLight = Normalized({-light.direction.x, -light.direction.y, -light.direction.z});
            } else {
                const Vec3 d = {light.position.x - position.x, light.position.y - position.y,
                                light.position.z - position.z};
                const float distance = std::sqrt(Dot(d, d));
                toLight = Normalized(d);
                const float denominator =
                    light.attenuation0 + light.attenuation1 * distance + light.attenuation2 * distance * distance;
                reach = denominator > 0 && light.range >= distance ? 1.0f / denominator : 0.0f;
                if (light.type == 2) {
                    const float inner = std::cos(light.theta * 0.5f), outer = std::cos(light.phi * 0.5f);
                    float x = inner > outer ? (Dot(Normalized(light.direction), {-toLight.x, -toLight.y, -toLight.z}) - outer) /
                                                  (inner - outer)
                                            : 0.0f;
                    x = x < 0 ? 0.0f : x > 1 ? 1.0f
                                             : x;
                    reach *= x > 0 ? PowF(x, light.falloff) : 0.0f;
                }
            }
            for (int c = 0; c < 3; ++c) color[c] += reach * light.diffuse[c] * own[c];
            const float weight = (light.diffuse[0] + light.diffuse[1] + light.diffuse[2]) * reach;
            sum = {sum.x + weight * toLight.x, sum.y + weight * toLight.y, sum.z + weight * toLight.z};
        }
        Vec3 t = {Dot(sum, tangent), Dot(sum, binormal), Dot(sum, normal)};
        const float length2 = Dot(t, t);
        const float scale = 1.0f / std::sqrt(length2 > kNoDirection ? length2 : kNoDirection);
        t = {t.x * scale, t.y * scale, t.z * scale};
        head.diffuse = ColorByte(own[3]) << 24 | ColorByte(0.5f + 0.5f * t.x) << 16 | ColorByte(0.5f + 0.5f * t.y) << 8 |
                       ColorByte(0.5f + 0.5f * t.z);
        head.specular = ColorByte(color[0]) << 16 | ColorByte(color[1]) << 8 | ColorByte(color[2]);
        std::memcpy(out, &head, sizeof head);
    }
}

// A sphere-mapped list's coordinates for fixed function in set `target`, as the vertex
// programs write them: (0.5 + 0.5 x, 0.5 - 0.5 y) of the unit view-space normal.
void ComputeSphereCoordinates(void* vertices, int vertexCount, int sets, int target, const Matrix3x4* frameMatrix) {
    const size_t stride = size_t(16 * (sets + 4));
    Matrix4x4 view;
    GetDeviceViewMatrix(&view);
    for (int v = 0; v < vertexCount; ++v) {
        auto* out = static_cast<uint8_t*>(vertices) + size_t(v) * stride;
        SoftwareVertexHead head;
        std::memcpy(&head, out, sizeof head);
        Vec3 normal = {head.normal[0], head.normal[1], head.normal[2]};
        if (frameMatrix) normal = Rotate(*frameMatrix, normal);
        const Vec3 n = Normalized(TransformDirection(view, normal));
        float* uv = reinterpret_cast<float*>(out + sizeof head) + 4 * target;
        uv[0] = 0.5f + 0.5f * n.x, uv[1] = 0.5f - 0.5f * n.y, uv[2] = uv[3] = 1.0f;
    }
}

// The stages of a bump- or sphere-mapped material. Fixed function: the normal map's
// texel dotted with the tangent-space light direction of the diffuse colour, times the
// lights' colour (the specular colour), plus the ambient and emissive term (the texture
// factor's colour), times the texture; then the sphere texture multiplied in by the set
// after the list's own. Programs: the texture on stage 0, the normal map on 1, the
// sphere texture on 2, the ambient and emissive term in pixel constant 6.
void BumpAndSphereStages(const ModelMeshState* mesh, bool bump, bool sphere, int sphereSet, MeshMaterial* out) {
    const ModelHandleRecord* model = mesh->frame->record;
    const ModelBaseMaterial* base = mesh->material->base;
    BlendStateRecord& r = out->blend;
    const BlendStageRecord diffuse = r.stages[0];
    BlendStageRecord tail[8];
    const int tailCount = r.stageCount - 1;
    for (int i = 0; i < tailCount; ++i) tail[i] = r.stages[1 + i];
    MeshStageSampling diffuseSampling = out->sampling[0], normalSampling{}, sphereSampling{};
    StageSampling(model, NormalMapTexture(base), false, &normalSampling);
    StageSampling(model, base->sphereTexture, false, &sphereSampling);
    const uintptr_t normalMap = bump ? uintptr_t(TextureGraph(model, NormalMapTexture(base))) : uintptr_t(-1);
    const uintptr_t sphereMap = sphere ? uintptr_t(TextureGraph(model, base->sphereTexture)) : uintptr_t(-1);
    std::memset(out->sampling, 0, sizeof out->sampling);
    auto stage = [&r](int i, uintptr_t texture, uint16_t colorOp, uint16_t color1, uint16_t color2, uint16_t alphaOp,
                      uint16_t alpha1, uint16_t alpha2) {
        BlendStageRecord& s = r.stages[i];
        s.texture = texture;
        s.texCoordIndex = 0;
        s.colorOp = colorOp, s.colorArg1 = color1, s.colorArg2 = color2;
        s.alphaOp = alphaOp, s.alphaArg1 = alpha1, s.alphaArg2 = alpha2;
    };
    int n = 0;
    if (bump) {
        out->sampling[n] = normalSampling;
        stage(n++, normalMap, kTopDotProduct3, kTaTexture, kTaDiffuse, kTopSelectArg1, kTaDiffuse, kTaDiffuse);
        // The dot product fills alpha too: the vertex's alpha is taken again.
        stage(n++, uintptr_t(-1), kTopModulate, kTaCurrent, kTaSpecular, kTopSelectArg1, kTaDiffuse, kTaDiffuse);
        stage(n++, uintptr_t(-1), kTopAdd, kTaCurrent, kTaTFactor, kTopSelectArg1, kTaCurrent, kTaCurrent);
        out->sampling[n] = diffuseSampling;
        stage(n++, diffuse.texture, kTopModulate, kTaTexture, kTaCurrent, kTopModulate, kTaTexture, kTaCurrent);
    } else {
        out->sampling[n] = diffuseSampling;
        r.stages[n++] = diffuse;
    }
    if (sphere) {
        out->sampling[n] = sphereSampling;
        stage(n, sphereMap, kTopModulate, kTaTexture, kTaCurrent, kTopSelectArg1, kTaCurrent, kTaCurrent);
        r.stages[n++].texCoordIndex = sphereSet;
    }
    for (int i = 0; i < tailCount; ++i) r.stages[n++] = tail[i];
    r.stageCount = n;

    out->programStageCount = 3;
    out->programTextures[0] = diffuse.texture;
    out->programTextures[1] = normalMap;
    out->programTextures[2] = sphereMap;
    out->programSampling[0] = diffuseSampling;
    out->programSampling[1] = normalSampling;
    out->programSampling[2] = sphereSampling;
    if (bump) {
        // Global ambient x material ambient + emissive, as the texture factor carries it.
        float ambient[4];
        GetDeviceAmbientColor(ambient);
        const DeviceMaterial& m = out->colors;
        uint32_t rgb = 0;
        out->programPixelConstantFirst = 6;
        out->programPixelConstantCount = 1;
        for (int c = 0; c < 3; ++c) {
            const uint32_t byte = ColorByte(ambient[c] * m.ambient[c] + m.emissive[c]);
            rgb |= byte << (16 - 8 * c);
            out->programPixelConstants[0][c] = float(byte) / 255.0f;
        }
        out->programPixelConstants[0][3] = 1.0f;
        r.textureFactor = (r.textureFactor & 0xFF000000u) | rgb;
    }
}

// The outline shell of a list: its software vertices moved out along their
// normals, in one colour.
void* MakeEdgeVertices(ModelBaseTriangleList* list, const void* software, int sets, float size, uint32_t color) {
    if (!list->outlineVertices) {
        list->outlineVertices = TrackedCalloc(16 * size_t(list->vertexCount), __FILE__, __LINE__);
        if (!list->outlineVertices) return nullptr;
    }
    const size_t stride = size_t(16 * (sets + 4));
    for (int v = 0; v < list->vertexCount; ++v) {
        SoftwareVertexHead head;
        std::memcpy(&head, static_cast<const uint8_t*>(software) + size_t(v) * stride, sizeof head);
        const Vec3 n = Normalized({head.normal[0], head.normal[1], head.normal[2]});
        const float edge[3] = {head.position[0] + n.x * size, head.position[1] + n.y * size, head.position[2] + n.z * size};
        auto* out = static_cast<uint8_t*>(list->outlineVertices) + size_t(v) * 16;
        std::memcpy(out, edge, 12);
        std::memcpy(out + 12, &color, 4);
    }
    return list->outlineVertices;
}

// The toon program's stages: the diffuse texture on stage 0, stage 1 for a normal
// map, stage 2 the sphere map or white, the ramps on stages 3 and 4 (clamped), and
// pixel constants 6 to 8: the outline colour, 1 / outline size, -1.
void ToonProgramStages(const ModelMeshState* mesh, MeshMaterial* out) {
    const ModelHandleRecord* model = mesh->frame->record;
    const ModelBaseMaterial* base = mesh->material->base;
    out->programStageCount = 5;
    out->programTextures[0] = out->blend.stages[0].texture;
    out->programTextures[1] = uintptr_t(-1);
    const int sphere = base->sphereMap ? TextureGraph(model, base->sphereTexture) : -1;
    out->programTextures[2] = uintptr_t(sphere >= 0 ? sphere : DefaultModelTexture(0));
    const int ramp = TextureGraph(model, base->toonTexture), ramp2 = TextureGraph(model, base->toonTexture2);
    out->programTextures[3] = uintptr_t(ramp >= 0 ? ramp : DefaultModelTexture(1));
    out->programTextures[4] = uintptr_t(ramp2 >= 0 ? ramp2 : DefaultModelTexture(2));
    out->programSampling[0] = out->sampling[0];
    out->programSampling[3] = out->sampling[1];
    out->programSampling[4] = out->sampling[2];
    out->programPixelConstantFirst = 6;
    out->programPixelConstantCount = 3;
    const float inverse = base->outlineSize > 1e-6f ? 1.0f / base->outlineSize : 0.0f;
    for (int i = 0; i < 4; ++i) {
        out->programPixelConstants[0][i] = base->outlineColor[i];
        out->programPixelConstants[1][i] = inverse;
        out->programPixelConstants[2][i] = -1.0f;
    }
}

// A toon material's sphere map. Fixed function: a stage after the texture's that
// multiplies in the sphere texture by set 3, the ramps' stages and samplers one on.
// Programs: their stage 2 (ToonProgramStages) with its samplers.
void ToonSphereStage(const ModelMeshState* mesh, MeshMaterial* out) {
    const ModelHandleRecord* model = mesh->frame->record;
    const ModelBaseMaterial* base = mesh->material->base;
    BlendStateRecord& r = out->blend;
    if (r.stageCount >= 8) return;
    MeshStageSampling sphereSampling{};
    StageSampling(model, base->sphereTexture, false, &sphereSampling);
    for (int i = r.stageCount; i > 1; --i) r.stages[i] = r.stages[i - 1];
    for (int i = kMeshSampledStages - 1; i > 1; --i) out->sampling[i] = out->sampling[i - 1];
    ++r.stageCount;
    BlendStageRecord& s = r.stages[1];
    s.texture = uintptr_t(TextureGraph(model, base->sphereTexture));
    s.texCoordIndex = kToonSphereSet;
    s.colorOp = kTopModulate, s.colorArg1 = kTaTexture, s.colorArg2 = kTaCurrent;
    s.alphaOp = kTopSelectArg1, s.alphaArg1 = kTaCurrent, s.alphaArg2 = kTaCurrent;
    out->sampling[1] = sphereSampling;
    out->programSampling[2] = sphereSampling;
}

// The device material of a mesh (scaled by its colour scales), the switches
// it draws with, the samplers of its own textures (addressing and filters of
// stage 0, the toon ramps clamped on stages 1 and 2, one on after a toon
// material's sphere map) and its blend stages.
MeshMaterial ModelMeshMaterial(const ModelMeshState* mesh) {
    const ModelMaterialState* material = mesh->material;
    const ModelBaseMesh* baseMesh = mesh->baseMesh;
    MeshMaterial out;
    // Graphics compares materials byte for byte: no stray padding.
    std::memset(&out, 0, sizeof out);
    DeviceMaterial& dm = out.colors;
    if (material) {
        std::memcpy(dm.diffuse, material->diffuse, sizeof dm.diffuse);
        std::memcpy(dm.ambient, material->ambient, sizeof dm.ambient);
        std::memcpy(dm.specular, material->specular, sizeof dm.specular);
        std::memcpy(dm.emissive, material->emissive, sizeof dm.emissive);
        dm.power = material->power;
    } else {
        for (int i = 0; i < 4; ++i) dm.diffuse[i] = dm.ambient[i] = 1.0f;
    }
    if (mesh->inherited.colorScale)
        for (int i = 0; i < 4; ++i) {
            dm.diffuse[i] *= mesh->inherited.colorScale[i];
            dm.ambient[i] *= mesh->inherited.colorScale[4 + i];
            dm.specular[i] *= mesh->inherited.colorScale[8 + i];
            dm.emissive[i] *= mesh->inherited.colorScale[12 + i];
        }
    out.cullMode = baseMesh->cullMode;
    const bool toon = IsToon(mesh);
    // A toon material's highlights come from its second ramp, and from the lighting's
    // highlights only in its specular mode 1 (on either road).
    out.specular = toon ? ToonHighlight(mesh, dm) : HasSpecular(baseMesh, dm);
    out.diffuseFromVertex = baseMesh->hasDiffuseColors;
    out.specularFromVertex = baseMesh->hasSpecularColors;
    out.lit = toon ? 0 : 1;
    const ModelHandleRecord* model = mesh->frame->record;
    const ModelBaseMaterial* base = material ? material->base : nullptr;
    if (base && base->hasTexture) StageSampling(model, base->texture, false, &out.sampling[0]);
    if (base && toon) {
        // The built-in ramps are bands: clamped and point sampled, whatever the stage held before.
        out.sampling[1] = out.sampling[2] = MeshStageSampling{1, 3, 3, 1, 1, 0};
        StageSampling(model, base->toonTexture, true, &out.sampling[1]);
        StageSampling(model, base->toonTexture2, true, &out.sampling[2]);
    }
    SetupModelMeshBlend(mesh, &out.blend);
    out.textureOpaque = out.blend.stages[0].texture == uintptr_t(DefaultModelTexture(0)) ? 1 : 0;
    if (base && toon) ToonProgramStages(mesh, &out);
    const bool bump = BumpDrawn(mesh), sphere = SphereDrawn(mesh);
    if (bump) {
        // Lit per texel from the vertex colours the programs or the CPU write; no highlights.
        out.lit = 0;
        out.specular = 0;
    }
    if (toon && sphere) {
        ToonSphereStage(mesh, &out);
    } else if (bump || sphere) {
        BumpAndSphereStages(mesh, bump, sphere, SphereSet(mesh), &out);
    }
    return out;
}

// The outline pass: unlit, one colour from the vertices, only the shell's far side.
MeshMaterial ModelEdgeMaterial(const ModelMeshState* mesh, const MeshMaterial& own) {
    MeshMaterial out = own;
    out.programStageCount = 0;
    out.programPixelConstantCount = 0;
    BlendStateRecord* record = &out.blend;
    BlendStageRecord& s0 = record->stages[0];
    s0.texture = uintptr_t(DefaultModelTexture(0));
    int stage = 1;
    if (record->textureFactor != 0xFFFFFFFFu) {
        // The texture-factor stage stays where SetupModelMeshBlend put it, after the toon stages.
        record->stages[stage] = record->stages[record->stageCount - 2];
        ++stage;
    }
    record->stages[stage] = record->stages[record->stageCount - 1];
    record->stageCount = stage + 1;
    out.lit = 0;
    out.specular = 0;
    out.diffuseFromVertex = 1;
    out.cullMode = mesh->baseMesh->cullMode == 2 ? 1 : 2;
    return out;
}

// The device buffers of a list; a shaped list draws from its model's buffer of
// shaped vertices, or in software without one (no buffers).
MeshBuffers ListBuffers(const ModelMeshState* mesh, const ModelTriangleListState* state, bool drawsAsIs) {
    const ModelBaseTriangleList* list = state->baseList;
    const ModelBufferNode* node = list->bufferNode;
    const bool shaped = mesh->baseMesh->hasShapes && state->vertexCopy;
    MeshBuffers b{};
    if (!node || !node->vertexBuffer || !node->indexBuffer || (shaped && !state->shapeBuffer)) return b;
    b.vertexBuffer = state->shapeBuffer ? state->shapeBuffer : node->vertexBuffer;
    b.indexBuffer = node->indexBuffer;
    b.stride = uint32_t(node->stride);
    b.fvf = node->vertexFormat;
    b.texCoordSets = mesh->baseMesh->texCoordSets;
    b.drawsAsIs = drawsAsIs ? 1 : 0;
    b.baseVertex = state->shapeBuffer ? 0 : list->firstVertex;
    b.vertexCount = list->vertexCount;
    b.firstIndex = list->firstIndex;
    b.triangleCount = list->indexCount / 3;
    if (node->memoryVertices && !state->shapeBuffer) {
        b.sourceVertices = static_cast<const uint8_t*>(node->memoryVertices) + size_t(list->firstVertex) * size_t(node->stride);
        b.sourceIndices = list->indices;
    }
    return b;
}

// The bone palette of a skinned list: its skin bones' matrices in the list's order.
int ListBonePalette(const ModelHandleRecord* model, const ModelFrameState* frame, const ModelBaseTriangleList* list,
                    Matrix3x4* palette, int capacity) {
    const ModelBaseFrame* b = frame->baseFrame;
    static const Matrix3x4 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    int count = 0;
    for (int k = 0; k < list->boneCount && k < capacity; ++k) {
        const int use = list->bones[k];
        // A bone number outside the frame's list keeps the identity (the program reads every slot).
        palette[count++] = use < 0 || use >= b->skinBoneUseCount
                               ? kIdentity
                               : model->skinBoneMatrices[b->skinBoneUses[use] - model->base->skinBones];
    }
    return count;
}

}  // namespace

int DrawModelMesh(ModelMeshState* mesh) {
    ModelFrameState* frame = mesh->frame;
    if (!frame || !GetDeviceCalls()) return -1;
    ModelHandleRecord* model = frame->record;
    const ModelBaseMesh* baseMesh = mesh->baseMesh;
    const bool toon = IsToon(mesh);

    MeshDraw draw{};
    draw.material = ModelMeshMaterial(mesh);
    draw.program = MeshProgramOf(mesh, draw.material.specular != 0);
    draw.world = frame->worldMatrix;
    const int sets = SoftwareSets(mesh);
    const bool bump = BumpDrawn(mesh), sphere = SphereDrawn(mesh);
    draw.memory.fvf = 0xD2u | ModelTexCoordFormatBits(sets + 2);
    draw.memory.stride = uint32_t(16 * (sets + 4));
    Matrix3x4 palette[kMeshPaletteLimit];
    for (int i = 0; i < baseMesh->triangleListCount; ++i) {
        ModelTriangleListState* state = &mesh->firstTriangleList[i];
        ModelBaseTriangleList* list = state->baseList;
        if (list->vertexCount == 0 || list->indexCount == 0) continue;
        // Toon ramps, bump colours and sphere coordinates are made per vertex on the CPU:
        // without their programs they need software vertices.
        draw.buffers = ListBuffers(mesh, state, !toon && !bump && !sphere);
        draw.skin = list->type;
        draw.bones = palette;
        draw.boneCount = list->type == 0 ? 0 : ListBonePalette(model, frame, list, palette, kMeshPaletteLimit);
        draw.memory.vertices = nullptr;
        if (DrawMesh(draw) != MeshRoad::kMemoryWanted) continue;
        void* vertices = MakeSoftwareVertices(model, frame, state, sets);
        if (!vertices) continue;
        if (toon)
            ComputeToonVertexLighting(mesh, draw.material.colors, vertices, list->vertexCount, sets,
                                      list->type == 0 ? &frame->worldMatrix : nullptr, draw.material.specular != 0);
        if (bump) ComputeBumpVertexLighting(model, frame, list, draw.material.colors, vertices, sets);
        if (sphere)
            ComputeSphereCoordinates(vertices, list->vertexCount, sets, SphereSet(mesh),
                                     list->type == 0 ? &frame->worldMatrix : nullptr);
        draw.memory.vertices = vertices;
        draw.memory.indices = list->indices;
        draw.memory.vertexCount = list->vertexCount;
        draw.memory.triangleCount = list->indexCount / 3;
        DrawMesh(draw);
    }

    const ModelBaseMaterial* base = mesh->material ? mesh->material->base : nullptr;
    if (toon && base->outlineSize > 1e-6f) {
        MeshDraw edge{};
        edge.material = ModelEdgeMaterial(mesh, draw.material);
        edge.world = frame->worldMatrix;
        edge.memory.fvf = d3d::kFvfXyz | d3d::kFvfDiffuse;
        edge.memory.stride = 16;
        uint32_t color = 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
            int v = FloatToIntTruncate(base->outlineColor[c] * 255.0f);
            v = v < 0 ? 0 : v > 255 ? 255
                                    : v;
            color |= uint32_t(v) << (16 - 8 * c);
            // The program gets the colour the CPU road's vertices carry.
            edge.program.outlineColor[c] = float(v) / 255.0f;
        }
        // The outline programs read the normal where the plain layouts keep it; in the bump
        // layout that is the tangent, so a bump-mapped toon's shell is made on the CPU.
        edge.program.wanted = draw.program.bumpLayout ? 0 : 1;
        edge.program.outline = 1;
        edge.program.bumpLayout = draw.program.bumpLayout;
        edge.program.outlineSize = base->outlineSize;
        edge.program.outlineColor[3] = 1.0f;
        edge.bones = palette;
        for (int i = 0; i < baseMesh->triangleListCount; ++i) {
            const ModelTriangleListState* state = &mesh->firstTriangleList[i];
            ModelBaseTriangleList* list = state->baseList;
            if (list->vertexCount == 0 || list->indexCount == 0) continue;
            edge.skin = list->type;
            edge.buffers = ListBuffers(mesh, state, false);
            edge.boneCount = list->type == 0 ? 0 : ListBonePalette(model, frame, list, palette, kMeshPaletteLimit);
            edge.memory.vertices = nullptr;
            if (DrawMesh(edge) != MeshRoad::kMemoryWanted) continue;
            void* software = MakeSoftwareVertices(model, frame, state, sets);
            void* shell = software ? MakeEdgeVertices(list, software, sets, base->outlineSize, color) : nullptr;
            if (!shell) continue;
            edge.memory.vertices = shell;
            edge.memory.indices = list->indices;
            edge.memory.vertexCount = list->vertexCount;
            edge.memory.triangleCount = list->indexCount / 3;
            DrawMesh(edge);
        }
        RestoreUserLighting();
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
                        if (list.type == 0)
                            ModelVec3Transform3x4(&fs.worldMatrix, &world, &world);
                        else
                            SkinVertex(model, &fs, p + 3, bf.maxBonesPerVertex, &world, &n, &world, &n);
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

void ApplyModelShapes(ModelHandleRecord* model) {
    const ModelBaseRecord* base = model->base;
    if (base->shapeCount == 0) return;
    // Each shaped mesh starts again from its base positions and normals.
    for (int m = 0; m < base->meshCount; ++m) {
        ModelMeshState& mesh = model->meshes[m];
        const ModelBaseMesh* b = mesh.baseMesh;
        if (!b->hasShapes || !mesh.shapeVertices) continue;
        auto* out = static_cast<float*>(mesh.shapeVertices);
        for (int v = 0; v < b->shapeVertexCount; ++v, out += 6) {
            int32_t numbers[2];
            std::memcpy(numbers, static_cast<const uint8_t*>(b->faceVertices) + size_t(v) * size_t(b->faceVertexBytes), 8);
            std::memcpy(out, PositionRecord(b->frame, numbers[0]), 12);
            std::memcpy(out + 3, b->frame->normals + size_t(numbers[1]) * 9, 12);
        }
    }
    for (int s = 0; s < base->shapeCount; ++s) {
        const float rate = model->shapes[s].rate;
        if (!(rate >= 1e-7f)) continue;
        const ModelBaseShape& shape = base->shapes[s];
        const auto* meshes = static_cast<const ModelBaseShapeMesh*>(shape.meshes);
        for (int m = 0; m < shape.meshCount; ++m) {
            const ModelBaseShapeMesh& sm = meshes[m];
            ModelMeshState& mesh = model->meshes[sm.mesh - base->meshes];
            if (!mesh.shapeVertices) continue;
            for (int v = 0; v < sm.vertexCount; ++v) {
                const int32_t* words = sm.vertices + v * kModelShapeVertexWords;
                if (words[0] < 0 || words[0] >= sm.mesh->shapeVertexCount) continue;
                float offsets[6];
                std::memcpy(offsets, words + 1, sizeof offsets);
                float* out = static_cast<float*>(mesh.shapeVertices) + size_t(words[0]) * 6;
                for (int k = 0; k < 6; ++k) out[k] += rate * offsets[k];
            }
        }
    }
    // The shaped positions and normals into each list's own copy, the one both
    // roads draw from.
    for (int i = 0; i < base->triangleListCount; ++i) {
        ModelTriangleListState& state = model->triangleLists[i];
        const ModelBaseTriangleList* list = state.baseList;
        const auto* shaped = static_cast<const float*>(state.mesh->shapeVertices);
        if (!state.vertexCopy || !shaped) continue;
        const int stride = ModelVertexBytes(list->type, list->mesh->frame->maxBonesPerVertex);
        const int vertexLimit = list->mesh->shapeVertexCount;
        auto* out = static_cast<uint8_t*>(state.vertexCopy);
        for (int v = 0; v < list->vertexCount; ++v, out += stride) {
            const int n = list->faceVertexNumbers[v];
            if (n < 0 || n >= vertexLimit) continue;
            std::memcpy(out + kModelVertexPositionOffset[list->type], shaped + size_t(n) * 6, 12);
            std::memcpy(out + kModelVertexNormalOffset[list->type], shaped + size_t(n) * 6 + 3, 12);
        }
    }
    if (!GetDeviceCalls()) return;
    // Lists the device draws from buffers get the shaped vertices in a buffer of their own.
    for (int i = 0; i < base->triangleListCount; ++i) {
        ModelTriangleListState& state = model->triangleLists[i];
        const ModelBaseTriangleList* list = state.baseList;
        const ModelBufferNode* node = list->bufferNode;
        if (!state.vertexCopy || !node || !node->vertexBuffer) continue;
        if (list->type != 0 && !(list->type <= 2 && MeshShadersInUse())) continue;
        const uint32_t bytes = uint32_t(list->vertexCount) * uint32_t(node->stride);
        if (!state.shapeBuffer)
            state.shapeBuffer = CreateDeviceVertexBuffer(bytes, d3d::kUsageDynamic | d3d::kUsageWriteOnly, node->vertexFormat,
                                                         d3d::kPoolDefault);
        void* bytesOut = state.shapeBuffer ? LockDeviceVertexBuffer(state.shapeBuffer, d3d::kLockDiscard) : nullptr;
        if (!bytesOut) {
            // No buffer: the software road draws the list.
            ReleaseDeviceBuffer(state.shapeBuffer);
            state.shapeBuffer = nullptr;
            continue;
        }
        WriteModelBufferVertices(*list, bytesOut, node->stride, state.vertexCopy);
        UnlockDeviceVertexBuffer(state.shapeBuffer);
    }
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

}  // namespace pusher_engine

int DrawModel(int modelHandle) {
    ModelHandleRecord* model = DrawableModel(modelHandle);
    if (!model) return -1;
    if (!model->draw.visible) return 0;
    UpdateModelMatrices(model);
    ApplyModelShapes(model);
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
    ApplyModelShapes(model);
    if (FrameOutsideView(model, frame)) return -1;
    ResetModelDrawState(model);
    DrawFrameMeshes(model, frame);
    return 0;
}
