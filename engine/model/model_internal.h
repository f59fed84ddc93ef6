// model_internal.h - seams of the model system for what watches or steers it from outside the
// production code (the test hooks of model_testing.h are built on these). Internal.
#pragma once

#include <cstdint>

namespace pusher_engine {

// model_handles.cpp
struct ModelTableCounts {
    int check;       // the check counter the next handle takes
    int modelsUsed;  // slots in use in the model table
    int basesUsed;   // slots in use in the model-base table
};
ModelTableCounts GetModelTableCounts();

// model_convert.cpp
// Called with the filled intermediate record as the conversion begins (null removes it).
struct ReadModelData;
using ReadModelInspector = void (*)(const ReadModelData* data, void* context);
void SetReadModelInspector(ReadModelInspector inspector, void* context);

// model_matrices.cpp: frames whose world matrix was computed since the program started.
int GetModelFramesRecomputed();
// read_model.cpp: links walked placing frames in the intermediate record and ordering them.
int64_t GetReadModelFrameLinkSteps();
// pmd_ik.cpp: IK link steps the PMD solver took since the program started.
int64_t GetPmdIkSteps();
// pmd_ik.cpp: work units (matrices composed or inverted, see SpendPmdWork) baking spent since the start.
int64_t GetPmdBakeWork();
// model_geometry.cpp: steps of mesh preparation (the smoothing walk's faces weighed, vertex-table probes).
int64_t GetModelMeshPrepareSteps();
// model_geometry.cpp: the conversion's vertex-optimisation switch (no engine call sets it).
void SetModelVertexOptimization(int on);

}  // namespace pusher_engine
