// file_system_win.cpp - the file layer's platform services on Windows.
#include "engine/file/file_system.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "engine/core/tracked_heap.h"

namespace pusher_engine {

namespace {

HANDLE ToHandle(OsFile* file) { return reinterpret_cast<HANDLE>(file); }

uint64_t FromFileTime(const FILETIME& t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

void FillFindData(const WIN32_FIND_DATAA& found, OsFindData* data) {
    if (!data) return;
    std::memset(data, 0, sizeof *data);
    std::memcpy(data->name, found.cFileName, sizeof data->name - 1);
    data->attributes = found.dwFileAttributes;
    data->size = uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    data->creationTime = FromFileTime(found.ftCreationTime);
    data->writeTime = FromFileTime(found.ftLastWriteTime);
}

}  // namespace

// The head is not read here: a name such as CON opens a device whose read would wait for
// input, which asking the size never does, and telling the kinds apart first would cost the
// call the read saves.
OsFile* OsOpenFileForRead(const char* path, int shareRead, uint64_t* size, void* /*head*/,
                          uint32_t /*headCapacity*/, uint32_t* headBytes) {
    if (headBytes) *headBytes = 0;
    HANDLE file = CreateFileA(path, GENERIC_READ, shareRead ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER value;
    if (size && !GetFileSizeEx(file, &value)) {
        CloseHandle(file);
        return nullptr;
    }
    if (size) *size = uint64_t(value.QuadPart);
    return reinterpret_cast<OsFile*>(file);
}

void OsCloseFile(OsFile* file) {
    if (file) CloseHandle(ToHandle(file));
}

bool OsGetFileSize(OsFile* file, uint64_t* size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(ToHandle(file), &value)) return false;
    *size = uint64_t(value.QuadPart);
    return true;
}

bool OsSeekFile(OsFile* file, uint32_t offset) {
    LARGE_INTEGER target;
    target.QuadPart = offset;
    return SetFilePointerEx(ToHandle(file), target, nullptr, FILE_BEGIN) != 0;
}

bool OsReadFile(OsFile* file, void* buffer, uint32_t size, uint32_t* done) {
    DWORD read = 0;
    BOOL ok = ReadFile(ToHandle(file), buffer, size, &read, nullptr);
    *done = read;
    return ok != 0;
}

bool OsGetPathStamp(const char* path, uint64_t* stamp, bool* settled) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    auto time = [](const FILETIME& t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; };
    const uint64_t written = time(data.ftLastWriteTime);
    *stamp = written ^ (uint64_t(data.nFileSizeLow) << 40) ^ time(data.ftCreationTime) * 3;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    *settled = time(now) >= written + 10000000ull;
    return true;
}

// A folder's watch is its stamp: any entry made, removed or renamed in it changes the
// folder's last write, and a folder put in place of one on the path is another folder with
// stamps of its own. A folder written within the last second gets no watch, as a change
// within the timestamp resolution could leave its stamp as it was.
struct OsFolderWatch {
    char path[MAX_PATH];
    uint64_t stamp;
};

OsFolderWatch* OsWatchFolder(const char* folder, const char* const* /*names*/, int /*nameCount*/) {
    uint64_t stamp;
    bool settled;
    if (!folder || std::strlen(folder) >= MAX_PATH || !OsGetPathStamp(folder, &stamp, &settled) || !settled)
        return nullptr;
    // The watch belongs to the file layer's memo of folders, which outlives the loads that made
    // it: off the tracked heap, so a caller's count of its own blocks is not changed by which
    // folders it happened to open (as on Linux).
    auto* watch = new (std::nothrow) OsFolderWatch;
    if (!watch) return nullptr;
    std::strcpy(watch->path, folder);
    watch->stamp = stamp;
    return watch;
}

void OsCollectFolderChanges() {}

bool OsFolderChanged(OsFolderWatch* watch) {
    uint64_t stamp;
    bool settled;
    return !watch || !OsGetPathStamp(watch->path, &stamp, &settled) || stamp != watch->stamp;
}

bool OsAnyFolderChanged(OsFolderWatch* const* watches, int count) {
    for (int i = 0; i < count; ++i)
        if (OsFolderChanged(watches[i])) return true;
    return false;
}

bool OsCollectAndAnyFolderChanged(OsFolderWatch* const* watches, int count) {
    return OsAnyFolderChanged(watches, count);
}

void OsEndFolderWatch(OsFolderWatch* watch) { delete watch; }

bool OsSetCurrentDir(const char* path) { return SetCurrentDirectoryA(path) != 0; }

uint32_t OsGetCurrentDir(char* buffer, uint32_t bufferSize) {
    DWORD length = GetCurrentDirectoryA(bufferSize, buffer);
    if (length == 0 || length >= bufferSize) {
        if (bufferSize) buffer[0] = '\0';
        return 0;
    }
    return length;
}

struct OsSearch {
    HANDLE handle;
};

OsSearch* OsFindFirst(const char* pattern, OsFindData* data) {
    WIN32_FIND_DATAA found;
    HANDLE handle = FindFirstFileA(pattern, &found);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* search = static_cast<OsSearch*>(TrackedAlloc(sizeof(OsSearch), __FILE__, __LINE__));
    if (!search) {
        FindClose(handle);
        return nullptr;
    }
    search->handle = handle;
    FillFindData(found, data);
    return search;
}

bool OsFindNext(OsSearch* search, OsFindData* data) {
    WIN32_FIND_DATAA found;
    if (!FindNextFileA(search->handle, &found)) return false;
    FillFindData(found, data);
    return true;
}

bool OsFindClose(OsSearch* search) {
    bool ok = FindClose(search->handle) != 0;
    TrackedFree(search);
    return ok;
}

void OsFileTimeToLocalDate(uint64_t fileTime, FileDate* date) {
    FILETIME utc, local;
    utc.dwLowDateTime = DWORD(fileTime);
    utc.dwHighDateTime = DWORD(fileTime >> 32);
    SYSTEMTIME t;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t)) {
        *date = FileDate{};
        return;
    }
    *date = FileDate{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace pusher_engine
