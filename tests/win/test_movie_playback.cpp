// Movies under Wine inside Xvfb, pixels read back: Ogg Theora movies the test encodes
// drawn through their graphic on both renderers, and AVI files the test writes played
// through the platform's DirectShow into the engine's own renderer filter.
#include <doctest/doctest.h>

#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "engine/api/movie.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/archive_access.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/win/d3d_objects.h"
#include "engine/movie/movie.h"
#include "testing/movie/movie_testing.h"
#include "engine/movie/win/movie_renderer.h"
#include "engine/sound/sound.h"
#include "engine/app/message_pump.h"
#include "support/avi_fixtures.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/theora_fixtures.h"
#include "support/whole_files.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "movie playback test";
constexpr int kX = 40, kY = 50;

uint64_t g_now = 0;
uint64_t FakeClock(int) { return g_now; }

struct MovieEngine : GraphicsEngine {
    explicit MovieEngine(bool direct3D) : GraphicsEngine(kTitle, 320, 240, 32, direct3D) {
        REQUIRE(ok);
        SetDrawTarget(kDrawScreenBack);
        SetDrawClipRect(0, 0, 320, 240);
        SetBlendMode(0, 0);
        SetDrawFilterModeSetting(0);
        SetBackgroundColorForTest(0, 0, 255);
        ClearDrawTarget();
    }
};

// The w x h area at (kX, kY) of what the draw target holds now: every pixel within `slack`
// of the colour, the background right beside it.
bool TargetAreaHolds(int w, int h, int red, int green, int blue, int slack, uint32_t* first = nullptr) {
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, 320, 240});
    if (!p.ok) return false;
    if (first) *first = Rgb(p, kX + 1, kY + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = Rgb(p, kX + x, kY + y);
            if (std::abs(int(c >> 16 & 0xFF) - red) > slack || std::abs(int(c >> 8 & 0xFF) - green) > slack ||
                std::abs(int(c & 0xFF) - blue) > slack)
                return false;
        }
    // The graphic's edge: the background right beside it.
    return Rgb(p, kX + w, kY) == 0x0000FF && Rgb(p, kX, kY + h) == 0x0000FF;
}

// Draws the graphic alone at (kX, kY) and looks at its area as above.
bool DrawnAreaHolds(int graph, int w, int h, int red, int green, int blue, int slack, uint32_t* first = nullptr) {
    ClearDrawTarget();
    if (DrawGraphAt(kX, kY, graph, 0) != 0) return false;
    return TargetAreaHolds(w, h, red, green, blue, slack, first);
}

// The draw target holds a flat frame of this luma at (kX, kY).
bool TargetShowsLuma(int luma, uint32_t* seen) {
    int r, g, b;
    ReferenceYcbcrToRgb(luma, 128, 128, &r, &g, &b);
    return TargetAreaHolds(32, 32, r, g, b, 8, seen);
}

bool ShowsLuma(int graph, int luma, uint32_t* seen) {
    ClearDrawTarget();
    return DrawGraphAt(kX, kY, graph, 0) == 0 && TargetShowsLuma(luma, seen);
}

// The three roads a Theora frame takes to the screen.
enum class Road { kDeviceSurface,
                  kDeviceRgb,
                  kSoftware };
const char* RoadName(Road road) {
    return road == Road::kDeviceSurface ? "device, YUV surface" : road == Road::kDeviceRgb ? "device, RGB frame"
                                                                                           : "software";
}

// What the device makes of a flat YV12 picture of this luma with neutral chroma: the
// platform's own conversion, the reference for the surface road.
uint32_t DeviceConversionOfLuma(int luma) {
    IDirect3DDevice9* device = TestRenderer().d3d.device;
    IDirect3DSurface9 *yuv = nullptr, *target = nullptr, *copy = nullptr;
    uint32_t rgb = 0xFFFFFFFF;
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(32, 32, D3DFORMAT(MAKEFOURCC('Y', 'V', '1', '2')), D3DPOOL_DEFAULT,
                                                      &yuv, nullptr)) &&
        SUCCEEDED(device->CreateRenderTarget(32, 32, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr)) &&
        SUCCEEDED(device->CreateOffscreenPlainSurface(32, 32, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr))) {
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(yuv->LockRect(&locked, nullptr, 0))) {
            auto* bytes = static_cast<uint8_t*>(locked.pBits);
            std::memset(bytes, luma, size_t(locked.Pitch) * 32);
            std::memset(bytes + size_t(locked.Pitch) * 32, 128, size_t(locked.Pitch) * 16);
            yuv->UnlockRect();
            if (SUCCEEDED(device->StretchRect(yuv, nullptr, target, nullptr, D3DTEXF_NONE)) &&
                SUCCEEDED(device->GetRenderTargetData(target, copy)) && SUCCEEDED(copy->LockRect(&locked, nullptr, 0))) {
                rgb = *reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(locked.Pitch) * 16 + 64) & 0xFFFFFF;
                copy->UnlockRect();
            }
        }
    }
    for (IDirect3DSurface9* s : {yuv, target, copy})
        if (s) s->Release();
    return rgb;
}

