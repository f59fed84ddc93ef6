// model_geometry.h - the geometric steps of turning an intermediate record
// into a model base: polygons into triangles, smoothed normals, skinning kinds
// and bone palettes of triangle lists, frame-matrix decomposition.
#pragma once

#include <cstdint>

#include "engine/core/math3d.h"

namespace pusher_engine {

struct ReadModelData;
struct ReadModelMesh;

// The most triangles the faces of a model file of `fileBytes` bytes may fan out to:
// 65,536, and one more for every 8 bytes of the file. A face of many corners names a
// triangle for each corner past its second in as little as 2 bytes of text, and every
// triangle with corners of its own costs a few hundred bytes of vertices, normals and
// lists once made; a real model spends 15 bytes or more of its file on a triangle
// (three 16-bit corners alone take 6). A file past it is refused (logged).
inline constexpr int64_t kModelTrianglesFree = 65536;
inline constexpr int64_t kModelFileBytesPerTriangle = 8;
inline constexpr int64_t ModelTrianglesOfFile(int64_t fileBytes) { return kModelTrianglesFree + fileBytes / kModelFileBytesPerTriangle; }

// Makes the mesh's triangle table (see ReadModelTriangle): a face of more than
// three corners becomes a zig-zag strip whose first triangle is (c0, c1, cn-1)
// and keeps the face's number, the rest following all faces. A mesh of
// triangles alone gets no table. 1, or 0 when out of memory (logged).
int TriangulateReadModelPolygons(ReadModelData* data, ReadModelMesh* mesh);

// Positions within 1e-5 on every axis and moved by the same skin-weight
// records with the same weights become the first of them: faces and skin
// pairs follow (the removed positions' pairs weigh 0), shape entries on a
// removed position are dropped. Runs during conversion only while the
// vertex-optimisation switch is on. True (no failure path allocates here).
bool OptimizeReadModelVertices(ReadModelData* data, ReadModelMesh* mesh);
int IsModelVertexOptimizationOn();

// One normal per triangle corner, then corners around one position that are joined
// across shared edges by triangles bent less than the frame's smoothing angle share
// the normalised sum of their normals. A mesh with a triangle table gets its
// triangles' normal numbers (triangleNormals); a mesh of triangles alone, its
// faces' normal indices.
// An edge held by more than 16 faces joins none, and a fan ends at a corner an
// earlier fan took, so the walk stays linear in the corners.
bool CreateReadModelNormals(ReadModelData* data, ReadModelMesh* mesh);

// Steps of mesh preparation (faces weighed by the smoothing walk, probes of
// the conversion's vertex table), counted for the tests' bounds on work.
void AddModelMeshPrepareSteps(int64_t steps);

// Skinning kind of a face from the most bones on any one corner:
// 0 none, 1 one to four, 2 five to eight, 3 nine or more.
int TriangleKindOfBoneCount(int mostBonesOnOneCorner);

// A triangle list being planned: its bone palette and its triangles.
inline constexpr int kTriangleListPaletteMax = 54;
inline constexpr int kTriangleListIndexLimit = 0xFFFF;  // a list stays below this many indices
struct TriangleListPlan {
    int32_t boneCount;
    uint16_t bones[kTriangleListPaletteMax];
    int32_t triangleCount;
};

// Places a skinned face (its bone set, its triangles) into one of the plans,
// opening new plans as needed: first a plan that already holds all its bones,
// then one that can take the missing ones. Every pass keeps a plan's indices
// below the limit. Returns the plan index, or -1 when a face alone needs more
// bones than one palette holds or more plans than `capacity`.
int PlaceSkinnedFace(TriangleListPlan* plans, int* planCount, int capacity, const uint16_t* bones, int boneCount,
                     int triangles);
// Lists that rigid (and kind-3) triangles of one material need: ceil(3t / 65535).
int RigidTriangleListCount(int triangles);

// out = S . R(order) . E . T with row vectors; E the XYZ rotation of `extra`
// when given. -1 for an order above 5.
int CreateTransformMatrix(const Vec3* rotation, const Vec3* scale, const Vec3* translation, const Vec3* extra,
                          Matrix4x4* out, int order);
// 1 when every element of b's upper-left 3x3 lies within a +- tolerance.
int CompareRotationWithEpsilon(const Matrix4x4* a, const Matrix4x4* b, float tolerance);

// Splits a frame matrix into translation, rotation angles with their order and
// scale. `translation` and `scale` hold the read values on entry: the
// translation is replaced by a nonzero fourth row, the scale only when the
// matrix's differs from 1 by more than 1e-5 on some axis, and the rotation
// and order only when the matrix rotates (an identity keeps the read angles).
void DecomposeFrameMatrix(const Matrix4x4* matrix, Vec3* translation, Vec3* scale, Vec3* rotation, int* order);

}  // namespace pusher_engine
