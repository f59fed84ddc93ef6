// model_testing.h - test hooks of the model system (included only by tests).
#pragma once

#include <cstdint>

#include "engine/model/model.h"           // StartModelSystem
#include "engine/model/model_internal.h"  // ReadModelInspector

using namespace pusher_engine;

int GetModelCheckCounterForTest();
int GetModelTableUsedForTest();
int GetModelBaseTableUsedForTest();

// Called with the filled intermediate record as the conversion begins (null removes it).
void SetReadModelInspectorForTest(ReadModelInspector inspector, void* context);

// Frames whose world matrix was computed since the program started.
int GetModelFramesRecomputedForTest();

// Links walked placing frames in the intermediate record and ordering them, since the start.
int64_t GetReadModelFrameLinkStepsForTest();

// Steps of mesh preparation since the program started: faces the smoothing walk
// weighed, probes of the conversion's vertex table.
int64_t GetModelMeshPrepareStepsForTest();

// IK link steps the PMD solver took since the program started.
int64_t GetPmdIkStepsForTest();
// Work units of PMD motion baking (bone matrices composed or inverted) since the program started.
int64_t GetPmdBakeWorkForTest();

// The conversion's vertex-optimisation switch (off: no engine call sets it).
void SetModelVertexOptimizationForTest(int on);
