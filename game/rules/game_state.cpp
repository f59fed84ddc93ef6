// game_state.cpp - range checks of the state block's fields.
#include "game/rules/game_state.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/rules/coin_motion.h"
#include "game/rules/game_events.h"
#include "game/rules/lottery.h"
#include "game/rules/roulette.h"

namespace {

// One run of int32 fields and the values the game writes into them (zero is in
// every range: an empty state holds it).
struct IntRange {
    const char* name;
    std::size_t offset;
    int count;
    int32_t low;
    int32_t high;
};

constexpr int32_t kBig = 1000000000;  // counters the game only counts up: far from overflow

constexpr IntRange kIntRanges[] = {
    // Table indices.
    {"drawMode", offsetof(GameStateBlock, drawMode), 1, 0, 1},               // probability row
    {"reachKind", offsetof(GameStateBlock, reachKind), 1, 0, 3},             // reel stop sequence
    {"reelValue", offsetof(GameStateBlock, reelValue), kReelCount, -1, 23},  // blank, digits, shapes
    {"reelSavedValue", offsetof(GameStateBlock, reelSavedValue), 1, -1, 23},
    {"reelTarget", offsetof(GameStateBlock, reelTarget), kReelCount, 0, 10},     // digits the reels stop at
    {"roulettePointer", offsetof(GameStateBlock, roulettePointer), 1, 0, 1799},  // field = pointer / 100
    {"rouletteStep", offsetof(GameStateBlock, rouletteStep), 1, 0, 50},          // keeps the wrap in range
    {"reelSegments", offsetof(GameStateBlock, reelSegments), kReelCount* kReelSegmentCount, 0, 2},
    {"reelHighlight", offsetof(GameStateBlock, reelHighlight), kReelCount, 0, 1},
    {"lotteryStock", offsetof(GameStateBlock, lotteryStock), 1, 0, 9},           // drawn as one digit
    {"lotteryCountdown", offsetof(GameStateBlock, lotteryCountdown), 1, 0, 99},  // two digits
    {"coinStock", offsetof(GameStateBlock, coinStock), 1, 0, kMaxCoinStock},     // seven digits
    // States and phases: any other value stops the machine that reads it for good.
    {"pusherMode", offsetof(GameStateBlock, pusherMode), 1, 0, 2},
    {"eventPhase", offsetof(GameStateBlock, eventPhase), 1, kEventIdle, kJackpotCoinDrop},
    {"lotterySubState", offsetof(GameStateBlock, lotterySubState), 1, 0, 12},
    {"lotteryResult", offsetof(GameStateBlock, lotteryResult), 1, kLotteryLoss, 10},
    {"chanceMode", offsetof(GameStateBlock, chanceMode), 1, 0, 1},
    {"lightMode", offsetof(GameStateBlock, lightMode), 1, 0, 3},
    {"lightBlinkOn", offsetof(GameStateBlock, lightBlinkOn), 1, 0, 1},
    {"rouletteResult", offsetof(GameStateBlock, rouletteResult), 1, kRouletteMiss, kRouletteBonus},
    // Counters a step waits on: a negative one, or a target beyond what the game draws, would
    // hold the step for billions of frames.
    {"eventFrameCount", offsetof(GameStateBlock, eventFrameCount), 1, 0, kBig},
    {"eventDropCount", offsetof(GameStateBlock, eventDropCount), 1, 0, kBig},
    {"eventDropTimer", offsetof(GameStateBlock, eventDropTimer), 1, 0, kBig},
    {"lotteryStepFrames", offsetof(GameStateBlock, lotteryStepFrames), 1, 0, 1001},
    {"lotteryStateFrames", offsetof(GameStateBlock, lotteryStateFrames), 1, 0, 1001},
    {"reachRound", offsetof(GameStateBlock, reachRound), 1, 0, kBig},
    {"reachPassTarget", offsetof(GameStateBlock, reachPassTarget), 1, 0, 4},
    {"reachPassCount", offsetof(GameStateBlock, reachPassCount), 1, 0, kBig},
    {"reachRoundTarget", offsetof(GameStateBlock, reachRoundTarget), 1, 0, 9},
    {"coinsToDrop", offsetof(GameStateBlock, coinsToDrop), 1, 0, 9999},
    {"payoutCharge", offsetof(GameStateBlock, payoutCharge), 1, 0, kBig},
    {"lightBlinkFrames", offsetof(GameStateBlock, lightBlinkFrames), 1, 0, kBig},
    {"rouletteCountdown", offsetof(GameStateBlock, rouletteCountdown), 1, 0, 3},
    {"rouletteWait", offsetof(GameStateBlock, rouletteWait), 1, 0, kBig},
    {"missCount", offsetof(GameStateBlock, missCount), 1, 0, kBig},
};

// Floats outside their range, or not finite, are set to 0 (in every range).
struct FloatRange {
    const char* name;
    std::size_t offset;
    float low;
    float high;
};

constexpr float kAnyAngle = 1.0e6f;  // angles only placed through sine and cosine: finite is enough

constexpr FloatRange kFloatRanges[] = {
    {"pusherX", offsetof(GameStateBlock, pusherX), -1000.0f, 1000.0f},
    {"pusherPrevX", offsetof(GameStateBlock, pusherPrevX), -1000.0f, 1000.0f},
    // The camera: beyond these the table leaves the view.
    {"cameraOffsetX", offsetof(GameStateBlock, cameraOffsetX), -200.0f, 200.0f},
    {"cameraOffsetY", offsetof(GameStateBlock, cameraOffsetY), -200.0f, 200.0f},
    {"cameraOffsetZ", offsetof(GameStateBlock, cameraOffsetZ), -200.0f, 200.0f},
    {"wheelAngle", offsetof(GameStateBlock, wheelAngle), -360.0f, 720.0f},  // wrapped by 360 a frame
    {"wheelStep", offsetof(GameStateBlock, wheelStep), -20.0f, 5.0f},
    {"launcherAngle", offsetof(GameStateBlock, launcherAngle), 0.0f, 46.0f},
    {"doorHeight", offsetof(GameStateBlock, doorHeight), -25.0f, 0.0f},
    {"bannerValue", offsetof(GameStateBlock, bannerValue), 0.0f, 200.0f},
    {"lightBaseX", offsetof(GameStateBlock, lightBaseX), -1000.0f, 1000.0f},
    {"lightBaseZ", offsetof(GameStateBlock, lightBaseZ), -1000.0f, 1000.0f},
    {"lightAngle1", offsetof(GameStateBlock, lightAngle1), -kAnyAngle, kAnyAngle},
    {"lightAngle2", offsetof(GameStateBlock, lightAngle2), -kAnyAngle, kAnyAngle},
    // Grows by 10 a frame without a wrap: finite is all it needs.
    {"lightAngle3", offsetof(GameStateBlock, lightAngle3), -3.0e38f, 3.0e38f},
};

bool InRange(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

bool KnownCoinKind(int32_t kind) {
    switch (kind) {
        case kCoinFree:
        case kCoinFlying:
        case kCoinSettling:
        case kCoinOnTable:
        case kCoinDropping:
        case kCoinOnField:
        case kCoinFallingOut:
        case kCoinOnWheel:
        case kCoinFallingToWheel:
        case kCoinReleased:
        case kCoinThrown:
            return true;
        default:
            return false;
    }
}

bool KnownLotteryState(int32_t state) {
    if (state >= kLotteryIdle && state <= kLotteryBigReach) return true;
    if (state >= kLotteryShowResult && state <= kLotteryEventWait) return true;
    if (state >= kRouletteBannerGrow && state <= kRouletteShowResult) return true;
    return state == kLotteryJackpotStart || state == kLotteryJackpot || state == kLotteryRouletteEvent;
}

// Waits for an event to end it: without a running event it would wait for good.
bool WaitsForEvent(int32_t state) {
    return state == kLotteryEventWait || state == kLotteryJackpot || state == kLotteryRouletteEvent;
}

// Stills, lotteries and the two standing banners' frame counts.
bool KnownBannerKind(int32_t kind) { return (kind >= 0 && kind <= 2) || (kind >= 1000 && kind <= 2999); }

// A coin slot whose kind the game never writes, or whose place is not a number or far off the
// table, is freed whole.
bool CoinSlotSound(const GameStateBlock& s, int i) {
    constexpr float kFar = 10000.0f;
    return KnownCoinKind(s.coinKind[i]) && s.coinTier[i] >= -3 && s.coinTier[i] <= 5 &&
           InRange(s.coinX[i], -kFar, kFar) && InRange(s.coinY[i], -kFar, kFar) && InRange(s.coinZ[i], -kFar, kFar) &&
           InRange(s.coinRotX[i], -kAnyAngle, kAnyAngle) && InRange(s.coinRotY[i], -kAnyAngle, kAnyAngle) &&
           InRange(s.coinRotZ[i], -kAnyAngle, kAnyAngle) && InRange(s.coinWheelRadius[i], -kFar, kFar) &&
           InRange(s.coinWheelAngle[i], -kAnyAngle, kAnyAngle);
}

class Repairs {
public:
    explicit Repairs(StateRepairReport* report) : report_(report) {}
    // One value (or a run's first of count) reset: counted, and one report line per field.
    // An integer field's value is written as the integer it is, a float's with every digit
    // that tells it apart.
    void Reset(const char* name, int32_t firstValue, int count) {
        char value[16];
        std::snprintf(value, sizeof value, "%d", static_cast<int>(firstValue));
        Add(name, value, count);
    }
    void Reset(const char* name, float firstValue, int count) {
        char value[32];
        std::snprintf(value, sizeof value, "%.9g", static_cast<double>(firstValue));
        Add(name, value, count);
    }
    int total() const { return total_; }

private:
    void Add(const char* name, const char* value, int count) {
        total_ += count;
        if (!report_) return;
        char line[sizeof report_->lines[0]];
        std::snprintf(line, sizeof line, "state file: %s out of range (%s%s), %d reset", name, value,
                      count > 1 ? " first" : "", count);
        if (report_->lineCount < StateRepairReport::kMaxLines) {
            std::memcpy(report_->lines[report_->lineCount++], line, sizeof line);
        }
    }

    StateRepairReport* report_;
    int total_ = 0;
};

}  // namespace

int ResetOutOfRangeValues(GameStateBlock& state, StateRepairReport* report) {
    if (report) report->lineCount = 0;
    Repairs repairs(report);
    auto* base = reinterpret_cast<unsigned char*>(&state);
    for (const IntRange& range : kIntRanges) {
        auto* values = reinterpret_cast<int32_t*>(base + range.offset);
        int reset = 0;
        int32_t first = 0;
        for (int i = 0; i < range.count; ++i) {
            if (values[i] < range.low || values[i] > range.high) {
                if (reset++ == 0) first = values[i];
                values[i] = 0;
            }
        }
        if (reset > 0) repairs.Reset(range.name, first, reset);
    }
    for (const FloatRange& range : kFloatRanges) {
        auto* value = reinterpret_cast<float*>(base + range.offset);
        if (!InRange(*value, range.low, range.high)) {
            repairs.Reset(range.name, *value, 1);
            *value = 0.0f;
        }
    }
    // The pusher stops only where a whole number of 5-degree steps lands on 90 or 270.
    const float angle = state.pusherAngle;
    if (!InRange(angle, 0.0f, 355.0f) || std::fmod(angle, 5.0f) != 0.0f) {
        repairs.Reset("pusherAngle", angle, 1);
        state.pusherAngle = 0.0f;
    }
    if (!KnownBannerKind(state.bannerKind)) {
        repairs.Reset("bannerKind", state.bannerKind, 1);
        state.bannerKind = 0;
    }
    if (!KnownLotteryState(state.lotteryState) ||
        (WaitsForEvent(state.lotteryState) && state.eventPhase == kEventIdle)) {
        repairs.Reset("lotteryState", state.lotteryState, 1);
        state.lotteryState = kLotteryIdle;
    }
    int freed = 0;
    int32_t firstKind = 0;
    for (int i = 0; i < kCoinSlots; ++i) {
        if (CoinSlotSound(state, i)) continue;
        if (freed++ == 0) firstKind = state.coinKind[i];
        state.coinKind[i] = kCoinFree;
        state.coinTier[i] = 0;
        state.coinX[i] = state.coinY[i] = state.coinZ[i] = 0.0f;
        state.coinRotX[i] = state.coinRotY[i] = state.coinRotZ[i] = 0.0f;
        state.coinWheelRadius[i] = state.coinWheelAngle[i] = 0.0f;
    }
    if (freed > 0) repairs.Reset("coin slot (kind)", firstKind, freed);
    return repairs.total();
}
