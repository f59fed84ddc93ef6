// coin_motion.h - the launcher and the 1000 coin slots, once per game frame.
//
// UpdateCoins reads the fire and turn keys, fires a coin from the stock, then
// moves every live coin by the state machine of its kind; a coin that changes
// kind goes on through the later kinds' steps in the same frame. Coins of one
// tier push each other apart, in slot order, each move seen by the next test.
#pragma once

#include <cstdint>

#include "engine/api/input.h"  // key codes

using namespace pusher_engine;

class CoinGrid;
struct GameSession;
struct GameStateBlock;

// Coin kinds (the value 2 is never used).
inline constexpr int32_t kCoinFree = 0;
inline constexpr int32_t kCoinFlying = 1;
inline constexpr int32_t kCoinSettling = 3;
inline constexpr int32_t kCoinOnTable = 4;
inline constexpr int32_t kCoinDropping = 5;
inline constexpr int32_t kCoinOnField = 6;
inline constexpr int32_t kCoinFallingOut = 7;
inline constexpr int32_t kCoinOnWheel = -10;
inline constexpr int32_t kCoinFallingToWheel = -11;
inline constexpr int32_t kCoinReleased = -12;
inline constexpr int32_t kCoinThrown = -13;

// The launcher's keys: Z and X fire once per press, A and S while held; Up and Left
// turn it toward 20 degrees, Down and Right toward 46 degrees.

inline constexpr int32_t kMaxCoinStock = 9999999;
inline constexpr int32_t kLotteryJackpotState = 1100;

void UpdateCoins(GameSession& session);
// The lowest free coin slot, or -1 when all are in use: shots and event coins take it.
int FindFreeCoinSlot(const GameStateBlock& state);
// Coins of the tier within 22 units of the slot currentCoin are pushed away
// from it (never toward the back); only when that slot is of the tier itself.
void PushCoinsApart(GameSession& session, int32_t tier);
// The same pushes for the current coin's own tier, finding the coins near it through the grid
// (kept current: the pushed coins are placed anew); what UpdateCoins runs.
void PushNearCoins(GameSession& session, CoinGrid& grid);
