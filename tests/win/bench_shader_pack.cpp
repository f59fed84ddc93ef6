// Shader pack benchmark under Wine inside Xvfb: 1000 lit, fogged, textured coins a
// frame from one vertex buffer through the pack's programs against fixed function
// (ms per frame and draw calls), and the start-up cost of the pack: expanding the
// carried image against a copy of the same number of bytes.
#include <windows.h>
#include <d3d9.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_common.h"
#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/projection.h"
#include "engine/graphics/shader_declarations.h"
#include "engine/graphics/shader_pack.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/win/d3d_objects.h"
#include "testing/graphics/renderer_testing.h"
#include "win/graphics_win_support.h"
#include "win/shader_scene_support.h"

using namespace pusher_engine;

namespace {

constexpr int kCoins = 1000, kWidth = 800, kHeight = 600, kSides = 24;
constexpr int kTolerance = 3;  // per channel, as in the drawing tests

// Position, normal, diffuse, specular, one four-float coordinate set: the rigid model layout.
struct CoinVertex {
    float p[3], n[3];
    uint32_t diffuse, specular;
    float uv[4];
};
constexpr uint32_t kCoinFvf = 0xD2u | 0x20100u;

struct Scene {
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DTexture9* texture = nullptr;
    int vertexCount = 0, triangles = 0;
    float rows[kCoins][3][4];
};

bool MakeScene(Scene* s) {
    std::vector<CoinVertex> v;
    std::vector<uint16_t> idx;
    for (int face = 0; face < 2; ++face) {  // the two caps, each a fan around its centre
        float z = face ? -0.1f : 0.1f, nz = face ? -1.0f : 1.0f;
        int centre = int(v.size());
        v.push_back({{0, 0, z}, {0, 0, nz}, 0xFFFFFFFF, 0, {0.5f, 0.5f, 1, 1}});
        for (int i = 0; i < kSides; ++i) {
            float a = float(i) * 6.2831853f / kSides;
            v.push_back({{std::cos(a), std::sin(a), z}, {0, 0, nz}, 0xFFFFFFFF, 0, {0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a), 1, 1}});
        }
        for (int i = 0; i < kSides; ++i)
            for (int k : {centre, centre + 1 + i, centre + 1 + (i + 1) % kSides}) idx.push_back(uint16_t(k));
    }
    int rim = int(v.size());
    for (int i = 0; i < kSides; ++i) {
        float a = float(i) * 6.2831853f / kSides, c = std::cos(a), sn = std::sin(a);
        v.push_back({{c, sn, 0.1f}, {c, sn, 0}, 0xFFFFFFFF, 0, {float(i) / kSides, 0, 1, 1}});
        v.push_back({{c, sn, -0.1f}, {c, sn, 0}, 0xFFFFFFFF, 0, {float(i) / kSides, 1, 1, 1}});
    }
    for (int i = 0; i < kSides; ++i) {
        int a = rim + 2 * i, b = rim + 2 * ((i + 1) % kSides);
        for (int k : {a, b, a + 1, b, b + 1, a + 1}) idx.push_back(uint16_t(k));
    }
    // The coin's size is in its vertices: a scaled world matrix would leave fixed function
    // with normals that are not unit length, which the programs make unit again.
    for (CoinVertex& c : v)
        for (float& x : c.p) x *= 0.22f;
    s->vertexCount = int(v.size());
    s->triangles = int(idx.size() / 3);
    IDirect3DDevice9* d = TestRenderer().d3d.device;
    void* p = nullptr;
    if (FAILED(d->CreateVertexBuffer(UINT(v.size() * sizeof(CoinVertex)), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED,
                                     &s->vertices, nullptr)) ||
        FAILED(s->vertices->Lock(0, 0, &p, 0)))
        return false;
    std::memcpy(p, v.data(), v.size() * sizeof(CoinVertex));
    s->vertices->Unlock();
    if (FAILED(d->CreateIndexBuffer(UINT(idx.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                    &s->indices, nullptr)) ||
        FAILED(s->indices->Lock(0, 0, &p, 0)))
        return false;
    std::memcpy(p, idx.data(), idx.size() * 2);
    s->indices->Unlock();
    if (FAILED(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &s->texture, nullptr))) return false;
    D3DLOCKED_RECT r;
    if (FAILED(s->texture->LockRect(0, &r, nullptr, 0))) return false;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            static_cast<uint32_t*>(r.pBits)[y * (r.Pitch / 4) + x] = (x + y) % 2 ? 0xFFFFE080 : 0xFFC09040;
    s->texture->UnlockRect(0);
    // A 40 x 25 grid of coins leaning towards the camera, 10 to 14 units away.
    for (int i = 0; i < kCoins; ++i) {
        float x = -9.5f + float(i % 40) * 0.487f, y = -6.0f + float(i / 40) * 0.5f, z = 10.0f + float(i % 7) * 0.6f;
        float a = 0.3f + 0.01f * float(i % 13), c = std::cos(a), sn = std::sin(a), k = 1.0f;
        const float rows[3][4] = {{k, 0, 0, x}, {0, k * c, -k * sn, y}, {0, k * sn, k * c, z}};
        std::memcpy(s->rows[i], rows, sizeof rows);
    }
    return true;
}

