// app_state.h - the application layer's globals on Windows (internal).
//
// Window creation resets the core state to zero, keeping the settings made
// before start-up and the start-up flags. What it keeps lives in
// g_coreSettings and g_engineFlags; everything in g_core starts again at zero.
// The tracked heap, the API lock, the log and what LogSystemInfo found keep
// their own state in their modules.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/app/startup_stage.h"
#include "engine/app/main_window.h"

namespace pusher_engine {

inline constexpr int kWindowTextBytes = 256;

// Settings stored before start-up.
struct CoreSettings {
    int windowMode;  // 1 window, 0 full screen
    char title[kWindowTextBytes];
    char className[kWindowTextBytes];
    int iconId;             // 0 = the platform's default application icon
    double scaleX, scaleY;  // 0 or below reads as 1.0
    int resizable;
    int scaleLimit;
    int backgroundRun;
};

// Start-up flags of InitEngine.
struct EngineFlags {
    int initialized;
    int initializing;
    int comStarted;
};

struct CoreState {
    // Engine
    int ending;
    int perfCounterUsable;
    int64_t perfFrequency;

    // Window
    HINSTANCE instance;
    HWND window;
    DWORD mainThreadId;
    RECT windowRect;  // screen coordinates
    RECT clientRect;  // screen coordinates of the client area
    int captionHeight;
    int desktopWidth, desktopHeight, desktopBits;
    int active;
    int endFlag;
    int destroyed;
    int closePosted;
    int closeState;  // 0 normal, 1 engine ending, 4 closed by the user
    int creating;    // 1 while CreateMainWindow runs
    int displayChangeDone;
    int modeChanging;
    int painted;
    int painting;  // 1 while the window procedure paints
    int deviceLost;
    int visibleStyle;
    int cursorSetting;  // 1 shown
    int cursorApplied;  // the state last applied: 1 shown, 0 hidden, -1 none yet
    int classRegistered;
    char registeredClass[kWindowTextBytes];  // the title may change while the window lives
    int screenSaverWasOn;
    FARPROC updateLayeredWindow;

    // Mouse
    int wheelCount;
    int buttonEventCount;
    MouseButtonEvent buttonEvents[kMouseButtonEventCapacity];

    // Pump
    int inactiveWait;
    uint32_t inactiveSince;
    int textInputGuard;
    int pumpDepth;
};

extern CoreSettings g_coreSettings;
extern EngineFlags g_engineFlags;
extern CoreState g_core;

// Zeroes g_core (window creation's reset of the core state).
void ResetCoreState();

// Seams of start-up for what steers it from outside the production code (the test hooks of
// app_testing.h set these): a stage made to fail after it ran, and a desktop depth (0: the real one).
extern StartupStage g_startupFailureStage;
extern int g_desktopBitsOverride;

// 1 when the calling thread holds the API lock (taken by InitEngine, EndEngine
// and ProcessEngineMessages).
bool CallerHoldsApiLock();

// 1 while PumpWindowMessages runs (its services need not pump again).
inline bool PumpIsRunning() { return g_core.pumpDepth > 0; }

// The window procedure.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Desktop colour bits (bits per pixel times colour planes), or the test override.
int QueryDesktopBits();


// Performance counter: frequency into g_core (usable when nonzero).
void MeasurePerformanceCounter();

}  // namespace pusher_engine
