// The main window: class and title, size and scale, frame drags, cursor, closing.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "engine/app/engine.h"
#include "engine/app/engine_settings.h"
#include "engine/core/log.h"
#include "engine/app/main_window.h"
#include "engine/font/font.h"
#include "engine/graphics/graphics.h"
#include "engine/input/text_input.h"
#include "engine/model/model.h"
#include "engine/movie/movie.h"
#include "engine/network/network.h"
#include "engine/sound/sound.h"

using namespace pusher_engine;

namespace {

// Starts the engine in window mode on a screen of the given size; ends it when done.
struct EngineWindow {
    // The mode, scale and screen size are set before InitEngine so that the window is created with
    // them, and its handle is fetched afterwards. A failed start leaves started false, so a test
    // requires started before it touches the window.
    EngineWindow(const char* title, int width, int height, double scale) {
        SetWindowTitle(title);
        ChangeWindowMode(1);
        SetWindowResizeFlag(0, 0);
        SetWindowScale(scale, scale);
        SetScreenMode(width, height, 32, 60);
        started = InitEngine() == 0;
        window = reinterpret_cast<HWND>(GetEngineWindowHandle());
    }
    // This also runs when a failed REQUIRE unwinds the test, so an aborted test still ends its
    // engine before the next one starts.
    ~EngineWindow() { EndEngine(); }
    // Measures the drawable area without frame or caption. The rect starts zeroed, so a failed
    // call reads as 0 x 0.
    SIZE ClientSize() const {
        RECT rect{};
        GetClientRect(window, &rect);
        return SIZE{rect.right - rect.left, rect.bottom - rect.top};
    }
    bool started = false;
    HWND window = nullptr;
};

}  // namespace

