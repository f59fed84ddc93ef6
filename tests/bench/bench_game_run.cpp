// The long scripted game's pure logic: the program's own frames (events,
// coins, lottery, lights, the scene's bookkeeping, the pusher) over an engine
// that draws and sounds nothing, as frames a second. There is no other
// implementation to set it against, so the line gives the absolute rate and
// its spread over interleaved rounds, and the 20 frames a second the game
// needs. Before timing, two runs must save the same bytes with every coin on
// the books.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_common.h"
#include "game/long_run_support.h"

int main() {
    const char* line = "scripted game run";
    const int frames = bench::Sized(20000, 5000);
    constexpr uint32_t kSeed = 20261213;

    const long_run::RunResult first = long_run::PlayScriptedGame(frames, kSeed);
    const long_run::RunResult second = long_run::PlayScriptedGame(frames, kSeed, false);
    bench::Check(first.started && first.framesRun == frames, line, "the game did not run all its frames");
    bench::Check(first.block == second.block && first.block.size() == kGameStateSize, line,
                 "two runs of the same script saved different blocks");
    bench::Check(first.books.vanished == 0 && first.books.overwritten == 0, line, "a coin left the books");
    if (bench::ExitCode() != 0) return bench::ExitCode();

    std::vector<double> rates;
    for (int round = 0; round < bench::Rounds(5); ++round) {
        const double t0 = bench::NowNs();
        const long_run::RunResult run = long_run::PlayScriptedGame(frames, kSeed, false);
        const double seconds = (bench::NowNs() - t0) / 1e9;
        if (!bench::Check(run.block == first.block, line, "a timed run saved different bytes")) break;
        rates.push_back(frames / seconds);
    }
    if (rates.empty()) return bench::ExitCode();
    std::sort(rates.begin(), rates.end());
    const size_t n = rates.size();
    const double median = bench::MedianOf(rates);
    std::printf(
        "bench %s: %.0f frames/s of pure logic over %d frames [median of %zu rounds, middle half %.0f-%.0f] "
        "(%.1f us a frame, %.0fx the 20 frames a second the game runs at; %lld coins fired, %lld in play at "
        "the end, at most %d)\n",
        line, median, frames, n, rates[n / 4], rates[n - 1 - n / 4], 1e6 / median, median / 20.0,
        static_cast<long long>(first.books.fired), static_cast<long long>(first.books.inPlay),
        first.seen.maxInPlay);
    return bench::ExitCode();
}
