// The built game program under Wine in Xvfb: it opens its window, runs its
// frame loop, and ends on Escape (pressed with xdotool) or a closed window
// with exit code 0, having written a whole "SaveData.dat". That frames ran is
// read from the saved pusher, which moves once every game frame.
//
// The program is the game built for tests beside this test program (it
// publishes its frame count, so the test waits for game frames), or the one
// named by PUSHER_GAME_PROGRAM. Each run gets a fresh folder, so the state files it
// reads and writes are the test's own.
#include <doctest/doctest.h>

#include <float.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/base_image.h"
#include "engine/image/image_loader.h"
#include "game/rules/game_state.h"
#include "game/rules/pusher_motion.h"
#include "game/rules/state_file.h"
#include "support/unix_command.h"
#include "support/whole_files.h"
#include "win/game_program_support.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

using namespace game_program;

TEST_CASE("the game shows its loaded images: the miss lamps, lit for the saved misses, over the cleared screen") {
    REQUIRE(RunningUnderWine());
    const std::string folder = RunFolder("image_run");
    REQUIRE(CopyGameImages(folder));
    auto before = std::make_unique<GameStateBlock>();
    before->missCount = 3;  // lamps 0 to 2 lit, the rest and the tenth unlit
    REQUIRE(WriteFileBytes(folder + "\\" + kStateFileName, before.get(), sizeof *before));

    BASEIMAGE lamps{};
    REQUIRE(LoadImageConverted((folder + "\\image\\image\\miti.png").c_str(), nullptr, 0, 0, &lamps, 0) == 0);
    REQUIRE(lamps.width == 100);
    REQUIRE(lamps.height == 400);

    GameProcess game(folder);
    REQUIRE(game.started());
    HWND window = game.WaitForWindow(kGameStallMs);
    REQUIRE(window != nullptr);
    REQUIRE(RunFrames(game, window, 20));  // the loading frame and game frames after it
    REQUIRE(game.Running());
    const ScreenShot shot = ShootClientArea(window);
    PostMessageA(window, WM_CLOSE, 0, 0);
    CHECK(game.WaitForExit(kGameExitTimeoutMs) == 0);
    REQUIRE(shot.width == 1800);
    REQUIRE(shot.height == 1000);

    // Every lamp's centre and a point off its centre show the tile's own
    // pixels; a corner of the tile is transparent and shows the cleared screen.
    int alpha = 0;
    for (int i = 0; i < 10; ++i) {
        CAPTURE(i);
        const int left = i < 9 ? 150 + 100 * i : 1050;
        const int top = i < 9 && i % 2 == 1 ? 40 : 20;
        const int tile = i < 9 ? (i < 3 ? 0 : 1) : 3;
        for (const POINT at : {POINT{50, 50}, POINT{35, 62}}) {
            const uint32_t want = LampPixel(lamps, tile, at.x, at.y, &alpha);
            REQUIRE(alpha == 255);
            const uint32_t seen = shot.At(left + at.x, top + at.y);
            CHECK_MESSAGE(Near(seen, want, 8), "seen ", seen, ", the image has ", want);
        }
        LampPixel(lamps, tile, 1, 1, &alpha);
        CHECK(alpha == 0);
        CHECK(shot.At(left + 1, top + 1) == 0);
    }
    // A lit lamp and an unlit one differ on the screen as in the image.
    CHECK_FALSE(Near(shot.At(200, 70), shot.At(550, 90), 8));
    FreeBaseImage(&lamps);

    // The frame rate in the game's small font: red glyphs at the bottom right.
    int red = 0;
    for (int y = 980; y < 1000; ++y)
        for (int x = 1700; x < 1800; ++x) red += Near(shot.At(x, y), 0xFF0000, 8);
    CHECK(red > 20);
}

TEST_CASE(
    "the game starts in Xvfb, runs frames, and Escape pressed with xdotool ends it with exit code 0 and a "
    "40500-byte SaveData.dat") {
    REQUIRE_MESSAGE(RunningUnderWine(), "the game program runs under Wine here");
    REQUIRE_MESSAGE(FileExists(GameProgram()), GameProgram());
    const std::string folder = RunFolder("escape_run");
    // A first run: no state file at all.
    GameProcess game(folder);
    REQUIRE(game.started());
    HWND window = game.WaitForWindow(kGameStallMs);
    REQUIRE_MESSAGE(window != nullptr, "the game opened no window");

    // The title as the game gives it, in the same code page as this test's text.
    char title[64] = "";
    GetWindowTextA(window, title, sizeof title);
    CHECK(std::string(title) == "ミルカラッシュ");
    RECT client{};
    GetClientRect(window, &client);
    CHECK(client.right == 1800);  // no saved scale: the engine's own, the full screen size
    CHECK(client.bottom == 1000);

    // Let it run a few frames after the loading one before Escape.
    REQUIRE(RunFrames(game, window, 20));
    REQUIRE(game.Running());
    REQUIRE(FocusForKeys(window));
    REQUIRE(KeyDown("Escape"));
    CHECK(game.WaitForExit(kGameExitTimeoutMs) == 0);
    CHECK(KeyUp("Escape"));

    const Bytes saved = ReadFileBytes(folder + "\\" + kStateFileName);
    REQUIRE(saved.size() == kGameStateSize);
    CHECK_FALSE(FileExists(folder + "\\" + kStateTempFileName));
    CHECK_FALSE(FileExists(folder + "\\" + kDefaultStateFileName));
    auto state = LoadedBlock(saved);
    CHECK(state->coinStock == 800);  // an empty start gets 800 coins
    // The first frame ran: it draws the throw limit.
    CHECK(state->throwLimitZ >= -170.0f);
    CHECK(state->throwLimitZ <= -120.0f);
    CHECK(state->throwLimitZ == std::floor(state->throwLimitZ));
    // Game frames ran after it: the pusher swung from rest.
    const int frames = PusherFramesFromEmptyState(*state, 100000);
    MESSAGE("game frames before Escape: ", frames, " (or that plus a multiple of the pusher's period)");
    CHECK(frames >= 1);
}

