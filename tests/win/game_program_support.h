// The built game program under Wine, for the tests that run it: its path,
// a fresh folder per run, the process with its window, xdotool focus and
// key presses, the saved state block, and the screen read back.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/base_image.h"
#include "game/rules/game_state.h"
#include "game/rules/pusher_motion.h"
#include "game/rules/state_file.h"
#include "support/image_fixtures.h"
#include "support/test_process.h"
#include "support/unix_command.h"
#include "support/whole_files.h"
#include "win/game_frame_counter.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace game_program {

using Bytes = std::vector<uint8_t>;

// The game built for tests (it publishes its frame count), beside this test program, or the
// program PUSHER_GAME_PROGRAM names.
inline std::string GameProgram() {
    char buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("PUSHER_GAME_PROGRAM", buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return buffer;
    GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    std::string path = buffer;
    return path.substr(0, path.find_last_of("\\/") + 1) + "CoinPusherObserved.exe";
}

inline std::string CurrentFolder() {
    char buffer[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, buffer);
    return buffer;
}

inline bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A folder of its own for one run, emptied of state files from an earlier run.
inline std::string RunFolder(const char* name) {
    const std::string folder = CurrentFolder() + "\\" + name;
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const char* file : {kStateFileName, kStateTempFileName, kDefaultStateFileName}) {
        DeleteFileA((folder + "\\" + file).c_str());
    }
    return folder;
}

// Processes this thread's messages for about that long.
inline void Pump(DWORD milliseconds) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < milliseconds; Sleep(10)) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
}

struct WindowSearch {
    DWORD processId;
    HWND found;
};

inline BOOL CALLBACK FindProcessWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    RECT client{};
    if (owner == search->processId && IsWindowVisible(window) && GetClientRect(window, &client) &&
        client.right > 1 && client.bottom > 1) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The running game program: started in its folder, ended by the test or killed.
class GameProcess {
public:
    explicit GameProcess(const std::string& folder) {
        const std::string program = GameProgram();
        std::string line = "\"" + program + "\"";
        if (StartTestProcess(program.c_str(), line.data(), folder.c_str(), &process_)) {
            CloseHandle(process_.hThread);
            process_.hThread = nullptr;
            frames_.Attach(process_.dwProcessId);
        } else {
            process_ = {};
        }
    }
    ~GameProcess() {
        if (!process_.hProcess) return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 0x7E57);
        CloseHandle(process_.hProcess);
    }

    bool started() const { return process_.hProcess != nullptr; }
    // The frames the game's loop has run; -1 before the first (the loading frame) has ended.
    long long Frames() { return frames_.Frames(); }
    bool Running() const { return started() && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

    // Its visible main window, once it has one; null when none came within the time.
    HWND WaitForWindow(DWORD timeoutMs) const {
        for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs && Running();) {
            WindowSearch search{process_.dwProcessId, nullptr};
            EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&search));
            if (search.found) return search.found;
            Pump(50);
        }
        return nullptr;
    }

    // The exit code, or -2 when it did not end within the time.
    long WaitForExit(DWORD timeoutMs) const {
        for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Pump(20)) {
            if (!Running()) {
                DWORD code = 0;
                GetExitCodeProcess(process_.hProcess, &code);
                return static_cast<long>(static_cast<int32_t>(code));
            }
        }
        return -2;
    }

private:
    PROCESS_INFORMATION process_{};
    game_frames::Reader frames_;
};

// Gives the window the X input focus. Bounded in time: an xdotool left
// waiting would hold the test runner's output open.
inline bool FocusForKeys(HWND window) {
    const unsigned long id = X11WindowOf(reinterpret_cast<intptr_t>(window));
    return id != 0 && RunUnixCommand("timeout 10 xdotool windowfocus --sync " + std::to_string(id), 15000) == 0;
}

// True when the X input focus is on the window now.
inline bool HasXFocus(HWND window) {
    const unsigned long id = X11WindowOf(reinterpret_cast<intptr_t>(window));
    return id != 0 &&
           RunUnixCommand("test \"$(timeout 10 xdotool getwindowfocus)\" = " + std::to_string(id), 15000) == 0;
}

// How often RunUntil found the window no longer in front and activated it again: a key pressed
// meanwhile may have gone to another window, the one reason for a test to press it again.
inline int g_windowReactivations = 0;

