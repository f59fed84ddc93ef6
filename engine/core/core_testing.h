// core_testing.h - test hooks of the core; only tests include this.
#pragma once

#include <cstdint>

// tracked_heap.cpp
// Test hook: the next `count` requests to the platform heap fail.
void FailTrackedHeapForTest(int count);

// log.cpp
// Test hook: the clock behind the stamps (null restores the multimedia timer).
void SetLogClockForTest(uint32_t (*clock)());

// api_lock.cpp
// Test hooks.
void SetApiLockQueueLimitForTest(int limit);   // waiters allowed at once (1..4096); 0 restores 4096
void HoldApiLockWakeupsForTest(int hold);       // 1: leaving wakes nobody; 0: wakes the head if the lock is free
int GetApiLockWaiterCountForTest();
int GetApiLockFullRetriesForTest();            // times a caller found the queue full
int GetApiLockReadyForTest();                  // 1 while the events exist
