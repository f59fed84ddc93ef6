// model_draw.h - drawing models on the Direct3D device.
#pragma once

#include <cstdint>

#include "engine/api/model.h"
#include "engine/core/math3d.h"

namespace pusher_engine {

struct ModelHandleRecord;
struct ModelMeshState;
struct ModelFrameState;
struct BlendStateRecord;
struct DeviceMaterial;

void ResetModelDrawState(ModelHandleRecord* model);
// 1 when the box of eight corners (24 floats) lies wholly outside the view of
// the current view and projection matrices.
int IsBoxOutsideView(const float* corners);
int IsBoxOutsideViewOf(const float* corners, const Matrix4x4* viewProjection);
void UpdateModelDrawParameters(ModelHandleRecord* model);
int DrawModelMesh(ModelMeshState* mesh);
// Shaped meshes' vertices from their base values and the shapes' rates; with
// a device, the lists drawn from buffers get them in the model's own buffer.
void ApplyModelShapes(ModelHandleRecord* model);
// The texture-factor alpha and blend record of a mesh as the fixed-function road sets them.
void SetupModelMeshBlend(const ModelMeshState* mesh, BlendStateRecord* record);
// Skins one position and normal by a vertex's bone pairs (bone numbers in the
// mesh frame's list of skin bones), as the software road does.
void SkinVertex(const ModelHandleRecord* model, const ModelFrameState* frame, const void* pairs, int pairCount,
                const Vec3* position, const Vec3* normal, Vec3* outPosition, Vec3* outNormal);
// Toon lighting of software vertices (`sets` texture-coordinate sets before
// the two ramp sets): the enabled device lights summed per vertex into u of
// sets 1 (diffuse) and 2 (specular), colours from the mesh's device material
// unless the mesh has its own. `frameMatrix` moves rigid vertices into the world.
// With `highlight` the specular colour is the vertex's highlight as lighting
// makes it (per light: (N.H)^power on the lit side, attenuated within the
// range, the spot cone with its falloff, the light's specular colour times the
// material's or the vertex's own; summed and clamped), for the device to add.
void ComputeToonVertexLighting(const ModelMeshState* mesh, const DeviceMaterial& material, void* vertices,
                               int vertexCount, int sets, const Matrix3x4* frameMatrix, bool highlight = false);
// The model system's graphic of a built-in texture, made on first use; -1 without graphics.
int DefaultModelTexture(int index);

}  // namespace pusher_engine
