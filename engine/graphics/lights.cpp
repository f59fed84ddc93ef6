// lights.cpp - the light table and the upload of enabled lights to device slots.
#include "engine/graphics/lights.h"

#include <cstring>

#include "engine/core/math3d.h"
#include "engine/core/tracked_heap.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/handle_slots.h"
#include "engine/graphics/mesh_gather.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/state_cache.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Keeps lights as heap records in a handle table and brings the device into line only when
// ApplyLights runs. Adding, moving, switching or deleting a light edits its record or the table
// and raises lightsChanged; a record's own changed flag marks it for sending. ApplyLights then
// packs the enabled records into device slots from 0 upward and clears the flags.
void SetColor(float out[4], float value) { out[0] = out[1] = out[2] = out[3] = value; }

}  // namespace

// The type is not set here: AddPointLight and AddDirectionalLight look the new record up through
// its handle and fill in type, position or direction. Those later writes need no flag of their
// own, because the record already starts as changed.
int AddLightHandle() {
    LightTable& t = g_renderer.lights;
    int slot = FreeHandleSlot(t.slots, kLightHandleSlots, t.highWater);
    // Every slot in use: the engine's own table is full, as when memory runs out.
    if (slot < 0) GraphicsFatal("ライト用のメモリの確保に失敗しました");
    auto* r = static_cast<LightHandleRecord*>(TrackedCalloc(sizeof(LightHandleRecord), __FILE__, __LINE__));
    if (!r) GraphicsFatal("ライト用のメモリの確保に失敗しました");
    DeviceLight& l = r->light;
    SetColor(l.diffuse, 1.0f);
    SetColor(l.specular, 1.0f);
    SetColor(l.ambient, 0.33f);
    l.range = 2000.0f;
    l.falloff = 1.0f;
    l.attenuation0 = 0.1f;
    l.theta = 2.0f;
    l.phi = 2.0f;
    r->deviceIndex = -1;
    PlaceHandleRecord(t, r, slot, kLightHandleKind);
    r->enabled = 1;
    r->changed = 1;
    t.lightsChanged = 1;
    return r->handle;
}

LightHandleRecord* GetLightData(int handle) {
    return LookUpHandle(g_renderer.lights.slots, kLightHandleSlots, kLightHandleKind, handle);
}

}  // namespace pusher_engine

int AddPointLight(float x, float y, float z, float range, float attenuation0, float attenuation1, float attenuation2) {
    int handle = AddLightHandle();
    LightHandleRecord* r = GetLightData(handle);
    if (!r) return -1;
    DeviceLight& l = r->light;
    l.type = 1;
    l.position = Vec3{x, y, z};
    l.range = range;
    l.attenuation0 = attenuation0;
    l.attenuation1 = attenuation1;
    l.attenuation2 = attenuation2;
    return handle;
}

int AddDirectionalLight(float x, float y, float z) {
    int handle = AddLightHandle();
    LightHandleRecord* r = GetLightData(handle);
    if (!r) return -1;
    r->light.type = 3;
    Vec3NormalizeXYZ(&r->light.direction, x, y, z);
    return handle;
}

int EnableLightHandle(int handle, int flag) {
    LightHandleRecord* r = GetLightData(handle);
    if (!r) return -1;
    uint32_t enabled = flag ? 1 : 0;
    // Setting the state a light already has raises no flag, so the next ApplyLights can still
    // return early.
    if (r->enabled == enabled) return 0;
    r->enabled = enabled;
    // A disabled light gives up its device slot; ApplyLights passes over it and moves later lights
    // down.
    if (!enabled) r->deviceIndex = -1;
    r->changed = 1;
    g_renderer.lights.lightsChanged = 1;
    return 0;
}

int MoveLightHandle(int handle, float x, float y, float z) {
    LightHandleRecord* r = GetLightData(handle);
    if (!r) return -1;
    r->light.position = Vec3{x, y, z};
    r->changed = 1;
    g_renderer.lights.lightsChanged = 1;
    return 0;
}

