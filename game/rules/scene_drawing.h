// scene_drawing.h - one game frame's picture, drawn onto the back screen.
//
// Drawn after the frame's logic: the table with its coins, launcher, reels and
// counters in 3D, the camera placed for the next frame, then the miss lamps,
// the banners and the roulette strip in 2D on top. It also turns charge points
// into coins to drop (at most one coin a frame), which the counters show.
#pragma once

#include <cstdint>

struct GameSession;
struct GameStateBlock;

// The roulette strip's tiles from top to bottom; the roulette's outcome reads
// the same table.
inline constexpr int32_t kRouletteStripTable[21] = {2, 0, 2, 1, 2, 3, 2, 2, 0, 0, 2, 1, 1, 2, 2, 3, 3, 2, 0, 2, 2};

// Degrees to the radians the engine takes, with pi as the nearest float.
double DegreesToRadians(double degrees);

// While more than 12 charge points remain, 12 become one coin to drop (9999 at most; at the cap the points are
// still used up).
void TransferChargeToCoins(GameStateBlock& state);

void DrawGameScene(GameSession& session);
