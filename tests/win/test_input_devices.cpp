// Input devices under Wine: real key presses from xdotool on the DirectInput and
// the fallback keyboard, the DirectInput versions, and joypads (there are none here).
#include <doctest/doctest.h>

#include <windows.h>
#include <mmsystem.h>

#include <string>

#include "testing/input/input_testing.h"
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
#include "engine/input/input_devices.h"
#include "support/engine_test_support.h"
#include "support/unix_command.h"

using namespace pusher_engine;

namespace {

constexpr int kDikEnter = 0x1C;
constexpr int kDikPadEnter = 0x9C;
constexpr int kDikA = 0x1E;
constexpr int kDikEscape = 0x01;
// The public key codes are the keyboard's own codes.
static_assert(kKeyEnter == kDikEnter && kKeyNumpadEnter == kDikPadEnter && kKeyA == kDikA && kKeyEscape == kDikEscape);

struct InputFixture {
    InputFixture(int directInputOff, int keyboardForced, int skipDirectInput7 = 0) {
        SetInputSettingsForTest(directInputOff, keyboardForced);
        SetSkipDirectInput7ForTest(skipDirectInput7);
        SetWindowTitle("input test");
        ChangeWindowMode(1);
        SetScreenMode(320, 240, 32, 60);
        started = InitEngine() == 0;
        window = GetEngineWindowHandle();
        focused = started && FocusWindowForKeys(window);
        for (int i = 0; i < 20; ++i) ProcessEngineMessages();
    }
    ~InputFixture() {
        RunUnixCommand("xdotool keyup Return keyup a");
        EndEngine();
        SetInputSettingsForTest(0, 0);
        SetSkipDirectInput7ForTest(0);
    }
    bool started = false;
    bool focused = false;
    intptr_t window = 0;
};

bool Key(int code) { return CheckKeyDown(code) == 1; }

// Waits until the platform has queued `message` for `virtualKey` to this thread, without taking it
// (the engine's pump takes it). `repeat`: only a key's repeat, not its first press. The bound is
// in polls, a net against a key that never arrives: a loaded machine only queues it later.
bool WaitUntilQueued(UINT message, WPARAM virtualKey, bool repeat = false) {
    for (int poll = 0; poll < 3000; ++poll, Sleep(10)) {
        MSG queued;
        if (PeekMessageA(&queued, nullptr, message, message, PM_NOREMOVE | PM_NOYIELD) &&
            queued.wParam == virtualKey && (!repeat || (queued.lParam & (1L << 30)) != 0))
            return true;
    }
    return false;
}

// Waits until the platform's own state of `virtualKey` (the one every reader of the keyboard
// is fed after) is `down`; the DirectInput device has been handed the change by then. Bounded in
// polls, as above.
bool WaitUntilPlatformSees(int virtualKey, bool down) {
    for (int poll = 0; poll < 3000; ++poll, Sleep(10)) {
        MSG queued;
        PeekMessageA(&queued, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD);  // the display's events reach the platform
        if (((GetAsyncKeyState(virtualKey) & 0x8000) != 0) == down) return true;
    }
    return false;
}

}  // namespace

// First in this file: the engine must not have run in this process yet.
TEST_CASE("CheckKeyDown before start-up starts the input system and returns 0") {
    SetInputSettingsForTest(0, 0);
    REQUIRE(GetInputBackendForTest() == kInputNotStarted);
    CHECK(CheckKeyDown(kDikEnter) == 0);
    CHECK(GetInputBackendForTest() != kInputNotStarted);
    uint8_t keys[256];
    CHECK(GetAllKeyStates(keys) == 0);
    CHECK(TerminateInputSystem() == 0);
    CHECK(GetInputBackendForTest() == kInputNotStarted);
    SetInputSettingsForTest(0, 0);
}

