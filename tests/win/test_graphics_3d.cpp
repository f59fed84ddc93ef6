// The 3D state on the real Direct3D 9 device under Wine inside Xvfb: lights in
// the device's slots, lit, unlit and fogged primitives read back, the camera's
// world-to-screen mapping drawn and read back, the vertex declarations, and
// the end of the process when a light cannot be allocated.
#include <doctest/doctest.h>

#include <windows.h>
#include <d3d9.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/core/core_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/camera_view.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_3d.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/shader_declarations.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/graphics/win/d3d_objects.h"
#include "support/engine_test_support.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "graphics 3d test";
constexpr int kWidth = 640, kHeight = 480;

// Position, normal, diffuse colour.
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t color;
};
constexpr uint32_t kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;

// A rectangle of world space at depth z, all corners with one normal and colour.
void DrawWorldQuad(float x1, float y1, float x2, float y2, float z, Vec3 normal, uint32_t color, int flags) {
    BeginDeviceScene();
    PrepareDrawState(nullptr, nullptr, flags);
    // The colour that lighting and fog produce, whatever stage 0 held.
    SetStageTexture(0, nullptr);
    SetStageStateCached(0, d3d::kTssColorOp, D3DTOP_SELECTARG1);
    SetStageStateCached(0, d3d::kTssColorArg1, D3DTA_DIFFUSE);
    SetStageStateCached(0, d3d::kTssAlphaOp, D3DTOP_SELECTARG1);
    SetStageStateCached(0, d3d::kTssAlphaArg1, D3DTA_DIFFUSE);
    SetRenderStateCached(d3d::kRsAlphaBlendEnable, FALSE, true);
    SetFVFCached(kLitFvf);
    const float corners[6][2] = {{x1, y1}, {x2, y1}, {x1, y2}, {x2, y1}, {x2, y2}, {x1, y2}};
    LitVertex v[6];
    for (int i = 0; i < 6; ++i) v[i] = LitVertex{corners[i][0], corners[i][1], z, normal.x, normal.y, normal.z, color};
    REQUIRE(GetDeviceCalls()->DrawPrimitiveUP(d3d::kPtTriangleList, 2, v, sizeof(LitVertex)) >= 0);
}

// Red, green, blue of a pixel of the back screen.
uint32_t PixelAt(int x, int y) {
    DrawTargetPixels p = ReadDrawTarget(IntRect{x, y, x + 1, y + 1});
    REQUIRE(p.ok);
    return Rgb(p, 0, 0);
}

int Channel(uint32_t rgb, int shift) { return int(rgb >> shift & 0xFF); }

// The engine started on the back screen, cleared.
struct Engine3D {
    GraphicsEngine engine{kTitle, kWidth, kHeight, 32};
    Engine3D() {
        REQUIRE(engine.ok);
        REQUIRE(HasDirect3DDevice() == 1);
        REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
        REQUIRE(ClearDrawTarget() == 0);
    }
};

}  // namespace

TEST_CASE("lights reach the device's slots: light 2 moves to slot 1 when light 1 goes off, slot 2 is switched off") {
    Engine3D e;
    IDirect3DDevice9* device = TestRenderer().d3d.device;
    REQUIRE(EnableDefaultLight(0) == 0);
    int a = AddDirectionalLight(0, -1, 0);
    int b = AddPointLight(10, 20, 30, 400, 0, 0.01f, 0);
    int c = AddPointLight(40, 50, 60, 900, 0, 0.02f, 0);
    REQUIRE((a >= 0 && b >= 0 && c >= 0));
    REQUIRE(ApplyLights() == 0);
    BOOL on = FALSE;
    for (DWORD slot = 0; slot < 3; ++slot) {
        CAPTURE(slot);
        REQUIRE(SUCCEEDED(device->GetLightEnable(slot, &on)));
        CHECK(on != FALSE);
    }

    REQUIRE(EnableLightHandle(b, 0) == 0);
    REQUIRE(ApplyLights() == 0);
    D3DLIGHT9 light{};
    REQUIRE(SUCCEEDED(device->GetLight(1, &light)));
    CHECK(light.Type == D3DLIGHT_POINT);
    CHECK(light.Position.x == 40.0f);
    CHECK(light.Range == 900.0f);
    CHECK(light.Attenuation1 == 0.02f);
    REQUIRE(SUCCEEDED(device->GetLightEnable(1, &on)));
    CHECK(on != FALSE);
    REQUIRE(SUCCEEDED(device->GetLightEnable(2, &on)));
    CHECK(on == FALSE);
    REQUIRE(SUCCEEDED(device->GetLight(0, &light)));
    CHECK(light.Type == D3DLIGHT_DIRECTIONAL);
    CHECK(light.Direction.y == -1.0f);
}

