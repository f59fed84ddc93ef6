// The coin logic's worst case for the benchmarks: 1000 live coins on one
// field tier, all within 22 units of each other, and a plain transcription
// of the push (six scans of every slot per coin, the direction from atan2,
// its sine and cosine) as the baseline.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/bench_common.h"
#include "game/rules/coin_grid.h"
#include "game/rules/coin_motion.h"
#include "game/rules/game_services.h"
#include "game/rules/game_session.h"
#include "game/rules/table_constraints.h"
#include "support/memory_state_files.h"

namespace coin_bench {

// Engine calls that do nothing: the coins' frame calls only key and random queries.
class QuietServices final : public GameServices {
    template <typename... Arguments>
    static void Ignore(const Arguments&...) {}

public:
#define QUIET_SERVICE(result, name, parameters, arguments) \
    result name parameters override {                      \
        Ignore arguments;                                  \
        return result();                                   \
    }
    GAME_SERVICE_CALLS(QUIET_SERVICE)
#undef QUIET_SERVICE
};

// 1000 coins lying on field tier 3 on a spiral within 10 units of (-300, -190).
inline void FillWorstCase(GameStateBlock& state) {
    std::memset(&state, 0, sizeof state);
    for (int i = 0; i < kCoinSlots; ++i) {
        const double r = 10.0 * std::sqrt((i + 0.5) / kCoinSlots), a = i * 2.399963;
        state.coinKind[i] = kCoinOnField;
        state.coinTier[i] = 3;
        state.coinX[i] = static_cast<float>(-300.0 + r * std::cos(a));
        state.coinY[i] = 87.0f;
        state.coinZ[i] = static_cast<float>(-190.0 + r * std::sin(a));
    }
    state.launcherAngle = 30.0f;
}

// The push as first written: atan2 for the direction, then its sine and cosine.
inline void LiteralPush(GameSession& session, int32_t tier) {
    GameStateBlock& s = session.state;
    const int k = session.currentCoin;
    for (int i = 0; i < kCoinSlots; ++i) {
        if (i == k || s.coinTier[i] != tier || s.coinTier[k] != tier) continue;
        const double dx = double(s.coinX[i]) - s.coinX[k], dz = double(s.coinZ[i]) - s.coinZ[k];
        if (dx * dx + dz * dz > 484.0) continue;
        const double a = std::atan2(dx, dz);
        if (s.coinX[k] > s.coinX[i]) s.coinX[i] = static_cast<float>(s.coinX[i] + 2.0 * std::sin(a));
        const float z = static_cast<float>(s.coinZ[i] + 2.0 * std::cos(a));
        s.coinZ[i] = static_cast<float>(z < -155.0f ? z - 0.01 : z + 0.01);
    }
}

// The baseline frame for field coins: six literal pushes and the field's constraint per coin.
inline void LiteralFieldFrame(GameSession& session) {
    if (session.fireCooldown < 5) session.fireCooldown += 1;
    for (int i = 0; i < kCoinSlots; ++i) {
        session.currentCoin = i;
        for (int32_t t = 0; t <= 5; ++t) LiteralPush(session, t);
        if (session.state.coinKind[i] == kCoinOnField) ConstrainCoin(session, kAreaField);
    }
}

// Largest difference of the coins' places between two states.
inline double LargestDifference(const GameStateBlock& a, const GameStateBlock& b) {
    double most = 0;
    for (int i = 0; i < kCoinSlots; ++i) {
        most = std::fmax(most, std::fabs(double(a.coinX[i]) - b.coinX[i]));
        most = std::fmax(most, std::fabs(double(a.coinZ[i]) - b.coinZ[i]));
    }
    return most;
}

// UpdateCoins on the worst case against the literal push, both from the same state, their coins
// checked to agree first; reported with the frame's share of the 50 ms budget.
inline void BenchCoinLogic(const char* name) {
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
    bench::Check(LargestDifference(ours->state, base->state) < 1e-3, name, "the two pushes moved the coins differently");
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
    bench::Report(name, "atan2/sin/cos push", r, note);
}

// `count` live coins spread over the table and the field on all six tiers, as a busy game lays
// them out; the other slots free.
inline void FillSpread(GameStateBlock& state, int count) {
    std::memset(&state, 0, sizeof state);
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0;
    };
    for (int i = 0; i < count; ++i) {
        state.coinKind[i] = kCoinOnField;
        state.coinTier[i] = i % 6;
        state.coinX[i] = static_cast<float>(-420.0 + 400.0 * next());
        state.coinY[i] = 87.0f;
        state.coinZ[i] = static_cast<float>(-300.0 + 200.0 * next());
    }
}

// The frame's pushes alone, by the scan of every slot for each of the six tiers (the way the
// game pushed before) against the grid, at growing coin counts: the same pushes, checked equal
// bit for bit first.
inline void BenchPushScaling() {
    QuietServices services;
    MemoryStateFileSystem files;
    for (const int count : {100, 400, 1000}) {
        char name[96];
        std::snprintf(name, sizeof name, "coin pushes of a frame, %d coins over six tiers", count);
        auto start = std::make_unique<GameStateBlock>();
        FillSpread(*start, count);
        auto ours = std::make_unique<GameSession>(services, files);
        auto base = std::make_unique<GameSession>(services, files);
        auto gridFrame = [&] {
            ours->state = *start;
            CoinGrid& grid = *ours->coinGrid;
            grid.Rebuild(ours->state);
            for (int k = 0; k < kCoinSlots; ++k) {
                ours->currentCoin = k;
                if (ours->state.coinKind[k] != kCoinFree) PushNearCoins(*ours, grid);
            }
        };
        auto scanFrame = [&] {
            base->state = *start;
            for (int k = 0; k < kCoinSlots; ++k) {
                base->currentCoin = k;
                if (base->state.coinKind[k] == kCoinFree) continue;
                for (int32_t tier = 0; tier <= 5; ++tier) PushCoinsApart(*base, tier);
            }
        };
        gridFrame();
        scanFrame();
        bench::Check(std::memcmp(&ours->state, &base->state, sizeof(GameStateBlock)) == 0, name,
                     "the grid's pushes differ from the scan's");
        const bench::Ratio r = bench::Interleave(gridFrame, scanFrame, 9, 50);
        char note[64];
        std::snprintf(note, sizeof note, "%.3f ms a frame", r.oursNs / 1e6);
        bench::Report(name, "scan of every slot per tier", r, note);
    }
}

}  // namespace coin_bench
