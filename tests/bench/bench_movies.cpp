// Movies: the YUV-to-RGB conversion of a 640x480 4:2:0 frame against a plain
// floating-point conversion of the same planes (the broadcast formula per pixel), and
// the CPU time an idle open movie costs a second (its decode thread must sleep).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "engine/core/log.h"
#include "engine/file/file_access.h"
#include "engine/movie/theora_movie.h"
#include "support/theora_fixtures.cpp"

using namespace pusher_engine;

namespace {

// The vectors own the plane bytes and `entry` only points into them, so a copied Frame, or one
// whose vectors are resized later, would leave `entry` on the old storage.
struct Frame {
    std::vector<uint8_t> y, u, v;
    TheoraStockEntry entry{};
};

// Fills the planes from a fixed seed, so each run converts the same bytes. Width and height must
// be even: at width 641 the chroma rows hold 320 samples, yet x = 640 asks for index 320, which is
// already in the next row.
void MakeFrame(Frame& f, int width, int height) {
    f.y.resize(size_t(width) * size_t(height));
    f.u.resize(size_t(width / 2) * size_t(height / 2));
    f.v.resize(f.u.size());
    uint32_t x = 11;
    for (auto* plane : {&f.y, &f.u, &f.v})
        for (auto& b : *plane) {
            x = x * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat quickly; the
            // lowest one merely alternates.
            b = uint8_t(x >> 24);
        }
    // Pointers are taken only after the resizes, which may move the storage.
    f.entry.y = f.y.data();
    f.entry.u = f.u.data();
    f.entry.v = f.v.data();
    f.entry.lumaWidth = width;
    f.entry.lumaHeight = height;
    f.entry.chromaWidth = width / 2;
    f.entry.chromaHeight = height / 2;
}

// Clamps before narrowing, since converting an out-of-range float to uint8_t is undefined, and
// drops the fraction: 254.9 gives 254.
uint8_t ClampFloat(float v) { return uint8_t(v < 0.0f ? 0 : v > 255.0f ? 255
                                                                       : int(v)); }

// Writes blue, green, red, 255 for each pixel. With both chroma bytes at 128, luma 16 gives 0 and
// luma 235 gives 219 * 1.164 = 254.9, stored as 254.
void FloatConvert(const TheoraStockEntry& f, uint8_t* out, size_t pitch) {
    for (int y = 0; y < f.lumaHeight; ++y) {
        uint8_t* row = out + size_t(y) * pitch;
        for (int x = 0; x < f.lumaWidth; ++x, row += 4) {
            // Each 2x2 block of pixels shares one chroma sample: at width 640, pixel (5, 3) reads
            // 1 * 320 + 2 = 322.
            const size_t c = size_t(y / 2) * size_t(f.chromaWidth) + size_t(x / 2);
            const float l = (float(f.y[size_t(y) * size_t(f.lumaWidth) + size_t(x)]) - 16.0f) * 1.164f;
            const float cb = float(f.u[c]) - 128.0f, cr = float(f.v[c]) - 128.0f;
            row[0] = ClampFloat(l + cb * 2.018f);
            row[1] = ClampFloat(l - cb * 0.391f - cr * 0.813f);
            row[2] = ClampFloat(l + cr * 1.596f);
            row[3] = 255;
        }
    }
}

// The process clock sums the CPU time of all threads, so a decode thread's work counts even while
// the main thread sleeps.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

int main() {
    SetLogFileOutput(0);
    InitializeYuvToRgbTables();
    const int width = 640, height = 480;
    Frame frame;
    MakeFrame(frame, width, height);
    BASEIMAGE ours{};
    if (CreateXRGB8BaseImage(width, height, &ours) != 0) return 1;
    std::vector<uint8_t> base(size_t(width) * size_t(height) * 4);
    ConvertTheoraFrameToRgb(frame.entry, &ours);
    FloatConvert(frame.entry, base.data(), size_t(width) * 4);
    // Fixed point and single precision may part by one step of rounding, no more.
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x) {
            // Rows of `ours` are stepped by the image's own pitch, which need not equal width * 4.
            const int a = static_cast<uint8_t*>(ours.pixels)[size_t(y) * size_t(ours.pitch) + size_t(x)];
            const int d = std::abs(a - base[size_t(y) * size_t(width) * 4 + size_t(x)]);
            worst = d > worst ? d : worst;
        }
    bench::Check(worst <= 1, "movie yuv to rgb", "the two conversions differ by more than 1");
    const bench::Ratio r = bench::Interleave([&] { ConvertTheoraFrameToRgb(frame.entry, &ours); },
                                             [&] { FloatConvert(frame.entry, base.data(), size_t(width) * 4); });
    bench::Report("movie yuv to rgb 640x480", "float per pixel", r);
    FreeBaseImage(&ours);

    // An idle open movie: its stock full, nothing drawn.
    TheoraFixture fx;
    fx.width = 64;
    fx.height = 48;
    fx.frames = 30;
    const std::vector<uint8_t> file = EncodeTheoraMovie(fx);
    MemStreamData* mem = OpenMemStream(file.data(), uint32_t(file.size()));
    TheoraMovie* movie = OpenTheoraMovie(GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem), 10);
    bench::Check(movie != nullptr, "movie idle", "the movie did not open");
    if (movie) {
        // Lets the opening burst of decoding finish, so that it isn't measured as idle cost.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<double> perSecond;
        for (int round = 0; round < 5; ++round) {
            const double cpu = ProcessCpuMs();
            const double wall = bench::NowMs();
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            // Divides by the measured wall time because a sleep can overrun: 2 ms of CPU over 0.4
            // s is 5 ms a second.
            perSecond.push_back((ProcessCpuMs() - cpu) / ((bench::NowMs() - wall) / 1000.0));
        }
        bench::Check(movie->state.load() == kTheoraIdle, "movie idle", "the decode thread is not idle");
        // Sorting puts the median of the five at index 2 and the range at the ends.
        std::sort(perSecond.begin(), perSecond.end());
        std::printf("bench movie idle: %.2f ms of CPU a second [median of 5 rounds, range %.2f-%.2f]\n", perSecond[2],
                    perSecond.front(), perSecond.back());
        CloseTheoraMovie(movie);
    }
    // Closed after the movie, which was opened on this stream, and also when the open failed.
    CloseMemStream(reinterpret_cast<uintptr_t>(mem));
    return bench::ExitCode();
}
