// Timing and reporting shared by the Windows benchmarks: the performance
// counter in milliseconds, calls repeated to fill a budget, and the report
// line whose ratio is the baseline's time over ours (above 1: ours faster).
#pragma once

#include <windows.h>

#include <cstdio>

inline double NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// Milliseconds per call of fn, over enough calls to fill about `budgetMs`.
template <typename Fn>
double TimeMs(Fn&& fn, double budgetMs = 1500, int warmUp = 2, int minCalls = 3) {
    for (int i = 0; i < warmUp; ++i) fn();
    int calls = 0;
    double start = NowMs(), elapsed = 0;
    do {
        fn();
        ++calls;
        elapsed = NowMs() - start;
    } while (elapsed < budgetMs || calls < minCalls);
    return elapsed / calls;
}

inline void Report(const char* name, const char* baseline, double ours, double theirs, const char* unit) {
    std::printf("bench %s: %.2fx vs %s (%.3f %s vs %.3f %s)\n", name, theirs / ours, baseline, ours, unit, theirs, unit);
    std::fflush(stdout);
}
