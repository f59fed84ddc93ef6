// graph_services_native.cpp - no device and no draw target here.
#include "engine/graphics/graphics_services.h"

int CopyDrawTargetToGraph(int, int, int, int, int) { return -1; }
void* CreateDeviceVertexBuffer(uint32_t, uint32_t, uint32_t, uint32_t) { return nullptr; }
void* CreateDeviceIndexBuffer(uint32_t, uint32_t, uint32_t, uint32_t) { return nullptr; }
void* LockDeviceVertexBuffer(void*, uint32_t) { return nullptr; }
void* LockDeviceIndexBuffer(void*, uint32_t) { return nullptr; }
int UnlockDeviceVertexBuffer(void*) { return -1; }
int UnlockDeviceIndexBuffer(void*) { return -1; }
void ReleaseDeviceBuffer(void*) {}
