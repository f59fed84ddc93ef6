// pusher_motion.cpp - the pusher's swing, once per game frame.
#include "game/rules/pusher_motion.h"

#include <cmath>

#include "game/rules/game_state.h"

namespace {

// pi as the nearest single-precision value, as every angle of the game uses it.
constexpr double kPi = 3.1415927410125732;

bool AngleAdvances(int32_t mode, float angle) {
    switch (mode) {
        case 0:
            return true;
        case 1:
            return angle != 90.0f;
        case 2:
            return angle != 270.0f;
        default:
            return false;
    }
}

}  // namespace

void MovePusher(GameStateBlock& state) {
    state.pusherPrevX = state.pusherX;
    const float radians = static_cast<float>(state.pusherAngle * kPi / 180.0);
    const float cosine = static_cast<float>(std::cos(static_cast<double>(radians)));
    state.pusherX = static_cast<float>(state.pusherX + 4.0 * cosine);
    if (AngleAdvances(state.pusherMode, state.pusherAngle)) {
        state.pusherAngle = static_cast<float>(state.pusherAngle + 5.0);
    }
    if (state.pusherAngle >= 360.0f) state.pusherAngle = 0.0f;
}
