// main_window.cpp - creating, styling, placing and closing the main window.
//
// The window is created after the core state is reset (the settings survive),
// the timers are measured and the random numbers seeded. In window mode the
// client area is the screen size times the window scale, centred on the
// desktop; in full screen the window is a top-most pop-up of the screen size.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstring>

#include "engine/core/log.h"
#include "engine/app/main_window.h"
#include "engine/app/message_pump.h"
#include "engine/font/font.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/mask_screen.h"
#include "engine/input/text_input.h"
#include "engine/model/model.h"
#include "engine/movie/movie.h"
#include "engine/network/network.h"
#include "engine/sound/sound.h"
#include "engine/core/random.h"
#include "engine/core/strings.h"
#include "engine/core/system_info.h"
#include "engine/app/win/app_state.h"
#include "engine/core/window_geometry.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// A window always has a class name and a caption: these two stand in where the settings hold an
// empty title.
constexpr char kDefaultClassName[] = "D123987X";
constexpr char kDefaultTitle[] = "Orvel";
// The timer test ends at a full second or at 60 changes of either clock, whichever comes first. A
// counter that moves between any two reads is done after 60 passes of the loop.
constexpr UINT_PTR kTimerTestMs = 1000;
constexpr int kTimerTestChanges = 60;
constexpr DWORD kSettleMs = 200;
constexpr DWORD kModeChangeWaitMs = 2000;

// A title from the settings doubles as the class name. The double-start check in CreateMainWindow
// searches by class, so it finds windows started under the same title and not those of a program
// with another one.
const char* ClassName() { return g_coreSettings.title[0] ? g_coreSettings.title : kDefaultClassName; }
const char* WindowTitle() { return g_coreSettings.title[0] ? g_coreSettings.title : kDefaultTitle; }

// The 640 by 480 stays in place for a value that GetScreenModeSize leaves unwritten.
IntSize ScreenSize() {
    IntSize size{640, 480};
    GetScreenModeSize(&size.width, &size.height);
    return size;
}

// In full screen GetWindowScale reports 1.0 for both axes, so the stored window scale has no
// influence on the size there.
IntSize WantedClientSize() {
    double x = 1.0, y = 1.0;
    GetWindowScale(&x, &y);
    return ScaledClientSize(ScreenSize(), x, y);
}

DWORD WindowModeStyle() {
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // The sizing border is what lets the user drag the edges, and so what brings the WM_SIZING
    // messages that the window procedure constrains.
    if (g_coreSettings.resizable) style |= WS_THICKFRAME;
    // As long as visibleStyle is 0 the style lacks WS_VISIBLE. ChangeWindowMode and
    // UpdateWindowPlacement set the flag before they apply the style.
    if (g_core.visibleStyle) style |= WS_VISIBLE;
    return style;
}
// The frame calculation and the window itself must use the same extended style, or the client area
// would miss the wanted size by the difference of the borders.
constexpr DWORD kWindowModeExStyle = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;

// Outer rectangle of a client area of the given size, centred on the desktop.
RECT CentredWindowRect(IntSize client, DWORD style, int* captionHeight) {
    // The client area starts at 0,0, so the adjusted rectangle has a negative left and top. With
    // borders of 8 and a top of 31, a 640 by 480 client becomes -8,-31,648,488: 656 by 519
    // outside, with a caption height of 31. On a 1920 by 1080 desktop its corner is then at
    // 632,280.
    RECT rect{0, 0, client.width, client.height};
    AdjustWindowRectEx(&rect, style, FALSE, kWindowModeExStyle);
    if (captionHeight) *captionHeight = -rect.top;
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    // A window larger than the desktop gets a negative corner here. ApplyWindowStyle shifts such a
    // window afterwards.
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    return RECT{x, y, x + width, y + height};
}

// GetClientRect reports a rectangle that starts at 0,0; moving it by the screen position of the
// client origin gives the screen coordinates kept in g_core.clientRect.
RECT ClientRectOnScreen(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    OffsetRect(&rect, origin.x, origin.y);
    return rect;
}

