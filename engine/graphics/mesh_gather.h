// mesh_gather.h - repeated rigid mesh draws gathered into few device draws.
//
// A thousand copies of one model, or a scene of many small models, cost a
// device draw per mesh each, and where a draw costs milliseconds (a translated
// Direct3D) that is the whole frame. So a rigid draw from device buffers is
// not sent at once: it waits here with the following ones. Draws of one state
// (material, program, layout; only the mesh and the world matrix differing)
// go in one call (or a few, as the 16-bit indices allow): the vertices
// transformed on the CPU by each draw's world matrix, normals as the road
// itself transforms them, drawn from memory under the identity. A draw alone
// in its state draws as it would have, from its buffers.
//
// Like the 2D vertex batch, everything else flushes first: a change of device
// state through the cache, a 2D draw, a present, a read of the draw target,
// another device, the release of the buffers.
//
// Order: draws of one state keep their order. Draws of several states wait
// together only where every draw is opaque and depth tested with depth writes
// (there the nearest surface wins whatever the order, exact depth ties aside,
// which the transform's rounding leaves to chance anyway) and the states differ
// only in what each sets in full (colours, switches, textures): the flush then
// draws state by state in the order the states came, and leaves the state set
// last on the device as it was.
#pragma once

#include "engine/graphics/mesh_draw.h"

namespace pusher_engine {

// Takes `draw` without a device call or state change when its state is the
// last waiting draw's, or where order is free another waiting one's; its
// road then.
bool TakeRepeatedMeshDraw(const MeshDraw& draw, MeshRoad* road);
// Whether `draw` may join the waiting draws under a state of its own (its
// state is then set without flushing them).
bool MeshGatherOpenTo(const MeshDraw& draw);
// After the draw's state is on the device: keeps the draw waiting (the first,
// or one the waiting draws are open to); false when it must draw now.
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

}  // namespace pusher_engine
