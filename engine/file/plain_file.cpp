// plain_file.cpp - plain files and their read thread (see plain_file.h).
//
// Protocol between the game thread and a file's read thread: the finish event is the token
// of the record. The game thread writes a command only while it is signalled (it waits for
// it first), resets it and sets the request event; the thread carries the command out and
// signals finish again. Position, end flag and size belong to the game thread; the
// thread's platform file (opened by the game thread before the thread starts) belongs to
// the read thread while it carries out a command or reads ahead, and to the game thread's
// synchronous reads otherwise: they take it while the thread is idle, kept apart from
// the read-ahead by the cache's filling flag, instead of waiting for a hand-over.
//
// The cache is a ring with one reader and one writer: the game thread takes bytes at its
// head, the read thread appends read-ahead at its tail. A read the cache holds whole is
// served on the game thread without a lock (a copy and two atomic indices, as a buffered
// stdio read); the tail's release publishes the bytes behind it, the head's release gives
// the taken room back. Everything else that touches the cache (a fill's start and end, a
// seek, a refill on the game thread, a command) holds the cache's lock, and the game thread
// rewinds the ring only while no fill is in flight (the filling flag).
#include "engine/file/file_internal.h"
#include "engine/file/plain_file.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/tracked_heap.h"

namespace pusher_engine {

namespace {

// Reads and opens of the platform's files, counted so that tests can see what a pattern of
// calls costs.
std::atomic<uint64_t> g_systemReads{0}, g_systemOpens{0};

bool CountedRead(OsFile* file, void* buffer, uint32_t size, uint32_t* done) {
    g_systemReads.fetch_add(1, std::memory_order_relaxed);
    return OsReadFile(file, buffer, size, done);
}

// A manual-reset event with a timed wait and a test that does not wait. The state is
// mirrored in an atomic flag, so that a wait on a signalled event (every small read) and
// the test take no lock; the flag's release and acquire order what was written before Set.
class ManualEvent {
public:
    explicit ManualEvent(bool signalled) : set_(signalled), flag_(signalled) {}
    void Set() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        flag_.store(true, std::memory_order_release);
        cv_.notify_all();
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = false;
        flag_.store(false, std::memory_order_release);
    }
    void Wait() {
        if (flag_.load(std::memory_order_acquire)) return;
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return set_; });
    }
    bool WaitFor(uint32_t milliseconds) {
        if (flag_.load(std::memory_order_acquire)) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; });
    }
    bool IsSet() { return flag_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
    std::atomic<bool> flag_;
};

enum Command : uint32_t { kCommandClose = 1,
                          kCommandRead = 2,
                          kCommandEnd = 4 };

constexpr uint32_t kCacheWaitMs = 100;

std::atomic<uint32_t> g_readDelay{0};  // SetPlainFileReadDelay

// Reads of a file without read thread that the caller's buffer could not hold whole go
// through a buffer of this size, as stdio's do: a program reading a file a field at a time
// would otherwise pay a system call a field.
constexpr uint32_t kPlainReadBuffer = 16384;
// The buffer's first fill is read as such a file opens: a file it holds whole needs neither a
// question for its size (a short read gives it) nor a read later. An open that is closed
// unread would copy bytes for nothing, so after one the next open asks for the size alone
// (a program that looks whether files are there does so file after file).
std::atomic<bool> g_lastClosedUnread{false};
constexpr uint32_t kUnknownPointer = 0xFFFFFFFFu;

// A record's plain values, set afresh for every file (a kept record is reused as it is,
// with these given their first values again).
struct PlainFileValues {
    OsFile* file = nullptr;  // only for a file without read thread
    // Its buffer (behind the record, or allocated at the first read that needs it): bytes
    // [bufferStart, bufferStart + bufferBytes) of the file. Seeks only move the position; the
    // platform's file pointer is moved when a read needs it elsewhere (filePointer: where it is).
    uint8_t* buffer = nullptr;
    uint32_t bufferStart = 0;
    uint32_t bufferBytes = 0;
    uint32_t filePointer = 0;
    bool threaded = false;
    bool useCache = false;
    bool asynchronous = false;
    int8_t spare = -1;  // the spare slot it lies in, or -1 when it came from the heap
    bool readAsked = false;
    uint32_t eof = 0;
    uint32_t position = 0;
    uint32_t size = 0;
    uint32_t lastReadBytes = 0;

