// The state block's layout (it is the file format), loading and saving
// through a file system in memory, and the range checks of table indices.
#include <doctest/doctest.h>

#include <cstddef>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <memory>
#include <vector>

#include "game/rules/game_state.h"
#include "game/rules/state_file.h"
#include "support/memory_state_files.h"

namespace {

using Bytes = MemoryStateFileSystem::Bytes;

// One row of the layout table. It sets the place the compiler gave a field (offset, size) beside
// the place the file format demands (expectedOffset, expectedSize), so a changed struct shows up
// as a mismatch under the field's name.
struct FieldPlace {
    const char* name;
    std::size_t offset;
    std::size_t size;
    std::size_t expectedOffset;
    std::size_t expectedSize;
};

// The actual offset and size come from the struct itself and the expected ones are typed in by
// hand. If both came from the struct, a moved field would still agree with itself.
#define FIELD(name, offset, size) \
    { #name, offsetof(GameStateBlock, name), sizeof(GameStateBlock::name), offset, size }

// Rows must stay in offset order without gaps, because the layout test adds them up: coinKind
// starts at 44 and takes 4000 bytes (1000 slots of 4), so coinX has to start at 4044. The spare
// stretches need rows too, or the sum would break at them.
const FieldPlace kFields[] = {
    FIELD(pusherX, 0, 4),
    FIELD(pusherAngle, 4, 4),
    FIELD(cameraOffsetX, 8, 4),
    FIELD(cameraOffsetY, 12, 4),
    FIELD(cameraOffsetZ, 16, 4),
    FIELD(spare20, 20, 12),
    FIELD(pusherMode, 32, 4),
    FIELD(wheelAngle, 36, 4),
    FIELD(eventPhase, 40, 4),
    FIELD(coinKind, 44, 4000),
    FIELD(coinX, 4044, 4000),
    FIELD(coinY, 8044, 4000),
    FIELD(coinZ, 12044, 4000),
    FIELD(coinRotX, 16044, 4000),
    FIELD(coinRotY, 20044, 4000),
    FIELD(coinRotZ, 24044, 4000),
    FIELD(coinTier, 28044, 4000),
    FIELD(coinWheelRadius, 32044, 4000),
    FIELD(coinWheelAngle, 36044, 4000),
    FIELD(pusherPrevX, 40044, 4),
    FIELD(launcherAngle, 40048, 4),
    FIELD(reelSegments, 40052, 140),
    FIELD(doorHeight, 40192, 4),
    FIELD(eventFrameCount, 40196, 4),
    FIELD(eventDropCount, 40200, 4),
    FIELD(eventDropTimer, 40204, 4),
    FIELD(wheelStep, 40208, 4),
    FIELD(throwLimitZ, 40212, 4),
    FIELD(lotteryState, 40216, 4),
    FIELD(lotterySubState, 40220, 4),
    FIELD(lotteryResult, 40224, 4),
    FIELD(reelTarget, 40228, 20),
    FIELD(reelValue, 40248, 20),
    FIELD(reelSavedValue, 40268, 4),
    FIELD(spare40272, 40272, 16),
    FIELD(lotteryStepFrames, 40288, 4),
    FIELD(lotteryStateFrames, 40292, 4),
    FIELD(reachRound, 40296, 4),
    FIELD(reelHighlight, 40300, 20),
    FIELD(reachKind, 40320, 4),
    FIELD(drawMode, 40324, 4),
    FIELD(reachPassTarget, 40328, 4),
    FIELD(reachPassCount, 40332, 4),
    FIELD(reachRoundTarget, 40336, 4),
    FIELD(bannerValue, 40340, 4),
    FIELD(bannerKind, 40344, 4),
    FIELD(chanceMode, 40348, 4),
    FIELD(coinStock, 40352, 4),
    FIELD(lotteryCountdown, 40356, 4),
    FIELD(lotteryStock, 40360, 4),
    FIELD(coinsToDrop, 40364, 4),
    FIELD(payoutCharge, 40368, 4),
    FIELD(lightMode, 40372, 4),
    FIELD(spare40376, 40376, 4),
    FIELD(lightBaseX, 40380, 4),
    FIELD(spare40384, 40384, 4),
    FIELD(lightBaseZ, 40388, 4),
    FIELD(spare40392, 40392, 8),
    FIELD(lightAngle1, 40400, 4),
    FIELD(lightAngle2, 40404, 4),
    FIELD(lightAngle3, 40408, 4),
    FIELD(lightBlinkOn, 40412, 4),
    FIELD(spare40416, 40416, 8),
    FIELD(lightBlinkFrames, 40424, 4),
    FIELD(spare40428, 40428, 8),
    FIELD(roulettePointer, 40436, 4),
    FIELD(rouletteStep, 40440, 4),
    FIELD(rouletteCountdown, 40444, 4),
    FIELD(rouletteResult, 40448, 4),
    FIELD(rouletteWait, 40452, 4),
    FIELD(missCount, 40456, 4),
    FIELD(windowScaleOption, 40460, 4),
    FIELD(fullScreenOption, 40464, 4),
    FIELD(coinModelOption, 40468, 4),
    FIELD(spare40472, 40472, 28),
};

#undef FIELD

// Callers name T explicitly, since it decides how many bytes are written: a bare 1.0 would be
// deduced as a double and overwrite eight bytes instead of four. There is no bounds check, so
// offset + sizeof(T) must lie within the file.
template <typename T>
void Put(Bytes& file, std::size_t offset, T value) {
    // Copying bytes avoids forming a typed pointer into a byte buffer, which would break the
    // aliasing rules.
    std::memcpy(file.data() + offset, &value, sizeof value);
}

// The counterpart of Put, with the same precondition: offset + sizeof(T) must not pass the end of
// the file.
template <typename T>
T Get(const Bytes& file, std::size_t offset) {
    T value;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

// A file of the block's size in which every byte differs from its neighbours, with every field
// that steers the game set to a value the game itself writes (nonzero where the game writes one).
Bytes PatternedStateFile() {
    // The result has exactly the block's size and loads with no value reset. Tests that change one
    // value and expect exactly one reset depend on that, so a value added here must be in range.
    Bytes file(kGameStateSize);
    // Neighbours differ by 7 modulo 256: the first bytes are 3, 10, 17. This filler stays in the
    // spare stretches and in the fields not set below, such as throwLimitZ and the options, so a
    // load that cleared or shifted them would be noticed.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 3);
    // These two wrappers fix the width at four bytes, whatever type the literal at the call has.
    auto PutInt = [&file](std::size_t offset, int32_t value) { Put<int32_t>(file, offset, value); };
    auto PutFloat = [&file](std::size_t offset, float value) { Put<float>(file, offset, value); };
#define AT(field) offsetof(GameStateBlock, field)
    PutFloat(AT(pusherX), 31.5f);
    PutFloat(AT(pusherAngle), 125.0f);
    PutFloat(AT(cameraOffsetX), 12.0f);
    PutFloat(AT(cameraOffsetY), -7.5f);
    PutFloat(AT(cameraOffsetZ), 3.25f);
    PutInt(AT(pusherMode), 2);
    PutFloat(AT(wheelAngle), 215.0f);
    // A nonzero phase, so that a test which changes just lotteryState does not also meet the rule
    // about lottery states that need a running event.
    PutInt(AT(eventPhase), 9);
    // The eleven kinds repeat over the slots, with 0 for a free one. Slot 6 gets 7, slot 7 gets
    // -10 and slot 8 gets -11; the coin slot test relies on these.
    const int32_t kinds[] = {0, 1, 3, 4, 5, 6, 7, -10, -11, -12, -13};
    // Free slots get positions and angles as well, so a load that tidied up the values of kind 0
    // slots would fail the byte comparisons.
    for (int i = 0; i < kCoinSlots; ++i) {
        PutInt(AT(coinKind) + 4 * i, kinds[i % 11]);
        // Runs through the tiers -3 to 5, both ends of what the loader takes: the coin slot test
        // has -4 and 6 rejected.
        PutInt(AT(coinTier) + 4 * i, i % 9 - 3);
        // The steps 0.5, 0.25 and 0.125 are powers of two, so the positions are exact as floats
        // and can be compared with ==. Slot 8 gets -400 + 4 = -396.
        PutFloat(AT(coinX) + 4 * i, -400.0f + 0.5f * i);
        PutFloat(AT(coinY) + 4 * i, 87.0f + 0.25f * i);
        PutFloat(AT(coinZ) + 4 * i, -250.0f + 0.125f * i);
        PutFloat(AT(coinRotX) + 4 * i, 90.0f);
        PutFloat(AT(coinRotY) + 4 * i, 0.5f * i);
        PutFloat(AT(coinRotZ) + 4 * i, -45.0f);
        PutFloat(AT(coinWheelRadius) + 4 * i, 40.0f);
        PutFloat(AT(coinWheelAngle) + 4 * i, 3.0f * i);
    }
    PutFloat(AT(pusherPrevX), 30.5f);
    PutFloat(AT(launcherAngle), 33.0f);
    // A reel takes 28 bytes, 7 segments of 4, and the five reels fill the 140 bytes of the field.
    // The remainder keeps the segments at 0 to 2, the last value accepted for them.
    for (int r = 0; r < kReelCount; ++r)
        for (int k = 0; k < kReelSegmentCount; ++k) PutInt(AT(reelSegments) + 28 * r + 4 * k, (r + k) % 3);
    PutFloat(AT(doorHeight), -12.5f);
    PutInt(AT(eventFrameCount), 77);
    PutInt(AT(eventDropCount), 12);
    PutInt(AT(eventDropTimer), 2);
    PutFloat(AT(wheelStep), -19.5f);
    // This state has to stand without a running event too: the row that sets eventPhase to 12
    // expects the phase alone to be reset, with 1002 left beside phase 0.
    PutInt(AT(lotteryState), 1002);
    PutInt(AT(lotterySubState), 12);
    PutInt(AT(lotteryResult), 10);
    // Each reel gets a different target (9 down to 5) and value (2 up to 6), so reels swapped or
    // read with a wrong stride would not compare equal.
    for (int r = 0; r < kReelCount; ++r) {
        PutInt(AT(reelTarget) + 4 * r, 9 - r);
        PutInt(AT(reelValue) + 4 * r, 2 + r);
        PutInt(AT(reelHighlight) + 4 * r, r % 2);
    }
    PutInt(AT(reelSavedValue), -1);
    PutInt(AT(lotteryStepFrames), 1001);
    PutInt(AT(lotteryStateFrames), 40);
    PutInt(AT(reachRound), 5);
    PutInt(AT(reachKind), 3);
    PutInt(AT(drawMode), 1);
    PutInt(AT(reachPassTarget), 3);
    PutInt(AT(reachPassCount), 2);
    PutInt(AT(reachRoundTarget), 8);
    PutFloat(AT(bannerValue), 181.0f);
    PutInt(AT(bannerKind), 2099);
    PutInt(AT(chanceMode), 1);
    PutInt(AT(coinStock), 9999999);
    PutInt(AT(lotteryCountdown), 24);
    PutInt(AT(lotteryStock), 9);
    PutInt(AT(coinsToDrop), 9999);
    PutInt(AT(payoutCharge), 12000);
    PutInt(AT(lightMode), 3);
    PutFloat(AT(lightBaseX), 250.0f);
    PutFloat(AT(lightBaseZ), -300.0f);
    PutFloat(AT(lightAngle1), 355.0f);
    PutFloat(AT(lightAngle2), 10.0f);
    PutFloat(AT(lightAngle3), 123450.0f);
    PutInt(AT(lightBlinkOn), 1);
    PutInt(AT(lightBlinkFrames), 3);
    PutInt(AT(roulettePointer), 1799);
    PutInt(AT(rouletteStep), 50);
    PutInt(AT(rouletteCountdown), 3);
    PutInt(AT(rouletteResult), 3);
    PutInt(AT(rouletteWait), 60);
    PutInt(AT(missCount), 10);
#undef AT
    return file;
}

// Returns true for a size of 0, so a check on a stretch that may be empty proves nothing by
// itself.
bool IsAllZero(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

TEST_CASE("the state block is 40500 bytes with every field at its file offset") {
    CHECK(sizeof(GameStateBlock) == 40500);
    // The end of the fields seen so far. Each row must begin exactly here, so a field missing from
    // the table, or padding put in by the compiler, fails at the row that follows it.
    std::size_t covered = 0;
    for (const FieldPlace& field : kFields) {
        CAPTURE(field.name);
        CHECK(field.offset == field.expectedOffset);
        CHECK(field.size == field.expectedSize);
        CHECK(field.offset == covered);  // the table runs through the block without a gap
        covered = field.offset + field.size;
    }
    // Catches a field added at the end of the block, which no later row could reveal.
    CHECK(covered == kGameStateSize);
    // Row-major reels: reel r, segment s at 40052 + 28 r + 4 s.
    GameStateBlock block{};
    // Distances are taken from the block's first byte as char pointers, so they come out in bytes
    // and not in elements.
    const auto* base = reinterpret_cast<const char*>(&block);
    // Reel 3, segment 5 lies at 40052 + 84 + 20 = 40156. With rows and columns swapped it would be
    // elsewhere, although the field's offset and size would still be right.
    CHECK(reinterpret_cast<const char*>(&block.reelSegments[3][5]) - base == 40052 + 28 * 3 + 4 * 5);
    // The last slot starts at 28044 + 3996 = 32040 and ends at 32044, where coinWheelRadius
    // begins.
    CHECK(reinterpret_cast<const char*>(&block.coinTier[999]) - base == 28044 + 4 * 999);
}

// doctest runs the body anew for each SUBCASE, so the setup at the top is fresh each time and a
// branch may change saved or files without touching the others.
TEST_CASE("loading picks SaveData.dat, else Program.dat, else an empty state") {
    auto state = std::make_unique<GameStateBlock>();
    MemoryStateFileSystem files;
    Bytes saved = PatternedStateFile();
    Bytes program(kGameStateSize, 0);
    // The stock of 1234 marks Program.dat: its other bytes are zero, so without the mark it would
    // look the same as the empty state.
    Put<int32_t>(program, offsetof(GameStateBlock, coinStock), 1234);

    SUBCASE("both present: SaveData.dat, read whole") {
        files.files[kStateFileName] = saved;
        files.files[kDefaultStateFileName] = program;
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.source == StateSource::SaveFile);
        CHECK(result.bytesRead == kGameStateSize);
        // Also shows that the pattern is within all the ranges, which the tests that count resets
        // take for granted.
        CHECK(result.valuesReset == 0);
        CHECK(std::memcmp(state.get(), saved.data(), kGameStateSize) == 0);
        // The list of opened names proves that Program.dat was not even tried, which the loaded
        // contents alone could not show.
        CHECK(files.opened == std::vector<std::string>{kStateFileName});
    }
    SUBCASE("only Program.dat") {
        files.files[kDefaultStateFileName] = program;
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.source == StateSource::DefaultFile);
        CHECK(state->coinStock == 1234);
        // The list holds attempts, not successes: SaveData.dat appears in it although it does not
        // exist. It also fixes the order of the two tries.
        CHECK(files.opened == std::vector<std::string>{kStateFileName, kDefaultStateFileName});
    }
    SUBCASE("neither: the block is zero, whatever it held before") {
        // make_unique hands out a zeroed block, so without this fill the test would pass even if
        // the loader left the block alone.
        std::memset(state.get(), 0x5A, sizeof *state);
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.source == StateSource::None);
        CHECK(result.bytesRead == 0);
        CHECK(IsAllZero(state.get(), sizeof *state));
    }
    SUBCASE("a short SaveData.dat fills the front; the rest is zero and Program.dat is not tried") {
        std::memset(state.get(), 0x5A, sizeof *state);
        // coinStock starts at 40352, so just its first byte is in the file. For 9999999 (0x98967F)
        // on a little-endian machine that byte is 0x7F, and the field loads as 127: a partly read
        // field is neither dropped nor refused.
        saved.resize(40353);  // ends in the middle of coinStock
        files.files[kStateFileName] = saved;
        files.files[kDefaultStateFileName] = program;
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.source == StateSource::SaveFile);
        CHECK(result.bytesRead == 40353);
        CHECK(std::memcmp(state.get(), saved.data(), saved.size()) == 0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(state.get());
        // The last 147 bytes (40500 - 40353) must have been cleared, or the 0x5A fill would still
        // be there.
        CHECK(IsAllZero(bytes + saved.size(), kGameStateSize - saved.size()));
        CHECK(files.opened == std::vector<std::string>{kStateFileName});
    }
    SUBCASE("an empty SaveData.dat is still taken") {
        // This creates an entry with no bytes, so the file exists with length 0. Existence decides
        // the choice of file, not length: the block ends up zero and not with Program.dat's 1234.
        files.files[kStateFileName] = {};
        files.files[kDefaultStateFileName] = program;
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.source == StateSource::SaveFile);
        CHECK(IsAllZero(state.get(), sizeof *state));
    }
    SUBCASE("bytes beyond the block are ignored") {
        Bytes longer = saved;
        // The extra 100 bytes have a value of their own. bytesRead must still be the block's size,
        // so it counts what went into the block and not the file's length.
        longer.resize(kGameStateSize + 100, 0xEE);
        files.files[kStateFileName] = longer;
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.bytesRead == kGameStateSize);
        CHECK(std::memcmp(state.get(), saved.data(), kGameStateSize) == 0);
    }
}

