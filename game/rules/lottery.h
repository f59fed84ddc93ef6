// lottery.h - the five-digit reels: drawing a stocked lottery, staging it
// on the reels, and what its result starts (the events, the roulette bonus).
#pragma once

#include <cstdint>

struct GameSession;

// lotteryState values. The roulette's own states are in roulette.h.
inline constexpr int32_t kLotteryIdle = 0;
inline constexpr int32_t kLotteryStart = 1;
inline constexpr int32_t kLotteryDraw = 2;
inline constexpr int32_t kLotterySpinUp = 3;
inline constexpr int32_t kLotteryPlainStop = 4;  // reach kind 0; kinds 1..3 are the three states after it
inline constexpr int32_t kLotteryReach = 5;
inline constexpr int32_t kLotteryLongReach = 6;
inline constexpr int32_t kLotteryBigReach = 7;
inline constexpr int32_t kLotteryShowResult = 1000;
inline constexpr int32_t kLotteryResultSound = 1001;
inline constexpr int32_t kLotteryResultBlink = 1002;
inline constexpr int32_t kLotteryEventWait = 1003;  // the coin-drop event runs; it sets the lottery idle
inline constexpr int32_t kLotteryJackpotStart = 1099;
inline constexpr int32_t kLotteryJackpot = 1100;         // the jackpot event runs; it sets the lottery idle
inline constexpr int32_t kLotteryRouletteEvent = -1000;  // the event won on the roulette runs

inline constexpr int32_t kLotteryLoss = -1;  // lotteryResult of a lost draw

// Once per game frame, after the coins have moved: starts a stocked lottery,
// stages it on the reels, hands its result on, and runs the roulette bonus.
void UpdateGameEvents(GameSession& session);

// Draws a result into lotteryResult from probability row 0 (normal) or 1
// (chance mode); which range the random number spans follows drawMode.
void DrawLottery(GameSession& session, int32_t row);

// Writes the segments of reel session.currentCoin (0..4) for a reel value:
// kind 0 lit, 1 highlighted; -1 blanks the reel whatever the kind. Any other
// kind, a reel outside 0..4 or a value outside the pattern table leaves the
// reel as it was.
void SetSlotPattern(GameSession& session, int32_t value, int32_t kind);