    // An asynchronous read in flight (game thread side).
    bool pending = false;
    uint32_t pendingOffset = 0;
    uint32_t pendingLength = 0;

    OsFile* threadFile = nullptr;
    uint32_t command = 0;

    // The current command's arguments; the thread writes readDone back.
    uint8_t* readDestination = nullptr;
    uint32_t readOffset = 0;
    uint32_t readLength = 0;
    uint32_t readDone = 0;

    // Read-ahead cache: a ring of kPlainFileCacheSize bytes. Stream index i (counted from the
    // last rewind) is the file's byte cacheBase + i, at cache[i % size]; [head, tail) is held.
    uint8_t* cache = nullptr;
    uint32_t cacheBase = 0;  // rewound under the lock, with no fill in flight
    bool filling = false;    // a read-ahead is writing behind the tail outside the lock
};

// The values, and what a read thread and its cache work with: a file without read thread
// leaves these as they were made, so a kept record needs them made once.
struct PlainFileRecord : PlainFileValues {
    std::thread thread;
    ManualEvent request{false};
    ManualEvent finish{true};
    std::mutex cacheMutex;
    std::atomic<uint32_t> cacheHead{0};  // moved by the reader: the game thread, or a command it waits for
    std::atomic<uint32_t> cacheTail{0};  // written under the lock
    std::condition_variable fillDone;
};

PlainFileRecord* ToRecord(FileAccessHandle handle) { return reinterpret_cast<PlainFileRecord*>(handle); }

// Room for a few records of files read on the caller's thread, each with its read buffer,
// kept for reuse: a program opens such files one or two at a time, and an open and close
// then costs no allocation. A slot is taken by its flag, from any thread; when all are in
// use the record comes from the heap.
constexpr int kSpareRecords = 4;
struct SpareRecord {
    std::atomic<bool> taken{false};
    bool made = false;  // its record was made once, and is kept (by the slot's holder)
    alignas(PlainFileRecord) uint8_t storage[sizeof(PlainFileRecord) + kPlainReadBuffer];
};
SpareRecord g_spareRecords[kSpareRecords];

// A record, with its read buffer behind it when withBuffer says so (one block for the two).
PlainFileRecord* NewRecord(bool withBuffer) {
    if (withBuffer) {
        for (int i = 0; i < kSpareRecords; ++i) {
            SpareRecord& slot = g_spareRecords[i];
            if (slot.taken.load(std::memory_order_relaxed) || slot.taken.exchange(true, std::memory_order_acquire)) continue;
            PlainFileRecord* r;
            if (slot.made) {
                r = std::launder(reinterpret_cast<PlainFileRecord*>(slot.storage));
                static_cast<PlainFileValues&>(*r) = PlainFileValues();
            } else {
                r = new (slot.storage) PlainFileRecord;
                slot.made = true;
            }
            r->buffer = reinterpret_cast<uint8_t*>(r + 1);
            r->spare = int8_t(i);
            return r;
        }
    }
    void* memory = TrackedAlloc(sizeof(PlainFileRecord) + (withBuffer ? kPlainReadBuffer : 0), __FILE__, __LINE__);
    if (!memory) return nullptr;
    auto* r = new (memory) PlainFileRecord;
    if (withBuffer) r->buffer = reinterpret_cast<uint8_t*>(r + 1);
    return r;
}

void DeleteRecord(PlainFileRecord* record) {
    TrackedFree(record->cache);
    if (record->buffer != reinterpret_cast<uint8_t*>(record + 1)) TrackedFree(record->buffer);
    if (record->spare >= 0) {
        // Kept for the next file: only files without read thread lie there.
        g_spareRecords[record->spare].taken.store(false, std::memory_order_release);
        return;
    }
    record->~PlainFileRecord();
    TrackedFree(record);
}

// ---------------------------------------------------------------- the cache ring
constexpr uint32_t kCacheMask = kPlainFileCacheSize - 1;
static_assert((kPlainFileCacheSize & kCacheMask) == 0, "the cache ring's size is a power of two");

