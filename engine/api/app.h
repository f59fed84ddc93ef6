// app.h - starting, running and ending the engine; settings made before the start: what a game calls.
#pragma once

#include <cstdint>

// Start, messages once per frame, end.
int InitEngine();              // 0; -1 when a vital step failed (nothing is left running). 0 at once when started.
int EndEngine();               // 0 (also when the engine is not started)
int ProcessEngineMessages();   // once per frame: 0 to go on, -1 once the window has been closed

// Settings (may be made before InitEngine; they survive the start) and time.
int SetWindowTitle(const char* title);     // also the window class name at creation; 0
int SetMainWindowIcon(int resourceId);     // 0 = the platform's default icon; 0
int SetArchiveExtension(const char* extension);
uint32_t GetMilliCount();                  // multimedia timer, milliseconds
int ChangeWindowMode(int flag);    // 1 window, 0 full screen; before start-up only stores it
int SetWindowResizeFlag(int resizable, int keepAspect);   // 0
int SetWindowScale(double x, double y);                   // y of 0 or below takes x; 0
