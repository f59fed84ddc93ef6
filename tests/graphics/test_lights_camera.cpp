// Light handles and their upload to device slots, the camera placed by angles,
// the fog setters, the 3D part of a draw's state, and the shader vertex
// declarations, against a recording device.
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/math3d.h"
#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/camera_view.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_3d.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/projection.h"
#include "engine/graphics/shader_declarations.h"
#include "engine/graphics/state_cache.h"
#include "graphics/recording_device.h"
#include "testing/graphics/renderer_testing.h"

using namespace pusher_engine;

namespace {

// An empty light table over a recording device.
struct LightFixture {
    RecordingDevice device;
    // Clear comes last so that whatever attaching the device records is dropped and the counts in
    // a test start from zero.
    LightFixture() {
        SetLogFolder(".");
        OpenLogFile();
        TerminateLights();
        TestRenderer().lights = LightTable{};
        // Valid light handles are not negative, so -1 can stand for having no default light.
        TestRenderer().lights.defaultLight = -1;
        ResetCameraTransforms();
        AttachRecordingDevice(device);
        device.Clear();
    }
    // The destructor body runs while the device member still exists, so the engine lets go of it
    // before it is destroyed. It also runs when a REQUIRE throws, and it puts shadersInUse back to
    // 0 for the tests that turn it on.
    ~LightFixture() {
        TerminateLights();
        TestRenderer().stateCache.shadersInUse = 0;
        SetDeviceCalls(nullptr);
        ForgetDeviceScene();
    }
};

// The tolerance is absolute and inclusive, and a NaN on either side fails. Callers working with
// coordinates of 10 or more pass a wider one than the default.
bool Near(float a, float b, float tolerance = 1e-5f) { return std::fabs(a - b) <= tolerance; }

// The view-space point of a world point.
Vec3 ViewOf(const Matrix4x4& view, Vec3 p) {
    Vec3 out;
    ModelVec3Transform(&out, &p, &view);
    return out;
}

}  // namespace

TEST_CASE("a new light is enabled at once with the listed defaults; the same flag twice changes nothing") {
    LightFixture f;
    // The arguments run x, y, z, range, then the constant, linear and quadratic attenuation, so
    // 0.002 is expected in attenuation1.
    int point = AddPointLight(320.0f, 1000.0f, 600.0f, 500.0f, 0.0f, 0.002f, 0.0f);
    REQUIRE(point >= 0);
    // Bits 27 to 30 mark the handle as a light. Below them lie an 11-bit check value in bits 16 to
    // 26 and the table slot in the low 16 bits.
    CHECK((point & 0x78000000) == 0x60000000);
    LightHandleRecord* r = GetLightData(point);
    REQUIRE(r);
    CHECK(r->enabled == 1);
    // Being enabled and having a device slot are separate things: the index stays -1 until
    // ApplyLights hands out a slot.
    CHECK(r->deviceIndex == -1);
    // Direct3D numbers light types 1 for point, 2 for spot and 3 for directional.
    CHECK(r->light.type == 1);
    CHECK(r->light.position.x == 320.0f);
    CHECK(r->light.range == 500.0f);
    CHECK(r->light.attenuation1 == 0.002f);
    CHECK(r->light.diffuse[0] == 1.0f);
    CHECK(r->light.specular[3] == 1.0f);
    CHECK(r->light.ambient[1] == 0.33f);
    CHECK(r->light.falloff == 1.0f);
    CHECK(r->light.theta == 2.0f);
    CHECK(r->light.phi == 2.0f);

    ApplyLights();
    CHECK(f.device.Count("SetLight", 0, 1) == 1);
    CHECK(f.device.Count("LightEnable", 0, 1) == 1);
    CHECK(r->deviceIndex == 0);

    f.device.Clear();
    // Repeating the flag counts as success but must not set lightsChanged, otherwise the
    // ApplyLights below would send the same light again.
    CHECK(EnableLightHandle(point, 1) == 0);
    CHECK(TestRenderer().lights.lightsChanged == 0);
    ApplyLights();
    CHECK(f.device.Count("SetLight") == 0);
    CHECK(f.device.Count("LightEnable") == 0);
}

