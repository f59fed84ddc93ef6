// lottery.cpp - the reels' lottery: the draw, the staging on the reels and
// the hand-off of its result.
//
// The result is drawn the moment a lottery starts; everything after is show.
// Reel 0 is the deciding centre digit, reels 1 and 2 the pair a win matches,
// reels 3 and 4 extra digits (blank in normal mode, copies of 1 and 2 in
// chance mode, flashing shapes in the big reach).
#include "game/rules/lottery.h"

#include <cstring>
#include <initializer_list>

#include "game/rules/game_session.h"
#include "game/rules/roulette.h"

namespace {

// Sound effects by their file number (seNN).
constexpr int kNoSound = 0;
constexpr int kTickSound = 2;
constexpr int kLostSound = 3;
constexpr int kReelStopSound = 4;
constexpr int kReachSound = 5;
constexpr int kSlowTickSound = 6;
constexpr int kSuspenseSound = 7;
constexpr int kFanfareSound = 8;
constexpr int kFlashSound = 9;
constexpr int kFlashBackSound = 10;

// Probability rows: result i takes the numbers in (row[i-1], row[i]]; numbers
// above 100 of the 0..350 (normal) or 0..180 (chance) draw lose.
constexpr int32_t kDrawRows[2][11] = {{-1, 7, 21, 25, 44, 46, 67, 68, 89, 91, 100},
                                      {-1, 20, 22, 42, 44, 65, 67, 70, 73, 82, 100}};
constexpr int kDrawRanges[2] = {350, 180};

// Segments on per pattern value, a top, b upper right, c lower right, d
// bottom, e lower left, f upper left, g middle. 11 is every segment, 12 and
// up the reach shapes; rows past the list, up to the table's 50, are dark.
constexpr const char* kSegmentsOn[] = {
    "", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc", "abcdefg", "abcdfg", "aefg", "abcdefg",
    "bcg", "efg", "def", "abc", "bcef", "abf", "bfg", "ce", "bf", "ad", "ceg", "cde"};
constexpr int32_t kPatternRows = 50;
constexpr int32_t kPatternCount = static_cast<int32_t>(sizeof kSegmentsOn / sizeof kSegmentsOn[0]);

constexpr int32_t kBlank = -1;
constexpr int32_t kDigitLast = 10;  // 1..10: the digits 1..9 and F
constexpr int32_t kFrameCountLimit = 1001;

int Random(GameSession& session, int max) { return session.engine.GetRandomNumber(max); }

void PlayEffect(GameSession& session, int number) {
    session.engine.PlaySoundHandle(session.soundEffects[number - 1], GameServices::kPlayTypeBack, 1);
}

// Only 1 means playing: a missing sound reads -1, and a wait on it must end.
bool EffectPlaying(GameSession& session, int number) {
    return session.engine.CheckSoundPlaying(session.soundEffects[number - 1]) == 1;
}

bool IsDigit(int32_t value) { return value >= 1 && value <= kDigitLast; }

// A reel counts up through the digits; the frame's end turns 11 into 1 and 0
// into 10. A shape stepped on (only a saved or damaged state steps one) wraps
// the same way into the digits instead of running off the pattern table.
int32_t NextReelValue(int32_t value) {
    const int64_t next = static_cast<int64_t>(value) + 1;
    if (next >= 0 && next <= kDigitLast + 1) return static_cast<int32_t>(next);
    return static_cast<int32_t>(((next - 1) % 10 + 10) % 10 + 1);
}

void SetHighlights(GameStateBlock& state, int32_t kind) {
    for (int32_t& highlight : state.reelHighlight) highlight = kind;
}

void ShowPatterns(GameSession& session) {
    for (int n = 0; n < kReelCount; ++n) {
        session.currentCoin = n;
        SetSlotPattern(session, session.state.reelValue[n], session.state.reelHighlight[n]);
    }
}

// A step advances the reels named with one sound and restarts the step wait.
void StepReels(GameSession& session, std::initializer_list<int> reels, int sound = kTickSound) {
    GameStateBlock& state = session.state;
    for (int reel : reels) state.reelValue[reel] = NextReelValue(state.reelValue[reel]);
    if (sound != kNoSound) PlayEffect(session, sound);
    state.lotteryStepFrames = 0;
}

void ChangeSubState(GameStateBlock& state, int32_t sub) {
    state.lotterySubState = sub;
    state.lotteryStateFrames = 0;
    if (sub >= 3) state.lotteryStepFrames = 0;
}

// Each sub-state acts only on a frame where the step wait exceeds its own.
bool Waiting(const GameStateBlock& state, int32_t after) { return state.lotteryStepFrames <= after; }

void StartLottery(GameStateBlock& state) {
    state.lotteryStepFrames = 0;
    state.lotterySubState = 0;
    SetHighlights(state, 0);
    state.lotteryState = kLotteryDraw;
    state.reelValue[3] = state.reelValue[4] = state.drawMode == 1 ? 1 : kBlank;
}

void DrawAndChooseTargets(GameSession& session) {
    GameStateBlock& state = session.state;
    DrawLottery(session, state.drawMode);
    if (state.lotteryResult == kLotteryLoss) {
        const int32_t t = 1 + Random(session, 8);
        for (int n = 1; n < kReelCount; ++n) state.reelTarget[n] = t;
        state.reelTarget[0] = t + 1;
        const int32_t kind = Random(session, 5) - 2;
        state.reachKind = kind < 0 ? 0 : kind;
        if (state.reachKind == 1) {
            // A near miss: the centre may stop anywhere but on the pair's digit.
            state.reelTarget[0] = 1 + Random(session, 8);
            if (state.reelTarget[0] == t) state.reelTarget[0] = t + 1;
        }
    } else {
        for (int32_t& target : state.reelTarget) target = state.lotteryResult;
        state.reachKind = 1 + Random(session, 2);
    }
    state.lotteryState = kLotterySpinUp;
}

void RunSpinUp(GameSession& session) {
    GameStateBlock& state = session.state;
    const int32_t* reel = state.reelValue;
    if (Waiting(state, 1)) return;
    switch (state.lotterySubState) {
        case 0:
            StepReels(session, {1});
            if (state.lotteryStateFrames >= 15 + Random(session, 10) && reel[1] != reel[0]) ChangeSubState(state, 1);
            break;
        case 1:
            StepReels(session, {1, 0});
            if (state.lotteryStateFrames >= 15 + Random(session, 10)) ChangeSubState(state, 2);
            break;
        case 2:
            StepReels(session, {1, 0, 2});
            if (state.lotteryStateFrames >= 32 + Random(session, 10)) {
                ChangeSubState(state, 0);
                state.lotteryState = kLotteryPlainStop + state.reachKind;
            }
            break;
        default:
            ChangeSubState(state, 0);  // only a damaged state holds another
            break;
    }
}

// Reach kind 0, losses only: the reels stop one by one on mismatching digits.
void RunPlainStop(GameSession& session) {
    GameStateBlock& state = session.state;
    const int32_t* reel = state.reelValue;
    if (Waiting(state, 1)) return;
    switch (state.lotterySubState) {
        case 0:
            if (state.lotteryStateFrames >= 15 + Random(session, 10)) {
                PlayEffect(session, kReelStopSound);
                ChangeSubState(state, 1);
            } else {
                StepReels(session, {1, 2, 0});
            }
            break;
        case 1:
            if (state.lotteryStateFrames >= 15 + Random(session, 10) && reel[2] != reel[1]) {
                PlayEffect(session, kReelStopSound);
                ChangeSubState(state, 2);
            } else {
                StepReels(session, {2, 0});
            }
            break;
        case 2:
            if (state.lotteryStateFrames >= 15 + Random(session, 10) && reel[0] != reel[2]) {
                PlayEffect(session, kLostSound);
                state.lotteryState = kLotteryIdle;
            } else {
                StepReels(session, {0});
            }
            break;
        default:
            ChangeSubState(state, 0);
            break;
    }
}

// The opening every reach shares: reel 1 stops on its target, then reel 2
// with the reach sound, then the centre ticks slowly until it has run one
// past the pair's digit. False once past the opening.
bool RunReachOpening(GameSession& session, bool clearStepWaitAtSlowTick) {
    GameStateBlock& state = session.state;
    const int32_t* reel = state.reelValue;
    const int32_t* target = state.reelTarget;
    switch (state.lotterySubState) {
        case 0:
            if (Waiting(state, 1)) return true;
            if (state.lotteryStateFrames >= 15 && reel[1] == target[1]) {
                PlayEffect(session, kReelStopSound);
                ChangeSubState(state, 1);
            } else {
                StepReels(session, {1, 0, 2});
            }
            return true;
        case 1:
            if (Waiting(state, 1)) return true;
            if (state.lotteryStateFrames >= 15 && reel[2] == target[2]) {
                PlayEffect(session, kReachSound);
                ChangeSubState(state, 2);
                if (clearStepWaitAtSlowTick) state.lotteryStepFrames = 0;
            } else {
                StepReels(session, {0, 2});
            }
            return true;
        case 2: {
            if (Waiting(state, 8)) return true;
            const bool passedPair = state.lotteryStateFrames >= 50 && reel[0] == target[1];
            StepReels(session, {0}, kSlowTickSound);
            if (passedPair) ChangeSubState(state, 3);
            return true;
        }
        default:
            return false;
    }
}

// Reach kind 1: suspense rounds on the centre reel, each as long as se07
// plays, then the centre runs on to its target once the sound has ended.
void RunReach(GameSession& session) {
    GameStateBlock& state = session.state;
    int32_t* reel = state.reelValue;
    if (RunReachOpening(session, false)) return;
    switch (state.lotterySubState) {
        case 3:
            if (Waiting(state, 50)) return;
            state.reelHighlight[0] = 1;
            state.reachPassCount = 0;
            state.reachPassTarget = 2 + Random(session, 2);
            PlayEffect(session, kSuspenseSound);
            ChangeSubState(state, 4);
            break;
        case 4:
            if (Waiting(state, 0)) return;
            if (EffectPlaying(session, kSuspenseSound) || reel[0] == state.reelTarget[1]) {
                StepReels(session, {0}, kNoSound);
            } else {
                // The round and its target carry over from the last reach, so
                // a count already past the target must end the round too.
                state.reachRound += 1;
                if (state.reachRound >= state.reachRoundTarget) {
                    state.reachPassCount += 1;
                    ChangeSubState(state, 6);
                }
            }
            break;
        case 6:
            if (Waiting(state, 20)) return;
            if (state.reachPassCount >= state.reachPassTarget) {
                PlayEffect(session, kSuspenseSound);
                ChangeSubState(state, 5);
            } else {
                state.reachRound = 0;
                state.reachRoundTarget = 3 + Random(session, 3);
                PlayEffect(session, kSuspenseSound);
                ChangeSubState(state, 4);
            }
            break;
        case 5:
            if (Waiting(state, 0)) return;
            if (reel[0] == state.reelTarget[0] && !EffectPlaying(session, kSuspenseSound)) {
                state.lotteryStepFrames = 0;
                state.lotteryState = kLotteryShowResult;
            } else {
                StepReels(session, {0}, kNoSound);
            }
            break;
        default:
            ChangeSubState(state, 0);
            break;
    }
}

// The long and the big reach share their course and differ in where their
// shapes flash: the long reach flashes on reels 1 and 2 and darkens them,
// the big one on reels 3 and 4 while reels 1 and 2 keep their digits.
struct FlashReach {
    int reels[2];           // the two flashing reels
    int32_t shapes[12][2];  // what they show after sub-state 3..11 (index: sub-state)
    int32_t centreShape;    // the centre's shape in sub-states 5 and 10
    bool settlePair;        // the end sets the pair to its targets (else blanks the flashing reels)
};

constexpr FlashReach kLongReach = {
    {1, 2},
    {{0, 0}, {0, 0}, {0, 0}, {13, 12}, {12, 13}, {kBlank, kBlank}, {12, 13}, {13, 12}, {12, 13}, {13, 12}, {kBlank, kBlank}, {12, 13}},
    16,
    true};
constexpr FlashReach kBigReach = {
    {3, 4},
    {{0, 0}, {0, 0}, {0, 0}, {22, 18}, {23, 17}, {19, 20}, {23, 17}, {22, 18}, {22, 18}, {23, 17}, {19, 20}, {22, 18}},
    21,
    false};

void ShowShapes(GameStateBlock& state, const FlashReach& kind, int32_t sub) {
    state.reelValue[kind.reels[0]] = kind.shapes[sub][0];
    state.reelValue[kind.reels[1]] = kind.shapes[sub][1];
}

void SettleReels(GameStateBlock& state, const FlashReach& kind) {
    state.reelValue[0] = state.reelTarget[0];
    for (int reel : kind.reels) state.reelValue[reel] = kind.settlePair ? state.reelTarget[reel] : kBlank;
    state.lotteryState = kLotteryShowResult;
}

// Kinds 2 and 3: the centre moves on by one at each dark flash until it shows
// the pair's digit; then the shapes flash for the cycles of sub-states 8 and
// 9 and the result is set.
void RunFlashReach(GameSession& session, const FlashReach& kind) {
    GameStateBlock& state = session.state;
    int32_t* reel = state.reelValue;
    if (RunReachOpening(session, true)) return;
    const int32_t sub = state.lotterySubState;
    switch (sub) {
        case 3:
            if (Waiting(state, 50)) return;
            ShowShapes(state, kind, sub);
            for (int flashing : kind.reels) state.reelHighlight[flashing] = 1;
            ChangeSubState(state, 4);
            break;
        case 4:
            if (Waiting(state, 4)) return;
            ShowShapes(state, kind, sub);
            if (reel[0] == state.reelTarget[1]) {
                ChangeSubState(state, 8);
                state.reachRound = 0;
                state.reachRoundTarget = 6 + Random(session, 3);
            } else {
                ChangeSubState(state, 5);
            }
            break;
        case 5:
        case 10:
            if (Waiting(state, sub == 5 ? 4 : 5)) return;
            state.reelSavedValue = reel[0];
            reel[0] = kind.centreShape;
            ShowShapes(state, kind, sub);
            state.reelHighlight[0] = 1;
            PlayEffect(session, kFlashSound);
            ChangeSubState(state, sub + 1);
            break;
        case 6:
        case 11:
            if (Waiting(state, 4)) return;
            ShowShapes(state, kind, sub);
            state.reelHighlight[0] = 0;
            PlayEffect(session, kFlashBackSound);
            reel[0] = NextReelValue(state.reelSavedValue);
            ChangeSubState(state, sub + 1);
            break;
        case 7:
            if (Waiting(state, 4)) return;
            ShowShapes(state, kind, sub);
            ChangeSubState(state, 4);
            break;
        case 8:
            if (Waiting(state, 7)) return;
            state.reachRound += 1;
            ShowShapes(state, kind, sub);
            PlayEffect(session, kFlashSound);
            ChangeSubState(state, 9);
            if (state.reachRound > state.reachRoundTarget) {
                if (state.lotteryResult == kLotteryLoss) {
                    ChangeSubState(state, 10);
                } else {
                    SettleReels(state, kind);
                }
            }
            break;
        case 9:
            if (Waiting(state, 5)) return;
            ShowShapes(state, kind, sub);
            ChangeSubState(state, 8);
            break;
        case 12:
            if (Waiting(state, 5)) return;
            SettleReels(state, kind);
            break;
        default:
            ChangeSubState(state, 0);
            break;
    }
}

// Each reel state that hands over lets the next run in the same frame, where
// its own wait keeps it still.
void RunReelState(GameSession& session) {
    GameStateBlock& state = session.state;
    if (state.lotteryState == kLotterySpinUp) RunSpinUp(session);
    if (state.lotteryState == kLotteryPlainStop) RunPlainStop(session);
    if (state.lotteryState == kLotteryReach) RunReach(session);
    if (state.lotteryState == kLotteryLongReach) RunFlashReach(session, kLongReach);
    if (state.lotteryState == kLotteryBigReach) RunFlashReach(session, kBigReach);
}

bool IsEvenWin(int32_t result) { return result == 2 || result == 4 || result == 6 || result == 8; }
bool IsOddWin(int32_t result) { return result == 1 || result == 3 || result == 5 || result == 9; }

void ShowResult(GameSession& session) {
    GameStateBlock& state = session.state;
    const int32_t result = state.lotteryResult;
    if (result == 7 || result == 10) {
        PlayEffect(session, kFanfareSound);
        state.lotteryState = kLotteryResultSound;
    } else if (IsEvenWin(result)) {
        PlayEffect(session, kFanfareSound);
        state.lotteryStepFrames = 0;
        state.lotteryState = kLotteryResultSound;
        if (state.chanceMode == 1) {
            state.bannerKind = 2;  // the chance ends
            state.bannerValue = 0.0f;
        }
    } else if (IsOddWin(result)) {
        PlayEffect(session, kFanfareSound);
        state.lotteryStepFrames = 0;
        state.lotteryState = kLotteryResultSound;
        state.eventDropCount = 0;
        state.eventDropTimer = 0;
        if (state.chanceMode == 0) {
            state.bannerKind = 1;  // the chance begins
            state.bannerValue = 0.0f;
        }
    } else {
        // A loss, and any result no draw makes (only a damaged state holds one).
        state.lotteryState = kLotteryIdle;
        SetHighlights(state, 0);
        ShowPatterns(session);
        PlayEffect(session, kLostSound);
    }
}

// The fanfare plays with the result blinking; its end hands the result on.
void RunResultSound(GameSession& session) {
    GameStateBlock& state = session.state;
    SetHighlights(state, 0);
    if (EffectPlaying(session, kFanfareSound)) {
        if (state.lotteryStepFrames >= 3) {
            state.lotteryStepFrames = 0;
            state.lotteryState = kLotteryResultBlink;
        }
        return;
    }
    const int32_t result = state.lotteryResult;
    if (result == 7) {
        state.lotteryState = kLotteryJackpotStart;
    } else if (result == 10) {
        StartRoulette(session);
    } else if (IsEvenWin(result)) {
        state.eventPhase = state.chanceMode == 1 ? 6 : 1;
        state.chanceMode = 0;
        state.drawMode = 0;
        state.lotteryState = kLotteryEventWait;
    } else {
        state.eventPhase = state.chanceMode != 0 ? 6 : 1;
        state.chanceMode = 1;
        state.drawMode = 1;
        state.lotteryState = kLotteryEventWait;
    }
}

void RunResultStates(GameSession& session) {
    GameStateBlock& state = session.state;
    if (state.lotteryState == kLotteryShowResult && state.lotteryStepFrames >= 30) ShowResult(session);
    if (state.lotteryState == kLotteryResultSound) RunResultSound(session);
    if (state.lotteryState == kLotteryResultBlink) {
        SetHighlights(state, 1);
        if (state.lotteryStepFrames >= 3) {
            state.lotteryStepFrames = 0;
            state.lotteryState = kLotteryResultSound;
        }
    }
    if (state.lotteryState == kLotteryJackpotStart) {
        state.eventPhase = 7;
        state.lotteryState = kLotteryJackpot;
    }
}

}  // namespace

