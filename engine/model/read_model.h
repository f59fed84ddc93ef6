// read_model.h - the intermediate model record that the text-format loaders fill.
//
// A loader builds one ReadModelData (on its stack) through the builders below:
// a format-neutral tree of frames, meshes, materials, textures, shapes, skin
// weights and animation. The converter turns it into a model base. Every node,
// array and string hangs from the record's private block list and goes in one
// TerminateReadModelData call, whatever road the load took.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/math3d.h"
#include "engine/model/model_blocks.h"

namespace pusher_engine {

// Fixed room of a mesh: a count beyond it is refused by the loaders.
inline constexpr int kReadModelMeshMaterialMax = 256;
inline constexpr int kReadModelMeshSkinWeightMax = 4096;
inline constexpr int kReadModelFaceCornerMax = 32;
inline constexpr int kReadModelTexCoordSets = 8;
inline constexpr int kReadModelMaterialLayerMax = 256;
// The converter carries at most this many references of one layer into the base.
inline constexpr int kModelMaterialLayerBaseMax = 8;
inline constexpr float kReadModelDefaultSmoothingAngle = 1.5207964f;  // pi/2 - 0.05

// Every node starts with these three words so lists can be walked alike.
struct ReadModelNode {
    ReadModelNode* prev;
    ReadModelNode* next;
    int32_t index;
};

struct ReadModelList {
    int32_t count;
    ReadModelNode* head;
    ReadModelNode* tail;
};

struct ReadModelMesh;
struct ReadModelFrameSubNode;

struct ReadModelFrame {
    ReadModelFrame* prev;
    ReadModelFrame* next;
    int32_t index;       // pre-order position
    int32_t onTailPath;  // the list's last frame or one of its ancestors (while the list is in order)
    const char* name;
    int32_t carried[2];  // copied unchanged into the base frame
    int32_t flag;        // default 1; the base frame gets 1 when nonzero
    Matrix4x4 matrix;    // default identity
    Vec3 translation;
    Vec3 scale;                 // default 1
    Vec3 rotation;              // angles, radians
    int32_t rotationOrder;      // orders of the rotation builders
    float quaternion[4];        // x, y, z, w; default w = 1
    void* attachment;           // attachment node or null
    int32_t maxBonesPerVertex;  // converter's
    float smoothingAngle;       // radians
    ReadModelList meshes;       // of this frame (mesh frame links)
    ReadModelList shapes;       // of this frame (shape frame links)
    ReadModelFrame* parent;
    ReadModelFrame* firstChild;
    ReadModelFrame* lastChild;
    ReadModelFrame* nextSibling;
    ReadModelFrame* prevSibling;
};

// One polygon. Its per-corner indices sit in one run of the record's corner
// pool (see SetReadModelFaceCorners): corner n's indices at [n] of each array,
// each array cornerCount long; a coordinate set past the record's
// `cornerTexCoordSets` has no array (null). A face therefore costs what its corners need;
// a plain copy of a face shares the run (give a copy its own run before
// writing its corners).
struct ReadModelFace {
    int32_t cornerCount;    // 3 to 32
    int32_t triangleCount;  // the converter sets corners - 2
    int32_t materialIndex;  // position in the mesh's own material list
    Vec3 normal;            // the converter's
    int32_t* positionIndex;
    int32_t* normalIndex;
    int32_t* colorIndex;
    int32_t* uvIndex[kReadModelTexCoordSets];
};
// Indices a corner holds: position, normal, colour and each coordinate set.
inline constexpr int kReadModelCornerWords = 3 + kReadModelTexCoordSets;
struct ReadModelData;
// Indices a corner of this record holds (see ReadModelData::cornerTexCoordSets).
int ReadModelCornerWords(const ReadModelData* data);

// A triangle of a face after TriangulateReadModelPolygons: three of the
// face's corners. Triangles name the corners' indices where the face holds
// them, so a polygon's triangles cost 8 bytes each, not a face and a run.
struct ReadModelTriangle {
    int32_t face;
    uint8_t corner[3];  // below kReadModelFaceCornerMax
    uint8_t unused;
};

struct ReadModelTexCoord {
    float u, v, unused;
};

struct ReadModelColor {
    float r, g, b, a;
};

struct ReadModelMaterial;

struct ReadModelMesh {
    ReadModelMesh* prev;
    ReadModelMesh* next;
    int32_t index;
    int32_t loaderWord;
    int32_t faceCount;
    ReadModelFace* faces;
    int32_t positionCount;
    Vec3* positions;
    int32_t normalCount;
    Vec3* normals;  // null: the converter computes them
    uint8_t* normalWork;
    int32_t colorCount;
    ReadModelColor* colors;  // null: white
    int32_t texCoordCount[kReadModelTexCoordSets];
    ReadModelTexCoord* texCoords[kReadModelTexCoordSets];
    int32_t spareWords[8];
    // The lists grow as entries come (up to their fixed room), so an empty
    // mesh costs its record alone.
    int32_t materialCount;
    ReadModelMaterial** materials;
    int32_t skinWeightCount;
    struct ReadModelSkinWeight** skinWeights;
    // Converter work.
    int32_t triangleTotal;  // triangles once triangulated (TriangulateReadModelPolygons)
    // Null while every face is a triangle: triangle t is face t, corners 0, 1, 2.
    ReadModelTriangle* triangles;
    // Three normal numbers a triangle, set by CreateReadModelNormals for a mesh of
    // polygons; null: the faces' own normal indices at the triangles' corners.
    int32_t* triangleNormals;
    uint8_t* faceKinds;
    void* materialLists;
    int32_t shapeTarget;
    int32_t* shapeTable;
    ReadModelFrame* frame;
    ReadModelMesh* nextInFrame;
    ReadModelMesh* prevInFrame;
    TrackedMemoryBlock** blocks;  // the record's block list, where the lists grow
    int32_t materialRoom;
    int32_t skinWeightRoom;
};

struct ReadModelTexture {
    ReadModelTexture* prev;
    ReadModelTexture* next;
    int32_t index;
    const char* name;
    int32_t word;
    int32_t sampler[3];     // defaults 1, 1, 2: passed to the base texture unchanged
    const char* colorPath;  // or null
    const char* alphaPath;  // or null
    int32_t normalMap;      // the colour file is a height map
    float bumpScale;
    int32_t blendValue;  // carried into each layer entry naming this texture
    int32_t layerUses;   // material layer entries naming it (SetReadModelLayerTexture)
};

// A material's texture layer: its entries grow in the record's blocks as the file
// names textures (up to kReadModelMaterialLayerMax), so a material that names none
// costs its record alone.
struct ReadModelMaterialLayer {
    int32_t count;
    int32_t room;
    ReadModelTexture** textures;
};

struct ReadModelMaterial {
    ReadModelMaterial* prev;
    ReadModelMaterial* next;
    int32_t index;
    const char* name;
    int32_t word;  // carried into the base unchanged
    ReadModelMaterialLayer layers[3];
    ReadModelColor ambient;
    ReadModelColor diffuse;  // default 1, 1, 1, 1
    ReadModelColor specular;
    ReadModelColor emissive;
    float power;
    ReadModelTexture* singleTextures[2];
    int32_t mode0;  // default 2
    int32_t mode1;  // default 1
    int32_t words[5];
    int32_t flag;   // default 1
    int32_t value;  // default 255
};

struct ReadModelShapeEntry {
    int32_t positionIndex;
    Vec3 position;
    Vec3 normal;
};

struct ReadModelFrameSubNode {
    ReadModelFrameSubNode* prev;
    ReadModelFrameSubNode* next;
    int32_t index;
    const char* name;
    ReadModelMesh* targetMesh;
    int32_t hasNormals;
    int32_t entryCount;
    ReadModelShapeEntry* entries;
    int32_t* workTable;
    ReadModelFrame* frame;
    ReadModelFrameSubNode* nextInFrame;
    ReadModelFrameSubNode* prevInFrame;
};

// An attachment a loader hangs on a frame: a name and values carried unchanged.
struct ReadModelAttachment {
    ReadModelAttachment* prev;
    ReadModelAttachment* next;
    int32_t index;
    const char* name;
    int32_t values[22];
};

struct ReadModelSkinWeight {
    Matrix4x4 offset;
    int32_t boneFrame;  // final pre-order index, -1 when no frame matched
    int32_t pairCount;
    struct Pair {
        int32_t position;
        float weight;
    } * pairs;
};

struct ReadModelAnimSet {
    ReadModelAnimSet* prev;
    ReadModelAnimSet* next;
    int32_t index;
    const char* name;
    int32_t word;
    float length;
    int32_t word2;
    int32_t noSplit;
    ReadModelList anims;  // through the animations' set links
};

struct ReadModelAnim {
    ReadModelAnimSet* set;
    ReadModelAnim* prev;
    ReadModelAnim* next;
    int32_t index;
    const char* targetName;
    int32_t targetFrame;
    float length;
    ReadModelList keySets;  // through the key sets' animation links
    ReadModelAnim* prevInSet;
    ReadModelAnim* nextInSet;
};

struct ReadModelAnimKeySet {
    ReadModelAnimKeySet* prev;
    ReadModelAnimKeySet* next;
    int32_t index;
    uint8_t kind;
    uint8_t target;
    uint8_t timed;  // 1: the keys carry their own times
    int32_t word;   // a shape key set (target 18): its shape's number among the frame's shapes
    float length;
    int32_t keyCount;
    float timeStep;
    union {
        float startTime;
        float* times;
    };
    void* keys;
    ReadModelAnimKeySet* prevInAnim;
    ReadModelAnimKeySet* nextInAnim;
};

struct ReadModelData {
    TrackedMemoryBlock* blocks;  // owns every node, array and string below
    const char* filePath;
    const char* name;
    int32_t faceWinding;     // 0: every loader here
    int32_t rebuildNormals;  // nonzero: rebuild every mesh's normals by its frame's angle
    int32_t keyDataBytes;
    int32_t converterWords[3];
    ReadModelList frames;
    ReadModelList materials;
    ReadModelList textures;
    ReadModelList meshes;
    ReadModelList shapes;
    ReadModelList attachments;
    ReadModelList animSets;
    ReadModelList anims;
    ReadModelList keySets;
    int32_t converterTotals[8];
    int32_t stringPoolBytes;  // every copied string: length + 1 rounded up to 4
    int32_t converterWords2[2];
    int32_t skinWeightCount;
    int32_t* cornerPool;      // where the next face's corner run is carved from
    int64_t cornerPoolWords;  // words left there
    int32_t framesUnordered;  // a frame went in out of pre-order: OrderReadModelFrames puts it right
    int64_t fileBytes;        // the loaded file's size, bounding its triangles; 0: no file (no bound)
    int64_t trianglesNamed;   // triangles of the faces given corner runs so far
    // Coordinate sets a face's corners hold indices for (0: all eight). A loader
    // whose format has one set says 1, so a corner costs four words, not eleven.
    int32_t cornerTexCoordSets;
    // The textures by their colour and alpha paths, so that a shared texture is found
    // in a constant number of steps, not by a walk of every texture (many materials
    // each naming a file of their own once took a quadratic walk).
    void* textureIndex;
    // Where the next node or string is carved from (AllocReadModelSmall), and its bytes left.
    uint8_t* smallPool;
    int64_t smallPoolBytes;
    int64_t smallPoolGrowth;  // the next pool block's size
};

int InitReadModelData(ReadModelData* data);       // zero-fills; 0
int TerminateReadModelData(ReadModelData* data);  // frees every block; 0
char* AddReadModelString(ReadModelData* data, const char* text);
// A frame, last among its parent's children (a root: last of all). A frame
// whose parent's subtree ends the list goes there at once, in pre-order and
// numbered; another goes to the end for now, and the list is in pre-order and
// numbered again after OrderReadModelFrames (which the converter calls). Each
// call costs a constant, amortised; the ordering is one walk.
ReadModelFrame* AddReadModelFrame(ReadModelData* data, const char* name, ReadModelFrame* parent);
// Puts the frame list in pre-order (roots in the order they came, each
// parent's children in the order they came) and numbers it from 0.
void OrderReadModelFrames(ReadModelData* data);
ReadModelMesh* AddReadModelMesh(ReadModelData* data, ReadModelFrame* frame);
void RemoveReadModelMesh(ReadModelData* data, ReadModelFrame* frame, ReadModelMesh* mesh);
ReadModelMaterial* AddReadModelMaterial(ReadModelData* data, const char* name);
// The n-th material from the head (n below 1: the head); null past the end.
ReadModelMaterial* GetReadModelMaterial(ReadModelData* data, int n);
ReadModelTexture* AddReadModelTexture(ReadModelData* data, const char* name, const char* colorPath,
                                      const char* alphaPath, int normalMap, float bumpScale, int share);
// A new node with the same fields, appended to the texture list (no layer names it yet).
ReadModelTexture* CloneReadModelTexture(ReadModelData* data, const ReadModelTexture* texture);
// Gives a texture another alpha path (a copy), so that sharing finds it by that; 0 / -1.
int SetReadModelTextureAlphaPath(ReadModelData* data, ReadModelTexture* texture, const char* alphaPath);
ReadModelFrameSubNode* AddReadModelFrameSubNode(ReadModelData* data, const char* name, ReadModelFrame* frame);
ReadModelSkinWeight* AllocReadModelBlock(ReadModelData* data);
// A new attachment in the record's list, hung on `frame` (replacing one it had).
ReadModelAttachment* AddReadModelAttachment(ReadModelData* data, const char* name, ReadModelFrame* frame);
ReadModelAnimSet* AddReadModelAnimSet(ReadModelData* data, const char* name);
ReadModelAnim* AddReadModelAnim(ReadModelData* data, ReadModelAnimSet* set);
ReadModelAnimKeySet* AddReadModelAnimKeySet(ReadModelData* data, ReadModelAnim* anim);
// Add to a mesh's lists: the entry's position, or -1 when the list is full or cannot grow
// (the loader then logs and refuses the file).
int AddReadModelMeshMaterial(ReadModelMesh* mesh, ReadModelMaterial* material);
int AddReadModelMeshSkinWeight(ReadModelMesh* mesh, ReadModelSkinWeight* weight);
// Makes `texture` the only entry of one of a material's layers (0 to 2); 0, or -1 when
// the layer's room cannot be made.
int SetReadModelLayerTexture(ReadModelData* data, ReadModelMaterial* material, int layer, ReadModelTexture* texture);

// `count` zeroed faces in one block, each with a run of `corners` corners when
// corners > 0 (0: the caller gives each face its run); null when out of memory.
ReadModelFace* AddReadModelFaces(ReadModelData* data, int count, int corners);
// Makes `corners` the face's corner count and gives it a new zeroed run of
// indices from the corner pool (the old run, if any, stays with whoever else
// holds it); 0, or -1 when out of memory or when the record's faces would fan
// out to more triangles than its file may have (ModelTrianglesOfFile; logged).
int SetReadModelFaceCorners(ReadModelData* data, ReadModelFace* face, int corners);
// Room for `corners` more corners in one block, so faces of a known total carve
// their runs from one allocation; 0, or -1 when out of memory.
int ReserveReadModelCorners(ReadModelData* data, int64_t corners);

// Triangles of a mesh: its triangle table's, or one a face while it has none.
inline int ReadModelTriangleCount(const ReadModelMesh* mesh) { return mesh->triangles ? mesh->triangleTotal : mesh->faceCount; }
// A triangulated mesh's triangle t: its face, the face corner of its corner k,
// and that corner's indices.
inline const ReadModelFace& ReadModelTriangleFace(const ReadModelMesh* mesh, int t) {
    return mesh->faces[mesh->triangles ? mesh->triangles[t].face : t];
}
inline int ReadModelTriangleCorner(const ReadModelMesh* mesh, int t, int k) {
    return mesh->triangles ? mesh->triangles[t].corner[k] : k;
}
inline int ReadModelTrianglePosition(const ReadModelMesh* mesh, int t, int k) {
    return ReadModelTriangleFace(mesh, t).positionIndex[ReadModelTriangleCorner(mesh, t, k)];
}
inline int ReadModelTriangleNormal(const ReadModelMesh* mesh, int t, int k) {
    if (mesh->triangleNormals) return mesh->triangleNormals[size_t(t) * 3 + size_t(k)];
    return ReadModelTriangleFace(mesh, t).normalIndex[ReadModelTriangleCorner(mesh, t, k)];
}

}  // namespace pusher_engine
