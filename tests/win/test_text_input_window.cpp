// Text input in the engine's window: real keys typed with xdotool reach a line
// through the window procedure and the pump; the editor's messages go through
// the window procedure (composition itself cannot be produced headless, so a
// stand-in answers the composition-string calls); the window's editor context
// is detached until text input switches the editor on.
#include <doctest/doctest.h>

#include <windows.h>
#include <imm.h>

#include <string>

#include "engine/api/input.h"
#include "engine/app/message_pump.h"
#include "engine/input/text_input.h"
#include "testing/input/text_input_testing.h"
#include "input/text_input_fake.h"
#include "support/unix_command.h"
#include "win/small_engine_window.h"

using namespace pusher_engine;

namespace {

bool HasImeContext(HWND window) {
    HIMC context = ImmGetContext(window);
    if (context) ImmReleaseContext(window, context);
    return context != nullptr;
}

std::string LineText(int handle) {
    const TextInputLine* line = GetTextInputLine(handle);
    return line ? std::string(line->text, static_cast<size_t>(line->length)) : std::string("<no line>");
}

// Pumps until the line is done (Enter or Escape) or the time is up.
void PumpUntilDone(int handle) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 5000 && !GetTextInputLine(handle)->done;) {
        PumpWindowMessages();
        Sleep(5);
    }
}

bool Xdotool(const std::string& arguments) { return RunUnixCommand("timeout 10 xdotool " + arguments, 15000) == 0; }

}  // namespace

TEST_CASE("keys typed into the window edit the active line") {
    SmallEngineWindow engine("text input test");
    REQUIRE(engine.started);
    int handle = MakeTextInputLine(16, 0);
    REQUIRE(handle >= 0);
    REQUIRE(SetActiveTextInputLine(handle) == 0);
    REQUIRE(FocusWindowForKeys(reinterpret_cast<intptr_t>(engine.window)));

    // "abc", two steps left, Backspace removes "a", "X" goes in front,
    // End, "d", Enter finishes the line.
    REQUIRE(Xdotool("type --delay 80 abc"));
    REQUIRE(Xdotool("key --delay 80 Left Left BackSpace"));
    REQUIRE(Xdotool("type --delay 80 X"));
    REQUIRE(Xdotool("key --delay 80 End"));
    REQUIRE(Xdotool("type --delay 80 d"));
    REQUIRE(Xdotool("key Return"));
    PumpUntilDone(handle);
    CHECK(GetTextInputLine(handle)->done == 1);
    CHECK(GetTextInputLine(handle)->cancelled == 0);
    CHECK(LineText(handle) == "Xbcd");
    CHECK(GetTextInputLine(handle)->cursor == 4);

    // Escape cancels the next line.
    int next = MakeTextInputLine(16, 0);
    REQUIRE(SetActiveTextInputLine(next) == 0);
    REQUIRE(Xdotool("type --delay 80 q"));
    REQUIRE(Xdotool("key Escape"));
    PumpUntilDone(next);
    CHECK(GetTextInputLine(next)->cancelled == 1);
    CHECK(LineText(next) == "q");
    DeleteTextInputHandle(handle);
    DeleteTextInputHandle(next);
}

