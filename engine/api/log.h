// log.h - the log: what a game calls.
//
// The log is "Log.txt" in the folder that was current when InitEngine ran, made anew by each
// start; lines logged before InitEngine are not kept. EndEngine ends it with the heap dump
// (app.h).
#pragma once

// Defined for the one declaration below and undefined after it: no macro of the engine
// reaches a program.
#if defined(__clang__)
#define PUSHER_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define PUSHER_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#endif

int LogPrintf(const char* format, ...)  // printf-style text plus "\n"; always -1
    PUSHER_PRINTF_FORMAT(1, 2);
int SetLogFileOutput(int flag);  // nonzero writes the log file (default), 0 silences the log; 0

#undef PUSHER_PRINTF_FORMAT
