// file_access.cpp - the installed file-access table, its dispatchers, and the stream tables.
#include "engine/file/file_access.h"

#include <cstring>

#include "engine/core/platform.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/archive_access.h"
#include "engine/file/paths.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Constant-initialised, so it is usable before any dynamic initialiser runs.
constexpr FileAccessTable kArchiveSet = {
    ArchiveFileOpen,
    ArchiveFileClose,
    ArchiveFileTell,
    ArchiveFileSeek,
    ArchiveFileRead,
    ArchiveFileEof,
    ArchiveFileIdleCheckByHandle,
    ArchiveSetCurrentDir,
    ArchiveGetCurrentDir,
    ArchiveFileFindOpen,
    ArchiveFileFindNext,
    ArchiveFileFindClose,
};
// Starts as a copy of the archive set, so an open works before SetFileAccessTable has ever been
// called. The dispatchers look their slot up here on each call, inside the lock, so a swap of
// tables cannot fall between choosing a slot and running it.
FileAccessTable g_table = kArchiveSet;

// The path routines resolve relative paths against the folder the installed table reports.
int CurrentFolderFromTable(char* buffer, std::size_t bufferSize) {
    // One byte longer than the slot may fill and zeroed first: a slot that writes nothing leaves
    // length 0, which becomes -1 below, and a name of the full 260 bytes still ends in a zero.
    char folder[kFilePathMax + 1] = {};
    FileAccessGetCurrentDir(folder);
    std::size_t length = std::strlen(folder);
    // The terminator needs room too: a folder of 10 characters fits a buffer of 11 bytes, not one
    // of 10.
    if (length == 0 || length + 1 > bufferSize) return -1;
    std::memcpy(buffer, folder, length + 1);
    return 0;
}

// A dynamic initialiser run for its side effect; the value itself carries nothing.
const bool g_providerInstalled = (SetCurrentFolderProvider(CurrentFolderFromTable), true);

// Files are read off the game thread too (the graphics restore's loads ahead, the movie
// decoder's thread through the file-stream set): the installed table's calls take turns, as
// the engine's own table keeps its open files and archives in shared tables.
PlatformLock* TableLock() {
    // Made by the first caller, whichever thread that is; the language runs a local static's
    // initialiser once, so even a call from another file's initialiser finds a lock.
    static PlatformLock* lock = PlatformCreateLock();
    return lock;
}

template <class Call>
auto Serialized(Call call) {
    PlatformEnterLock(TableLock());
    // The destructor gives the lock back after the return value has been built, so the result of
    // call() is complete before another thread gets its turn. It also lets call() return void.
    struct Leave {
        ~Leave() { PlatformLeaveLock(TableLock()); }
    } leave;
    return call();
}

MemStreamData* ToMemStream(uintptr_t stream) { return reinterpret_cast<MemStreamData*>(stream); }

// The file-stream set calls the dispatchers, so it always uses the table installed now.
int32_t FileStreamTell(uintptr_t s) { return FileAccessTell(s); }
int FileStreamSeek(uintptr_t s, int32_t offset, int origin) { return FileAccessSeek(s, offset, origin); }
uint32_t FileStreamRead(void* buffer, uint32_t size, uint32_t count, uintptr_t s) {
    return FileAccessRead(buffer, size, count, s);
}
int FileStreamEof(uintptr_t s) { return FileAccessEof(s); }
int FileStreamIdleCheck(uintptr_t s) { return FileAccessIdleCheck(s); }
int FileStreamClose(uintptr_t s) { return FileAccessClose(s); }

// The order is that of StreamFunctions, with close last, while FileAccessTable has close second.
const StreamFunctions kFileStreams = {FileStreamTell, FileStreamSeek, FileStreamRead,
                                      FileStreamEof, FileStreamIdleCheck, FileStreamClose};
const StreamFunctions kMemStreams = {MemStreamTell, MemStreamSeek, MemStreamRead,
                                     MemStreamEof, MemStreamIdleCheck, CloseMemStream};

}  // namespace

const FileAccessTable& GetArchiveFileAccessTable() { return kArchiveSet; }

int SetFileAccessTable(const FileAccessTable* table) {
    (void)g_providerInstalled;
    // Registered again because this may be called from another file's initialiser, before the one
    // above has run.
    SetCurrentFolderProvider(CurrentFolderFromTable);
    // The pointers are copied, so the caller's table need not outlive the call. Handles opened
    // earlier go to the new table's slots from here on.
    Serialized([&] { g_table = table ? *table : kArchiveSet; });
    return 0;
}

// Refers to the live table: a later SetFileAccessTable changes what the reference shows, so
// keeping the old set takes a copy.
const FileAccessTable& GetFileAccessTable() { return g_table; }

FileAccessHandle FileAccessOpen(const char* path, int useCache, int spare, int asynchronous) {
    return Serialized([&] { return g_table.open(path, useCache, spare, asynchronous); });
}
int FileAccessClose(FileAccessHandle file) {
    return Serialized([&] { return g_table.close(file); });
}
int32_t FileAccessTell(FileAccessHandle file) {
    return Serialized([&] { return g_table.tell(file); });
}
int FileAccessSeek(FileAccessHandle file, int32_t offset, int origin) {
    return Serialized([&] { return g_table.seek(file, offset, origin); });
}
uint32_t FileAccessRead(void* buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file) {
    return Serialized([&] { return g_table.read(buffer, elementSize, count, file); });
}
int FileAccessEof(FileAccessHandle file) {
    return Serialized([&] { return g_table.eof(file); });
}
int FileAccessIdleCheck(FileAccessHandle file) {
    return Serialized([&] { return g_table.idleCheck(file); });
}
int FileAccessGetCurrentDir(char* buffer) {
    return Serialized([&] { return g_table.getCurrentDir(buffer); });
}

