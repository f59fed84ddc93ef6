// model_testing.h - test hooks of the model system (included only by tests).
#pragma once

#include "engine/model/model.h"  // StartModelSystem

int GetModelCheckCounterForTest();
int GetModelTableUsedForTest();
int GetModelBaseTableUsedForTest();

// Called with the filled intermediate record as the conversion begins (null removes it).
struct ReadModelData;
using ReadModelInspector = void (*)(const ReadModelData* data, void* context);
void SetReadModelInspectorForTest(ReadModelInspector inspector, void* context);

// Frames whose world matrix was computed since the program started.
int GetModelFramesRecomputedForTest();

// Attaches an animation set to a model as an attaching call would: a slot in
// use, the frames' slot entries with the blend rate, cursors at `time`. The
// set must outlive the slot. The slot number, or -1.
struct ModelAnimSetBase;
int AttachModelAnimationForTest(int modelHandle, const ModelAnimSetBase* set, float time, float blendRate);
int SetModelAnimationTimeForTest(int modelHandle, int slot, float time);  // 0 / -1

// The conversion's vertex-optimisation switch (off: no engine call sets it).
void SetModelVertexOptimizationForTest(int on);
