// coin_grid.cpp - the coin slots by tier and place.
#include "game/rules/coin_grid.h"

#include <cmath>
#include <cstring>

int CoinGrid::Coordinate(float value) {
    // A place beyond any table (or not a number) goes to cell 0: still found, by every
    // coin near cell 0, and the distance test rejects it.
    const double cell = std::floor(static_cast<double>(value) / kCellSize);
    return cell > -1.0e8 && cell < 1.0e8 ? static_cast<int>(cell) : 0;
}

void CoinGrid::Rebuild(const GameStateBlock& state) {
    std::memset(head_, 0xFF, sizeof head_);
    std::memset(tier_, 0xFF, sizeof tier_);
    for (int slot = kCoinSlots - 1; slot >= 0; --slot) Place(state, slot);
}

void CoinGrid::Unlink(int slot) {
    if (tier_[slot] < 0) return;
    if (prev_[slot] >= 0) {
        next_[prev_[slot]] = next_[slot];
    } else {
        head_[tier_[slot]][cell_[slot]] = next_[slot];
    }
    if (next_[slot] >= 0) prev_[next_[slot]] = prev_[slot];
    tier_[slot] = -1;
}

void CoinGrid::Place(const GameStateBlock& state, int slot) {
    const int32_t tier = state.coinTier[slot];
    if (tier < 0 || tier >= kTiers) {
        Unlink(slot);
        return;
    }
    const int cell = CellOf(state.coinX[slot], state.coinZ[slot]);
    if (tier_[slot] == tier && cell_[slot] == cell) return;
    Unlink(slot);
    int16_t& head = head_[tier][cell];
    next_[slot] = head;
    prev_[slot] = -1;
    if (head >= 0) prev_[head] = static_cast<int16_t>(slot);
    head = static_cast<int16_t>(slot);
    tier_[slot] = static_cast<int8_t>(tier);
    cell_[slot] = static_cast<int16_t>(cell);
}
