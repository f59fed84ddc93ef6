// pusher_motion.h - the pusher's swing, once per game frame.
//
// The angle steps 5 degrees a frame and x moves by 4 cos(angle), so in mode 0
// the pusher swings over about 91.6 units every 72 frames. Mode 1 halts it at
// angle 90 (its largest x), mode 2 at 270 (its smallest x); any other mode
// holds the angle where it is.
#pragma once

struct GameStateBlock;

void MovePusher(GameStateBlock& state);