TEST_CASE("with lights 0, 1 and 2 on and 1 switched off, light 2 moves to device slot 1 and slot 2 goes off") {
    LightFixture f;
    int a = AddDirectionalLight(0, -1, 0);
    int b = AddPointLight(1, 2, 3, 100, 0, 1, 0);
    int c = AddPointLight(4, 5, 6, 200, 0, 1, 0);
    // The lights take device slots in table order: a gets 0, b gets 1 and c gets 2.
    ApplyLights();
    CHECK(f.device.Count("LightEnable", 2, 1) == 1);

    f.device.Clear();
    // The recorded light values are emptied as well as the calls, so that lights[0] below is the
    // first light sent after b goes off.
    f.device.lights.clear();
    REQUIRE(EnableLightHandle(b, 0) == 0);
    ApplyLights();
    // Light 0 stays where it was; nothing about it is sent.
    CHECK(f.device.Count("SetLight", 0) == 0);
    REQUIRE(f.device.Count("SetLight", 1) == 1);
    REQUIRE(f.device.lights.size() == 1);
    CHECK(f.device.lights[0].position.x == 4.0f);  // light c
    CHECK(f.device.lights[0].range == 200.0f);
    CHECK(f.device.Count("LightEnable", 1, 1) == 1);
    // The slot c left has to be switched off explicitly. A device light stays on until told
    // otherwise, so c would shine from slots 1 and 2 at once.
    CHECK(f.device.Count("LightEnable", 2, 0) == 1);
    CHECK(GetLightData(c)->deviceIndex == 1);
    // A disabled light keeps its record and its handle and gives up only its device slot.
    CHECK(GetLightData(b)->deviceIndex == -1);
    CHECK(GetLightData(a)->deviceIndex == 0);
    CHECK(TestRenderer().lights.usedDeviceSlots == 2);

    // A moved light is sent again in its slot.
    f.device.Clear();
    REQUIRE(MoveLightHandle(c, 7, 8, 9) == 0);
    ApplyLights();
    CHECK(f.device.Count("SetLight", 1) == 1);
    // The count over all slots equals the count for slot 1, which shows that moving c did not
    // resend a.
    CHECK(f.device.Count("SetLight") == 1);
}

TEST_CASE("the default light shines along (1, -1, 1) normalised and is switched by EnableDefaultLight") {
    LightFixture f;
    int light = CreateDefaultLight();
    REQUIRE(light >= 0);
    LightHandleRecord* r = GetLightData(light);
    REQUIRE(r);
    CHECK(r->light.type == 3);
    // The vector (1, -1, 1) has length sqrt 3, so each normalised component is 0.577 in size.
    const float k = 1.0f / std::sqrt(3.0f);
    CHECK(Near(r->light.direction.x, k));
    CHECK(Near(r->light.direction.y, -k));
    CHECK(Near(r->light.direction.z, k));
    // No handle is passed: the light table itself remembers which light is the default one.
    CHECK(EnableDefaultLight(0) == 0);
    CHECK(r->enabled == 0);
    // DeleteAllLightHandles keeps the default light.
    int other = AddPointLight(0, 0, 0, 10, 0, 1, 0);
    DeleteAllLightHandles();
    CHECK(GetLightData(other) == nullptr);
    // The same record pointer comes back, so the default light was kept in place and not deleted
    // and made again.
    CHECK(GetLightData(light) == r);
}

