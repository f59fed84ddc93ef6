// file.h - files: reading files (plain, or members of the archive shipped in place
// of their folder), the engine's date record and its stream tables: what a game calls.
//
// The file calls may be made before InitEngine and after EndEngine, from any thread:
// they take turns under the file layer's own lock. A handle is one OpenFileToRead gave
// and that is not closed yet; it belongs to no thread.
#pragma once

#include <cstdint>

namespace pusher_engine {
// Local calendar date of a file time (or of now); the engine's date record.
struct FileDate {
    int year, month, day, hour, minute, second;
};

// An open file: 0 is never one (the file handle is the one kind whose "no handle" is 0;
// every other handle of the engine uses -1).
using FileHandle = uintptr_t;

// Where SeekFile counts from.
enum FileSeekOrigin : int {
    kSeekFromStart = 0,
    kSeekFromHere = 1,
    kSeekFromEnd = 2,
};
}  // namespace pusher_engine

pusher_engine::FileHandle OpenFileToRead(const char* path);                          // a path under the current folder, or absolute; a handle, 0 when it cannot be opened
int CloseFileHandle(pusher_engine::FileHandle file);                                 // 0; -1 for handle 0
uint32_t ReadFromFile(pusher_engine::FileHandle file, void* buffer, uint32_t size);  // up to size bytes: the bytes read (fewer at the end, 0 on failure)
int SeekFile(pusher_engine::FileHandle file, int32_t offset, int origin);            // a FileSeekOrigin; the target is clamped to 0 and the size; 0; -1
int32_t TellFile(pusher_engine::FileHandle file);                                    // the position in bytes; -1 for handle 0
int32_t GetFileLength(pusher_engine::FileHandle file);                               // the size in bytes; -1 for handle 0
int CheckFileEnd(pusher_engine::FileHandle file);                                    // 1 once a read met the end, else 0

namespace pusher_engine {
// Six operations over a stream handle (a FileHandle, or a memory stream of the engine).
struct StreamFunctions {
    int32_t (*tell)(uintptr_t stream);
    int (*seek)(uintptr_t stream, int32_t offset, int origin);
    uint32_t (*read)(void* buffer, uint32_t elementSize, uint32_t count, uintptr_t stream);  // whole elements read
    int (*eof)(uintptr_t stream);
    int (*idleCheck)(uintptr_t stream);  // 1 when no asynchronous read is pending
    int (*close)(uintptr_t stream);
};
}  // namespace pusher_engine

const pusher_engine::StreamFunctions* GetFileStreamFunctions();  // over FileHandles
const pusher_engine::StreamFunctions* GetMemStreamFunctions();   // over memory streams
