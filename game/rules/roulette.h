// roulette.h - the roulette bonus won by lottery result 10: a banner, a
// pointer running round 17 fields until Enter or Space, and the field's pay.
#pragma once

#include <cstdint>

struct GameSession;

// lotteryState values while the roulette runs.
inline constexpr int32_t kRouletteBannerGrow = 2000;
inline constexpr int32_t kRouletteBannerTurn = 2001;
inline constexpr int32_t kRouletteSpin = 2002;
inline constexpr int32_t kRouletteStopping = 2003;
inline constexpr int32_t kRouletteShowResult = 2004;

// rouletteResult values.
inline constexpr int32_t kRouletteMiss = 0;
inline constexpr int32_t kRouletteEvent = 1;  // the coin-drop event, run three times
inline constexpr int32_t kRouletteNothing = 2;
inline constexpr int32_t kRouletteBonus = 3;

inline constexpr int32_t kRouletteBonusCharge = 601;  // 50 coins of 12 points, and one over
inline constexpr int32_t kMissesForJackpot = 10;

// Enters the roulette: the banner starts from nothing and the roulette's music plays.
void StartRoulette(GameSession& session);

// One frame of the roulette state of the moment; nothing outside 2000..2004.
void UpdateRoulette(GameSession& session);