TEST_CASE("check values wrap after 2047; deleted and stale handles are refused") {
    LightFixture f;
    std::vector<int> handles;
    // There are 2048 check values, so 2049 rounds go exactly one past the wrap. Deleting each
    // light at once frees slot 0 for the next round.
    for (int i = 0; i < 2049; ++i) {
        int h = AddLightHandle();
        REQUIRE(h >= 0);
        handles.push_back(h);
        REQUIRE(DeleteLightHandle(h) == 0);
    }
    // Slot 0 each time, check values 0 .. 2047, then 0 again.
    CHECK(handles[0] == 0x60000000);
    // This is 0x67FF0000, the largest check value that fits below the kind bits. A check value of
    // 2048 would carry into bit 27 and give 0x68000000, which no longer reads as a light.
    CHECK(handles[2047] == int(0x60000000 | 2047 << 16));
    CHECK(handles[2048] == 0x60000000);
    CHECK(TestRenderer().lights.highWater == 0);

    int live = AddLightHandle();
    // The loop's last handle used check value 0 for the second time, so the next one is 1 and the
    // handle is 0x60010000.
    CHECK(live == int(0x60000000 | 1 << 16));
    // handles[5] is 0x60050000 and the live light is 0x60010000. Both name slot 0, and only the
    // check value (5 against 1) keeps the old handle from reaching the new light.
    CHECK(EnableLightHandle(handles[5], 0) == -1);  // same slot, old check value
    CHECK(MoveLightHandle(handles[5], 1, 2, 3) == -1);
    CHECK(DeleteLightHandle(handles[5]) == -1);
    // Each value breaks a different part: no handle at all, slot 256 where no light was made, the
    // right slot and check value under another kind, and slot 4096.
    const int refused[] = {-1, live | 0x00000100, (live & ~0x78000000) | 0x08000000, 0x60000000 | 4096};
    for (int h : refused) {
        CAPTURE(h);
        CHECK(EnableLightHandle(h, 0) == -1);
    }
    // The refused calls all asked for the light to be disabled, so a 1 here proves that none of
    // them got through to it.
    CHECK(GetLightData(live)->enabled == 1);
}

TEST_CASE("deleting the top light lowers the high-water mark past empty slots") {
    LightFixture f;
    int a = AddLightHandle();
    int b = AddLightHandle();
    int c = AddLightHandle();
    REQUIRE(DeleteLightHandle(b) == 0);
    // The mark is one past the highest live slot. Removing b leaves a hole at slot 1, but c in
    // slot 2 still holds the mark at 3.
    CHECK(TestRenderer().lights.highWater == 3);
    REQUIRE(DeleteLightHandle(c) == 0);
    // Removing c steps the mark down over slot 2 and over the hole at slot 1, and stops above a in
    // slot 0.
    CHECK(TestRenderer().lights.highWater == 1);
    CHECK(TestRenderer().lights.liveCount == 1);
    int d = AddLightHandle();  // goes to the high-water slot
    CHECK((d & 0xFFFF) == 1);
    (void)a;
}

TEST_CASE("the lighting switch: off keeps lighting off through ApplyLights") {
    LightFixture f;
    // An enabled light gives ApplyLights a reason to turn lighting on, so the 0 below can only
    // come from the switch.
    AddDirectionalLight(1, 0, 0);
    SetLightingSwitch(0);
    ApplyLights();
    CHECK(TestRenderer().stateCache.renderState[d3d::kRsLighting] == 0);
    SetLightingSwitch(1);
    ApplyLights();
    CHECK(TestRenderer().stateCache.renderState[d3d::kRsLighting] == 1);
}