// The luma samples the decoder left in its YV12 surface: all within 3 of the value.
bool SurfaceHoldsLuma(IDirect3DSurface9* surface, int luma) {
    D3DLOCKED_RECT locked{};
    if (!surface || FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return false;
    bool all = true;
    for (int y = 0; y < 32 && all; ++y)
        for (int x = 0; x < 32 && all; ++x)
            all = std::abs(static_cast<const uint8_t*>(locked.pBits)[size_t(y) * size_t(locked.Pitch) + size_t(x)] - luma) <= 3;
    surface->UnlockRect();
    return all;
}

// The graphic shows the frame of this luma on the road.
bool RoadShowsLuma(Road road, int graph, int luma, uint32_t* seen) {
    if (road != Road::kDeviceSurface) return ShowsLuma(graph, luma, seen);
    // The device's conversion is the platform's: Wine's differs between a surface's first
    // upload (studio range, as the decoder's) and later ones (full range). Either passes;
    // neighbouring frames stay apart under both.
    const uint32_t want = DeviceConversionOfLuma(luma);
    return DrawnAreaHolds(graph, 32, 32, int(want >> 16), int(want >> 8 & 0xFF), int(want & 0xFF), 4, seen) ||
           ShowsLuma(graph, luma, seen);
}

int MovieOf(int graph) {
    const int movie = GetGraphMovieHandle(graph);
    REQUIRE(movie != -1);
    return movie;
}

// Sets a held movie going, as a pause that kept its playing state would.
void Play(int movie, bool loop) {
    MovieRecord* m = GetMovieData(movie);
    REQUIRE(m != nullptr);
    m->playing = 1;
    m->playType = loop ? 1 | kMoviePlayTypeLoop : 1;
    ResumeAllMovies();
    REQUIRE(m->paused == 0);
}

// Four frames a second: slow enough that a loaded machine's polls see most of them.
std::vector<uint8_t> Avi(int frames, uint32_t padTo = 0) {
    avi::Movie movie;
    movie.fps = 4;
    movie.padTo = padTo;
    for (int k = 0; k < frames; ++k)
        movie.frames.push_back(avi::Halves(movie.width, movie.height, 0x100000u * uint32_t(2 + k) | 0x40,
                                           0x002000u * uint32_t(2 + k) | 0x80));
    return avi::Write(movie);
}
// The same frames as JPEG pictures (the library's encoder at high quality).
std::vector<uint8_t> Jpeg(const std::vector<uint8_t>& bgr, int width, int height) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 98, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    while (c.next_scanline < c.image_height) {
        const uint8_t* src = bgr.data() + size_t(c.next_scanline) * size_t(width) * 3;
        for (int x = 0; x < width; ++x)
            row[size_t(x) * 3] = src[x * 3 + 2], row[size_t(x) * 3 + 1] = src[x * 3 + 1], row[size_t(x) * 3 + 2] = src[x * 3];
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

std::vector<uint8_t> MjpegAvi(int frames) {
    avi::Movie movie;
    movie.fps = 4;
    movie.codec = "MJPG";
    for (int k = 0; k < frames; ++k)
        movie.coded.push_back(Jpeg(avi::Halves(movie.width, movie.height, 0x100000u * uint32_t(2 + k) | 0x40,
                                               0x002000u * uint32_t(2 + k) | 0x80),
                                   movie.width, movie.height));
    return avi::Write(movie);
}

uint32_t AviTop(int k) { return 0x100000u * uint32_t(2 + k) | 0x40; }
uint32_t AviBottom(int k) { return 0x002000u * uint32_t(2 + k) | 0x80; }

// The AVI frame the graphic shows (its two halves right and in place), or -1.
bool Near(uint32_t a, uint32_t b, int slack) {
    for (int shift : {0, 8, 16})
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > slack) return false;
    return true;
}

// The AVI frame the graphic shows (its two halves right and in place, within slack), or
// -1; rows next to the middle are left out for a lossy codec's ringing.
int AviFrameShown(int graph, int frames, int slack = 0) {
    ClearDrawTarget();
    if (DrawGraphAt(kX, kY, graph, 0) != 0) return -1;
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, 320, 240});
    if (!p.ok) return -1;
    for (int k = 0; k < frames; ++k) {
        bool all = true;
        for (int y = 0; y < 48 && all; y += 3) {
            if (slack && y > 16 && y < 32) continue;
            for (int x = 0; x < 64 && all; x += 3) all = Near(Rgb(p, kX + x, kY + y), y < 24 ? AviTop(k) : AviBottom(k), slack);
        }
        if (all) return k;
    }
    return -1;
}

template <typename Test>
bool Within(int ms, Test test) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        if (test()) return true;
        Sleep(10);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Opens a file through the platform's movie graphs (`open` returns the handle or -1). When
// the platform's graph build outlasted the engine's bound (the engine logs it), the open is tried
// again, three times at most: these cases are about what plays, not about the machine's speed.
// A build given up on counts as the platform's slowness only when it then finishes on its own
// (the engine lets go of it then): one that never does is a hang, and fails the case however a
// later try went.
template <typename Open>
int OpenThroughPlatform(Open open) {
    const int parkedBefore = GetParkedMovieGraphsForTest();
    int handle = -1;
    bool gaveUp = false;
    for (int attempt = 1; attempt <= 3 && handle == -1; ++attempt) {
        const size_t logged = ReadFileText("Log.txt").size();
        handle = open();
        if (handle != -1) break;
        const std::string log = ReadFileText("Log.txt");
        if (log.size() < logged || log.find("ミリ秒以内に応答しませんでした", logged) == std::string::npos) break;
        gaveUp = true;
        MESSAGE("the platform's graph build outlasted the engine's bound (attempt ", attempt, ")");
    }
    if (gaveUp) {
        // The net is only against a build that never returns: a slow one returns, later.
        bool finished = false;
        for (int poll = 0; poll < 12000 && !finished; ++poll, Sleep(10))
            finished = GetParkedMovieGraphsForTest() <= parkedBefore;
        CHECK_MESSAGE(finished, "a graph build the engine gave up on never finished: a hang, not a slow platform");
    }
    return handle;
}

// The frame a movie graphic shows `t` (100 ns units) after `start` on the fake clock.
struct FrameAt {
    uint64_t t;
    int frame;
};

// Each case's frame drawn on the road (and held by the device surface, when there is one).
template <size_t N>
void CheckFramesAt(Road road, int graph, IDirect3DSurface9* surface, uint64_t start, const FrameAt (&cases)[N]) {
    uint32_t seen = 0;
    for (const FrameAt& c : cases) {
        CAPTURE(c.t);
        g_now = start + c.t;
        CHECK_MESSAGE(RoadShowsLuma(road, graph, FlatLuma(c.frame + 1), &seen), std::hex, seen);
        if (surface) CHECK(SurfaceHoldsLuma(surface, FlatLuma(c.frame + 1)));
    }
}

}  // namespace

TEST_CASE("an Ogg Theora file loads as a graphic that draws the movie's frames on every road") {
    // Frame k flat at the luma of the default movies' frame k + 1: no frame is black, so
    // an untouched graphic never passes for one.
    TheoraFixture fx;
    fx.frames = 11;
    fx.keyframeEvery = 4;
    fx.luma = [](int k) { return FlatLuma(k + 1); };
    const std::vector<uint8_t> bytes = EncodeTheoraMovie(fx);
    REQUIRE(WriteFileBytes("clip.ogv", bytes.data(), bytes.size()));
    for (Road road : {Road::kDeviceSurface, Road::kDeviceRgb, Road::kSoftware}) {
        CAPTURE(std::string(RoadName(road)));
        AllowTheoraYuvSurfaceForTest(road == Road::kDeviceSurface);
        TrustDeviceYuvConversionForTest(road == Road::kDeviceSurface);
        MovieEngine engine(road != Road::kSoftware);
        SetMovieClock(FakeClock);
        g_now = 7'000'000;
        const int graph = LoadGraphFile("clip.ogv");
        REQUIRE(graph != -1);
        CHECK(GetGraphData(graph)->width == 32);
        CHECK(GetGraphData(graph)->height == 32);
        const int movie = MovieOf(graph);
        MovieRecord* m = GetMovieData(movie);
        REQUIRE(m != nullptr);
        CHECK(m->theoraFlag == 1);
        IDirect3DSurface9* surface = GetTheoraYuvSurface(m->theora);
        CHECK((surface != nullptr) == (road == Road::kDeviceSurface));
        uint32_t seen = 0;
        // Held at open: frame 0 on every draw, however the clock runs.
        for (int i = 0; i < 2; ++i) {
            g_now += 450'000;
            CHECK_MESSAGE(RoadShowsLuma(road, graph, FlatLuma(1), &seen), std::hex, seen);
        }
        Play(movie, true);
        const uint64_t start = g_now;
        const FrameAt cases[] = {{0, 0}, {140'000, 1}, {460'000, 5}, {1'040'000, 10}, {1'160'000, 1}, {3'330'000, 0}, {3'700'000, 4}};
        CheckFramesAt(road, graph, surface, start, cases);
        CHECK(FreeGraph(graph) == 0);
        CHECK(GetMovieData(movie) == nullptr);
        CHECK(GetLiveTheoraThreadsForTest() == 0);
    }
    AllowTheoraYuvSurfaceForTest(true);
    TrustDeviceYuvConversionForTest(false);
    SetMovieClock(nullptr);
}

