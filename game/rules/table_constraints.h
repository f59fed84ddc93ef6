// table_constraints.h - the walls of the pusher table and the field, and the
// edges over which coins tilt, drop, fall out or are lost.
#pragma once

#include <cstdint>

struct GameSession;

inline constexpr int32_t kAreaTable = 0;
inline constexpr int32_t kAreaField = 1;

// Works on the slot currentCoin. Any other area runs only the common steps
// (loss at the sides, the front corner wall, the front edge).
void ConstrainCoin(GameSession& session, int32_t area);
