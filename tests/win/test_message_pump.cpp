// The message pump: batches of five, the end, and waiting while inactive.
#include <doctest/doctest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "engine/app/engine.h"
#include "engine/app/engine_settings.h"
#include "engine/app/main_window.h"
#include "engine/app/message_pump.h"
#include "engine/font/font.h"
#include "engine/graphics/graphics.h"
#include "engine/input/text_input.h"
#include "engine/model/model.h"
#include "engine/movie/movie.h"
#include "engine/network/network.h"
#include "engine/sound/sound.h"

using namespace pusher_engine;

namespace {

// Numbers from WM_APP up are left to applications, so system messages are not counted by mistake.
constexpr UINT kCounted = WM_APP + 7;
WNDPROC g_engineProc = nullptr;
int g_counted = 0;

// Stands in front of the engine's window procedure. Each message is still passed on, so closing
// and activation work as usual while the test messages are counted.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kCounted) {
        ++g_counted;
        // lparam is the number of follow-ups left. A message with 1 posts one with 0, which posts
        // nothing, so the chain ends.
        if (lparam > 0) PostMessageA(window, kCounted, 0, lparam - 1);  // a message that posts another
    }
    // A procedure obtained from SetWindowLongPtrA has to be called through CallWindowProcA, since
    // the value may be a handle and not a plain function address.
    return CallWindowProcA(g_engineProc, window, message, wparam, lparam);
}

struct PumpFixture {
    PumpFixture() {
        SetWindowTitle("pump test");
        ChangeWindowMode(1);
        SetScreenMode(320, 240, 32, 60);
        started = InitEngine() == 0;
        window = reinterpret_cast<HWND>(GetEngineWindowHandle());
        if (window) {
            // The swap needs an existing window, so it comes after InitEngine and is skipped when
            // there is no handle.
            g_engineProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProc)));
        }
        // Drain what start-up left in the queue.
        for (int i = 0; i < 50; ++i) ProcessEngineMessages();
    }
    ~PumpFixture() { EndEngine(); }
    // Only queues the messages; the counter moves when a pass dispatches them. chained becomes
    // lparam, the number of follow-ups for each.
    void Post(int count, LPARAM chained = 0) {
        for (int i = 0; i < count; ++i) PostMessageA(window, kCounted, 0, chained);
    }
    bool started = false;
    HWND window = nullptr;
};

}  // namespace

TEST_CASE("at most five messages a pass") {
    PumpFixture fixture;
    REQUIRE(fixture.started);

    SUBCASE("twelve queued: five, five, then the last two") {
        // The counter is global and outlives a subcase, so it is reset after the fixture has
        // drained the queue and before anything is posted.
        g_counted = 0;
        fixture.Post(12);
        CHECK(ProcessEngineMessages() == 0);
        CHECK(g_counted == 5);
        CHECK(ProcessEngineMessages() == 0);
        CHECK(g_counted == 10);
        CHECK(ProcessEngineMessages() == 0);
        CHECK(g_counted == 12);
    }
    SUBCASE("three queued: all three in one pass") {
        g_counted = 0;
        fixture.Post(3);
        // A pass does not wait to fill its batch of five: with three queued it takes them and
        // returns.
        CHECK(ProcessEngineMessages() == 0);
        CHECK(g_counted == 3);
    }
    SUBCASE("messages posted while a batch runs are taken in the same call") {
        // The two messages post two more while they are dispatched; the call
        // takes those too and leaves nothing of ours for the next. (Only our
        // own messages are counted: the system may post its own at any time.)
        g_counted = 0;
        // Two messages with one follow-up each make 2 + 2 = 4, which stays below the limit of
        // five, so one pass can take them all.
        fixture.Post(2, 1);
        CHECK(ProcessEngineMessages() == 0);
        CHECK(g_counted == 4);
        CHECK(ProcessEngineMessages() == 0);
        CHECK(g_counted == 4);
    }
}