// Copies bytes from stream index `from` of the ring (across its end when they wrap).
void CopyFromRing(const PlainFileRecord* r, uint32_t from, void* destination, uint32_t bytes) {
    const uint32_t at = from & kCacheMask, first = bytes < kPlainFileCacheSize - at ? bytes : kPlainFileCacheSize - at;
    std::memcpy(destination, r->cache + at, first);
    if (bytes > first) std::memcpy(static_cast<uint8_t*>(destination) + first, r->cache, bytes - first);
}

// Takes up to bytes from the head when the head is the file's byte at offset; the count
// taken. The caller is the game thread, or the read thread while the game thread waits.
uint32_t TakeFromHead(PlainFileRecord* r, uint32_t offset, void* destination, uint32_t bytes) {
    const uint32_t head = r->cacheHead.load(std::memory_order_relaxed);
    const uint32_t held = r->cacheTail.load(std::memory_order_acquire) - head;
    if (offset != r->cacheBase + head || held == 0) return 0;
    const uint32_t n = bytes < held ? bytes : held;
    CopyFromRing(r, head, destination, n);
    r->cacheHead.store(head + n, std::memory_order_release);
    return n;
}

// Rewinds the ring to an empty one at the file's byte offset; under the lock, no fill in flight.
void RestartCache(PlainFileRecord* r, uint32_t offset) {
    r->cacheBase = offset;
    r->cacheHead.store(0, std::memory_order_relaxed);
    r->cacheTail.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------- the read thread
void FillCacheAhead(PlainFileRecord* r) {
    uint32_t tail, room, fileOffset;
    {
        std::lock_guard<std::mutex> lock(r->cacheMutex);
        if (r->filling) return;
        // The acquire orders the game thread's copies out of the room before our writes into it.
        const uint32_t head = r->cacheHead.load(std::memory_order_acquire);
        tail = r->cacheTail.load(std::memory_order_relaxed);
        room = kPlainFileCacheSize - (tail - head);
        if (room == 0) return;  // full
        fileOffset = r->cacheBase + tail;
        r->filling = true;
    }
    // The game thread only takes bytes before the tail, and the head only moves on, so the
    // room behind the tail is ours while we read; in two pieces when it wraps.
    uint32_t done = 0;
    if (OsSeekFile(r->threadFile, fileOffset)) {
        const uint32_t at = tail & kCacheMask, first = room < kPlainFileCacheSize - at ? room : kPlainFileCacheSize - at;
        CountedRead(r->threadFile, r->cache + at, first, &done);
        uint32_t more = 0;
        if (done == first && room > first) CountedRead(r->threadFile, r->cache, room - first, &more);
        done += more;
    }
    std::lock_guard<std::mutex> lock(r->cacheMutex);
    r->cacheTail.store(tail + done, std::memory_order_release);
    r->filling = false;
    r->fillDone.notify_all();
}

void ThreadRead(PlainFileRecord* r) {
    uint8_t* destination = r->readDestination;
    uint32_t offset = r->readOffset;
    uint32_t length = r->readLength;
    uint32_t done = 0;
    std::unique_lock<std::mutex> lock(r->cacheMutex);
    if (r->cache) {
        // The game thread waits for this command, so the head is ours to move meanwhile.
        const uint32_t n = TakeFromHead(r, offset, destination, length);
        destination += n;
        offset += n;
        length -= n;
        done += n;
    }
    if (length > 0) {
        uint32_t got = 0;
        if (OsSeekFile(r->threadFile, offset)) CountedRead(r->threadFile, destination, length, &got);
        done += got;
        if (r->cache) RestartCache(r, offset + got);
    }
    r->readDone = done;
}

void ReadThreadMain(PlainFileRecord* r) {
    // Not straight after the start: a caller reading at once fills the cache itself rather
    // than wait for this thread's turn on a busy machine.
    bool commandDone = false;
    for (;;) {
        if (r->cache) {
            // Read ahead as soon as a command is done, even when the next one is already
            // waiting: a caller reading small pieces back to back would otherwise find the
            // cache empty after every read and hand each one to this thread. Then top up
            // every 100 ms while idle.
            if (commandDone && r->threadFile) FillCacheAhead(r);
            while (!r->request.WaitFor(kCacheWaitMs))
                if (r->threadFile) FillCacheAhead(r);
        } else {
            r->request.Wait();
        }
        r->request.Reset();
        r->finish.Reset();
        commandDone = true;
        switch (r->command) {
            case kCommandClose:
                OsCloseFile(r->threadFile);
                r->threadFile = nullptr;
                break;
            case kCommandRead:
                if (uint32_t delay = g_readDelay.load()) PlatformSleep(delay);
                ThreadRead(r);
                break;
            case kCommandEnd:
                OsCloseFile(r->threadFile);
                r->threadFile = nullptr;
                r->finish.Set();
                return;
        }
        r->finish.Set();
    }
}

// ---------------------------------------------------------------- game thread side
// Waits until the thread holds no command, then hands this one over.
void HandOver(PlainFileRecord* r, uint32_t command) {
    r->finish.Wait();
    r->command = command;
    r->finish.Reset();
    r->request.Set();
}

// Takes note of an asynchronous read that has finished: a read that came up short moves
// the position back to where its bytes ended and sets the end flag.
void SettlePending(PlainFileRecord* r) {
    if (!r->pending) return;
    r->pending = false;
    r->lastReadBytes = r->readDone;
    if (r->readDone < r->pendingLength) {
        r->position = r->pendingOffset + r->readDone;
        r->eof = 1;
    }
}

// Serves a read the cache holds whole on the game thread, without the lock; the read thread
// holds no command (the caller waited for it), at most appending read-ahead behind the tail.
bool TakeFromCache(PlainFileRecord* r, void* buffer, uint32_t bytes) {
    if (!r->cache) return false;
    const uint32_t head = r->cacheHead.load(std::memory_order_relaxed);
    if (r->position != r->cacheBase + head || r->cacheTail.load(std::memory_order_acquire) - head < bytes) return false;
    CopyFromRing(r, head, buffer, bytes);
    r->cacheHead.store(head + bytes, std::memory_order_release);
    return true;
}

// A synchronous read that the cache does not hold whole, served on the game thread. The
// read thread holds no command (the caller waited for it) and its read-ahead is kept
// apart by the filling flag, so its platform file is free: the cache is refilled here
// instead of by a hand-over, which on a busy machine waits for the thread's turn.
uint32_t ReadThroughCacheHere(PlainFileRecord* r, uint8_t* buffer, uint32_t bytes) {
    std::unique_lock<std::mutex> lock(r->cacheMutex);
    r->fillDone.wait(lock, [r] { return !r->filling; });
    uint32_t done = TakeFromHead(r, r->position, buffer, bytes);
    if (done == bytes) return done;
    const uint32_t offset = r->position + done, left = bytes - done;
    uint32_t got = 0;
    if (left >= kPlainFileCacheSize / 2) {  // a large read goes straight to its buffer
        if (OsSeekFile(r->threadFile, offset)) CountedRead(r->threadFile, buffer + done, left, &got);
        RestartCache(r, offset + got);
        return done + got;
    }
    RestartCache(r, offset);
    if (OsSeekFile(r->threadFile, offset)) CountedRead(r->threadFile, r->cache, kPlainFileCacheSize, &got);
    const uint32_t n = left < got ? left : got;
    std::memcpy(buffer + done, r->cache, n);
    r->cacheHead.store(n, std::memory_order_relaxed);
    r->cacheTail.store(got, std::memory_order_release);
    return done + n;
}

// Reads bytes at offset of a file without read thread straight into to, moving the
// platform's file pointer there first when it is elsewhere; the bytes read (0 on failure).
uint32_t ReadDirect(PlainFileRecord* r, uint32_t offset, uint8_t* to, uint32_t bytes) {
    uint32_t got = 0;
    if (r->filePointer != offset && !OsSeekFile(r->file, offset)) {
        r->filePointer = kUnknownPointer;
        return 0;
    }
    if (!CountedRead(r->file, to, bytes, &got)) {
        r->filePointer = kUnknownPointer;
        return 0;
    }
    r->filePointer = offset + got;
    return got;
}

// A read of a file without read thread at its position: from the buffer as far as it holds
// the bytes, then from the file. What is left goes through the buffer unless it is as large
// as the buffer or takes the file to its end (nothing after it would be served from there).
uint32_t ReadBuffered(PlainFileRecord* r, uint8_t* to, uint32_t bytes) {
    uint32_t done = 0;
    const uint32_t at = r->position - r->bufferStart;
    if (r->position >= r->bufferStart && at < r->bufferBytes) {
        done = bytes < r->bufferBytes - at ? bytes : r->bufferBytes - at;
        std::memcpy(to, r->buffer + at, done);
        if (done == bytes) return done;
    }
    const uint32_t from = r->position + done, left = bytes - done;
    if (left >= kPlainReadBuffer || left >= r->size - from) return done + ReadDirect(r, from, to + done, left);
    if (!r->buffer) {
        r->buffer = static_cast<uint8_t*>(TrackedAlloc(kPlainReadBuffer, __FILE__, __LINE__));
        if (!r->buffer) return done + ReadDirect(r, from, to + done, left);
    }
    const uint32_t fill = r->size - from < kPlainReadBuffer ? r->size - from : kPlainReadBuffer;
    r->bufferStart = from;
    r->bufferBytes = ReadDirect(r, from, r->buffer, fill);
    const uint32_t n = left < r->bufferBytes ? left : r->bufferBytes;
    std::memcpy(to + done, r->buffer, n);
    return done + n;
}

void WaitIdle(PlainFileRecord* r) {
    if (!r->threaded) return;
    r->finish.Wait();
    SettlePending(r);
}

void EndThread(PlainFileRecord* r) {
    if (r->thread.joinable()) r->thread.join();
}

void FillFoundInfo(const OsFindData& data, FoundFileInfo* info) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->name, data.name, sizeof info->name - 1);
    info->directory = (data.attributes & 0x10) ? 1 : 0;
    info->sizeLow = uint32_t(data.size);
    info->sizeHigh = uint32_t(data.size >> 32);
    OsFileTimeToLocalDate(data.creationTime, &info->creationTime);
    OsFileTimeToLocalDate(data.writeTime, &info->writeTime);
}

