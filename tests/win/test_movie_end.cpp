// Movies whose platform graphs outlive what the engine asks of them, under Wine inside Xvfb:
// graph builds that never return, parked and still running at the engine's end, and movies
// left open by a program that returns from main without ending the engine. Either way the
// process ends with the program's own exit code: ctest sees a crash on the way out (the host
// side's signal included) as this test's failure.
#include <doctest/doctest.h>

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/api/movie.h"
#include "engine/core/tracked_heap.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graph_handles.h"
#include "engine/movie/movie.h"
#include "engine/movie/win/movie_renderer.h"
#include "support/avi_fixtures.h"
#include "support/engine_test_support.h"
#include "support/whole_files.h"
#include "testing/movie/movie_testing.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "movie end test";

// 20 s at 25 frames a second: still running at the end of every case.
std::vector<uint8_t> LongAvi() {
    avi::Movie movie;
    movie.fps = 25;
    for (int k = 0; k < 500; ++k)
        movie.frames.push_back(avi::Halves(movie.width, movie.height, 0x200000u * uint32_t(1 + k % 7) | 0x40,
                                           0x002000u * uint32_t(1 + k % 7) | 0x80));
    return avi::Write(movie);
}

HANDLE g_never = nullptr;  // never set
std::atomic<int> g_graphsRunning{0};

// A build that never returns, its graph built and running all the same: its streaming threads
// keep calling the engine's renderer while the open has long given up on it.
long HeldRunningRender(void* graph, const wchar_t* path) {
    auto* builder = static_cast<IGraphBuilder*>(graph);
    const HRESULT built = builder->RenderFile(path, nullptr);
    IMediaControl* control = nullptr;
    if (SUCCEEDED(built) && SUCCEEDED(builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
        if (SUCCEEDED(control->Run())) ++g_graphsRunning;
        control->Release();
    }
    WaitForSingleObject(g_never, INFINITE);
    return built;
}

void IgnoreAbort(void*) {}

}  // namespace

TEST_CASE("graph builds that never return, parked four times with their graphs running, then the engine's end: nothing of the engine's is left to them") {
    const std::vector<uint8_t> bytes = LongAvi();
    REQUIRE(WriteFileBytes("held.avi", bytes.data(), bytes.size()));
    g_never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    REQUIRE(g_never != nullptr);
    const int blocksBefore = GetTrackedAllocCount();
    ConfigureGraphicsEngine(kTitle, 320, 240, 32, true);
    REQUIRE(InitEngine() == 0);
    SetMovieRenderCallForTest(HeldRunningRender);
    SetMovieRenderAbortForTest(IgnoreAbort);
    for (int i = 1; i <= 4; ++i) {
        CAPTURE(i);
        CHECK(OpenMovie("held.avi", nullptr, nullptr, 0) == -1);
        CHECK(GetParkedMovieGraphsForTest() == i);
    }
    // Each open gave up after its bound whatever its build had done by then; the builds go on
    // and run their graphs, on a loaded machine after the opens returned.
    for (int polls = 0; g_graphsRunning < 4 && polls < 24000; ++polls) Sleep(5);
    CHECK(g_graphsRunning == 4);
    const size_t logged = ReadFileText("Log.txt").size();
    CHECK(EndEngine() == 0);
    SetMovieRenderCallForTest(nullptr);
    SetMovieRenderAbortForTest(nullptr);
    const std::string log = ReadFileText("Log.txt");
    CHECK(log.find("ムービーのフィルタグラフ 4 個が終了処理の時点でまだ応答していません", logged) != std::string::npos);
    // The four graphs still run, but their renderers hold no memory of the engine's: the
    // engine's end leaves what it found before it started.
    CHECK(GetParkedMovieGraphsForTest() == 4);
    CHECK(GetTrackedAllocCount() == blocksBefore);
    // The program returns from main with the four graphs still running.
}

TEST_CASE("movies left playing when the program returns from main without ending the engine") {
    const std::vector<uint8_t> bytes = LongAvi();
    REQUIRE(WriteFileBytes("left.avi", bytes.data(), bytes.size()));
    ConfigureGraphicsEngine(kTitle, 320, 240, 32, true);
    REQUIRE(InitEngine() == 0);
    int graphs[3];
    for (int& graph : graphs) {
        graph = LoadGraphFile("left.avi");
        REQUIRE(graph != -1);
        REQUIRE(PlayMovieGraph(graph, kMoviePlayLoop) == 0);
    }
    // Playing for real: each renderer has handed over a frame past the first.
    for (int graph : graphs) {
        MovieRecord* m = GetMovieData(GetGraphMovieHandle(graph));
        REQUIRE(m != nullptr);
        for (int frame = 0; frame < 100000 && MovieRendererPosition(m->renderer) == 0; ++frame) {
            REQUIRE(ProcessEngineMessages() == 0);
            ClearDrawTarget();
            DrawGraphAt(0, 0, graph, 0);
            Sleep(1);
        }
        CHECK(MovieRendererPosition(m->renderer) > 0);
    }
    // No EndEngine: the program returns from main with the three graphs running.
}
