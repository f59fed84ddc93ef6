// not_built_log.h - the one log line of an engine entry whose subsystem is not built yet.
//
// Each such entry writes "<function>: <subsystem> is not built yet" the first
// time it is called in an engine run, then fails quietly.
#pragma once

void LogNotBuilt(const char* function, const char* subsystem);
void ResetNotBuiltLog();  // start-up calls it after opening the log

// The body of a placeholder entry: one log line, then the failure value.
#define NOT_BUILT(subsystem, result)      \
    do {                                  \
        LogNotBuilt(__func__, subsystem); \
        return result;                    \
    } while (0)
