// game_state.h - the game's whole lasting state: one 40500-byte block.
//
// The block is saved and loaded raw, byte for byte, so its layout is the state
// file's format: every field is 4 bytes, little-endian, at a fixed offset, with
// no header, version or checksum. A game that stops in the middle of an event,
// a roulette spin or with coins in flight resumes exactly there. The spare
// stretches are never touched by the game but travel with the file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

inline constexpr int kCoinSlots = 1000;
inline constexpr int kReelCount = 5;
inline constexpr int kReelSegmentCount = 7;

struct GameStateBlock {
    float pusherX;        // moved each frame by 4 cos(pusherAngle)
    float pusherAngle;    // degrees, 0 up to 360, 5 a frame
    float cameraOffsetX;  // added to the camera's place; set only by editing the file
    float cameraOffsetY;
    float cameraOffsetZ;
    uint8_t spare20[12];
    int32_t pusherMode;            // 0 swing, 1 stop at 90, 2 stop at 270, other: hold
    float wheelAngle;              // event wheel, degrees
    int32_t eventPhase;            // jackpot and coin-drop event phase, 0 idle
    int32_t coinKind[kCoinSlots];  // motion state of each slot, 0 free
    float coinX[kCoinSlots];
    float coinY[kCoinSlots];  // height
    float coinZ[kCoinSlots];
    float coinRotX[kCoinSlots];  // degrees
    float coinRotY[kCoinSlots];
    float coinRotZ[kCoinSlots];
    int32_t coinTier[kCoinSlots];  // 0..2 table, 3..5 field, -1..-3 in the air
    float coinWheelRadius[kCoinSlots];
    float coinWheelAngle[kCoinSlots];
    float pusherPrevX;                                    // pusherX before this frame's move
    float launcherAngle;                                  // degrees, 20 to 46
    int32_t reelSegments[kReelCount][kReelSegmentCount];  // 0 off, 1 lit, 2 highlighted
    float doorHeight;                                     // 0 closed, down to -25 open
    int32_t eventFrameCount;
    int32_t eventDropCount;
    int32_t eventDropTimer;
    float wheelStep;    // degrees a frame
    float throwLimitZ;  // drawn anew at every start
    int32_t lotteryState;
    int32_t lotterySubState;
    int32_t lotteryResult;  // 1..10, or -1 for a loss
    int32_t reelTarget[kReelCount];
    int32_t reelValue[kReelCount];
    int32_t reelSavedValue;
    uint8_t spare40272[16];
    int32_t lotteryStepFrames;
    int32_t lotteryStateFrames;
    int32_t reachRound;
    int32_t reelHighlight[kReelCount];
    int32_t reachKind;
    int32_t drawMode;  // lottery probability row: 0 normal, 1 chance mode
    int32_t reachPassTarget;
    int32_t reachPassCount;
    int32_t reachRoundTarget;
    float bannerValue;
    int32_t bannerKind;
    int32_t chanceMode;
    int32_t coinStock;  // 0..9999999; 0 becomes 800 at start
    int32_t lotteryCountdown;
    int32_t lotteryStock;  // 0..9
    int32_t coinsToDrop;   // 0..9999
    int32_t payoutCharge;
    int32_t lightMode;  // 0 off, 1 start, 2 slow blink, 3 fast blink
    uint8_t spare40376[4];
    float lightBaseX;  // set only by editing the file
    uint8_t spare40384[4];
    float lightBaseZ;  // set only by editing the file
    uint8_t spare40392[8];
    float lightAngle1;
    float lightAngle2;
    float lightAngle3;
    int32_t lightBlinkOn;
    uint8_t spare40416[8];
    int32_t lightBlinkFrames;
    uint8_t spare40428[8];
    int32_t roulettePointer;  // 100..1799; the field is pointer / 100
    int32_t rouletteStep;
    int32_t rouletteCountdown;
    int32_t rouletteResult;
    int32_t rouletteWait;
    int32_t missCount;
    int32_t windowScaleOption;  // 1: window scale 0.6, 2: 0.4, other: the engine's default
    int32_t fullScreenOption;   // 0: a window; other: the engine's default, full screen
    int32_t coinModelOption;
    uint8_t spare40472[28];
};

inline constexpr std::size_t kGameStateSize = 40500;

// The layout is the file format: check it where it is defined.
static_assert(std::endian::native == std::endian::little, "the state file is little-endian, stored raw");
static_assert(sizeof(float) == 4 && sizeof(GameStateBlock) == kGameStateSize);
static_assert(offsetof(GameStateBlock, pusherMode) == 32);
static_assert(offsetof(GameStateBlock, coinKind) == 44);
static_assert(offsetof(GameStateBlock, coinWheelAngle) == 36044);
static_assert(offsetof(GameStateBlock, pusherPrevX) == 40044);
static_assert(offsetof(GameStateBlock, reelSegments) == 40052);
static_assert(offsetof(GameStateBlock, lotteryState) == 40216);
static_assert(offsetof(GameStateBlock, lotteryStepFrames) == 40288);
static_assert(offsetof(GameStateBlock, coinStock) == 40352);
static_assert(offsetof(GameStateBlock, lightBaseX) == 40380);
static_assert(offsetof(GameStateBlock, roulettePointer) == 40436);
static_assert(offsetof(GameStateBlock, spare40472) == 40472);

// What a reset found, one line per field (for the log).
struct StateRepairReport {
    static constexpr int kMaxLines = 48;
    int lineCount = 0;
    char lines[kMaxLines][112];
};

// Every field that steers the game (a table index, a state, a phase, a counter a
// step waits on, a coin slot, the camera) may only hold the values the game
// itself writes, or 0 as in an empty state. A value outside its range, which
// only an edited or damaged file can hold, is set to 0; a coin slot of an
// unknown kind or with a place off the table is freed whole. Returns the
// number of values reset (a freed slot counts one); report, when given, gets a
// line per field.
int ResetOutOfRangeValues(GameStateBlock& state, StateRepairReport* report = nullptr);
