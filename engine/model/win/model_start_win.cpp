// model_start_win.cpp - the model system starts only beside a Direct3D device.
#include "engine/graphics/graphics.h"
#include "engine/model/model.h"

namespace pusher_engine {

int InitializeModelSystem() { return StartModelSystem(HasDirect3DDevice()); }

}  // namespace pusher_engine
