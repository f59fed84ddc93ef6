// tracked_heap.cpp - the engine's heap: headers, the list of live blocks, the dump.
//
// Memory comes from the platform's process heap. Every operation holds the
// heap's re-entrant lock; its log calls run inside it (the log never waits on
// the heap while holding its own lock).
#include "engine/core/tracked_heap.h"

#include "engine/core/core_internal.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/platform.h"

namespace pusher_engine {

namespace {

// Hands out memory with a header in front of each block and keeps the live blocks on one doubly
// linked list that runs from a sentinel to the newest. Allocation requests the caller's size plus
// the header, stamps it, links it at the tail and raises the totals; freeing undoes this, and
// resizing repairs the neighbours' links after a move. Whoever changes a linked header's fields
// must refresh its second copy afterwards, because the check reports a header whose two halves
// differ. The lock guards all of this state, and being re-entrant it lets a failing allocation
// call the dump and the check while holding it.
struct HeapState {
    TrackedBlockHeader sentinel = {};    // never handed out; the head of the live list
    TrackedBlockHeader* tail = nullptr;  // the newest block; null before the first allocation
    int64_t totalSize = 0;
    int64_t peakSize = 0;  // the most totalSize reached since the last TakeTrackedAllocPeak
    int count = 0;
    uint16_t counter = 0;
    TrackedHeapGate gate = nullptr;  // asked before each platform request; true fails it
};

HeapState g_heap;

// Created on first use, so an allocation made by a static initializer in another file already
// finds a lock. C++ runs the initializer once even when several threads arrive together.
PlatformLock* HeapLock() {
    static PlatformLock* lock = PlatformCreateLock();
    return lock;
}

// Holds the lock to the end of the enclosing scope, so early returns release it too. A copy would
// leave the lock a second time, hence the deleted copy operations.
class HeapGuard {
public:
    HeapGuard() { PlatformEnterLock(HeapLock()); }
    ~HeapGuard() { PlatformLeaveLock(HeapLock()); }
    HeapGuard(const HeapGuard&) = delete;
    HeapGuard& operator=(const HeapGuard&) = delete;
};

TrackedBlockHeader* HeaderOf(void* block) {
    return reinterpret_cast<TrackedBlockHeader*>(static_cast<char*>(block) - kTrackedHeaderSize);
}

void* BlockOf(TrackedBlockHeader* header) { return reinterpret_cast<char*>(header) + kTrackedHeaderSize; }

// Copies raw bytes, padding included, because CheckTrackedAllocs compares raw bytes;
// member-by-member assignment could leave the padding different. Null is accepted because the
// newest block has no next neighbour.
void RefreshCopy(TrackedBlockHeader* header) {
    if (header != nullptr) std::memcpy(&header->copy, &header->fields, sizeof header->fields);
}

// Asked once per platform request and only after the size check, so a gate that counts its calls
// counts requests that would really reach the platform.
bool GateRefuses() { return g_heap.gate != nullptr && g_heap.gate(); }

void* HeapAllocate(size_t bytes) { return GateRefuses() ? nullptr : PlatformHeapAlloc(bytes); }

void* HeapResize(void* memory, size_t oldBytes, size_t newBytes) {
    return GateRefuses() ? nullptr : PlatformHeapRealloc(memory, oldBytes, newBytes);
}

// Name, line and a fresh allocation number, as each allocation records them.
void StampHeader(TrackedBlockFields& fields, const char* file, int line) {
    std::memset(fields.file, 0, sizeof fields.file);
    if (file != nullptr) {
        size_t length = std::strlen(file);
        // Keeps the end of a long path: 20 characters are copied from offset 5. The 16th byte
        // stays zero from the memset and terminates the name.
        const char* tail = length > 15 ? file + (length - 15) : file;
        std::memcpy(fields.file, tail, std::strlen(tail));
    }
    fields.line = line;
    // A resize takes a new number as well, so the number identifies the latest allocation or
    // resize of the block.
    fields.number = g_heap.counter++;
}

// Must run before the header size is added: a size near the top of size_t would otherwise wrap to
// a small request. What passes also fits the header's 32-bit size field.
bool RefuseSize(size_t size, const char* what, const char* file, int line) {
    if (size <= kTrackedMaxSize) return false;
    LogPrintf("%s : 確保サイズが大きすぎます  size:%zu  file:%s  line:%d", what, size, file != nullptr ? file : "", line);
    return true;
}

// One block's dump line: sizes, origin, number, address, and the first bytes
// as characters and as hex. The data shown never exceeds the smaller of the
// two recorded sizes, so a damaged size cannot read past the block.
void LogDumpLine(const TrackedBlockHeader* header) {
    const TrackedBlockFields& f = header->fields;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(header) + kTrackedHeaderSize;
    uint32_t known = f.size < header->copy.size ? f.size : header->copy.size;
    size_t shown = known < 16 ? known : 16;
    char line[320];
    int n = std::snprintf(line, sizeof line, "\tsize:%u(%.3fkb)  file:%.15s  line:%d  ID:%d  addr:%08" PRIxPTR "  data:<",
                          static_cast<unsigned>(f.size), f.size / 1024.0, f.file, static_cast<int>(f.line),
                          static_cast<int>(f.number), reinterpret_cast<uintptr_t>(data));
    size_t at = n > 0 ? static_cast<size_t>(n) : 0;
    for (size_t i = 0; i < shown; i++) {
        // Read as signed, bytes of 0x80 and above are negative and become dots like the control
        // characters: 0x41 shows as "A", 0x0A and 0x93 as ".".
        signed char c = static_cast<signed char>(data[i]);
        line[at++] = c < 32 ? '.' : static_cast<char>(c);
    }
    std::memcpy(line + at, "> [", 3);
    at += 3;
    for (size_t i = 0; i < shown; i++) {
        std::snprintf(line + at, sizeof line - at, "%02x ", data[i]);
        at += 3;
    }
    // The trailing blank (or, with no bytes, the "[") gives way to the end.
    std::memcpy(line + at - 1, "]\n", 3);
    LogAdd(line);
}

void Link(TrackedBlockHeader* header) {
    // From the first allocation on, the tail is the sentinel whenever the list is empty, so every
    // linked block has a non-null prev. TrackedRealloc relies on that.
    if (g_heap.tail == nullptr) g_heap.tail = &g_heap.sentinel;
    TrackedBlockHeader* last = g_heap.tail;
    last->fields.next = header;
    header->fields.prev = last;
    header->fields.next = nullptr;
    g_heap.tail = header;
    // Two headers changed, the new one and its predecessor; skipping either refresh would make the
    // next check report damage.
    RefreshCopy(header);
    RefreshCopy(last);
}

void Unlink(TrackedBlockHeader* header) {
    TrackedBlockHeader* prev = header->fields.prev;
    TrackedBlockHeader* next = header->fields.next;
    if (prev != nullptr) prev->fields.next = next;
    if (next != nullptr) next->fields.prev = prev;
    // Removing the newest block makes its predecessor the tail, which is the sentinel when no
    // other block is left.
    if (g_heap.tail == header) g_heap.tail = prev;
    RefreshCopy(prev);
    RefreshCopy(next);
}

}  // namespace

void* TrackedAlloc(size_t size, const char* file, int line) {
    HeapGuard guard;
    if (RefuseSize(size, "TrackedAlloc", file, line)) return nullptr;
    auto* header = static_cast<TrackedBlockHeader*>(HeapAllocate(size + kTrackedHeaderSize));
    if (header == nullptr) {
        // Only a failed platform request leads to the dump and the header check; an oversized
        // request has already returned with its own log line.
        DumpTrackedAllocs();
        CheckTrackedAllocs();
        return nullptr;
    }
    // Clears the header alone. The caller's bytes keep whatever the platform left there, which is
    // why TrackedCalloc fills them itself.
    std::memset(header, 0, sizeof *header);
    header->fields.size = static_cast<uint32_t>(size);
    StampHeader(header->fields, file, line);
    Link(header);
    g_heap.totalSize += static_cast<int64_t>(size);
    if (g_heap.totalSize > g_heap.peakSize) g_heap.peakSize = g_heap.totalSize;
    g_heap.count++;
    // A request for 0 bytes still yields a real block with its own address, which must be freed
    // like the others.
    if (size == 0) {
        LogAdd("mem alloc  ");
        LogDumpLine(header);
    }
    return BlockOf(header);
}

void* TrackedCalloc(size_t size, const char* file, int line) {
    void* block = TrackedAlloc(size, file, line);
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

void TrackedFree(void* block) {
    if (block == nullptr) return;
    HeapGuard guard;
    TrackedBlockHeader* header = HeaderOf(block);
    g_heap.totalSize -= header->fields.size;
    g_heap.count--;
    // Must come before the memory is returned, since the neighbours are found through this
    // header's pointers. The header stays readable for the dump line below.
    Unlink(header);
    if (header->fields.size == 0) {
        LogAdd("mem free  ");
        LogDumpLine(header);
    }
    PlatformHeapFree(header);
}

void* TrackedRealloc(void* block, size_t size, const char* file, int line) {
    HeapGuard guard;
    if (block == nullptr) return TrackedAlloc(size, file, line);
    if (RefuseSize(size, "TrackedRealloc", file, line)) return nullptr;
    TrackedBlockHeader* old = HeaderOf(block);
    // Saved now because the old header may no longer exist once the resize succeeds.
    uint32_t oldSize = old->fields.size;
    auto* header = static_cast<TrackedBlockHeader*>(
        HeapResize(old, oldSize + kTrackedHeaderSize, size + kTrackedHeaderSize));
    // Nothing in the list or the totals has changed yet, so the old block stays linked and valid
    // for the caller.
    if (header == nullptr) {
        DumpTrackedAllocs();
        return nullptr;
    }
    StampHeader(header->fields, file, line);
    // The neighbours still point at the old place of a moved header.
    TrackedBlockHeader* prev = header->fields.prev;
    TrackedBlockHeader* next = header->fields.next;
    prev->fields.next = header;
    if (next != nullptr) next->fields.prev = header;
    // Compares the old address only and does not read through it, as that memory may already be
    // gone.
    if (g_heap.tail == old) g_heap.tail = header;
    // Signed 64-bit arithmetic lets a shrink lower the total: going from 100 to 40 bytes adds -60.
    g_heap.totalSize += static_cast<int64_t>(size) - oldSize;
    if (g_heap.totalSize > g_heap.peakSize) g_heap.peakSize = g_heap.totalSize;
    header->fields.size = static_cast<uint32_t>(size);
    RefreshCopy(header);
    RefreshCopy(prev);
    RefreshCopy(next);
    if (size == 0) {
        LogAdd("mem realloc  ");
        LogDumpLine(header);
    }
    return BlockOf(header);
}

void DumpTrackedAllocs() {
    HeapGuard guard;
    LogAdd("\n");
    LogAdd("Alloc memory dump\n");
    // The tail is null until the first allocation; the totals are logged even then.
    if (g_heap.tail != nullptr)
        for (TrackedBlockHeader* h = g_heap.tail; h != &g_heap.sentinel && h != nullptr; h = h->fields.prev)
            LogDumpLine(h);
    LogPrintf("\tTotal size:%lld(%.3fkb)  Alloc num:%d", static_cast<long long>(g_heap.totalSize),
              static_cast<double>(g_heap.totalSize) / 1024.0, g_heap.count);
    LogAdd("\n");
}

// Walks from newest to oldest and stops at the first mismatch, because a damaged header's prev
// pointer may itself be wrong. The sentinel is not compared.
int CheckTrackedAllocs() {
    HeapGuard guard;
    if (g_heap.tail == nullptr) return 0;
    for (TrackedBlockHeader* h = g_heap.tail; h != &g_heap.sentinel && h != nullptr; h = h->fields.prev) {
        if (std::memcmp(&h->fields, &h->copy, sizeof h->fields) != 0) {
            LogAdd("以下のメモリ確保情報が破損しました");
            LogDumpLine(h);
            return -1;
        }
    }
    return 0;
}

int64_t GetTrackedAllocSize() {
    HeapGuard guard;
    return g_heap.totalSize;
}

int GetTrackedAllocCount() {
    HeapGuard guard;
    return g_heap.count;
}

int64_t TakeTrackedAllocPeak() {
    HeapGuard guard;
    const int64_t peak = g_heap.peakSize;
    // The next peak starts from the current total, not from zero: with a peak of 500 and 200 bytes
    // live, this returns 500 and continues from 200.
    g_heap.peakSize = g_heap.totalSize;
    return peak;
}

void SetTrackedHeapGate(TrackedHeapGate gate) {
    HeapGuard guard;
    g_heap.gate = gate;
}

// Keeps other threads out of the heap while work runs. The work itself may allocate and free,
// since the lock is re-entrant.
void RunUnderTrackedHeapLock(void (*work)(void* context), void* context) {
    HeapGuard guard;
    work(context);
}

}  // namespace pusher_engine
