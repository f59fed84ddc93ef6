// coin_motion.cpp - the launcher and the coins, once per game frame.
#include "game/rules/coin_motion.h"

#include <cmath>

#include "game/rules/coin_grid.h"
#include "game/rules/game_session.h"
#include "game/rules/table_constraints.h"

namespace {

constexpr double kPi = 3.1415927410125732;  // pi as the nearest float, as every angle of the game uses it
constexpr int32_t kCooldownFull = 5;
constexpr int32_t kPressedShotFrames = 3;  // a pressed key fires at most every 3 frames
constexpr int32_t kHeldShotFrames = 5;     // a held one every 5
constexpr float kLauncherMin = 20.0f;
constexpr float kLauncherMax = 46.0f;
constexpr int kSoundWon = 0;              // se01
constexpr int kSoundLotteryStocked = 11;  // se12

double Radians(double degrees) { return degrees * kPi / 180.0; }

bool WantsShot(const GameSession& session) {
    const int32_t cooldown = session.fireCooldown;
    const int32_t* held = session.keyHoldCounts;
    if ((held[kKeyZ] == 1 || held[kKeyX] == 1) && cooldown >= kPressedShotFrames) return true;
    if (cooldown < kHeldShotFrames) return false;
    return session.engine.CheckKeyDown(kKeyA) != 0 || session.engine.CheckKeyDown(kKeyS) != 0;
}

void FireCoin(GameSession& session) {
    GameStateBlock& state = session.state;
    if (state.coinStock <= 0) return;
    const int s = FindFreeCoinSlot(state);
    if (s < 0) return;
    state.coinStock -= 1;
    if (state.lotteryState != kLotteryJackpotState) state.payoutCharge += 2;
    state.coinKind[s] = kCoinFlying;
    state.coinY[s] = 175.0f;
    state.coinTier[s] = -1;
    session.fireCooldown = 0;
    const double a = Radians(state.launcherAngle);
    state.coinZ[s] = static_cast<float>(50.0 * std::cos(a) - 335.0);
    state.coinX[s] = static_cast<float>(50.0 * std::sin(a) - 110.0);
    state.coinRotX[s] = 90.0f;
    state.coinRotY[s] = state.launcherAngle;
    state.coinRotZ[s] = 0.0f;
}

void TurnLauncher(GameSession& session) {
    GameServices& engine = session.engine;
    float& angle = session.state.launcherAngle;
    if (engine.CheckKeyDown(kKeyUp) != 0 || engine.CheckKeyDown(kKeyLeft) != 0) angle -= 2.0f;
    if (engine.CheckKeyDown(kKeyDown) != 0 || engine.CheckKeyDown(kKeyRight) != 0) angle += 2.0f;
    if (angle < kLauncherMin) angle = kLauncherMin;
    if (angle > kLauncherMax) angle = kLauncherMax;
}

void WinCoin(GameSession& session, int i) {
    GameStateBlock& state = session.state;
    session.engine.PlaySoundHandle(session.soundEffects[kSoundWon], GameServices::kPlayTypeBack, 1);
    state.coinKind[i] = kCoinFree;
    state.coinRotZ[i] = 0.0f;
    if (state.lotteryState != kLotteryJackpotState) state.payoutCharge += 1;
    if (state.coinStock < kMaxCoinStock) state.coinStock += 1;
    if (state.lotteryCountdown > 1) {
        state.lotteryCountdown -= 1;
        return;
    }
    state.lotteryCountdown = 10 + session.engine.GetRandomNumber(15);
    if (state.lotteryStock < 9) {
        state.lotteryStock += 1;
        session.engine.PlaySoundHandle(session.soundEffects[kSoundLotteryStocked], GameServices::kPlayTypeBack, 1);
    }
}

// Sets an event coin's place from its spot on the turning wheel.
void PlaceOnWheel(GameStateBlock& state, int i) {
    const double a = Radians(static_cast<double>(state.wheelAngle) + state.coinWheelAngle[i]);
    state.coinX[i] = static_cast<float>(-std::cos(a) * state.coinWheelRadius[i]);
    state.coinZ[i] = static_cast<float>(std::sin(a) * state.coinWheelRadius[i]);
}

void StepFlying(GameSession& session, int i) {
    GameStateBlock& state = session.state;
    const double heading = Radians(state.coinRotY[i]);
    state.coinZ[i] = static_cast<float>(state.coinZ[i] + 5.0 * std::cos(heading));
    state.coinX[i] = static_cast<float>(state.coinX[i] + 5.0 * std::sin(heading));
    for (int n = 0; n < 5 && state.coinY[i] >= 134.0f; ++n) state.coinY[i] -= 1.0f;
    if (state.coinX[i] > -12.0f || state.coinZ[i] > -123.0f) {
        state.coinKind[i] = kCoinSettling;
        state.coinTier[i] = session.engine.GetRandomNumber(2);
    }
}

void StepSettling(GameStateBlock& state, int i) {
    if (state.coinX[i] >= -12.0f) state.coinX[i] = -12.0f;
    for (int n = 0; n < 10; ++n) {
        if (state.coinRotX[i] < 0.0f) {
            state.coinRotX[i] = 0.0f;
            state.coinKind[i] = kCoinOnTable;
            break;
        }
        state.coinRotX[i] -= 1.0f;
    }
    // Each tier rests a unit lower: 119, 118, 117.
    const int32_t tier = state.coinTier[i];
    if (tier >= 0 && tier <= 2 && state.coinY[i] > 119.0f - static_cast<float>(tier)) state.coinY[i] -= 1.0f;
}

void StepDropping(GameSession& session, int i) {
    GameStateBlock& state = session.state;
    // The last draw of the frame stands.
    for (int n = 0; n < 20; ++n) {
        if (state.coinRotZ[i] < 0.0f) {
            state.coinRotZ[i] += 1.0f;
        } else {
            state.coinTier[i] = 3 + session.engine.GetRandomNumber(2);
        }
    }
    if (state.coinY[i] > 87.0f) {
        for (int n = 0; n < 3 && state.coinY[i] > 87.0f; ++n) state.coinY[i] -= 1.0f;
    } else {
        if (state.coinTier[i] == 3) state.coinY[i] = 87.0f;
        if (state.coinTier[i] == 4 || state.coinTier[i] == 5) state.coinY[i] = 85.0f;
        state.coinKind[i] = kCoinOnField;
    }
    ConstrainCoin(session, kAreaField);
}

void StepFallingOut(GameSession& session, int i) {
    GameStateBlock& state = session.state;
    for (int n = 0; n < 20; ++n) {
        if (state.coinRotZ[i] < 0.0f) state.coinRotZ[i] += 1.0f;
        state.coinY[i] -= 1.0f;
        if (state.coinY[i] <= -20.0f && state.coinKind[i] != kCoinFree) WinCoin(session, i);
    }
}

void StepFallingToWheel(GameSession& session, int i) {
    GameStateBlock& state = session.state;
    for (int n = 0; n < 10; ++n) {
        if (state.coinY[i] < 162.0f) {
            state.coinY[i] = static_cast<float>(162 - session.engine.GetRandomNumber(4));
            state.coinKind[i] = kCoinOnWheel;
            state.coinWheelRadius[i] = static_cast<float>(session.engine.GetRandomNumber(60));
            state.coinWheelAngle[i] = static_cast<float>(session.engine.GetRandomNumber(360));
            return;
        }
        state.coinY[i] -= 1.0f;
    }
}

void StepReleased(GameSession& session, int i) {
    GameStateBlock& state = session.state;
    PlaceOnWheel(state, i);
    // Out through the door once it stands fully open.
    if (state.coinX[i] <= -30.0f && state.coinZ[i] <= -32.0f && state.doorHeight <= -25.0f) {
        state.coinKind[i] = kCoinThrown;
        state.coinRotY[i] = static_cast<float>(185 - session.engine.GetRandomNumber(10));
    }
}

void StepThrown(GameSession& session, int i) {
    GameStateBlock& state = session.state;
    const double heading = Radians(state.coinRotY[i]);
    state.coinZ[i] = static_cast<float>(state.coinZ[i] + 15.0 * std::cos(heading));
    state.coinX[i] = static_cast<float>(state.coinX[i] + 15.0 * std::sin(heading));
    if (state.coinY[i] > 125.0f && state.coinZ[i] <= -120.0f) state.coinY[i] -= 5.0f;
    const bool lands = state.coinX[i] > -12.0f || state.coinZ[i] < -260.0f ||
                       (state.coinZ[i] <= state.throwLimitZ && session.engine.GetRandomNumber(5) == 0);
    if (!lands) return;
    const int32_t tier = session.engine.GetRandomNumber(2);
    state.coinTier[i] = tier;
    state.coinY[i] = static_cast<float>(121 - tier);
    state.coinKind[i] = kCoinOnTable;
}

// Each step tests the kind the step before left.
void StepCoin(GameSession& session, int i) {
    GameStateBlock& state = session.state;
    const int32_t* kind = &state.coinKind[i];
    if (*kind == kCoinFlying) StepFlying(session, i);
    if (*kind == kCoinSettling) StepSettling(state, i);
    if (*kind == kCoinOnTable) ConstrainCoin(session, kAreaTable);
    if (*kind == kCoinDropping) StepDropping(session, i);
    if (*kind == kCoinOnField) ConstrainCoin(session, kAreaField);
    if (*kind == kCoinFallingOut) StepFallingOut(session, i);
    if (*kind == kCoinOnWheel) PlaceOnWheel(state, i);
    if (*kind == kCoinFallingToWheel) StepFallingToWheel(session, i);
    if (*kind == kCoinReleased) StepReleased(session, i);
    if (*kind == kCoinThrown) StepThrown(session, i);
}

}  // namespace