// doctest runs the case again from the top for each subcase, so each one begins with a fresh
// window at scale 0.6. The sizes are 1800 x 0.6 = 1080 and 1000 x 0.6 = 600.
TEST_CASE("scale 0.6 on an 1800 x 1000 screen gives a 1080 x 600 client area, centred") {
    EngineWindow engine("window size test", 1800, 1000, 0.6);
    REQUIRE(engine.started);
    SIZE client = engine.ClientSize();
    CHECK(client.cx == 1080);
    CHECK(client.cy == 600);

    IntRect rect{};
    // This rectangle is in screen coordinates, which is why its corner is compared with the client
    // origin mapped by ClientToScreen.
    GetWindowClientRect(&rect);
    CHECK(rect.right - rect.left == 1080);
    CHECK(rect.bottom - rect.top == 600);
    POINT origin{0, 0};
    ClientToScreen(engine.window, &origin);
    CHECK(rect.left == origin.x);
    CHECK(rect.top == origin.y);
    RECT outer{};
    GetWindowRect(engine.window, &outer);
    // Left plus right is twice the window's centre, so it equals the screen width when the window
    // is centred. The tolerance is relative: on a screen 1920 wide it allows a little under four
    // pixels for rounding.
    CHECK(outer.left + outer.right == doctest::Approx(GetSystemMetrics(SM_CXSCREEN)).epsilon(0.002));
    CHECK(outer.top + outer.bottom == doctest::Approx(GetSystemMetrics(SM_CYSCREEN)).epsilon(0.002));
    // The caption height counts from the outer top edge to the client area, so the upper frame
    // border is part of it.
    CHECK(GetCaptionHeight() == origin.y - outer.top);

    SUBCASE("a new scale applies at once") {
        // A second scale that is not positive takes the first one's value: 1800 x 0.4 = 720 and
        // 1000 x 0.4 = 400.
        SetWindowScale(0.4, 0.0);
        client = engine.ClientSize();
        CHECK(client.cx == 720);
        CHECK(client.cy == 400);
    }
    SUBCASE("the mouse position is in screen-buffer pixels") {
        SetWindowScale(0.5, 0.5);
        // Read again because the scale change altered the client area, and the cursor is placed
        // relative to its corner. At scale 0.5 the offset (100, 30) becomes (100 / 0.5, 30 / 0.5)
        // = (200, 60).
        GetWindowClientRect(&rect);
        SetCursorPos(rect.left + 100, rect.top + 30);
        int x = -1, y = -1;
        CHECK(GetMousePosition(&x, &y) == 0);
        CHECK(x == 200);
        CHECK(y == 60);
    }
    SUBCASE("a size message places the window again") {
        SetWindowResizeFlag(1, 1);  // no scale limit: the client goes back to screen x scale
        // SetWindowPos delivers the size message before it returns, so the client area can be
        // checked without pumping.
        SetWindowPos(engine.window, nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER);
        client = engine.ClientSize();
        CHECK(client.cx == 1080);
        CHECK(client.cy == 600);
        SetWindowResizeFlag(0, 0);  // scale limit: a smaller client stays, a larger one is capped
        SetWindowPos(engine.window, nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER);
        client = engine.ClientSize();
        // The 500 x 300 asked for is the outer size. The client is smaller by the frame and
        // caption, whose thickness depends on the system, hence no exact number.
        CHECK(client.cx < 500);
        CHECK(client.cy < 300);
        SetWindowPos(engine.window, nullptr, 0, 0, 1500, 900, SWP_NOMOVE | SWP_NOZORDER);
        client = engine.ClientSize();
        CHECK(client.cx == 1080);
        CHECK(client.cy == 600);
    }
    SUBCASE("a frame drag keeps the aspect ratio and sets the scale") {
        SetWindowResizeFlag(1, 1);  // keep the aspect: no scale limit
        RECT window{}, clientRect{};
        GetWindowRect(engine.window, &window);
        GetClientRect(engine.window, &clientRect);
        // A client rectangle starts at (0, 0), so its right and bottom are its size. The
        // differences are what the frame adds on both sides together.
        int frameWidth = (window.right - window.left) - clientRect.right;
        int frameHeight = (window.bottom - window.top) - clientRect.bottom;
        // The dragged rectangle asks for a client 900 wide and a height of 123 that does not fit
        // the aspect. From the width follow the height 900 x 1000 / 1800 = 500 and the scale 900 /
        // 1800 = 0.5.
        RECT dragged{window.left, window.top, window.left + frameWidth + 900, window.top + frameHeight + 123};
        // The handler changes the rectangle in place through lparam, so the corrected height is
        // read from dragged after the call.
        SendMessageA(engine.window, WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LPARAM>(&dragged));
        CHECK(dragged.bottom - dragged.top - frameHeight == 500);
        double x = 0, y = 0;
        GetWindowScale(&x, &y);
        CHECK(x == doctest::Approx(0.5));
        CHECK(y == doctest::Approx(0.5));
    }
}

TEST_CASE("an empty title gives the default class and title") {
    EngineWindow engine("", 640, 480, 1.0);
    REQUIRE(engine.started);
    char text[64] = "";
    GetClassNameA(engine.window, text, sizeof text);
    CHECK(std::string(text) == "D123987X");
    GetWindowTextA(engine.window, text, sizeof text);
    CHECK(std::string(text) == "Orvel");
    SIZE client = engine.ClientSize();
    CHECK(client.cx == 640);
    CHECK(client.cy == 480);
}

TEST_CASE("window scale and title settings") {
    // The scale read back depends on the window mode, so the mode is fixed first. No engine is
    // running yet: these settings can be written and read without a window.
    SetWindowModeFlag(1);
    double x = 0, y = 0;
    SetWindowScale(0.6, -1.0);
    GetWindowScale(&x, &y);
    CHECK(x == 0.6);
    CHECK(y == 0.6);
    // With neither scale positive there is no value to copy across, and both fall back to 1.0.
    SetWindowScale(0.0, 0.0);
    GetWindowScale(&x, &y);
    CHECK(x == 1.0);
    CHECK(y == 1.0);
    SetWindowScale(0.5, 0.25);
    // Full screen hides the stored scale without erasing it: back in window mode, the 0.25 set
    // before is read again.
    SetWindowModeFlag(0);
    CHECK(GetWindowScale(&x, &y) == 1.0);  // full screen
    CHECK(y == 1.0);
    SetWindowModeFlag(1);
    GetWindowScale(&x, &y);
    CHECK(y == 0.25);

    {
        // The inner block ends this engine before the class lookup below, which expects the class
        // to be gone.
        EngineWindow engine("title test", 640, 480, 1.0);
        REQUIRE(engine.started);
        // The title at the start also names the window class. A later change reaches the caption,
        // while the class keeps its first name.
        SetWindowTitle("renamed window");
        char text[64] = "";
        GetWindowTextA(engine.window, text, sizeof text);
        CHECK(std::string(text) == "renamed window");
        GetClassNameA(engine.window, text, sizeof text);
        CHECK(std::string(text) == "title test");
    }
    // The class the window was made with was removed at the end, whatever the title became.
    WNDCLASSA wc{};
    CHECK_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "title test", &wc));
    // Windows refuses to register a class name twice in one module, so this second start needs the
    // name to be free again.
    EngineWindow again("title test", 640, 480, 1.0);
    CHECK(again.started);
}

