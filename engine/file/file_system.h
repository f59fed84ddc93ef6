// file_system.h - the operating-system file services the file layer calls.
//
// Windows implements them in engine/file/win/file_system_win.cpp; Linux stand-ins in
// engine/file/native/file_system_native.cpp let the portable file layer run natively. The
// stand-ins read "\" as "/" and, like the Windows file system, find names without regard
// to letter case; the current folder is reported with "\" separators.
#pragma once

#include <cstdint>

#include "engine/api/file.h"  // FileDate

namespace pusher_engine {

struct OsFile;  // an open platform file; null means none

// Opens an existing file (never a folder) for reading. shareRead 0 opens it exclusively (not
// shared). When size is given it gets the file's size, and the open fails without one.
// When head is given too, the open may read the file's first bytes into it (up to
// headCapacity; *headBytes gets how many, 0 when it read none, and the file pointer is left
// after them): a small file is then read whole by the open, whose short read gives its size
// without a question of its own.
OsFile* OsOpenFileForRead(const char* path, int shareRead, uint64_t* size = nullptr, void* head = nullptr,
                          uint32_t headCapacity = 0, uint32_t* headBytes = nullptr);
void OsCloseFile(OsFile* file);
// Size of the open file; false on failure.
bool OsGetFileSize(OsFile* file, uint64_t* size);
// Moves the file pointer to an offset from the start; false on failure.
bool OsSeekFile(OsFile* file, uint32_t offset);
// Reads at the file pointer; false on failure. *done gets the bytes read.
bool OsReadFile(OsFile* file, void* buffer, uint32_t size, uint32_t* done);

// What is at path now, as a stamp: its last write time, size and identity mixed, so that
// adding or removing an entry of a folder changes the folder's stamp. *settled says the last
// write lies at least a second back: a change within the file system's timestamp resolution
// of an earlier look could have left the stamp as it was. False when nothing is at path.
bool OsGetPathStamp(const char* path, uint64_t* stamp, bool* settled);

// A watch on some names of one folder, so that a name found missing need not be looked for
// again until it may have appeared. It counts as changed once one of the names, or any
// folder on the way to the folder, may have been made, removed or renamed since the watch
// started (names are compared without regard to letter case). OsCollectFolderChanges takes
// note of what happened up to now; OsFolderChanged answers from the last note. Null when the
// folder cannot be watched now (then nothing may be assumed about it).
struct OsFolderWatch;
OsFolderWatch* OsWatchFolder(const char* folder, const char* const* names, int nameCount);
void OsCollectFolderChanges();
bool OsFolderChanged(OsFolderWatch* watch);
// True when any of the watches counts as changed (a null one does), answered as one.
bool OsAnyFolderChanged(OsFolderWatch* const* watches, int count);
// OsCollectFolderChanges, then OsAnyFolderChanged, as one call (an open asks it every time).
bool OsCollectAndAnyFolderChanged(OsFolderWatch* const* watches, int count);
void OsEndFolderWatch(OsFolderWatch* watch);

// Current folder: OsSetCurrentDir returns true on success; OsGetCurrentDir writes the
// folder zero-terminated and returns its length, or 0 when it does not fit or fails.
bool OsSetCurrentDir(const char* path);
uint32_t OsGetCurrentDir(char* buffer, uint32_t bufferSize);

// One file found by a search.
struct OsFindData {
    char name[260];
    uint32_t attributes;  // 0x10 = a folder
    uint64_t size;
    uint64_t creationTime;  // platform file times: 100 ns units since 1601 (UTC)
    uint64_t writeTime;
};
struct OsSearch;
// Starts a search with a pattern that may hold "*" and "?" in its last component; null
// when nothing matches.
OsSearch* OsFindFirst(const char* pattern, OsFindData* data);
bool OsFindNext(OsSearch* search, OsFindData* data);
bool OsFindClose(OsSearch* search);

// A platform file time as a local date record.
void OsFileTimeToLocalDate(uint64_t fileTime, FileDate* date);

}  // namespace pusher_engine