TEST_CASE("after the window closes every call returns -1") {
    PumpFixture fixture;
    REQUIRE(fixture.started);
    PostMessageA(fixture.window, WM_CLOSE, 0, 0);
    // One pass is enough because the fixture emptied the queue. The calls after it show that the
    // end is remembered and not reported just once.
    CHECK(ProcessEngineMessages() == -1);
    for (int i = 0; i < 3; ++i) CHECK(ProcessEngineMessages() == -1);
    CHECK(PumpWindowMessages() == -1);
    CHECK(CheckWindowClosed() == 1);
}

TEST_CASE("a quit message ends the pumping") {
    PumpFixture fixture;
    REQUIRE(fixture.started);
    // The window itself stays open here. The quit message is taken from the queue once, so the
    // second -1 has to come from remembered state.
    PostQuitMessage(0);
    CHECK(ProcessEngineMessages() == -1);
    CHECK(ProcessEngineMessages() == -1);
}

TEST_CASE("an inactive window keeps the pump waiting until it is active again") {
    PumpFixture fixture;
    REQUIRE(fixture.started);
    // Both flags are shared with the watchdog thread while this thread is inside the pump, hence
    // the atomics.
    std::atomic<bool> returned{false}, fired{false};
    // Watchdog: should the pump never come back, the window is closed so the test fails instead
    // of hanging. A minute: however loaded the machine, the awaited message comes long before.
    std::thread watchdog([&] {
        // 6000 naps of 10 ms make the minute. Each subcase must set returned once its pump comes
        // back, or the join at the end waits that minute out.
        for (int i = 0; i < 6000 && !returned; ++i) Sleep(10);
        if (!returned) {
            fired = true;
            PostMessageA(fixture.window, WM_CLOSE, 0, 0);
        }
    });

    SUBCASE("activation ends the wait") {
        // Posted before the activator starts, so the pump meets the deactivation first and really
        // has to wait.
        PostMessageA(fixture.window, WM_ACTIVATEAPP, FALSE, 0);
        std::thread activator([&] {
            Sleep(300);
            PostMessageA(fixture.window, WM_ACTIVATEAPP, TRUE, 0);
        });
        DWORD start = GetTickCount();
        int result = ProcessEngineMessages();
        DWORD waited = GetTickCount() - start;
        returned = true;
        activator.join();
        CHECK(result == 0);
        // The margin below 300 covers the coarse steps of GetTickCount and the activator starting
        // its sleep before the clock is read.
        CHECK(waited >= 250);
        CHECK_FALSE(fired);  // the activation ended it, not the watchdog
        CHECK(GetWindowStateFlag() == 1);
    }
    SUBCASE("closing the window ends the wait") {
        PostMessageA(fixture.window, WM_ACTIVATEAPP, FALSE, 0);
        std::thread closer([&] {
            Sleep(200);
            PostMessageA(fixture.window, WM_CLOSE, 0, 0);
        });
        // Without the close message this call would stay in its wait, as the window is never
        // activated again here.
        int result = ProcessEngineMessages();
        returned = true;
        closer.join();
        CHECK(result == -1);
    }
    SUBCASE("background running does not wait") {
        // The flag has to be set before the deactivation is pumped, since that same call decides
        // whether to wait.
        SetBackgroundRunFlag(1);
        PostMessageA(fixture.window, WM_ACTIVATEAPP, FALSE, 0);
        CHECK(ProcessEngineMessages() == 0);
        returned = true;
        CHECK_FALSE(fired);
        CHECK(GetWindowStateFlag() == 0);
        // The flag is cleared and the window made active again, so background running does not
        // carry over into later tests.
        SetBackgroundRunFlag(0);
        PostMessageA(fixture.window, WM_ACTIVATEAPP, TRUE, 0);
        ProcessEngineMessages();
    }
    watchdog.join();
}

TEST_CASE("a pump from another thread takes one batch and returns") {
    PumpFixture fixture;
    REQUIRE(fixture.started);
    // Starts at a value that is neither 0 nor -1, so the 0 checked below must have been written by
    // the thread.
    int result = 1;
    // Windows keeps one message queue per thread, and this thread did not create the window. The
    // pump must therefore return without waiting for window messages. The join comes before result
    // is read.
    std::thread other([&] { result = PumpWindowMessages(); });
    other.join();
    CHECK(result == 0);
}