int FindFreeCoinSlot(const GameStateBlock& state) {
    for (int s = 0; s < kCoinSlots; ++s) {
        if (state.coinKind[s] == kCoinFree) return s;
    }
    return -1;
}

namespace {

// Coin i pushed by coin k at (xk, zk), when within 22 units.
bool PushOne(GameStateBlock& state, int i, double xk, double zk) {
    const double dx = state.coinX[i] - xk;
    const double dz = state.coinZ[i] - zk;
    const double squared = dx * dx + dz * dz;
    if (squared > 484.0) return false;
    // The direction from k to i: sin and cos of atan2(dx, dz), which are dx/d and dz/d (0 and 1 for
    // two coins on one spot, as atan2(0, 0) is 0).
    double sine = 0.0;
    double cosine = 1.0;
    if (squared > 0.0) {
        const double d = std::sqrt(squared);
        sine = dx / d;
        cosine = dz / d;
    }
    // Never pushed back toward the pusher, only toward the falling edge.
    if (xk > state.coinX[i]) state.coinX[i] = static_cast<float>(state.coinX[i] + 2.0 * sine);
    const float z = static_cast<float>(state.coinZ[i] + 2.0 * cosine);
    state.coinZ[i] = static_cast<float>(z < -155.0f ? z - 0.01 : z + 0.01);
    return true;
}

}  // namespace

