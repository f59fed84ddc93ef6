// model_testing.cpp - the test hooks of the model system (model_testing.h).
#include "testing/model/model_testing.h"

#include "engine/model/model_internal.h"

using namespace pusher_engine;

// Gives tests the model system's counters and switches by forwarding to the engine. Nothing is
// reset here, so a test measures one operation by the difference between two readings.
int GetModelCheckCounterForTest() { return GetModelTableCounts().check; }
// Each table getter fetches the counts anew and picks one field, so two calls are two readings,
// not one snapshot.
int GetModelTableUsedForTest() { return GetModelTableCounts().modelsUsed; }
int GetModelBaseTableUsedForTest() { return GetModelTableCounts().basesUsed; }

void SetReadModelInspectorForTest(ReadModelInspector inspector, void* context) {
    SetReadModelInspector(inspector, context);
}

int GetModelFramesRecomputedForTest() { return GetModelFramesRecomputed(); }
int64_t GetReadModelFrameLinkStepsForTest() { return GetReadModelFrameLinkSteps(); }
int64_t GetModelMeshPrepareStepsForTest() { return GetModelMeshPrepareSteps(); }
int64_t GetPmdIkStepsForTest() { return GetPmdIkSteps(); }
int64_t GetPmdBakeWorkForTest() { return GetPmdBakeWork(); }
void SetModelVertexOptimizationForTest(int on) { SetModelVertexOptimization(on); }
