// model_placeholder.cpp - model entries until models are built: each logs once and fails.
#include "engine/core/not_built_log.h"
#include "engine/model/model.h"

namespace {
constexpr char kModels[] = "models";
}

int InitializeModelSystem() { NOT_BUILT(kModels, -1); }
int TerminateModelSystem() { NOT_BUILT(kModels, -1); }
