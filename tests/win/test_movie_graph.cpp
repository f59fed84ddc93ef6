// Graphics fed by movies, under Wine inside Xvfb with the pixels read back:
// a file that is no image is opened as a movie through a scripted movie
// player, its graphic takes each frame the player hands over before every
// draw, and freeing the graphic closes the movie; on the device a Theora
// movie's frame comes through the decoder's surface. Both renderers.
#include <doctest/doctest.h>

#include <windows.h>
#include <d3d9.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graph_movie.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/win/d3d_objects.h"
#include "engine/image/base_image.h"
#include "support/engine_test_support.h"
#include "support/image_fixtures.h"
#include "win/graphics_win_support.h"

namespace {

constexpr char kTitle[] = "movie graphic test";
constexpr int kMovieHandle = 0x18000000 | 7;

// A movie player that plays solid frames: frame n of the movie is kFrames[n % 3].
constexpr uint32_t kFrames[3] = {0xE01020, 0x20C040, 0x3050F0};

struct ScriptedPlayer {
    int width = 48, height = 32;
    bool theora = false;
    IDirect3DSurface9* yuvSurface = nullptr;  // what the decoder offers on the device
    std::vector<std::string> calls;
    MovieRecord record{};
    BASEIMAGE frame{};
    int framesShown = 0;
    int closes = 0;
    std::vector<uint8_t> pixels;

    // A 24-bit RGB frame, as a decoder hands it over.
    void Paint(uint32_t rgb) {
        SetFormatRGB24(&frame.format);
        const uint32_t value = PackColorInFormat(&frame.format, int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF),
                                                 int(rgb & 0xFF));
        frame.width = width;
        frame.height = height;
        frame.pitch = (width * 3 + 3) & ~3;
        pixels.assign(size_t(frame.pitch) * size_t(height), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) std::memcpy(&pixels[size_t(y) * size_t(frame.pitch) + size_t(x) * 3], &value, 3);
        frame.pixels = pixels.data();
        record.currentFrameImage = &frame;
    }
};
ScriptedPlayer* g_player = nullptr;
TheoraMovie* const kTheora = reinterpret_cast<TheoraMovie*>(uintptr_t(0x7EA0));

int Open(const char* path, int* width, int* height, int) {
    g_player->calls.push_back(std::string("open ") + path);
    if (std::strstr(path, ".movie") == nullptr) return -1;
    ScriptedPlayer& p = *g_player;
    p.record = MovieRecord{};
    p.record.width = p.width;
    p.record.height = p.height;
    p.record.theoraFlag = p.theora ? 1 : 0;
    p.record.theora = p.theora ? kTheora : nullptr;
    *width = p.width;
    *height = p.height;
    return kMovieHandle;
}
MovieRecord* Data(int handle) { return handle == kMovieHandle ? &g_player->record : nullptr; }
int SetCallback(int handle, MovieFrameCallback callback, void* argument) {
    if (handle != kMovieHandle) return -1;
    g_player->record.frameCallback = callback;
    g_player->record.callbackArgument = argument;
    return 0;
}
// Each update hands over the next frame.
int Update(int handle, int) {
    if (handle != kMovieHandle) return 0;
    ScriptedPlayer& p = *g_player;
    p.calls.push_back("update");
    p.Paint(kFrames[p.framesShown++ % 3]);
    if (p.record.frameCallback) p.record.frameCallback(&p.record, p.record.callbackArgument);
    return 0;
}
int Close(int handle) {
    // The engine's own graphics (the fonts' glyph caches) are freed at its end, after the case.
    if (!g_player) return -1;
    g_player->calls.push_back("close " + std::to_string(handle));
    if (handle != kMovieHandle) return -1;
    ++g_player->closes;
    return 0;
}
int TheoraFrame(TheoraMovie* movie, int toRgb, int toYuv) {
    g_player->calls.push_back("theora " + std::to_string(toRgb) + std::to_string(toYuv));
    if (movie != kTheora) return 0;
    return toYuv ? g_player->yuvSurface != nullptr : 1;
}
IDirect3DSurface9* TheoraSurface(TheoraMovie* movie) { return movie == kTheora ? g_player->yuvSurface : nullptr; }

// The engine for one case with the scripted player in place of the engine's.
struct MovieEngine : GraphicsEngine {
    explicit MovieEngine(bool direct3D) : GraphicsEngine(kTitle, 320, 240, 32, direct3D) {
        REQUIRE(ok);
        g_player = &player;
        SetGraphMovieCalls(GraphMovieCalls{Open, Data, SetCallback, Update, Close, TheoraFrame, TheoraSurface});
        SetDrawTarget(kDrawScreenBack);
        SetDrawClipRect(0, 0, 320, 240);
        SetBlendMode(0, 0);
        SetDrawFilterModeSetting(0);
        SetBackgroundColorForTest(0, 0, 0);
        ClearDrawTarget();
        REQUIRE(WriteWholeFile("clip.movie", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}));
    }
    ~MovieEngine() { g_player = nullptr; }
    ScriptedPlayer player;
};


// How many pixels of the graphic's rectangle at (x, y) hold the colour, and whether the edge around it stayed clear.
int PixelsHolding(int x, int y, int width, int height, uint32_t rgb, bool* clearAround) {
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, 320, 240});
    REQUIRE(p.ok);
    int n = 0;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) n += Rgb(p, x + i, y + j) == rgb;
    *clearAround = Rgb(p, x - 1, y) == 0 && Rgb(p, x + width, y) == 0 && Rgb(p, x, y + height) == 0;
    return n;
}

}  // namespace