TEST_CASE("a device light fills the shader constants of its index; light 2 writes vertex 28-34, pixel 15-17, bools 11 and 12") {
    LightFixture f;
    // The light constants are for shader drawing, so shaders are marked in use before the light is
    // set.
    TestRenderer().stateCache.shadersInUse = 1;
    DeviceLight light{};
    light.type = 1;
    light.position = Vec3{1, 2, 3};
    for (int i = 0; i < 4; ++i) light.diffuse[i] = light.specular[i] = light.ambient[i] = 1.0f;
    f.device.Clear();
    // This writes device slot 2 directly, without a handle or the light table. The constants are
    // only prepared here and go out with the next call.
    REQUIRE(SetDeviceLight(2, &light) == 0);
    SendLightConstantsIfDirty();  // the constants go as the next draw is about to use them
    std::vector<int> vertexRegisters, pixelRegisters, boolRegisters;
    for (const DeviceCall& c : f.device.calls) {
        std::vector<int>* list = c.name == "SetVertexShaderConstantF"   ? &vertexRegisters
                                 : c.name == "SetPixelShaderConstantF"  ? &pixelRegisters
                                 : c.name == "SetVertexShaderConstantB" ? &boolRegisters
                                                                        : nullptr;
        if (!list) continue;
        // In a recorded constant call, a is the first register and b the number of registers.
        // Spreading each call over its registers makes one block upload and several single ones
        // look alike.
        for (uint32_t r = c.a; r < c.a + c.b; ++r) list->push_back(int(r));
    }
    for (int r = 28; r <= 34; ++r) CHECK(std::count(vertexRegisters.begin(), vertexRegisters.end(), r) >= 1);
    for (int r = 15; r <= 17; ++r) CHECK(std::count(pixelRegisters.begin(), pixelRegisters.end(), r) >= 1);
    // The float registers may be covered by wider uploads and are checked for at least one write,
    // but the bools must be exactly these two, in this order.
    CHECK(boolRegisters == std::vector<int>{11, 12});
    CHECK(f.device.Count("SetLight", 2, 1) == 1);
    // The identity view keeps the position as it is.
    CHECK(TestRenderer().stateCache.engineVertexConstants[28][0] == 1.0f);
    CHECK(TestRenderer().stateCache.engineVertexConstants[28][2] == 3.0f);
    CHECK(TestRenderer().stateCache.engineVertexConstants[28][3] == 1.0f);

    f.device.Clear();
    REQUIRE(SetDeviceLightEnable(2, 1) == 0);
    SendLightConstantsIfDirty();
    // The on/off flag has its own bool register, 10, so switching the light does not depend on
    // sending its values again.
    CHECK(f.device.Count("SetVertexShaderConstantB", 10) == 1);
    CHECK(f.device.Count("LightEnable", 2, 1) == 1);
    // This is a slot index and not a count: only one light is on, yet the value is 2.
    CHECK(TestRenderer().deviceLights.highestEnabled == 2);
}

