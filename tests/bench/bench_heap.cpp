// Tracked heap and API lock against the platform's own heap and lock.
//   bench tracked_alloc_free: TrackedAlloc/TrackedFree pairs vs malloc/free (HeapAlloc/HeapFree on Windows)
//   bench api_lock: uncontended EnterApiLock/LeaveApiLock vs std::mutex (a critical section on Windows)
// Each ratio is the baseline's time over ours, as in the other benchmarks: above 1 is faster.
#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

#include "bench/bench_common.h"
#include "engine/core/api_lock.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"

namespace {

constexpr int kSlots = 64;
volatile unsigned char g_sink;

template <typename Body>
double NanosPerOp(long ops, Body body) {
    return bench::BestNsPerOp(ops, [&] { body(ops); });
}

size_t SizeAt(long i) { return static_cast<size_t>(16 + (i * 37) % 240); }

// A window of live blocks: each step frees the oldest and allocates anew.
template <typename Alloc, typename Free>
void AllocFreePairs(long ops, Alloc alloc, Free release) {
    void* slots[kSlots] = {};
    for (long i = 0; i < ops; i++) {
        void*& slot = slots[i % kSlots];
        release(slot);
        slot = alloc(SizeAt(i));
        static_cast<unsigned char*>(slot)[0] = static_cast<unsigned char>(i);
        g_sink = static_cast<unsigned char*>(slot)[0];
    }
    for (void*& slot : slots) release(slot);
}

void Report(const char* name, const char* baseline, double ours, double theirs) {
    bench::Report(name, baseline, ours, theirs, 1);
}

}  // namespace

int main() {
    SetLogFileOutput(0);
    const long kAllocOps = 2000000;
    const long kLockOps = 5000000;

    double tracked = NanosPerOp(kAllocOps, [](long ops) {
        AllocFreePairs(ops, [](size_t n) { return TrackedAlloc(n); }, [](void* p) { TrackedFree(p); });
    });
#ifdef _WIN32
    HANDLE heap = GetProcessHeap();
    double platform = NanosPerOp(kAllocOps, [heap](long ops) {
        AllocFreePairs(ops, [heap](size_t n) { return HeapAlloc(heap, 0, n); },
                       [heap](void* p) { if (p) HeapFree(heap, 0, p); });
    });
    Report("tracked_alloc_free", "HeapAlloc/HeapFree", tracked, platform);
#else
    double platform = NanosPerOp(kAllocOps, [](long ops) {
        AllocFreePairs(ops, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
    });
    Report("tracked_alloc_free", "malloc/free", tracked, platform);
#endif

    double apiLock = NanosPerOp(kLockOps, [](long ops) {
        for (long i = 0; i < ops; i++) {
            EnterApiLock();
            g_sink = static_cast<unsigned char>(i);
            LeaveApiLock();
        }
    });
#ifdef _WIN32
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    double plainLock = NanosPerOp(kLockOps, [&section](long ops) {
        for (long i = 0; i < ops; i++) {
            EnterCriticalSection(&section);
            g_sink = static_cast<unsigned char>(i);
            LeaveCriticalSection(&section);
        }
    });
    DeleteCriticalSection(&section);
    Report("api_lock", "critical section", apiLock, plainLock);
#else
    std::mutex mutex;
    double plainLock = NanosPerOp(kLockOps, [&mutex](long ops) {
        for (long i = 0; i < ops; i++) {
            mutex.lock();
            g_sink = static_cast<unsigned char>(i);
            mutex.unlock();
        }
    });
    Report("api_lock", "std::mutex", apiLock, plainLock);
#endif
    TeardownApiLock();
    return 0;
}
