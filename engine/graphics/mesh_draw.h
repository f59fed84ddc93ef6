// mesh_draw.h - one indexed triangle draw of a mesh, handed to graphics as a
// value.
//
// The caller (model drawing) says what it has and what it would like: device
// buffers and their layout, the material with its blend stages and samplers,
// the world matrix or the bone palette, and the shader-pack program it wants.
// Graphics alone sets the device state, keeps its caches right and chooses the
// road: the wanted program when the pack has it and the device state allows
// it (its programs light three lights: with more enabled a lit draw falls
// back), else fixed function from the buffers when they draw as they are, else
// fixed function from vertices in memory, which the caller makes only when
// asked for them.
#pragma once

#include <cstdint>

#include "engine/core/math3d.h"
#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_calls.h"

namespace pusher_engine {

// Addressing and filters of a texture on one stage (SetTextureAddressModeUV,
// SetTextureFilter 17, 16, 18); a stage with `set` 0 keeps what it has.
struct MeshStageSampling {
    int32_t set;
    int32_t addressU, addressV;
    int32_t minFilter, magFilter, mipFilter;
};

inline constexpr int kMeshSampledStages = 5;

struct MeshMaterial {
    DeviceMaterial colors;
    int32_t cullMode;            // 0 none, 1 counter-clockwise, 2 clockwise
    int32_t specular;            // highlights on
    int32_t diffuseFromVertex;   // diffuse from vertex colour 1, else the material
    int32_t specularFromVertex;  // specular from vertex colour 2, else the material
    int32_t lit;                 // 1 follows the user's lighting switch, 0 draws unlit
    MeshStageSampling sampling[kMeshSampledStages];
    BlendStateRecord blend;  // stage textures as graphic handles
    // Stages of the program road where they differ from the blend record's (toon:
    // five textures for the pixel program's samplers), with their samplers and
    // pixel constants; 0 stages: the record serves both roads.
    int32_t programStageCount;
    uintptr_t programTextures[kMeshSampledStages];  // graphic handles, uintptr_t(-1) none
    MeshStageSampling programSampling[kMeshSampledStages];
    int32_t programPixelConstantFirst, programPixelConstantCount;
    float programPixelConstants[3][4];
    // The first stage's texture is known opaque (alpha 1 everywhere) though its
    // graphic has an alpha channel: the caller's built-in white.
    int32_t textureOpaque;
};

// The program a draw would like: offsets added to the pack's index bases of
// the current lighting and fog state (vertex colours, specular, bump, sphere
// map), or none.
struct MeshProgram {
    int32_t wanted;  // 0: fixed function only
    int32_t vertexOffset, pixelOffset;
    int32_t bumpLayout;   // the buffers carry bump vectors
    int32_t readsLights;  // the program lights the vertices although the draw is unlit (toon ramps)
    // The outline program of the fog state (its own numbers, pixel program 0): the
    // vertices moved along their normals by `outlineSize`, in `outlineColor`.
    int32_t outline;
    float outlineSize;
    float outlineColor[4];
};

struct MeshBuffers {
    void* vertexBuffer;  // null: no device buffers
    void* indexBuffer;
    uint32_t stride;
    uint32_t fvf;          // the buffers' fixed-function format, 0 when they have none
    int32_t texCoordSets;  // coordinate sets after the base layout
    int32_t drawsAsIs;     // fixed function may draw the buffers without a program
    int32_t baseVertex;    // of the draw in the vertex buffer
    int32_t vertexCount;   // vertices the indices reach
    int32_t firstIndex;
    int32_t triangleCount;
    // The same vertices (from the base vertex) and indices in memory when the
    // caller keeps them: repeated rigid draws are gathered only with them.
    const void* sourceVertices;
    const uint16_t* sourceIndices;
};

// Vertices made on the CPU for fixed function: skinned ones are already in
// world space and draw under the identity world matrix.
struct MeshMemoryVertices {
    const void* vertices;  // null until the road asks for them
    const uint16_t* indices;
    uint32_t stride;
    uint32_t fvf;
    int32_t vertexCount;
    int32_t triangleCount;
};

// Bone matrices a draw's palette may hold: the engine's vertex constants after the world rows (94 on).
inline constexpr int kMeshPaletteLimit = 54;

struct MeshDraw {
    MeshBuffers buffers;
    MeshMemoryVertices memory;
    MeshMaterial material;
    MeshProgram program;
    int32_t skin;            // 0 rigid (the world matrix), 1 four bones, 2 eight bones (the palette), 3 other
    Matrix3x4 world;         // rigid draws
    const Matrix3x4* bones;  // the palette of skinned draws, `boneCount` matrices
    int32_t boneCount;
};

enum class MeshRoad : int32_t {
    kProgram,       // drawn from the buffers with the pack's programs
    kBuffers,       // drawn from the buffers by fixed function
    kMemory,        // drawn from the vertices in memory by fixed function
    kMemoryWanted,  // nothing drawn: call again with vertices in memory
    kFailed,        // nothing drawn: no device
};

// Depth and sampling settings of a run of mesh draws (a model's).
struct MeshDrawingSettings {
    int32_t zEnable, zWrite, zFunc, depthBias;
    int32_t maxAnisotropy;
};

// Starts a run of mesh draws: the engine's constant set, the 2D batch flushed,
// the lights on the device, the depth, shading and fog state; no program. The
// run's anisotropy goes to every sampled stage with the draws' textures, on either
// road. The next 2D draw sends its own filters again.
void BeginMeshDrawing(const MeshDrawingSettings& settings);
// Rigid draws from buffers may wait to be drawn with their repeats
// (mesh_gather.h); the road is the one they take.
MeshRoad DrawMesh(const MeshDraw& draw);
// The user's lighting switch back on the device after unlit draws.
void RestoreUserLighting();

// What CPU lighting of mesh vertices needs of the device's view and lights.
bool MeshShadersInUse();
// The user's lighting switch is on.
bool MeshLightingOn();
void GetDeviceViewMatrix(Matrix4x4* view);
void GetDeviceViewProjection(Matrix4x4* viewProjection);
void GetDeviceAmbientColor(float out[4]);
// The enabled lights of the device in slot order, at most `capacity`; their count.
int CopyEnabledDeviceLights(DeviceLight* out, int capacity);

}  // namespace pusher_engine
