// model_pending.cpp - entries of the model system that are not built yet.
//
// The other format loaders answer "not my format" until they land, so that
// LoadModel's loader order already holds.
#include "engine/model/model.h"

int LoadModelFromOM1Image(const uint8_t*, int, const char*, const char*, const char*) { return -1; }

