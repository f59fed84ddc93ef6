// model.h - the model system inside the engine: model bases, models, loading.
//
// A model base (ModelBaseRecord, named by a ModelBaseHandle) holds what does
// not change while a model is shown: frames, meshes, materials, textures,
// triangle lists and their vertices. A model (ModelHandleRecord, named by a
// ModelHandle) is one placed copy of a base with its own position, rotation,
// frame states and per-mesh, per-material and per-texture state. Any number of
// models share one base; a base goes when its last model goes.
//
// Model handles: 0x68000000 | check << 16 | slot (check 0..2047, slot 0..65535).
// Model-base handles: 0x08000000 | slot (17-bit slot, no check value).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/api/model.h"
#include "engine/core/math3d.h"
#include "engine/model/model_blocks.h"

namespace pusher_engine {

// ---------------------------------------------------------------- limits and shared layout decisions
inline constexpr int32_t kModelHandleKind = 0x68000000;
inline constexpr int32_t kModelBaseHandleKind = 0x08000000;
inline constexpr int32_t kModelBaseSlotMask = 0x1FFFF;
inline constexpr int kModelTableGrowth = 1024;
inline constexpr int kModelTableMax = 65536;
inline constexpr int kModelCheckMax = 2047;
inline constexpr int kModelPathAreaBytes = 1024;                  // folder buffers of a load and the base's path area
inline constexpr int kModelNameBytes = 260;                       // file-name and model-name buffers of a load
inline constexpr float kModelDefaultSmoothingAngle = 1.5620697f;  // pi/2 less half a degree
inline constexpr uint32_t kModelFrameVisibleBit = 1;              // bit 0 of a base frame's flags
inline constexpr uint32_t kModelReservedSlot = 1;                 // a slot reserved, its record not stored yet
// Bytes of one triangle-list vertex by skinning type (0 rigid, 1 up to 4 bones,
// 2 up to 8, 3 more: per bone a number and a weight after position and normal).
inline constexpr int ModelVertexBytes(int type, int maxBonesPerVertex) {
    return type == 0 ? 32 : type == 1 ? 48
                        : type == 2   ? 64
                                      : (maxBonesPerVertex + 4) * 8;
}
// Byte offsets of the position and the normal in a list vertex of type 0 to 3.
inline constexpr int kModelVertexPositionOffset[4] = {0, 16, 48, 0};
inline constexpr int kModelVertexNormalOffset[4] = {16, 32, 32, 16};
// A base-mesh vertex record: position number, normal number, diffuse, specular, then u, v per set.
inline constexpr int ModelFaceVertexBytes(int texCoordSets) { return 16 + 8 * texCoordSets; }

// Frame bit descriptor: the frame's bit and those of its descendants (which
// follow it in frame order) in a model's bit sets.
struct BitRange {
    int32_t firstWord;
    // Nonzero: the range is contiguous, from the own bit through this mask of
    // its last word, and maskWords point into a run of ones shared by every
    // frame (a chain's ranges written out one by one would take words
    // quadratic in its frames). Zero: maskWords hold the range's own words.
    uint32_t lastMask;
    uint32_t* maskWords;  // null when the range is the frame's bit alone
    int32_t maskWordCount;
    uint32_t ownMask;
};

struct ModelBaseMesh;
struct ModelBaseTriangleList;
struct ModelBaseSkinBone;
struct ModelBaseShape;

struct ModelBaseFrame {
    // Fields ordered so that none leaves padding: a model file may hold frames by the hundred thousand.
    int32_t index;
    int32_t descendantCount;
    BitRange changeBits;
    BitRange staleBits;
    const char* name;
    ModelBaseFrame* parent;
    ModelBaseFrame* firstChild;
    ModelBaseFrame* nextSibling;
    int32_t carried[2];  // words carried from the file or the intermediate record
    int32_t matrixKind;  // 0 identity, 1 translation only, 2 full transform
    Matrix3x4 restMatrix;
    Matrix3x4 worldMatrix;  // default world matrix (base preparation); no inverse is kept: nothing reads one
    Vec3 translation;
    Vec3 scale;
    int32_t rotationOrder;
    Vec3 rotation;
    float quaternion[4];
    int32_t positionCount;
    void* positions;
    int32_t positionRecordBytes;  // 12 + 8 x most bones per vertex
    int32_t maxBonesPerVertex;
    float* normals;  // 9 floats a record: normal, tangent, binormal
    int32_t normalCount;
    int32_t normalsAllocated;  // 1: a block of its own, freed with the base
    int32_t positionsAllocated;
    float smoothingAngle;
    int32_t normalsRecalculated;
    Vec3 boxMax;
    Vec3 boxMin;
    int32_t boxValid;
    uint32_t flags;  // kModelFrameVisibleBit
    int32_t noBoxTest;
    int32_t meshCount;
    int32_t totalMeshCount;  // meshes of the frame and its descendants
    ModelBaseMesh* firstMesh;
    int32_t skinBoneCount;
    int32_t skinBoneUseCount;
    ModelBaseSkinBone* firstSkinBone;
    ModelBaseSkinBone** skinBoneUses;
    int32_t shapeCount;
    ModelBaseShape* firstShape;
    void* attachment;
};

struct ModelBaseMaterial;

struct ModelBaseMesh {
    ModelBaseFrame* frame;
    ModelBaseMaterial* material;
    int32_t hasDiffuseColors;
    int32_t hasSpecularColors;
    int32_t hasVertexAlpha;
    int32_t triangleListCount;
    ModelBaseTriangleList* firstTriangleList;
    uint8_t visible;
    uint8_t cullMode;
    uint8_t hasShapes;
    uint8_t texCoordSets;  // 0 to 8
    int32_t vertexCount;
    int32_t faceVertexBytes;  // 16 + 8 per texture-coordinate set
    void* faceVertices;       // position number, normal number, diffuse, specular, u, v per set
    int32_t faceCount;
    void* faces;
    int32_t shapeVertexCount;
    int32_t faceVerticesAllocated;
};

struct ModelBufferNode;

struct ModelBaseTriangleList {
    ModelBaseMesh* mesh;
    int16_t type;  // 0 rigid, 1 up to 4 bones, 2 up to 8, 3 more
    int16_t softwareStride;
    int32_t vertexCount;
    int32_t boneCount;
    uint16_t bones[54];          // numbers in the frame's skin-bone list, shader order (16 bits, as the palettes)
    int32_t* faceVertexNumbers;  // per vertex
    void* softwareVertices;
    void* outlineVertices;
    void* vertices;  // 16-byte aligned, in the layout of the type
    uint16_t indexCount;
    uint16_t* indices;
    ModelBufferNode* bufferNode;
    int32_t firstVertex;
    int32_t firstIndex;
    int32_t allocated;  // 1: blocks of its own, freed with the base
};

struct ModelBaseSkinBone {
    Matrix3x4 offset;
    int32_t translationOnly;
    int32_t boneFrame;
    int32_t useCount;
    int32_t* uses;
};

// A shape (morph) of a frame: per base mesh it moves, the vertices it moves
// by how much at full rate.
struct ModelBaseShape {
    const char* name;
    ModelBaseFrame* frame;
    int32_t meshCount;
    void* meshes;  // ModelBaseShapeMesh array
};

inline constexpr int kModelShapeVertexWords = 7;  // vertex number, position offset (3 floats), normal offset (3 floats)

struct ModelBaseShapeMesh {
    ModelBaseMesh* mesh;
    int32_t vertexCount;
    int32_t* vertices;  // kModelShapeVertexWords words a vertex
};

// A frame's attachment: the frame and the data its loader carried, unchanged.
inline constexpr int kModelAttachmentValues = 22;

struct ModelBaseAttachment {
    int32_t frameIndex;
    const char* name;
    int32_t values[kModelAttachmentValues];
};

struct ModelMaterialLayerEntry {
    int32_t words[2];
    int32_t texture;  // texture number
    int32_t blendValue;
};

struct ModelBaseMaterial {
    const char* name;
    int32_t word;
    int32_t kind;  // 1: toon
    int32_t bumpMapped;
    float diffuse[4];
    float ambient[4];
    float specular[4];
    float emissive[4];
    float power;
    int32_t layerCount[3];
    ModelMaterialLayerEntry layers[3][8];
    int32_t singleTextures[2];  // texture numbers or -1
    int32_t mode0, mode1;
    int32_t words[5];
    int32_t flag;   // default 1
    int32_t value;  // default 255
    int32_t hasTexture;
    int32_t texture;
    int32_t sphereMap;
    int32_t sphereTexture;
    int32_t toonTexture;
    int32_t toonTexture2;
    int32_t toonMode;
    int32_t toonSpecularMode;
    float outlineSize;
    float outlineColor[4];
    int32_t blendMode;
    int32_t opacity;  // 0 to 255
};

// One texture of a base. The file images stay, so the texture can be made
// again after the device was lost.
struct ModelBaseTexture {
    const char* name;
    char* colorPath;
    int32_t colorPathAllocated;
    char* alphaPath;
    int32_t alphaPathAllocated;
    void* alphaFileImage;
    int32_t alphaFileSize;
    void* colorFileImage;
    int32_t colorFileSize;
    int32_t normalMap;
    float bumpScale;
    int32_t graph;
    int32_t secondGraph;
    int32_t addressU;
    int32_t addressV;
    int32_t filterMode;  // 0 point, 1 linear, 2 anisotropic
    int32_t transparent;
};

// Extra blocks chained to a base: the next pointer in the second word.
struct ModelExtraBlock {
    int32_t word;
    ModelExtraBlock* next;
};

struct ModelHandleRecord;

// A pair of device buffers shared by triangle lists of one vertex layout.
struct ModelBufferNode {
    void* vertexBuffer;
    void* indexBuffer;
    int32_t vertexCount;
    int32_t indexCount;
    void* lockedVertices;
    void* lockedIndices;
    uint32_t vertexFormat;  // FVF code, or 0 for shader layouts
    int32_t stride;
    void* memoryVertices;  // rigid nodes: the vertex buffer's bytes in memory too, for gathered draws (or null)
    ModelBufferNode* next;
    ModelBufferNode* prev;
};

struct ModelBufferList {
    int32_t nodeCount;
    ModelBufferNode* first;
    ModelBufferNode* last;
};

// Limits of one buffer pair: a node is closed once it reaches either.
inline constexpr int kModelBufferIndexLimit = 0xC0000;
inline constexpr int kModelBufferVertexLimit = 0x60000;

struct ModelBaseRecord {
    int32_t handle;
    int32_t useCount;  // models made from the base
    int32_t modelCount;
    ModelHandleRecord* firstModel;
    ModelHandleRecord* lastModel;
    const char* name;
    const char* folder;
    int32_t frameCount;
    ModelBaseFrame* frames;
    int32_t topFrameCount;
    ModelBaseFrame** topFrames;
    int32_t meshCount;
    ModelBaseMesh* meshes;
    int32_t materialCount;
    ModelBaseMaterial* materials;
    int32_t textureCount;
    ModelBaseTexture* textures;
    int32_t texturesAllocated;  // 1: the texture array is a block of its own
    int32_t skinBoneCount;
    ModelBaseSkinBone* skinBones;
    int32_t skinBoneUseCount;
    int32_t* skinBoneUses;
    int32_t attachmentCount;
    void* attachments;
    int32_t shapeCount;
    ModelBaseShape* shapes;
    int32_t triangleListCount;
    ModelBaseTriangleList* triangleLists;
    int32_t vertexTotals[3];  // vertices of triangle lists of type 0, 1 and 2
    int32_t type3VertexBytes;
    void* vertexBlock;  // second tracked block, 16-byte aligned inside
    int32_t animSetCount;
    void* animSets;
    // Device buffers: lists by type, bump mapping and texture-coordinate sets.
    ModelBufferList bufferLists[3][2][9];
    int32_t bufferNodeCount;
    int32_t buffersBuilt;
    ModelExtraBlock* extraBlocks;
    Vec3 boxMax;
    Vec3 boxMin;
    int32_t boxValid;
    char pathArea[kModelPathAreaBytes];
};

// ---------------------------------------------------------------- models
// Every frame and mesh state holds two of these (its own and what it inherits), so a
// colour scale, which few set, lives in the model's table (UseModelColorScale).
struct ModelDrawParams {
    uint8_t visible;
    float opacity;
    float* colorScale;  // diffuse, ambient, specular, emissive (RGBA each); null: every factor 1
};

struct ModelMeshState;

struct ModelFrameState {
    uint32_t tag;  // "FRM_"
    int32_t model;
    ModelHandleRecord* record;
    int32_t indexInParent;
    int32_t childCount;
    ModelBaseFrame* baseFrame;
    ModelFrameState* parent;
    ModelFrameState* firstChild;
    ModelFrameState* nextSibling;
    ModelFrameState* link;
    ModelFrameState** children;
    uint8_t userMatrixInUse;
    Matrix3x4 userMatrix;
    uint32_t* baseWord;
    uint32_t* staleWord;
    Matrix3x4 worldMatrix;
    Matrix3x4* skinBoneMatrices;
    void* buffers[2];
    void* attachments;
    ModelMeshState* firstMesh;
    struct ModelShapeState* shapes;
    uint32_t* changeWord;
    ModelDrawParams draw;
    ModelDrawParams inherited;
};

struct ModelMeshState {
    ModelFrameState* frame;
    ModelBaseMesh* baseMesh;
    struct ModelMaterialState* material;
    struct ModelTriangleListState* firstTriangleList;
    uint32_t* changeWord;
    ModelDrawParams draw;
    ModelDrawParams inherited;
    int32_t blendMode;  // -1: the material's
    int32_t opacity;    // -1: the material's
    uint8_t spare;
    void* shapeVertices;
};

struct ModelTriangleListState {
    ModelMeshState* mesh;
    ModelBaseTriangleList* baseList;
    void* vertexCopy;
    void* shapeBuffer;
};

struct ModelMaterialState {
    ModelBaseMaterial* base;
    float diffuse[4];
    float ambient[4];
    float specular[4];
    float emissive[4];
    float power;
    int32_t blendMode;
    int32_t opacity;
};

// A model may replace a texture of its base with its own graphic.
struct ModelTextureState {
    ModelBaseTexture* base;
    int32_t normalMap;
    float bumpScale;
    int32_t inUse;
    int32_t graph;  // -1: the base's
    void* colorFileImage;
    int32_t colorFileSize;
    void* alphaFileImage;
    int32_t alphaFileSize;
    char* colorPath;
    char* alphaPath;
};

struct ModelShapeState {
    ModelBaseShape* base;
    float rate;
};

struct ModelAnimSlot {
    uint8_t inUse;
    void* animation;
};

struct ModelFrameAnimEntry {
    uint8_t inUse;
    float blendRate;
    void* keyResult;
};

struct ModelHandleRecord {
    int32_t reserved;
    int32_t check;
    ModelHandleRecord* prev;  // models of the same base
    ModelHandleRecord* next;
    int32_t baseHandle;
    ModelBaseRecord* base;
    uint32_t* changeBits;
    uint32_t* staleBits;
    int32_t changeBitsBytes;
    int32_t staleBitsBytes;
    Vec3 position;
    int32_t rotationKind;  // 0 Euler, 1 quaternion, 2 matrix, 3 direction and up
    float rotation[12];
    Vec3 scale;
    Matrix3x4 userMatrix;
    uint8_t userMatrixInUse;
    uint8_t matricesValid;
    Matrix3x4 worldMatrix;
    ModelFrameState* frames;
    int32_t topFrameCount;
    ModelFrameState** topFrames;
    uint32_t* skinBoneUseWords;
    Matrix3x4* skinBoneMatrices;
    ModelShapeState* shapes;
    void* shapeVertices;
    ModelTriangleListState* triangleLists;
    ModelMeshState* meshes;
    ModelMaterialState* materials;
    ModelTextureState* textures;
    void* vertexCopies[4];
    void* buffers[2];
    void* attachments;
    int32_t animSlotsInUse;
    int32_t animSlotCount;
    ModelAnimSlot* animSlots;
    ModelFrameAnimEntry* frameAnimEntries;
    uint8_t animationsPrepared;
    ModelDrawParams draw;
    // Null until a colour scale is set: 16 floats a slot, the model's own, each frame's and each
    // mesh's own, then as many slots for what each frame and mesh inherits.
    float* colorScales;
    int32_t useDepthBuffer;    // 1
    int32_t writeDepthBuffer;  // 1
    int32_t depthCompare;      // 4: less or equal
    int32_t depthBias;         // 0
    int32_t maxAnisotropy;     // 2
};

// ---------------------------------------------------------------- the system
int InitializeModelSystem();  // 0; the system stays unstarted without a Direct3D device
// Starts the model system as InitializeModelSystem does, with or without a Direct3D
// device (the Linux build has none; tests start it so). 0.
int StartModelSystem(int hasDevice);
int TerminateModelSystem();  // 0
int IsModelSystemStarted();  // 1 or 0
float GetModelDefaultSmoothingAngle();

// Tables.
int AddModelBaseSlot();                                             // ModelBaseHandle or -1
int StoreModelBaseRecord(int baseHandle, ModelBaseRecord* record);  // fills a reserved slot; 0 / -1
ModelBaseRecord* GetModelBaseRecord(int baseHandle);                // null for a bad handle or a reserved slot
ModelHandleRecord* GetModelRecord(int modelHandle);                 // null when stale, reserved or not started
int AddModelHandle();                                               // ModelHandle or -1
int SetupModelFromBase(int modelHandle, int baseHandle);            // 0 / -1
// DeleteModel: engine/api/model.h.
int DeleteModelBase(int baseHandle);                                   // 0 / -1
int ReleaseModelAnimSlot(int modelHandle, int slot);                   // 0 / -1
int FreeModelAttachmentList(int modelHandle, int frameIndex);          // 0 / -1
int FreeModelFrameBuffer(int modelHandle, int frameIndex, int which);  // 0 / -1
// The colour scale of the model's own draw settings or of one of its frames' or meshes' own,
// made (every factor 1) when it has none yet; null for other settings or when no room is had.
float* UseModelColorScale(ModelHandleRecord* model, ModelDrawParams* draw);

// Device buffers of a base (packed, made, filled; 0 without a device) and of a model.
int SetupModelBaseGraphics(int baseHandle);
// Texture-coordinate bits of a vertex format with `sets` four-float sets (1 to 8; 0 for none).
uint32_t ModelTexCoordFormatBits(int sets);
// Vertex stride of a buffer layout: type 0 to 2, bump 0 or 1, sets 0 to 8.
int ModelBufferStride(int type, int bump, int sets);
// Groups a base's triangle lists of type 0 to 2 into nodes of the layout
// lists (no device buffers made); 0, or -1 when a node cannot be allocated.
int PackModelBaseBuffers(ModelBaseRecord* base);
// A triangle list's vertices in the layout of its node (type, bump mapping,
// texture-coordinate sets), `stride` bytes apart; position, normal, weights and
// bones from `source` (vertices in the list's own layout: the base's, or a
// model's copy), the rest from the mesh's records.
void WriteModelBufferVertices(const ModelBaseTriangleList& list, void* vertices, int stride, const void* source);
// Frees the nodes (their device buffers must be gone) and clears the lists.
void FreeModelBaseBufferNodes(ModelBaseRecord* base);
int ReleaseModelBaseGraphics(int baseHandle);
int ReleaseModelGraphics(int modelHandle);

// Loading.
// Splits a path as LoadModel does: the folder made full (kModelPathAreaBytes;
// the current folder for a bare name; a drive root keeps its separator), the
// file name and the model name (the name up to its first ".", kModelNameBytes
// each). -1 for a path too long for them.
int SplitModelPath(const char* path, char* folder, char* fileName, char* modelName);
int LoadModelFileToMemory(const char* path, void** image, int* size);  // that path only; 0 / -1; the caller frees the block
// Exactly that path, read as LoadModel reads a model (size + 1 bytes, the last 0). 0 / -1; the caller frees.
int ReadModelFileImage(const char* path, uint8_t** image, int* size);
struct BASEIMAGE;
int LoadModelTextureImages(BASEIMAGE* colorImage, BASEIMAGE* alphaImage, const void* colorFile, int colorSize,
                           const void* alphaFile, int alphaSize, int normalMap, float bumpScale);
// A texture's files read and made into a graphic, with copies of its paths made
// relative to the model's folder; before the screen starts (a tool without a
// display) only the path copies (graph -1). Each file is looked for where its path
// names it; only when that is missing, by its bare name in the model's folder and
// then in the current folder (logged). A file found nowhere draws as the built-in
// stand-in. 0 / -1.
int LoadModelTexture(void** colorFile, int* colorSize, void** alphaFile, int* alphaSize, int* graph,
                     int* transparent, char** colorPathCopy, char** alphaPathCopy, const char* colorPath,
                     const char* alphaPath, const char* modelFolder, int normalMap, float bumpScale);
int RestoreModelTextures();  // 0
// Device buffers of every base and model thrown away (the device goes), and
// every base's buffers made again (a new device); 0.
int ReleaseAllModelGraphics();
int RestoreAllModelBases();
// The model system's owner entries on the device-resource list: the above,
// the restore making the textures first; 0.
int ReleaseModelDeviceObjects();
int RestoreModelDeviceObjects();

// Format loaders: a base handle, or negative for "not my format" or a failure.
// The image is size + 1 bytes, the last 0; a loader never frees it.
using ModelFormatLoader = int (*)(const uint8_t* image, int size, const char* path, const char* name,
                                  const char* folder);
int LoadModelFromOM1Image(const uint8_t* image, int size, const char* path, const char* name, const char* folder);
int LoadMqoModel(const uint8_t* image, int size, const char* path, const char* name, const char* folder);
int LoadXFile(const uint8_t* image, int size, const char* path, const char* name, const char* folder);
int LoadPmdModel(const uint8_t* image, int size, const char* path, const char* name, const char* folder);

struct ReadModelData;
struct ReadModelAnimKeySet;
int ConvertReadModelToModelBase(ReadModelData* data, const char* folder);  // ModelBaseHandle or -1
// Skin bones of one frame with equal offsets merged (use counts summed, every
// reference moved to the one kept), still in frame order. 0.
int OptimizeSkinningMeshInfo(ModelBaseRecord* base);
// Animation keys into the forms a base animates with; -1 when an allocation failed.
int ConvertReadModelMatrixKeys(ReadModelData* data);
// Drops keys on the line between their neighbours; mode 1 quaternion sets, 0 one-axis sets. 0 / -1.
int ReduceReadModelKeys(ReadModelData* data, ReadModelAnimKeySet* set, int mode);

// Base preparation: vertices of a triangle list in the layout of its type,
// rest and world matrices of every frame, tangents of a mesh.
int SetupTriangleListVertices(ModelBaseTriangleList* list);  // 0
// The same layout written into a model's own copy of a shaped list's vertices. 0.
int SetupModelTriangleListVertices(ModelTriangleListState* state);
void SetupModelBaseFrameMatrices(ModelBaseRecord* base);
int BuildVertexTangents(ModelBaseMesh* mesh);  // 0 / -1
// Merges positions equal in coordinates and bone pairs, then equal vertex records, of one frame. 0.
int OptimizeModelVertices(ModelBaseFrame* frame);
// A frame's normals made again with the fan walk at `angle` (radians); its
// vertex records, triangle lists, shape vertices and tangents follow. 0, or
// -1 when the model system is not started or an allocation failed (logged).
int RecalculateModelNormals(ModelBaseRecord* base, ModelBaseFrame* frame, float angle);
// Over every frame with meshes, the base's device buffers made again after:
// normals recalculated (refused while models of a shaped base exist), or
// equal positions and vertex records merged. 0 / -1.
int RecalculateModelBaseNormals(int baseHandle, float angle);
int OptimizeModelBaseVertices(int baseHandle);
// Tangent and binormal of one face along each axis from its positions and first texture coordinates.
void ComputeFaceTangent(const float* const p[3], const float u[3], const float v[3], float tangent[3], float binormal[3]);

// ---------------------------------------------------------------- inside the model system
void ResetModelTables();                                                                             // empty tables, check counter 0
void TerminateModelTables();                                                                         // deletes every model and base, frees both tables
int ForEachModelBase(int (*visit)(ModelBaseRecord* base, void* context), void* context);             // slot order; 0
int ForEachModel(int (*visit)(ModelHandleRecord* model, int handle, void* context), void* context);  // slot order; 0

}  // namespace pusher_engine
