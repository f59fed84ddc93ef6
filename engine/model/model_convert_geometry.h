// model_convert_geometry.h - the geometry steps of the conversion.
#pragma once

namespace pusher_engine {

struct ModelBaseRecord;
struct ReadModelData;

// Triangulates every mesh and makes missing normals. 0, or -1 (logged).
int PrepareReadModelMeshes(ReadModelData* data);
// Positions, normals, vertices, skin bones and triangle lists of a base whose
// frames and base meshes are made. 0, or -1 (logged).
int BuildModelBaseGeometry(ModelBaseRecord* base, ReadModelData* data);

// Floats of one key of a key kind (0 for kinds the base does not animate with).
int ReadModelKeyFloats(int kind);
// The record's animation sets into the base's (a block of the base's own). 0, or -1 (logged).
int BuildModelBaseAnimSets(ModelBaseRecord* base, const ReadModelData* data);

}  // namespace pusher_engine
