// coin_grid.h - the coin slots by tier and place, so that a coin's push finds
// the coins of its tier near it without scanning every slot.
//
// Each slot whose tier is 0 to 5 sits in one cell of its tier's grid; cells
// are 32 units square, wider than the push's reach of 22, so every coin a push
// can reach lies in the 3 x 3 cells around the pushing coin. The grid wraps
// every 64 cells (2048 units): far coins that share a cell are only extra
// candidates, the push's own distance test decides. The grid is rebuilt at the
// start of the coins' frame and kept current as coins move (Place after every
// change of a slot's place or tier), so the same coins are pushed in the same
// way as by a scan of every slot.
#pragma once

#include <cstdint>

#include "game/rules/game_state.h"

class CoinGrid {
public:
    static constexpr int kTiers = 6;
    static constexpr int kSide = 64;
    static constexpr float kCellSize = 32.0f;

    void Rebuild(const GameStateBlock& state);
    // Moves the slot to the cell of its place and tier now (out of the grid for other tiers).
    void Place(const GameStateBlock& state, int slot);
    // Calls visit(slot) once for every slot of the tier in the 3 x 3 cells around (x, z).
    template <typename Visit>
    void ForEachNear(int tier, float x, float z, Visit visit) const {
        const int cx = Coordinate(x), cz = Coordinate(z);
        for (int dz = -1; dz <= 1; ++dz) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int cell = ((cz + dz) & (kSide - 1)) * kSide + ((cx + dx) & (kSide - 1));
                for (int slot = head_[tier][cell]; slot >= 0; slot = next_[slot]) visit(slot);
            }
        }
    }

private:
    static int Coordinate(float value);
    static int CellOf(float x, float z) {
        return (Coordinate(z) & (kSide - 1)) * kSide + (Coordinate(x) & (kSide - 1));
    }
    void Unlink(int slot);

    int16_t head_[kTiers][kSide * kSide];
    int16_t next_[kCoinSlots];
    int16_t prev_[kCoinSlots];
    int8_t tier_[kCoinSlots];  // -1: in no grid
    int16_t cell_[kCoinSlots];
};
