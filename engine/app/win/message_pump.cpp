// message_pump.cpp - window messages in batches of five, then the per-frame services.
//
// A batch ends at its fifth message or when the queue is empty; keyboard
// messages (up to a bound) are taken besides the five. The loop ends
// once the window is active (or running in the background, or closing) and the
// last batch was full or found nothing; a batch of one to four messages gets one
// more batch, which picks up what its messages posted. While the window is
// inactive the loop goes on with 1 ms sleeps, keeping network and streaming
// sound alive, until the window is active again or closed.
#include "engine/app/message_pump.h"

#include <windows.h>
#include <mmsystem.h>

#include "engine/app/main_window.h"
#include "engine/font/font.h"
#include "engine/graphics/graphics.h"
#include "engine/input/text_input.h"
#include "engine/model/model.h"
#include "engine/movie/movie.h"
#include "engine/network/network.h"
#include "engine/sound/sound.h"
#include "engine/app/win/app_state.h"
#include "engine/input/input_devices.h"

namespace pusher_engine {

namespace {

constexpr int kBatchLimit = 5;
// Keyboard messages do not count toward a batch's five: the keyboard state the frame reads is the
// one of the messages taken so far, so a key's repeats left queued would hold it down after its
// release. Bounded all the same, per pass, against a flood: the platform's repeat rate (about 30 a
// second) fills far fewer than this even in a frame of seconds.
constexpr int kKeyboardMessageLimit = 1000;

bool IsKeyboardMessage(UINT message) { return message >= WM_KEYFIRST && message <= WM_KEYLAST; }

bool ActiveForPumping() {
    return g_core.active || g_coreSettings.backgroundRun || g_core.closePosted;
}

bool InactiveWaiting() { return !g_core.active && !g_coreSettings.backgroundRun; }

// Takes and dispatches up to five messages besides keyboard ones; returns how many were taken.
int RunBatch() {
    int taken = 0;
    int keyboard = 0;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_ACTIVATEAPP && g_coreSettings.windowMode) g_core.active = LOWORD(message.wParam) != 0;
        if (g_core.endFlag) return -1;  // closing: what is left is not dispatched
        if (message.message == WM_QUIT) g_core.endFlag = 1;
        TranslateMessage(&message);
        DispatchMessageA(&message);
        if (IsKeyboardMessage(message.message) && ++keyboard <= kKeyboardMessageLimit) continue;
        if (++taken == kBatchLimit) break;
    }
    return taken;
}

// Activation that went to no window at all (a window of the process's own took it and went
// away) comes back from nobody: the engine window takes it again instead of waiting for ever.
// A window of another program holding it, or none allowed to (a locked session), keeps the wait.
void TakeBackLostActivation() {
    HWND window = g_core.window;
    const HWND foreground = GetForegroundWindow();
    if (foreground && foreground != GetDesktopWindow()) return;
    if (!IsWindowVisible(window) || IsIconic(window)) return;
    SetForegroundWindow(window);
}

void RunWhileInactive() {
    TakeBackLostActivation();
    PumpNetworkMessages(1);
    ProcessAllStreamSounds();
    RefreshAllMovieOverlays();
    Sleep(1);
}

void RunFrameServices() {
    ProcessAllStreamSounds();
    ProcessMusicPlayback();
    UpdateKeyboardState();
    UpdateJoypadEffects();
    PumpNetworkMessages(1);
    g_core.textInputGuard = 1;
    ProcessTextInput();
    g_core.textInputGuard = 0;
}

}  // namespace

int PumpWindowMessages() {
    if (g_core.textInputGuard) return 0;
    if (!g_core.window) return g_core.endFlag ? -1 : 0;

    bool mainThread = GetCurrentThreadId() == g_core.mainThreadId;
    bool waitStarted = false;
    int lastBatch = -1;  // none yet
    ++g_core.pumpDepth;
    for (;;) {
        if (g_core.endFlag) break;
        if (ActiveForPumping() && (lastBatch == 0 || lastBatch == kBatchLimit)) break;
        if (InactiveWaiting()) {
            if (!waitStarted) {
                g_core.inactiveSince = timeGetTime() & 0x7FFFFFFF;
                g_core.inactiveWait = 1;
                waitStarted = true;
            }
            Sleep(1);
        }
        lastBatch = RunBatch();
        if (lastBatch < 0) break;
        if (InactiveWaiting()) RunWhileInactive();
        if (g_core.endFlag || !mainThread) break;
    }
    if (mainThread) UpdateFullScreenCursor();
    RunFrameServices();
    --g_core.pumpDepth;
    return g_core.endFlag ? -1 : 0;
}

void WaitWhileInactive() {
    if (!g_core.window || g_core.active || g_core.painting) return;
    if (g_coreSettings.windowMode && g_coreSettings.backgroundRun) return;
    g_core.inactiveSince = timeGetTime() & 0x7FFFFFFF;
    g_core.inactiveWait = 1;
    while (!g_core.active) {
        if (PumpWindowMessages() != 0) break;
    }
}

}  // namespace pusher_engine
