// graph_device_native.cpp - Linux stand-in of the GDI upload: there are no
// bitmaps here. (The device itself is reached through the device table, which
// stays empty here.)
#include "engine/graphics/graph_create.h"

namespace pusher_engine {

int TransferBitmapToGraph(int, const IntRect&, int, int, void*, void*, int, int) { return -1; }

}  // namespace pusher_engine
