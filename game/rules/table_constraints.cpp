// table_constraints.cpp - the walls and edges of the pusher table and the field.
//
// x runs from the back (larger) to the front edge (smaller), z across the
// machine, y up. P is the pusher's x, P0 its x before its last move.
#include "game/rules/table_constraints.h"

#include "game/rules/coin_motion.h"
#include "game/rules/game_session.h"

namespace {

struct TiltEdge {
    float reach;   // tilts at x <= P - reach
    float offset;  // tilted by -(P + offset - x)
    float height;
};
// Lower tiers lie further out over the edge.
constexpr TiltEdge kTiltEdges[3] = {{166.0f, 12.0f, 125.0f}, {165.0f, 11.0f, 123.0f}, {164.0f, 10.0f, 121.0f}};

void ConstrainToTable(GameStateBlock& state, int i) {
    const double p = state.pusherX;
    // Coins lying on the pusher travel with it.
    state.coinX[i] = static_cast<float>(state.coinX[i] + (p - state.pusherPrevX));
    if (state.coinX[i] >= -12.0f) state.coinX[i] = -12.0f;
    if (state.coinZ[i] >= -122.0f) state.coinZ[i] = -122.0f;
    if (state.coinZ[i] <= -260.0f) state.coinZ[i] = -260.0f;
    const int32_t tier = state.coinTier[i];
    if (tier >= 0 && tier <= 2) {
        const TiltEdge& edge = kTiltEdges[tier];
        if (state.coinX[i] <= p - edge.reach) {
            state.coinRotZ[i] = static_cast<float>(-(p + edge.offset - state.coinX[i]));
            state.coinY[i] = edge.height;
        }
    }
    // While the pusher stands far forward the edge lies further out.
    const double angle = state.pusherAngle;
    const double fall = angle >= 240.0 && angle <= 340.0 ? p - 198.0 : p - 188.0;
    if (state.coinX[i] <= fall) {
        state.coinKind[i] = kCoinDropping;
        state.coinRotZ[i] = -180.0f;
        state.coinTier[i] = -2;
    }
}

void ConstrainToField(GameStateBlock& state, int i) {
    if (state.coinX[i] >= -12.0f) state.coinX[i] = -12.0f;
    // The side walls end at x -248: beyond, coins may slide out at the sides.
    if (state.coinX[i] >= -248.0f) {
        if (state.coinZ[i] >= -122.0f) state.coinZ[i] = -122.0f;
        if (state.coinZ[i] <= -260.0f) state.coinZ[i] = -260.0f;
    }
    // The pusher's face shoves the field's coins forward; none lies under it.
    const double face = state.pusherX - 200.0;
    if (state.coinX[i] > face) state.coinX[i] = static_cast<float>(face);
}

}  // namespace

void ConstrainCoin(GameSession& session, int32_t area) {
    GameStateBlock& state = session.state;
    const int i = session.currentCoin;
    if (i < 0 || i >= kCoinSlots) return;
    if (area == kAreaTable) ConstrainToTable(state, i);
    if (area == kAreaField) ConstrainToField(state, i);

    // A lost coin still runs the steps below, as a saved table relies on.
    if (state.coinZ[i] >= -80.0f || state.coinZ[i] <= -280.0f) state.coinKind[i] = kCoinFree;
    if (state.coinZ[i] > -125.0f && state.coinX[i] <= -387.0f) state.coinX[i] = -387.0f;
    if (state.coinX[i] <= -385.0f) {
        state.coinRotZ[i] = static_cast<float>(state.coinX[i] + 385.0);
        const int32_t tier = state.coinTier[i];
        if (tier == 3) state.coinY[i] = 105.0f;
        if (tier == 4) state.coinY[i] = 100.0f;
        if (tier == 5) state.coinY[i] = 95.0f;
    }
    if (state.coinX[i] < -420.0f) {
        state.coinKind[i] = kCoinFallingOut;
        state.coinRotZ[i] = -180.0f;
        state.coinTier[i] = -3;
    }
}
