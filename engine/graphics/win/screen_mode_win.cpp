// screen_mode_win.cpp - changing the screen mode: end graphics, store the new
// mode, start again, falling back to the old mode and then to 640 x 480 x 16.
#include <windows.h>

#include "engine/core/fatal_exit.h"
#include "engine/core/window_link.h"
#include "engine/core/log.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Changes the screen mode by ending graphics, storing the new mode in g_renderer.screen and
// starting again. SetScreenMode checks the request, has ChangeScreenMode carry it out and then
// judges the outcome by comparing the stored mode with the one it asked for. Before the engine is
// initialised both merely store the mode for the later start.
bool WindowMode() { return GetWindowLink().windowMode() != 0; }

// InitializeGraphics takes no arguments, so mode and flag are stored first. They stay stored after
// a failure, and the next attempt overwrites them.
bool StartWith(const ScreenMode& mode, int emulate320) {
    g_renderer.screen.mode = mode;
    g_renderer.screen.emulate320 = emulate320;
    return InitializeGraphics() == 0;
}

}  // namespace

}  // namespace pusher_engine

int SetScreenMode(int width, int height, int bitDepth, int refreshRate) {
    if (!IsScreenModeRequestValid(width, height, bitDepth)) return -1;
    if (!GetWindowLink().engineInitialized()) {
        g_renderer.screen.mode = ScreenMode{width, height, bitDepth, refreshRate};
        return 0;
    }
    ScreenMode before = g_renderer.screen.mode;
    // Resolved before the change, since ChangeScreenMode overwrites the state this depends on.
    // Here the flag follows the refresh rate; in ChangeScreenMode it comes before it.
    ScreenModeChange requested =
        ResolveScreenModeChange(before, g_renderer.screen.emulate320, width, height, bitDepth, refreshRate, 0, WindowMode());
    ChangeScreenMode(width, height, bitDepth, 0, refreshRate);
    return ClassifyScreenModeResult(requested, before, ScreenModeChange{g_renderer.screen.mode, g_renderer.screen.emulate320},
                                    WindowMode());
}

namespace pusher_engine {

int ChangeScreenMode(int width, int height, int bitDepth, int flag, int refreshRate) {
    ScreenModeChange next = ResolveScreenModeChange(g_renderer.screen.mode, g_renderer.screen.emulate320, width, height, bitDepth,
                                                    refreshRate, flag, WindowMode());
    // A nonzero flag forces the restart even when mode and emulation stay the same.
    if (next.mode == g_renderer.screen.mode && next.emulate320 == g_renderer.screen.emulate320 && flag == 0) return 0;
    LogAdd("画面モード変更処理を開始します\n");
    IncreaseLogIndent();
    if (!GetWindowLink().engineInitialized()) {
        g_renderer.screen.mode = next.mode;
        g_renderer.screen.emulate320 = next.emulate320;
        DecreaseLogIndent();
        return 0;
    }
    ScreenMode old = g_renderer.screen.mode;
    int oldEmulate = g_renderer.screen.emulate320;
    if (g_renderer.screen.started) TerminateGraphics();
    if (!StartWith(next.mode, next.emulate320)) {
        bool started = false;
        // A refused 320 x 240 is first tried as emulation inside 640 x 480 with the same depth and
        // refresh rate, before the old mode gets its turn.
        if (next.mode.width == 320 && next.mode.height == 240) {
            Set320x240Emulation(1);
            started = StartWith(ScreenMode{640, 480, next.mode.bitDepth, next.mode.refreshRate}, 0);
        }
        if (!started) started = StartWith(old, oldEmulate);
        if (!started) started = StartWith(ScreenMode{640, 480, 16, 0}, 0);
        if (!started) AbortWithLog("予期せぬ画面モード変更不能現象が起きました2\n");
    }
    if (WindowMode()) GetWindowLink().applyWindowStyle();
    DecreaseLogIndent();
    LogAdd("画面モード変更処理は正常に終了しました\n");
    GetWindowLink().pumpMessages();
    // The start made the front screen the draw screen, as every start does.
    SetDrawTarget(GetDrawTarget());
    return 0;
}

}  // namespace pusher_engine