// ---------------------------------------------------------------- the public file calls

}  // namespace pusher_engine

FileHandle OpenFileToRead(const char* path) { return path ? FileAccessOpen(path, 0, 1, 0) : 0; }
int CloseFileHandle(FileHandle file) { return file ? FileAccessClose(file) : -1; }
// With elements of one byte, the element count that comes back is a byte count.
uint32_t ReadFromFile(FileHandle file, void* buffer, uint32_t size) {
    return file && buffer ? FileAccessRead(buffer, 1, size, file) : 0;
}
int SeekFile(FileHandle file, int32_t offset, int origin) { return file ? FileAccessSeek(file, offset, origin) : -1; }
int32_t TellFile(FileHandle file) { return file ? FileAccessTell(file) : -1; }
int CheckFileEnd(FileHandle file) { return file && FileAccessEof(file) ? 1 : 0; }

int32_t GetFileLength(FileHandle file) {
    if (!file) return -1;
    // One turn of the lock, so that no other reader sees the position at the end.
    return Serialized([&]() -> int32_t {
        // Calls the slots directly, as the lock is already held. For a 100-byte file at position
        // 40: tell gives 40, the seek goes to the end, tell gives 100, and the last seek returns
        // to 40.
        const int32_t here = g_table.tell(file);
        if (here < 0 || g_table.seek(file, 0, 2) != 0) return -1;
        const int32_t size = g_table.tell(file);
        g_table.seek(file, here, 0);
        return size;
    });
}

const StreamFunctions* GetFileStreamFunctions() { return &kFileStreams; }
const StreamFunctions* GetMemStreamFunctions() { return &kMemStreams; }

namespace pusher_engine {

bool ClampSeekTarget(int32_t offset, int origin, uint32_t position, uint32_t size, uint32_t* target) {
    int64_t base;
    switch (origin) {
        case 0:
            base = 0;
            break;
        case 1:
            base = position;
            break;
        case 2:
            base = size;
            break;
        default:
            return false;
    }
    // Summed in 64 bits, so neither a negative result nor one past 32 bits wraps before the clamp.
    // With size 100, offset -10 from position 4 gives -6 and becomes 0; offset 5 from the end
    // gives 105 and becomes 100.
    int64_t wanted = base + offset;
    *target = wanted < 0 ? 0 : wanted > int64_t(size) ? size
                                                      : uint32_t(wanted);
    return true;
}

// ---------------------------------------------------------------- memory streams
MemStreamData* OpenMemStream(const void* data, uint32_t size) {
    auto* s = static_cast<MemStreamData*>(TrackedAlloc(sizeof(MemStreamData), __FILE__, __LINE__));
    if (!s) return nullptr;
    s->data = static_cast<const uint8_t*>(data);
    // A null block becomes an empty stream, so no read ever reaches the null pointer.
    s->size = data ? size : 0;
    s->position = 0;
    s->eof = 0;
    return s;
}

int CloseMemStream(uintptr_t stream) {
    TrackedFree(ToMemStream(stream));
    return 0;
}

int32_t MemStreamTell(uintptr_t stream) {
    MemStreamData* s = ToMemStream(stream);
    return s ? int32_t(s->position) : -1;
}

int MemStreamSeek(uintptr_t stream, int32_t offset, int origin) {
    MemStreamData* s = ToMemStream(stream);
    // The position is passed by value and also receives the target; an unknown origin leaves it,
    // and the end-of-file flag, unchanged.
    if (!s || !ClampSeekTarget(offset, origin, s->position, s->size, &s->position)) return -1;
    s->eof = 0;
    return 0;
}

uint32_t MemStreamRead(void* buffer, uint32_t elementSize, uint32_t count, uintptr_t stream) {
    MemStreamData* s = ToMemStream(stream);
    // Also keeps the division at the end from dividing by zero. The end-of-file flag stays as it
    // was.
    if (!s || !buffer || elementSize == 0 || count == 0) return 0;
    // 64 bits, as 65536 elements of 65536 bytes would wrap to 0 in 32.
    const uint64_t wanted = uint64_t(elementSize) * count;
    // Cannot go below zero, since seeks clamp the position to the size and reads advance it by no
    // more than what is left.
    const uint32_t left = s->size - s->position;
    const uint32_t bytes = wanted < left ? uint32_t(wanted) : left;
    if (bytes) std::memcpy(buffer, s->data + s->position, bytes);
    s->position += bytes;
    // A read that ends exactly at the end leaves the flag clear; the next one, finding nothing,
    // sets it.
    s->eof = bytes < wanted ? 1 : 0;
    // With 10 bytes left, asking for 3 elements of 4 copies all 10, sets end of file and returns
    // 2; the position moves past the partial element too.
    return bytes / elementSize;
}

int MemStreamEof(uintptr_t stream) {
    MemStreamData* s = ToMemStream(stream);
    return s ? int(s->eof) : 0;
}

int MemStreamIdleCheck(uintptr_t) { return 1; }

}  // namespace pusher_engine