TEST_CASE("the program carries the main window's icon as resource 101") {
    HMODULE image = LoadLibraryExA(GameProgram().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    REQUIRE(image != nullptr);
    CHECK(FindResourceA(image, MAKEINTRESOURCEA(101), RT_GROUP_ICON) != nullptr);
    FreeLibrary(image);
}

TEST_CASE("the game resumes a saved state, swings the pusher frame by frame and keeps the spare bytes") {
    REQUIRE(RunningUnderWine());
    const std::string folder = RunFolder("resume_run");
    auto before = std::make_unique<GameStateBlock>();
    before->windowScaleOption = 1;  // a window at 0.6 of the screen size
    before->pusherMode = 1;         // swing from angle 0 up to 90 and stop there
    before->coinStock = 5;
    before->throwLimitZ = 999.0f;  // drawn anew at every start
    before->spare20[3] = 0x3C;
    before->spare40272[15] = 0x9D;
    before->spare40472[27] = 0xE1;
    REQUIRE(WriteFileBytes(folder + "\\" + kStateFileName, before.get(), sizeof *before));

    GameProcess game(folder);
    REQUIRE(game.started());
    HWND window = game.WaitForWindow(kGameStallMs);
    REQUIRE(window != nullptr);
    RECT client{};
    GetClientRect(window, &client);
    CHECK(client.right == 1080);
    CHECK(client.bottom == 600);

    // The pusher reaches 90 after 18 game frames: the loading frame and 30 frames after it.
    REQUIRE(RunFrames(game, window, 31));
    REQUIRE(game.Running());
    REQUIRE(FocusForKeys(window));
    REQUIRE(KeyDown("Escape"));
    CHECK(game.WaitForExit(kGameExitTimeoutMs) == 0);
    CHECK(KeyUp("Escape"));

    const Bytes saved = ReadFileBytes(folder + "\\" + kStateFileName);
    REQUIRE(saved.size() == kGameStateSize);
    auto after = LoadedBlock(saved);
    auto expected = std::make_unique<GameStateBlock>(*before);
#if defined(__i386__)
    // In the 32-bit game Direct3D has set the x87 unit to single precision (the engine does
    // not ask it to preserve the unit's settings): the expected swing is worked out the same way.
    const unsigned int precision = _controlfp(0, 0) & _MCW_PC;
    _controlfp(_PC_24, _MCW_PC);
#endif
    for (int frame = 0; frame < 18; ++frame) MovePusher(*expected);
#if defined(__i386__)
    _controlfp(precision, _MCW_PC);
#endif
    CHECK(after->pusherAngle == 90.0f);
    CHECK(after->pusherX == expected->pusherX);
    CHECK(after->coinStock == 5);
    CHECK(after->throwLimitZ >= -170.0f);
    CHECK(after->throwLimitZ <= -120.0f);
    CHECK(after->spare20[3] == 0x3C);
    CHECK(after->spare40272[15] == 0x9D);
    CHECK(after->spare40472[27] == 0xE1);
    CHECK(after->windowScaleOption == 1);
}

TEST_CASE("closing the game's window ends it with exit code 0 and the state saved") {
    REQUIRE(RunningUnderWine());
    const std::string folder = RunFolder("close_run");
    auto before = std::make_unique<GameStateBlock>();
    before->windowScaleOption = 2;  // a window at 0.4 of the screen size
    before->coinStock = 1234;
    REQUIRE(WriteFileBytes(folder + "\\" + kDefaultStateFileName, before.get(), sizeof *before));

    GameProcess game(folder);
    REQUIRE(game.started());
    HWND window = game.WaitForWindow(kGameStallMs);
    REQUIRE(window != nullptr);
    RECT client{};
    GetClientRect(window, &client);
    CHECK(client.right == 720);
    CHECK(client.bottom == 400);
    REQUIRE(WaitForGameFrames(game, window));
    REQUIRE(game.Running());
    PostMessageA(window, WM_CLOSE, 0, 0);
    CHECK(game.WaitForExit(kGameExitTimeoutMs) == 0);

    const Bytes saved = ReadFileBytes(folder + "\\" + kStateFileName);
    REQUIRE(saved.size() == kGameStateSize);
    CHECK(LoadedBlock(saved)->coinStock == 1234);  // the default state, now saved
    // The default state is never written.
    const Bytes program = ReadFileBytes(folder + "\\" + kDefaultStateFileName);
    REQUIRE(program.size() == kGameStateSize);
    CHECK(std::memcmp(program.data(), before.get(), kGameStateSize) == 0);
}


namespace {

// A visible top-level window of another process than this one, or null.
BOOL CALLBACK FindForeignWindow(HWND window, LPARAM parameter) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    RECT client{};
    if (owner != GetCurrentProcessId() && IsWindowVisible(window) && GetClientRect(window, &client) &&
        client.right > 1 && client.bottom > 1) {
        *reinterpret_cast<HWND*>(parameter) = window;
        return FALSE;
    }
    return TRUE;
}

std::string ReadWholeText(const std::string& path) {
    const Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST_CASE("started the way the play command starts it, the window's title reads as the game's title") {
    // The title as the player must see it, in UTF-16 (Windows) and UTF-8 (the X server).
    const wchar_t kTitle[] = L"ミルカラッシュ";
    const std::u8string titleUtf8 = u8"ミルカラッシュ";
    const std::string folder = RunFolder("played");
    REQUIRE(CopyGameImages(folder));
    REQUIRE(CopyFileA(GameProgram().c_str(), (folder + "\\CoinPusher.exe").c_str(), FALSE));

    // From a player's shell: no code page settings of this test's own (it runs under 932).
    REQUIRE(RunUnixCommand("(env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES LANG=C.UTF-8 setsid bash "
                           "\"$PUSHER_SOURCE_DIR/tools/run-game.sh\" played/CoinPusher.exe "
                           "> played/run.log 2>&1 &)") == 0);
    HWND window = nullptr;
    for (DWORD start = GetTickCount(); !window && GetTickCount() - start < kGameStallMs; Pump(100))
        EnumWindows(FindForeignWindow, reinterpret_cast<LPARAM>(&window));
    REQUIRE(window != nullptr);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId);

    wchar_t text[64] = L"";
    GetWindowTextW(window, text, 64);
    CHECK(std::wstring(text) == kTitle);
    const unsigned long id = X11WindowOf(reinterpret_cast<intptr_t>(window));
    CHECK(id != 0);
    CHECK(RunUnixCommand("xdotool getwindowname " + std::to_string(id) + " > played/x_title.txt") == 0);
    const std::string shown = ReadWholeText(folder + "\\x_title.txt");
    CHECK(shown == std::string(titleUtf8.begin(), titleUtf8.end()) + "\n");

    // Escape ends it as a player would, once it runs its frames.
    game_frames::Reader frames;
    frames.Attach(processId);
    long long seen = -1;
    for (DWORD moved = GetTickCount(); frames.Frames() < 20 && GetTickCount() - moved < kGameStallMs; Pump(100)) {
        if (GetForegroundWindow() != window) Activate(window);
        if (frames.Frames() != seen) seen = frames.Frames(), moved = GetTickCount();
    }
    CHECK(frames.Frames() >= 20);
    CHECK(FocusForKeys(window));
    CHECK(KeyDown("Escape"));
    if (process) CHECK(WaitForSingleObject(process, kGameExitTimeoutMs) == WAIT_OBJECT_0);
    CHECK(KeyUp("Escape"));
    if (process) {
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 0x7E57);
        CloseHandle(process);
    }
}