// The size as the 32-bit positions can reach it.
uint32_t ClampedSize(uint64_t size) { return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size); }

}  // namespace

FileAccessHandle PlainFileOpen(const char* path, int useCache, int /*spare*/, int asynchronous) {
    if (!path || std::strlen(path) >= kFilePathMax) return 0;
    const bool threaded = useCache || asynchronous;
    // A file read on the caller's thread gets its buffer with the record (when memory for
    // both cannot be had, the record alone reads without it).
    PlainFileRecord* r = threaded ? nullptr : NewRecord(true);
    if (!r) r = NewRecord(false);
    if (!r) return 0;
    r->useCache = useCache != 0;
    r->asynchronous = asynchronous != 0;
    r->threaded = threaded;

    uint64_t size = 0;
    g_systemOpens.fetch_add(1, std::memory_order_relaxed);
    if (!r->threaded) {
        // The buffer's first fill is read as the file opens (see g_lastClosedUnread).
        uint32_t head = 0;
        const bool readNow = r->buffer && !g_lastClosedUnread.load(std::memory_order_relaxed);
        r->file = OsOpenFileForRead(path, 1, &size, r->buffer, readNow ? kPlainReadBuffer : 0, &head);
        if (head) g_systemReads.fetch_add(1, std::memory_order_relaxed);
        if (!r->file) {
            DeleteRecord(r);
            return 0;
        }
        r->size = ClampedSize(size);
        r->bufferBytes = head < r->size ? head : r->size;
        r->filePointer = head;
        return reinterpret_cast<FileAccessHandle>(r);
    }
    OsFile* file = OsOpenFileForRead(path, 1, &size);
    if (!file) {
        DeleteRecord(r);
        return 0;
    }
    r->size = ClampedSize(size);
    OsCloseFile(file);

    if (r->useCache) {
        r->cache = static_cast<uint8_t*>(TrackedAlloc(kPlainFileCacheSize, __FILE__, __LINE__));
        if (!r->cache) {
            DeleteRecord(r);
            LogAdd("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return 0;
        }
    }
    // The thread's file, opened here and handed over with the thread's start, so that the
    // open does not wait for the new thread to be scheduled.
    r->threadFile = OsOpenFileForRead(path, 0);
    if (!r->threadFile) {
        DeleteRecord(r);
        LogAdd("ファイルのオープンに失敗しました\n");
        return 0;
    }
    try {
        r->thread = std::thread(ReadThreadMain, r);
    } catch (const std::system_error&) {
        OsCloseFile(r->threadFile);
        DeleteRecord(r);
        LogAdd("ファイルアクセス専用スレッドの作成に失敗しました\n");
        return 0;
    }
    return reinterpret_cast<FileAccessHandle>(r);
}

int PlainFileClose(FileAccessHandle handle) {
    PlainFileRecord* r = ToRecord(handle);
    if (!r) return -1;
    if (r->threaded) {
        HandOver(r, kCommandEnd);
        r->finish.Wait();
        EndThread(r);
    } else {
        OsCloseFile(r->file);
        g_lastClosedUnread.store(!r->readAsked, std::memory_order_relaxed);
    }
    DeleteRecord(r);
    return 0;
}

int32_t PlainFileTell(FileAccessHandle handle) {
    PlainFileRecord* r = ToRecord(handle);
    return r ? int32_t(r->position) : -1;
}

int PlainFileSeek(FileAccessHandle handle, int32_t offset, int origin) {
    PlainFileRecord* r = ToRecord(handle);
    if (!r) return -1;
    WaitIdle(r);
    uint32_t target;
    if (!ClampSeekTarget(offset, origin, r->position, r->size, &target)) return -1;
    if (r->cache) {
        // Every read names its offset, so the thread's file needs no seek; the cache starts
        // again at the target once a read-ahead in flight has landed.
        std::unique_lock<std::mutex> lock(r->cacheMutex);
        r->fillDone.wait(lock, [r] { return !r->filling; });
        RestartCache(r, target);
    }
    r->position = target;
    r->eof = 0;
    return 0;
}

uint32_t PlainFileRead(void* buffer, uint32_t elementSize, uint32_t count, FileAccessHandle handle) {
    PlainFileRecord* r = ToRecord(handle);
    if (!r || elementSize == 0 || count == 0 || !buffer) return 0;
    r->readAsked = true;
    if (!r->threaded) {
        // A read its buffer holds whole, the common case of a file read field by field.
        const uint64_t wanted = uint64_t(elementSize) * count;
        const uint32_t at = r->position - r->bufferStart;
        if (r->position >= r->bufferStart && at < r->bufferBytes && wanted <= r->bufferBytes - at) {
            std::memcpy(buffer, r->buffer + at, size_t(wanted));
            r->position += uint32_t(wanted);
            r->lastReadBytes = uint32_t(wanted);
            return count;
        }
    }
    WaitIdle(r);
    if (r->position >= r->size) {
        r->eof = 1;
        r->lastReadBytes = 0;
        return 0;
    }
    const uint64_t wanted = uint64_t(elementSize) * count;
    const uint32_t left = r->size - r->position;
    const uint32_t bytes = wanted < left ? uint32_t(wanted) : left;

    uint32_t got = 0;
    if (TakeFromCache(r, buffer, bytes)) {
        got = bytes;
    } else if (r->cache && !r->asynchronous && r->threadFile) {
        got = ReadThroughCacheHere(r, static_cast<uint8_t*>(buffer), bytes);
    } else if (!r->threaded) {
        got = ReadBuffered(r, static_cast<uint8_t*>(buffer), bytes);
    } else {
        r->readDestination = static_cast<uint8_t*>(buffer);
        r->readOffset = r->position;
        r->readLength = bytes;
        HandOver(r, kCommandRead);
        if (r->asynchronous) {
            // The bytes arrive later; a short read is settled by the idle check.
            r->pending = true;
            r->pendingOffset = r->position;
            r->pendingLength = bytes;
            got = bytes;
        } else {
            r->finish.Wait();
            got = r->readDone;
        }
    }
    r->lastReadBytes = got;
    r->position += got;
    if (got < wanted) r->eof = 1;
    return got / elementSize;
}

uint32_t PlainFileReadAt(FileAccessHandle handle, uint32_t offset, void* buffer, uint32_t bytes) {
    PlainFileRecord* r = ToRecord(handle);
    if (!r || !buffer || bytes == 0) return 0;
    r->readAsked = true;
    WaitIdle(r);
    OsFile* file = r->threaded ? r->threadFile : r->file;
    if (r->cache || !file) {
        // The read thread shares the platform file with its read-ahead: hand the read over.
        if (uint32_t(r->position) != offset && PlainFileSeek(handle, int32_t(offset), 0) != 0) return 0;
        PlainFileRead(buffer, 1, bytes, handle);
        WaitIdle(r);
        return r->lastReadBytes;
    }
    // The thread is idle and, without a cache, touches its file only for a command: the
    // read runs here, without the two hand-overs a seek and a read would cost.
    uint32_t got = 0;
    if (offset < r->size) {
        const uint32_t n = bytes < r->size - offset ? bytes : r->size - offset;
        if (!r->threaded) {
            r->position = offset;
            got = ReadBuffered(r, static_cast<uint8_t*>(buffer), n);
        } else if (!OsSeekFile(file, offset) || !CountedRead(file, buffer, n, &got)) {
            got = 0;
        }
    }
    r->position = offset + got;
    r->lastReadBytes = got;
    r->eof = got < bytes ? 1 : 0;
    return got;
}

int PlainFileEof(FileAccessHandle handle) {
    PlainFileRecord* r = ToRecord(handle);
    return r && r->eof ? -1 : 0;
}

int PlainFileIdleCheck(FileAccessHandle handle) {
    PlainFileRecord* r = ToRecord(handle);
    if (!r || !r->threaded) return 1;
    if (!r->finish.IsSet()) return 0;
    SettlePending(r);
    return 1;
}

int PlainSetCurrentDir(const char* path) { return path && OsSetCurrentDir(path) ? 1 : 0; }

int PlainGetCurrentDir(char* buffer) { return buffer ? int(OsGetCurrentDir(buffer, kFilePathMax)) : 0; }

FileSearchHandle PlainFindFirst(const char* pattern, FoundFileInfo* info) {
    if (!pattern) return -1;
    OsFindData data;
    OsSearch* search = OsFindFirst(pattern, &data);
    if (!search) return -1;
    FillFoundInfo(data, info);
    return reinterpret_cast<FileSearchHandle>(search);
}

int PlainFindNext(FileSearchHandle search, FoundFileInfo* info) {
    if (search == -1 || search == 0) return -1;
    OsFindData data;
    if (!OsFindNext(reinterpret_cast<OsSearch*>(search), &data)) return -1;
    FillFoundInfo(data, info);
    return 0;
}

int PlainFindClose(FileSearchHandle search) {
    if (search == -1 || search == 0) return -1;
    return OsFindClose(reinterpret_cast<OsSearch*>(search)) ? 0 : -1;
}

const FileAccessTable& GetPlainFileAccessTable() {
    static const FileAccessTable table = {
        PlainFileOpen,
        PlainFileClose,
        PlainFileTell,
        PlainFileSeek,
        PlainFileRead,
        PlainFileEof,
        PlainFileIdleCheck,
        PlainSetCurrentDir,
        PlainGetCurrentDir,
        PlainFindFirst,
        PlainFindNext,
        PlainFindClose,
    };
    return table;
}

uint32_t PlainFileSize(FileAccessHandle handle) {
    PlainFileRecord* r = ToRecord(handle);
    return r ? r->size : 0;
}

uint32_t PlainFileLastReadBytes(FileAccessHandle handle) {
    PlainFileRecord* r = ToRecord(handle);
    return r ? r->lastReadBytes : 0;
}

void SetPlainFileReadDelay(uint32_t milliseconds) { g_readDelay.store(milliseconds); }

uint64_t PlainFileSystemReads() { return g_systemReads.load(std::memory_order_relaxed); }
uint64_t PlainFileOpenAttempts() { return g_systemOpens.load(std::memory_order_relaxed); }

}  // namespace pusher_engine
