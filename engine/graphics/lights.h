// lights.h - light handles, the lighting switch and the lazy upload of the
// enabled lights to the device's light slots.
//
// A light is a handle of kind 0x60000000 naming a LightHandleRecord. Lights
// are only records until ApplyLights (model drawing, 3D draws) hands the
// enabled ones, in slot order, to device slots 0, 1, 2, ... and switches off
// the slots the previous upload used beyond them. A light starts enabled.
// Results: 0 / -1, or a handle / -1, unless stated.
#pragma once

#include <cstdint>

#include "engine/graphics/device_calls.h"
#include "engine/api/graphics.h"

namespace pusher_engine {

inline constexpr int kLightHandleSlots = 4096;
inline constexpr int32_t kLightHandleKind = 0x60000000;

struct LightHandleRecord {
    uint32_t check;
    int32_t handle;
    DeviceLight light;
    int32_t deviceIndex;  // -1: not on the device
    uint32_t enabled;
    uint32_t changed;  // to be sent again at the next upload
};
static_assert(sizeof(LightHandleRecord) == 124, "a light record is 124 bytes");

struct LightTable {
    LightHandleRecord* slots[kLightHandleSlots];
    int32_t liveCount;
    int32_t highWater;  // one past the highest slot in use
    int32_t nextCheck;  // 0 to 2047, wraps
    int32_t lightsChanged;
    int32_t resendAll;        // a new device: every enabled light is sent again
    int32_t usedDeviceSlots;  // by the last upload
    int32_t defaultLight;     // handle, -1 none
    int32_t lightingOff;      // the user's switch, inverted
};

int AddLightHandle();                         // an enabled light with the defaults; ends the process without memory
LightHandleRecord* GetLightData(int handle);  // null for anything but a live light
int DeleteAllLightHandles();                  // all but the default light
// The default light made again (graphics start); the old one is deleted first.
int CreateDefaultLight();
// Deletes every light, the default one last (graphics end).
void TerminateLights();

int ApplyLights();
// The re-created device gets every enabled light again at the next upload.
void FlagAllLightsForResend();

// Device slot `index`: the light sent when enabling, then switched on or off.
// Nothing without a device.
int SetDeviceLight(int index, int enable, const DeviceLight* light);

}  // namespace pusher_engine