namespace {

// The 32 x 32 area at (kX, kY) of the graphic drawn alone, pixel by pixel.
std::vector<uint32_t> DrawnArea(int graph) {
    ClearDrawTarget();
    std::vector<uint32_t> area;
    if (DrawGraphAt(kX, kY, graph, 0) != 0) return area;
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, 320, 240});
    if (!p.ok) return area;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) area.push_back(Rgb(p, kX + x, kY + y));
    return area;
}

}  // namespace

TEST_CASE("a Theora frame drawn three times on the device's YUV road gives the same pixels each time, converted once") {
    TheoraFixture fx;
    fx.frames = 11;
    fx.luma = [](int k) { return FlatLuma(k + 1); };
    const std::vector<uint8_t> bytes = EncodeTheoraMovie(fx);
    REQUIRE(WriteFileBytes("thrice.ogv", bytes.data(), bytes.size()));
    AllowTheoraYuvSurfaceForTest(true);
    TrustDeviceYuvConversionForTest(true);  // the road itself, whatever the device's conversion
    MovieEngine engine(true);
    SetMovieClock(FakeClock);
    g_now = 3'000'000;
    const std::string logBefore = ReadFileText("Log.txt");
    const int graph = LoadGraphFile("thrice.ogv");
    REQUIRE(graph != -1);
    MovieRecord* m = GetMovieData(MovieOf(graph));
    REQUIRE(m != nullptr);
    REQUIRE(GetTheoraYuvSurface(m->theora) != nullptr);
    // A movie without a Vorbis track loads no sound, and logs no failed sound load.
    CHECK(m->audioSound == -1);
    const std::string logAdded = ReadFileText("Log.txt").substr(logBefore.size());
    CHECK(logAdded.find("セットアップに失敗しました") == std::string::npos);
    CHECK(logAdded.find("音声データのオープンに失敗しました") == std::string::npos);
    Play(MovieOf(graph), true);
    const uint64_t start = g_now;
    for (int frame : {0, 3, 4, 9}) {
        CAPTURE(frame);
        g_now = start + uint64_t(frame) * 100'000 + 10'000;
        const auto first = DrawnArea(graph);
        REQUIRE(first.size() == 32u * 32u);
        // The frame's own luma, as the device or the decoder converts it.
        uint32_t seen = first[33];
        const bool right = TargetShowsLuma(FlatLuma(frame + 1), &seen) || first[33] == DeviceConversionOfLuma(FlatLuma(frame + 1));
        CHECK_MESSAGE(right, std::hex, first[33]);
        for (int again = 0; again < 2; ++again) {
            g_now += 1'000;  // the same frame is due
            CHECK(DrawnArea(graph) == first);
        }
        // The frame came through the device's conversion only: no RGB picture was made of it.
        CHECK(m->theora->imageUpdated == 0);
    }
    CHECK(FreeGraph(graph) == 0);
    TrustDeviceYuvConversionForTest(false);
    SetMovieClock(nullptr);
}

namespace {

// Macroblock-sized patches (16 x 16 luma, 8 x 8 chroma) of studio-range extremes and strong
// chroma, each flat: the encoder keeps them to a level or two.
constexpr uint8_t kPatchLuma[] = {16, 235, 81, 145, 41, 210, 126, 170};
constexpr uint8_t kPatchCb[] = {128, 90, 54, 240, 16, 166, 200, 110};
constexpr uint8_t kPatchCr[] = {128, 240, 34, 110, 146, 16, 60, 200};
int Patch(int frame, int x, int y) { return (x / 16 + (y / 16) * 2 + frame * 3) % 8; }

}  // namespace

TEST_CASE("a Theora frame drawn on the device and by the software renderer gives one picture within 2 levels, on every draw") {
    TheoraFixture fx;
    fx.frames = 4;
    fx.paint = [](int frame, const TheoraPlanes& p) {
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) p.y[y * p.width + x] = kPatchLuma[Patch(frame, x, y)];
        for (int y = 0; y < p.chromaHeight; ++y)
            for (int x = 0; x < p.chromaWidth; ++x) {
                p.cb[y * p.chromaWidth + x] = kPatchCb[Patch(frame, x * 2, y * 2)];
                p.cr[y * p.chromaWidth + x] = kPatchCr[Patch(frame, x * 2, y * 2)];
            }
    };
    const std::vector<uint8_t> bytes = EncodeTheoraMovie(fx);
    REQUIRE(WriteFileBytes("roads.ogv", bytes.data(), bytes.size()));
    // Each road's draws of frames 0 and 2, three times each, as the engine chooses its road.
    std::vector<uint32_t> drawn[2][2][3];
    for (bool direct3D : {true, false}) {
        MovieEngine engine(direct3D);
        SetMovieClock(FakeClock);
        g_now = 2'000'000;
        const int graph = LoadGraphFile("roads.ogv");
        REQUIRE(graph != -1);
        Play(MovieOf(graph), true);
        const uint64_t start = g_now;
        for (int k = 0; k < 2; ++k)
            for (int draw = 0; draw < 3; ++draw) {
                g_now = start + uint64_t(k) * 200'000 + 10'000 + uint64_t(draw) * 1'000;
                drawn[direct3D][k][draw] = DrawnArea(graph);
                REQUIRE(drawn[direct3D][k][draw].size() == 32u * 32u);
            }
        CHECK(FreeGraph(graph) == 0);
        SetMovieClock(nullptr);
    }
    for (int k = 0; k < 2; ++k)
        for (int draw = 0; draw < 3; ++draw) {
            CAPTURE(k);
            CAPTURE(draw);
            int worst = 0, worstAt = 0, worstReference = 0;
            for (int i = 0; i < 32 * 32; ++i) {
                const uint32_t device = drawn[1][k][draw][size_t(i)], software = drawn[0][k][draw][size_t(i)];
                // Against the independent reference too, a few levels apart for the encoder's loss:
                // black is black and white white on both roads.
                const int patch = Patch(k * 2, i % 32, i / 32);
                int r, g, b;
                ReferenceYcbcrToRgb(kPatchLuma[patch], kPatchCb[patch], kPatchCr[patch], &r, &g, &b);
                const uint32_t reference = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
                for (int shift : {0, 8, 16}) {
                    const int apart = std::abs(int(device >> shift & 0xFF) - int(software >> shift & 0xFF));
                    if (apart > worst) worst = apart, worstAt = i;
                    for (uint32_t road : {device, software})
                        worstReference = std::max(worstReference, std::abs(int(road >> shift & 0xFF) - int(reference >> shift & 0xFF)));
                }
            }
            CAPTURE(worstAt);
            char pair[40];
            std::snprintf(pair, sizeof pair, "%06X against %06X", unsigned(drawn[1][k][draw][size_t(worstAt)]),
                          unsigned(drawn[0][k][draw][size_t(worstAt)]));
            CHECK_MESSAGE(worst <= 2, pair);
            CHECK(worstReference <= 6);
        }
}