TEST_CASE("PlaceCameraByAngles: zero angles look along +z with +y up; vertical looks down, horizontal turns to +x") {
    LightFixture f;
    const float kHalfPi = 1.5707964f;
    struct Case {
        const char* name;
        float v, h, t;
        Vec3 ahead;  // a world point straight ahead of a camera at the origin
        Vec3 above;  // a world point straight above the view direction
    };
    const Case cases[] = {
        {"level", 0, 0, 0, {0, 0, 10}, {0, 10, 0}},
        {"looking down", kHalfPi, 0, 0, {0, -10, 0}, {0, 0, 10}},
        {"turned right", 0, kHalfPi, 0, {10, 0, 0}, {0, 10, 0}},
        {"rolled", 0, 0, kHalfPi, {0, 0, 10}, {-10, 0, 0}},
        // 45 degrees down: ahead is (0, -1, 1) / sqrt 2 scaled.
        {"tilted 45", 0.7853982f, 0, 0, {0, -7.0710678f, 7.0710678f}, {0, 7.0710678f, 7.0710678f}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        REQUIRE(PlaceCameraByAngles(0, 0, 0, c.v, c.h, c.t) == 0);
        // Whatever the angles, a point 10 units ahead must come out at (0, 0, 10) in view space,
        // and one 10 units above the view direction at (0, 10, 0). Looking down, for example, the
        // camera's up is world +z, so (0, 0, 10) has to land on y = 10.
        Vec3 a = ViewOf(TestRenderer().camera.view, c.ahead);
        CHECK(Near(a.x, 0, 1e-4f));
        CHECK(Near(a.y, 0, 1e-4f));
        CHECK(Near(a.z, 10, 1e-4f));
        Vec3 u = ViewOf(TestRenderer().camera.view, c.above);
        CHECK(Near(u.x, 0, 1e-4f));
        CHECK(Near(u.y, 10, 1e-4f));
        CHECK(Near(u.z, 0, 1e-4f));
    }
    // The position moves the view: a camera at (5, 6, 7) sees itself at the origin.
    PlaceCameraByAngles(5, 6, 7, 0.3f, 0.2f, 0.1f);
    // All three angles are nonzero here, so the eye reaches the origin only if the position is
    // taken off before the rotation is applied.
    Vec3 eye = ViewOf(TestRenderer().camera.view, Vec3{5, 6, 7});
    CHECK(Near(eye.x, 0, 1e-4f));
    CHECK(Near(eye.y, 0, 1e-4f));
    CHECK(Near(eye.z, 0, 1e-4f));
    CHECK(TestRenderer().cameraView.vertical == 0.3f);
    CHECK(f.device.Count("SetTransform", d3d::kTsView) >= 1);
}

TEST_CASE("the combined transform maps a world point to its screen pixel and keeps the camera axes") {
    LightFixture f;
    // A 640 x 480 target seen by a 60-degree camera at the distance that shows
    // 480 units: one world unit is one pixel at z = 0.
    const float d = 240.0f / std::tan(0.5235988f);
    Matrix4x4 viewport, projection;
    // The viewport is given by its centre (320, 240) and its size, so clip coordinates come out
    // directly as pixels.
    MakeViewportMatrix(&viewport, 320, 240, 640, 480);
    SetViewportMatrix(&viewport);
    // Half of the 60-degree field is 30 degrees, and 240 / tan 30 gives a distance d of about
    // 415.7. The last argument is height over width, 0.75.
    MakePerspectiveMatrix(&projection, 1.0471976f, 10.0f, 10000.0f, 480.0f / 640.0f);
    SetProjectionMatrix(&projection);
    PlaceCameraByAngles(0, 0, -d, 0, 0, 0);
    // The update has to follow the viewport, projection and camera calls, because it combines the
    // three matrices as they stand at that moment.
    UpdateCombinedTransform();
    const Matrix4x4& m = TestRenderer().cameraView.combined;
    auto screen = [&](float x, float y, float z, float* sx, float* sy) {
        float p[4];
        // Points are row vectors with an implied w of 1, multiplied from the left. The division by
        // p[3] that follows gives the perspective.
        for (int c = 0; c < 4; ++c) p[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c];
        *sx = p[0] / p[3];
        *sy = p[1] / p[3];
    };
    float sx, sy;
    screen(40, 30, 0, &sx, &sy);
    // x is 320 + 40 = 360. Screen y grows downwards, so 30 units up gives 240 - 30 = 210.
    CHECK(Near(sx, 360, 0.01f));
    CHECK(Near(sy, 210, 0.01f));
    screen(-100, -50, 0, &sx, &sy);
    CHECK(Near(sx, 220, 0.01f));
    CHECK(Near(sy, 290, 0.01f));
    // Twice as far away: half the offset from the centre.
    screen(80, 0, d, &sx, &sy);
    // The point lies 2d from the camera, so its 80 units shrink to 40 pixels: 320 + 40 = 360.
    CHECK(Near(sx, 360, 0.01f));
    CHECK(TestRenderer().cameraView.axes[0][0] == 1.0f);  // right
    CHECK(TestRenderer().cameraView.axes[1][1] == 1.0f);  // up
    CHECK(TestRenderer().cameraView.axes[2][2] == 1.0f);  // forward

    // A new camera makes it stale; the next update follows.
    PlaceCameraByAngles(0, 0, -d, 0, 1.5707964f, 0);
    // Placing the camera only clears the valid flag. The combined matrix and the axes keep their
    // old values until UpdateCombinedTransform runs.
    CHECK(TestRenderer().camera.combinedValid == 0);
    UpdateCombinedTransform();
    // A quarter turn to the right points the forward axis along world +x.
    CHECK(Near(TestRenderer().cameraView.axes[2][0], 1.0f, 1e-5f));
}

TEST_CASE("projection settings: field of view, near and far, and a given matrix") {
    LightFixture f;
    ResetProjectionSettings();
    CHECK(TestRenderer().camera.projection.nearZ == 10.0f);
    CHECK(TestRenderer().camera.projection.farZ == 10000.0f);
    CHECK(TestRenderer().camera.projection.fieldOfView == 1.0471976f);
    REQUIRE(SetProjectionFov(1.5707964f) == 0);
    // 90 degrees on a square target: cot 45 = 1.
    CHECK(Near(TestRenderer().camera.userProjection.m[1][1], 1.0f, 1e-5f));
    REQUIRE(SetProjectionNearFar(1.0f, 101.0f) == 0);
    // With near 1 and far 101, m[2][2] is far / (far - near) = 1.01 and m[3][2] is -near * far /
    // (far - near) = -1.01. Depth 1 then maps to 0, and depth 101 to 101 / 101 = 1.
    CHECK(Near(TestRenderer().camera.userProjection.m[2][2], 101.0f / 100.0f, 1e-5f));
    CHECK(Near(TestRenderer().camera.userProjection.m[3][2], -101.0f / 100.0f, 1e-5f));
    Matrix4x4 given{};
    // The diagonal becomes 2, 3, 4, 5, all different, so the 4 read back below can only come from
    // element [2][2].
    for (int i = 0; i < 4; ++i) given.m[i][i] = float(i + 2);
    REQUIRE(SetProjectionMatrixDirect(&given) == 0);
    // Kind 2 marks a projection handed over as a matrix, as opposed to one built from field of
    // view, near and far.
    CHECK(TestRenderer().camera.projection.kind == 2);
    CHECK(TestRenderer().camera.userProjection.m[2][2] == 4.0f);
}

TEST_CASE("fog setters store first and send on a device; the colour gets alpha 255") {
    LightFixture f;
    REQUIRE(SetFogColor(255, 0, 0) == 0);
    // The colour is packed as alpha, red, green, blue from the top byte down.
    CHECK(TestRenderer().draw3D.fogColor == 0xFFFF0000u);
    CHECK(f.device.Count("SetRenderState", d3d::kRsFogColor, 0xFFFF0000u) == 1);
    // Direct3D fog mode 3 is linear, the mode that uses the start and end distances set next.
    REQUIRE(SetFogMode(3) == 0);
    CHECK(f.device.Count("SetRenderState", d3d::kRsFogVertexMode, 3) == 1);
    REQUIRE(SetFogStartEnd(10.0f, 20.0f) == 0);
    CHECK(f.device.Count("SetRenderState", d3d::kRsFogStart) == 1);
    CHECK(f.device.Count("SetRenderState", d3d::kRsFogEnd) == 1);

    // Without a device only the settings change.
    SetDeviceCalls(nullptr);
    f.device.Clear();
    REQUIRE(SetFogColor(300, -4, 16) == 0);
    // Each channel is clamped to 0 to 255 before packing: 300 becomes 255, -4 becomes 0 and 16
    // stays 0x10.
    CHECK(TestRenderer().draw3D.fogColor == 0xFFFF0010u);
    CHECK(f.device.calls.empty());
}

TEST_CASE("a draw's 3D flags: lighting, specular, the depth set and fog follow the settings") {
    LightFixture f;
    TestRenderer().draw3D = Draw3DSettings{};
    TestRenderer().draw3D.material = DeviceMaterial{{0.8f, 0.8f, 0.8f, 1}, {}, {}, {}, 20};
    // The two depth sets differ in their first value, so the depth enable state shows which one a
    // draw picked.
    TestRenderer().draw3D.depth3D = DepthSettings{1, 1, 4, 0};
    TestRenderer().draw3D.depth2D = DepthSettings{0, 1, 4, 0};
    // Fog and specular stay on in the settings for every case, so the zeros expected for the 2D
    // draw show that the settings alone are not enough: the draw's flags must ask for them too.
    TestRenderer().draw3D.fogEnable = 1;
    TestRenderer().draw3D.specular = 1;
    // The light is still unsent when the cases start. The 2D draw must leave it waiting, and the
    // lit draw sends it.
    AddDirectionalLight(1, -1, 1);
    struct Case {
        const char* name;
        int flags;
        uint32_t lighting, specular, zEnable, fog;
        bool lightsSent;
    };
    const Case cases[] = {
        {"2D", 0, 0, 0, 0, 0, false},
        {"lit 3D", kPrepLighting | kPrep3DDepth, 1, 0, 1, 0, true},
        {"fog and specular", kPrepUserFog | kPrepSpecular, 0, 1, 0, 1, false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        f.device.Clear();
        Prepare3DDrawState(c.flags);
        CHECK(TestRenderer().stateCache.renderState[d3d::kRsLighting] == c.lighting);
        CHECK(TestRenderer().stateCache.renderState[d3d::kRsSpecularEnable] == c.specular);
        CHECK(TestRenderer().stateCache.renderState[d3d::kRsZEnable] == c.zEnable);
        CHECK(TestRenderer().stateCache.renderState[d3d::kRsFogEnable] == c.fog);
        CHECK((f.device.Count("SetLight") > 0) == c.lightsSent);
    }
    CHECK(TestRenderer().stateCache.renderState[d3d::kRsZWriteEnable] == 1);  // from the 3D set
    CHECK(TestRenderer().stateCache.materialKnown == 1);
    CHECK(TestRenderer().stateCache.material.diffuse[0] == 0.8f);
    // The user's lighting switch off wins over the flag.
    SetLightingSwitch(0);
    Prepare3DDrawState(kPrepLighting);
    CHECK(TestRenderer().stateCache.renderState[d3d::kRsLighting] == 0);
    // The switch goes back on so that lighting is not left off after this test.
    SetLightingSwitch(1);
}

TEST_CASE("shader vertex declarations: base layouts, extra coordinates 16 bytes apart, table index") {
    // The index is (bump * 3 + skin) * 9 + extra, here (3 + 2) * 9 + 3 = 48. Two bump states,
    // three skin states and 0 to 8 extra coordinates make the 54 entries.
    CHECK(ShaderDeclarationIndex(1, 2, 3) == 48);
    CHECK(kShaderDeclarationCount == 54);
    DeclElement e[kDeclMaxElements];
    int n = BuildShaderDeclaration(1, 2, 3, e);
    // Ten base elements, three extra coordinates and the end marker.
    REQUIRE(n == 10 + 3 + 1);
    for (int i = 0; i < 3; ++i) {
        CAPTURE(i);
        // The base layout for bump 1 and skin 2 is 96 bytes long, so the extras start right behind
        // it, at 96, 112 and 128.
        CHECK(e[10 + i].offset == 96 + 16 * i);
        CHECK(e[10 + i].type == decl::kFloat4);
        CHECK(e[10 + i].usage == decl::kTexCoord);
        CHECK(e[10 + i].usageIndex == i);
        CHECK(e[10 + i].stream == 0);
    }
    // Stream 0xFF with the unused type is Direct3D's end marker, which tells the runtime where the
    // declaration stops.
    CHECK(e[13].stream == 0xFF);
    CHECK(e[13].type == decl::kUnused);
    // Sizes and the last element of each base layout.
    struct Layout {
        int bump, skin, size, lastOffset;
    };
    // Each skin step adds 20 bytes, and bump adds 24 for two more 12-byte normals: 32 + 20 + 20 +
    // 24 = 96. The last element is a 4-byte colour, so its offset is the size less 4.
    const Layout layouts[] = {{0, 0, 32, 28}, {0, 1, 52, 48}, {0, 2, 72, 68}, {1, 0, 56, 52}, {1, 1, 76, 72}, {1, 2, 96, 92}};
    for (const Layout& l : layouts) {
        CAPTURE(l.bump);
        CAPTURE(l.skin);
        CHECK(ShaderBaseLayoutSize(l.bump, l.skin) == l.size);
        int count = BuildShaderDeclaration(l.bump, l.skin, 0, e);
        // The count includes the end marker at count - 1, so the last real element sits at count -
        // 2.
        CHECK(e[count - 2].offset == l.lastOffset);
        CHECK(e[count - 2].usage == decl::kColorUsage);
        CHECK(e[count - 2].usageIndex == 1);
    }
    // Bump layouts carry three normals: tangent, binormal, normal.
    BuildShaderDeclaration(1, 0, 0, e);
    CHECK(e[1].usage == decl::kNormal);
    CHECK(e[2].usageIndex == 1);
    // A 12-byte position and two 12-byte normals come first, which puts the third normal at 36.
    CHECK(e[3].offset == 36);
    CHECK(e[3].usageIndex == 2);
    CHECK(BuildShaderDeclaration(2, 0, 0, e) == 0);
    // Nine extras would give index 9, which already belongs to bump 0, skin 1 with no extras. A
    // refusal returns 0 elements.
    CHECK(BuildShaderDeclaration(0, 0, 9, e) == 0);
    n = BuildPlainModelDeclaration(e);
    // Six real elements and the end marker.
    REQUIRE(n == 7);
    CHECK(e[4].type == decl::kFloat2);
    CHECK(e[5].offset == 36);
    CHECK(e[5].usageIndex == 1);
}
