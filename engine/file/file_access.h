// file_access.h - the replaceable file-access table, its dispatchers, and the streams
// that the loaders read through.
//
// Every file the engine reads goes through one table of twelve operations. The default
// is the archive-aware set (archive_access.h): a path whose folder is shipped as an archive
// is read from it, any other path from the plain file. A program may install its own table
// (the plain set of plain_file.h, for instance).
//
// One read contract for every stream (plain file, archive member, memory block), that of
// fread: a read of count elements of elementSize bytes takes the bytes that are there up to
// elementSize x count, returns the whole elements among them, and sets end of file when it
// got fewer bytes than asked. Seeks clamp their target to 0 and the size.
#pragma once

#include <cstdint>

#include "engine/api/file.h"  // GetFileStreamFunctions, GetMemStreamFunctions

#include "engine/file/file_system.h"

namespace pusher_engine {

// The value open returns: a pointer-sized handle, 0 meaning failure.
using FileAccessHandle = uintptr_t;
// A search handle: -1 when nothing matches.
using FileSearchHandle = intptr_t;

constexpr uint32_t kFilePathMax = 260;  // folder and name buffers of the file layer

struct FoundFileInfo {
    char name[260];      // the name alone, without its folder
    uint32_t directory;  // 1 for a folder
    uint32_t sizeLow;
    uint32_t sizeHigh;
    FileDate creationTime;
    FileDate writeTime;
};

struct FileAccessTable {
    FileAccessHandle (*open)(const char* path, int useCache, int spare, int asynchronous);  // 0 on failure
    int (*close)(FileAccessHandle file);
    int32_t (*tell)(FileAccessHandle file);                                                       // -1 for a bad handle
    int (*seek)(FileAccessHandle file, int32_t offset, int origin);                               // 0 / -1; origin 0 start, 1 here, 2 end
    uint32_t (*read)(void* buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file);  // elements
    int (*eof)(FileAccessHandle file);                                                            // non-zero once a read met the end
    int (*idleCheck)(FileAccessHandle file);                                                      // 1 when no asynchronous read is pending
    int (*setCurrentDir)(const char* path);
    int (*getCurrentDir)(char* buffer);                                       // buffer of kFilePathMax bytes
    FileSearchHandle (*findFirst)(const char* pattern, FoundFileInfo* info);  // -1 when nothing matches
    int (*findNext)(FileSearchHandle search, FoundFileInfo* info);            // 0 / -1
    int (*findClose)(FileSearchHandle search);                                // 0 / -1
};

// Copies the twelve pointers of table, or installs the archive-aware set for null. 0.
int SetFileAccessTable(const FileAccessTable* table);
// The table installed now (for code that calls slots without dispatcher, or keeps a copy).
const FileAccessTable& GetFileAccessTable();

// Dispatchers: each passes its arguments to one slot of the installed table.
FileAccessHandle FileAccessOpen(const char* path, int useCache, int spare, int asynchronous);
int FileAccessClose(FileAccessHandle file);
int32_t FileAccessTell(FileAccessHandle file);
int FileAccessSeek(FileAccessHandle file, int32_t offset, int origin);
uint32_t FileAccessRead(void* buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file);
int FileAccessEof(FileAccessHandle file);
int FileAccessIdleCheck(FileAccessHandle file);
int FileAccessGetCurrentDir(char* buffer);  // buffer of kFilePathMax bytes

// ---------------------------------------------------------------- streams
// StreamFunctions (engine/api/file.h): six operations over a stream handle, in the
// order of the table's slots 3, 4, 5, 6, 7, 2.

// A read-only stream over the caller's block (not copied, not owned).
struct MemStreamData {
    const uint8_t* data;
    uint32_t size;
    uint32_t position;  // 0..size
    uint32_t eof;
};
MemStreamData* OpenMemStream(const void* data, uint32_t size);  // null when the heap fails
int CloseMemStream(uintptr_t stream);                           // frees the record, not the data; 0
int32_t MemStreamTell(uintptr_t stream);
int MemStreamSeek(uintptr_t stream, int32_t offset, int origin);  // clamps; 0, -1 for an unknown origin
uint32_t MemStreamRead(void* buffer, uint32_t elementSize, uint32_t count, uintptr_t stream);
int MemStreamEof(uintptr_t stream);
int MemStreamIdleCheck(uintptr_t stream);  // always 1

// Helper of every seek: the target of (offset, origin) against position and size, clamped
// to 0..size; false for an unknown origin.
bool ClampSeekTarget(int32_t offset, int origin, uint32_t position, uint32_t size, uint32_t* target);

// Creates a new, empty file in the system's temporary folder (name prefix "tmp"), open for
// writing and not shared, and copies its full name into name (kFilePathMax bytes) when one
// is given. Returns the platform file handle, or null on any failure (then nothing is left
// behind). Windows only: the movie player hands the file to the platform's media code.
void* MakeTempFile(char* name);

}  // namespace pusher_engine
