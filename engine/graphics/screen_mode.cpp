// screen_mode.cpp - the screen-mode record and its rules.
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/renderer.h"

#include "engine/graphics/graphics_settings.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

// Fills in, checks, changes and judges screen modes. The size and depth queries go through
// EffectiveScreenMode, which replaces unset zeros in a copy and leaves the stored record alone.
// For a change, ResolveScreenModeChange makes a full mode from the request, and
// ClassifyScreenModeResult compares it with the modes before and after. Those two work on their
// arguments alone.
ScreenMode EffectiveScreenMode() {
    ScreenMode m = g_renderer.screen.mode;
    if (m.width == 0) m.width = 640;
    if (m.height == 0) m.height = 480;
    if (m.bitDepth == 0) m.bitDepth = 16;
    return m;
}

}  // namespace pusher_engine

int GetScreenModeSize(int* width, int* height) {
    ScreenMode m = EffectiveScreenMode();
    if (width) *width = m.width;
    if (height) *height = m.height;
    return 0;
}

int GetScreenBitDepth() { return EffectiveScreenMode().bitDepth; }

int GetScreenSizeAndDepth(int* width, int* height, int* depth) {
    ScreenMode m = EffectiveScreenMode();
    // Either flag makes this call report 320 x 240, while GetScreenModeSize goes on giving the
    // mode's own size.
    if (g_renderer.graphicsSettings.emulate320 || g_renderer.screen.emulate320) {
        m.width = 320;
        m.height = 240;
    }
    if (width) *width = m.width;
    if (height) *height = m.height;
    if (depth) *depth = m.bitDepth;
    return 0;
}

namespace pusher_engine {

bool IsScreenModeRequestValid(int width, int height, int bitDepth) {
    return width != 0 && height != 0 && (bitDepth == 8 || bitDepth == 16 || bitDepth == 32);
}

ScreenModeChange ResolveScreenModeChange(const ScreenMode& current, int currentEmulate320, int width, int height,
                                         int bitDepth, int refreshRate, int flag, bool windowMode) {
    ScreenModeChange out;
    out.mode.width = width == -1 ? current.width : width;
    out.mode.height = height == -1 ? current.height : height;
    out.mode.bitDepth = bitDepth == -1 ? current.bitDepth : bitDepth;
    out.mode.refreshRate = refreshRate == -1 ? current.refreshRate : refreshRate;
    out.emulate320 = 0;
    // The -1 values are already replaced here, so a kept 320 x 240 size is doubled in full screen
    // just like one asked for outright.
    if (!windowMode && out.mode.width == 320 && out.mode.height == 240) {
        out.emulate320 = 1;
        out.mode.width = 640;
        out.mode.height = 480;
    } else if (windowMode && flag == 1 && currentEmulate320 && out.mode.width == 640 && out.mode.height == 480) {
        out.mode.width = 320;
        out.mode.height = 240;
    }
    return out;
}

int ClassifyScreenModeResult(const ScreenModeChange& requested, const ScreenMode& before,
                             const ScreenModeChange& after, bool windowMode) {
    const ScreenMode& want = requested.mode;
    const ScreenMode& got = after.mode;
    bool sizeInForce = got.width == want.width && got.height == want.height &&
                       got.refreshRate == want.refreshRate && after.emulate320 == requested.emulate320;
    if (sizeInForce && (got.bitDepth == want.bitDepth || windowMode)) return 0;
    // This must come before the fallback test: a screen that was already at 640 x 480, 16 bits and
    // refresh 0 and stayed there gives -1, not -2.
    if (got == before) return -1;
    if (got == ScreenMode{640, 480, 16, 0}) return -2;
    return -1;
}

// 640 gives 1024, 512 stays 512, and zero or a negative length gives 1. The bound at 1 << 30 keeps
// the shift from overflowing an int.
int DepthBufferSide(int length) {
    int side = 1;
    while (side < length && side < (1 << 30)) side <<= 1;
    return side;
}

int GetGraphicsMenuMode() { return 0; }

}  // namespace pusher_engine
