// Graphic draw benchmarks under Wine inside Xvfb (Direct3D 9 on Mesa), with the
// shared harness (outputs checked first, interleaved rounds, median and spread):
//   - 10,000 DrawGraphAt of one graphic per frame against the same draws
//     flushed one draw call each: the two frames' pixels compared, then draw
//     calls and frame time per frame;
//   - LoadGraphFile of a 1000 x 400 PNG (decode, texture upload) against
//     decoding the same file alone (a lower bound of the load, not the same
//     work: the graphic's texels are read back and compared with the decode).
#include <windows.h>

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/base_image.h"
#include "engine/image/image_loader.h"
#include "bench/bench_common.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

// 10,000 draws a frame; 800 bounded (a frame of a call per draw takes seconds under Wine),
// still three batches.
const int kDraws = bench::Sized(10000, 800);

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
    if (LockDrawTarget(&one, &image) == 0) UnlockDrawTarget();  // waits for the device
    PresentFrame();
    return calls;
}

// The frame's pixels, 0x00RRGGBB.
std::vector<uint32_t> FramePixels() {
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, 1800, 1000});
    std::vector<uint32_t> out;
    if (!p.ok) return out;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) out.push_back(Rgb(p, x, y));
    return out;
}

bool BenchDraws() {
    using namespace bench;
    const std::string nameText = std::to_string(kDraws) + " DrawGraphAt frame, batched";
    const char* name = nameText.c_str();
    SetVSyncWait(0);
    GraphicsEngine engine("draw benchmark", 1800, 1000, 32);
    if (!Check(engine.ok && HasDirect3DDevice(), name, "no Direct3D device")) return false;
    SetDrawTarget(kDrawScreenBack);
    int graph = MakeBlankGraph(8, 8);
    if (!Check(graph != -1, name, "no graphic")) return false;
    // The same draws give the same frame either way.
    const int batchedCalls = DrawFrame(graph, false);
    const std::vector<uint32_t> batchedPixels = FramePixels();
    const int singleCalls = DrawFrame(graph, true);
    bool ok = Check(!batchedPixels.empty() && batchedPixels == FramePixels(), name,
                    "the batched frame differs from the one drawn a call per draw");
    ok = Check(batchedCalls == (kDraws + 388) / 389 && singleCalls >= kDraws, name, "unexpected draw-call counts") && ok;
    if (!ok) return false;
    std::printf("# %d DrawGraphAt of one graphic: %d draw calls per frame batched, %d one call per draw\n", kDraws, batchedCalls,
                singleCalls);
    // A frame drawn a call per draw takes seconds under Wine: three rounds of one frame each,
    // the frames above being the warm-up.
    Report(name, "one draw call per draw", Interleave([&] { DrawFrame(graph, false); }, [&] { DrawFrame(graph, true); }, 3, 0, false));
    return true;
}

bool BenchLoad() {
    using namespace bench;
    const char* name = "LoadGraphFile 1000x400 PNG to textures";
    GraphicsEngine engine("draw benchmark", 640, 480, 32);
    if (!Check(engine.ok && HasDirect3DDevice(), name, "no Direct3D device")) return false;
    if (!Check(WritePng("bench_1000x400.png", 1000, 400), name, "cannot write the PNG")) return false;
    // The loaded graphic, drawn and read back, shows the decoded pixels (the part on screen).
    BASEIMAGE decoded{}, alpha{};
    LoadImageWithAlphaFile("bench_1000x400.png", nullptr, 0, 0, nullptr, 0, 0, &decoded, &alpha, 0);
    SetDrawTarget(kDrawScreenBack);
    SetDrawFilterModeSetting(0);       // nearest: the texels exactly
    SetCreateWithTransparentColor(0);  // black pixels are drawn, not keyed out
    int graph = LoadGraphFile("bench_1000x400.png");
    bool same = graph != -1 && DrawGraphAt(0, 0, graph, 0) == 0;
    DrawTargetPixels shown = ReadDrawTarget(IntRect{0, 0, 640, 400});
    same = same && shown.ok;
    for (int y = 0; same && y < 400; y += 7)
        for (int x = 0; same && x < 640; x += 5) {
            int r = 0, g = 0, b = 0;
            GetBaseImagePixel(&decoded, x, y, &r, &g, &b, nullptr);
            same = Rgb(shown, x, y) == (uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
        }
    FreeGraph(graph);
    FreeBaseImage(&decoded);
    FreeBaseImage(&alpha);
    SetCreateWithTransparentColor(1);
    if (!Check(same, name, "the drawn graphic differs from the decoded image")) return false;
    bool ok = true;
    auto load = [&] {
        int g = LoadGraphFile("bench_1000x400.png");
        ok = ok && g != -1;
        FreeGraph(g);
    };
    auto decode = [&] {
        BASEIMAGE image{}, a{};
        LoadImageWithAlphaFile("bench_1000x400.png", nullptr, 0, 0, nullptr, 0, 0, &image, &a, 0);
        FreeBaseImage(&image);
        FreeBaseImage(&a);
    };
    Report(name, "decoding the PNG alone (a lower bound)", Interleave(load, decode, 5, 300));
    return Check(ok, name, "a load failed");
}

}  // namespace

int main() {
    bool ok = BenchDraws();
    ok = BenchLoad() && ok;
    return ok ? bench::ExitCode() : 1;
}
