// model_start_native.cpp - no Direct3D device on Linux: the model system stays
// unstarted (tests start it through StartModelSystem).
#include "engine/model/model.h"

int InitializeModelSystem() { return StartModelSystem(0); }
