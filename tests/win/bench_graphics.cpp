// Graphics benchmarks under Wine inside Xvfb (Direct3D 9 on Mesa, GDI), with
// the shared harness (outputs checked first, interleaved rounds, median and
// spread):
//   - 10,000 same-state quads through the vertex batch against the same quads
//     flushed one draw call each: the frames' pixels compared, then draw calls
//     and frame time per frame;
//   - a software-screen present of 1800 x 1000 (GDI) against memcpy of the
//     frame (the bandwidth limit): the window's pixels checked first.
#include <windows.h>

#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "engine/app/engine_settings.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/graphics_settings.h"
#include "testing/graphics/graphics_testing.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "bench/bench_common.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

// 10,000 quads a frame; 800 bounded (a frame of a call per quad takes seconds under Wine),
// still more than one batch.
const int kQuads = bench::Sized(10000, 800);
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

std::vector<uint32_t> FramePixels() {
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
    std::vector<uint32_t> out;
    if (!p.ok) return out;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) out.push_back(Rgb(p, x, y));
    return out;
}

bool BenchQuads() {
    using namespace bench;
    const std::string nameText = std::to_string(kQuads) + " quads frame, batched";
    const char* name = nameText.c_str();
    SetVSyncWait(0);  // before the device: it sets the presentation interval
    GraphicsEngine engine("graphics benchmark", kWidth, kHeight, 32);
    if (!Check(engine.ok && HasDirect3DDevice(), name, "no Direct3D device")) return false;
    SetStageTexture(0, nullptr);
    SetStageStateCached(0, d3d::kTssColorOp, 2);    // select argument 1: the vertex colour
    SetStageStateCached(0, d3d::kTssColorArg1, 0);  // D3DTA_DIFFUSE
    const int batchedCalls = QuadFrame(false);
    const std::vector<uint32_t> batchedPixels = FramePixels();
    const int singleCalls = QuadFrame(true);
    bool ok = Check(!batchedPixels.empty() && batchedPixels == FramePixels(), name,
                    "the batched frame differs from the one drawn a call per quad");
    ok = Check(batchedCalls == (kQuads + 388) / 389 && singleCalls == kQuads, name, "unexpected draw-call counts") && ok;
    if (!ok) return false;
    std::printf("# %d same-state quads: %d draw calls per frame batched, %d one call per quad\n", kQuads, batchedCalls, singleCalls);
    // A frame of a call per quad takes seconds under Wine: three rounds of one frame each,
    // the frames above being the warm-up.
    Report(name, "one draw call per quad", Interleave([] { QuadFrame(false); }, [] { QuadFrame(true); }, 3, 0, false));
    return true;
}

bool BenchSoftwarePresent() {
    using namespace bench;
    const char* name = "software present 1800x1000 (GDI)";
    SetVSyncWait(0);
    GraphicsEngine engine("graphics benchmark", kWidth, kHeight, 32, false);
    if (!Check(engine.ok && !HasDirect3DDevice(), name, "no software screen")) return false;
    SetBackgroundColorForTest(40, 120, 200);
    ClearDrawTarget();
    PresentFrame();
    HWND window = reinterpret_cast<HWND>(GetEngineWindowHandle());
    RECT client{};
    GetClientRect(window, &client);
    std::vector<uint32_t> shown = ReadDeviceContextPixels(window, 0, 0, client.right, client.bottom);
    bool same = !shown.empty();
    for (uint32_t v : shown) same = same && v == 0x2878C8;
    if (!Check(same, name, "the window does not show the presented frame")) return false;
    std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 0x5A), to(from.size());
    Report(name, "memcpy of the frame (the bandwidth limit)",
           Interleave([] { PresentFrame(); },
                      [&] {
                          std::memcpy(to.data(), from.data(), from.size());
                          from[size_t(to[7])] ^= 1;  // keep the copy from being dropped
                      },
                      5, 50));
    return true;
}

}  // namespace

int main() {
    bool ok = BenchQuads();
    ok = BenchSoftwarePresent() && ok;
    return ok ? bench::ExitCode() : 1;
}
