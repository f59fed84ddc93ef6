// light_show.h - the point lights of the jackpot and coin-drop events.
//
// During an event two of the three point lights replace the engine's default
// light and the first of them blinks: slowly (4 frames on, 4 off) or, while
// the door is open, every frame. Applied once per game frame, before drawing.
#pragma once

#include <cstdint>

struct GameSession;

inline constexpr int32_t kLightOff = 0;
inline constexpr int32_t kLightStart = 1;
inline constexpr int32_t kLightSlowBlink = 2;
inline constexpr int32_t kLightFastBlink = 3;

void UpdateLights(GameSession& session);
