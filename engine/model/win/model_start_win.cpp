// model_start_win.cpp - the model system starts only beside a Direct3D device.
#include "engine/graphics/graphics.h"
#include "engine/model/model.h"
#include "engine/model/model_testing.h"

int InitializeModelSystem() { return StartModelSystem(HasDirect3DDevice()); }
