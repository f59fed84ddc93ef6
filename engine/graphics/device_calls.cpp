// device_calls.cpp - the current device and the scene bracket.
#include "engine/graphics/device_calls.h"

#include "engine/graphics/mesh_gather.h"

namespace pusher_engine {

namespace {

DeviceCalls* g_device = nullptr;
int g_inScene = 0;
SceneCounters g_sceneCounters{};

}  // namespace

DeviceCalls* GetDeviceCalls() { return g_device; }

void SetDeviceCalls(DeviceCalls* device) {
    // Waiting mesh draws belong to the device they were made on; a device that is going takes them along.
    if (device != g_device) {
        if (device && g_device)
            FlushMeshGather();
        else
            DropMeshGather();
    }
    g_device = device;
}

int DeviceMaxTextureSize() { return g_device ? g_device->MaxTextureSize() : 0; }

int DeviceHasTextureFormat(int formatIndex) { return g_device ? g_device->HasTextureFormat(formatIndex) : 0; }

int DeviceSquareTexturesOnly() { return g_device ? g_device->SquareTexturesOnly() : 0; }

int DeviceHasSubtractBlend() { return g_device ? g_device->HasSubtractBlend() : 0; }

int BeginDeviceScene() {
    if (!g_device || g_inScene) return 0;
    g_device->BeginScene();
    g_inScene = 1;
    g_sceneCounters = SceneCounters{};
    return 0;
}

int EndDeviceScene() {
    if (!g_inScene) return 0;
    if (g_device) g_device->EndScene();
    g_inScene = 0;
    return 0;
}

int IsDeviceSceneOpen() { return g_inScene; }

SceneCounters& GetSceneCounters() { return g_sceneCounters; }

void ForgetDeviceScene() { g_inScene = 0; }

}  // namespace pusher_engine
