// Tracked heap and API lock against the platform's own heap and lock, the same work on
// both sides, checked first (every block written and read back, the heap's live count back
// where it was; every locked step counted):
//   bench tracked_alloc_free: TrackedAlloc/TrackedFree pairs vs malloc/free (HeapAlloc/HeapFree on Windows)
//   bench api_lock: uncontended EnterApiLock/LeaveApiLock vs std::mutex (a critical section on Windows)
#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

#include "bench/bench_common.h"
#include "engine/core/api_lock.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"

using namespace pusher_engine;

namespace {

constexpr int kSlots = 64;
volatile unsigned char g_sink;

size_t SizeAt(long i) { return static_cast<size_t>(16 + (i * 37) % 240); }

// A window of live blocks: each step frees the oldest and allocates anew, writing the
// block's first and last byte. Returns the number of blocks that came back usable.
template <typename Alloc, typename Free>
long AllocFreePairs(long ops, Alloc alloc, Free release) {
    void* slots[kSlots] = {};
    long good = 0;
    for (long i = 0; i < ops; i++) {
        void*& slot = slots[i % kSlots];
        release(slot);
        const size_t size = SizeAt(i);
        slot = alloc(size);
        if (!slot) continue;
        unsigned char* p = static_cast<unsigned char*>(slot);
        p[0] = static_cast<unsigned char>(i);
        p[size - 1] = static_cast<unsigned char>(i >> 8);
        good += p[0] == static_cast<unsigned char>(i) && p[size - 1] == static_cast<unsigned char>(i >> 8);
        g_sink = p[0];
    }
    for (void*& slot : slots) release(slot);
    return good;
}

long g_counter;

}  // namespace

int main() {
    SetLogFileOutput(0);
    const long kAllocOps = 200000;
    const long kLockOps = 500000;
    using namespace bench;

    const int liveBefore = GetTrackedAllocCount();
    auto tracked = [&] { return AllocFreePairs(
                             kAllocOps, [](size_t n) { return TrackedAlloc(n); }, [](void* p) { TrackedFree(p); }); };
#ifdef _WIN32
    HANDLE heap = GetProcessHeap();
    auto platform = [&] {
        return AllocFreePairs(
            kAllocOps, [heap](size_t n) { return HeapAlloc(heap, 0, n); },
            [heap](void* p) { if (p) HeapFree(heap, 0, p); });
    };
    const char* heapName = "HeapAlloc/HeapFree";
#else
    auto platform = [&] { return AllocFreePairs(
                              kAllocOps, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); }); };
    const char* heapName = "malloc/free";
#endif
    if (Check(tracked() == kAllocOps && GetTrackedAllocCount() == liveBefore, "tracked_alloc_free",
              "a tracked block was unusable or left live") &&
        Check(platform() == kAllocOps, "tracked_alloc_free", "a platform block was unusable"))
        Report("tracked_alloc_free", heapName, Interleave(tracked, platform));

    auto apiLock = [&] {
        for (long i = 0; i < kLockOps; i++) {
            EnterApiLock();
            ++g_counter;
            LeaveApiLock();
        }
    };
#ifdef _WIN32
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    auto plainLock = [&] {
        for (long i = 0; i < kLockOps; i++) {
            EnterCriticalSection(&section);
            ++g_counter;
            LeaveCriticalSection(&section);
        }
    };
    const char* lockName = "critical section";
#else
    std::mutex mutex;
    auto plainLock = [&] {
        for (long i = 0; i < kLockOps; i++) {
            mutex.lock();
            ++g_counter;
            mutex.unlock();
        }
    };
    const char* lockName = "std::mutex";
#endif
    g_counter = 0;
    apiLock();
    plainLock();
    if (Check(g_counter == 2 * kLockOps, "api_lock", "a locked step was lost"))
        Report("api_lock", lockName, Interleave(apiLock, plainLock));
#ifdef _WIN32
    DeleteCriticalSection(&section);
#endif
    TeardownApiLock();
    return ExitCode();
}