void DrawLottery(GameSession& session, int32_t row) {
    GameStateBlock& state = session.state;
    // Another draw mode keeps the last number (only a damaged state holds one).
    if (state.drawMode == 0 || state.drawMode == 1) {
        session.lotteryNumber = Random(session, kDrawRanges[state.drawMode]);
    }
    const int32_t number = session.lotteryNumber;
    state.lotteryResult = kLotteryLoss;
    if (row != 0 && row != 1) return;
    for (int i = 1; i <= 10; ++i) {
        if (kDrawRows[row][i - 1] < number && number <= kDrawRows[row][i]) {
            state.lotteryResult = i;
            return;
        }
    }
}

void SetSlotPattern(GameSession& session, int32_t value, int32_t kind) {
    const int32_t reel = session.currentCoin;
    if (reel < 0 || reel >= kReelCount) return;
    int32_t* segments = session.state.reelSegments[reel];
    if (value == kBlank) {
        for (int s = 0; s < kReelSegmentCount; ++s) segments[s] = 0;
        return;
    }
    if ((kind != 0 && kind != 1) || value < 0 || value >= kPatternRows) return;
    const char* on = value < kPatternCount ? kSegmentsOn[value] : "";
    for (int s = 0; s < kReelSegmentCount; ++s) {
        segments[s] = std::strchr(on, 'a' + s) != nullptr ? kind + 1 : 0;
    }
}