TEST_CASE("the default light on the device shines along (1, -1, 1) normalised") {
    Engine3D e;
    REQUIRE(ApplyLights() == 0);
    D3DLIGHT9 light{};
    REQUIRE(SUCCEEDED(TestRenderer().d3d.device->GetLight(0, &light)));
    CHECK(light.Type == D3DLIGHT_DIRECTIONAL);
    const float k = 0.57735026f;
    CHECK(std::fabs(light.Direction.x - k) < 1e-5f);
    CHECK(std::fabs(light.Direction.y + k) < 1e-5f);
    CHECK(std::fabs(light.Direction.z - k) < 1e-5f);
    CHECK(light.Diffuse.r == 1.0f);
    CHECK(std::fabs(light.Ambient.g - 0.33f) < 1e-6f);
}

TEST_CASE("lit, unlit and fogged quads read back the expected colours") {
    Engine3D e;
    // The draw target's own camera: world (x, y, 0) is pixel (x, 480 - y), the
    // camera 240 / tan 30 = 415.69 in front of the plane z = 0.
    const float k = 0.57735026f;
    const Vec3 towardLight{-k, k, -k}, awayFromLight{k, -k, k}, none{0, 0, -1};
    REQUIRE(DrawFilledBox(0, 0, kWidth, kHeight, PackColor(255, 255, 255)) == 0);

    // Lambert with the default material: 0.8 x 1.0 x cos 0 = 0.8 of 255.
    DrawWorldQuad(20, 380, 120, 460, 0, towardLight, 0xFFFFFFFF, kPrepLighting | kPrep3DDepth);
    DrawWorldQuad(140, 380, 240, 460, 0, awayFromLight, 0xFFFFFFFF, kPrepLighting | kPrep3DDepth);
    // Without lighting the vertex colour shows.
    DrawWorldQuad(260, 380, 360, 460, 0, none, 0xFF402010, 0);
    // Lighting switched off by the user: the lit draw shows the vertex colour too.
    SetLightingSwitch(0);
    DrawWorldQuad(380, 380, 480, 460, 0, towardLight, 0xFF104020, kPrepLighting);
    SetLightingSwitch(1);

    // Linear fog, white, from 0 to 1500: at 415.69 the quad keeps
    // (1500 - 415.69) / 1500 = 0.7229 of its black, at 915.69 0.3895.
    REQUIRE(SetFogEnable(1) == 0);
    DrawWorldQuad(20, 200, 120, 300, 0, none, 0xFF000000, kPrepUserFog);
    DrawWorldQuad(260, 200, 380, 280, 500, none, 0xFF000000, kPrepUserFog);
    // The fog flag missing: no fog.
    DrawWorldQuad(500, 200, 600, 300, 0, none, 0xFF000000, 0);

    uint32_t lit = PixelAt(70, 60), dark = PixelAt(190, 60), plain = PixelAt(310, 60), switchedOff = PixelAt(430, 60);
    uint32_t fogNear = PixelAt(70, 230), fogFar = PixelAt(320, 240), noFog = PixelAt(550, 230);
    for (int shift : {16, 8, 0}) {
        CAPTURE(shift);
        CHECK(std::abs(Channel(lit, shift) - 204) <= 2);
        CHECK(Channel(dark, shift) == 0);
        CHECK(std::abs(Channel(fogNear, shift) - 71) <= 3);
        CHECK(std::abs(Channel(fogFar, shift) - 156) <= 3);
        CHECK(Channel(noFog, shift) == 0);
    }
    CHECK(plain == 0x402010u);
    CHECK(switchedOff == 0x104020u);
    // Outside every quad the white box stays.
    CHECK(PixelAt(130, 60) == 0xFFFFFFu);
}

TEST_CASE("the camera by angles and the combined transform put a world point on its pixel") {
    Engine3D e;
    // A 60-degree camera 415.69 in front of z = 0 shows 480 units over 480
    // pixels: world (x, y, 0) lands on pixel (320 + x, 240 - y).
    const float d = 240.0f / 0.57735026f;
    REQUIRE(PlaceCameraByAngles(0, 0, -d, 0, 0, 0) == 0);
    REQUIRE(DrawFilledBox(0, 0, kWidth, kHeight, PackColor(0, 0, 0)) == 0);
    DrawWorldQuad(98, 48, 102, 52, 0, Vec3{0, 0, -1}, 0xFFFF0000, 0);
    // Turned toward +x by 90 degrees from the origin: (d, 0, 0) is the centre.
    REQUIRE(PlaceCameraByAngles(0, 0, 0, 0, 1.5707964f, 0) == 0);
    SetFVFCached(kLitFvf);
    {
        BeginDeviceScene();
        PrepareDrawState(nullptr, nullptr, 0);
        const float y1 = -2, y2 = 2, z1 = -2, z2 = 2;
        LitVertex v[6] = {{d, y2, z1, 0, 0, 0, 0xFF00FF00}, {d, y2, z2, 0, 0, 0, 0xFF00FF00}, {d, y1, z1, 0, 0, 0, 0xFF00FF00}, {d, y2, z2, 0, 0, 0, 0xFF00FF00}, {d, y1, z2, 0, 0, 0, 0xFF00FF00}, {d, y1, z1, 0, 0, 0, 0xFF00FF00}};
        SetFVFCached(kLitFvf);
        REQUIRE(GetDeviceCalls()->DrawPrimitiveUP(d3d::kPtTriangleList, 2, v, sizeof(LitVertex)) >= 0);
    }
    CHECK(PixelAt(420, 190) == 0xFF0000u);
    CHECK(PixelAt(425, 190) == 0u);
    CHECK(PixelAt(320, 240) == 0x00FF00u);

    // The combined transform of the first camera maps (100, 50, 0) to (420, 190).
    REQUIRE(PlaceCameraByAngles(0, 0, -d, 0, 0, 0) == 0);
    UpdateCombinedTransform();
    const Matrix4x4& m = TestRenderer().cameraView.combined;
    float p[4];
    for (int c = 0; c < 4; ++c) p[c] = 100.0f * m.m[0][c] + 50.0f * m.m[1][c] + m.m[3][c];
    CHECK(std::fabs(p[0] / p[3] - 420.0f) < 0.05f);
    CHECK(std::fabs(p[1] / p[3] - 190.0f) < 0.05f);
}