TEST_CASE("a full-screen size the display does not offer starts in a window") {
    SetWindowTitle("full screen fallback");
    // EngineWindow would force window mode, so this test makes its settings and ends the engine by
    // hand.
    SetWindowModeFlag(0);
    SetScreenMode(1234, 567, 32, 60);
    REQUIRE(InitEngine() == 0);
    // The flag was set to 0 above, so the 1 read here comes from the start itself switching to a
    // window.
    CHECK(CheckWindowMode() == 1);
    LONG style = GetWindowLongA(reinterpret_cast<HWND>(GetEngineWindowHandle()), GWL_STYLE);
    // WS_CAPTION is made of two style bits, so the whole mask is compared; a test for nonzero
    // would accept a plain border.
    CHECK((style & WS_CAPTION) == WS_CAPTION);
    EndEngine();
}

TEST_CASE("closing the window: the close state and the end flag") {
    EngineWindow engine("close test", 640, 480, 1.0);
    REQUIRE(engine.started);
    CHECK(CheckWindowClosed() == 0);
    CHECK(GetWindowStateFlag() == 1);
    // Posted, so nothing happens until the pump takes it. Start-up messages may lie ahead of it in
    // the queue, which is why up to ten passes are allowed.
    PostMessageA(engine.window, WM_CLOSE, 0, 0);
    int result = 0;
    for (int i = 0; i < 10 && result == 0; ++i) result = ProcessEngineMessages();
    CHECK(result == -1);
    CHECK(CheckWindowClosed() == 1);
    CHECK(GetCloseState() == 4);  // closed by the user
    CHECK_FALSE(IsWindow(engine.window));
}

