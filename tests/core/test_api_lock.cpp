// The API lock with real threads: re-entry, queue order, newcomers, a full
// queue, stray leaves, teardown. Each step waits for an observable state
// (queue length, retry count), never for a fixed time; a watchdog ends the run
// if a fault makes a thread hang.
#include <doctest/doctest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/core/core_testing.h"
#include "engine/core/api_lock.h"
#include "engine/core/platform.h"

using namespace pusher_engine;

namespace {

// Ends the process when a test case runs longer than its limit.
class Watchdog {
public:
    // The thread sleeps until the destructor sets the flag or the limit passes. The predicate
    // covers both a flag set before the wait starts and a spurious wake-up, so only a real timeout
    // reaches the exit.
    explicit Watchdog(uint32_t limitMs) : thread_([this, limitMs] {
                                              std::unique_lock<std::mutex> hold(mutex_);
                                              if (!done_.wait_for(hold, std::chrono::milliseconds(limitMs), [this] { return finished_; })) {
                                                  std::fprintf(stderr, "api lock test hung: watchdog fired\n");
                                                  std::fflush(stderr);
                                                  // Leaves without running destructors or exit
                                                  // handlers, since joining the hung threads would
                                                  // hang this one too.
                                                  std::_Exit(3);
                                              }
                                          }) {}
    ~Watchdog() {
        {
            // The flag changes under the mutex so the thread cannot test it, miss the change and
            // then sleep through the notification.
            std::lock_guard<std::mutex> hold(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    // Must stay the last member: members are built in declaration order, and the thread uses the
    // mutex, condition and flag as soon as it starts.
    std::thread thread_;
};

// Polls a condition another thread brings about; fails after 10 s.
bool WaitUntil(const std::function<bool()>& condition) {
    uint32_t start = PlatformMilliCount();
    while (!condition()) {
        // Returns false instead of waiting on, so the REQUIRE around the call names the condition
        // that never came.
        if (PlatformMilliCount() - start > 10000) return false;
        PlatformSleep(1);
    }
    return true;
}

// The sequence in which threads held the lock. It has its own mutex because tests read the names
// while contenders may still be adding theirs.
class Order {
public:
    void Add(const std::string& who) {
        std::lock_guard<std::mutex> hold(mutex_);
        names_.push_back(who);
    }
    std::vector<std::string> Names() {
        std::lock_guard<std::mutex> hold(mutex_);
        return names_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
};

// A thread that takes the lock, notes its turn, and leaves.
std::thread Contender(Order& order, const std::string& name) {
    // The name is copied because the thread outlives this call; the Order is held by reference, so
    // each test must join the thread before its Order goes away.
    return std::thread([&order, name] {
        EnterApiLock();
        order.Add(name);
        LeaveApiLock();
    });
}

}  // namespace

TEST_CASE("the owner re-enters; the lock frees on its last leave") {
    Watchdog watchdog(60000);
    Order order;
    EnterApiLock();
    EnterApiLock();
    std::thread other = Contender(order, "other");
    // The other thread must be queued before the first leave; otherwise an empty list afterwards
    // could just mean it had not started yet.
    REQUIRE(WaitUntil([] { return GetApiLockWaiterCountForTest() == 1; }));
    LeaveApiLock();
    CHECK(GetApiLockWaiterCountForTest() == 1);  // still held once: nobody woken
    CHECK(order.Names().empty());
    // Noted before the last leave, while the lock still keeps the other thread out, which fixes
    // "owner" as the first name.
    order.Add("owner");
    LeaveApiLock();
    other.join();
    CHECK(order.Names() == std::vector<std::string>{"owner", "other"});
    CHECK(GetApiLockWaiterCountForTest() == 0);
}

TEST_CASE("queued threads get the lock in queue order") {
    Watchdog watchdog(60000);
    Order order;
    EnterApiLock();
    std::vector<std::thread> threads;
    for (int i = 1; i <= 3; i++) {
        threads.push_back(Contender(order, "t" + std::to_string(i)));
        // The next thread starts only once this one is counted in the queue, so the queue order is
        // t1, t2, t3 whatever the scheduler does.
        REQUIRE(WaitUntil([i] { return GetApiLockWaiterCountForTest() == i; }));
    }
    LeaveApiLock();
    for (auto& t : threads) t.join();
    CHECK(order.Names() == std::vector<std::string>{"t1", "t2", "t3"});
}

TEST_CASE("a newcomer finding the lock free queues behind the waiters") {
    Watchdog watchdog(60000);
    Order order;
    EnterApiLock();
    std::thread waiter = Contender(order, "waiter");
    REQUIRE(WaitUntil([] { return GetApiLockWaiterCountForTest() == 1; }));

    SUBCASE("another thread") {
        // Keep the lock free with the waiter still asleep, then let a newcomer in.
        HoldApiLockWakeupsForTest(1);
        // The lock is now free but the waiter is still counted, so the newcomer raises the count
        // to 2 only if it queues instead of taking the free lock.
        LeaveApiLock();
        std::thread newcomer = Contender(order, "newcomer");
        REQUIRE(WaitUntil([] { return GetApiLockWaiterCountForTest() == 2; }));
        CHECK(order.Names().empty());
        HoldApiLockWakeupsForTest(0);
        newcomer.join();
        waiter.join();
        CHECK(order.Names() == std::vector<std::string>{"waiter", "newcomer"});
    }
    SUBCASE("the thread that just left") {
        LeaveApiLock();
        // This call has to block until the waiter has had its turn. If the returning thread could
        // take the lock straight back, "returner" would come first.
        EnterApiLock();
        order.Add("returner");
        LeaveApiLock();
        waiter.join();
        CHECK(order.Names() == std::vector<std::string>{"waiter", "returner"});
    }
}

TEST_CASE("a full queue makes callers wait, not fail") {
    Watchdog watchdog(60000);
    Order order;
    SetApiLockQueueLimitForTest(2);
    EnterApiLock();
    std::thread first = Contender(order, "first");
    REQUIRE(WaitUntil([] { return GetApiLockWaiterCountForTest() == 1; }));
    std::thread second = Contender(order, "second");
    REQUIRE(WaitUntil([] { return GetApiLockWaiterCountForTest() == 2; }));
    std::thread third = Contender(order, "third");
    std::thread fourth = Contender(order, "fourth");
    // The queue is full: the latecomers retry in 1 ms steps.
    REQUIRE(WaitUntil([] { return GetApiLockFullRetriesForTest() >= 6; }));
    // The third and fourth threads are retrying outside the queue, so they are not counted as
    // waiters.
    CHECK(GetApiLockWaiterCountForTest() == 2);
    CHECK(order.Names().empty());
    LeaveApiLock();
    for (std::thread* t : {&first, &second, &third, &fourth}) t->join();
    std::vector<std::string> names = order.Names();
    REQUIRE(names.size() == 4);
    // Only the two queued threads have a fixed place. The other two get in by whichever retry
    // succeeds first, so their order is left unchecked.
    CHECK(names[0] == "first");
    CHECK(names[1] == "second");
    // The limit outlasts this test case and would otherwise shorten the queue for the later ones.
    SetApiLockQueueLimitForTest(0);
}

TEST_CASE("a leave by a thread that does not hold the lock is ignored") {
    Watchdog watchdog(60000);
    Order order;
    LeaveApiLock();  // nobody holds it
    EnterApiLock();
    // Joined at once, so this leave is over before the waiter starts. Had it released the lock,
    // the waiter would walk straight in and the count would never reach 1.
    std::thread([] { LeaveApiLock(); }).join();  // a stray leave from elsewhere
    std::thread waiter = Contender(order, "waiter");
    REQUIRE(WaitUntil([] { return GetApiLockWaiterCountForTest() == 1; }));
    CHECK(order.Names().empty());  // still held by this thread
    order.Add("owner");
    LeaveApiLock();
    waiter.join();
    CHECK(order.Names() == std::vector<std::string>{"owner", "waiter"});

    // The lock is free again for anyone.
    std::thread([] {
        // Entered from a fresh thread, because this one could also get in by re-entry if it still
        // held the lock. If the lock were stuck, the watchdog would end the run.
        EnterApiLock();
        LeaveApiLock();
    }).join();
}

TEST_CASE("teardown closes the events; the next entry builds them again") {
    Watchdog watchdog(60000);
    EnterApiLock();
    LeaveApiLock();
    CHECK(GetApiLockReadyForTest() == 1);

    SUBCASE("refused while a thread waits") {
        Order order;
        EnterApiLock();
        std::thread waiter = Contender(order, "waiter");
        REQUIRE(WaitUntil([] { return GetApiLockWaiterCountForTest() == 1; }));
        // Closing the events now would leave the waiter with nothing to wake it, so the call must
        // change nothing and the later leave must still let it in.
        TeardownApiLock();
        CHECK(GetApiLockReadyForTest() == 1);
        LeaveApiLock();
        waiter.join();
        CHECK(order.Names() == std::vector<std::string>{"waiter"});
    }

    TeardownApiLock();
    CHECK(GetApiLockReadyForTest() == 0);
    EnterApiLock();
    CHECK(GetApiLockReadyForTest() == 1);
    // A second entry checks that re-entry works on the rebuilt lock, and both leaves are needed
    // before the teardown can succeed.
    EnterApiLock();
    LeaveApiLock();
    LeaveApiLock();
    TeardownApiLock();
    CHECK(GetApiLockReadyForTest() == 0);
}

TEST_CASE("many threads entering and leaving: exclusive, nothing lost") {
    Watchdog watchdog(120000);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // A plain long on purpose: only the API lock guards it, so an overlap could lose an increment
    // and leave the total below 8 x 150 = 1200.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 150; i++) {
                EnterApiLock();
                // Entering twice puts re-entry under contention: if the first of the two leaves
                // already freed the lock, other threads could get in too early.
                EnterApiLock();
                // fetch_add returns the value before the addition, so anything but 0 means another
                // thread was inside at the same time. The counter is atomic so that it stays exact
                // even then.
                if (inside.fetch_add(1) != 0) overlaps++;
                counter++;
                inside.fetch_sub(1);
                LeaveApiLock();
                LeaveApiLock();
            }
        });
    }
    for (auto& t : threads) t.join();
    CHECK(overlaps.load() == 0);
    CHECK(counter == 8 * 150);
    CHECK(GetApiLockWaiterCountForTest() == 0);
}
