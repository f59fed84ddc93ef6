// platform_native.cpp - Linux stand-ins for the core's platform services, so
// the portable core builds and its tests run natively.
#include "engine/core/platform.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>  // also brings steady_clock; <chrono> itself does not build with the Shift-JIS charset

#include <sys/syscall.h>
#include <unistd.h>

namespace pusher_engine {

// Implements the core's clock, thread, heap, file, lock and event services on the C and C++
// standard libraries. PlatformFile and PlatformLock are only opaque names for a FILE and a
// std::recursive_mutex, so a handle goes back through the matching functions here, which cast it
// to its real type. PlatformEvent is a real struct that joins a flag, a mutex and a condition
// variable.
uint32_t PlatformMilliCount() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void PlatformSleep(uint32_t milliseconds) {
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t PlatformThreadId() {
    // Thread-local, so the system call runs once per thread and later calls return the stored id.
    thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

// There is no debugger channel to write to on Linux.
void PlatformExitProcess(int code) { std::_Exit(code); }

void PlatformDebugOutput(const char*) {}

void* PlatformHeapAlloc(size_t size) { return std::malloc(size); }

void* PlatformHeapRealloc(void* block, size_t oldSize, size_t newSize) {
    void* moved = std::realloc(block, newSize);
    // realloc leaves added bytes undefined, so growing from 16 to 24 clears bytes 16 to 23.
    // Shrinking clears nothing.
    if (moved != nullptr && newSize > oldSize) std::memset(static_cast<char*>(moved) + oldSize, 0, newSize - oldSize);
    return moved;
}

void PlatformHeapFree(void* block) { std::free(block); }

namespace {

std::string NativePath(const char* path) {
    std::string native(path);
    for (char& c : native)
        if (c == '\\') c = '/';
    return native;
}

}  // namespace

bool PlatformRecreateFile(const char* path) {
    std::string native = NativePath(path);
    // The result is ignored because a file that does not exist yet is no error here.
    std::remove(native.c_str());
    FILE* file = std::fopen(native.c_str(), "wb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

PlatformFile* PlatformOpenForAppend(const char* path) {
    return reinterpret_cast<PlatformFile*>(std::fopen(NativePath(path).c_str(), "ab"));
}

void PlatformWriteFile(PlatformFile* file, const void* data, size_t size) {
    std::fwrite(data, 1, size, reinterpret_cast<FILE*>(file));
}

void PlatformCloseFile(PlatformFile* file) { std::fclose(reinterpret_cast<FILE*>(file)); }

// Recursive, so the owning thread may enter again; each enter needs its own leave before another
// thread gets in.
PlatformLock* PlatformCreateLock() { return reinterpret_cast<PlatformLock*>(new std::recursive_mutex); }

void PlatformDestroyLock(PlatformLock* lock) { delete reinterpret_cast<std::recursive_mutex*>(lock); }

void PlatformEnterLock(PlatformLock* lock) { reinterpret_cast<std::recursive_mutex*>(lock)->lock(); }

void PlatformLeaveLock(PlatformLock* lock) { reinterpret_cast<std::recursive_mutex*>(lock)->unlock(); }

struct PlatformEvent {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
};

PlatformEvent* PlatformCreateEvent() { return new PlatformEvent; }

void PlatformDestroyEvent(PlatformEvent* event) { delete event; }

void PlatformSetEvent(PlatformEvent* event) {
    // Changing the flag under the mutex keeps a waiter from missing the notification between its
    // test and its sleep.
    std::lock_guard<std::mutex> hold(event->mutex);
    event->signalled = true;
    event->changed.notify_all();
}

void PlatformResetEvent(PlatformEvent* event) {
    std::lock_guard<std::mutex> hold(event->mutex);
    event->signalled = false;
}

void PlatformWaitEvent(PlatformEvent* event) {
    std::unique_lock<std::mutex> hold(event->mutex);
    // Returns at once if already signalled, and the test absorbs spurious wake-ups. The flag stays
    // set, so later waiters pass too until a reset.
    event->changed.wait(hold, [event] { return event->signalled; });
}

}  // namespace pusher_engine