TEST_CASE("a load and a save keep every byte, spare stretches included") {
    MemoryStateFileSystem files;
    const Bytes original = PatternedStateFile();
    files.files[kStateFileName] = original;
    auto state = std::make_unique<GameStateBlock>();
    LoadGameState(*state, files);
    REQUIRE(SaveGameState(*state, files) == StateSaveResult::Saved);
    // Compares length as well as content, so a save that wrote too much or too little fails here
    // too.
    CHECK(files.files[kStateFileName] == original);
    CHECK_FALSE(files.Exists(kStateTempFileName));
    for (const FieldPlace& field : kFields) {
        // The comparison above already covers these bytes; this loop goes over the spare stretches
        // again so that a failure names the one that was lost.
        if (std::strncmp(field.name, "spare", 5) != 0) continue;
        CAPTURE(field.name);
        CHECK(std::memcmp(files.files[kStateFileName].data() + field.offset, original.data() + field.offset,
                          field.size) == 0);
        // Guards the test itself: were the pattern zero in a spare stretch, a load that cleared it
        // would go unnoticed.
        CHECK_FALSE(IsAllZero(original.data() + field.offset, field.size));
    }
}

TEST_CASE("values out of range of every field that steers the game are reset to 0 when loading") {
    // One changed value and its expected fate. A double holds any int32_t exactly, INT32_MIN
    // included, so one member serves integer and float fields alike, and isFloat picks the form
    // written to the file.
    struct Case {
        const char* name;
        std::size_t offset;
        double value;
        bool isFloat;
        bool kept;
    };
    // The short local names also become the case names: FLOAT(cameraOffsetY, nan, false) is
    // reported as "cameraOffsetY nan".
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
// extra is a distance in bytes within an array field, not an index: 16 in reelValue is reel 4, and
// 4 * 34 in reelSegments is the last segment of the last reel.
#define INT(field, extra, value, kept) \
    { #field " " #value, offsetof(GameStateBlock, field) + (extra), value, false, kept }
#define FLOAT(field, value, kept) \
    { #field " " #value, offsetof(GameStateBlock, field), value, true, kept }
    // Many rows come in pairs around a limit, such as roulettePointer 1799 kept and 1800 reset.
    // Some values lie between accepted ones: pusherAngle takes 125 and 355 but not 92.5, and
    // lotteryState takes 1002 and 1099 but not 1004, so a plain minimum and maximum would not do
    // for them.
    const Case cases[] = {
        // Table indices.
        INT(drawMode, 0, 1, true),
        INT(drawMode, 0, 2, false),
        INT(drawMode, 0, -1, false),
        INT(reachKind, 0, 3, true),
        INT(reachKind, 0, 4, false),
        INT(reelValue, 0, -1, true),
        INT(reelValue, 16, 23, true),
        INT(reelValue, 16, 24, false),
        INT(reelValue, 8, -2, false),
        INT(reelValue, 4, INT32_MIN, false),
        INT(reelSavedValue, 0, 1000, false),
        INT(reelTarget, 12, 10, true),
        INT(reelTarget, 12, 11, false),
        INT(roulettePointer, 0, 1799, true),
        INT(roulettePointer, 0, 1800, false),
        INT(roulettePointer, 0, -100, false),
        INT(rouletteStep, 0, 50, true),
        INT(rouletteStep, 0, 51, false),
        INT(reelSegments, 4 * 34, 2, true),
        INT(reelSegments, 4 * 34, 3, false),
        INT(lotteryStock, 0, 10, false),
        INT(lotteryCountdown, 0, -1, false),
        INT(coinStock, 0, 9999999, true),
        INT(coinStock, 0, 10000000, false),
        INT(coinStock, 0, -5, false),
        // States and phases, whose other values would stop their machines for good.
        INT(pusherMode, 0, 2, true),
        INT(pusherMode, 0, 9, false),
        INT(eventPhase, 0, 11, true),
        INT(eventPhase, 0, 12, false),
        INT(lotteryState, 0, 2004, true),
        INT(lotteryState, 0, 1099, true),
        INT(lotteryState, 0, 1004, false),
        INT(lotteryState, 0, 8, false),
        INT(lotteryState, 0, -1, false),
        INT(lotterySubState, 0, 13, false),
        INT(lotteryResult, 0, -2, false),
        INT(lotteryResult, 0, 11, false),
        INT(lightMode, 0, 7, false),
        INT(lightBlinkOn, 0, 2, false),
        INT(chanceMode, 0, 2, false),
        INT(rouletteResult, 0, 4, false),
        INT(bannerKind, 0, 1500, true),
        INT(bannerKind, 0, 3, false),
        INT(bannerKind, 0, 3000, false),
        // Counters a step waits on.
        INT(eventFrameCount, 0, -1, false),
        INT(eventDropTimer, 0, 4, true),
        INT(eventDropTimer, 0, -4, false),
        INT(lotteryStepFrames, 0, 1002, false),
        INT(reachRoundTarget, 0, 9, true),
        INT(reachRoundTarget, 0, 10, false),
        INT(reachPassTarget, 0, 5, false),
        INT(rouletteCountdown, 0, 1000000, false),
        INT(missCount, 0, 11, true),
        INT(missCount, 0, -1, false),
        INT(payoutCharge, 0, INT32_MIN, false),
        INT(coinsToDrop, 0, 10000, false),
        // What the game passes on as it is.
        INT(coinModelOption, 0, 7, true),
        INT(windowScaleOption, 0, -3, true),
        // Floats: the camera, the pusher, the wheel, the door.
        FLOAT(cameraOffsetX, 200.0, true),
        FLOAT(cameraOffsetX, 1000.0, false),
        FLOAT(cameraOffsetY, nan, false),
        FLOAT(cameraOffsetZ, -inf, false),
        FLOAT(pusherAngle, 355.0, true),
        FLOAT(pusherAngle, 360.0, false),
        FLOAT(pusherAngle, 92.5, false),
        FLOAT(pusherX, nan, false),
        FLOAT(wheelAngle, 1.0e30, false),
        FLOAT(wheelStep, -20.0, true),
        FLOAT(wheelStep, 6.0, false),
        FLOAT(doorHeight, -26.0, false),
        FLOAT(launcherAngle, 47.0, false),
        FLOAT(bannerValue, -1.0e9, false),
        FLOAT(lightAngle3, 1.0e30, true),
        FLOAT(lightAngle3, inf, false),
        FLOAT(throwLimitZ, nan, true),  // drawn anew at every start
    };
#undef INT
#undef FLOAT
    for (const Case& c : cases) {
        CAPTURE(c.name);
        MemoryStateFileSystem files;
        Bytes file = PatternedStateFile();
        // The width and form must match the field: an integer 360 written into a float field would
        // be read as a tiny number near zero and not test the limit.
        if (c.isFloat) {
            Put<float>(file, c.offset, static_cast<float>(c.value));
        } else {
            Put<int32_t>(file, c.offset, static_cast<int32_t>(c.value));
        }
        files.files[kStateFileName] = file;
        auto state = std::make_unique<GameStateBlock>();
        const StateLoadResult result = LoadGameState(*state, files);
        // Exactly one reset, so setting this field to 0 must not put another field out of range.
        CHECK(result.valuesReset == (c.kept ? 0 : 1));
        // A kept value must leave no repair line either, so the report lists just what was
        // changed.
        CHECK(result.repairs.lineCount == (c.kept ? 0 : 1));
        Bytes loaded(kGameStateSize);
        std::memcpy(loaded.data(), state.get(), kGameStateSize);
        if (c.kept) {
            // Bytes are compared rather than floats, because the NaN kept in throwLimitZ would not
            // equal itself.
            CHECK(std::memcmp(loaded.data() + c.offset, file.data() + c.offset, 4) == 0);
        } else {
            CHECK(Get<int32_t>(loaded, c.offset) == 0);  // 0 and 0.0f alike
        }
        // Nothing else changes.
        std::memcpy(loaded.data() + c.offset, file.data() + c.offset, 4);
        // The line before puts the file's value back over the tested one, so a reset no longer
        // counts as a difference and any other changed byte does.
        CHECK(loaded == file);
    }
}

// The text shows whether the reporter knows a field's type. The integer 2 read as a float would
// print as about 2.8e-45, and the bits of 2147483647 are a NaN.
TEST_CASE("a repair line writes an integer field's value as an integer and a float's as a float") {
    // Just one of intValue and floatValue is written, as isFloat says; the other stays 0 and is
    // ignored.
    struct Case {
        std::size_t offset;
        int32_t intValue;  // written when the field is an integer
        float floatValue;  // written when it is not
        bool isFloat;
        const char* line;
    };
    const Case cases[] = {
        {offsetof(GameStateBlock, eventPhase), -1911867140, 0, false,
         "state file: eventPhase out of range (-1911867140), 1 reset"},
        {offsetof(GameStateBlock, drawMode), 2, 0, false, "state file: drawMode out of range (2), 1 reset"},
        {offsetof(GameStateBlock, coinStock), 2147483647, 0, false,
         "state file: coinStock out of range (2147483647), 1 reset"},
        {offsetof(GameStateBlock, bannerKind), 3000, 0, false, "state file: bannerKind out of range (3000), 1 reset"},
        {offsetof(GameStateBlock, lotteryState), -7, 0, false, "state file: lotteryState out of range (-7), 1 reset"},
        {offsetof(GameStateBlock, pusherAngle), 0, 92.5f, true, "state file: pusherAngle out of range (92.5), 1 reset"},
        {offsetof(GameStateBlock, bannerValue), 0, -1.0e9f, true,
         "state file: bannerValue out of range (-1e+09), 1 reset"},
        {offsetof(GameStateBlock, launcherAngle), 0, 46.25f, true,
         "state file: launcherAngle out of range (46.25), 1 reset"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.line);
        MemoryStateFileSystem files;
        Bytes file = PatternedStateFile();
        if (c.isFloat) {
            Put<float>(file, c.offset, c.floatValue);
        } else {
            Put<int32_t>(file, c.offset, c.intValue);
        }
        files.files[kStateFileName] = file;
        auto state = std::make_unique<GameStateBlock>();
        const StateLoadResult result = LoadGameState(*state, files);
        // REQUIRE stops the test here, so lines[0] is not read when there is no repair line.
        REQUIRE(result.repairs.lineCount == 1);
        CHECK(std::string(result.repairs.lines[0]) == c.line);
    }
}

// A coin's values belong together, so one bad value gives up the slot: kind 0 marks it free, and
// its other values are zeroed with it.
TEST_CASE("a coin slot of an unknown kind or off the table is freed whole; the other slots stay") {
    struct Case {
        const char* name;
        std::size_t offset;  // of slot 7's value
        double value;
        bool isFloat;
    };
    // Each offset adds 28 bytes, 7 slots of 4, to reach slot 7: its kind lies at 44 + 28 = 72.
    const Case cases[] = {
        {"kind 2, which the game never uses", offsetof(GameStateBlock, coinKind) + 28, 2, false},
        {"kind 8", offsetof(GameStateBlock, coinKind) + 28, 8, false},
        {"tier 6", offsetof(GameStateBlock, coinTier) + 28, 6, false},
        {"tier -4", offsetof(GameStateBlock, coinTier) + 28, -4, false},
        {"x not a number", offsetof(GameStateBlock, coinX) + 28, std::numeric_limits<double>::quiet_NaN(), true},
        {"z far off", offsetof(GameStateBlock, coinZ) + 28, -1.0e6, true},
        {"wheel radius infinite", offsetof(GameStateBlock, coinWheelRadius) + 28,
         std::numeric_limits<double>::infinity(), true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        MemoryStateFileSystem files;
        Bytes file = PatternedStateFile();
        if (c.isFloat) {
            Put<float>(file, c.offset, static_cast<float>(c.value));
        } else {
            Put<int32_t>(file, c.offset, static_cast<int32_t>(c.value));
        }
        files.files[kStateFileName] = file;
        auto state = std::make_unique<GameStateBlock>();
        const StateLoadResult result = LoadGameState(*state, files);
        // The slot counts as one reset although several of its values are cleared.
        CHECK(result.valuesReset == 1);
        // The pattern gives slot 7 kind -10, tier 4, x -396.5 and wheel radius 40, none of them
        // zero, so these checks show that the whole slot was cleared and not just the value that
        // was wrong.
        CHECK(state->coinKind[7] == 0);
        CHECK(state->coinTier[7] == 0);
        CHECK(state->coinX[7] == 0.0f);
        CHECK(state->coinWheelRadius[7] == 0.0f);
        CHECK(state->coinKind[6] == 7);  // the pattern's slot 6 and 8 as written
        CHECK(state->coinKind[8] == -11);
        CHECK(state->coinX[8] == -396.0f);
    }
}

// Here each value is in range by itself and the pair is at fault: these lottery states need a
// running event, and phase 0 means there is none. The lottery state is the one that gives way.
TEST_CASE("a running event's lottery state without an event phase is reset to idle") {
    for (const int32_t lottery : {1003, 1100, -1000}) {
        CAPTURE(lottery);
        MemoryStateFileSystem files;
        Bytes file = PatternedStateFile();
        Put<int32_t>(file, offsetof(GameStateBlock, lotteryState), lottery);
        Put<int32_t>(file, offsetof(GameStateBlock, eventPhase), 0);
        files.files[kStateFileName] = file;
        auto state = std::make_unique<GameStateBlock>();
        CHECK(LoadGameState(*state, files).valuesReset == 1);
        CHECK(state->lotteryState == 0);
        // With its event running it stays.
        Put<int32_t>(file, offsetof(GameStateBlock, eventPhase), 2);
        // Assigning the whole map puts SaveData.dat back and drops anything the first load left
        // there, such as a copy kept aside, so the second load starts from one file.
        files.files = {{kStateFileName, file}};
        CHECK(LoadGameState(*state, files).valuesReset == 0);
        CHECK(state->lotteryState == lottery);
    }
}

// Covers combinations that the tests with a single changed value do not reach, such as many bad
// coins together with bad states.
TEST_CASE("random bytes load into a state every field of which is in range") {
    // A simple generator of its own: the same bytes on every run.
    uint32_t seed = 12345;
    // seed lives outside the loop, so each round goes on where the last one stopped and gets
    // different bytes.
    for (int round = 0; round < 50; ++round) {
        CAPTURE(round);
        Bytes file(kGameStateSize);
        for (uint8_t& b : file) {
            // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
            // every platform.
            seed = seed * 1103515245u + 12345u;
            // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very
            // few steps.
            b = static_cast<uint8_t>(seed >> 16);
        }
        MemoryStateFileSystem files;
        files.files[kStateFileName] = file;
        auto state = std::make_unique<GameStateBlock>();
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.valuesReset > 0);
        // A second pass finds nothing, so one pass is enough. That holds only if 0 is itself a
        // valid value for a reset field, and if a field reset late, such as eventPhase, does not
        // leave one checked earlier, such as lotteryState, out of step with it.
        CHECK(ResetOutOfRangeValues(*state) == 0);
        // The camera and the stock as a player can use them.
        CHECK(std::abs(state->cameraOffsetX) <= 200.0f);
        CHECK(state->coinStock >= 0);
        CHECK(state->coinStock <= 9999999);
    }
}

// Damage means too short, a value out of range, or there but not to be opened. Extra bytes after
// the block do not count, as the second row shows.
TEST_CASE("a damaged SaveData.dat is loaded as far as it goes and kept aside under a free name") {
    struct Case {
        const char* name;
        std::size_t size;                // of the file written
        bool outOfRange;                 // one value out of range
        bool unreadable;                 // there, but it cannot be opened
        std::vector<std::string> taken;  // kept-aside names already there
        const char* keptAs;              // nullptr: not moved
    };
    const Case cases[] = {
        {"whole and sound", kGameStateSize, false, false, {}, nullptr},
        {"longer than the block", kGameStateSize + 10, false, false, {}, nullptr},
        {"short", 40353, false, false, {}, "SaveData.dat.bad1"},
        {"empty", 0, false, false, {}, "SaveData.dat.bad1"},
        {"a value out of range", kGameStateSize, true, false, {}, "SaveData.dat.bad1"},
        {"unreadable", kGameStateSize, false, true, {}, "SaveData.dat.bad1"},
        {"short, two names taken", 100, false, false, {"SaveData.dat.bad1", "SaveData.dat.bad2"}, "SaveData.dat.bad3"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        MemoryStateFileSystem files;
        Bytes file = PatternedStateFile();
        // Cuts the pattern for the short rows and adds 0xEE bytes for the longer one; a size of 0
        // empties it.
        file.resize(c.size, 0xEE);
        // Needs the file to reach past eventPhase, since Put does not check; the one row that sets
        // outOfRange has the full size.
        if (c.outOfRange) Put<int32_t>(file, offsetof(GameStateBlock, eventPhase), 99);
        files.files[kStateFileName] = file;
        // The file is still listed but cannot be opened, which must be told apart from a missing
        // file: a missing one has nothing to keep aside.
        if (c.unreadable) files.unreadable.insert(kStateFileName);
        // The taken names hold three bytes of their own, so a later check can tell if one of them
        // was overwritten.
        for (const std::string& name : c.taken) files.files[name] = Bytes(3, 0x77);
        Bytes program(kGameStateSize, 0);
        Put<int32_t>(program, offsetof(GameStateBlock, coinStock), 1234);
        files.files[kDefaultStateFileName] = program;

        auto state = std::make_unique<GameStateBlock>();
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.saveFileUnreadable == c.unreadable);
        CHECK_FALSE(result.keepAsideFailed);
        // For an undamaged file an empty name reports that nothing was moved, and the file must
        // still be in its place. The checks below are for moved files.
        if (!c.keptAs) {
            CHECK(result.keptAsideAs[0] == '\0');
            CHECK(files.files[kStateFileName] == file);
            continue;
        }
        CHECK(std::string(result.keptAsideAs) == c.keptAs);
        CHECK_FALSE(files.Exists(kStateFileName));
        CHECK(files.files[c.keptAs] == file);  // moved, not rewritten
        for (const std::string& name : c.taken) CHECK(files.files[name] == Bytes(3, 0x77));
        if (c.unreadable) {
            // An unreadable file gives nothing to load, so the choice goes on to Program.dat,
            // whose mark of 1234 shows up in the stock. The damaged file is moved aside all the
            // same.
            CHECK(result.source == StateSource::DefaultFile);  // then Program.dat, as always
            CHECK(state->coinStock == 1234);
        } else {
            CHECK(result.source == StateSource::SaveFile);  // still what the file holds
            CHECK(result.bytesRead == std::min(c.size, kGameStateSize));
            if (c.outOfRange) {
                CHECK(state->eventPhase == 0);
            } else {
                // The limit of 40352 is where coinStock begins, so the field cut through in the
                // 40353-byte file is left out. The 100-byte file is compared in full, and for the
                // empty one the length is 0.
                CHECK(std::memcmp(state.get(), file.data(), std::min<std::size_t>(c.size, 40352)) == 0);
            }
        }
        // The save at the end writes a new SaveData.dat beside the kept one.
        REQUIRE(SaveGameState(*state, files) == StateSaveResult::Saved);
        // Saving must not reuse or replace the kept copy, which is then the only place the damaged
        // bytes still exist.
        CHECK(files.files[c.keptAs] == file);
    }
}

TEST_CASE("a damaged SaveData.dat stays when every kept-aside name is taken or the rename fails") {
    for (const bool allTaken : {true, false}) {
        CAPTURE(allTaken);
        MemoryStateFileSystem files;
        // Ten bytes are far short of the block, so the load wants to move the file aside.
        files.files[kStateFileName] = Bytes(10, 1);
        if (allTaken) {
            // The numbers run from 1 up to and including kKeptAsideNames. The files are empty: a
            // name counts as taken because it exists, whatever it holds.
            for (int n = 1; n <= kKeptAsideNames; ++n) files.files["SaveData.dat.bad" + std::to_string(n)] = {};
        } else {
            // The same switch makes the replacing step of a save fail; here it stops the rename to
            // the kept-aside name.
            files.failReplace = true;
        }
        auto state = std::make_unique<GameStateBlock>();
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.keepAsideFailed);
        CHECK(result.keptAsideAs[0] == '\0');
        // When there is nowhere to move it, the damaged file is left as it was rather than deleted
        // or written over an older copy.
        CHECK(files.files[kStateFileName] == Bytes(10, 1));
    }
}

// A save creates a temporary file, writes it, closes it and then puts it in place of the old one.
// The subcases fail these steps one at a time, and the old file must survive each.
TEST_CASE("a failed save keeps the old file and leaves no temporary file") {
    const Bytes old(kGameStateSize, 0x11);
    auto state = std::make_unique<GameStateBlock>();
    // A value other than the old file's 0x11, so even a partly written save would differ from it.
    std::memset(state.get(), 0x22, sizeof *state);
    MemoryStateFileSystem files;
    files.files[kStateFileName] = old;

    SUBCASE("the temporary file cannot be created") {
        files.failCreate = true;
        CHECK(SaveGameState(*state, files) == StateSaveResult::CreateFailed);
    }
    SUBCASE("a short write (a full disk)") {
        // 4096 of 40500 bytes: the number written has to be compared with the block's size, since
        // a short write is a failure even though some bytes went out.
        files.writeLimit = 4096;
        CHECK(SaveGameState(*state, files) == StateSaveResult::WriteFailed);
    }
    SUBCASE("an empty write") {
        files.writeLimit = 0;
        CHECK(SaveGameState(*state, files) == StateSaveResult::WriteFailed);
    }
    SUBCASE("the close fails (buffered data not written)") {
        // The write itself succeeds here, so the result of the close must be checked before the
        // old file is replaced.
        files.failClose = true;
        CHECK(SaveGameState(*state, files) == StateSaveResult::CloseFailed);
    }
    SUBCASE("the old file cannot be replaced") {
        files.failReplace = true;
        CHECK(SaveGameState(*state, files) == StateSaveResult::ReplaceFailed);
    }
    // Runs after whichever subcase was taken, so both checks hold for each failing step.
    CHECK(files.files[kStateFileName] == old);
    CHECK_FALSE(files.Exists(kStateTempFileName));
}

TEST_CASE("a save writes the whole block, with or without an old file") {
    auto state = std::make_unique<GameStateBlock>();
    // As game values these bytes would be out of range, yet the save must write them unchanged:
    // the range checks belong to loading.
    std::memset(state.get(), 0x33, sizeof *state);
    MemoryStateFileSystem files;
    // Empty on purpose: doctest takes one subcase per run, so without this one the checks below
    // would never run on an empty file system.
    SUBCASE("no old file") {}
    SUBCASE("an old file") { files.files[kStateFileName] = Bytes(100, 0x44); }
    // The leftover must neither block the creation of the new temporary file nor leave its nine
    // bytes in the result.
    SUBCASE("a temporary file left behind by an earlier run") { files.files[kStateTempFileName] = Bytes(9, 1); }
    CHECK(SaveGameState(*state, files) == StateSaveResult::Saved);
    // The size is compared too, so the old 100-byte file must be replaced outright and not
    // overwritten in part.
    CHECK(files.files[kStateFileName] == Bytes(kGameStateSize, 0x33));
    CHECK_FALSE(files.Exists(kStateTempFileName));
    CHECK_FALSE(files.Exists(kDefaultStateFileName));
}
