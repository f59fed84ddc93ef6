// core_internal.h - the core's seams for what watches or steers it from outside the
// production code (the test hooks of core_testing.h are built on these). Internal.
#pragma once

#include <cstdint>

namespace pusher_engine {

// tracked_heap.cpp
// Asked under the heap's lock before each request to the platform heap (allocations and
// resizes): true makes that request fail, taking the heap's ordinary failure path. Null: none.
using TrackedHeapGate = bool (*)();
void SetTrackedHeapGate(TrackedHeapGate gate);
// Runs work under the heap's lock (the gate's own state changes there).
void RunUnderTrackedHeapLock(void (*work)(void* context), void* context);
// The most bytes live at once since the last call (or the start); the count starts again from
// what is live now.
int64_t TakeTrackedAllocPeak();

// log.cpp
// The clock behind the stamps (null restores the multimedia timer).
void SetLogClock(uint32_t (*clock)());

// api_lock.cpp
void SetApiLockQueueLimit(int limit);  // waiters allowed at once (1..4096); 0 restores 4096
void HoldApiLockWakeups(int hold);     // 1: leaving wakes nobody; 0: wakes the head if the lock is free
struct ApiLockCounts {
    int waiters;      // threads queued now
    int fullRetries;  // times a caller found the queue full
    int ready;        // 1 while the events exist
};
ApiLockCounts GetApiLockCounts();

}  // namespace pusher_engine
