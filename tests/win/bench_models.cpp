// Model draw benchmark under Wine inside Xvfb: 1000 coin duplicates of one
// base drawn per frame, frame time against the game's 50 ms frame budget, and
// the draw calls a frame takes; the copies gathered into a few device draws
// against one device draw a coin, and device buffers against software vertices.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "testing/graphics/graphics_testing.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"
#include "engine/model/model_draw.h"
#include "engine/model/mqo_writer.h"
#include "support/file_fixtures.h"
#include "bench/bench_common.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr int kCoins = 1000;
constexpr double kFrameBudgetMs = 50.0;

// A flat coin: a 24-sided prism of radius 1 and height 0.2, 88 triangles.
std::string CoinModel() {
    mqo::Document d;
    mqo::MaterialDesc m("gold");
    m.color[0] = 1, m.color[1] = 0.8f, m.color[2] = 0.2f;
    m.diffuse = 0, m.ambient = 0, m.emissive = 1;
    d.materials = {m};
    mqo::ObjectDesc o;
    o.name = "coin";
    const int sides = 24;
    for (int i = 0; i < sides; ++i) {
        const float a = float(i) * 6.2831853f / sides;
        o.vertices.push_back({std::cos(a), std::sin(a), 0.1f});
        o.vertices.push_back({std::cos(a), std::sin(a), -0.1f});
    }
    for (int i = 0; i < sides; ++i) {
        const int j = (i + 1) % sides;
        o.faces.push_back({{2 * i, 2 * j, 2 * j + 1, 2 * i + 1}, 0, {}, {}});
    }
    for (int i = 1; i + 1 < sides; ++i) {
        o.faces.push_back({{0, 2 * i, 2 * i + 2}, 0, {}, {}});
        o.faces.push_back({{1, 2 * i + 3, 2 * i + 1}, 0, {}, {}});
    }
    d.objects = {o};
    return mqo::WriteDocument(d);
}

int DrawFrame(const std::vector<int>& coins) {
    ClearDrawTarget();
    Matrix4x4 identity, projection;
    MakeIdentityMatrix(&identity);
    SetViewTransform(&identity);
    MakeScaleMatrix(&projection, 1, 1, 0.1f);
    SetProjectionTransform(&projection);
    SetLightingSwitch(1);
    SetRenderStateCached(d3d::kRsAmbient, 0, true);
    for (int coin : coins) DrawModel(coin);
    IntRect one{0, 0, 1, 1};
    BASEIMAGE image{};
    if (LockDrawTarget(&one, &image) == 0) UnlockDrawTarget();  // draws what waits, waits for the device
    const int calls = GetSceneCounters().drawCalls;
    PresentFrame();
    return calls;
}

}  // namespace

int main() {
    SetVSyncWait(0);
    GraphicsEngine engine("model benchmark", 800, 600, 32);
    if (!engine.ok || !HasDirect3DDevice()) {
        std::printf("bench models: no Direct3D device\n");
        return 1;
    }
    if (!fixtures::WriteFileBytes("coin.mqo", fixtures::ToBytes(CoinModel()))) return 1;
    std::vector<int> coins;
    coins.push_back(LoadModel("coin.mqo"));
    if (coins[0] < 0) return 1;
    for (int i = 1; i < kCoins; ++i) coins.push_back(DuplicateModel(coins[0]));
    for (int i = 0; i < kCoins; ++i) {
        const float x = -0.95f + float(i % 40) * 0.0487f, y = -0.95f + float(i / 40) * 0.076f;
        SetModelPosition(coins[size_t(i)], x, y, 0.5f);
        GetModelRecord(coins[size_t(i)])->scale = {0.02f, 0.02f, 0.02f};
    }
    // Every coin drawn, one device draw a coin without gathering.
    SetMeshGatheringForTest(0);
    const int oneByOneCalls = DrawFrame(coins);
    DrawFrame(coins);
    ClearDrawTarget();
    for (int coin : coins) DrawModel(coin);
    DrawTargetPixels drawn = ReadDrawTarget(IntRect{0, 0, 800, 600});
    const int lit = drawn.ok ? 800 * 600 - drawn.CountHolding(0, 0, 0) : 0;
    if (!drawn.ok || lit < kCoins * 20 || oneByOneCalls != kCoins) {
        std::printf("bench models: FAILED: %d draw calls, %d coloured pixels for %d coins\n", oneByOneCalls, lit,
                    kCoins);
        return 1;
    }
    // Gathered: a handful of device draws, the same picture.
    SetMeshGatheringForTest(1);
    const int calls = DrawFrame(coins);
    ClearDrawTarget();
    for (int coin : coins) DrawModel(coin);
    DrawTargetPixels gathered = ReadDrawTarget(IntRect{0, 0, 800, 600});
    bench::Check(calls <= 4, "1000 coins gathered", "a handful of draw calls");
    bench::Check(gathered.ok && gathered.raw == drawn.raw, "1000 coins gathered", "the one-by-one pixels");
    // The same frame in software (every vertex sent with each draw) reads back the same.
    SetMeshGatheringForTest(0);
    ReleaseAllModelGraphics();
    ClearDrawTarget();
    for (int coin : coins) DrawModel(coin);
    DrawTargetPixels software = ReadDrawTarget(IntRect{0, 0, 800, 600});
    RestoreAllModelBases();
    SetMeshGatheringForTest(1);
    bench::Check(software.ok && software.raw == drawn.raw, "1000 coins", "the software road's pixels");
    if (bench::ExitCode() != 0) return 1;
    std::vector<double> frames;
    const int rounds = bench::Sized(5, 3);  // a frame takes seconds under Wine
    for (int round = 0; round < rounds; ++round) {
        const double start = bench::NowNs();
        DrawFrame(coins);
        frames.push_back((bench::NowNs() - start) / 1e6);
    }
    std::sort(frames.begin(), frames.end());
    const double ms = frames[frames.size() / 2];
    std::printf(
        "bench 1000 coin models per frame: %.2fx vs the 50 ms frame budget (%.1f ms per frame, median of %d "
        "frames, spread %.2f; %d draw calls per frame)\n",
        kFrameBudgetMs / ms, ms, rounds, frames.back() / frames.front(), calls);
    std::fflush(stdout);
    // Gathered against one device draw a coin, rounds interleaved.
    const bench::Ratio g = bench::Interleave(
        [&] {
            SetMeshGatheringForTest(1);
            DrawFrame(coins);
        },
        [&] {
            SetMeshGatheringForTest(0);
            DrawFrame(coins);
        },
        rounds, 1);
    SetMeshGatheringForTest(1);
    bench::Report("1000 coin models per frame gathered into a few device draws", "one device draw a coin", g);
    // Device buffers against the same frame drawn from software vertices, rounds interleaved.
    const bench::Ratio r = bench::Interleave(
        [&] {
            if (!GetModelRecord(coins[0])->base->buffersBuilt) RestoreAllModelBases();
            DrawFrame(coins);
        },
        [&] {
            if (GetModelRecord(coins[0])->base->buffersBuilt) ReleaseAllModelGraphics();
            DrawFrame(coins);
        },
        rounds, 1);
    bench::Report("1000 coin models per frame from device buffers", "the same frame from software vertices", r);
    for (int coin : coins) DeleteModel(coin);
    return 0;
}
