// The coin logic's worst case per frame: UpdateCoins with 1000 live coins on
// one tier, all within 22 units, against the push written with atan2, sin and
// cos; both from the same state, their coins checked to agree first. Also the
// frame's share of the game's 50 ms budget. Then the pushes alone at 100,
// 400 and 1000 coins spread over the six tiers: the grid against the scan of
// every slot, to show how each grows with the coins.
#include "game/coin_bench_support.h"

int main() {
    coin_bench::BenchCoinLogic("UpdateCoins 1000 coins on one tier within 22 units");
    coin_bench::BenchPushScaling();
    return bench::ExitCode();
}
