// The coin logic's worst case per frame: UpdateCoins with 1000 live coins on
// one tier, all within 22 units, against the push written with atan2, sin and
// cos; both from the same state, their coins checked to agree first. Also the
// frame's share of the game's 50 ms budget.
#include <cstdio>
#include <memory>

#include "bench/bench_common.h"
#include "game/coin_bench_support.h"
#include "support/memory_state_files.h"

int main() {
    using namespace coin_bench;
    QuietServices services;
    MemoryStateFileSystem files;
    auto start = std::make_unique<GameStateBlock>();
    FillWorstCase(*start);
    auto ours = std::make_unique<GameSession>(services, files);
    auto base = std::make_unique<GameSession>(services, files);

    ours->state = *start;
    base->state = *start;
    UpdateCoins(*ours);
    LiteralFieldFrame(*base);
    bench::Check(LargestDifference(ours->state, base->state) < 1e-3, "coins 1000 worst case",
                 "the two pushes moved the coins differently");

    auto ourFrame = [&] {
        ours->state = *start;
        UpdateCoins(*ours);
    };
    auto baseFrame = [&] {
        base->state = *start;
        LiteralFieldFrame(*base);
    };
    const bench::Ratio r = bench::Interleave(ourFrame, baseFrame, 9, 200);
    char note[96];
    std::snprintf(note, sizeof note, "%.2f ms a frame, %.1f %% of the 50 ms budget", r.oursNs / 1e6,
                  r.oursNs / 1e6 / 50.0 * 100.0);
    bench::Report("UpdateCoins 1000 coins on one tier within 22 units", "atan2/sin/cos push", r, note);
    return bench::ExitCode();
}