TEST_CASE("a key pressed with xdotool reaches CheckKeyDown through DirectInput 7 and 8") {
    struct Version {
        int skipDirectInput7;
        int backend;
    };
    for (Version version : {Version{0, kInputDirectInput7}, Version{1, kInputDirectInput8}}) {
        CAPTURE(version.backend);
        // The DirectInput keyboard, also on this newer Windows.
        InputFixture fixture(0, 1, version.skipDirectInput7);
        REQUIRE(fixture.started);
        REQUIRE(fixture.focused);
        CHECK(GetInputBackendForTest() == version.backend);

        // Once the platform has the change (a loaded machine has it later), the next query reads it.
        CHECK_FALSE(Key(kDikEnter));
        REQUIRE(RunUnixCommand("xdotool keydown Return") == 0);
        REQUIRE(WaitUntilPlatformSees(VK_RETURN, true));
        ProcessEngineMessages();
        CHECK(Key(kDikEnter));
        CHECK_FALSE(Key(kDikPadEnter));  // DirectInput tells the two Enter keys apart
        CHECK_FALSE(Key(kDikA));
        REQUIRE(RunUnixCommand("xdotool keyup Return") == 0);
        REQUIRE(WaitUntilPlatformSees(VK_RETURN, false));
        ProcessEngineMessages();
        CHECK_FALSE(Key(kDikEnter));

        // Outside message processing too: the DirectInput road reads the device itself.
        REQUIRE(RunUnixCommand("xdotool keydown a") == 0);
        REQUIRE(WaitUntilPlatformSees('A', true));
        CHECK(Key(kDikA));
        uint8_t keys[256];
        CHECK(GetAllKeyStates(keys) == 0);
        CHECK(keys[kDikA] == 1);
        CHECK(keys[kDikEnter] == 0);
        REQUIRE(RunUnixCommand("xdotool keyup a") == 0);
        REQUIRE(WaitUntilPlatformSees('A', false));
        CHECK_FALSE(Key(kDikA));

        // Many queries within one millisecond read the device once; the next millisecond reads again.
        bool sameMillisecond = false;
        int tries = 0;
        for (; tries < 2000 && !sameMillisecond; ++tries) {
            DWORD first = timeGetTime();
            Key(kDikA);
            long long before = GetKeyboardReadCountForTest();
            Key(kDikA);
            if (timeGetTime() != first) continue;
            sameMillisecond = true;
            CHECK(GetKeyboardReadCountForTest() == before);
        }
        CHECK(sameMillisecond);
        long long before = GetKeyboardReadCountForTest();
        Sleep(3);
        Key(kDikA);
        CHECK(GetKeyboardReadCountForTest() == before + 1);
    }
    // The platform structures were handed over with their own sizes: nothing was refused.
    std::string log = ReadFileText("Log.txt");
    CHECK(log.find("キーボードのプロパティ設定に失敗しました") == std::string::npos);
    CHECK(log.find("キーボードイベントのセットアップが失敗しました") == std::string::npos);
}

TEST_CASE("a key pressed with xdotool reaches CheckKeyDown on the fallback keyboard") {
    InputFixture fixture(1, 0);  // DirectInput off
    REQUIRE(fixture.started);
    REQUIRE(fixture.focused);
    CHECK(GetInputBackendForTest() == kInputFallback);
    CHECK(GetJoypadCount() == 0);

    REQUIRE(RunUnixCommand("xdotool keydown Return") == 0);
    // The virtual key Enter feeds both Enter key codes, from the frame that takes its message.
    REQUIRE(WaitUntilQueued(WM_KEYDOWN, VK_RETURN));
    ProcessEngineMessages();
    CHECK(Key(kDikEnter));
    CHECK(Key(kDikPadEnter));
    uint8_t keys[256];
    CHECK(GetAllKeyStates(keys) == 0);
    CHECK(keys[kDikEnter] == 1);
    CHECK(keys[kDikPadEnter] == 1);
    CHECK(keys[kDikA] == 0);
    REQUIRE(RunUnixCommand("xdotool keyup Return") == 0);
    REQUIRE(WaitUntilQueued(WM_KEYUP, VK_RETURN));
    ProcessEngineMessages();
    CHECK_FALSE(Key(kDikEnter));
    CHECK_FALSE(Key(kDikPadEnter));
    CHECK(GetAllKeyStates(keys) == 0);
    int down = 0;
    for (uint8_t k : keys) down += k;
    CHECK(down == 0);
}

