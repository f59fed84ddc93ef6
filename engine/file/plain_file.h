// plain_file.h - files of the platform's file system, with an optional read thread.
//
// A file opened without cache and without asynchronous reading is read on the caller's
// thread. One opened with either gets a read thread of its own that owns the platform
// file and carries out one command at a time, handed over through a request event and a
// finish event. The cache is a 128 KB read-ahead buffer the thread fills while idle;
// asynchronous reads return at once and are done when the idle check gives 1.
//
// The twelve operations follow the slot order of FileAccessTable, so GetPlainFileAccessTable
// can be installed as it is. The handle is the record's address.
#pragma once

#include <cstdint>

#include "engine/file/file_access.h"

namespace pusher_engine {

constexpr uint32_t kPlainFileCacheSize = 131072;

FileAccessHandle PlainFileOpen(const char* path, int useCache, int spare, int asynchronous);  // 0 on failure
int PlainFileClose(FileAccessHandle file);                                                    // 0
int32_t PlainFileTell(FileAccessHandle file);                                                 // the position
int PlainFileSeek(FileAccessHandle file, int32_t offset, int origin);                         // clamped to 0..size; 0 / -1
uint32_t PlainFileRead(void* buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file);
int PlainFileEof(FileAccessHandle file);                                    // -1 when a read met the end, else 0
int PlainFileIdleCheck(FileAccessHandle file);                              // 1 when no asynchronous read is pending
int PlainSetCurrentDir(const char* path);                                   // non-zero on success
int PlainGetCurrentDir(char* buffer);                                       // length written (kFilePathMax buffer), 0 on failure
FileSearchHandle PlainFindFirst(const char* pattern, FoundFileInfo* info);  // -1 when nothing matches
int PlainFindNext(FileSearchHandle search, FoundFileInfo* info);            // 0 / -1
int PlainFindClose(FileSearchHandle search);                                // 0 / -1

const FileAccessTable& GetPlainFileAccessTable();

// For the archive reader, which reads its archive file through this back end.
uint32_t PlainFileSize(FileAccessHandle file);
// Bytes the last read delivered; for an asynchronous read valid once the idle check gave 1.
uint32_t PlainFileLastReadBytes(FileAccessHandle file);
// A synchronous read of up to bytes at offset, whatever the file's kind (waits for any read
// in flight first); returns the bytes read and leaves the position after them.
uint32_t PlainFileReadAt(FileAccessHandle file, uint32_t offset, void* buffer, uint32_t bytes);

}  // namespace pusher_engine