// Keys typed into a line are the line's: once they are released and the line is done, a read of
// the keys finds them up, not held over as taps the game has yet to see.
TEST_CASE("keys typed into a line read up once released and the line is done") {
    SmallEngineWindow engine("text input keys test");
    REQUIRE(engine.started);
    int handle = MakeTextInputLine(16, 0);
    REQUIRE(SetActiveTextInputLine(handle) == 0);
    REQUIRE(FocusWindowForKeys(reinterpret_cast<intptr_t>(engine.window)));
    uint8_t keys[256];
    REQUIRE(GetAllKeyStates(keys) == 0);
    struct Key {
        const char* name;
        int code;
    };
    const Key typed[] = {{"p", kKeyP}, {"a", kKeyA}, {"c", kKeyC}, {"k", kKeyK}, {"4", kKey4}, {"2", kKey2}, {"Return", kKeyEnter}};
    // Held like a person's presses, one after the other; then frames as a game runs them, the
    // public pump and no key read, until the line has taken the keys (the cap only ends a hang).
    for (const Key& key : typed)
        REQUIRE(Xdotool(std::string("keydown ") + key.name + " sleep 0.1 keyup " + key.name + " sleep 0.1"));
    for (int frame = 0; frame < 6000 && !GetTextInputLine(handle)->done; ++frame) {
        REQUIRE(ProcessEngineMessages() == 0);
        Sleep(5);
    }
    REQUIRE(GetTextInputLine(handle)->done == 1);
    CHECK(LineText(handle) == "pack42");
    // The game's next frame reads the keys (its pump takes any release still on the way first).
    REQUIRE(ProcessEngineMessages() == 0);
    REQUIRE(GetAllKeyStates(keys) == 0);
    for (const Key& key : typed) {
        CAPTURE(std::string(key.name));
        CHECK(keys[key.code] == 0);
    }
    DeleteTextInputHandle(handle);
}

TEST_CASE("the editor's messages through the window procedure") {
    SmallEngineWindow engine("text input test");
    REQUIRE(engine.started);
    int handle = MakeTextInputLine(16, 0);
    REQUIRE(SetActiveTextInputLine(handle) == 0);
    {
        FakeTextInputPlatform platform;
        HWND w = engine.window;
        CHECK(SendMessageA(w, WM_IME_STARTCOMPOSITION, 0, 0) == 0);
        CHECK(GetImeComposition().composing == 1);

        platform.composition = "\x82\xA9\x82\xF1";  // two hiragana
        platform.cursorBytes = 2;
        SendMessageA(w, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
        CHECK(std::string(GetImeComposition().text) == platform.composition);
        CHECK(GetImeComposition().cursorCharacters == 1);

        platform.result = "\x8A\xBF\x8E\x9A";  // two kanji
        SendMessageA(w, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
        SendMessageA(w, WM_IME_ENDCOMPOSITION, 0, 0);
        CHECK(std::string(GetImeComposition().text).empty());
        PumpWindowMessages();
        CHECK(LineText(handle) == "\x8A\xBF\x8E\x9A");
        CHECK(GetTextInputLine(handle)->cursor == 4);

        platform.candidates = std::string(64, '\x01');
        SendMessageA(w, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
        CHECK(GetImeCandidatesForTest().bytes == 64);
        SendMessageA(w, WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 1);
        CHECK(GetImeCandidatesForTest().list == nullptr);

        platform.calls.clear();
        CHECK(SendMessageA(w, WM_IME_SETCONTEXT, 1, 0) == 77);
        CHECK(SendMessageA(w, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0) == 77);
        CHECK(platform.calls.size() == 3);  // two to the default procedure, one short pump
        CHECK(platform.contextsHeld == 0);
    }
    DeleteTextInputHandle(handle);
}

TEST_CASE("the window's editor is off until text input switches it on") {
    SmallEngineWindow engine("text input test");
    REQUIRE(engine.started);
    CHECK(GetImeEnabledFlag() == 0);
    CHECK_FALSE(HasImeContext(engine.window));
    SetImeEnabled(1);
    CHECK(HasImeContext(engine.window));
    SetImeEnabled(0);
    CHECK_FALSE(HasImeContext(engine.window));
}

TEST_CASE("the editor's display colours on a 32-bit screen") {
    SmallEngineWindow engine("text input test");
    REQUIRE(engine.started);
    struct Case {
        int index;
        uint32_t rgb;
    };
    const Case cases[] = {{0, 0xFFFFFF}, {1, 0xFFFF00}, {3, 0x00FFFF}, {5, 0xFF0000}, {6, 0xFFFF14}, {7, 0x000000}, {10, 0xFFFF00}, {14, 0x808080}};
    for (const Case& c : cases) {
        CAPTURE(c.index);
        CHECK((GetTextInputColorForTest(c.index) & 0xFFFFFF) == c.rgb);
    }
}
