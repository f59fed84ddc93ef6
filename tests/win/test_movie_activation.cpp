// The engine window's activation around movies the platform refuses, under Wine inside Xvfb:
// a damaged AVI refused and another damaged one opened after it leave the window active and
// the game's frames coming, and activation that went to no window at all (a window of the
// process's own that took it and went) comes back instead of holding the game in the wait
// for activation.
#include <doctest/doctest.h>

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/api/movie.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graph_handles.h"
#include "engine/movie/movie.h"
#include "support/avi_fixtures.h"
#include "support/whole_files.h"
#include "testing/movie/movie_testing.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "movie activation test";

// Game frames run while the case waits on the pump: a pump that never comes back shows as no
// progress here, and the watchdog then closes the window, so the case fails instead of hanging.
struct FrameWatchdog {
    explicit FrameWatchdog(HWND window)
        : thread([this, window] {
              int seen = -1;
              while (!done) {
                  // A minute without one frame is a hang, however loaded the machine.
                  for (int i = 0; i < 6000 && !done; ++i) Sleep(10);
                  if (done) break;
                  if (frames == seen) PostMessageA(window, WM_CLOSE, 0, 0);
                  seen = frames;
              }
          }) {}
    ~FrameWatchdog() {
        done = true;
        thread.join();
    }
    std::atomic<int> frames{0};
    std::atomic<bool> done{false};
    std::thread thread;
};

// Runs game frames (the pump, a clear, the graphic drawn when there is one): true when all came.
bool RunFrames(FrameWatchdog& watchdog, int count, int graph) {
    for (int i = 0; i < count; ++i) {
        if (ProcessEngineMessages() != 0) return false;
        ClearDrawTarget();
        if (graph != -1 && DrawGraphAt(0, 0, graph, 0) != 0) return false;
        ++watchdog.frames;
    }
    return true;
}

HWND EngineWindow() { return reinterpret_cast<HWND>(GetEngineWindowHandle()); }

// The deactivations the engine window was told of.
WNDPROC g_engineProc = nullptr;
int g_deactivations = 0;
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_ACTIVATE && LOWORD(wparam) == WA_INACTIVE) ++g_deactivations;
    return CallWindowProcA(g_engineProc, window, message, wparam, lparam);
}

// strf's BITMAPINFOHEADER in the files avi::Write makes: width, height, bit count.
constexpr size_t kInfoWidth = 176, kInfoHeight = 180, kInfoBitCount = 186;

std::vector<uint8_t> DamagedAvi(bool huge) {
    avi::Movie movie;
    movie.fps = 10;
    for (int k = 0; k < 20; ++k)
        movie.frames.push_back(avi::Halves(movie.width, movie.height, 0x300000u * uint32_t(1 + k % 4), 0x30u * uint32_t(1 + k % 4)));
    std::vector<uint8_t> bytes = avi::Write(movie);
    REQUIRE(std::memcmp(&bytes[kInfoWidth - 12], "strf", 4) == 0);
    if (huge) {
        const uint32_t side = 20000;
        std::memcpy(&bytes[kInfoWidth], &side, 4);
        std::memcpy(&bytes[kInfoHeight], &side, 4);
    } else {
        bytes[kInfoBitCount] = bytes[kInfoBitCount + 1] = 0;
    }
    return bytes;
}

}  // namespace

// The build the platform does by itself: a stream the engine's renderer refuses goes to a
// platform renderer, whose window takes the activation and goes with the refused graph.
long PlatformOwnBuild(void* graph, const wchar_t* path) { return static_cast<IGraphBuilder*>(graph)->RenderFile(path, nullptr); }

TEST_CASE("an AVI claiming 20000 x 20000 refused, then one of bit count 0: the window stays active and the frames keep coming") {
    const std::vector<uint8_t> huge = DamagedAvi(true), zero = DamagedAvi(false);
    REQUIRE(WriteFileBytes("huge.avi", huge.data(), huge.size()));
    REQUIRE(WriteFileBytes("zero.avi", zero.data(), zero.size()));
    // The engine's own build, which leaves the window as it found it; and the platform's, whose
    // renderer window takes the activation away: the engine takes it back instead of waiting.
    for (bool engineBuild : {true, false}) {
        CAPTURE(engineBuild);
        GraphicsEngine engine(kTitle, 320, 240, 32, true);
        REQUIRE(engine.ok);
        if (!engineBuild) SetMovieRenderCallForTest(PlatformOwnBuild);
        FrameWatchdog watchdog(EngineWindow());
        REQUIRE(RunFrames(watchdog, 5, -1));
        REQUIRE(GetForegroundWindow() == EngineWindow());
        g_deactivations = 0;
        g_engineProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(EngineWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProc)));
        CHECK(LoadGraphFile("huge.avi") == -1);
        // Refused, the movie left the window as it found it.
        if (engineBuild) CHECK(GetForegroundWindow() == EngineWindow());
        const int graph = LoadGraphFile("zero.avi");
        if (engineBuild) CHECK(GetForegroundWindow() == EngineWindow());
        if (graph != -1) CHECK(PlayMovieGraph(graph, kMoviePlayLoop) == 0);
        CHECK(RunFrames(watchdog, 60, graph));
        CHECK(GetWindowStateFlag() == 1);
        CHECK(GetForegroundWindow() == EngineWindow());
        // The engine's build never took the activation away at all.
        if (engineBuild) CHECK(g_deactivations == 0);
        SetWindowLongPtrA(EngineWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_engineProc));
        if (graph != -1) CHECK(FreeGraph(graph) == 0);
        SetMovieRenderCallForTest(nullptr);
    }
}