// Makes the window procedure choose the cursor again without a mouse movement. The message is
// posted, not sent, because ShowMouseCursor stores cursorApplied only after this call and the
// handler has to see the new value.
void PostSetCursor() {
    if (g_core.window) PostMessageA(g_core.window, WM_SETCURSOR, reinterpret_cast<WPARAM>(g_core.window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

// Drives the platform's cursor show count to 0 (shown) or -1 (hidden).
void DriveCursorShowCount(bool show) {
    int target = show ? 0 : -1;
    // ShowCursor moves the count by one and returns the new count, so the first call may already
    // overshoot. Showing at 0 gives 1, and the second loop takes it back to 0; hiding at 2 gives
    // 1, then 0, then -1. The guards stop a count that does not follow.
    int count = ShowCursor(show ? TRUE : FALSE);
    for (int guard = 0; count < target && guard < 256; ++guard) count = ShowCursor(TRUE);
    for (int guard = 0; count > target && guard < 256; ++guard) count = ShowCursor(FALSE);
}

void PumpFor(DWORD milliseconds) {
    DWORD start = timeGetTime();
    // The unsigned difference stays right when the millisecond time wraps: from 0xFFFFFFF0 to 0x10
    // it is 0x20, or 32 ms.
    while (timeGetTime() - start < milliseconds) {
        if (PumpWindowMessages() != 0) break;
        Sleep(1);
    }
}

void LogMemory() {
    MEMORYSTATUSEX status{};
    // The platform reads the structure's size from this field and refuses the call if it is not
    // set.
    status.dwLength = sizeof status;
    GlobalMemoryStatusEx(&status);
    char text[256];
    std::snprintf(text, sizeof text, "メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ",
                  status.ullTotalPhys / 1048576.0, status.ullAvailPhys / 1048576.0);
    LogPrintf("%s", text);
    OutputDebugStringA(text);
}


// Counts how often the performance counter and the millisecond time change
// within at most a second; the performance counter is kept only when it moves
// at least as often.
void TestTimerResolution() {
    // Without a usable performance counter there is nothing to compare, and the millisecond time
    // is used anyway.
    if (!g_core.perfCounterUsable) return;
    LogAdd("タイマーの精度を検査します\n");
    LARGE_INTEGER lastCounter{}, counter{};
    QueryPerformanceCounter(&lastCounter);
    DWORD start = timeGetTime();
    DWORD lastMs = start;
    int counterChanges = 0, msChanges = 0;
    while (timeGetTime() - start < kTimerTestMs && counterChanges < kTimerTestChanges && msChanges < kTimerTestChanges) {
        // Messages are handled during the test as well, and a set end flag cuts it short; the
        // counts reached so far then decide.
        if (PumpWindowMessages() != 0) break;
        QueryPerformanceCounter(&counter);
        if (counter.QuadPart != lastCounter.QuadPart) {
            ++counterChanges;
            lastCounter = counter;
        }
        DWORD ms = timeGetTime();
        if (ms != lastMs) {
            ++msChanges;
            lastMs = ms;
        }
    }
    LogPrintf("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", msChanges, counterChanges);
    LogPrintf(" ");
    // A tie goes to the performance counter. Its flag is the lasting result of the test: it stays
    // as it was here and is cleared in the other branch.
    if (msChanges <= counterChanges) {
        LogPrintf("パフォーマンスカウンターを使用します タイマー分解能 : %lf KHz ", g_core.perfFrequency / 1000.0);
    } else {
        LogPrintf("マルチメディアタイマーを使用します タイマー分解能 : %d.00 ms ", static_cast<int>(MinimumTimerPeriod()));
        g_core.perfCounterUsable = 0;
    }
    LogPrintf(" ");
}

// The screen saver setting belongs to the whole desktop, not to this program. Its former state is
// noted so that RestoreScreenSaver turns it on only for a user who had it on.
void SwitchScreenSaverOff() {
    BOOL active = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
    g_core.screenSaverWasOn = active ? 1 : 0;
    if (active) SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0);
}

void RestoreScreenSaver() {
    if (g_core.screenSaverWasOn) SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, 0);
    // Clearing the note makes a second call do nothing.
    g_core.screenSaverWasOn = 0;
}

// An id of 0, or one whose icon cannot be loaded, gives the platform's standard icon, which must
// be requested without an instance.
HICON LoadWindowIcon(HINSTANCE instance, int iconId) {
    if (iconId != 0) {
        HICON icon = LoadIconA(instance, MAKEINTRESOURCEA(iconId));
        if (icon) return icon;
    }
    return LoadIconA(nullptr, MAKEINTRESOURCEA(32512));  // IDI_APPLICATION
}

bool RegisterWindowClass() {
    LogAdd("ウインドウクラスを登録します... ");
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = g_core.instance;
    wc.hIcon = LoadWindowIcon(g_core.instance, g_coreSettings.iconId);
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    // With no background brush the platform does not erase the client area before a paint, which
    // would flicker between frames. In window mode OnPaint fills it with black until the engine is
    // initialized.
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    wc.lpszClassName = ClassName();
    if (!RegisterClassExA(&wc)) {
        g_core.endFlag = 1;
        LogAdd("ウインドウクラスの登録に失敗しました\n");
        return false;
    }
    g_core.classRegistered = 1;
    // ClassName follows the title in the settings, which can change while the window is open. The
    // copy keeps the name that was really registered, and UnregisterWindowClass needs exactly that
    // one.
    StrCopy(g_core.registeredClass, sizeof g_core.registeredClass, ClassName());
    LogAdd("登録に成功しました\n");
    return true;
}

void UnregisterWindowClass() {
    if (g_core.classRegistered) UnregisterClassA(g_core.registeredClass, g_core.instance);
    g_core.classRegistered = 0;
}

HWND CreateTheWindow() {
    IntSize screen = ScreenSize();
    if (g_coreSettings.windowMode) {
        LogAdd("ウインドウモード起動用のウインドウを作成します\n");
        // Only the wish is stored here; ShowMouseCursor(-1) in CreateMainWindow applies it once
        // the window exists.
        g_core.cursorSetting = 1;
        IntSize client = WantedClientSize();
        DWORD style = WindowModeStyle();
        RECT outer = CentredWindowRect(client, style, &g_core.captionHeight);
        return CreateWindowExA(kWindowModeExStyle, ClassName(), WindowTitle(), style, outer.left, outer.top,
                               outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                               g_core.instance, nullptr);
    }
    LogAdd("フルスクリーンモード用のウインドウを作成します\n");
    g_core.cursorSetting = 0;
    return CreateWindowExA(WS_EX_TOPMOST, ClassName(), WindowTitle(), WS_POPUP, 0, 0, screen.width, screen.height,
                           nullptr, nullptr, g_core.instance, nullptr);
}

}  // namespace