// A push moves only the pushed coin and depends only on its own place and the pusher's, so the
// order of the pushes does not matter; the pushed coins change cells only after the last push, so
// none is visited twice.
void PushNearCoins(GameSession& session, CoinGrid& grid) {
    GameStateBlock& state = session.state;
    const int k = session.currentCoin;
    const int32_t tier = state.coinTier[k];
    if (tier < 0 || tier >= CoinGrid::kTiers) return;
    const double xk = state.coinX[k];
    const double zk = state.coinZ[k];
    int16_t pushed[kCoinSlots];
    int count = 0;
    grid.ForEachNear(tier, state.coinX[k], state.coinZ[k], [&](int i) {
        if (i != k && PushOne(state, i, xk, zk)) pushed[count++] = static_cast<int16_t>(i);
    });
    for (int n = 0; n < count; ++n) grid.Place(state, pushed[n]);
}

void PushCoinsApart(GameSession& session, int32_t tier) {
    GameStateBlock& state = session.state;
    const int k = session.currentCoin;
    if (k < 0 || k >= kCoinSlots || state.coinTier[k] != tier) return;
    const double xk = state.coinX[k];
    const double zk = state.coinZ[k];
    for (int i = 0; i < kCoinSlots; ++i) {
        if (i == k || state.coinTier[i] != tier) continue;
        PushOne(state, i, xk, zk);
    }
}

void UpdateCoins(GameSession& session) {
    if (session.fireCooldown < kCooldownFull) session.fireCooldown += 1;
    // The shot leaves at the launcher's angle before this frame's turn.
    if (WantsShot(session)) FireCoin(session);
    TurnLauncher(session);
    // Each live coin pushes the coins of its tier near it (PushCoinsApart, found through the
    // grid: linear in the coins rather than coins times slots), then takes its own step.
    CoinGrid& grid = *session.coinGrid;
    grid.Rebuild(session.state);
    for (int i = 0; i < kCoinSlots; ++i) {
        session.currentCoin = i;
        if (session.state.coinKind[i] != kCoinFree) PushNearCoins(session, grid);
        StepCoin(session, i);
        grid.Place(session.state, i);
    }
}