TEST_CASE("the public movie calls: play once to the end, pause, tell, seek, and play again from the start") {
    TheoraFixture fx;  // 11 frames at 10 per second
    fx.frames = 11;
    fx.keyframeEvery = 4;
    fx.luma = [](int k) { return FlatLuma(k + 1); };
    const std::vector<uint8_t> bytes = EncodeTheoraMovie(fx);
    REQUIRE(WriteFileBytes("public.ogv", bytes.data(), bytes.size()));
    MovieEngine engine(false);
    SetMovieClock(FakeClock);
    g_now = 5'000'000;
    const int graph = LoadGraphFile("public.ogv");
    REQUIRE(graph != -1);
    uint32_t seen = 0;
    auto shows = [&](int frame) { return RoadShowsLuma(Road::kSoftware, graph, FlatLuma(frame + 1), &seen); };

    CHECK(GetMovieGraphState(graph) == kMovieHeld);
    CHECK(GetMovieGraphTotalTime(graph) == 1100);
    CHECK(TellMovieGraph(graph) == 0);
    CHECK(PlayMovieGraph(graph, 7) == -1);  // no play type
    REQUIRE(PlayMovieGraph(graph, kMoviePlayOnce) == 0);
    CHECK(GetMovieGraphState(graph) == kMoviePlaying);
    g_now += 460'000;
    CHECK_MESSAGE(shows(5), std::hex, seen);
    CHECK(TellMovieGraph(graph) == 500);

    REQUIRE(PauseMovieGraph(graph) == 0);
    CHECK(GetMovieGraphState(graph) == kMovieHeld);
    g_now += 1'000'000;
    CHECK_MESSAGE(shows(5), std::hex, seen);   // held
    REQUIRE(SeekMovieGraph(graph, 190) == 0);  // the frame due at 190 ms: 2
    CHECK_MESSAGE(shows(2), std::hex, seen);
    CHECK(TellMovieGraph(graph) == 200);
    CHECK(SeekMovieGraph(graph, -1) == -1);

    REQUIRE(PlayMovieGraph(graph, kMoviePlayOnce) == 0);  // on from the frame shown
    g_now += 300'000;
    CHECK_MESSAGE(shows(5), std::hex, seen);
    g_now += 2'000'000;
    CHECK_MESSAGE(shows(10), std::hex, seen);  // the last frame stays
    CHECK_MESSAGE(shows(10), std::hex, seen);
    CHECK(GetMovieGraphState(graph) == kMovieEnded);

    REQUIRE(PlayMovieGraph(graph, kMoviePlayLoop) == 0);  // an ended movie starts over
    CHECK(GetMovieGraphState(graph) == kMoviePlaying);
    CHECK_MESSAGE(shows(0), std::hex, seen);
    g_now += 1'160'000;  // 11.6 frames on: round to 12, past the end to 1
    CHECK_MESSAGE(shows(1), std::hex, seen);
    CHECK(GetMovieGraphState(graph) == kMoviePlaying);

    CHECK(FreeGraph(graph) == 0);
    for (int bad : {graph, -1}) {
        CHECK(PlayMovieGraph(bad, kMoviePlayOnce) == -1);
        CHECK(PauseMovieGraph(bad) == -1);
        CHECK(GetMovieGraphState(bad) == -1);
        CHECK(TellMovieGraph(bad) == -1);
        CHECK(GetMovieGraphTotalTime(bad) == -1);
        CHECK(SeekMovieGraph(bad, 0) == -1);
    }
    SetMovieClock(nullptr);
}

TEST_CASE("a movie with a Vorbis track follows its sound's clock, and stays on its last frame at the end") {
    TheoraFixture fx;
    fx.frames = 24;
    fx.keyframeEvery = 8;
    fx.audioSeconds = 2.4;
    fx.luma = [](int k) { return FlatLuma(k + 1); };
    const std::vector<uint8_t> bytes = EncodeTheoraMovie(fx);
    REQUIRE(WriteFileBytes("sound.ogv", bytes.data(), bytes.size()));
    MovieEngine engine(false);
    REQUIRE(SoundSystemStarted());
    const int graph = LoadGraphFile("sound.ogv");
    REQUIRE(graph != -1);
    const int movie = MovieOf(graph);
    MovieRecord* m = GetMovieData(movie);
    REQUIRE(m != nullptr);
    REQUIRE(m->audioSound != -1);
    Play(movie, false);
    std::vector<int> frames;
    // The wait follows the sound's own clock, not the wall's: a loaded machine plays it slower.
    // Only a clock that stands still for half a minute ends it.
    int lastPosition = -1;
    DWORD lastMove = GetTickCount();
    for (;;) {
        PumpWindowMessages();
        const int before = GetSoundPositionMs(m->audioSound);
        uint32_t seen = 0;
        ClearDrawTarget();
        REQUIRE(DrawGraphAt(kX, kY, graph, 0) == 0);
        const int after = GetSoundPositionMs(m->audioSound);
        const int frame = GetTheoraCurrentFrame(m->theora);
        // The due frame of a position, clamped to the last: the audio never wraps.
        auto due = [](int ms) { return std::min(23, int(std::lround(ms * 10 / 1000.0))); };
        CAPTURE(before);
        CAPTURE(after);
        CHECK(frame >= due(before));
        CHECK(frame <= due(after));
        // The pixels of that one draw: another draw would move a playing movie on to the frame
        // due by then, which a slow machine reaches before the check.
        CHECK_MESSAGE(TargetShowsLuma(FlatLuma(frame + 1), &seen), std::hex, seen);
        if (frames.empty() || frames.back() != frame) frames.push_back(frame);
        if (CheckSoundPlaying(m->audioSound) != 1 && frame == 23) break;
        if (after != lastPosition) {
            lastPosition = after;
            lastMove = GetTickCount();
        } else if (GetTickCount() - lastMove > 30000) {
            FAIL_CHECK("the sound's position stood still for 30 s at " << after << " ms");
            break;
        }
        Sleep(15);
    }
    CHECK(frames.size() >= 4);
    REQUIRE(!frames.empty());
    CHECK(frames.back() == 23);
    // With a sound the end is the sound's: the movie neither wraps nor stops by itself.
    UpdateMovie(movie, 0);
    CHECK(GetTheoraCurrentFrame(m->theora) == 23);
    CHECK(m->playing == 1);
    FreeGraph(graph);
}

