// window_link.h - the main window and the message pump as the layers below the
// application see them.
//
// The application layer owns the window, its procedure and the pump; graphics,
// input and the subsystems ask them through this table, which the application
// fills at its start. Until then (and in programs without the application
// layer) every entry answers as if there were no window: handle 0, window
// mode, inactive, not started.
#pragma once

#include <cstdint>

namespace pusher_engine {

struct WindowLink {
    intptr_t (*windowHandle)();                   // 0 while there is no window
    int (*windowMode)();                          // 1 window, 0 full screen
    int (*windowActive)();                        // 1 while the window is active
    int (*windowClosed)();                        // 1 once the window was destroyed or a quit message arrived
    int (*closePosted)();                         // 1 once the window's close has been posted
    int (*applyWindowStyle)();                    // style, size and place for the current mode; 0
    double (*windowScale)(double* x, double* y);  // each may be null; returns x
    int (*pumpMessages)();                        // 0 to go on, -1 once the window has been closed
    void (*waitWhileInactive)();                  // returns once the window is active (or closing)
    int (*pumpRunning)();                         // 1 while a pump runs (its services need not pump again)
    int (*engineInitialized)();                   // 1 between a successful start and the end
    int (*engineEnding)();                        // 1 from the start of the end until the next start
    int (*callerHoldsApiLock)();                  // 1 when the calling thread holds the engine's API lock
    // The platform's default handling of a window message the engine leaves alone.
    intptr_t (*defaultWindowProc)(intptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
};

// Every entry of a non-null link must be set; null restores the answers above.
void SetWindowLink(const WindowLink* link);
const WindowLink& GetWindowLink();

}  // namespace pusher_engine
