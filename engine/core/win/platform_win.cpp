// platform_win.cpp - the core's platform services on Windows.
#include "engine/core/platform.h"

#include <windows.h>
#include <mmsystem.h>

namespace pusher_engine {

// Maps the core's platform calls onto Win32. Locks, files and events travel as opaque pointers: a
// lock is a CRITICAL_SECTION allocated with new, the other two are Windows handles cast to the
// platform type. Each must therefore go back to the matching function here to be used or released.
uint32_t PlatformMilliCount() { return timeGetTime(); }

void PlatformSleep(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t PlatformThreadId() { return GetCurrentThreadId(); }

void PlatformExitProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

void PlatformDebugOutput(const char* text) { OutputDebugStringA(text); }

void* PlatformHeapAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void* PlatformHeapRealloc(void* block, size_t /*oldSize*/, size_t newSize) {
    // The flag zeroes the bytes gained by growing, whereas PlatformHeapAlloc leaves new memory
    // unfilled. On failure the result is null and the old block stays valid.
    return HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, newSize);
}

void PlatformHeapFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }

// The log is opened for each line: a viewer that has it open for reading must not make the
// line go missing, so reading is shared (a second writer is still refused).
bool PlatformRecreateFile(const char* path) {
    DeleteFileA(path);
    // CREATE_NEW fails if the file still exists, so false also covers an old file that could not
    // be deleted.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

PlatformFile* PlatformOpenForAppend(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    // OPEN_ALWAYS keeps existing contents but starts at offset 0; without this move new lines
    // would overwrite the oldest ones.
    SetFilePointer(file, 0, nullptr, FILE_END);
    return reinterpret_cast<PlatformFile*>(file);
}

void PlatformWriteFile(PlatformFile* file, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 3 GiB
        // takes at least three writes.
        DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        // A write that succeeds with 0 bytes also ends the loop, which would otherwise never
        // finish.
        if (!WriteFile(reinterpret_cast<HANDLE>(file), bytes, chunk, &written, nullptr) || written == 0) return;
        bytes += written;
        size -= written;
    }
}

void PlatformCloseFile(PlatformFile* file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

PlatformLock* PlatformCreateLock() {
    // The owning thread may enter a critical section again, which the tracked heap depends on.
    // Each entry needs its own leave.
    auto* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    return reinterpret_cast<PlatformLock*>(section);
}

void PlatformDestroyLock(PlatformLock* lock) {
    auto* section = reinterpret_cast<CRITICAL_SECTION*>(lock);
    DeleteCriticalSection(section);
    delete section;
}

void PlatformEnterLock(PlatformLock* lock) { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(lock)); }

void PlatformLeaveLock(PlatformLock* lock) { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(lock)); }

PlatformEvent* PlatformCreateEvent() {
    // Manual reset, initially unset: once set it releases all waiters and stays set until
    // PlatformResetEvent.
    return reinterpret_cast<PlatformEvent*>(CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

void PlatformDestroyEvent(PlatformEvent* event) { CloseHandle(reinterpret_cast<HANDLE>(event)); }

void PlatformSetEvent(PlatformEvent* event) { SetEvent(reinterpret_cast<HANDLE>(event)); }

void PlatformResetEvent(PlatformEvent* event) { ResetEvent(reinterpret_cast<HANDLE>(event)); }

void PlatformWaitEvent(PlatformEvent* event) { WaitForSingleObject(reinterpret_cast<HANDLE>(event), INFINITE); }

}  // namespace pusher_engine
