// fatal_exit.cpp - logging a fatal error, ending the engine and leaving.
#include "engine/core/fatal_exit.h"

#include <cstdarg>
#include <cstdio>

#include "engine/core/log.h"
#include "engine/core/platform.h"

namespace pusher_engine {

namespace {

FatalEndHook g_endHook;
int g_aborting;

}  // namespace

void SetFatalEndHook(FatalEndHook hook) { g_endHook = hook; }

void AbortWithLog(const char* message) {
    if (!g_aborting) {
        // Set before the hook runs, so a fatal error raised inside the hook cannot log or call it
        // again.
        g_aborting = 1;
        LogAdd(message ? message : "");
        LogAdd("\n");
        if (g_endHook) g_endHook();
    }
    PlatformExitProcess(-1);
}

void AbortWithFormat(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Cuts the text at 1023 characters plus the terminator, so an overlong reason is still logged,
    // shortened.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    AbortWithLog(buffer);
}

}  // namespace pusher_engine
