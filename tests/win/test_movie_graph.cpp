// Graphics fed by a frame source, under Wine inside Xvfb with the pixels read back: a
// file that is no image goes to the loader registered above graphics, which makes a
// graphic fed by a scripted source; the graphic has the source's size, takes the frame
// the source brings in before every draw (after a lost device too), and freeing it
// closes the source. Both renderers.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_frame_source.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "engine/image/base_image.h"
#include "support/engine_test_support.h"
#include "support/image_fixtures.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "movie graphic test";
constexpr intptr_t kSourceId = 0x18000000 | 7;

// A source that plays solid frames: the n-th frame it brings in is kFrames[n % 3].
constexpr uint32_t kFrames[3] = {0xE01020, 0x20C040, 0x3050F0};

struct ScriptedSource {
    int width = 48, height = 32;
    std::vector<std::string> calls;
    int framesShown = 0;
    int closes = 0;
    BASEIMAGE frame{};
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
    }
};
ScriptedSource* g_source = nullptr;

int Size(intptr_t source, int* width, int* height) {
    if (source != kSourceId) return -1;
    *width = g_source->width;
    *height = g_source->height;
    return 0;
}
// Each bring hands over the next frame.
void Bring(intptr_t source, int graphHandle) {
    ScriptedSource& s = *g_source;
    s.calls.push_back("bring");
    if (source != kSourceId) return;
    s.Paint(kFrames[s.framesShown++ % 3]);
    TransferImageToGraph(graphHandle, IntRect{0, 0, s.width, s.height}, 0, 0, &s.frame, nullptr, 0, 0);
}
void Close(intptr_t source) {
    g_source->calls.push_back("close " + std::to_string(source));
    if (source == kSourceId) ++g_source->closes;
}
const GraphFrameSourceCalls kScripted{Size, Bring, Close};

int Load(const char* path) {
    g_source->calls.push_back(std::string("open ") + path);
    if (std::strstr(path, ".movie") == nullptr) return -1;
    return MakeFrameSourceGraph(GraphFrameSource{&kScripted, kSourceId}, path);
}

// The engine for one case with the scripted loader in place of the movie player's.
struct SourceEngine : GraphicsEngine {
    explicit SourceEngine(bool direct3D) : GraphicsEngine(kTitle, 320, 240, 32, direct3D) {
        REQUIRE(ok);
        g_source = &source;
        SetNonImageGraphLoader(Load);
        SetDrawTarget(kDrawScreenBack);
        SetDrawClipRect(0, 0, 320, 240);
        SetBlendMode(0, 0);
        SetDrawFilterModeSetting(0);
        SetBackgroundColorForTest(0, 0, 0);
        ClearDrawTarget();
        REQUIRE(WriteWholeFile("clip.movie", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}));
    }
    ~SourceEngine() { g_source = nullptr; }
    ScriptedSource source;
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
    "a file that is no image goes to the loader above: a graphic of its source's size, a new frame before every "
    "draw, the source closed with it") {
    for (bool direct3D : {true, false}) {
        CAPTURE(direct3D);
        SourceEngine engine(direct3D);
        ScriptedSource& source = engine.source;
        const int graph = LoadGraphFile("clip.movie");
        REQUIRE(graph != -1);
        const GraphicHandleRecord* record = GetGraphData(graph);
        REQUIRE(record != nullptr);
        CHECK(record->width == 48);
        CHECK(record->height == 32);
        CHECK(GetGraphFrameSource(graph).calls == &kScripted);
        CHECK(GetGraphFrameSource(graph).source == kSourceId);
        if (direct3D) {
            // Render-target textures without mipmaps, one texture per side.
            CHECK(record->drawInfo->params[kGraphParamDrawTarget] == 1);
            CHECK(record->drawInfo->params[kGraphParamMipLevels] == 0);
            CHECK(record->drawInfo->tileCount == 1);
        }
        // The settings of a source's graphic are not left behind, but for the one-texture request.
        CHECK(GetCreateDrawTargetFlag() == 0);
        CHECK(GetMovieGraphFlag() == 0);
        CHECK(TestRenderer().graphCreate.oneTexture == 1);

        bool clear = false;
        CHECK(DrawGraphAt(20, 30, graph, 0) == 0);
        CHECK(PixelsHolding(20, 30, 48, 32, kFrames[0], &clear) == 48 * 32);
        CHECK(clear);
        // Drawn twice, it is brought in twice: the second draw shows the next frame.
        CHECK(DrawGraphAt(100, 30, graph, 0) == 0);
        CHECK(PixelsHolding(100, 30, 48, 32, kFrames[1], &clear) == 48 * 32);
        CHECK(DrawGraphStretched(200, 100, 296, 164, graph, 0) == 0);
        CHECK(PixelsHolding(200, 100, 96, 64, kFrames[2], &clear) == 96 * 64);
        CHECK(DrawGraphRotated(60, 150, 1.0, 0.0, graph, 0) == 0);
        CHECK(source.framesShown == 4);
        // A part draw goes through the whole draw, and so brings a frame in too.
        CHECK(DrawGraphPart(150, 180, 0, 0, 10, 10, graph, 0, 0) == 0);
        CHECK(source.framesShown == 5);

        // A graphic fed by nothing brings nothing in.
        const int plain = MakeBlankGraph(8, 8);
        REQUIRE(plain != -1);
        CHECK(GetGraphFrameSource(plain).calls == nullptr);
        CHECK(DrawGraphAt(0, 0, plain, 0) == 0);
        CHECK(source.framesShown == 5);
        CHECK(FreeGraph(plain) == 0);
        CHECK(source.closes == 0);

        CHECK(FreeGraph(graph) == 0);
        CHECK(source.closes == 1);
        CHECK(source.calls.back() == "close " + std::to_string(kSourceId));
        CHECK(GetGraphFrameSource(graph).calls == nullptr);
    }
}