// Returns 0 with the window shown, or -1 with endFlag set. After a failure the screen saver and
// the timer period are still changed, and CloseMainWindow puts both back even though there is no
// window.
int CreateMainWindow() {
    ResetCoreState();
    // The function is looked up at run time, so the pointer is null where user32 does not export
    // it.
    g_core.updateLayeredWindow = GetProcAddress(GetModuleHandleA("user32"), "UpdateLayeredWindow");

    g_core.instance = GetModuleHandleA(nullptr);
    g_core.mainThreadId = GetCurrentThreadId();
    LogMemory();
    g_core.desktopWidth = GetSystemMetrics(SM_CXSCREEN);
    g_core.desktopHeight = GetSystemMetrics(SM_CYSCREEN);
    g_core.desktopBits = QueryDesktopBits();

    // The order matters: the test reads perfCounterUsable and perfFrequency and counts the steps
    // of timeGetTime, so the measurement and the timer period have to come before it.
    MeasurePerformanceCounter();
    BeginMinimumTimerPeriod();
    TestTimerResolution();

    // The mask keeps the low 31 bits, so that the seed is never negative as an int.
    SeedRandom(timeGetTime() & 0x7FFFFFFF);
    SwitchScreenSaverOff();

    LogAdd("ソフトの二重起動検査... ");
    // The search must come before the program's own window is created, or it would find itself.
    if (FindWindowA(ClassName(), nullptr)) {
        LogAdd("二重起動されています、ソフトを終了します\n");
        g_core.endFlag = 1;
        return -1;
    }
    LogAdd("二重起動はされていませんでした\n");

    if (!RegisterWindowClass()) return -1;

    // Messages reach the window procedure while CreateWindowExA is still running. The flag makes
    // it ignore a WM_ACTIVATEAPP that arrives in that time.
    g_core.creating = 1;
    HWND window = CreateTheWindow();
    g_core.creating = 0;
    if (!window) {
        g_core.endFlag = 1;
        LogAdd("ウインドウの作成に失敗しました\n");
        UnregisterWindowClass();  // so that a later start can register it again
        return -1;
    }
    // Until this assignment the WM_SIZE handler leaves the placement alone. It has to be set
    // before the window is shown, because the message pump does its work only with a window.
    g_core.window = window;
    LogAdd("ウインドウの作成に成功しました\n");
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    // Both flags belong to the life of one window: left over from an earlier one, they would block
    // the next close request or end the wait for it at once.
    g_core.closePosted = 0;
    g_core.destroyed = 0;
    // The window counts as active from here on, so that the pumping below does not wait for an
    // activation message.
    g_core.active = 1;
    if (!g_coreSettings.windowMode) {
        LogAdd("カーソルを不可視にしました\n");
        SetCursor(nullptr);
    }
    LogAdd("ＩＭＥを無効にしました\n");
    AttachTextInputWindow(reinterpret_cast<intptr_t>(window));
    if (g_coreSettings.windowMode) g_core.clientRect = ClientRectOnScreen(window);
    // OEM code page 949 is the Korean one; any other selects Shift-JIS.
    SetCodePageMode(GetOEMCP() == 949 ? kCodePageKorean : kCodePageShiftJis);
    ShowMouseCursor(-1);
    g_core.closeState = 0;

    BringWindowToTop(window);
    // The messages that follow from showing the window are worked off first, so that the placement
    // is computed from sizes that have settled.
    PumpFor(kSettleMs);
    UpdateWindowPlacement();
    return 0;
}

