// window_proc.cpp - the main window's procedure.
//
// Keys and characters feed the text-input ring, mouse buttons are recorded,
// activation changes pause movies and re-acquire the input devices (and in full
// screen mark or restore a lost device), frame drags keep the client area in
// proportion with the screen, and closing the window sets the end flag that
// every later pump reports.
#include <windows.h>
#include <mmsystem.h>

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
#include "engine/app/win/app_state.h"
#include "engine/core/window_geometry.h"
#include "engine/input/input_devices.h"

namespace pusher_engine {

namespace {

// Both numbers lie above WM_USER (0x400), in the range for a program's own messages. A wparam of 1
// sets the input flag concerned, and any other value clears it.
constexpr UINT kInputFlagAMessage = 0x46F;
constexpr UINT kInputFlagBMessage = 0x470;

struct KeyControlCode {
    WPARAM virtualKey;
    int code;
};

// Editing keys reach the text-input ring as control codes.
constexpr KeyControlCode kKeyControlCodes[] = {
    {VK_DELETE, 0x10},
    {VK_LEFT, 0x1D},
    {VK_RIGHT, 0x1C},
    {VK_UP, 0x1E},
    {VK_DOWN, 0x1F},
    {VK_HOME, 0x1A},
    {VK_END, 0x19},
    {VK_PRIOR, 0x17},
    {VK_NEXT, 0x15},
};

// Control characters the text input takes as they are (codes of 32 and above always).
bool IsKeptControlChar(int code) {
    switch (code) {
        case 1:
        case 3:
        case 8:
        case 9:
        case 13:
        case 16:
        case 22:
        case 24:
        case 27:
            return true;
        default:
            return false;
    }
}

// These keys produce no WM_CHAR, so this is their only way into the ring. Repeats of a held key
// come through as well, which lets the text cursor run on.
void OnKeyDown(WPARAM key) {
    for (const KeyControlCode& entry : kKeyControlCodes) {
        if (entry.virtualKey == key) PutInputChar(entry.code);
    }
}

void OnChar(WPARAM wparam) {
    // The window is an ANSI one, so a double-byte character arrives as two messages of one byte
    // each. Both bytes are above 31 and pass the test below unchanged.
    int code = static_cast<int>(wparam & 0xFF);
    if (code == 10) {
        PutInputChar(13);
    } else if (code >= 32 || IsKeptControlChar(code)) {
        PutInputChar(code);
    }
}

// While the cursor is hidden it is removed again on every mouse message.
void KeepCursorHidden() {
    if (g_core.cursorApplied == 0) SetCursor(nullptr);
}

// Keeps the newest presses: a full list loses its oldest entry and moves the rest down by one, so
// the write below stays inside the array and the order of arrival is preserved.
void RecordMouseButton(int button) {
    MouseButtonEvent event{button, 0, 0};
    GetMousePosition(&event.x, &event.y);
    if (g_core.buttonEventCount == kMouseButtonEventCapacity) {
        for (int i = 1; i < kMouseButtonEventCapacity; ++i) g_core.buttonEvents[i - 1] = g_core.buttonEvents[i];
        --g_core.buttonEventCount;
    }
    g_core.buttonEvents[g_core.buttonEventCount++] = event;
}

// Shares closePosted with CloseMainWindow, so that only one close is queued. Posting lets the
// handler that is running finish before the window is destroyed.
void PostCloseOnce(HWND window) {
    if (g_core.closePosted) return;
    g_core.closePosted = 1;
    PostMessageA(window, WM_CLOSE, 0, 0);
}

void RedrawWindowContents(HWND window) {
    HDC dc = GetDC(window);
    ReactToWindowSizeChange(reinterpret_cast<intptr_t>(dc));
    ReleaseDC(window, dc);
}

// Returns false when the window is closing because a lost full-screen device
// cannot be restored (the message is then handled no further).
bool OnDeactivate(HWND window) {
    bool windowMode = g_coreSettings.windowMode != 0;
    if (!windowMode && !HasDirect3DDevice()) {
        // Without a mode argument the platform returns to the desktop's own display mode; the
        // full-screen window is then minimized out of the way.
        ChangeDisplaySettingsA(nullptr, 0);
        ShowWindow(window, SW_MINIMIZE);
    }
    // A full-screen device is lost with the activation, and its contents come back only through
    // the registered restore callback. Without one the window is closed instead.
    if (!windowMode && GetDirectDrawObject()) {
        if (!HasRestoreGraphCallback()) {
            LogAdd("復元関数が登録されていないため終了します\n");
            PostCloseOnce(window);
            return false;
        }
        PauseAllMovies();
        // Stays set until OnActivate has dealt with the restoration.
        g_core.deviceLost = 1;
    } else {
        if (!g_coreSettings.backgroundRun) PauseAllMovies();
        UnacquireInputDevices();
    }
    RedrawWindowContents(window);
    return true;
}

void OnActivate(WPARAM wparam) {
    bool windowMode = g_coreSettings.windowMode != 0;
    if (windowMode || !IsEngineInitialized()) {
        // The checks run from left to right: a present is tried only in window mode with a
        // Direct3D device, and only a failed one leads to a restoration.
        if (windowMode && HasDirect3DDevice() && EndSceneAndPresent() != 0) RestoreGraphSystem();
        if (!g_coreSettings.backgroundRun) ResumeAllMovies();
    } else {
        // The high word is nonzero while the window is minimized, and then the graphics are not
        // restored by this message.
        if (HIWORD(wparam) == 0) RestoreGraphSystem();
        g_core.deviceLost = 0;
        ResumeAllMovies();
    }
    UnacquireInputDevices();
    RestartImeAfterActivation();
}

// WM_ACTIVATE, and WM_ACTIVATEAPP when it reports deactivation.
void OnActivation(HWND window, UINT message, WPARAM wparam) {
    // Gaining the activation is left to WM_ACTIVATE, so that it is handled once. During creation a
    // loss is ignored too, because the window is not ready yet.
    if (message == WM_ACTIVATEAPP && (wparam != 0 || g_core.creating)) return;
    // The low word is 0 for inactive and 1 or 2 for an activation by key or by mouse. The flag is
    // set first, since the pump and the paint handler go by it.
    g_core.active = LOWORD(wparam) != 0;
    if (!g_core.active) {
        if (!OnDeactivate(window)) return;
    } else {
        OnActivate(wparam);
    }
    RefreshJoypadEffects();
}

// A paint that comes this soon after a present is its echo: the window already
// shows the last frame. Under Wine each present (with DirectDraw holding the
// window too) exposes the window again; presenting once more from that paint
// fed the next one, five presents a frame until the batch limit broke the chain.
// On a loaded machine the echo was seen to come more than 100 ms late.
constexpr int kFrameEchoMilliseconds = 250;

// A paint 100 ms after the last present is skipped as an echo, and one at 250 ms or later is
// drawn. A negative age never counts as an echo.
bool WindowShowsLastFrame() {
    int age = GetMillisecondsSinceFrameShown();
    return age >= 0 && age < kFrameEchoMilliseconds;
}

void OnPaint(HWND window) {
    PAINTSTRUCT paint;
    // BeginPaint marks the area as painted. It is needed in full screen too, where nothing is
    // drawn here, because the platform would otherwise send WM_PAINT without end.
    HDC dc = BeginPaint(window, &paint);
    g_core.painted = 1;
    // While this is set, WaitWhileInactive returns at once, so a redraw from within the paint
    // cannot get stuck waiting for the activation.
    g_core.painting = 1;
    if (g_coreSettings.windowMode) {
        // An inactive window that does not run in the background shows its saved contents image
        // and draws no new frame.
        if (!g_core.active && HasWindowContentsImage() && !g_coreSettings.backgroundRun) {
            ReactToWindowSizeChange(reinterpret_cast<intptr_t>(dc));
        } else if (IsEngineInitialized()) {
            if (GetDrawTarget() == -2 && !WindowShowsLastFrame()) {
                // The wait for the vertical sync is switched off for this one redraw, so that the
                // paint message does not hold up the queue, and the caller's setting is put back
                // afterwards.
                int vsync = GetVSyncWait();
                SetVSyncWait(0);
                RedrawScreen();
                SetVSyncWait(vsync);
            }
        } else {
            FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        }
    }
    EndPaint(window, &paint);
    g_core.painting = 0;
}

void OnDisplayChange(HWND window, WPARAM wparam, LPARAM lparam) {
    // In full screen or during a mode switch the change is the expected one. Setting the flag ends
    // the wait in ChangeWindowMode.
    if (!g_coreSettings.windowMode || g_core.modeChanging) {
        g_core.displayChangeDone = 1;
        return;
    }
    // The message carries the new colour depth in wparam and the new size in lparam.
    int bits = static_cast<int>(wparam);
    int width = LOWORD(lparam), height = HIWORD(lparam);
    int screenWidth = 640, screenHeight = 480;
    GetScreenModeSize(&screenWidth, &screenHeight);
    int screenBits = GetScreenBitDepth();
    bool differs = bits != screenBits || width != screenWidth || height != screenHeight;
    if (!differs) {
        g_core.displayChangeDone = 1;
        return;
    }
    // For a 640 by 480 screen of 32 bits with a restore callback, a desktop of 1024 by 768 at 16
    // bits is accepted. One of 512 by 384 is too small, 24 bits is refused, and 8 bits passes only
    // if the engine itself runs at 8.
    bool restorable = HasRestoreGraphCallback() && bits != 24 && width >= screenWidth && height >= screenHeight &&
                      (bits == screenBits || bits != 8);
    if (restorable) {
        ResumeAllMovies();
        g_core.displayChangeDone = 1;
        return;
    }
    LogAdd("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
    LogAdd("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
    PostCloseOnce(window);
}

void OnSizing(HWND window, WPARAM edge, RECT* dragged) {
    GetWindowRect(window, &g_core.windowRect);
    if (!g_coreSettings.windowMode) return;
    RECT windowRect{}, clientRect{};
    GetWindowRect(window, &windowRect);
    GetClientRect(window, &clientRect);
    SizingInput input{};
    input.edge = static_cast<int>(edge);
    // The dragged rectangle is the outer one, while the proportion applies to the client area, so
    // the frame is passed along as the difference between the two.
    input.frame = {(windowRect.right - windowRect.left) - (clientRect.right - clientRect.left),
                   (windowRect.bottom - windowRect.top) - (clientRect.bottom - clientRect.top)};
    GetScreenModeSize(&input.screen.width, &input.screen.height);
    GetWindowScale(&input.scaleX, &input.scaleY);
    input.scaleLimit = g_coreSettings.scaleLimit != 0;
    IntRect rect{dragged->left, dragged->top, dragged->right, dragged->bottom};
    double scale = 1.0;
    // The scale reached by the drag is stored for both axes. Otherwise the WM_SIZE that follows
    // would compute the placement from the old scale.
    if (ConstrainSizingRect(input, &rect, &scale)) {
        g_coreSettings.scaleX = scale;
        g_coreSettings.scaleY = scale;
    }
    *dragged = RECT{rect.left, rect.top, rect.right, rect.bottom};
}

}  // namespace

// A case that breaks still gets the platform's default handling at the end, while one that returns
// replaces it. The procedure already runs during creation, when g_core.window is null, so the
// handlers use the window passed in.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_KEYDOWN:
            // Bit 30 tells that the key was down before this message, so a held key is noted once,
            // while its repeats still reach OnKeyDown.
            if ((lparam & (1L << 30)) == 0) NoteKeyPressed(static_cast<unsigned>(wparam));
            OnKeyDown(wparam);
            break;
        case WM_SYSKEYDOWN:
            if ((lparam & (1L << 30)) == 0) NoteKeyPressed(static_cast<unsigned>(wparam));
            break;
        case WM_CHAR:
            OnChar(wparam);
            break;
        case WM_SYSCOMMAND:
            // The platform uses the low four bits of the command itself, so they are masked off
            // before comparing. Returning here keeps the screen saver from starting and the
            // monitor from switching off.
            if ((wparam & 0xFFF0) == SC_SCREENSAVE || (wparam & 0xFFF0) == SC_MONITORPOWER) return 1;
            break;
        case WM_IME_STARTCOMPOSITION:
        case WM_IME_ENDCOMPOSITION:
        case WM_IME_COMPOSITION:
        case WM_IME_SETCONTEXT:
        case WM_IME_NOTIFY:
            return FetchImeCandidates(reinterpret_cast<intptr_t>(window), message, wparam, lparam);
        case WM_LBUTTONDOWN:
            RecordMouseButton(1);
            KeepCursorHidden();
            break;
        case WM_RBUTTONDOWN:
            RecordMouseButton(2);
            KeepCursorHidden();
            break;
        case WM_MBUTTONDOWN:
            RecordMouseButton(4);
            KeepCursorHidden();
            break;
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
            KeepCursorHidden();
            break;
        case WM_SETCURSOR:
            // Returning TRUE ends the choice of the cursor; the default handling would put the
            // class arrow back. Outside the client area the frame keeps its usual cursors.
            if (g_core.cursorApplied == 0 && LOWORD(lparam) == HTCLIENT) {
                SetCursor(nullptr);
                return TRUE;
            }
            break;
        case WM_MOUSEWHEEL:
            // The high word is the signed wheel movement, and each message counts as one step
            // whatever its size: 120 and 240 both add 1, and -120 takes 1 away.
            g_core.wheelCount += static_cast<short>(HIWORD(wparam)) < 1 ? -1 : 1;
            break;
        case WM_DESTROY:
            LogAdd("ウインドウが破棄されようとしています\n");
            g_core.destroyed = 1;
            PostQuitMessage(0);
            g_core.endFlag = 1;
            LogAdd("ソフトを終了する準備が整いました\n");
            return 0;
        case WM_CLOSE:
            LogAdd("ウインドウを閉じようとしています\n");
            // DestroyWindow runs the WM_DESTROY case before it returns, so destroyed and endFlag
            // are already set when the close state is written.
            DestroyWindow(window);
            if (g_core.closeState == 0) g_core.closeState = 4;
            return 0;
        case WM_MOVE:
            GetWindowRect(window, &g_core.windowRect);
            // During a mode switch ApplyWindowStyle sets the client rectangle itself, and a shift
            // from here would interfere with it.
            if (g_coreSettings.windowMode && !g_core.modeChanging) MoveClientRect(lparam);
            break;
        case WM_SIZE:
            GetWindowRect(window, &g_core.windowRect);
            // A maximized window keeps the size the platform gave it. During creation there is no
            // stored window to place yet.
            if (wparam != SIZE_MAXIMIZED && g_core.window) UpdateWindowPlacement();
            break;
        case WM_ACTIVATE:
        case WM_ACTIVATEAPP:
            OnActivation(window, message, wparam);
            break;
        case WM_PAINT:
            OnPaint(window);
            return 0;
        case WM_DISPLAYCHANGE:
            OnDisplayChange(window, wparam, lparam);
            break;
        case WM_NCHITTEST:
            // The top eight rows of a full-screen window are reported as menu, so that the
            // platform treats the pointer there as being over one.
            if (!g_coreSettings.windowMode && GetGraphicsMenuMode() > 0 && static_cast<short>(HIWORD(lparam)) < 8)
                return HTMENU;
            break;
        case WM_SIZING:
            OnSizing(window, wparam, reinterpret_cast<RECT*>(lparam));
            return TRUE;
        case WM_MOVING:
            // Writing the last known rectangle back into the drag holds a full-screen window where
            // it is.
            if (!g_coreSettings.windowMode) {
                *reinterpret_cast<RECT*>(lparam) = g_core.windowRect;
                return TRUE;
            }
            break;
        case MM_MCINOTIFY:
            ReplayOrCloseMciMidi();
            return 0;
        case kInputFlagAMessage:
            SetInputMessageFlag(0, wparam == 1);
            return 0;
        case kInputFlagBMessage:
            SetInputMessageFlag(1, wparam == 1);
            return 0;
        case kSocketMessage:
            HandleSocketMessage(lparam, wparam);
            return 0;
        default:
            break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace pusher_engine
