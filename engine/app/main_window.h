// main_window.h - the engine's one main window.
//
// Created at start-up in window mode or as a full-screen pop-up. In window mode
// its client area is the screen size times the window scale, centred on the
// desktop. A second window of the same class (a second instance of the program)
// is refused. Handles are pointer-sized integers.
#pragma once

#include <cstdint>

#include "engine/core/numbers.h"
#include "engine/api/app.h"

namespace pusher_engine {

int CreateMainWindow();  // 0; -1 (the end flag is then set)
int CloseMainWindow();   // closes and destroys the window, unregisters its class; 0

int SetWindowModeFlag(int flag);                          // stores the flag (logged); 0
int ApplyWindowStyle();                                   // style, size and place for the current mode; 0
int UpdateWindowPlacement();                              // sizes the window for the screen size and scale; 0
int GetWindowClientRect(IntRect* rect);                   // client rectangle, screen coordinates; 0
int ForceForegroundWindow(intptr_t window, int topmost);  // 0
int MoveClientRect(intptr_t lparam);                      // client moved to the packed (x, y); 0
int UpdateFullScreenCursor();                             // per-frame cursor upkeep of full-screen mode; 0
int ShowMouseCursor(int flag);                            // 1 show, 0 hide, -1 re-apply the setting; 0

// State other subsystems read or set.
int GetBackgroundRunFlag();
void SetBackgroundRunFlag(int flag);  // graphics sets it around its own redraw
int GetDeviceLostFlag();
void SetDeviceLostFlag(int flag);
int GetModeChangeFlag();  // 1 while ChangeWindowMode switches the mode
void SetDisplayChangeDone(int flag);
int GetWindowPaintedFlag();
int GetCloseState();  // 0 normal, 1 engine ending, 4 closed by the user
int GetCaptionHeight();
int GetMouseWheelCount();

// Mouse-button events recorded by the window procedure (at most 32, oldest first).
struct MouseButtonEvent {
    int button;  // 1 left, 2 right, 4 middle
    int x;       // cursor position in screen-buffer coordinates
    int y;
};
inline constexpr int kMouseButtonEventCapacity = 32;
int GetMouseButtonEvents(MouseButtonEvent* events, int capacity);  // count copied
void ClearMouseButtonEvents();

}  // namespace pusher_engine
