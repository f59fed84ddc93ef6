// screen_mode.h - the screen mode and the rules for changing it.
//
// One global record holds the mode (size, colour depth, refresh rate), whether
// graphics are started and whether the Direct3D device is in use. Changing the
// mode after start-up ends and starts the whole graphics system
// (graphics.h: SetScreenMode, ChangeScreenMode); the rules deciding what the
// new mode is and what the caller is told are here, free of platform calls.
#pragma once

#include <cstdint>

#include "engine/graphics/graphics.h"

namespace pusher_engine {

struct ScreenMode {
    int32_t width, height, bitDepth, refreshRate;  // 0 until set; refresh 0 = the driver's default
};

inline bool operator==(const ScreenMode& a, const ScreenMode& b) {
    return a.width == b.width && a.height == b.height && a.bitDepth == b.bitDepth && a.refreshRate == b.refreshRate;
}

struct ScreenModeState {
    int32_t started;  // graphics started
    ScreenMode mode;
    int32_t direct3D;    // 1 while the Direct3D device exists and is used, 0 on the software path
    int32_t emulate320;  // a full-screen 320 x 240 request runs at 640 x 480 and is doubled when presented
};

// The mode as start-up reads it: 640 x 480 at 16 bits while unset.
ScreenMode EffectiveScreenMode();

// GetScreenModeSize, GetScreenBitDepth and GetScreenSizeAndDepth: graphics.h.

// SetScreenMode's argument test: a zero size or a depth other than 8, 16 or 32 is refused.
bool IsScreenModeRequestValid(int width, int height, int bitDepth);

// What ChangeScreenMode makes of a request: -1 keeps the current value; a
// full-screen 320 x 240 becomes 640 x 480 with doubling; going back to a
// window (flag 1) from such a mode gives 320 x 240 again.
struct ScreenModeChange {
    ScreenMode mode;
    int32_t emulate320;
};
ScreenModeChange ResolveScreenModeChange(const ScreenMode& current, int currentEmulate320, int width, int height,
                                         int bitDepth, int refreshRate, int flag, bool windowMode);

// SetScreenMode's result after the change: 0 when the requested mode is in
// force (in window mode the colour depth is the desktop's, so a depth the
// window could not take is no failure), -2 when the engine fell back to the
// safe 640 x 480 16-bit mode, -1 when the mode stayed as it was or became
// something else.
int ClassifyScreenModeResult(const ScreenModeChange& requested, const ScreenMode& before,
                             const ScreenModeChange& after, bool windowMode);

// The depth buffer's side for a screen side: the smallest power of two not below it.
int DepthBufferSide(int length);

}  // namespace pusher_engine