TEST_CASE("a device made again while a movie graphic is open: the held frame shows again and the frames keep coming") {
    TheoraFixture fx;
    fx.frames = 6;
    fx.luma = [](int k) { return FlatLuma(k + 1); };
    const std::vector<uint8_t> bytes = EncodeTheoraMovie(fx);
    REQUIRE(WriteFileBytes("restore.ogv", bytes.data(), bytes.size()));
    for (Road road : {Road::kDeviceSurface, Road::kDeviceRgb}) {
        CAPTURE(std::string(RoadName(road)));
        AllowTheoraYuvSurfaceForTest(road == Road::kDeviceSurface);
        TrustDeviceYuvConversionForTest(road == Road::kDeviceSurface);
        MovieEngine engine(true);
        SetMovieClock(FakeClock);
        g_now = 1'000'000;
        const int graph = LoadGraphFile("restore.ogv");
        REQUIRE(graph != -1);
        const int movie = MovieOf(graph);
        MovieRecord* m = GetMovieData(movie);
        REQUIRE(m != nullptr);
        CHECK((GetTheoraYuvSurface(m->theora) != nullptr) == (road == Road::kDeviceSurface));
        uint32_t seen = 0;
        CHECK_MESSAGE(RoadShowsLuma(road, graph, FlatLuma(1), &seen), std::hex, seen);
        REQUIRE(RestoreGraphSystem() == 0);
        CHECK(GetGraphMovieHandle(graph) == movie);
        IDirect3DSurface9* surface = GetTheoraYuvSurface(m->theora);
        CHECK((surface != nullptr) == (road == Road::kDeviceSurface));
        // The new surface is filled again (nothing counted it as holding the frame).
        if (surface) CHECK(m->theora->surfaceUpdated == 0);
        // Held: the frame the graphic lost with the device comes back with its next draw.
        CHECK_MESSAGE(RoadShowsLuma(road, graph, FlatLuma(1), &seen), std::hex, seen);
        Play(movie, true);
        const uint64_t start = g_now;
        const FrameAt cases[] = {{300'000, 3}, {420'000, 4}, {760'000, 2}};  // 10 a second, 6 frames, looping
        CheckFramesAt(road, graph, surface, start, cases);
        CHECK(FreeGraph(graph) == 0);
        CHECK(GetMovieData(movie) == nullptr);
    }
    AllowTheoraYuvSurfaceForTest(true);
    TrustDeviceYuvConversionForTest(false);
    SetMovieClock(nullptr);
}

TEST_CASE("Y 235 with neutral chroma draws as 254 from the decoder's RGB frame on both renderers; Y 16 as black") {
    TheoraFixture fx;
    fx.frames = 2;
    fx.luma = [](int k) { return k == 0 ? 16 : 235; };
    const std::vector<uint8_t> bytes = EncodeTheoraMovie(fx);
    REQUIRE(WriteFileBytes("white.ogv", bytes.data(), bytes.size()));
    AllowTheoraYuvSurfaceForTest(false);
    for (bool direct3D : {true, false}) {
        CAPTURE(direct3D);
        MovieEngine engine(direct3D);
        SetMovieClock(FakeClock);
        g_now = 1'000'000;
        const int graph = LoadGraphFile("white.ogv");
        REQUIRE(graph != -1);
        uint32_t seen = 0;
        CHECK_MESSAGE(DrawnAreaHolds(graph, 32, 32, 0, 0, 0, 0, &seen), std::hex, seen);
        Play(MovieOf(graph), false);
        g_now += 100'000;
        CHECK_MESSAGE(DrawnAreaHolds(graph, 32, 32, 254, 254, 254, 0, &seen), std::hex, seen);
        FreeGraph(graph);
    }
    AllowTheoraYuvSurfaceForTest(true);
    SetMovieClock(nullptr);
}

TEST_CASE("the renderer refuses media types it cannot take, and keeps 4-byte rows") {
    VIDEOINFOHEADER info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 4;
    info.bmiHeader.biHeight = 4;
    info.bmiHeader.biBitCount = 24;
    AM_MEDIA_TYPE good{};
    good.majortype = MEDIATYPE_Video;
    good.subtype = MEDIASUBTYPE_RGB24;
    good.formattype = FORMAT_VideoInfo;
    good.cbFormat = sizeof info;
    good.pbFormat = reinterpret_cast<BYTE*>(&info);
    AM_MEDIA_TYPE waveFormat = good, audio = good, rgb32 = good;
    waveFormat.formattype = FORMAT_WaveFormatEx;
    audio.majortype = MEDIATYPE_Audio;
    rgb32.subtype = MEDIASUBTYPE_RGB32;
    struct Case {
        const char* name;
        const AM_MEDIA_TYPE* type;
        HRESULT result;
    } cases[] = {{"null", nullptr, E_POINTER},
                 {"not a video-info format", &waveFormat, E_INVALIDARG},
                 {"not video", &audio, E_FAIL},
                 {"not RGB24", &rgb32, E_FAIL},
                 {"RGB24 video", &good, S_OK}};
    for (const Case& c : cases) {
        CAPTURE(c.name);
        CHECK(MovieRendererCheckMediaType(c.type) == c.result);
    }

    REQUIRE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    HRESULT made = E_FAIL;
    MovieRenderer* renderer = CreateMovieRenderer(nullptr, &made);
    REQUIRE(renderer != nullptr);
    CHECK(made == S_OK);
    const uint32_t pitches[] = {4, 8, 12, 12};
    for (int width = 1; width <= 4; ++width) {
        CAPTURE(width);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = width % 2 ? -3 : 3;
        CHECK(MovieRendererSetMediaType(renderer, &good) == S_OK);
        const MovieRendererFrame frame = PeekMovieRendererFrame(renderer);
        CHECK(frame.pitch == pitches[width - 1]);
        CHECK(frame.width == width);
        CHECK(frame.height == 3);
        CHECK(frame.bottomUp == (width % 2 ? 0u : 1u));
        CHECK(frame.pixels != nullptr);
    }
    CHECK(MovieRendererDoRenderSample(renderer, nullptr) == E_POINTER);
    MovieRendererFilter(renderer)->Release();
    CoUninitialize();

    CHECK(MovieDurationOrDefault(0) == 166666);
    CHECK(MovieDurationOrDefault(5'000'000) == 5'000'000);
}

namespace {

// A media sample over the test's own bytes: only what the renderer reads is real.
class FakeSample : public IMediaSample {
public:
    FakeSample(std::vector<uint8_t> bytes, long actual) : bytes_(std::move(bytes)), actual_(actual) {}
    virtual ~FakeSample() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** out) override {
        *out = bytes_.data();
        return S_OK;
    }
    long STDMETHODCALLTYPE GetSize() override { return long(bytes_.size()); }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return E_NOTIMPL; }
    long STDMETHODCALLTYPE GetActualDataLength() override { return actual_; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
        *type = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    std::vector<uint8_t> bytes_;
    long actual_;
};

}  // namespace

TEST_CASE("samples: bottom-up rows are stored top-down, top-down ones as they come, never more than the sample holds") {
    REQUIRE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    HRESULT made = E_FAIL;
    MovieRenderer* renderer = CreateMovieRenderer(nullptr, &made);
    REQUIRE(renderer != nullptr);
    // Three rows of 2 pixels (pitch 8); row r of the sample holds the byte 10 + r.
    std::vector<uint8_t> rows(24);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(10 + i / 8);
    struct Case {
        const char* name;
        LONG biHeight;
        long actual;
        uint8_t top, middle, bottom;  // the buffer's rows after the sample
    } cases[] = {{"bottom-up", 3, 24, 12, 11, 10},
                 {"top-down", -3, 24, 10, 11, 12},
                 {"bottom-up, one row short", 3, 16, 0xEE, 11, 10},
                 {"top-down, one byte short of two rows", -3, 15, 10, 0xEE, 0xEE},
                 {"nothing in it", -3, 0, 0xEE, 0xEE, 0xEE}};
    VIDEOINFOHEADER info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biBitCount = 24;
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof info;
    type.pbFormat = reinterpret_cast<BYTE*>(&info);
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        info.bmiHeader.biHeight = c.biHeight;
        REQUIRE(MovieRendererSetMediaType(renderer, &type) == S_OK);
        MovieRendererFrame frame = PeekMovieRendererFrame(renderer);
        REQUIRE(frame.pixels != nullptr);
        std::memset(const_cast<uint8_t*>(frame.pixels), 0xEE, 24);
        FakeSample sample(std::vector<uint8_t>(rows.begin(), rows.begin() + c.actual), c.actual);
        CHECK(MovieRendererDoRenderSample(renderer, &sample) == S_OK);
        frame = PeekMovieRendererFrame(renderer);
        CHECK(frame.pixels[0] == c.top);
        CHECK(frame.pixels[8] == c.middle);
        CHECK(frame.pixels[16] == c.bottom);
        CHECK(frame.pixels[23] == c.bottom);
        CHECK(TakeMovieRendererFrame(renderer, nullptr, nullptr) == (c.actual >= 8));
        CHECK_FALSE(TakeMovieRendererFrame(renderer, nullptr, nullptr));
    }
    MovieRendererFilter(renderer)->Release();
    CoUninitialize();
}

