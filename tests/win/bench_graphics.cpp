// Graphics benchmarks under Wine inside Xvfb (Direct3D 9 on Mesa, GDI):
//   - 10,000 same-state quads through the vertex batch against the same quads
//     flushed one draw call each: draw calls and frame time per frame;
//   - a software-screen present of 1800 x 1000 (GDI) against a copy of the
//     same frame in memory.
// Each line compares with a baseline measured in the same run; a ratio above 1
// means the engine's path is that many times faster than the baseline.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/graphics/device_values.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "win/bench_timing.h"
#include "win/graphics_win_support.h"

namespace {

constexpr int kQuads = 10000;
constexpr int kWidth = 1800;
constexpr int kHeight = 1000;

void AddQuad(int i) {
    auto* v = static_cast<Vertex2DTex*>(ReserveBatchQuad());
    float left = float(i % 225 * 8) - 0.5f, top = float(i / 225 * 8) - 0.5f, right = left + 8, bottom = top + 8;
    const float corners[6][2] = {{left, top}, {right, top}, {left, bottom}, {right, top}, {right, bottom}, {left, bottom}};
    uint32_t color = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    for (int k = 0; k < 6; ++k) v[k] = Vertex2DTex{corners[k][0], corners[k][1], 0, 1, color, 0, 0};
}

// One frame: clear, 10,000 quads, wait until the device has drawn them, present.
// The draw calls of the frame are returned.
int QuadFrame(bool callPerQuad) {
    ClearDrawTarget();
    SetVertexBatchKind(1);
    for (int i = 0; i < kQuads; ++i) {
        AddQuad(i);
        if (callPerQuad) RenderVertexBatch();
    }
    RenderVertexBatch();
    int calls = GetSceneCounters().drawCalls;
    IntRect one{0, 0, 1, 1};
    BASEIMAGE image{};
    if (LockDrawTarget(&one, &image) == 0) UnlockDrawTarget();
    PresentFrame();
    return calls;
}

bool BenchQuads() {
    SetVSyncWait(0);   // before the device: it sets the presentation interval
    GraphicsEngine engine("graphics benchmark", kWidth, kHeight, 32);
    if (!engine.ok || !HasDirect3DDevice()) {
        std::printf("bench quads: no Direct3D device\n");
        return false;
    }
    SetStageTexture(0, nullptr);
    SetStageStateCached(0, d3d::kTssColorOp, 2);     // select argument 1: the vertex colour
    SetStageStateCached(0, d3d::kTssColorArg1, 0);   // D3DTA_DIFFUSE
    int batchedCalls = QuadFrame(false);
    double batched = TimeMs([] { QuadFrame(false); });
    // Seconds a frame under Wine: one run, timed and counted at once.
    int singleCalls = 0;
    double single = TimeMs([&] { singleCalls = QuadFrame(true); }, 0, 0, 1);
    std::printf("bench 10000 same-state quads: %d draw calls per frame batched, %d one call per quad (%.0fx fewer)\n",
                batchedCalls, singleCalls, double(singleCalls) / double(batchedCalls > 0 ? batchedCalls : 1));
    Report("10000 quads frame, batched", "one draw call per quad", batched, single, "ms/frame");
    return batchedCalls == (kQuads + 388) / 389 && singleCalls == kQuads;
}

bool BenchSoftwarePresent() {
    SetVSyncWait(0);
    GraphicsEngine engine("graphics benchmark", kWidth, kHeight, 32, false);
    if (!engine.ok || HasDirect3DDevice()) {
        std::printf("bench software present: no software screen\n");
        return false;
    }
    ClearDrawTarget();
    double present = TimeMs([] { PresentFrame(); });
    std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 0x5A), to(from.size());
    double copy = TimeMs([&] {
        std::memcpy(to.data(), from.data(), from.size());
        from[size_t(to[7])] ^= 1;   // keep the copy from being dropped
    });
    Report("software present 1800x1000 (GDI)", "memcpy of the frame", present, copy, "ms/frame");
    return true;
}

}  // namespace

int main() {
    bool ok = BenchQuads();
    ok = BenchSoftwarePresent() && ok;
    return ok ? 0 : 1;
}