TEST_CASE(
    "a file that is no image opens as a movie: a graphic of its size, a new frame before every draw, the "
    "movie closed with it") {
    for (bool direct3D : {true, false}) {
        CAPTURE(direct3D);
        MovieEngine engine(direct3D);
        ScriptedPlayer& player = engine.player;
        const int graph = LoadGraphFile("clip.movie");
        REQUIRE(graph != -1);
        const GraphicHandleRecord* record = GetGraphData(graph);
        REQUIRE(record != nullptr);
        CHECK(record->width == 48);
        CHECK(record->height == 32);
        CHECK(record->movieHandle == kMovieHandle);
        CHECK(player.record.callbackArgument == reinterpret_cast<void*>(intptr_t(graph)));
        if (direct3D) {
            // Render-target textures without mipmaps, one texture per side.
            CHECK(record->drawInfo->params[kGraphParamDrawTarget] == 1);
            CHECK(record->drawInfo->params[kGraphParamMipLevels] == 0);
            CHECK(record->drawInfo->tileCount == 1);
        }
        // The settings of a movie graphic are not left behind, but for the one-texture request.
        CHECK(GetCreateDrawTargetFlag() == 0);
        CHECK(GetMovieGraphFlag() == 0);
        CHECK(TestRenderer().graphCreate.oneTexture == 1);

        bool clear = false;
        CHECK(DrawGraphAt(20, 30, graph, 0) == 0);
        CHECK(PixelsHolding(20, 30, 48, 32, kFrames[0], &clear) == 48 * 32);
        CHECK(clear);
        // Drawn twice, it is updated twice: the second draw shows the next frame.
        CHECK(DrawGraphAt(100, 30, graph, 0) == 0);
        CHECK(PixelsHolding(100, 30, 48, 32, kFrames[1], &clear) == 48 * 32);
        CHECK(DrawGraphStretched(200, 100, 296, 164, graph, 0) == 0);
        CHECK(PixelsHolding(200, 100, 96, 64, kFrames[2], &clear) == 96 * 64);
        CHECK(DrawGraphRotated(60, 150, 1.0, 0.0, graph, 0) == 0);
        CHECK(player.framesShown == 4);
        // A part draw goes through the whole draw, and so updates too.
        CHECK(DrawGraphPart(150, 180, 0, 0, 10, 10, graph, 0, 0) == 0);
        CHECK(player.framesShown == 5);

        CHECK(player.closes == 0);
        CHECK(FreeGraph(graph) == 0);
        CHECK(player.closes == 1);
        CHECK(player.calls.back() == "close " + std::to_string(kMovieHandle));
    }
}

TEST_CASE(
    "a movie that cannot be opened, or whose graphic cannot be made, fails with its message and leaves "
    "nothing open") {
    MovieEngine engine(true);
    ScriptedPlayer& player = engine.player;
    REQUIRE(WriteWholeFile("noise.bin", Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    CHECK(LoadGraphFile("noise.bin") == -1);
    CHECK(player.calls == std::vector<std::string>{"open noise.bin"});
    CHECK(ReadFileText("Log.txt").find("右記のグラフィックファイルのロードに失敗しました：noise.bin") != std::string::npos);
    CHECK(LoadGraphFile("missing.movie") == -1);
    CHECK(ReadFileText("Log.txt").find("グラフィックファイル missing.movie がありません") != std::string::npos);
    CHECK(player.calls.size() == 1);  // a missing file is never offered to the player

    // A movie claiming no size: no graphic can hold it, and the movie is closed again.
    player.width = 0;
    CHECK(LoadGraphFile("clip.movie") == -1);
    CHECK(player.closes == 1);
    CHECK(ReadFileText("Log.txt").find("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：clip.movie") !=
          std::string::npos);
    CHECK(GetCreateDrawTargetFlag() == 0);
}

TEST_CASE("a Theora movie: the device converts the decoder's surface; without one, or in software, its RGB frame") {
    SUBCASE("device with the decoder's surface") {
        MovieEngine engine(true);
        ScriptedPlayer& player = engine.player;
        player.theora = true;
        IDirect3DSurface9* surface = nullptr;
        REQUIRE(SUCCEEDED(TestRenderer().d3d.device->CreateOffscreenPlainSurface(64, 64, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                                                                 &surface, nullptr)));
        REQUIRE(SUCCEEDED(TestRenderer().d3d.device->ColorFill(surface, nullptr, D3DCOLOR_XRGB(0x40, 0x90, 0xD0))));
        player.yuvSurface = surface;
        const int graph = LoadGraphFile("clip.movie");
        REQUIRE(graph != -1);
        CHECK(DrawGraphAt(20, 30, graph, 0) == 0);
        bool clear = false;
        CHECK(PixelsHolding(20, 30, 48, 32, 0x4090D0, &clear) == 48 * 32);
        CHECK(clear);
        CHECK(player.calls.back() == "theora 01");
        FreeGraph(graph);
        surface->Release();
    }
    for (bool direct3D : {true, false}) {
        CAPTURE(direct3D);
        MovieEngine engine(direct3D);
        ScriptedPlayer& player = engine.player;
        player.theora = true;  // no surface offered: the decoder's RGB frame
        const int graph = LoadGraphFile("clip.movie");
        REQUIRE(graph != -1);
        CHECK(DrawGraphAt(20, 30, graph, 0) == 0);
        bool clear = false;
        CHECK(PixelsHolding(20, 30, 48, 32, kFrames[0], &clear) == 48 * 32);
        const std::vector<std::string> want =
            direct3D ? std::vector<std::string>{"update", "theora 01", "theora 10"}
                     : std::vector<std::string>{"update", "theora 10"};
        CHECK(std::vector<std::string>(player.calls.end() - long(want.size()), player.calls.end()) == want);
        FreeGraph(graph);
    }
}