TEST_CASE("the keyboard of a newer Windows comes from the platform state even with DirectInput") {
    InputFixture fixture(0, 0);
    REQUIRE(fixture.started);
    REQUIRE(fixture.focused);
    CHECK(GetInputBackendForTest() != kInputFallback);
    REQUIRE(RunUnixCommand("xdotool keydown Return") == 0);
    REQUIRE(WaitUntilQueued(WM_KEYDOWN, VK_RETURN));
    ProcessEngineMessages();
    CHECK(Key(kDikEnter));  // both codes: the virtual-key table
    CHECK(Key(kDikPadEnter));
    REQUIRE(RunUnixCommand("xdotool keyup Return") == 0);
    REQUIRE(WaitUntilQueued(WM_KEYUP, VK_RETURN));
    ProcessEngineMessages();
    CHECK_FALSE(Key(kDikEnter));
}

TEST_CASE("DirectInput 8 when DirectInput 7 cannot be had") {
    SetSkipDirectInput7ForTest(1);
    SetInputSettingsForTest(0, 0);
    SetWindowTitle("input version test");
    ChangeWindowMode(1);
    REQUIRE(InitEngine() == 0);
    CHECK(GetInputBackendForTest() == kInputDirectInput8);
    EndEngine();
    SetSkipDirectInput7ForTest(0);
    std::string log = ReadFileText("Log.txt");
    CHECK(FindInOrder(log, {"DirectInput7 の取得中... 取得に失敗。\r\n", "エラーコード 0x",
                            "DirectInput8 の取得を試みます...成功\r\n", "初期化成功\r\n"}) > 0);
}

TEST_CASE("a keyboard start that fails reads as no key down, and start-up undoes it") {
    SUBCASE("the lazy start during a run") {
        {
            InputFixture fixture(0, 1);
            REQUIRE(fixture.started);
            // As the graphics restore does: the input system ends and starts again on the next query.
            CHECK(TerminateInputSystem() == 0);
            REQUIRE(GetInputBackendForTest() == kInputNotStarted);
            SetKeyboardEventFailureForTest(1);
            CHECK(CheckKeyDown(kDikEscape) == 0);  // not -1, which a caller would take for "pressed"
            SetKeyboardEventFailureForTest(0);
            CHECK(CheckKeyDown(kDikEscape) == 0);
        }
        std::string log = ReadFileText("Log.txt");
        CHECK(log.find("キーボードイベントのセットアップが失敗しました\r\n") != std::string::npos);
    }
    SUBCASE("at start-up") {
        SetInputSettingsForTest(0, 0);
        SetKeyboardEventFailureForTest(1);
        SetWindowTitle("input failure test");
        ChangeWindowMode(1);
        CHECK(InitEngine() == -1);
        SetKeyboardEventFailureForTest(0);
        CHECK(IsEngineInitialized() == 0);
        CHECK(GetEngineWindowHandle() == 0);
        CHECK(FindWindowA("input failure test", nullptr) == nullptr);
        CHECK(GetInputBackendForTest() == kInputNotStarted);
        std::string log = ReadFileText("Log.txt");
        CHECK(FindInOrder(log, {"キーボードイベントのセットアップが失敗しました\r\n", "DirectInput 関連の終了処理... 完了\r\n",
                                "ウインドウが破棄されようとしています\r\n"}) > 0);
        REQUIRE(InitEngine() == 0);
        CHECK(GetInputBackendForTest() != kInputNotStarted);
        CHECK(EndEngine() == 0);
    }
}

