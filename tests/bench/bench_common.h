// Timing, checking and reporting shared by every benchmark (header-only and
// portable: the Windows benchmarks use it too).
//
// A line compares two sides doing the same work on the same bytes. Before any
// timing the caller checks each side's output (Check); a mismatch is printed
// and makes the program exit non-zero (ExitCode). The sides then run in
// alternating rounds, the order swapped every round, so that a burst of load
// on a shared machine hits both; each round gives one ratio, the baseline's
// time over ours (above 1: ours faster). The line reports the median ratio and
// the middle half of the rounds' ratios as its spread; when that range holds
// 1, the sides are at parity and the line says so.
//
// Two sweeps: the full one (the default, and PUSHER_BENCH=full) and the bounded one the
// test command runs (PUSHER_BENCH=bounded, or CI=true when PUSHER_BENCH is unset): at
// most five rounds of a quarter of the budget each, and smaller sizes where a program
// asks Bounded() for them. Checks, interleaving, median and spread stay the same.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

inline bool Bounded() {
    static const bool bounded = [] {
        const char* mode = std::getenv("PUSHER_BENCH");
        if (mode && *mode) return std::strcmp(mode, "bounded") == 0;
        const char* ci = std::getenv("CI");
        return ci && std::strcmp(ci, "true") == 0;
    }();
    return bounded;
}

// Rounds of a program's own loop: at most five in the bounded sweep.
inline int Rounds(int full) { return Bounded() ? std::min(full, 5) : full; }

// A size or count: `bounded` in the bounded sweep, else `full`.
template <typename T>
T Sized(T full, T bounded) {
    return Bounded() ? bounded : full;
}

inline double NowNs() {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double NowMs() { return NowNs() / 1e6; }

// Nanoseconds per call of fn, averaged over as many calls as fill budgetMs
// (a quarter of it in the bounded sweep; at least one call); one call first,
// untimed, unless warmUp is false.
template <typename Fn>
double AverageNs(Fn&& fn, double budgetMs, bool warmUp = true) {
    if (Bounded()) budgetMs /= 4;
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

inline bool& FailedFlag() {
    static bool failed = false;
    return failed;
}

// Records a check of a side's output; false prints the mismatch and fails the run.
inline bool Check(bool ok, const char* line, const char* what) {
    if (!ok) {
        std::printf("bench %s: MISMATCH: %s\n", line, what);
        std::fflush(stdout);
        FailedFlag() = true;
    }
    return ok;
}

// What main returns: 1 when any check failed.
inline int ExitCode() { return FailedFlag() ? 1 : 0; }

struct Ratio {
    double median = 0, low = 0, high = 0;  // of the rounds' ratios; low..high is the middle half
    double oursNs = 0, baseNs = 0;         // median time per call of each side
    int rounds = 0;
    const char* Verdict() const { return low > 1 ? "faster" : high < 1 ? "slower"
                                                                       : "parity"; }
};

inline double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Ours and the baseline in `rounds` interleaved rounds of budgetMs each (at
// least one call), after one untimed call of each unless warmUp is false; the
// bounded sweep scales both (Rounds, AverageNs).
template <typename Ours, typename Base>
Ratio Interleave(Ours&& ours, Base&& base, int rounds = 9, double budgetMs = 25, bool warmUp = true) {
    rounds = Rounds(rounds);
    if (warmUp) {
        ours();
        base();
    }
    std::vector<double> ratios, o, b;
    for (int round = 0; round < rounds; ++round) {
        double to, tb;
        if (round & 1) {
            tb = AverageNs(base, budgetMs, false);
            to = AverageNs(ours, budgetMs, false);
        } else {
            to = AverageNs(ours, budgetMs, false);
            tb = AverageNs(base, budgetMs, false);
        }
        o.push_back(to);
        b.push_back(tb);
        ratios.push_back(tb / to);
    }
    Ratio r;
    r.rounds = rounds;
    r.median = MedianOf(ratios);
    std::sort(ratios.begin(), ratios.end());
    r.low = ratios[size_t(rounds) / 4];
    r.high = ratios[size_t(rounds) - 1 - size_t(rounds) / 4];
    r.oursNs = MedianOf(o);
    r.baseNs = MedianOf(b);
    return r;
}

// "bench NAME: R.RRx vs BASELINE [median of N rounds, middle half L-H: VERDICT]
// (ours O ns/call, baseline B ns/call[; NOTE])"; flushed so that a long run
// shows its progress.
inline void Report(const char* name, const char* baseline, const Ratio& r, const char* note = nullptr) {
    std::printf(
        "bench %s: %.2fx vs %s [median of %d rounds, middle half %.2f-%.2f: %s] "
        "(ours %.0f ns/call, baseline %.0f ns/call%s%s)\n",
        name, r.median, baseline, r.rounds, r.low, r.high, r.Verdict(), r.oursNs, r.baseNs,
        note ? "; " : "", note ? note : "");
    std::fflush(stdout);
}

}  // namespace bench
