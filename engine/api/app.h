// app.h - starting, running and ending the engine; settings made before the start: what a game calls.
#pragma once

#include <cstdint>

#include "engine/api/file.h"  // FileDate

// Every call is made on one thread, the one that calls InitEngine (the game's
// main thread): the window and the device belong to it.

namespace pusher_engine {
// ChangeWindowMode's modes.
enum WindowMode : int {
    kWindowModeFullScreen = 0,
    kWindowModeWindowed = 1,
};
}  // namespace pusher_engine

// Start, messages once per frame, end.
// InitEngine opens the log, Log.txt in the current folder (log.h), and seeds the random
// numbers from the clock (random.h). EndEngine ends every subsystem and then writes the heap
// dump to Log.txt: every block of the engine's heap still allocated, then their total size
// and count ("Alloc num:0" when nothing leaked). Files the program left open are counted
// just before it ("閉じられていないファイルが N 個あります"): some take no block of the heap.
// ProcessEngineMessages does not return while the window is inactive (another window has
// the focus, or it is minimised): it waits, dispatching the window's messages, until the
// window is active again or closed, and the program's own code does not run meanwhile.
// While it waits, sounds play on (streaming ones are kept fed) and links' messages are
// handled (network.h); movies pause. CheckKeyDown, GetAllKeyStates (input.h) and the loads
// and draws of graphics and text (graphics.h, font.h) wait the same way.
int InitEngine();             // 0; -1 when a vital step failed (nothing is left running). 0 at once when started.
int EndEngine();              // 0 (also when the engine is not started)
int ProcessEngineMessages();  // once per frame: 0 to go on, -1 once the window has been closed

// Settings (may be made before InitEngine; they survive the start) and time.
int SetWindowTitle(const char* title);                   // also the window class name at creation; 0
int SetMainWindowIcon(int resourceId);                   // 0 = the platform's default icon; 0
int SetArchiveExtension(const char* extension);          // a folder shipped as "<folder>.<extension>" is read from it; null or "" gives the default "OVA"; 0
uint32_t GetMilliCount();                                // multimedia timer, milliseconds
int ChangeWindowMode(int flag);                          // a WindowMode (1 window, 0 full screen); before start-up only stores it
int SetWindowResizeFlag(int resizable, int keepAspect);  // 0
int SetWindowScale(double x, double y);                  // y of 0 or below takes x; 0

// State, mouse, date and time.
int CheckWindowClosed();                                                       // 1 once the window was destroyed or a quit message arrived
intptr_t GetEngineWindowHandle();                                              // 0 while there is no window
int CheckWindowMode();                                                         // 1 window, 0 full screen
int GetDesktopSize(int* width, int* height, int* bits);                        // each may be null; 0
int GetWindowStateFlag();                                                      // 1 while the window is active
int GetWindowInputFlag();                                                      // 1 once the window's close has been posted
double GetWindowScale(double* x, double* y);                                   // 1.0 in full screen; returns x
int GetMousePosition(int* x, int* y);                                          // screen-buffer coordinates; 0
int GetLocalDateTime(pusher_engine::FileDate* record);                         // local time now; 0
int FileTimeToDateRecord(uint64_t fileTime, pusher_engine::FileDate* record);  // file time (100 ns since 1601, UTC) as local time; 0, -1
uint64_t GetHighResCount(int useTimeStampCounter);                             // microseconds
