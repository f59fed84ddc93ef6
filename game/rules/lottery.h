// lottery.h - the five-digit reels: drawing a stocked lottery, staging it
// on the reels, and what its result starts (the events, the roulette bonus).
#pragma once

#include <cstdint>

struct GameSession;

// Once per game frame, after the coins have moved.
void UpdateGameEvents(GameSession& session);
