// graph_services_native.cpp - no device and no draw target here.
#include "engine/graphics/graphics_services.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names
int CopyDrawTargetToGraph(int, int, int, int, int) { return -1; }
