// test_process.cpp - see test_process.h.
#include "support/test_process.h"

#if defined(_WIN32)
#include <cstdio>

// Starts a child process, trying again after a passing internal error, and fills the caller's
// process information on success.
bool StartTestProcess(const char* program, char* line, const char* folder, PROCESS_INFORMATION* process) {
    for (int attempt = 1;; ++attempt) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        *process = {};
        if (CreateProcessA(program, line, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, process)) return true;
        const DWORD error = GetLastError();
        // Other errors end the loop at once; an internal error ends it on the third attempt, so
        // there are at most two pauses of a second.
        if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
            std::fprintf(stderr, "cannot start %s (error %lu)\n", line, static_cast<unsigned long>(error));
            return false;
        }
        std::fprintf(stderr, "the start of %s failed with an internal error; starting it again\n", line);
        Sleep(1000);
    }
}
#endif
