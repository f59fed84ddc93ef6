// game_events.cpp - the wheel, the door and the two events.
#include "game/rules/game_events.h"

#include "game/rules/game_session.h"

void UpdateEventPhase(GameSession&) {}