// Works with or without a window and returns 0 either way. The close is posted and then pumped
// until WM_DESTROY has set the destroyed flag.
int CloseMainWindow() {
    if (!g_core.window) {
        // A creation that failed part-way has switched the screen saver off and
        // begun the timer period already.
        RestoreScreenSaver();
        UnregisterWindowClass();
        EndMinimumTimerPeriod();
        return 0;
    }
    RestoreScreenSaver();
    DetachTextInputWindow();
    DriveCursorShowCount(true);
    PostSetCursor();
    if (!g_core.closePosted) {
        // The flag keeps PostCloseOnce from posting a second close, and it lets the pump return
        // although the window is inactive.
        g_core.closePosted = 1;
        // State 1 marks a close begun here. The WM_CLOSE handler writes its 4 only over a 0, so
        // the two origins can be told apart.
        if (g_core.closeState == 0) g_core.closeState = 1;
        PostMessageA(g_core.window, WM_CLOSE, 0, 0);
    }
    while (!g_core.destroyed) {
        if (PumpWindowMessages() != 0) break;
    }
    // After a quit message the pump dispatches nothing more, so the close
    // never arrives: destroy the window here rather than leave it behind.
    if (!g_core.destroyed && IsWindow(g_core.window)) DestroyWindow(g_core.window);
    // In full screen the pumps above re-applied the hidden cursor: show it for good.
    DriveCursorShowCount(true);
    // The quit message of the window's destruction must not end the next run.
    MSG quit;
    while (PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    // The platform refuses to unregister a class that still has a window, so this comes after the
    // destruction.
    UnregisterWindowClass();
    ReleaseTextInputBuffers();
    if (HasWindowContentsImage()) FreeWindowContentsImage();
    EndMinimumTimerPeriod();
    g_core.window = nullptr;
    return 0;
}

int SetWindowModeFlag(int flag) {
    LogAdd(flag ? "ウインドウモードフラグが立てられました\n" : "ウインドウモードフラグが倒されました\n");
    g_coreSettings.windowMode = flag ? 1 : 0;
    return 0;
}

}  // namespace pusher_engine