TEST_CASE("the device gets the shader vertex declarations: the bump, 8-bone, three-coordinate one reads back") {
    Engine3D e;
    IDirect3DVertexDeclaration9* declaration = GetShaderVertexDeclaration(48);
    REQUIRE(declaration != nullptr);
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
    UINT count = MAXD3DDECLLENGTH + 1;
    REQUIRE(SUCCEEDED(declaration->GetDeclaration(elements, &count)));
    REQUIRE(count == 14);
    for (int i = 0; i < 3; ++i) {
        CHECK(elements[10 + i].Offset == 96 + 16 * i);
        CHECK(elements[10 + i].Usage == D3DDECLUSAGE_TEXCOORD);
        CHECK(elements[10 + i].UsageIndex == i);
        CHECK(elements[10 + i].Type == D3DDECLTYPE_FLOAT4);
    }
    CHECK(elements[9].Usage == D3DDECLUSAGE_COLOR);
    CHECK(elements[9].Offset == 92);
    for (int i = 0; i < kShaderDeclarationCount; ++i) CHECK(GetShaderVertexDeclaration(i) != nullptr);
}

TEST_CASE("child_light_no_memory" * doctest::skip()) {
    if (TestChildRole() != "light") return;
    ConfigureGraphicsEngine(kTitle, 320, 240, 32);
    REQUIRE(InitEngine() == 0);
    REQUIRE(AddPointLight(0, 0, 0, 10, 0, 1, 0) >= 0);
    LogAdd("first light made\n");
    FailTrackedHeapForTest(1);
    AddPointLight(0, 0, 0, 10, 0, 1, 0);
    LogAdd("still running\n");
}

TEST_CASE("a light that cannot be allocated ends the process with its message") {
    long code = RunTestChild("child_light_no_memory", "light_child", "light", 240000);
    CHECK(code == -1);
    std::string log = ReadFileText("light_child\\Log.txt");
    CHECK(FindInOrder(log, {"first light made", "ライト用のメモリの確保に失敗しました"}) != -1);
    CHECK(log.find("still running") == std::string::npos);
}

TEST_CASE("graphics start sets the 3D defaults: linear white fog from 0 to 1500, the default material, the target's camera") {
    Engine3D e;
    IDirect3DDevice9* device = TestRenderer().d3d.device;
    DWORD value = 0;
    REQUIRE(SUCCEEDED(device->GetRenderState(D3DRS_FOGVERTEXMODE, &value)));
    CHECK(value == D3DFOG_LINEAR);
    device->GetRenderState(D3DRS_FOGCOLOR, &value);
    CHECK(value == 0xFFFFFFFFu);
    float start = -1, end = -1;
    device->GetRenderState(D3DRS_FOGSTART, &value);
    std::memcpy(&start, &value, sizeof start);
    device->GetRenderState(D3DRS_FOGEND, &value);
    std::memcpy(&end, &value, sizeof end);
    CHECK(start == 0.0f);
    CHECK(end == 1500.0f);
    CHECK(TestRenderer().draw3D.fogEnable == 0);
    CHECK(TestRenderer().draw3D.useDefaultMaterial == 1);
    CHECK(TestRenderer().draw3D.material.diffuse[0] == 0.8f);
    CHECK(TestRenderer().draw3D.material.specular[3] == 0.0f);
    CHECK(TestRenderer().draw3D.material.power == 20.0f);
    CHECK(TestRenderer().draw3D.depth3D.zFunc == 4);
    CHECK(TestRenderer().draw3D.depth2D.zEnable == 0);
    // Each draw target brings its own camera: 240 / tan 30 = 415.69 away, near
    // at a tenth of that, far 20000 beyond.
    CHECK(std::fabs(TestRenderer().camera.projection.nearZ - 41.5692f) < 1e-3f);
    CHECK(std::fabs(TestRenderer().camera.projection.farZ - 20415.692f) < 1e-2f);
    CHECK(TestRenderer().camera.projection.aspectFactor == 1.0f);
    CHECK(TestRenderer().lights.defaultLight >= 0);
    CHECK(GetLightData(TestRenderer().lights.defaultLight)->enabled == 1);
}
