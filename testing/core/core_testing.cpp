// core_testing.cpp - the core's test hooks (core_testing.h), over its seams (core_internal.h).
#include "testing/core/core_testing.h"

#include "engine/core/core_internal.h"

using namespace pusher_engine;

namespace {

// Changed and read only under the heap's lock (the gate runs there).
struct HeapFailures {
    int failures = 0;        // platform requests still to fail
    int failAt = 0;          // requests until the one that fails (0: none)
    bool failFired = false;  // that request has failed
};

HeapFailures g_failures;

bool TakeFailure() {
    if (g_failures.failAt > 0 && --g_failures.failAt == 0) {
        g_failures.failFired = true;
        return true;
    }
    if (g_failures.failures <= 0) return false;
    g_failures.failures--;
    return true;
}

}  // namespace

void FailTrackedHeapForTest(int count) {
    SetTrackedHeapGate(TakeFailure);
    RunUnderTrackedHeapLock([](void* context) { g_failures.failures = *static_cast<int*>(context); }, &count);
}

void FailNthTrackedAllocForTest(int n) {
    SetTrackedHeapGate(TakeFailure);
    int at = n > 0 ? n : 0;
    RunUnderTrackedHeapLock(
        [](void* context) {
            g_failures.failAt = *static_cast<int*>(context);
            g_failures.failFired = false;
        },
        &at);
}

bool TrackedAllocFailureFiredForTest() {
    bool fired = false;
    RunUnderTrackedHeapLock([](void* context) { *static_cast<bool*>(context) = g_failures.failFired; }, &fired);
    return fired;
}

int64_t TakeTrackedAllocPeakForTest() { return TakeTrackedAllocPeak(); }

void SetLogClockForTest(uint32_t (*clock)()) { SetLogClock(clock); }

void SetApiLockQueueLimitForTest(int limit) { SetApiLockQueueLimit(limit); }
void HoldApiLockWakeupsForTest(int hold) { HoldApiLockWakeups(hold); }
int GetApiLockWaiterCountForTest() { return GetApiLockCounts().waiters; }
int GetApiLockFullRetriesForTest() { return GetApiLockCounts().fullRetries; }
int GetApiLockReadyForTest() { return GetApiLockCounts().ready; }
