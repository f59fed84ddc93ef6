// not_built_log.cpp - logs each not-built entry once per engine run.
#include "engine/core/not_built_log.h"

#include <cstdio>
#include <set>

#include "engine/core/log.h"

namespace {

// Keyed by the function's name pointer (__func__ is one object per function).
std::set<const char*> g_logged;

}  // namespace

void LogNotBuilt(const char* function, const char* subsystem) {
    if (GetLogFolder()[0] == 0) return;  // before the log is opened nothing would be written
    if (!g_logged.insert(function).second) return;
    char text[160];
    std::snprintf(text, sizeof text, "%s: %s is not built yet\n", function, subsystem);
    LogAdd(text);
}

void ResetNotBuiltLog() { g_logged.clear(); }