TEST_CASE("uncompressed and MJPEG AVIs play through the platform into the renderer, frames in place and in order") {
    struct Kind {
        const char* name;
        std::vector<uint8_t> bytes;
        int slack;
    } kinds[] = {{"uncompressed", Avi(8), 0}, {"MJPEG", MjpegAvi(8), 10}};
    for (const Kind& kind : kinds)
        for (bool direct3D : {true, false}) {
            CAPTURE(std::string(kind.name));
            CAPTURE(direct3D);
            REQUIRE(WriteFileBytes("clip.avi", kind.bytes.data(), kind.bytes.size()));
            MovieEngine engine(direct3D);
            const int graph = OpenThroughPlatform([] { return LoadGraphFile("clip.avi"); });
            REQUIRE(graph != -1);
            CHECK(GetGraphData(graph)->width == 64);
            CHECK(GetGraphData(graph)->height == 48);
            const int movie = MovieOf(graph);
            MovieRecord* m = GetMovieData(movie);
            REQUIRE(m != nullptr);
            CHECK(m->theoraFlag == 0);
            CHECK(m->duration == 20'000'000);  // 8 frames at 4 a second, in 100 ns units
            // Held at open, the paused graph has handed over frame 0 (top half on top) by the
            // time the open returns: the very first draw shows it.
            CHECK(AviFrameShown(graph, 8, kind.slack) == 0);
            Play(movie, false);
            std::vector<int> shown;
            // A cap that only catches a hang: the clip lasts 2 s.
            Within(60000, [&] {
                const int k = AviFrameShown(graph, 8, kind.slack);
                if (k >= 0 && (shown.empty() || shown.back() != k)) shown.push_back(k);
                UpdateMovie(movie, 0);
                return m->playing == 0;
            });
            CAPTURE(shown.size());
            CHECK(m->playing == 0);  // the end of a movie that does not loop
            CHECK(m->paused == 1);
            REQUIRE(!shown.empty());
            bool ordered = true;
            for (size_t i = 1; i < shown.size(); ++i) ordered = ordered && shown[i] > shown[i - 1];
            CHECK(ordered);
            // How many frames between the first and the last this loop samples depends on how
            // fast a loaded machine reads the picture back while the clip plays in real time:
            // what it saw is in order, and the end comes with the last frame on the screen.
            CHECK(AviFrameShown(graph, 8, kind.slack) == 7);
            CHECK(FreeGraph(graph) == 0);
        }
}

TEST_CASE("a device made again while an AVI's graphic is held: its frame shows again") {
    const std::vector<uint8_t> bytes = Avi(4);
    REQUIRE(WriteFileBytes("held.avi", bytes.data(), bytes.size()));
    MovieEngine engine(true);
    const int graph = OpenThroughPlatform([] { return LoadGraphFile("held.avi"); });
    REQUIRE(graph != -1);
    CHECK(AviFrameShown(graph, 4) == 0);
    REQUIRE(RestoreGraphSystem() == 0);
    // Nothing new came from the held graph: the renderer's last frame is handed over again.
    CHECK(AviFrameShown(graph, 4) == 0);
    CHECK(FreeGraph(graph) == 0);
}

TEST_CASE("freeing a movie graphic while it plays leaks nothing: its movie, decoder thread and sound go with it") {
    TheoraFixture fx;
    fx.frames = 24;
    fx.keyframeEvery = 8;
    fx.audioSeconds = 2.4;
    fx.luma = [](int k) { return FlatLuma(k + 1); };
    const std::vector<uint8_t> theora = EncodeTheoraMovie(fx);
    REQUIRE(WriteFileBytes("leak.ogv", theora.data(), theora.size()));
    const std::vector<uint8_t> avi = Avi(30);
    REQUIRE(WriteFileBytes("leak.avi", avi.data(), avi.size()));
    MovieEngine engine(true);
    REQUIRE(SoundSystemStarted());
    for (const char* file : {"leak.ogv", "leak.avi"}) {
        CAPTURE(std::string(file));
        // The first round makes what the engine keeps once made (draw batches); the second is counted.
        for (int round = 0; round < 2; ++round) {
            CAPTURE(round);
            const int before = GetTrackedAllocCount();
            const int graph = OpenThroughPlatform([file] { return LoadGraphFile(file); });
            REQUIRE(graph != -1);
            const int movie = MovieOf(graph);
            MovieRecord* m = GetMovieData(movie);
            REQUIRE(m != nullptr);
            const bool isTheora = m->theoraFlag != 0;
            if (isTheora) REQUIRE(m->audioSound != -1);
            Play(movie, true);
            // Playing for real: the graphic shows a frame past the first.
            CHECK(Within(20000, [&] {
                PumpWindowMessages();
                if (isTheora) {
                    ClearDrawTarget();
                    return DrawGraphAt(kX, kY, graph, 0) == 0 && GetTheoraCurrentFrame(m->theora) > 0;
                }
                return AviFrameShown(graph, 30) > 0;
            }));
            CHECK(FreeGraph(graph) == 0);
            CHECK(GetMovieData(movie) == nullptr);
            CHECK(GetGraphMovieHandle(graph) == -1);
            CHECK(GetLiveTheoraThreadsForTest() == 0);
            if (round == 1) CHECK(GetTrackedAllocCount() == before);
        }
    }
}

