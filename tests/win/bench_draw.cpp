// Graphic draw benchmarks under Wine inside Xvfb (Direct3D 9 on Mesa):
//   - 10,000 DrawGraphAt of one graphic per frame against the same draws
//     flushed one draw call each: draw calls and frame time per frame;
//   - LoadGraphFile of a 1000 x 400 PNG (decode, texture upload) against
//     decoding the same file alone.
// Each line compares with a baseline measured in the same run; a ratio above 1
// means the engine's path is that many times faster than the baseline.
#include <windows.h>

#include <png.h>

#include <cstdio>
#include <vector>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/image_loader.h"
#include "win/bench_timing.h"
#include "win/graphics_win_support.h"

namespace {

constexpr int kDraws = 10000;

// An RGB PNG of the size, written through libpng.
bool WritePng(const char* path, int width, int height) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            row[size_t(x) * 3] = png_byte(x * 7 + y);
            row[size_t(x) * 3 + 1] = png_byte(y * 3);
            row[size_t(x) * 3 + 2] = png_byte(x ^ y);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// One frame of 10,000 draws of the graphic; the frame's draw calls.
int DrawFrame(int graph, bool callPerDraw) {
    ClearDrawTarget();
    for (int i = 0; i < kDraws; ++i) {
        DrawGraphAt(i % 225 * 8, i / 225 * 8 % 1000, graph, 0);
        if (callPerDraw) RenderVertexBatch();
    }
    RenderVertexBatch();
    int calls = GetSceneCounters().drawCalls;
    IntRect one{0, 0, 1, 1};
    BASEIMAGE image{};
    if (LockDrawTarget(&one, &image) == 0) UnlockDrawTarget();   // waits for the device
    PresentFrame();
    return calls;
}

bool BenchDraws() {
    SetVSyncWait(0);
    GraphicsEngine engine("draw benchmark", 1800, 1000, 32);
    if (!engine.ok || !HasDirect3DDevice()) {
        std::printf("bench draws: no Direct3D device\n");
        return false;
    }
    SetDrawTarget(kDrawScreenBack);
    int graph = MakeBlankGraph(8, 8);
    if (graph == -1) return false;
    int batchedCalls = DrawFrame(graph, false);
    double batched = TimeMs([&] { DrawFrame(graph, false); });
    int singleCalls = 0;
    double single = TimeMs([&] { singleCalls = DrawFrame(graph, true); }, 0, 0, 1);
    std::printf("bench 10000 DrawGraphAt of one graphic: %d draw calls per frame batched, %d one call per draw "
                "(%.0fx fewer)\n",
                batchedCalls, singleCalls, double(singleCalls) / double(batchedCalls > 0 ? batchedCalls : 1));
    Report("10000 DrawGraphAt frame, batched", "one draw call per draw", batched, single, "ms/frame");
    return batchedCalls == (kDraws + 388) / 389 && singleCalls >= kDraws;
}

bool BenchLoad() {
    GraphicsEngine engine("draw benchmark", 640, 480, 32);
    if (!engine.ok || !HasDirect3DDevice()) return false;
    if (!WritePng("bench_1000x400.png", 1000, 400)) return false;
    bool ok = true;
    double load = TimeMs([&] {
        int graph = LoadGraphFile("bench_1000x400.png");
        ok = ok && graph != -1;
        FreeGraph(graph);
    });
    double decode = TimeMs([&] {
        BASEIMAGE image{}, alpha{};
        LoadImageWithAlphaFile("bench_1000x400.png", nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0);
        FreeBaseImage(&image);
        FreeBaseImage(&alpha);
    });
    Report("LoadGraphFile 1000x400 PNG to textures", "decoding the PNG alone", load, decode, "ms");
    return ok;
}

}  // namespace

int main() {
    bool ok = BenchDraws();
    ok = BenchLoad() && ok;
    return ok ? 0 : 1;
}
