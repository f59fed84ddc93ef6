// graph_device_native.cpp - Linux stand-ins of the graphics device edge: there
// are no textures, so graphics live on the software path.
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_movie.h"
#include "engine/graphics/mask_screen.h"

int CreateGraphTexture(GraphDrawInfo*) { return -1; }
void DeferGraphTextureZeroFill(int) {}
int ZeroFillPendingGraphTextures() { return 0; }

int TransferImageToTexture(GraphDrawInfo*, const IntRect&, int, int, BASEIMAGE*, BASEIMAGE*, int, int, int) {
    return -1;
}

// No GDI here.
int TransferBitmapToGraph(int, const IntRect&, int, int, void*, void*, int, int) { return -1; }

int CopySurfaceToGraph(GraphDrawInfo*, IDirect3DSurface9*, int, int) { return -1; }

int DeviceMaxTextureSize() { return 0; }

int DeviceHasTextureFormat(int) { return 0; }

int DeviceSquareTexturesOnly() { return 0; }

void WaitWhileWindowInactive() {}

void SuppressInactiveWait(int) {}

int DeviceHasSubtractBlend() { return 0; }

int FillGraphTextures(GraphDrawInfo*, uint32_t) { return -1; }

// No device: the mask screen exists only on the software path.
int MaskDeviceBuild(int, int, int, int) { return -1; }
void MaskDeviceRelease() {}
int MaskDeviceRedirect(int) { return -1; }
int MaskDevicePrepare(const IntRect&) { return -1; }
int MaskDeviceApply(const IntRect&, int) { return -1; }
