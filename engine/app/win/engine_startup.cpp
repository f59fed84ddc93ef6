// engine_startup.cpp - starting and ending the engine, and the fatal exits.
//
// InitEngine brings the subsystems up in a fixed order under the API lock; the
// end takes them down in a fixed order. A start that fails in a late step
// (window, input, sound, graphics) runs the same end over whatever it had
// started, so nothing is left running and the next start finds no window of
// its own class.
#include "engine/app/engine.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/core/api_lock.h"
#include "engine/core/fatal_exit.h"
#include "engine/core/log.h"
#include "engine/app/main_window.h"
#include "engine/app/engine_settings.h"
#include "engine/app/message_pump.h"
#include "engine/font/font.h"
#include "engine/graphics/graph_restore.h"
#include "engine/graphics/graphics.h"
#include "engine/input/text_input.h"
#include "engine/model/model.h"
#include "engine/movie/movie.h"
#include "engine/network/network.h"
#include "engine/sound/sound.h"
#include "engine/core/strings.h"
#include "engine/core/system_info.h"
#include "engine/core/tracked_heap.h"
#include "engine/core/window_link.h"
#include "engine/app/win/app_state.h"
#include "engine/file/archive_access.h"
#include "engine/font/font.h"
#include "engine/file/file_access.h"
#include "engine/image/base_image.h"
#include "engine/input/input_devices.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

char g_startFolder[kFilePathMax];

// Who holds the API lock, as far as the engine's own entries took it.
std::atomic<DWORD> g_lockOwner{0};
int g_lockDepth;

void EnterEngineLock() {
    EnterApiLock();
    if (g_lockDepth++ == 0) g_lockOwner = GetCurrentThreadId();
}

void LeaveEngineLock() {
    if (--g_lockDepth == 0) g_lockOwner = 0;
    LeaveApiLock();
}

// A full-screen size the display does not offer starts in a window.
void FallBackToWindowWithoutDisplayMode() {
    int width = 0, height = 0;
    GetScreenModeSize(&width, &height);
    int count = CountDisplayModes();
    for (int i = 0; i < count; ++i) {
        DisplayModeRecord mode = GetDisplayModeData(i);
        if (mode.width == width && mode.height == height) return;
    }
    // The Direct3D path emulates 320 x 240 on a 640 x 480 screen.
    if (width == 320 && height == 240 && GetUseDirect3DFlag()) return;
    ChangeWindowMode(1);
}

void StoreStartFolderAndOpenLog() {
    char folder[kFilePathMax] = "";
    const FileAccessTable& table = GetFileAccessTable();
    if (!table.getCurrentDir || table.getCurrentDir(folder) != 0) folder[0] = 0;
    StrCopy(g_startFolder, sizeof g_startFolder, folder);
    SetLogFolder(folder);
    OpenLogFile();
}

bool RefusesTrueColor24() {
    return (g_coreSettings.windowMode && QueryDesktopBits() == 24) || GetScreenBitDepth() == 24;
}

void StartCom() {
    if (g_engineFlags.comStarted) return;
    LogAdd("ＣＯＭの初期化... ");
    if (SUCCEEDED(CoInitialize(nullptr))) {
        LogAdd("成功しました\n");
        g_engineFlags.comStarted = 1;
    } else {
        LogAdd("ＣＯＭの初期化に失敗しました\n");
    }
}

// The late stages; the test hook turns a stage's success into a failure after it ran.
bool StageFailed(StartupStage stage, int result) { return result < 0 || g_startupFailureStage == stage; }

// The on-screen log needs the DirectDraw object and the window.
int InitOnScreenLog() {
    if (!GetDirectDrawObject() || !g_core.window) return -1;
    if (GetOnScreenLog().initialized) return 0;
    PrepareOnScreenLog();
    CreateOnScreenLogFont();
    SetPresentOverlay(DrawOnScreenLog);
    return 0;
}

int ShutdownEngineCore();