void SceneState(const Scene& s) {
    SetTexturedSceneState(s.texture, kWidth, kHeight);
    DeviceMaterial m{{0.9f, 0.8f, 0.4f, 1}, {0.3f, 0.3f, 0.2f, 1}, {0.7f, 0.7f, 0.6f, 0}, {0, 0, 0, 0}, 16};
    SetDeviceMaterial(&m);
    SetDeviceAmbient(0xFF303030);
    for (int i = 0; i < 8; ++i) SetDeviceLightEnable(i, 0);
    DeviceLight light{};
    light.type = 3;
    for (int i = 0; i < 4; ++i) light.diffuse[i] = light.specular[i] = 1, light.ambient[i] = 0.2f;
    light.direction = Vec3{0.57735f, -0.57735f, 0.57735f};
    light.range = 100;
    light.attenuation0 = 1;
    SetDeviceLight(0, &light);
    SetDeviceLightEnable(0, 1);
    light.type = 1;
    light.position = Vec3{2, 3, 6};
    light.attenuation0 = 0.5f;
    light.attenuation1 = 0.05f;
    SetDeviceLight(1, &light);
    SetDeviceLightEnable(1, 1);
    SetLightingEnable(1);
    SetSpecularEnable(1);
    SetVertexDiffuseSource(0);
    SetVertexSpecularSource(0);
    SetFogColorState(0xFF406080);
    SetFogStartEndState(8, 16);
    SetFogVertexModeState(3);
    SetFogEnableState(1);
    RecomputeShaderIndexBases();
    IDirect3DDevice9* d = TestRenderer().d3d.device;
    d->SetStreamSource(0, s.vertices, 0, sizeof(CoinVertex));
    d->SetIndices(s.indices);
}

// One frame of 1000 coins; returns the draw calls made. The read of one pixel waits for the device.
int Frame(const Scene& s, bool shaders) {
    ClearDrawTarget();
    SceneState(s);
    IDirect3DDevice9* d = TestRenderer().d3d.device;
    int calls = 0;
    if (shaders) {
        SetShaderPackVertexShader(TestRenderer().stateCache.shaderVertexIndexBase + 1);
        SetShaderPackPixelShader(TestRenderer().stateCache.shaderPixelIndexBase + 1);
        SetVertexDeclarationCached(GetShaderVertexDeclaration(ShaderDeclarationIndex(0, 0, 1)));
        SendLightConstantsIfDirty();  // as the engine's own draws do just before drawing
        for (int i = 0; i < kCoins; ++i) {
            d->SetVertexShaderConstantF(94, &s.rows[i][0][0], 3);
            d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(s.vertexCount), 0, UINT(s.triangles));
            ++calls;
        }
        SetVertexShaderCached(nullptr);
        SetPixelShaderCached(nullptr);
    } else {
        TestRenderer().stateCache.fvf = 0;
        TestRenderer().stateCache.declaration = nullptr;
        SetFVFCached(kCoinFvf);
        for (int i = 0; i < kCoins; ++i) {
            Matrix4x4 world;
            MakeIdentityMatrix(&world);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) world.m[c][r] = s.rows[i][r][c];
            SetWorldMatrix(&world);
            d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(s.vertexCount), 0, UINT(s.triangles));
            ++calls;
        }
    }
    IntRect one{0, 0, 1, 1};
    BASEIMAGE image{};
    if (LockDrawTarget(&one, &image) == 0) UnlockDrawTarget();
    return calls;
}

