// game_events.cpp - the wheel, the door and the two events.
#include "game/rules/game_events.h"

#include "game/rules/coin_motion.h"
#include "game/rules/game_session.h"
#include "game/rules/light_show.h"

namespace {

constexpr const char* kMainMusic = "image\\sound\\Sound01.ogg";
constexpr const char* kCoinDropMusic = "image\\sound\\Sound02.ogg";
constexpr const char* kJackpotMusic = "image\\sound\\Sound03.ogg";
constexpr int kSoundCoinDropped = 10;  // se11
constexpr int kSoundDoorOpen = 12;     // se13

constexpr int32_t kLotteryIdle = 0;
constexpr int32_t kLotteryJackpotStart = 1099;
constexpr int32_t kMissesForJackpot = 10;
constexpr int32_t kChordCoins = 100;
constexpr int32_t kPusherSwing = 0;
constexpr int32_t kPusherParkForward = 2;  // parked at angle 270, furthest toward the front

constexpr float kWheelForward = 5.0f;
constexpr float kWheelReverse = -20.0f;
constexpr float kWheelRim = 60.0f;
constexpr float kDoorOpen = -25.0f;
constexpr float kDoorHalfOpen = -20.0f;
constexpr float kDoorChime = -24.5f;  // se13 sounds here, half a step before fully open
constexpr int32_t kReverseFrames = 160;
constexpr int32_t kReleaseFrames = 150;
constexpr int32_t kRimReleaseFrames = 25;
constexpr int32_t kCoinsPerDrop = 50;
constexpr float kPusherDropMark = 80.0f;

bool Held(GameSession& session, int key) { return session.engine.CheckKeyDown(key) == 1; }

void RunTestChords(GameSession& session) {
    GameStateBlock& state = session.state;
    const bool enter = session.keyHoldCounts[kKeyEnter] == 1;
    const bool letter1 = Held(session, kKeyChordLetter1);
    const bool letter2 = Held(session, kKeyChordLetter2);
    const bool function1 = Held(session, kKeyChordFunction1);
    const bool function2 = Held(session, kKeyChordFunction2);
    if (letter1 && function1 && enter) state.eventPhase = kEventStart;
    if (letter1 && function2 && enter) state.lotteryState = kLotteryJackpotStart;
    // Capped where the stock's seven counter digits end.
    if (letter2 && function1 && enter) {
        state.coinStock = state.coinStock > kMaxCoinStock - kChordCoins ? kMaxCoinStock : state.coinStock + kChordCoins;
    }
    if (letter2 && function2) {
        if (state.missCount < INT32_MAX) state.missCount += 1;
        if (state.missCount == kMissesForJackpot) state.lotteryState = kLotteryJackpotStart;
    }
}

void Turn(GameStateBlock& state) { state.wheelAngle += state.wheelStep; }

// Wheel coins ride out toward the rim while the wheel runs backwards.
void MoveCoinsOutward(GameStateBlock& state) {
    for (int i = 0; i < kCoinSlots; ++i) {
        if (state.coinKind[i] == kCoinOnWheel && state.coinWheelRadius[i] < kWheelRim) state.coinWheelRadius[i] += 0.5f;
    }
}

// A new coin above the wheel's centre, falling onto it; false when every slot is in use.
bool DropEventCoin(GameStateBlock& state) {
    const int s = FindFreeCoinSlot(state);
    if (s < 0) return false;
    state.coinKind[s] = kCoinFallingToWheel;
    state.coinX[s] = 0.0f;
    state.coinY[s] = 300.0f;
    state.coinZ[s] = 0.0f;
    state.coinRotX[s] = 0.0f;
    state.coinRotY[s] = 0.0f;
    state.coinRotZ[s] = 0.0f;
    state.coinTier[s] = -1;
    return true;
}

void PlayEffect(GameSession& session, int effect) {
    session.engine.PlaySoundHandle(session.soundEffects[effect], GameServices::kPlayTypeBack, 1);
}

void SwitchMusic(GameSession& session, const char* music) {
    session.engine.StopMusicPlayback();
    session.engine.StartMusic(music, GameServices::kPlayTypeLoop);
}

// One coin every third frame until 50 are on the wheel; with no free slot the drop waits.
void DropEveryThirdFrame(GameSession& session) {
    GameStateBlock& state = session.state;
    if (state.eventDropCount >= kCoinsPerDrop || state.eventDropTimer < 3) return;
    if (!DropEventCoin(state)) return;
    PlayEffect(session, kSoundCoinDropped);
    state.eventDropTimer = 0;
    state.eventDropCount += 1;
}

void StartEvent(GameSession& session, const char* music, int32_t next) {
    GameStateBlock& state = session.state;
    state.eventFrameCount = 0;
    state.eventDropCount = 0;
    state.eventDropTimer = 0;
    state.lightMode = kLightStart;
    Turn(state);
    state.wheelStep = kWheelForward;
    SwitchMusic(session, music);
    state.eventPhase = next;
}

// Slows the wheel by 0.5 a frame down to full reverse; true once the reverse has run its frames.
// Counted to "at least" so that a count saved beyond the mark cannot run for ever.
bool ReverseWheel(GameStateBlock& state) {
    state.eventFrameCount += 1;
    if (state.wheelStep > kWheelReverse) state.wheelStep -= 0.5f;
    Turn(state);
    MoveCoinsOutward(state);
    return state.eventFrameCount >= kReverseFrames;
}

void EndEvent(GameSession& session) {
    GameStateBlock& state = session.state;
    // A roulette win runs three passes: its result counts them 1, 2, 3.
    if (state.rouletteResult == 1 || state.rouletteResult == 2) {
        state.rouletteResult += 1;
        state.eventPhase = kEventStart;
        return;
    }
    state.rouletteResult = 0;
    state.eventPhase = kEventIdle;
    state.lightMode = kLightOff;
    state.lotteryState = kLotteryIdle;
    SwitchMusic(session, kMainMusic);
}

void CoinDrop(GameSession& session) {
    GameStateBlock& state = session.state;
    if (state.doorHeight < 0.0f) state.doorHeight += 1.0f;
    if (state.wheelStep < kWheelForward) state.wheelStep += 0.5f;
    Turn(state);
    state.eventDropTimer += 1;
    DropEveryThirdFrame(session);
    if (state.eventDropCount >= kCoinsPerDrop) EndEvent(session);
}

void Release(GameSession& session) {
    GameStateBlock& state = session.state;
    for (int i = 0; i < kCoinSlots; ++i) {
        if (state.coinKind[i] == kCoinOnWheel) state.coinKind[i] = kCoinReleased;
    }
    Turn(state);
    state.eventFrameCount += 1;
    if (state.eventFrameCount <= kReleaseFrames) return;
    if (state.doorHeight < 0.0f) state.doorHeight += 1.0f;
    if (state.wheelStep < kWheelForward) {
        state.wheelStep += 0.5f;
        return;
    }
    state.eventPhase = kEventCoinDrop;
    state.lightMode = kLightSlowBlink;
    state.pusherMode = kPusherSwing;
}

void PreDrop(GameSession& session) {
    GameStateBlock& state = session.state;
    state.eventDropTimer += 1;
    Turn(state);
    DropEveryThirdFrame(session);
    if (state.eventDropCount < kCoinsPerDrop) return;
    state.eventPhase = kEventStart;
    SwitchMusic(session, kMainMusic);
}

// Returns true when it hands over to the half-closing door in the same frame.
bool JackpotDoorOpen(GameSession& session) {
    GameStateBlock& state = session.state;
    Turn(state);
    MoveCoinsOutward(state);
    if (state.doorHeight == kDoorChime) PlayEffect(session, kSoundDoorOpen);
    if (state.doorHeight > kDoorOpen) {
        state.doorHeight -= 0.5f;
        return false;
    }
    for (int i = 0; i < kCoinSlots; ++i) {
        if (state.coinKind[i] == kCoinOnWheel && state.coinWheelRadius[i] >= kWheelRim) state.coinKind[i] = kCoinReleased;
    }
    state.eventFrameCount += 1;
    if (state.eventFrameCount <= kRimReleaseFrames) return false;
    state.eventDropTimer = 0;
    state.eventPhase = kJackpotDoorHalfClose;
    return true;
}

// Returns true when it hands over to the coin drop in the same frame.
bool JackpotDoorHalfClose(GameSession& session) {
    GameStateBlock& state = session.state;
    Turn(state);
    if (state.doorHeight < kDoorHalfOpen) {
        state.doorHeight += 0.5f;
        return false;
    }
    if (state.coinsToDrop > 0) {
        state.eventPhase = kJackpotCoinDrop;
        state.eventDropCount = 0;
        return true;
    }
    // No coin stored any more: the jackpot ends with the coin-drop phase's 50 coins, counted on from what the
    // last round left, and charges the next jackpot.
    state.eventPhase = kEventCoinDrop;
    state.payoutCharge = kJackpotRecharge;
    if (state.missCount == kMissesForJackpot) state.missCount = 0;
    return false;
}

// Two stored coins every three frames, until the pusher has passed angle 80 twice.
void JackpotCoinDrop(GameSession& session) {
    GameStateBlock& state = session.state;
    MoveCoinsOutward(state);
    state.eventDropTimer += 1;
    Turn(state);
    if (state.eventDropTimer == 2 && state.coinsToDrop > 0 && DropEventCoin(state)) {
        PlayEffect(session, kSoundCoinDropped);
        state.coinsToDrop -= 1;
    }
    if (state.eventDropTimer == 3 && state.coinsToDrop > 0 && DropEventCoin(state)) {
        state.coinsToDrop -= 1;
        state.eventDropTimer = 0;
    }
    if (state.pusherAngle != kPusherDropMark) return;
    if (state.eventDropCount == 0) {
        state.eventDropCount = 1;
    } else if (state.eventDropCount == 1) {
        state.eventPhase = kJackpotDoorOpen;
        state.eventFrameCount = 0;
    }
}

void RunPhase(GameSession& session) {
    GameStateBlock& state = session.state;
    switch (state.eventPhase) {
        case kEventIdle:
            Turn(state);
            break;
        case kEventStart:
            StartEvent(session, kCoinDropMusic, kEventWheelReverse);
            break;
        case kEventWheelReverse:
            if (ReverseWheel(state)) {
                state.eventPhase = kEventDoorOpen;
                state.pusherMode = kPusherParkForward;
            }
            break;
        case kEventDoorOpen:
            Turn(state);
            if (state.doorHeight > kDoorOpen) {
                state.doorHeight -= 0.5f;
            } else {
                state.eventPhase = kEventRelease;
                state.eventFrameCount = 0;
                state.lightMode = kLightFastBlink;
            }
            break;
        case kEventRelease:
            Release(session);
            break;
        case kEventCoinDrop:
            CoinDrop(session);
            break;
        case kEventPreDrop:
            PreDrop(session);
            break;
        case kJackpotStart:
            // The jackpot's drop rounds end on the swinging pusher's angle: one started over a coin-drop
            // event that had parked it would wait for ever.
            state.pusherMode = kPusherSwing;
            StartEvent(session, kJackpotMusic, kJackpotWheelReverse);
            break;
        case kJackpotWheelReverse:
            if (ReverseWheel(state)) {
                state.eventPhase = kJackpotDoorOpen;
                state.eventFrameCount = 0;
            }
            break;
        case kJackpotDoorOpen:
            if (JackpotDoorOpen(session) && JackpotDoorHalfClose(session)) JackpotCoinDrop(session);
            break;
        case kJackpotDoorHalfClose:
            if (JackpotDoorHalfClose(session)) JackpotCoinDrop(session);
            break;
        case kJackpotCoinDrop:
            JackpotCoinDrop(session);
            break;
        default:
            break;  // a phase no event has: the wheel stands
    }
}

}  // namespace

void UpdateEventPhase(GameSession& session) {
    RunTestChords(session);
    RunPhase(session);
    GameStateBlock& state = session.state;
    if (state.wheelAngle >= 360.0f) {
        state.wheelAngle -= 360.0f;
    } else if (state.wheelAngle <= 0.0f) {
        state.wheelAngle += 360.0f;
    }
}