TEST_CASE(
    "a file the loader refuses, or whose graphic cannot be made, fails with its message and leaves nothing "
    "open") {
    SourceEngine engine(true);
    ScriptedSource& source = engine.source;
    REQUIRE(WriteWholeFile("noise.bin", Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    CHECK(LoadGraphFile("noise.bin") == -1);
    CHECK(source.calls == std::vector<std::string>{"open noise.bin"});
    CHECK(LoadGraphFile("missing.movie") == -1);
    CHECK(ReadFileText("Log.txt").find("グラフィックファイル missing.movie がありません") != std::string::npos);
    CHECK(source.calls.size() == 1);  // a missing file is never offered to the loader

    // A source claiming no size: no graphic can hold it, and the source is closed again.
    source.width = 0;
    CHECK(LoadGraphFile("clip.movie") == -1);
    CHECK(source.closes == 1);
    CHECK(ReadFileText("Log.txt").find("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：clip.movie") !=
          std::string::npos);
    CHECK(GetCreateDrawTargetFlag() == 0);

    // Without a loader a file that is no image fails like any unreadable one.
    SetNonImageGraphLoader(nullptr);
    source.width = 48;
    const size_t callsBefore = source.calls.size();
    CHECK(LoadGraphFile("clip.movie") == -1);
    CHECK(source.calls.size() == callsBefore);
    CHECK(ReadFileText("Log.txt").find("右記のグラフィックファイルのロードに失敗しました：clip.movie") != std::string::npos);
}

TEST_CASE("after a lost device a source's graphic keeps taking the frames it brings in") {
    SourceEngine engine(true);
    ScriptedSource& source = engine.source;
    const int graph = LoadGraphFile("clip.movie");
    REQUIRE(graph != -1);
    bool clear = false;
    CHECK(DrawGraphAt(20, 30, graph, 0) == 0);
    CHECK(PixelsHolding(20, 30, 48, 32, kFrames[0], &clear) == 48 * 32);
    REQUIRE(RestoreGraphSystem() == 0);
    // The handle and its source are kept; nothing closed it.
    CHECK(GetGraphFrameSource(graph).source == kSourceId);
    CHECK(source.closes == 0);
    SetDrawTarget(kDrawScreenBack);
    ClearDrawTarget();
    for (int k = 1; k < 4; ++k) {
        CAPTURE(k);
        CHECK(DrawGraphAt(20, 30, graph, 0) == 0);
        CHECK(PixelsHolding(20, 30, 48, 32, kFrames[k % 3], &clear) == 48 * 32);
        CHECK(clear);
    }
    CHECK(FreeGraph(graph) == 0);
    CHECK(source.closes == 1);
}
