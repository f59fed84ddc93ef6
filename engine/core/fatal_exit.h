// fatal_exit.h - the engine's fatal errors.
//
// The reason goes to the log, the engine is ended through the hook the
// application layer installs, and the process ends with exit code -1. No
// message box.
#pragma once

namespace pusher_engine {

[[noreturn]] void AbortWithLog(const char* message);
#if defined(__clang__)
[[noreturn]] void AbortWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
[[noreturn]] void AbortWithFormat(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#endif

// Ends whatever the engine had started; runs at most once per process (a fatal
// error met while ending after another one goes straight out). Null removes it.
using FatalEndHook = void (*)();
void SetFatalEndHook(FatalEndHook hook);

}  // namespace pusher_engine
