// api_lock.cpp - the engine-wide API lock: re-entrant, first-in first-out.
//
// Every waiting thread holds a queue slot with an event of its own; leaving
// wakes only the head of the queue, and a thread that finds the lock free
// while others wait queues behind them, so the woken head always wins.
#include "engine/core/api_lock.h"

#include "engine/core/core_internal.h"

#include <cstdint>

#include "engine/core/platform.h"

namespace pusher_engine {

namespace {

constexpr uint32_t kNoOwner = 0xFFFFFFFFu;

struct Waiter {
    uint32_t thread;       // 0 in a free slot
    PlatformEvent* event;  // each slot owns one; events move with their waiters
};

struct ApiLock {
    int depth = 0;
    int locked = 0;
    uint32_t owner = kNoOwner;
    Waiter queue[kApiLockQueueSize] = {};
    int count = 0;
    int ready = 0;
    int limit = kApiLockQueueSize;
    int fullRetries = 0;
    int wakeHeld = 0;  // a leave wakes nobody while set (HoldApiLockWakeups)
};

ApiLock g_lock;

// The guard outlives every teardown: a thread may still be on its way in.
PlatformLock* Guard() {
    static PlatformLock* guard = PlatformCreateLock();
    return guard;
}

void BuildEvents() {
    for (Waiter& slot : g_lock.queue) slot = {0, PlatformCreateEvent()};
    g_lock.ready = 1;
}

void Take(uint32_t me) {
    g_lock.depth++;
    g_lock.locked = 1;
    g_lock.owner = me;
}

// The head leaves the queue; its event goes to the last used slot.
void TakeFromHead(uint32_t me) {
    PlatformEvent* freed = g_lock.queue[0].event;
    for (int i = 1; i < g_lock.count; i++) g_lock.queue[i - 1] = g_lock.queue[i];
    g_lock.queue[g_lock.count - 1] = {0, freed};
    g_lock.count--;
    Take(me);
}

int FindWaiter(uint32_t me) {
    for (int i = 0; i < g_lock.count; i++)
        if (g_lock.queue[i].thread == me) return i;
    return -1;
}

// Waits outside the guard on the slot's event (a slot whose event could not
// be created polls instead); returns with the guard held again.
void WaitInSlot(int slot) {
    PlatformEvent* event = g_lock.queue[slot].event;
    PlatformLeaveLock(Guard());
    if (event != nullptr) {
        PlatformWaitEvent(event);
        PlatformResetEvent(event);
    } else {
        PlatformSleep(1);
    }
    PlatformEnterLock(Guard());
}

}  // namespace

void EnterApiLock() {
    const uint32_t me = PlatformThreadId();
    PlatformEnterLock(Guard());
    if (g_lock.ready == 0) BuildEvents();
    for (;;) {
        if (g_lock.locked == 0) {
            if (g_lock.count == 0) {
                Take(me);
                break;
            }
            if (g_lock.queue[0].thread == me) {
                TakeFromHead(me);
                break;
            }
        } else if (g_lock.owner == me) {
            Take(me);
            break;
        }
        // Woken without being at the head: keep the place already held.
        int slot = FindWaiter(me);
        if (slot >= 0) {
            WaitInSlot(slot);
        } else if (g_lock.count < g_lock.limit) {
            slot = g_lock.count++;
            g_lock.queue[slot].thread = me;
            WaitInSlot(slot);
        } else {
            g_lock.fullRetries++;
            PlatformLeaveLock(Guard());
            PlatformSleep(1);
            PlatformEnterLock(Guard());
        }
    }
    PlatformLeaveLock(Guard());
}

void LeaveApiLock() {
    const uint32_t me = PlatformThreadId();
    PlatformEvent* wake = nullptr;
    PlatformEnterLock(Guard());
    // A leave by a thread that does not hold the lock would free it for the
    // holder's remaining depth, or drive the depth negative: ignored.
    if (g_lock.locked == 0 || g_lock.owner != me) {
        PlatformLeaveLock(Guard());
        return;
    }
    if (g_lock.depth == 1) {
        g_lock.locked = 0;
        g_lock.owner = kNoOwner;
        if (g_lock.count >= 1 && g_lock.wakeHeld == 0) wake = g_lock.queue[0].event;
    }
    g_lock.depth--;
    PlatformLeaveLock(Guard());
    if (wake != nullptr) {
        PlatformSetEvent(wake);
        PlatformSleep(0);
    }
}

void TeardownApiLock() {
    const uint32_t me = PlatformThreadId();
    PlatformEnterLock(Guard());
    // Closing events that other threads wait on would strand them.
    bool busy = g_lock.count > 0 || (g_lock.locked != 0 && g_lock.owner != me);
    if (g_lock.ready != 0 && !busy) {
        g_lock.ready = 0;
        for (Waiter& slot : g_lock.queue) {
            if (slot.event != nullptr) PlatformDestroyEvent(slot.event);
            slot = {0, nullptr};
        }
        g_lock.depth = 0;
        g_lock.locked = 0;
        g_lock.owner = kNoOwner;
    }
    PlatformLeaveLock(Guard());
}

void SetApiLockQueueLimit(int limit) {
    PlatformEnterLock(Guard());
    g_lock.limit = limit >= 1 && limit <= kApiLockQueueSize ? limit : kApiLockQueueSize;
    g_lock.fullRetries = 0;
    PlatformLeaveLock(Guard());
}

void HoldApiLockWakeups(int hold) {
    PlatformEnterLock(Guard());
    g_lock.wakeHeld = hold;
    PlatformEvent* wake = nullptr;
    if (hold == 0 && g_lock.locked == 0 && g_lock.count >= 1) wake = g_lock.queue[0].event;
    PlatformLeaveLock(Guard());
    if (wake != nullptr) PlatformSetEvent(wake);
}

ApiLockCounts GetApiLockCounts() {
    PlatformEnterLock(Guard());
    ApiLockCounts counts = {g_lock.count, g_lock.fullRetries, g_lock.ready};
    PlatformLeaveLock(Guard());
    return counts;
}

}  // namespace pusher_engine