namespace {

// The AVI frame the movie's renderer holds now (its top half's colour), or -1: a look that
// costs no drawing, so a slow machine's polls keep up with the movie.
int RendererFrame(int graph, int frames) {
    MovieRecord* m = GetMovieData(GetGraphMovieHandle(graph));
    if (!m || !m->renderer) return -1;
    const MovieRendererFrame f = PeekMovieRendererFrame(m->renderer);
    if (!f.pixels || f.width < 8 || f.height < 8) return -1;
    const uint8_t* p = f.pixels + size_t(5) * f.pitch + 5 * 3;  // rows top-down, B G R
    const uint32_t rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    for (int k = 0; k < frames; ++k)
        if (rgb == AviTop(k)) return k;
    return -1;
}

}  // namespace

TEST_CASE("an AVI's position after pause, resume and pause again is within one frame of the frames shown; it ends only after its last frame") {
    const std::vector<uint8_t> bytes = Avi(12);  // 3 s at 4 frames a second
    REQUIRE(WriteFileBytes("clock.avi", bytes.data(), bytes.size()));
    MovieEngine engine(true);
    const int graph = OpenThroughPlatform([] { return LoadGraphFile("clock.avi"); });
    REQUIRE(graph != -1);
    CHECK(TellMovieGraph(graph) == 0);
    CHECK(GetMovieGraphTotalTime(graph) == 3000);
    int paused = 0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        CAPTURE(cycle);
        REQUIRE(PlayMovieGraph(graph, kMoviePlayOnce) == 0);
        // On until the graphic shows a frame two past the last pause's.
        const int want = paused + 2;
        REQUIRE(Within(20000, [&] { return RendererFrame(graph, 12) >= want; }));
        REQUIRE(PauseMovieGraph(graph) == 0);
        CHECK(GetMovieGraphState(graph) == kMovieHeld);
        const int shown = AviFrameShown(graph, 12);  // the frame held
        const int ms = TellMovieGraph(graph);
        CAPTURE(shown);
        CAPTURE(ms);
        // Frame k is shown from k x 250 ms to (k + 1) x 250 ms: one frame's slack each way.
        CHECK(ms >= (shown - 1) * 250);
        CHECK(ms <= (shown + 2) * 250);
        CHECK(AviFrameShown(graph, 12) == shown);
        CHECK(TellMovieGraph(graph) == ms);  // held while paused
        paused = shown;
    }
    // Played to the end: "ended" comes with the last frame on the screen, not before.
    REQUIRE(PlayMovieGraph(graph, kMoviePlayOnce) == 0);
    int shownAtEnd = -1;
    REQUIRE(Within(20000, [&] {
        const int k = AviFrameShown(graph, 12);
        if (GetMovieGraphState(graph) != kMovieEnded) return false;
        shownAtEnd = k;
        return true;
    }));
    CHECK(shownAtEnd == 11);
    CHECK(AviFrameShown(graph, 12) == 11);
    CHECK(TellMovieGraph(graph) >= 2750);
    CHECK(TellMovieGraph(graph) <= 3000);
    CHECK(FreeGraph(graph) == 0);
}

TEST_CASE("a movie inside an archive plays through a temporary copy, deleted on close") {
    const uint32_t size = 2621440;  // 2.5 MB
    const std::vector<uint8_t> movie = Avi(4, size);
    REQUIRE(movie.size() == size);
    const std::vector<uint8_t> archive = fixtures::BuildImage({fixtures::File("clip.avi", movie)});
    REQUIRE(!archive.empty());
    REQUIRE(WriteFileBytes("movies.ova", archive.data(), archive.size()));
    MovieEngine engine(true);
    const int before = GetTrackedAllocCount();
    int width = 0, height = 0;
    const int handle = OpenThroughPlatform([&] { return OpenMovie("movies\\clip.avi", &width, &height, 0); });
    REQUIRE(handle != -1);
    CHECK(width == 64);
    CHECK(height == 48);
    uint32_t chunks[8] = {};
    REQUIRE(GetTemporaryCopyChunksForTest(chunks, 8) == 3);
    CHECK(chunks[0] == 1048576);
    CHECK(chunks[1] == 1048576);
    CHECK(chunks[2] == 524288);
    MovieRecord* m = GetMovieData(handle);
    REQUIRE(m != nullptr);
    CHECK(m->temporaryFile == 1);
    const std::string copy = m->fileName;
    CHECK(ReadFileBytes(copy) == movie);
    CHECK(CloseMovieHandle(handle) == 0);
    CHECK(GetFileAttributesA(copy.c_str()) == INVALID_FILE_ATTRIBUTES);
    CloseAllArchives();  // the archive stays open for later reads until then
    CHECK(GetTrackedAllocCount() == before);
}

TEST_CASE("a temporary copy that cannot be made fails the open cleanly") {
    const std::vector<uint8_t> movie = Avi(4);
    const std::vector<uint8_t> archive = fixtures::BuildImage({fixtures::File("clip.avi", movie)});
    REQUIRE(WriteFileBytes("films.ova", archive.data(), archive.size()));
    MovieEngine engine(true);
    char tmp[MAX_PATH] = {}, temp[MAX_PATH] = {};
    GetEnvironmentVariableA("TMP", tmp, MAX_PATH);
    GetEnvironmentVariableA("TEMP", temp, MAX_PATH);
    // No temporary folder to make the copy in.
    SetEnvironmentVariableA("TMP", "C:\\no such folder\\at all");
    SetEnvironmentVariableA("TEMP", "C:\\no such folder\\at all");
    const int before = GetTrackedAllocCount();
    CHECK(OpenMovie("films\\clip.avi", nullptr, nullptr, 0) == -1);
    SetEnvironmentVariableA("TMP", tmp[0] ? tmp : nullptr);
    SetEnvironmentVariableA("TEMP", temp[0] ? temp : nullptr);
    CloseAllArchives();
    CHECK(GetTrackedAllocCount() == before);
    const std::string log = ReadFileText("Log.txt");
    CHECK(log.find("ファイル:films\\clip.avi が開けませんでした") != std::string::npos);
    CHECK(log.find("ムービーファイルオープン処理時にエラーが発生しました") != std::string::npos);
}

