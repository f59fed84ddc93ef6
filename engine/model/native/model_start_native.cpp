// model_start_native.cpp - no Direct3D device on Linux: the model system stays
// unstarted (tests start it through StartModelSystem).
#include "engine/model/model.h"

namespace pusher_engine {

int InitializeModelSystem() { return StartModelSystem(0); }

}  // namespace pusher_engine
