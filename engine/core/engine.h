// engine.h - starting, running and ending the engine.
//
// InitEngine, ProcessEngineMessages and EndEngine are the only entries that
// take the engine-wide API lock. Start-up brings every subsystem up in a fixed
// order and, when a vital step fails, ends exactly what it had started; the end
// takes them down in a fixed order and dumps the memory still allocated.
// Settings made before InitEngine (window mode, title, scale, log output, ...)
// survive the start.
#pragma once

#include <cstdint>

int InitEngine();              // 0; -1 when a vital step failed (nothing is left running). 0 at once when started.
int EndEngine();               // 0 (also when the engine is not started)
int ProcessEngineMessages();   // once per frame: 0 to go on, -1 once the window has been closed

// Fatal errors: the reason goes to the log, the engine ends and the process ends
// with exit code -1. No message box.
[[noreturn]] void AbortWithLog(const char* message);
#if defined(__clang__)
[[noreturn]] void AbortWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
[[noreturn]] void AbortWithFormat(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#endif

// Engine-wide flags other subsystems read.
int IsEngineInitialised();     // 1 between a successful start and the end
int IsEngineInitialising();    // 1 while InitEngine runs
int IsEngineEnding();          // 1 from the start of the end until the next start

// Test hooks.
// Makes start-up fail at one of its late steps (13 window, 14 input, 15 sound,
// 16 graphics) as if that step had failed; 0 turns it off.
void SetStartupFailureStepForTest(int step);
// Pretends the desktop has this many colour bits (0: the real value).
void SetDesktopBitsForTest(int bits);