int DeleteLightHandle(int handle) {
    LightHandleRecord* r = GetLightData(handle);
    if (!r) return -1;
    LightTable& t = g_renderer.lights;
    int slot = handle & 0xFFFF;
    // The count is lowered and the slot emptied first, because LoweredHighWater reads both. With
    // lights in slots 0, 1 and 4 the mark is 5; deleting slot 4 walks down over the empty 3 and 2
    // and leaves 2.
    --t.liveCount;
    t.slots[slot] = nullptr;
    t.highWater = LoweredHighWater(t.slots, slot, t.highWater, t.liveCount);
    TrackedFree(r);
    if (handle == t.defaultLight) t.defaultLight = -1;
    t.lightsChanged = 1;
    return 0;
}

namespace pusher_engine {

int DeleteAllLightHandles() {
    LightTable& t = g_renderer.lights;
    // Going downward is needed: each delete may lower highWater, but the slots still to visit lie
    // below it.
    for (int slot = t.highWater - 1; slot >= 0; --slot) {
        LightHandleRecord* r = t.slots[slot];
        if (r && r->handle != t.defaultLight) DeleteLightHandle(r->handle);
    }
    return 0;
}

}  // namespace pusher_engine

int EnableDefaultLight(int flag) { return EnableLightHandle(g_renderer.lights.defaultLight, flag); }

namespace pusher_engine {

int CreateDefaultLight() {
    if (g_renderer.lights.defaultLight != -1) DeleteLightHandle(g_renderer.lights.defaultLight);
    g_renderer.lights.defaultLight = AddDirectionalLight(1.0f, -1.0f, 1.0f);
    return g_renderer.lights.defaultLight;
}

void TerminateLights() {
    DeleteAllLightHandles();
    if (g_renderer.lights.defaultLight != -1) DeleteLightHandle(g_renderer.lights.defaultLight);
    // The next upload then has no old device slots to switch off.
    g_renderer.lights.usedDeviceSlots = 0;
}

}  // namespace pusher_engine

int SetLightingSwitch(int flag) {
    FlushMeshGather();  // waiting draws were lit by the old switch
    g_renderer.lights.lightingOff = flag ? 0 : 1;
    SetLightingEnable(flag);
    g_renderer.lights.lightsChanged = 1;
    return 0;
}

namespace pusher_engine {

// The lighting switch is sent on every call, the lights only after a change. Example: A, B and C
// hold device slots 0, 1 and 2 and B is disabled. A still matches slot 0 and is not sent, C has
// index 2 but is now due at 1 and is sent there, and the final loop switches slot 2 off.
int ApplyLights() {
    LightTable& t = g_renderer.lights;
    SetLightingEnable(t.lightingOff ? 0 : 1);
    if (!t.lightsChanged && !t.resendAll) return 0;
    int n = 0;
    int seen = 0;
    // Counting live records ends the walk at the last one, before any empty slots above it.
    for (int slot = 0; slot < t.highWater && seen < t.liveCount; ++slot) {
        LightHandleRecord* r = t.slots[slot];
        if (!r) continue;
        ++seen;
        if (!r->enabled) continue;
        if (r->deviceIndex != n || r->changed || t.resendAll) {
            r->deviceIndex = n;
            r->changed = 0;
            SetDeviceLight(n, 1, &r->light);
        }
        ++n;
    }
    for (int i = n; i < t.usedDeviceSlots; ++i) SetDeviceLight(i, 0, nullptr);
    t.usedDeviceSlots = n;
    t.lightsChanged = 0;
    t.resendAll = 0;
    return 0;
}

void FlagAllLightsForResend() {
    // Overrides the deviceIndex and changed tests, which describe what the former device was
    // given.
    g_renderer.lights.resendAll = 1;
    g_renderer.lights.lightsChanged = 1;
}

int SetDeviceLight(int index, int enable, const DeviceLight* light) {
    // Without a device this reports success and ApplyLights still clears its flags, so a device
    // made later gets the lights only after FlagAllLightsForResend.
    if (!GetDeviceCalls()) return 0;
    int result = 0;
    if (enable && light && SetDeviceLight(index, light) != 0) result = -1;
    if (SetDeviceLightEnable(index, enable) != 0) result = -1;
    return result;
}

}  // namespace pusher_engine
