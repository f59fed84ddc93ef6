// graph_services_native.cpp - no device and no draw target here.
#include "engine/graphics/graphics_services.h"

int CopyDrawTargetToGraph(int, int, int, int, int) { return -1; }
