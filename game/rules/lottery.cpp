// lottery.cpp - the reels' lottery and the roulette bonus it can win.
#include "game/rules/lottery.h"

#include "game/rules/game_session.h"

void UpdateGameEvents(GameSession&) {}