TEST_CASE("a short SaveData.dat is kept aside with a message on the screen, and the game saves anew beside it") {
    REQUIRE(RunningUnderWine());
    const std::string folder = RunFolder("short_save_run");
    DeleteFileA((folder + "\\SaveData.dat.bad1").c_str());
    const Bytes cut(100, 0);  // a state file cut off after 100 bytes
    REQUIRE(WriteFileBytes(folder + "\\" + kStateFileName, cut.data(), cut.size()));

    GameProcess game(folder);
    REQUIRE(game.started());
    HWND window = game.WaitForWindow(kGameStallMs);
    REQUIRE(window != nullptr);
    // The message, yellow, under the table, while the game runs.
    int yellow = 0;
    RunUntil(game, window, 100, [&] {
        const ScreenShot shot = ShootClientArea(window);
        if (shot.width != 1800 || shot.height != 1000) return false;
        yellow = 0;
        for (int y = 950; y < 980; ++y)
            for (int x = 50; x < 900; ++x) yellow += Red(shot.At(x, y)) > 200 && Green(shot.At(x, y)) > 200 && Blue(shot.At(x, y)) < 80;
        return yellow > 50;
    });
    CHECK(yellow > 50);
    REQUIRE(FocusForKeys(window));
    REQUIRE(KeyDown("Escape"));
    CHECK(game.WaitForExit(kGameExitTimeoutMs) == 0);
    CHECK(KeyUp("Escape"));
    CHECK(ReadFileBytes(folder + "\\SaveData.dat.bad1") == cut);
    CHECK(ReadFileBytes(folder + "\\" + kStateFileName).size() == kGameStateSize);
}