int InitEngineCore() {
    if (g_engineFlags.initialized) return 0;
    g_engineFlags.initializing = 1;

    if (!g_coreSettings.windowMode) FallBackToWindowWithoutDisplayMode();
    InitializeYuvToRgbTables();
    SetMovieClock(GetHighResCount);
    CloseAllArchives();
    SetFileAccessTable(nullptr);
    StoreStartFolderAndOpenLog();

    if (RefusesTrueColor24()) {
        LogAdd("Orvelは２４ビットカラーモードに対応していません\n");
        g_engineFlags.initializing = 0;
        return -1;
    }

    MeasurePerformanceCounter();
    LogSystemInfo();
    SetGraphRestoreHook(nullptr);
    SetEndOnDeviceRestore(TerminateInputSystem);
    StartMoviePlayer();
    StartCom();

    bool failed = StageFailed(StartupStage::kMainWindow, CreateMainWindow()) ||
                  StageFailed(StartupStage::kInput, InitializeInputSystem());
    if (!failed) {
        InitializeSoundSystem();  // a failure is ignored: the game runs silent
        failed = g_startupFailureStage == StartupStage::kSound;
    }
    if (!failed) failed = StageFailed(StartupStage::kGraphics, InitializeGraphics());
    if (!failed) StartFontSystem();
    if (failed) {
        ShutdownEngineCore();
        g_engineFlags.initializing = 0;
        return -1;
    }

    InitTextInputBuffer();
    g_engineFlags.initialized = 1;
    if (!g_coreSettings.windowMode) ForceForegroundWindow(reinterpret_cast<intptr_t>(g_core.window), 1);
    InitOnScreenLog();
    SetDrawTarget(-2);
    SetDrawTarget(-4);
    InitializeModelSystem();
    g_engineFlags.initializing = 0;
    return 0;
}

// Also runs over a start that failed part-way (initialising set): every end
// step below does nothing for a subsystem that was not started.
int ShutdownEngineCore() {
    if (!g_engineFlags.initialized && !g_engineFlags.initializing) return 0;
    g_core.ending = 1;

    if (GetOnScreenLog().initialized) {
        int font = EndOnScreenLog();
        if (font != -1) ReleaseFontHandle(font);
    }

    EndNetwork();
    StopMidiMusic();
    TerminateModelSystem();
    EndFontSystem();
    TerminateGraphics();
    TerminateInputSystem();
    TerminateSoundSystem();
    EndMoviePlayer();  // before COM ends: no graph outlives the engine
    CloseMainWindow();

    if (g_engineFlags.comStarted) {
        CoUninitialize();
        LogAdd("ＣＯＭを終了... 完了\n");
        g_engineFlags.comStarted = 0;
    }
    EndSoftImage();
    g_engineFlags.initialized = 0;

    while (!g_core.endFlag && !g_core.destroyed && g_core.window) {
        if (PumpWindowMessages() != 0) break;
    }

    const FileAccessTable& table = GetFileAccessTable();
    if (table.setCurrentDir && g_startFolder[0]) table.setCurrentDir(g_startFolder);
    CloseAllArchives();
    // A plain file read on the caller's thread may lie in a kept record, which takes no block
    // of the heap: files the program left open are counted here, beside the blocks.
    if (const int open = GetOpenEngineFileCount()) LogPrintf("閉じられていないファイルが %d 個あります", open);
    DumpTrackedAllocs();
    return 0;
}

}  // namespace

bool CallerHoldsApiLock() { return g_lockOwner == GetCurrentThreadId(); }

}  // namespace pusher_engine

int InitEngine() {
    if (g_engineFlags.initialized) return 0;
    EnterEngineLock();
    int result = InitEngineCore();
    LeaveEngineLock();
    return result;
}

int EndEngine() {
    if (!g_engineFlags.initialized) return 0;
    EnterEngineLock();
    int result = ShutdownEngineCore();
    LeaveEngineLock();
    TeardownApiLock();
    return result;
}

int ProcessEngineMessages() {
    EnterEngineLock();
    int result = PumpWindowMessages();
    LeaveEngineLock();
    return result;
}

namespace pusher_engine {

int IsEngineInitialized() { return g_engineFlags.initialized; }
int IsEngineInitializing() { return g_engineFlags.initializing; }
int IsEngineEnding() { return g_core.ending; }

namespace {

// A fatal error ends whatever had started, then the process goes.
void EndAfterFatalError() {
    ShutdownEngineCore();
    TeardownApiLock();
}

intptr_t LinkDefaultWindowProc(intptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    return DefWindowProcA(reinterpret_cast<HWND>(window), message, wparam, lparam);
}
int LinkWindowActive() { return g_core.active; }
int LinkPumpRunning() { return PumpIsRunning() ? 1 : 0; }
int LinkHoldsApiLock() { return CallerHoldsApiLock() ? 1 : 0; }

constexpr WindowLink kApplicationLink = {
    GetEngineWindowHandle,
    CheckWindowMode,
    LinkWindowActive,
    CheckWindowClosed,
    GetWindowInputFlag,
    ApplyWindowStyle,
    GetWindowScale,
    PumpWindowMessages,
    WaitWhileInactive,
    LinkPumpRunning,
    IsEngineInitialized,
    IsEngineEnding,
    LinkHoldsApiLock,
    LinkDefaultWindowProc,
};

// The layers below reach the window through the link from the program's start
// on: settings such as the window mode are read before InitEngine too.
const bool g_linked = [] {
    SetWindowLink(&kApplicationLink);
    SetFatalEndHook(EndAfterFatalError);
    return true;
}();

}  // namespace

}  // namespace pusher_engine