void UpdateGameEvents(GameSession& session) {
    GameStateBlock& state = session.state;
    if (state.lotteryState == kLotteryIdle && state.lotteryStock >= 1) {
        state.lotteryStock -= 1;
        StartLottery(state);
    } else if (state.lotteryState == kLotteryStart) {
        StartLottery(state);
    }
    if (state.lotteryState == kLotteryDraw) DrawAndChooseTargets(session);
    RunReelState(session);
    int32_t* reel = state.reelValue;
    if (state.drawMode == 1 && IsDigit(reel[1]) && IsDigit(reel[2]) && IsDigit(reel[3]) && IsDigit(reel[4])) {
        reel[3] = reel[1];
        reel[4] = reel[2];
    }
    RunResultStates(session);
    UpdateRoulette(session);
    if (state.lotteryState == kLotteryIdle) return;

    for (int32_t& value : state.reelValue) {
        if (value == kDigitLast + 1) value = 1;
        if (value == 0) value = kDigitLast;
    }
    if (state.lotteryStepFrames < kFrameCountLimit) state.lotteryStepFrames += 1;
    if (state.lotteryStateFrames < kFrameCountLimit) state.lotteryStateFrames += 1;
    // From the coin-drop event up the display keeps its last patterns.
    if (state.lotteryState < kLotteryEventWait) ShowPatterns(session);
}
