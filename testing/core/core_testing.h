// core_testing.h - test hooks of the core; only tests include this.
#pragma once

#include <cstdint>

// tracked_heap.cpp
// Failure switches; both act on requests to the platform heap (allocations and resizes),
// and a failed request takes the heap's ordinary failure path (dump, null to the caller).
// The next `count` requests fail.
void FailTrackedHeapForTest(int count);
// Only the nth request from now fails (1: the next); 0 switches the failure off.
void FailNthTrackedAllocForTest(int n);
// True once the request chosen by FailNthTrackedAllocForTest has failed: a caller that
// still succeeded did not need that many requests.
bool TrackedAllocFailureFiredForTest();
// The most bytes live at once since the last call (or the start); the count starts again from
// what is live now.
int64_t TakeTrackedAllocPeakForTest();

// log.cpp
// Test hook: the clock behind the stamps (null restores the multimedia timer).
void SetLogClockForTest(uint32_t (*clock)());

// api_lock.cpp
// Test hooks.
void SetApiLockQueueLimitForTest(int limit);  // waiters allowed at once (1..4096); 0 restores 4096
void HoldApiLockWakeupsForTest(int hold);     // 1: leaving wakes nobody; 0: wakes the head if the lock is free
int GetApiLockWaiterCountForTest();
int GetApiLockFullRetriesForTest();  // times a caller found the queue full
int GetApiLockReadyForTest();        // 1 while the events exist
