// tracked_heap_testing.h - the tracked heap's failure switches, for tests only.
//
// Both act on requests to the platform heap (allocations and resizes); a failed request
// takes the heap's ordinary failure path (dump to the log, null to the caller).
#pragma once

// The next `count` requests fail.
void FailTrackedHeapForTest(int count);

// Only the nth request from now fails (1: the next); 0 switches the failure off.
void FailNthTrackedAllocForTest(int n);

// True once the request chosen by FailNthTrackedAllocForTest has failed: a caller that
// still succeeded did not need that many requests.
bool TrackedAllocFailureFiredForTest();