int ChangeWindowMode(int flag) {
    LogAdd("ChangeWindowMode実行 \n");
    // The stored flag is 0 or 1, so a 5 has to become 1 before the comparison, or an unchanged
    // mode would be switched again.
    flag = flag ? 1 : 0;
    if (flag == g_coreSettings.windowMode) return 0;
    // The style is written as a whole below; without this flag it would take the visible bit off a
    // window that is on screen.
    g_core.visibleStyle = 1;
    // Cleared before the switch starts, because the display change can arrive while
    // ChangeScreenMode is still running.
    g_core.displayChangeDone = 0;
    SetWindowModeFlag(flag);
    // Without a window the setting alone is enough: CreateTheWindow reads it later.
    if (!g_core.window) return 0;

    // While this is set, the window procedure takes a display change as the expected one and does
    // not let WM_MOVE shift the client rectangle.
    g_core.modeChanging = 1;
    ApplyWindowStyle();
    int result = ChangeScreenMode(-1, -1, -1, 1, -1);
    // The display change is awaited only when the mode change went through, and
    // not for ever: a mode equal to the desktop's sends no display change.
    DWORD start = timeGetTime();
    while (result == 0 && !g_core.displayChangeDone && timeGetTime() - start < kModeChangeWaitMs) {
        if (PumpWindowMessages() != 0) break;
        Sleep(1);
    }
    g_core.modeChanging = 0;
    return result;
}

