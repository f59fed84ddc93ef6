// engine_settings.h - settings, state getters, mouse and time (the clipboard: input/clipboard.h).
//
// The setters may be called before InitEngine; what they store survives the
// start. Window mode, resizing and scale: main_window.h. Log output: log.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/file/file_system.h"
#include "engine/api/app.h"
#include "engine/input/clipboard.h"


int CheckWindowClosed();                   // 1 once the window was destroyed or a quit message arrived
intptr_t GetEngineWindowHandle();          // 0 while there is no window
int CheckWindowMode();                     // 1 window, 0 full screen
int GetDesktopSize(int* width, int* height, int* bits);   // each may be null; 0
int GetWindowStateFlag();                  // 1 while the window is active
int GetWindowInputFlag();                  // 1 once the window's close has been posted
int GetMousePosition(int* x, int* y);      // screen-buffer coordinates; 0

// The engine's date record (year, month, day, hour, minute, second).
int GetLocalDateTime(FileDate* record);                         // local time now; 0
int FileTimeToDateRecord(uint64_t fileTime, FileDate* record);  // file time (100 ns since 1601, UTC) as local time; 0, -1

uint64_t GetHighResCount(int useTimeStampCounter);   // microseconds

