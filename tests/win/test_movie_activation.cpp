// The engine window's activation around movies, under Wine inside Xvfb: an AVI claiming
// 20000 x 20000 is refused before any graph sees it, a stream the engine's renderer refuses
// reaches no platform video renderer, and an AVI of bit count 0 then plays with the window
// active and the game's frames coming; activation a window of another thread took and left
// nowhere comes back instead of holding the game in the wait for activation.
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
#include "support/engine_test_support.h"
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

enum class Damage { kHuge,
                    kWide,
                    kNoBitCount };

// A 64 x 48 AVI whose video format claims 20000 x 20000, 16400 x 48 (past what the engine's
// renderer takes, not what the platform's would allocate) or a bit count of 0.
std::vector<uint8_t> DamagedAvi(Damage damage) {
    avi::Movie movie;
    movie.fps = 10;
    for (int k = 0; k < 20; ++k)
        movie.frames.push_back(avi::Halves(movie.width, movie.height, 0x300000u * uint32_t(1 + k % 4), 0x30u * uint32_t(1 + k % 4)));
    std::vector<uint8_t> bytes = avi::Write(movie);
    REQUIRE(std::memcmp(&bytes[kInfoWidth - 12], "strf", 4) == 0);
    const uint32_t width = damage == Damage::kHuge ? 20000 : 16400, height = damage == Damage::kHuge ? 20000 : 48;
    if (damage == Damage::kNoBitCount) {
        bytes[kInfoBitCount] = bytes[kInfoBitCount + 1] = 0;
    } else {
        std::memcpy(&bytes[kInfoWidth], &width, 4);
        std::memcpy(&bytes[kInfoHeight], &height, 4);
    }
    return bytes;
}

// The engine's build of a stream its renderer refuses (the wide AVI, which the check of the
// file's first bytes would keep from any graph), in place of the file opened; it counts the
// video windows the graph then holds (the platform's renderers have one, the engine's none).
int g_videoWindows = 0;
long EngineBuildOfWideAvi(void* graph, const wchar_t*) {
    auto* builder = static_cast<IGraphBuilder*>(graph);
    const long built = RenderMovieFileForTest(graph, L"wide.avi");
    IEnumFilters* filters = nullptr;
    if (SUCCEEDED(builder->EnumFilters(&filters))) {
        for (IBaseFilter* filter = nullptr; filters->Next(1, &filter, nullptr) == S_OK; filter->Release()) {
            IVideoWindow* window = nullptr;
            if (SUCCEEDED(filter->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)))) {
                ++g_videoWindows;
                window->Release();
            }
        }
        filters->Release();
    }
    return built;
}


struct DeactivationCount {
    DeactivationCount() {
        g_deactivations = 0;
        g_engineProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(EngineWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProc)));
    }
    ~DeactivationCount() { SetWindowLongPtrA(EngineWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_engineProc)); }
};

void WriteDamagedAvis() {
    for (Damage damage : {Damage::kHuge, Damage::kWide, Damage::kNoBitCount}) {
        const std::vector<uint8_t> bytes = DamagedAvi(damage);
        const char* name = damage == Damage::kHuge ? "huge.avi" : damage == Damage::kWide ? "wide.avi"
                                                                                          : "zero.avi";
        REQUIRE(WriteFileBytes(name, bytes.data(), bytes.size()));
    }
}

// The AVI of bit count 0 opened and played for 60 game frames: all come, the window active.
void PlayBitCountZero(FrameWatchdog& watchdog) {
    const int graph = LoadGraphFile("zero.avi");
    CHECK(graph != -1);
    if (graph != -1) CHECK(PlayMovieGraph(graph, kMoviePlayLoop) == 0);
    CHECK(RunFrames(watchdog, 60, graph));
    CHECK(GetWindowStateFlag() == 1);
    CHECK(GetForegroundWindow() == EngineWindow());
    if (graph != -1) CHECK(FreeGraph(graph) == 0);
}

// The damaged files written, the engine started and its first frames run, under the watchdog.
struct EngineWithFrames {
    EngineWithFrames() : engine(kTitle, 320, 240, 32, true), watchdog(EngineWindow()) {
        WriteDamagedAvis();
        REQUIRE(engine.ok);
        REQUIRE(RunFrames(watchdog, 5, -1));
    }
    GraphicsEngine engine;
    FrameWatchdog watchdog;
};

}  // namespace

TEST_CASE("an AVI claiming 20000 x 20000 refused, then one of bit count 0: the window stays active and the frames keep coming") {
    EngineWithFrames run;
    REQUIRE(GetForegroundWindow() == EngineWindow());
    DeactivationCount counting;
    // Refused before any graph sees it: a platform decoder would allocate the 1.2 GB frame the
    // header claims (a 32-bit process died of it).
    const size_t logged = ReadFileText("Log.txt").size();
    CHECK(LoadGraphFile("huge.avi") == -1);
    CHECK(ReadFileText("Log.txt").find("AVI の映像の画像サイズが不正です：huge.avi", logged) != std::string::npos);
    // A stream the engine's renderer refuses, given to the engine's build: refused, the movie
    // left the window as it found it.
    g_videoWindows = 0;
    SetMovieRenderCallForTest(EngineBuildOfWideAvi);
    CHECK(LoadGraphFile("zero.avi") == -1);
    SetMovieRenderCallForTest(nullptr);
    CHECK(g_videoWindows == 0);
    CHECK(GetForegroundWindow() == EngineWindow());
    PlayBitCountZero(run.watchdog);
    // The engine's builds never took the activation away at all.
    CHECK(g_deactivations == 0);
}

TEST_CASE("the activation a window of another thread took and left nowhere comes back: the frames keep coming") {
    EngineWithFrames run;
    DeactivationCount counting;
    // As a platform component's window does: shown and activated on a thread of its own, then
    // gone with its thread, which hands the activation to no window.
    HWND other = nullptr;
    std::thread([&other] {
        other = CreateWindowExA(0, "STATIC", "borrowed activation", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                                nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        if (other) SetForegroundWindow(other);
    }).join();
    REQUIRE(other != nullptr);
    CHECK(IsWindow(other) == FALSE);
    CHECK(GetForegroundWindow() != EngineWindow());
    PlayBitCountZero(run.watchdog);
    // The window was deactivated (the case shows what it claims), and took the activation back.
    CHECK(g_deactivations > 0);
}
