// platform.h - the few operating-system services the portable core calls.
//
// Windows implements them in engine/core/win/platform_win.cpp, Linux in
// engine/core/native/platform_native.cpp (stand-ins so the core builds and is
// tested natively). Paths are the engine's: "\" separates folders; the Linux
// stand-ins read "\" as "/".
#pragma once

#include <cstddef>
#include <cstdint>

namespace pusher_engine {

// ---- time and threads
uint32_t PlatformMilliCount();              // multimedia timer, milliseconds (wraps)
void PlatformSleep(uint32_t milliseconds);  // 0 only gives up the rest of the time slice
uint32_t PlatformThreadId();                // id of the calling thread, never 0 or 0xFFFFFFFF

// ---- process
[[noreturn]] void PlatformExitProcess(int code);  // ends the process at once with this exit code

// ---- debugger output
void PlatformDebugOutput(const char* text);  // zero-terminated text to the debugger, if any

// ---- process heap
void* PlatformHeapAlloc(size_t size);                                    // null on failure
void* PlatformHeapRealloc(void* block, size_t oldSize, size_t newSize);  // added bytes zeroed; null on failure (block kept)
void PlatformHeapFree(void* block);

// ---- files written piece by piece (the log)
struct PlatformFile;
bool PlatformRecreateFile(const char* path);            // delete, create empty, close
PlatformFile* PlatformOpenForAppend(const char* path);  // exclusive, created when missing, at its end; null on failure
void PlatformWriteFile(PlatformFile* file, const void* data, size_t size);
void PlatformCloseFile(PlatformFile* file);

// ---- re-entrant lock (a critical section)
struct PlatformLock;
PlatformLock* PlatformCreateLock();
void PlatformDestroyLock(PlatformLock* lock);
void PlatformEnterLock(PlatformLock* lock);
void PlatformLeaveLock(PlatformLock* lock);

// ---- manual-reset event, created non-signalled
struct PlatformEvent;
PlatformEvent* PlatformCreateEvent();  // null on failure
void PlatformDestroyEvent(PlatformEvent* event);
void PlatformSetEvent(PlatformEvent* event);
void PlatformResetEvent(PlatformEvent* event);
void PlatformWaitEvent(PlatformEvent* event);  // without time limit

}  // namespace pusher_engine