TEST_CASE("closing a running graph, or one held at open, is clean") {
    const std::vector<uint8_t> bytes = Avi(30);
    REQUIRE(WriteFileBytes("long.avi", bytes.data(), bytes.size()));
    MovieEngine engine(true);
    const int before = GetTrackedAllocCount();
    for (bool running : {true, false}) {
        CAPTURE(running);
        const int movie = OpenThroughPlatform([] { return OpenMovie("long.avi", nullptr, nullptr, 0); });
        REQUIRE(movie != -1);
        int frames = 0;
        SetMovieCallback(
            movie, [](MovieRecord* m, void* count) {
                ++*static_cast<int*>(count);
                CHECK(m->currentFrameImage->pixels != nullptr);
            },
            &frames);
        if (running) {
            Play(movie, true);
            for (int i = 0; i < 30; ++i) {
                UpdateMovie(movie, 0);
                Sleep(10);
            }
            CHECK(frames > 0);
        }
        CHECK(CloseMovieHandle(movie) == 0);
        CHECK(GetMovieData(movie) == nullptr);
    }
    CHECK(GetTrackedAllocCount() == before);
    REQUIRE(WriteFileBytes("noise.avi", "RIFF....AVI garbage", 19));
    CHECK(OpenMovie("noise.avi", nullptr, nullptr, 0) == -1);
    CHECK(ReadFileText("Log.txt").find("ファイル:noise.avi が開けませんでした") != std::string::npos);
    CHECK(GetTrackedAllocCount() == before);
}

namespace {

HANDLE g_stuckRelease = nullptr;
std::atomic<int> g_stuckCalls{0};
// A graph that never answers: the call returns only when the test lets it.
long StuckRender(void*, const wchar_t*) {
    ++g_stuckCalls;
    WaitForSingleObject(g_stuckRelease, INFINITE);
    return E_FAIL;
}

}  // namespace

TEST_CASE("a graph that never answers fails the open within its bound; the engine plays on and the graph is let go of later") {
    const std::vector<uint8_t> bytes = Avi(4);
    REQUIRE(WriteFileBytes("stuck.avi", bytes.data(), bytes.size()));
    MovieEngine engine(true);
    g_stuckRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    REQUIRE(g_stuckRelease != nullptr);
    SetMovieRenderCallForTest(StuckRender);
    const auto start = std::chrono::steady_clock::now();
    CHECK(OpenMovie("stuck.avi", nullptr, nullptr, 0) == -1);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    SetMovieRenderCallForTest(nullptr);
    CHECK(g_stuckCalls == 1);  // a graph that never answered is not asked again
    CHECK(took.count() >= 9000);
    CHECK(took.count() < 20000);
    CHECK(GetParkedMovieGraphsForTest() == 1);
    const std::string log = ReadFileText("Log.txt");
    CHECK(log.find("ムービーのフィルタグラフが 10000 ミリ秒以内に応答しませんでした：stuck.avi") != std::string::npos);
    CHECK(log.find("ムービーファイルオープン処理時にエラーが発生しました") != std::string::npos);

    // The engine goes on: the same file opens and draws through a graph that answers.
    const int graph = LoadGraphFile("stuck.avi");
    REQUIRE(graph != -1);
    CHECK(AviFrameShown(graph, 4) == 0);
    CHECK(FreeGraph(graph) == 0);

    // When the stuck call returns at last, its worker lets go of the graph it was given.
    SetEvent(g_stuckRelease);
    CHECK(Within(20000, [] { return GetParkedMovieGraphsForTest() == 0; }));
    CloseHandle(g_stuckRelease);
}

TEST_CASE("files whose first bytes are no container the graph plays never reach it") {
    MovieEngine engine(true);
    // Every file here would go to the graph through the counting call (which returns at once).
    g_stuckCalls = 0;
    g_stuckRelease = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    SetMovieRenderCallForTest(StuckRender);
    std::vector<uint8_t> shortAvi = Avi(2);
    std::memcpy(&shortAvi[28], "\x10\0\0\0", 4);  // a main header of 16 bytes
    const struct {
        const char* file;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"garbage.avi", std::vector<uint8_t>{'R', 'I', 'F', 'F', '.', '.', '.', '.', 'A', 'V', 'I', ' ', 'g', 'a', 'r', 'b', 'a', 'g', 'e'}},
        {"noise.mpg", std::vector<uint8_t>(4096, 0x5A)},
        {"short.avi", shortAvi},
    };
    for (const auto& c : cases) {
        CAPTURE(std::string(c.file));
        REQUIRE(WriteFileBytes(c.file, c.bytes.data(), c.bytes.size()));
        CHECK(OpenMovie(c.file, nullptr, nullptr, 0) == -1);
        CHECK(ReadFileText("Log.txt").find(std::string("ファイル:") + c.file + " が開けませんでした") != std::string::npos);
    }
    CHECK(g_stuckCalls == 0);
    SetMovieRenderCallForTest(nullptr);
    CloseHandle(g_stuckRelease);
}

namespace {

std::atomic<int> g_heldCalls{0};
// The first build fails after three seconds (so the open retries through a temporary copy);
// the retry is held until the test, or the engine's end telling the graph to stop, lets it go.
long SlowThenHeldRender(void*, const wchar_t*) {
    if (++g_heldCalls == 1) {
        Sleep(3000);
        return E_FAIL;
    }
    WaitForSingleObject(g_stuckRelease, INFINITE);
    return E_ABORT;
}
void ReleaseHeldRender(void*) { SetEvent(g_stuckRelease); }

}  // namespace

TEST_CASE("a graph build held past the bound, its retry included, fails the open within 10 s; the engine's end lets go of it") {
    const std::vector<uint8_t> bytes = Avi(4);
    REQUIRE(WriteFileBytes("held.avi", bytes.data(), bytes.size()));
    g_stuckRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    REQUIRE(g_stuckRelease != nullptr);
    {
        MovieEngine engine(true);
        g_heldCalls = 0;
        SetMovieRenderCallForTest(SlowThenHeldRender);
        SetMovieRenderAbortForTest(ReleaseHeldRender);
        const auto start = std::chrono::steady_clock::now();
        CHECK(OpenMovie("held.avi", nullptr, nullptr, 0) == -1);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        CHECK(g_heldCalls == 2);  // the file, then its temporary copy
        // Three seconds on the first and the rest of the ten on the retry (it was 3 + 10).
        CHECK(took.count() >= 9000);
        CHECK(took.count() < 11500);
        CHECK(GetParkedMovieGraphsForTest() == 1);
        // The engine ends with the build still held: it is told to stop and let go of.
        CHECK(EndEngine() == 0);
        CHECK(GetParkedMovieGraphsForTest() == 0);
        CHECK(ReadFileText("Log.txt").find("まだ応答していません") == std::string::npos);
        SetMovieRenderCallForTest(nullptr);
        SetMovieRenderAbortForTest(nullptr);
    }
    CloseHandle(g_stuckRelease);
    g_stuckRelease = nullptr;
    // The process then ends as any other: this program's exit code is the test's.
}
