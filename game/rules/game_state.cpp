// game_state.cpp - range checks of the state block's table indices.
#include "game/rules/game_state.h"

namespace {

// One run of int32 fields and the values the game writes into them.
struct IndexRange {
    std::size_t offset;
    int count;
    int32_t low;
    int32_t high;
};

// Zero is in every range: an empty state holds it.
constexpr IndexRange kIndexRanges[] = {
    {offsetof(GameStateBlock, drawMode), 1, 0, 1},              // probability row
    {offsetof(GameStateBlock, reachKind), 1, 0, 3},             // reel stop sequence
    {offsetof(GameStateBlock, reelValue), kReelCount, -1, 23},  // reel pattern: blank, digits, shapes
    {offsetof(GameStateBlock, reelSavedValue), 1, -1, 23},
    {offsetof(GameStateBlock, reelTarget), kReelCount, 0, 10},  // digits the reels stop at
    {offsetof(GameStateBlock, roulettePointer), 1, 0, 1799},    // roulette field = pointer / 100
    {offsetof(GameStateBlock, rouletteStep), 1, 0, 50},         // keeps the pointer's wrap in range
};

}  // namespace

int ResetOutOfRangeValues(GameStateBlock& state) {
    auto* base = reinterpret_cast<unsigned char*>(&state);
    int reset = 0;
    for (const IndexRange& range : kIndexRanges) {
        auto* values = reinterpret_cast<int32_t*>(base + range.offset);
        for (int i = 0; i < range.count; ++i) {
            if (values[i] < range.low || values[i] > range.high) {
                values[i] = 0;
                ++reset;
            }
        }
    }
    return reset;
}
