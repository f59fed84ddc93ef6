// api_lock.h - the engine-wide lock around start-up, end and message processing.
//
// Re-entrant for the thread that holds it. Other threads wait in first-in,
// first-out order, each on an event of its own, in a queue of at most 4096;
// when the queue is full a caller sleeps 1 ms and tries again.
#pragma once

namespace pusher_engine {

inline constexpr int kApiLockQueueSize = 4096;

void EnterApiLock();     // blocks until the calling thread holds the lock
void LeaveApiLock();     // undoes one EnterApiLock of the holder; ignored from any other thread
void TeardownApiLock();  // closes the events; a later EnterApiLock builds them again. Refused while another thread holds or waits.

}  // namespace pusher_engine
