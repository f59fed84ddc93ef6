// Timing and reporting shared by the benchmarks. Every ratio printed is the
// baseline's time over ours, both measured in the same run: above 1 means the
// engine's side is that many times faster. Header-only and portable, as the
// heap benchmark also builds for Windows.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace bench {

inline double NowNs() {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Nanoseconds per call of fn, averaged over as many calls as fill budgetMs;
// one call first, untimed, unless warmUp is false.
template <typename Fn>
double AverageNs(Fn &&fn, double budgetMs, bool warmUp = true) {
    if (warmUp) fn();
    int calls = 0;
    const double start = NowNs();
    double elapsed = 0;
    do {
        fn();
        ++calls;
        elapsed = NowNs() - start;
    } while (elapsed < budgetMs * 1e6);
    return elapsed / calls;
}

// The quickest of `rounds` single calls of fn, in nanoseconds.
template <typename Fn>
double BestNs(Fn &&fn, int rounds) {
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const double start = NowNs();
        fn();
        best = std::min(best, NowNs() - start);
    }
    return best;
}

// The quickest of five calls of work, which does `ops` operations, per operation.
template <typename Work>
double BestNsPerOp(long long ops, Work &&work) {
    return BestNs(work, 5) / static_cast<double>(ops);
}

// Ours and the baseline timed in alternating rounds, each keeping its best
// round, so that a burst of load on a shared machine hits neither side alone.
struct Timing {
    double ours, base;
};
template <typename Ours, typename Base>
Timing Compare(Ours &&ours, Base &&base, int rounds = 7, double budgetMs = 40) {
    ours();
    base();
    Timing t = {1e300, 1e300};
    for (int round = 0; round < rounds; ++round) {
        t.ours = std::min(t.ours, AverageNs(ours, budgetMs, false));
        t.base = std::min(t.base, AverageNs(base, budgetMs, false));
    }
    return t;
}

// "bench NAME: R.RRx vs BASELINE (O ns/op vs B ns/op[; NOTE])", times with
// `decimals` places; flushed so a long run shows its progress.
inline void Report(const char *name, const char *baseline, double oursNs, double baseNs, int decimals = 0,
                   const char *note = nullptr) {
    std::printf("bench %s: %.2fx vs %s (%.*f ns/op vs %.*f ns/op%s%s)\n", name, baseNs / oursNs, baseline, decimals,
                oursNs, decimals, baseNs, note ? "; " : "", note ? note : "");
    std::fflush(stdout);
}

}  // namespace bench