std::vector<uint32_t> ReadAll() {
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
    std::vector<uint32_t> out;
    if (!p.ok) return out;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) out.push_back(Rgb(p, x, y));
    return out;
}

}  // namespace

int main() {
    SetVSyncWait(0);
    GraphicsEngine engine("shader pack benchmark", kWidth, kHeight, 32);
    if (!engine.ok || !HasDirect3DDevice() || !TestRenderer().stateCache.shadersInUse) {
        std::printf("bench shader pack: no Direct3D device with shaders\n");
        return 1;
    }
    SetDrawTarget(kDrawScreenBack);
    static Scene scene;
    if (!MakeScene(&scene)) {
        std::printf("bench shader pack: FAILED to make the coin buffers\n");
        return 1;
    }
    // Both roads draw the same picture before anything is timed.
    int shaderCalls = Frame(scene, true);
    std::vector<uint32_t> shaded = ReadAll();
    int fixedCalls = Frame(scene, false);
    std::vector<uint32_t> fixed = ReadAll();
    int over = 0, covered = 0;
    for (size_t i = 0; i < fixed.size() && i < shaded.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int(fixed[i] >> shift & 0xFF) - int(shaded[i] >> shift & 0xFF)));
        over += worst > kTolerance;
        covered += fixed[i] != fixed[0];
    }
    // Coin edges may cover a pixel on one road and not the other: one in ten thousand may differ.
    bench::Check(!fixed.empty() && fixed.size() == shaded.size() && over <= covered / 10000 && covered > kCoins * 20,
                 "shader road 1000 coins", "the two roads' pictures");

    // A frame takes seconds in Xvfb's software GL: three rounds in the bounded sweep.
    bench::Ratio r = bench::Interleave([&] { Frame(scene, true); }, [&] { Frame(scene, false); }, bench::Sized(7, 3), 400);
    char note[160];
    std::snprintf(note, sizeof note, "%.1f ms a frame through shaders, %.1f ms through fixed function; %d and %d draw calls",
                  r.oursNs / 1e6, r.baseNs / 1e6, shaderCalls, fixedCalls);
    bench::Report("shader road, 1000 lit fogged textured coins a frame", "fixed function", r, note);

    // Start-up: expanding the carried image and the pack in it, against copying as many bytes.
    FreeShaderPack();
    int loaded = LoadShaderPack();
    const ShaderPackCodeTable* table = GetShaderPackCodeTable();
    bench::Check(loaded == 1 && table && table->vertex[kFixedVertexShader], "shader pack load", "the pack's index");
    size_t packBytes = 0;
    if (table) {
        packBytes = kShaderPackIndexSize;
        for (int n = 0; n < kShaderPackVertexShaders; ++n) packBytes += table->vertexSize[n];
        for (int n = 0; n < kShaderPackPixelShaders; ++n) packBytes += table->pixelSize[n];
    }
    std::vector<uint8_t> from(packBytes, 1), to(packBytes);
    bench::Ratio load = bench::Interleave(
        [] {
            FreeShaderPack();
            LoadShaderPack();
        },
        [&] { std::memcpy(to.data(), from.data(), from.size()); }, 7, 200);
    std::snprintf(note, sizeof note, "carried image %u bytes, pack %zu bytes expanded, load %.2f ms",
                  unsigned(kCarriedShaderImageSize), packBytes, load.oursNs / 1e6);
    bench::Report("shader pack load at start", "memcpy of the expanded size", load, note);

    SetStageTexture(0, nullptr);
    TestRenderer().d3d.device->SetStreamSource(0, nullptr, 0, 0);
    TestRenderer().d3d.device->SetIndices(nullptr);
    scene.vertices->Release();
    scene.indices->Release();
    scene.texture->Release();
    return bench::ExitCode();
}