namespace pusher_engine {

// Brings an existing window into line with the current mode, resize flag and scale. Without a
// window it does nothing, so the setters may call it at any time.
int ApplyWindowStyle() {
    HWND window = g_core.window;
    if (!window) return 0;
    IntSize screen = ScreenSize();
    if (!g_coreSettings.windowMode) {
        LogAdd("ウインドウスタイルをフルスクリーンモード用に変更します... ");
        SetWindowLongPtrA(window, GWL_STYLE, WS_POPUP);
        SetWindowLongPtrA(window, GWL_EXSTYLE, WS_EX_TOPMOST);
        g_core.clientRect = RECT{0, 0, screen.width, screen.height};
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        // A changed style reaches the frame only through SWP_FRAMECHANGED; the platform keeps the
        // old frame measurements until then.
        SetWindowPos(window, HWND_TOPMOST, 0, 0, screen.width, screen.height, SWP_FRAMECHANGED);
        ShowMouseCursor(0);
    } else {
        LogAdd("ウインドウスタイルをウインドウモード用に変更します... ");
        DWORD style = WindowModeStyle();
        SetWindowLongPtrA(window, GWL_STYLE, style);
        SetWindowLongPtrA(window, GWL_EXSTYLE, kWindowModeExStyle);
        RECT outer = CentredWindowRect(WantedClientSize(), style, &g_core.captionHeight);
        int width = outer.right - outer.left;
        int height = outer.bottom - outer.top;
        // Besides placing the window, HWND_NOTOPMOST ends the top-most state that full screen gave
        // it.
        SetWindowPos(window, HWND_NOTOPMOST, outer.left, outer.top, width, height, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
        SetWindowPos(window, HWND_NOTOPMOST, outer.left, outer.top, width, height, SWP_SHOWWINDOW);
        g_core.clientRect = ClientRectOnScreen(window);
        // Moves the window right and down until the client area begins on the desktop. A 1920 by
        // 1080 client with borders of 8 and a top of 31 lands at -320,-168 on a 1280 by 720
        // desktop; shifted by 320 and 168 it starts at 0,0, and only the frame stays outside.
        if (g_core.clientRect.left < 0 || g_core.clientRect.top < 0) {
            int dx = g_core.clientRect.left < 0 ? -g_core.clientRect.left : 0;
            int dy = g_core.clientRect.top < 0 ? -g_core.clientRect.top : 0;
            SetWindowPos(window, HWND_NOTOPMOST, outer.left + dx, outer.top + dy, width, height, SWP_SHOWWINDOW);
            g_core.clientRect = ClientRectOnScreen(window);
        }
        ShowMouseCursor(1);
    }
    // Read after the last move, since the WM_MOVING handler uses this rectangle to hold a
    // full-screen window in place.
    GetWindowRect(window, &g_core.windowRect);
    LogAdd("完了\n");
    SetActiveWindow(window);
    PostSetCursor();
    return 0;
}

}  // namespace pusher_engine

// keepAspect is taken over only together with a changed resizable value. Exactly 1 switches
// scaleLimit off; any other value switches it on.
int SetWindowResizeFlag(int resizable, int keepAspect) {
    if (resizable == g_coreSettings.resizable) return 0;
    g_coreSettings.resizable = resizable;
    g_coreSettings.scaleLimit = keepAspect == 1 ? 0 : 1;
    if (g_coreSettings.windowMode) ApplyWindowStyle();
    return 0;
}

int SetWindowScale(double x, double y) {
    // A second scale of zero or less means the same scale for both axes: 1.5 and 0 give 1.5 and
    // 1.5.
    if (y <= 0.0) y = x;
    if (x == g_coreSettings.scaleX && y == g_coreSettings.scaleY) return 0;
    g_coreSettings.scaleX = NormalizeWindowScale(x);
    g_coreSettings.scaleY = NormalizeWindowScale(y);
    // In full screen the scale is only stored; it takes effect when the style for window mode is
    // next applied.
    if (g_coreSettings.windowMode) ApplyWindowStyle();
    return 0;
}

// Also writes the normalized scales back to the settings. Full screen reports 1.0 but leaves the
// stored scales for the return to window mode. Either pointer may be null, and the return value is
// the horizontal scale.
double GetWindowScale(double* x, double* y) {
    g_coreSettings.scaleX = NormalizeWindowScale(g_coreSettings.scaleX);
    g_coreSettings.scaleY = NormalizeWindowScale(g_coreSettings.scaleY);
    double sx = g_coreSettings.windowMode ? g_coreSettings.scaleX : 1.0;
    double sy = g_coreSettings.windowMode ? g_coreSettings.scaleY : 1.0;
    if (x) *x = sx;
    if (y) *y = sy;
    return sx;
}

namespace pusher_engine {

int UpdateWindowPlacement() {
    HWND window = g_core.window;
    if (!window) return 0;
    IntSize wanted = WantedClientSize();
    RECT windowRect{}, clientRect{};
    if (!GetWindowRect(window, &windowRect) || !GetClientRect(window, &clientRect)) return 0;
    IntSize current{clientRect.right - clientRect.left, clientRect.bottom - clientRect.top};
    g_core.clientRect.right = g_core.clientRect.left + current.width;
    g_core.clientRect.bottom = g_core.clientRect.top + current.height;

    IntSize client = PlacementClientSize(wanted, current, g_coreSettings.scaleLimit != 0);
    // The frame is whatever the window has beyond its client area, and it is kept. A 656 by 519
    // window around a 640 by 480 client that is to hold 800 by 600 becomes 816 by 639.
    int width = (windowRect.right - windowRect.left) - current.width + client.width;
    int height = (windowRect.bottom - windowRect.top) - current.height + client.height;
    // A changed size sends WM_SIZE, whose handler calls this method again from within the move.
    // The nesting ends when the computed size equals the present one.
    MoveWindow(window, windowRect.left, windowRect.top, width, height, TRUE);

    if (g_coreSettings.windowMode && !g_core.visibleStyle) {
        // Set before the call, because ApplyWindowStyle resizes the window and so can come back
        // here; with the flag still 0 it would start over each time.
        g_core.visibleStyle = 1;
        ApplyWindowStyle();
    }
    return 0;
}

int GetWindowClientRect(IntRect* rect) {
    if (rect) *rect = IntRect{g_core.clientRect.left, g_core.clientRect.top, g_core.clientRect.right, g_core.clientRect.bottom};
    return 0;
}

int ForceForegroundWindow(intptr_t handle, int topmost) {
    HWND window = reinterpret_cast<HWND>(handle);
    HWND foreground = GetForegroundWindow();
    DWORD windowThread = GetWindowThreadProcessId(window, nullptr);
    DWORD foregroundThread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    // The platform may refuse the foreground to a thread that does not own the current input, so
    // the two threads share their input for the switch. A thread cannot be attached to itself, and
    // only a successful attachment is undone below.
    bool attached = foregroundThread && foregroundThread != windowThread &&
                    AttachThreadInput(windowThread, foregroundThread, TRUE);
    DWORD oldTimeout = 0;
    SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &oldTimeout, 0);
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(window);
    // When setting, this parameter carries the timeout itself and not its address, hence the cast.
    // The old value goes back at once because it applies to the whole desktop.
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(oldTimeout)), 0);
    if (attached) AttachThreadInput(windowThread, foregroundThread, FALSE);
    if (topmost == 1 && g_core.window)
        SetWindowPos(g_core.window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
    return 0;
}