// Gives the window the X focus and waits until Windows sees it as the foreground window.
inline bool Activate(HWND window) {
    if (!FocusForKeys(window)) return false;
    for (DWORD start = GetTickCount(); GetForegroundWindow() != window && GetTickCount() - start < 10000;) Pump(50);
    return GetForegroundWindow() == window;
}

// A wait for the game's frames gives up only when the game ran none for this long: a hang, not a
// slow machine (the loading frame is the longest, minutes on a loaded machine).
inline constexpr DWORD kGameStallMs = 300000;

// Pumps, keeping the window active, until `met` holds (checked after each new game frame) or the
// game ends or stalls. The frames counted from the call may not exceed frameLimit.
template <typename Met>
bool RunUntil(GameProcess& game, HWND window, long long frameLimit, Met met) {
    const long long first = game.Frames();
    long long last = first;
    DWORD lastMove = GetTickCount();
    for (;;) {
        Pump(50);
        if (GetForegroundWindow() != window) {
            ++g_windowReactivations;
            Activate(window);
        }
        const long long now = game.Frames();
        if (now != last) {
            last = now;
            lastMove = GetTickCount();
            if (met()) return true;
            if (now - std::max(first, 0LL) > frameLimit) return false;
        }
        if (!game.Running() || GetTickCount() - lastMove > kGameStallMs) return false;
    }
}

// Lets the game run that many more frames with its window active; false when it ended or stalled.
inline bool RunFrames(GameProcess& game, HWND window, long long frames) {
    const long long target = std::max(game.Frames(), 0LL) + frames;
    return RunUntil(game, window, frames, [&] { return game.Frames() >= target; });
}

// Waits until the game has run its loading frame and one frame after it.
inline bool WaitForGameFrames(GameProcess& game, HWND window) {
    return RunUntil(game, window, 2, [&] { return game.Frames() >= 2; });
}

// A key held down until the test sees the game answer, then let go, as a person holds it: a
// loaded machine's frames, which look at the keyboard once each, can come slower than a press.
inline bool KeyDown(const char* key) { return RunUnixCommand("timeout 5 xdotool keydown " + std::string(key)) == 0; }
inline bool KeyUp(const char* key) { return RunUnixCommand("timeout 5 xdotool keyup " + std::string(key)) == 0; }

inline std::unique_ptr<GameStateBlock> LoadedBlock(const Bytes& file) {
    auto block = std::make_unique<GameStateBlock>();
    std::memcpy(block.get(), file.data(), std::min(file.size(), sizeof *block));
    return block;
}

// The number of game frames after which a pusher that started at rest from
// the empty state stands where the saved one does; -1 when none up to the limit.
inline int PusherFramesFromEmptyState(const GameStateBlock& saved, int limit) {
    auto state = std::make_unique<GameStateBlock>();
    for (int frames = 1; frames <= limit; ++frames) {
        MovePusher(*state);
        if (state->pusherAngle == saved.pusherAngle && state->pusherX == saved.pusherX &&
            state->pusherPrevX == saved.pusherPrevX) {
            return frames;
        }
    }
    return -1;
}

// The game's images beside its program (the build puts them there), copied
// into the run's folder, where the game looks for "image\\image\\...".
inline bool CopyGameImages(const std::string& folder) {
    const std::string program = GameProgram();
    const std::string from = program.substr(0, program.find_last_of("\\/") + 1) + "image\\image\\";
    CreateDirectoryA((folder + "\\image").c_str(), nullptr);
    CreateDirectoryA((folder + "\\image\\image").c_str(), nullptr);
    for (const char* file : {"kaku1.png", "kaku2.png", "kaku3.png", "loo1.png", "loo2.png", "miti.png"}) {
        if (!CopyFileA((from + file).c_str(), (folder + "\\image\\image\\" + file).c_str(), FALSE)) return false;
    }
    return true;
}

struct ScreenPoint {
    int x, y;
};

// Where the game's camera shows a world point on the 1800 x 1000 screen.
inline ScreenPoint Project(double x, double y, double z) {
    const double pi = 3.14159265358979323846, v = pi / 4;
    const double dx = x + 250, dy = y - 520, dz = z + 400;
    const double xv = dx, yv = dy * std::cos(v) + dz * std::sin(v), zv = -dy * std::sin(v) + dz * std::cos(v);
    const double cot = 1.0 / std::tan(pi / 6), aspect = 1000.0 / 1800.0;
    return {int(std::lround(900 + xv / zv * cot * aspect * 900)), int(std::lround(500 - yv / zv * cot * 500))};
}

