// roulette.cpp - the roulette bonus: banner, pointer, stop and pay.
#include "game/rules/roulette.h"

#include "game/rules/game_session.h"
#include "game/rules/lottery.h"
#include "game/rules/scene_drawing.h"

namespace {

constexpr const char* kMainMusic = "image\\sound\\Sound01.ogg";
constexpr const char* kRouletteMusic = "image\\sound\\Sound04.ogg";

constexpr float kBannerGrown = 100.0f;
constexpr float kBannerTurned = 180.0f;
constexpr int32_t kPointerStart = 100;
constexpr int32_t kPointerWrap = 1800;  // 17 fields of 100 positions, from 100 on
constexpr int32_t kPointerLap = 1700;
constexpr int32_t kFastestStep = 50;
constexpr int32_t kShowFrames = 60;

void SwitchMusic(GameServices& engine, const char* music) {
    engine.StopMusicPlayback();
    engine.StartMusic(music, GameServices::kPlayTypeLoop);
}

// The field under position p reads the strip the scene draws; position 1800,
// one lap on, reads the strip's repeat of field 1.
int32_t OutcomeAt(int32_t position) {
    const int32_t field = position / 100;
    constexpr int32_t fields = static_cast<int32_t>(sizeof kRouletteStripTable / sizeof kRouletteStripTable[0]);
    if (position < 0 || field >= fields) return kRouletteNothing;  // only a damaged state gets here
    return kRouletteStripTable[field];
}

bool FreshPress(const GameSession& session, int key) { return session.keyHoldCounts[key] == 1; }

void Stop(GameSession& session) {
    GameStateBlock& state = session.state;
    // A pointer that does not move never stops: only a damaged state holds a step below 1 here.
    if (state.rouletteStep < 1) state.rouletteStep = 1;
    int32_t position = state.roulettePointer + state.rouletteStep;
    if (state.rouletteStep > 1) {
        state.rouletteStep -= 1;
    } else if (position % 100 == 0) {
        state.rouletteCountdown -= 1;
        if (state.rouletteCountdown <= 0) {
            state.rouletteResult = OutcomeAt(position);
            state.rouletteWait = 0;
            state.lotteryState = kRouletteShowResult;
        }
    }
    if (position >= kPointerWrap) position -= kPointerLap;
    state.roulettePointer = position;
}

void Pay(GameSession& session) {
    GameStateBlock& state = session.state;
    if (state.rouletteResult == kRouletteEvent) {
        // The result stays 1 while the event runs: it runs three times over.
        state.eventPhase = 1;
        state.lotteryState = kLotteryRouletteEvent;
        return;
    }
    if (state.rouletteResult == kRouletteBonus) state.payoutCharge += kRouletteBonusCharge;
    const bool miss = state.rouletteResult == kRouletteMiss;
    state.lotteryState = kLotteryIdle;
    state.rouletteResult = 0;
    SwitchMusic(session.engine, kMainMusic);
    if (miss) {
        state.missCount += 1;
        // Exactly the tenth: the jackpot clears the count at its end, and a
        // count already past ten runs on without starting it again.
        if (state.missCount == kMissesForJackpot) state.lotteryState = kLotteryJackpotStart;
    }
}

}  // namespace

void StartRoulette(GameSession& session) {
    session.state.lotteryState = kRouletteBannerGrow;
    session.state.bannerValue = 0.0f;
    SwitchMusic(session.engine, kRouletteMusic);
}

// One state a frame: a state handed over to runs from the next frame.
void UpdateRoulette(GameSession& session) {
    GameStateBlock& state = session.state;
    switch (state.lotteryState) {
        case kRouletteBannerGrow:
            if (state.bannerValue < kBannerGrown) {
                state.bannerValue = static_cast<float>(state.bannerValue + 5.0);
            } else {
                state.lotteryState = kRouletteBannerTurn;
            }
            break;
        case kRouletteBannerTurn:
            if (state.bannerValue <= kBannerTurned) {
                state.bannerValue = static_cast<float>(state.bannerValue + 1.0);
            } else {
                state.roulettePointer = kPointerStart;
                state.rouletteStep = kFastestStep;
                state.lotteryState = kRouletteSpin;
            }
            break;
        case kRouletteSpin:
            state.roulettePointer += state.rouletteStep;
            if (state.roulettePointer >= kPointerWrap) state.roulettePointer -= kPointerLap;
            // Only a press made this frame stops it: a key held since before the spin does not.
            if (FreshPress(session, kKeySpace) || FreshPress(session, kKeyEnter)) {
                state.lotteryState = kRouletteStopping;
                state.rouletteCountdown = 1 + session.engine.GetRandomNumber(2);
            }
            break;
        case kRouletteStopping:
            Stop(session);
            break;
        case kRouletteShowResult:
            state.rouletteWait += 1;
            if (state.rouletteWait > kShowFrames) Pay(session);
            break;
        default:
            break;
    }
}
