// device_light_state.cpp - device light slots, ambient colour and the light constants.
#include "engine/graphics/device_light_state.h"

#include <cmath>
#include <cstring>

#include "engine/core/math3d.h"
#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/state_cache.h"

namespace pusher_engine {

namespace {

// Mirrors the device's light slots and derives the shaders' light constants from that copy. A
// setter first draws what is pending, then updates the copy, raises dirty flags and forwards the
// call to the device, so fixed-function drawing sees the change at once. The constants wait for
// SendLightConstantsIfDirty, which computes them from the lights, material and view matrix as they
// stand at that moment, so several changes between two draws cost one computation.
// ForgetDeviceLights and ResendDeviceLights serve a change of device: one empties the bookkeeping,
// the other sends the held slots again.
bool ValidSlot(int index) { return index >= 0 && index < kDeviceLightSlots; }

void Multiply(float out[4], const float a[4], const float b[4]) {
    for (int i = 0; i < 4; ++i) out[i] = a[i] * b[i];
}

// Position (w 1) and direction (w 0) of the light seen from the camera.
void ViewSpace(const DeviceLight& l, const Matrix4x4& view, float position[4], float direction[4]) {
    Vec3 p, d;
    ModelVec3Transform(&p, &l.position, &view);
    ModelVec3TransformRotation(&d, &l.direction, &view);
    position[0] = p.x, position[1] = p.y, position[2] = p.z, position[3] = 1.0f;
    direction[0] = d.x, direction[1] = d.y, direction[2] = d.z, direction[3] = 0.0f;
}

// `first` is both the register number and the index into vertexBool, so the caller must store the
// values there before calling. With shaders off or no device nothing is sent, but the copy keeps
// the values.
void SendLightBools(int first, int count) {
    if (!g_renderer.stateCache.shadersInUse || !GetDeviceCalls()) return;
    GetDeviceCalls()->SetVertexShaderConstantB(uint32_t(first), &g_renderer.deviceLights.vertexBool[first], uint32_t(count));
}

// The shader-index inputs of the state cache follow device slots 0 to 2.
void NoteIndexInputs(int index) {
    // Slot 3 is a shader light too, but it takes no part in the shader index, so it stops here
    // with the higher slots.
    if (index >= 3) return;
    g_renderer.stateCache.lightType[index] = int32_t(g_renderer.deviceLights.light[index].type);
    g_renderer.stateCache.lightEnabled[index] = g_renderer.deviceLights.enabled[index];
}

// The light's colours times the material's: ambient, diffuse, specular.
void WriteLightProducts(int index) {
    const DeviceLight& l = g_renderer.deviceLights.light[index];
    const DeviceMaterial& m = g_renderer.stateCache.material;
    float products[3][4];
    Multiply(products[0], l.ambient, m.ambient);
    Multiply(products[1], l.diffuse, m.diffuse);
    Multiply(products[2], l.specular, m.specular);
    // Three registers from 18 + 7i close the light's block of seven: light 1 fills 25 to 27, and
    // light 2's block begins at 28.
    PutEngineVertexConstantF(18 + 7 * index, 3, &products[0][0]);
    PutEnginePixelConstantF(11 + 3 * index, 1, products[1]);
    // The light's own colours too: a mesh with its own vertex colours lights them
    // in place of the material's, which the products above already hold.
    if (index < 3) {
        float own[2][4];
        std::memcpy(own[0], l.diffuse, sizeof own[0]);
        std::memcpy(own[1], l.specular, sizeof own[1]);
        PutEngineVertexConstantF(60 + 2 * index, 2, &own[0][0]);
        PutEngineVertexConstantF(70 + index, 1, l.ambient);
    }
}

}  // namespace

// Clearing `held` is enough to retire the old lights, since the loops that resend slots or refresh
// view vectors skip slots not held. The light data, the ambient colour and vertexBool keep their
// contents.
void ForgetDeviceLights() {
    DeviceLightSlots& s = g_renderer.deviceLights;
    std::memset(s.held, 0, sizeof s.held);
    std::memset(s.enabled, 0, sizeof s.enabled);
    s.highestEnabled = -1;
    std::memset(s.lightDirty, 0, sizeof s.lightDirty);
    std::memset(s.enableDirty, 0, sizeof s.enableDirty);
    s.productsDirty = s.anyDirty = 0;
}

namespace {

// The material's and the lights' colour products into the constants.
void WriteProducts() {
    DeviceLightSlots& s = g_renderer.deviceLights;
    const DeviceMaterial& m = g_renderer.stateCache.material;
    float global[4];
    // Emissive is added after the product, so it shows even with no ambient light: ambient 0.5 x
    // material 0.8 + emissive 0.1 gives 0.5. The sum is not clamped here.
    Multiply(global, s.ambient, m.ambient);
    for (int i = 0; i < 4; ++i) global[i] += m.emissive[i];
    PutEngineVertexConstantF(1, 1, global);
    PutEngineVertexConstantF(74, 1, s.ambient);
    // A light that is off keeps stale products, which does no harm: switching it on raises
    // productsDirty, and this loop then writes them from the current material. With highestEnabled
    // at 10 the loop still ends at light 3.
    for (int i = 0; i <= s.highestEnabled && i < kShaderLights; ++i)
        if (s.enabled[i]) WriteLightProducts(i);
}

// Positions and directions of the held shader lights seen through the view matrix.
void WriteViewVectors() {
    DeviceLightSlots& s = g_renderer.deviceLights;
    // Goes by `held`, not `enabled`: switching a light on does not mark its vectors dirty, so a
    // light that is off must follow the camera too, or it would come on with an old position.
    for (int i = 0; i < kShaderLights; ++i) {
        if (!s.held[i]) continue;
        float vectors[2][4];
        ViewSpace(s.light[i], g_renderer.stateCache.deviceView, vectors[0], vectors[1]);
        PutEngineVertexConstantF(14 + 7 * i, 2, &vectors[0][0]);
        PutEnginePixelConstantF(9 + 3 * i, 2, &vectors[0][0]);
    }
}

// Shader light `index` whole: vectors, cone and attenuation, type bools, products.
void WriteLight(int index) {
    DeviceLightSlots& s = g_renderer.deviceLights;
    const DeviceLight* light = &s.light[index];
    float registers[4][4];
    ViewSpace(*light, g_renderer.stateCache.deviceView, registers[0], registers[1]);
    // phi and theta are full cone angles in radians, hence the halving: a phi of pi / 2 becomes
    // cos(pi / 4), about 0.707.
    registers[2][0] = std::cos(light->phi / 2);
    registers[2][1] = std::cos(light->theta / 2);
    registers[2][2] = light->falloff;
    registers[2][3] = light->range;
    registers[3][0] = light->attenuation0;
    registers[3][1] = light->attenuation1;
    registers[3][2] = light->attenuation2;
    registers[3][3] = 0.0f;
    PutEngineVertexConstantF(14 + 7 * index, 4, &registers[0][0]);
    PutEnginePixelConstantF(9 + 3 * index, 2, &registers[0][0]);
    // Type 1 is a point light and type 2 a spot light; a directional light leaves both bools 0.
    // For light 1 as a spot light, entries 8 and 9 become 1. Light 3 reaches entry 15, the last of
    // the array.
    s.vertexBool[5 + 3 * index] = light->type == 1 || light->type == 2 ? 1 : 0;
    s.vertexBool[6 + 3 * index] = light->type == 2 ? 1 : 0;
    SendLightBools(5 + 3 * index, 2);
    WriteLightProducts(index);
}

}  // namespace

void SendLightConstantsIfDirty() {
    DeviceLightSlots& s = g_renderer.deviceLights;
    DeviceStateCache& c = g_renderer.stateCache;
    // Changes come from two sides: the light setters raise anyDirty, while material and view
    // changes arrive as bits in lightInputsChanged.
    if (!s.anyDirty && !c.lightInputsChanged) return;
    // Leaves before any flag is cleared, so the changes stay noted for a later call.
    if (c.shadersInUse && c.loadedConstantSet != 0) return;
    for (int i = 0; i < kShaderLights; ++i) {
        if (s.lightDirty[i]) WriteLight(i);
        // The setter has already stored the new value in vertexBool; what remains is to send that
        // one bool.
        if (s.enableDirty[i]) SendLightBools(4 + 3 * i, 1);
    }
    if (s.productsDirty || (c.lightInputsChanged & kLightInputMaterial)) WriteProducts();
    if (c.lightInputsChanged & kLightInputView) WriteViewVectors();
    std::memset(s.lightDirty, 0, sizeof s.lightDirty);
    std::memset(s.enableDirty, 0, sizeof s.enableDirty);
    s.productsDirty = s.anyDirty = 0;
    c.lightInputsChanged = 0;
}

int SetDeviceLight(int index, const DeviceLight* light) {
    DeviceCalls* device = GetDeviceCalls();
    if (!device || !ValidSlot(index) || !light) return -1;
    // Batched draws were issued under the old light, so they must go out before the slot changes.
    DrawPendingDraws(true);
    DeviceLightSlots& s = g_renderer.deviceLights;
    // The copy changes before the device is asked, so a refusal by SetLight returns -1 with the
    // new light already in the copy.
    s.light[index] = *light;
    s.held[index] = 1;
    // Slots from 4 up have no shader constants and reach the device alone.
    if (index < kShaderLights) s.lightDirty[index] = 1;
    s.productsDirty = s.anyDirty = 1;
    NoteIndexInputs(index);
    // Must follow NoteIndexInputs, which stores the light type and enable state in the cache.
    RecomputeShaderIndexBases();
    return device->SetLight(uint32_t(index), light) < 0 ? -1 : 0;
}

int SetDeviceLightEnable(int index, int flag) {
    DeviceCalls* device = GetDeviceCalls();
    // There is no upper limit here, unlike in SetDeviceLight: an index of 256 or more is passed to
    // the device but not tracked in the copy.
    if (!device || index < 0) return -1;
    DrawPendingDraws(true);
    DeviceLightSlots& s = g_renderer.deviceLights;
    if (ValidSlot(index)) {
        s.enabled[index] = flag ? 1 : 0;
        // Keeps highestEnabled exact in both directions. With lights 0 and 5 on, switching 5 off
        // walks down over 4 to 1 and stops at 0; with none left on it ends at -1.
        if (flag && index > s.highestEnabled) s.highestEnabled = index;
        while (s.highestEnabled >= 0 && !s.enabled[s.highestEnabled]) --s.highestEnabled;
        if (index < kShaderLights) {
            s.vertexBool[4 + 3 * index] = flag ? 1 : 0;
            s.enableDirty[index] = 1;
        }
        NoteIndexInputs(index);
    }
    s.productsDirty = s.anyDirty = 1;
    RecomputeShaderIndexBases();
    return device->LightEnable(uint32_t(index), flag ? 1 : 0) < 0 ? -1 : 0;
}

int SetDeviceAmbient(uint32_t argb) {
    DeviceLightSlots& s = g_renderer.deviceLights;
    // Unpacks 0xAARRGGBB into red, green, blue, alpha order: 0xFF804020 becomes about 0.502,
    // 0.251, 0.125 and 1.0. This happens before the device check, so the colour is kept even
    // without a device.
    s.ambient[0] = float(argb >> 16 & 0xFF) / 255.0f;
    s.ambient[1] = float(argb >> 8 & 0xFF) / 255.0f;
    s.ambient[2] = float(argb & 0xFF) / 255.0f;
    s.ambient[3] = float(argb >> 24 & 0xFF) / 255.0f;
    if (!GetDeviceCalls()) return 0;
    DrawPendingDraws(true);
    s.productsDirty = s.anyDirty = 1;
    return SetRenderStateCached(d3d::kRsAmbient, argb, true);
}

int ResendDeviceLights() {
    DeviceCalls* device = GetDeviceCalls();
    if (!device) return 0;
    DeviceLightSlots& s = g_renderer.deviceLights;
    int result = 0;
    for (int i = 0; i < kDeviceLightSlots; ++i) {
        if (!s.held[i]) continue;
        // A refused slot makes the result -1 but does not stop the loop, so the remaining lights
        // still reach the device.
        if (device->SetLight(uint32_t(i), &s.light[i]) < 0) result = -1;
        if (device->LightEnable(uint32_t(i), s.enabled[i]) < 0) result = -1;
    }
    return result;
}

}  // namespace pusher_engine