int MoveClientRect(intptr_t lparam) {
    // The message packs the client origin into two 16-bit halves. The cast to short keeps the
    // sign: 0xFFF6 is -10, as on a monitor left of the main one, and not 65526.
    int x = static_cast<short>(LOWORD(lparam));
    int y = static_cast<short>(HIWORD(lparam));
    int width = g_core.clientRect.right - g_core.clientRect.left;
    int height = g_core.clientRect.bottom - g_core.clientRect.top;
    g_core.clientRect = RECT{x, y, x + width, y + height};
    // The mask screen follows the window when the front screen is drawn on.
    if (GetDrawTarget() == -4 && GetMaskScreenUse() > 0) {
        UseMaskScreen(0);
        UseMaskScreen(1);
    }
    ReapplyDrawClipRect();
    return 0;
}

// A flag of -1 applies the stored setting again even if it seems to be in force, since the show
// count can have changed meanwhile. Other flags are stored first, and only 1 shows the cursor.
int ShowMouseCursor(int flag) {
    if (flag != -1) g_core.cursorSetting = flag;
    int show = g_core.cursorSetting == 1 ? 1 : 0;
    if (flag != -1 && show == g_core.cursorApplied) return 0;
    DriveCursorShowCount(show != 0);
    PostSetCursor();
    g_core.cursorApplied = show;
    return 0;
}

int UpdateFullScreenCursor() {
    if (g_coreSettings.windowMode || !g_core.window) return 0;
    if (GetGraphicsMenuMode() > 0) {
        POINT cursor{};
        GetCursorPos(&cursor);
        // In menu mode the setting is applied again only below row 60, so that a cursor near the
        // top edge can stay visible for the menu.
        if (cursor.y > 60) ShowMouseCursor(-1);
        return 0;
    }
    SetDeviceDialogBoxMode(0);
    ShowMouseCursor(-1);
    return 0;
}

int GetBackgroundRunFlag() { return g_coreSettings.backgroundRun; }
void SetBackgroundRunFlag(int flag) { g_coreSettings.backgroundRun = flag; }
int GetDeviceLostFlag() { return g_core.deviceLost; }
void SetDeviceLostFlag(int flag) { g_core.deviceLost = flag; }
int GetModeChangeFlag() { return g_core.modeChanging; }
void SetDisplayChangeDone(int flag) { g_core.displayChangeDone = flag; }
int GetWindowPaintedFlag() { return g_core.painted; }
int GetCloseState() { return g_core.closeState; }
int GetCaptionHeight() { return g_core.captionHeight; }
int GetMouseWheelCount() { return g_core.wheelCount; }

// Copies the oldest events first and leaves them recorded until ClearMouseButtonEvents. A negative
// capacity copies nothing and returns 0.
int GetMouseButtonEvents(MouseButtonEvent* events, int capacity) {
    int count = g_core.buttonEventCount < capacity ? g_core.buttonEventCount : capacity;
    for (int i = 0; i < count; ++i) events[i] = g_core.buttonEvents[i];
    return count < 0 ? 0 : count;
}

void ClearMouseButtonEvents() { g_core.buttonEventCount = 0; }

}  // namespace pusher_engine
