// mesh_gather.h - repeated rigid mesh draws gathered into few device draws.
//
// A thousand copies of one model cost a device draw per mesh each, and where
// a draw costs milliseconds (a translated Direct3D) that is the whole frame.
// So a rigid draw from device buffers is not sent at once: it waits here, and
// while the following draws repeat the waiting ones - the same meshes in the
// same order, with the same buffers, material, program and device state, only
// the world matrix differing - they wait too. A flush draws each mesh of the
// cycle for all its copies in one call (or a few, as the 16-bit indices
// allow): the vertices transformed on the CPU by each copy's world matrix,
// normals as the road itself transforms them, drawn from memory under the
// identity. A mesh that waits alone draws as it would have, from its buffers.
//
// Like the 2D vertex batch, everything else flushes first: a change of device
// state through the cache, a 2D draw, a present, a read of the draw target,
// another device, the release of the buffers.
//
// Order: the copies of one mesh keep their order. A cycle of several meshes
// (a coin's face, then its edge) draws all faces, then all edges, so it forms
// only where every mesh of it is opaque and depth tested with depth writes:
// there the nearest surface wins whatever the order (exact depth ties aside,
// which the transform's rounding leaves to chance anyway).
#pragma once

#include "engine/graphics/mesh_draw.h"

// Takes `draw` without a device call when it repeats the next mesh of the
// waiting cycle; its road then.
bool TakeRepeatedMeshDraw(const MeshDraw& draw, MeshRoad* road);
// Whether `draw` may still join the waiting draws as a new mesh of their
// first cycle (its state is then set without flushing them).
bool MeshGatherOpenTo(const MeshDraw& draw);
// After the draw's state is on the device: keeps the draw waiting (a new
// gather or a new mesh of the open cycle); false when it must draw now.
bool GatherMeshDraw(const MeshDraw& draw, MeshRoad road);
// Draws whatever waits; nothing without waiting draws.
void FlushMeshGather();
// Forgets the waiting draws unsent (the device is going).
void DropMeshGather();
bool MeshGatherPending();

// While held, state changes do not flush: the state of a draw joining the cycle.
class MeshGatherHold {
public:
    explicit MeshGatherHold(bool hold);
    ~MeshGatherHold();
    MeshGatherHold(const MeshGatherHold&) = delete;
    MeshGatherHold& operator=(const MeshGatherHold&) = delete;

private:
    bool hold_;
};

// From mesh_draw.cpp, for the flush:
// The state of `draw` up to its buffers (material, stages, programs); its road.
MeshRoad ApplyMeshDrawState(const MeshDraw& draw);
// The draw itself on the road its state chose, under its own world matrix.
MeshRoad IssueMeshDraw(const MeshDraw& draw, MeshRoad road);
// Copies of `draw` already in world space, in its buffers' layout, drawn from
// memory under the identity world (program or buffers road).
void DrawMeshCopies(const MeshDraw& draw, MeshRoad road, const void* vertices, int vertexCount,
                    const uint16_t* indices, int triangleCount);
