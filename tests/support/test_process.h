// test_process.h - starting another program from a Windows test.
#pragma once

#if defined(_WIN32)
#include <windows.h>

// CreateProcessA(program, line, ..., folder, ...) with default start-up information and
// no inherited handles. Wine's start of a process fails now and then with an internal
// error on a loaded machine (the new host process gone before it reported in); nothing of
// the program ran, so it is started again, three times at most. Any other failure returns
// false at once. Every failure is printed on stderr with the error and the command line,
// so a test's own message says why its child is missing.
bool StartTestProcess(const char* program, char* line, const char* folder, PROCESS_INFORMATION* process);
#endif