TEST_CASE("mouse buttons and the wheel are recorded") {
    EngineWindow engine("mouse test", 640, 480, 1.0);
    REQUIRE(engine.started);
    // Start from an empty list so that the three presses below have indexes 0 to 2. SendMessageA
    // calls the window procedure directly, so no pumping is needed.
    ClearMouseButtonEvents();
    SendMessageA(engine.window, WM_LBUTTONDOWN, 0, 0);
    SendMessageA(engine.window, WM_RBUTTONDOWN, 0, 0);
    SendMessageA(engine.window, WM_MBUTTONDOWN, 0, 0);
    MouseButtonEvent events[kMouseButtonEventCapacity];
    REQUIRE(GetMouseButtonEvents(events, kMouseButtonEventCapacity) == 3);
    CHECK(events[0].button == 1);
    CHECK(events[1].button == 2);
    CHECK(events[2].button == 4);
    // Three presses are already recorded. The count stops at the capacity, so an array of that
    // length holds whatever is returned.
    for (int i = 0; i < 40; ++i) SendMessageA(engine.window, WM_LBUTTONDOWN, 0, 0);
    CHECK(GetMouseButtonEvents(events, kMouseButtonEventCapacity) == kMouseButtonEventCapacity);

    // The count is compared with its value before the test. One notch is 120, and the high word is
    // signed: 1 + 1 - 1 = 1. Read as unsigned, -120 would be 65416, or 545 notches.
    int wheel = GetMouseWheelCount();
    SendMessageA(engine.window, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    SendMessageA(engine.window, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    SendMessageA(engine.window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    CHECK(GetMouseWheelCount() == wheel + 1);
}

TEST_CASE("the screen saver command is refused") {
    EngineWindow engine("screen saver test", 640, 480, 1.0);
    REQUIRE(engine.started);
    // The handler must answer these itself, because the default window procedure would start the
    // saver or, for lparam 2 below, switch the display off.
    CHECK(SendMessageA(engine.window, WM_SYSCOMMAND, SC_SCREENSAVE, 0) == 1);
    CHECK(SendMessageA(engine.window, WM_SYSCOMMAND, SC_MONITORPOWER, 2) == 1);
}

TEST_CASE("clipboard text: its size, and a copy bounded by the buffer") {
    EngineWindow engine("clipboard test", 640, 480, 1.0);
    REQUIRE(engine.started);
    const std::string text = "coin pusher clipboard";
    CHECK(WriteClipboardText(text.c_str()) == 0);
    // A null buffer asks for the size including the terminator, here 21 + 1 = 22. The check is a
    // lower bound, so a size rounded up also passes.
    CHECK(ReadClipboardText(nullptr, 0) >= static_cast<int>(text.size()) + 1);
    char whole[128];
    CHECK(ReadClipboardText(whole, sizeof whole) == 0);
    CHECK(std::string(whole) == text);

    // A buffer smaller than the text gets what fits and its terminator, nothing past it.
    char small[64];
    // The filler does not occur in the text, so the bytes that were written can be told from those
    // left alone.
    std::memset(small, '#', sizeof small);
    CHECK(ReadClipboardText(small, 8) == 0);
    CHECK(std::string(small, 7) == text.substr(0, 7));
    CHECK(small[7] == '\0');
    int written = 0;
    // Counts over all 64 bytes: seven characters, "coin pu", and the terminator make eight.
    for (char c : small) written += c != '#';
    CHECK(written == 8);

    // No text on the clipboard.
    REQUIRE(OpenClipboard(nullptr));
    // Emptying needs the clipboard open, and it has to be closed again before the engine can open
    // it for reading.
    EmptyClipboard();
    CloseClipboard();
    CHECK(ReadClipboardText(nullptr, 0) == -1);
    CHECK(ReadClipboardText(whole, sizeof whole) == -1);
}

TEST_CASE("a full-screen start: a top-most pop-up of the screen size, cursor hidden") {
    SetWindowTitle("full screen test");
    SetWindowModeFlag(0);
    SetWindowScale(0.5, 0.5);
    // The display's current size is used so that the start stays in full screen and does not fall
    // back to a window.
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    SetScreenMode(width, height, 32, 60);
    REQUIRE(InitEngine() == 0);
    HWND window = reinterpret_cast<HWND>(GetEngineWindowHandle());
    CHECK(CheckWindowMode() == 0);
    LONG style = GetWindowLongA(window, GWL_STYLE);
    CHECK((style & WS_POPUP) != 0);
    CHECK((style & WS_CAPTION) != WS_CAPTION);
    CHECK((GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    RECT rect{};
    GetWindowRect(window, &rect);
    CHECK(rect.left == 0);
    CHECK(rect.top == 0);
    CHECK(rect.right == width);
    CHECK(rect.bottom == height);
    double x = 0, y = 0;
    CHECK(GetWindowScale(&x, &y) == 1.0);  // the stored scale does not apply in full screen
    CHECK(y == 1.0);
    // The cursor's show count: -1 (hidden) while the engine runs, 0 (shown) after.
    auto showCount = [] {
        // ShowCursor returns the count after its change, so one is taken off to get the count
        // before. The second call undoes the first: from -1 it goes to 0 and back to -1.
        int count = ShowCursor(TRUE) - 1;
        ShowCursor(FALSE);
        return count;
    };
    CHECK(showCount() == -1);
    // Pumping must not hide the cursor again: a second hide would take the count to -2, and one
    // show at the end would not bring it back to 0.
    for (int i = 0; i < 5; ++i) CHECK(ProcessEngineMessages() == 0);
    CHECK(showCount() == -1);
    CHECK(EndEngine() == 0);
    CHECK(showCount() == 0);
    // Window mode and scale 1.0 are put back so that the full-screen settings do not carry over
    // into the next test.
    SetWindowModeFlag(1);
    SetWindowScale(1.0, 1.0);
}
