// graph_device_native.cpp - Linux stand-ins of the graphics device edge: there
// are no textures, so graphics live on the software path.
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graph_create.h"

int CreateGraphTexture(GraphDrawInfo*) { return -1; }

int TransferImageToTexture(GraphDrawInfo*, const IntRect&, int, int, BASEIMAGE*, BASEIMAGE*, int, int, int) {
    return -1;
}

int DeviceMaxTextureSize() { return 0; }

int DeviceSquareTexturesOnly() { return 0; }

void WaitWhileWindowInactive() {}

int DeviceHasSubtractBlend() { return 0; }

int FillGraphTextures(GraphDrawInfo*, uint32_t) { return -1; }
