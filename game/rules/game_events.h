// game_events.h - the wheel behind the table, the door, and the jackpot and
// coin-drop events that open it.
#pragma once

#include <cstdint>

struct GameSession;

// The first game step of every frame: turns the wheel and runs the event phase.
void UpdateEventPhase(GameSession& session);
