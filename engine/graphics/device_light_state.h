// device_light_state.h - what the device's light slots hold, the ambient
// colour, and the shader constants the lights and the material fill.
//
// Fixed-function drawing reads the device's lights; the shaders read the same
// lights from the engine's constant set, kept whether or not shaders are in
// use so that a shader set switched in later finds them:
//   vertex float 1            global ambient x material ambient + emissive
//   vertex float 14 + 7i      light i: position in view space (w 1)
//                15 + 7i      direction in view space (w 0)
//                16 + 7i      cos(phi / 2), cos(theta / 2), falloff, range
//                17 + 7i      attenuation 0, 1, 2, 0
//                18 + 7i ..   ambient, diffuse, specular products with the material
//                60 + 2i, 61 + 2i, 70 + i   the light's own diffuse, specular, ambient
//                74           the device ambient colour as it is
//   vertex bool  4 + 3i       light i on (lights 0 to 3)
//                5 + 3i, 6 + 3i   light i is a point or spot light, is a spot light
//   pixel float  1, 2         material diffuse, specular (power in w)
//                9 + 3i, 10 + 3i  light i position, direction in view space
//                11 + 3i      diffuse product with the material
#pragma once

#include <cstdint>

#include "engine/graphics/device_calls.h"

namespace pusher_engine {

inline constexpr int kDeviceLightSlots = 256;  // slots whose enable state is kept
inline constexpr int kShaderLights = 4;        // lights the shader constants describe

struct DeviceLightSlots {
    DeviceLight light[kDeviceLightSlots];
    uint8_t held[kDeviceLightSlots];  // a light was sent to the slot
    uint8_t enabled[kDeviceLightSlots];
    int32_t highestEnabled;  // -1 none
    float ambient[4];        // the device ambient colour, 0..1
    int32_t vertexBool[16];  // engine copy of the light bool constants
    // Constants not yet sent: the setters only note them, the draw paths send them.
    uint8_t lightDirty[kShaderLights];   // position to attenuation, type bools, products
    uint8_t enableDirty[kShaderLights];  // the light-on bool
    int32_t productsDirty;               // global ambient and the enabled lights' products
    int32_t anyDirty;
};

// A new device: nothing is on it yet.
void ForgetDeviceLights();
// Slot `index` gets the light (its constants follow before the next draw). -1 when the device refused.
int SetDeviceLight(int index, const DeviceLight* light);
int SetDeviceLightEnable(int index, int flag);
int SetDeviceAmbient(uint32_t argb);
// Sends the light constants changed since the last draw (by the light setters,
// the material, the view matrix), computed from the state now. Every device
// draw calls it just before drawing; while the user's constant set is loaded
// they wait for a draw with the engine's set.
void SendLightConstantsIfDirty();
// Every held slot sent again (SetLight and LightEnable), the force flag's rebuild.
int ResendDeviceLights();

}  // namespace pusher_engine
