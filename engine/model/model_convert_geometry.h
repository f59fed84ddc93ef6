// model_convert_geometry.h - the geometry steps of the conversion.
#pragma once

struct ModelBaseRecord;
struct ReadModelData;

// Triangulates every mesh and makes missing normals. 0, or -1 (logged).
int PrepareReadModelMeshes(ReadModelData* data);
// Positions, normals, vertices, skin bones and triangle lists of a base whose
// frames and base meshes are made. 0, or -1 (logged).
int BuildModelBaseGeometry(ModelBaseRecord* base, ReadModelData* data);