inline int Red(uint32_t c) { return int(c >> 16 & 255); }
inline int Green(uint32_t c) { return int(c >> 8 & 255); }
inline int Blue(uint32_t c) { return int(c & 255); }
// One folder of the game's resources beside its program ("image\\<sub>"), copied into the run's folder.
inline bool CopyProgramResourceFolder(const std::string& folder, const char* sub) {
    const std::string program = GameProgram();
    const std::string from = program.substr(0, program.find_last_of("\\/") + 1) + "image\\" + sub + "\\";
    const std::string to = folder + "\\image\\" + sub + "\\";
    CreateDirectoryA((folder + "\\image").c_str(), nullptr);
    CreateDirectoryA(to.c_str(), nullptr);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((from + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool copied = true;
    int files = 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        copied = CopyFileA((from + found.cFileName).c_str(), (to + found.cFileName).c_str(), FALSE) && copied;
        ++files;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return copied && files > 0;
}

// The two lines the game appends to "Log.txt" at its end about its game frames (the loading frame
// left out): their whole time in milliseconds and their device draw calls, median and worst.
struct LoggedFrameCosts {
    bool found = false;
    double medianMs = 0, worstMs = 0;
    long long timedFrames = 0, medianDraws = 0, worstDraws = 0, drawFrames = 0;
    std::string text;  // the lines as logged
};
inline LoggedFrameCosts ReadLoggedFrameCosts(const std::string& folder) {
    LoggedFrameCosts costs;
    const Bytes bytes = ReadFileBytes(folder + "\\Log.txt");
    const std::string log(bytes.begin(), bytes.end());
    const size_t timeAt = log.rfind("frame time: median ");
    const size_t drawsAt = log.rfind("draw calls a frame: median ");
    if (timeAt == std::string::npos || drawsAt == std::string::npos) return costs;
    costs.text = log.substr(timeAt);
    costs.found =
        std::sscanf(log.c_str() + timeAt, "frame time: median %lf ms, worst %lf ms over %lld frames", &costs.medianMs,
                    &costs.worstMs, &costs.timedFrames) == 3 &&
        std::sscanf(log.c_str() + drawsAt, "draw calls a frame: median %lld, worst %lld over %lld frames",
                    &costs.medianDraws, &costs.worstDraws, &costs.drawFrames) == 3;
    return costs;
}

inline bool CopyGameModels(const std::string& folder) { return CopyProgramResourceFolder(folder, "data_3d"); }

// What the screen shows of the window's client area, 0x00RRGGBB by pixel.
struct ScreenShot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline ScreenShot ShootClientArea(HWND window) {
    ScreenShot shot;
    RECT client{};
    POINT origin{0, 0};
    if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin)) return shot;
    shot.pixels = ReadDeviceContextPixels(nullptr, origin.x, origin.y, client.right, client.bottom);
    if (!shot.pixels.empty()) {
        shot.width = client.right;
        shot.height = client.bottom;
    }
    return shot;
}

// A screenshot at half size as a PNG, to look at after a run.
inline const ScreenShot*& PictureSource() {
    static const ScreenShot* shot = nullptr;
    return shot;
}
inline uint32_t HalfSizePixel(int x, int y) { return PictureSource()->At(x * 2, y * 2); }
inline bool SavePictureTo(const ScreenShot& shot, const std::string& path) {
    if (shot.width < 2 || shot.height < 2) return false;
    PictureSource() = &shot;
    const std::vector<uint8_t> png = ::PatternPng(shot.width / 2, shot.height / 2, HalfSizePixel);
    return WriteFileBytes(path, png.data(), png.size());
}

// Pixel (x, y) of tile `tile` of the lamp image, 0x00RRGGBB; its alpha in *alpha.
inline uint32_t LampPixel(BASEIMAGE& lamps, int tile, int x, int y, int* alpha) {
    int r = 0, g = 0, b = 0;
    GetBaseImagePixel(&lamps, x, tile * 100 + y, &r, &g, &b, alpha);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

inline bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int d = int(a >> shift & 0xFF) - int(b >> shift & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

// Bounds the wait for a game's end after Escape or a close (one frame and the save): generous, it
// only catches a hang.
inline constexpr DWORD kGameExitTimeoutMs = 300000;

}  // namespace game_program
