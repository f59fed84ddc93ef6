// tracked_heap.h - the engine's heap: every engine allocation goes through it.
//
// Each block carries a header in front of it naming where it was allocated,
// numbering it and linking it into one list of live blocks, so the live blocks
// can be dumped to the log (at engine end and when an allocation fails) and
// damage to the headers detected. Thread-safe (its own re-entrant lock).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pusher_engine {

// Header in front of every block; the caller's pointer is header + kTrackedHeaderSize.
struct TrackedBlockFields {
    char file[16];                    // last 15 characters of the source file name
    uint16_t number;                  // allocation number, wraps at 65536
    int32_t line;                     // source line (wide enough for every line a caller passes)
    uint32_t size;                    // size requested by the caller
    struct TrackedBlockHeader* prev;  // toward the oldest; the sentinel before the oldest
    struct TrackedBlockHeader* next;  // toward the newest; null for the newest
};
struct TrackedBlockHeader {
    TrackedBlockFields fields;
    TrackedBlockFields copy;  // kept equal to fields; a difference means damage
};
// The header's room in front of the block: a multiple of 16, so the block keeps
// the platform heap's alignment (16 bytes on x86_64).
inline constexpr size_t kTrackedHeaderSize = (sizeof(TrackedBlockHeader) + 15) / 16 * 16;

// Largest size one block may have: the header must fit beside it in 32 bits.
inline constexpr uint32_t kTrackedMaxSize = 0xFFFFFFFFu - kTrackedHeaderSize;

void* TrackedAlloc(size_t size, const char* file = "", int line = 0);                 // null on failure
void* TrackedCalloc(size_t size, const char* file = "", int line = 0);                // zero-filled
void* TrackedRealloc(void* block, size_t size, const char* file = "", int line = 0);  // null block allocates; on failure null, old block kept
void TrackedFree(void* block);                                                        // null is ignored
void DumpTrackedAllocs();                                                             // live blocks, newest first, and totals to the log
int CheckTrackedAllocs();                                                             // 0, or -1 after logging the first damaged header

// Totals of the live blocks.
int64_t GetTrackedAllocSize();
int GetTrackedAllocCount();

}  // namespace pusher_engine