TEST_CASE("no joypads is handled cleanly") {
    InputFixture fixture(0, 0);
    REQUIRE(fixture.started);
    CHECK(GetJoypadCount() == 0);
    CHECK(StopPadEffect(1) == 0);
    CHECK(StopPadEffect(0x1001) == 0);
    CHECK(UpdateJoypadEffects() == 0);
    CHECK(RefreshJoypadEffects() == 0);
    CHECK(UnacquireInputDevices() == 0);
    std::string log = ReadFileText("Log.txt");
    CHECK(FindInOrder(log, {"ジョイパッドの初期化... \r\n", "ジョイパッドの初期化は正常に終了しました\r\n"}) > 0);
    CHECK(log.find("入力装置を見つけました") == std::string::npos);
}

// The smallest program on the engine: open the window, pump frames until Escape
// or a close, end. This is the loop the game's entry point runs.
TEST_CASE("a frame loop ends on Escape and the engine ends cleanly") {
    InputFixture fixture(0, 0);
    REQUIRE(fixture.started);
    REQUIRE(fixture.focused);
    int frames = 0;
    bool pressed = false;
    // The key is pressed after the fifth frame; once it is queued, the next frame ends the loop.
    while (ProcessEngineMessages() == 0 && CheckKeyDown(kDikEscape) == 0 && frames < 300) {
        if (++frames == 5)
            pressed = RunUnixCommand("xdotool keydown Escape") == 0 && WaitUntilQueued(WM_KEYDOWN, VK_ESCAPE);
        Sleep(10);
    }
    RunUnixCommand("xdotool keyup Escape");
    CHECK(pressed);
    CHECK(frames == 5);
    CHECK(CheckWindowClosed() == 0);
    CHECK(EndEngine() == 0);
    CHECK(FindWindowA("input test", nullptr) == nullptr);
    std::string log = ReadFileText("Log.txt");
    CHECK(log.find("Alloc memory dump") != std::string::npos);
}

// A game at a low frame rate reads the keys once a frame, with the keyboard's messages of the whole
// frame queued in between: a short tap between two reads is still seen by the next read (once), and
// the repeats of a held key do not keep it down after its release.
TEST_CASE("at a low frame rate a tap is seen once and a held key reads up in the frame after its release") {
    InputFixture fixture(0, 0);
    REQUIRE(fixture.started);
    REQUIRE(fixture.focused);
    uint8_t keys[256];
    // One frame: the pump, then the game's read of every key.
    auto frame = [&keys] {
        ProcessEngineMessages();
        GetAllKeyStates(keys);
    };
    frame();
    REQUIRE(keys[kKeyEscape] == 0);

    // A 0.4 s tap while the program is busy between two frames. Once its release is queued (a
    // loaded machine queues it later), the next frame's read sees the tap, and only that one.
    REQUIRE(RunUnixCommand("xdotool keydown Escape && sleep 0.4 && xdotool keyup Escape") == 0);
    REQUIRE(WaitUntilQueued(WM_KEYUP, VK_ESCAPE));
    frame();
    CHECK(keys[kKeyEscape] == 1);
    frame();
    CHECK(keys[kKeyEscape] == 0);

    // A held key over frames of 0.7 s, then let go. The platform repeats it meanwhile: the
    // release waits for a repeat to be queued, so the frame that takes the release takes a
    // repeat before it, and once the release is queued the very next frame reads the key up.
    REQUIRE(RunUnixCommand("xdotool keydown a") == 0);
    REQUIRE(WaitUntilQueued(WM_KEYDOWN, 'A'));
    int framesDown = 0;
    for (int i = 0; i < 6; ++i) {
        frame();
        framesDown += keys[kKeyA];
        Sleep(700);
    }
    CHECK(framesDown == 6);
    REQUIRE(WaitUntilQueued(WM_KEYDOWN, 'A', true));
    REQUIRE(RunUnixCommand("xdotool keyup a") == 0);
    REQUIRE(WaitUntilQueued(WM_KEYUP, 'A'));
    frame();
    CHECK(keys[kKeyA] == 0);
    frame();
    CHECK(keys[kKeyA] == 0);
}
