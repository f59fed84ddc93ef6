// The state block's layout (it is the file format), loading and saving
// through a file system in memory, and the range checks of table indices.
#include <doctest/doctest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "game/rules/game_state.h"
#include "game/rules/state_file.h"
#include "support/memory_state_files.h"

namespace {

using Bytes = MemoryStateFileSystem::Bytes;

struct FieldPlace {
    const char* name;
    std::size_t offset;
    std::size_t size;
    std::size_t expectedOffset;
    std::size_t expectedSize;
};

#define FIELD(name, offset, size) \
    { #name, offsetof(GameStateBlock, name), sizeof(GameStateBlock::name), offset, size }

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

template <typename T>
void Put(Bytes& file, std::size_t offset, T value) {
    std::memcpy(file.data() + offset, &value, sizeof value);
}

template <typename T>
T Get(const Bytes& file, std::size_t offset) {
    T value;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

// A file of the block's size in which every byte differs from its neighbours,
// with the table indices set to values in their ranges.
Bytes PatternedStateFile() {
    Bytes file(kGameStateSize);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 3);
    Put<int32_t>(file, offsetof(GameStateBlock, drawMode), 1);
    Put<int32_t>(file, offsetof(GameStateBlock, reachKind), 3);
    for (int r = 0; r < kReelCount; ++r) {
        Put<int32_t>(file, offsetof(GameStateBlock, reelValue) + 4 * r, 2 + r);
        Put<int32_t>(file, offsetof(GameStateBlock, reelTarget) + 4 * r, 9 - r);
    }
    Put<int32_t>(file, offsetof(GameStateBlock, reelSavedValue), -1);
    Put<int32_t>(file, offsetof(GameStateBlock, roulettePointer), 1799);
    Put<int32_t>(file, offsetof(GameStateBlock, rouletteStep), 50);
    return file;
}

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
    std::size_t covered = 0;
    for (const FieldPlace& field : kFields) {
        CAPTURE(field.name);
        CHECK(field.offset == field.expectedOffset);
        CHECK(field.size == field.expectedSize);
        CHECK(field.offset == covered);  // the table runs through the block without a gap
        covered = field.offset + field.size;
    }
    CHECK(covered == kGameStateSize);
    // Row-major reels: reel r, segment s at 40052 + 28 r + 4 s.
    GameStateBlock block{};
    const auto* base = reinterpret_cast<const char*>(&block);
    CHECK(reinterpret_cast<const char*>(&block.reelSegments[3][5]) - base == 40052 + 28 * 3 + 4 * 5);
    CHECK(reinterpret_cast<const char*>(&block.coinTier[999]) - base == 28044 + 4 * 999);
}

TEST_CASE("loading picks SaveData.dat, else Program.dat, else an empty state") {
    auto state = std::make_unique<GameStateBlock>();
    MemoryStateFileSystem files;
    Bytes saved = PatternedStateFile();
    Bytes program(kGameStateSize, 0);
    Put<int32_t>(program, offsetof(GameStateBlock, coinStock), 1234);

    SUBCASE("both present: SaveData.dat, read whole") {
        files.files[kStateFileName] = saved;
        files.files[kDefaultStateFileName] = program;
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.source == StateSource::SaveFile);
        CHECK(result.bytesRead == kGameStateSize);
        CHECK(result.valuesReset == 0);
        CHECK(std::memcmp(state.get(), saved.data(), kGameStateSize) == 0);
        CHECK(files.opened == std::vector<std::string>{kStateFileName});
    }
    SUBCASE("only Program.dat") {
        files.files[kDefaultStateFileName] = program;
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.source == StateSource::DefaultFile);
        CHECK(state->coinStock == 1234);
        CHECK(files.opened == std::vector<std::string>{kStateFileName, kDefaultStateFileName});
    }
    SUBCASE("neither: the block is zero, whatever it held before") {
        std::memset(state.get(), 0x5A, sizeof *state);
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.source == StateSource::None);
        CHECK(result.bytesRead == 0);
        CHECK(IsAllZero(state.get(), sizeof *state));
    }
    SUBCASE("a short SaveData.dat fills the front; the rest is zero and Program.dat is not tried") {
        std::memset(state.get(), 0x5A, sizeof *state);
        saved.resize(40353);  // ends in the middle of coinStock
        files.files[kStateFileName] = saved;
        files.files[kDefaultStateFileName] = program;
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.source == StateSource::SaveFile);
        CHECK(result.bytesRead == 40353);
        CHECK(std::memcmp(state.get(), saved.data(), saved.size()) == 0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(state.get());
        CHECK(IsAllZero(bytes + saved.size(), kGameStateSize - saved.size()));
        CHECK(files.opened == std::vector<std::string>{kStateFileName});
    }
    SUBCASE("an empty SaveData.dat is still taken") {
        files.files[kStateFileName] = {};
        files.files[kDefaultStateFileName] = program;
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.source == StateSource::SaveFile);
        CHECK(IsAllZero(state.get(), sizeof *state));
    }
    SUBCASE("bytes beyond the block are ignored") {
        Bytes longer = saved;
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
    CHECK(files.files[kStateFileName] == original);
    CHECK_FALSE(files.Exists(kStateTempFileName));
    for (const FieldPlace& field : kFields) {
        if (std::strncmp(field.name, "spare", 5) != 0) continue;
        CAPTURE(field.name);
        CHECK(std::memcmp(files.files[kStateFileName].data() + field.offset, original.data() + field.offset,
                          field.size) == 0);
        CHECK_FALSE(IsAllZero(original.data() + field.offset, field.size));
    }
}

TEST_CASE("table indices out of range are reset to 0 when loading") {
    struct Case {
        const char* name;
        std::size_t offset;
        int32_t value;
        bool kept;
    };
    const Case cases[] = {
        {"drawMode 1", offsetof(GameStateBlock, drawMode), 1, true},
        {"drawMode 2", offsetof(GameStateBlock, drawMode), 2, false},
        {"drawMode -1", offsetof(GameStateBlock, drawMode), -1, false},
        {"reachKind 3", offsetof(GameStateBlock, reachKind), 3, true},
        {"reachKind 4", offsetof(GameStateBlock, reachKind), 4, false},
        {"reel 0 blank", offsetof(GameStateBlock, reelValue), -1, true},
        {"reel 4 shape 23", offsetof(GameStateBlock, reelValue) + 16, 23, true},
        {"reel 4 value 24", offsetof(GameStateBlock, reelValue) + 16, 24, false},
        {"reel 2 value -2", offsetof(GameStateBlock, reelValue) + 8, -2, false},
        {"reel 1 value INT_MIN", offsetof(GameStateBlock, reelValue) + 4, INT32_MIN, false},
        {"saved reel value 1000", offsetof(GameStateBlock, reelSavedValue), 1000, false},
        {"target 10", offsetof(GameStateBlock, reelTarget) + 12, 10, true},
        {"target 11", offsetof(GameStateBlock, reelTarget) + 12, 11, false},
        {"pointer 1799", offsetof(GameStateBlock, roulettePointer), 1799, true},
        {"pointer 1800", offsetof(GameStateBlock, roulettePointer), 1800, false},
        {"pointer -100", offsetof(GameStateBlock, roulettePointer), -100, false},
        {"step 50", offsetof(GameStateBlock, rouletteStep), 50, true},
        {"step 51", offsetof(GameStateBlock, rouletteStep), 51, false},
        // States and modes whose other values have a meaning of their own stay as they are.
        {"pusherMode 9", offsetof(GameStateBlock, pusherMode), 9, true},
        {"lightMode 7", offsetof(GameStateBlock, lightMode), 7, true},
        {"lotteryState 2004", offsetof(GameStateBlock, lotteryState), 2004, true},
        {"coinModelOption 7", offsetof(GameStateBlock, coinModelOption), 7, true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        MemoryStateFileSystem files;
        Bytes file = PatternedStateFile();
        Put<int32_t>(file, c.offset, c.value);
        files.files[kStateFileName] = file;
        auto state = std::make_unique<GameStateBlock>();
        const StateLoadResult result = LoadGameState(*state, files);
        CHECK(result.valuesReset == (c.kept ? 0 : 1));
        Bytes loaded(kGameStateSize);
        std::memcpy(loaded.data(), state.get(), kGameStateSize);
        CHECK(Get<int32_t>(loaded, c.offset) == (c.kept ? c.value : 0));
        // Nothing else changes.
        Put<int32_t>(loaded, c.offset, c.value);
        CHECK(loaded == file);
    }
}

TEST_CASE("a failed save keeps the old file and leaves no temporary file") {
    const Bytes old(kGameStateSize, 0x11);
    auto state = std::make_unique<GameStateBlock>();
    std::memset(state.get(), 0x22, sizeof *state);
    MemoryStateFileSystem files;
    files.files[kStateFileName] = old;

    SUBCASE("the temporary file cannot be created") {
        files.failCreate = true;
        CHECK(SaveGameState(*state, files) == StateSaveResult::CreateFailed);
    }
    SUBCASE("a short write (a full disk)") {
        files.writeLimit = 4096;
        CHECK(SaveGameState(*state, files) == StateSaveResult::WriteFailed);
    }
    SUBCASE("an empty write") {
        files.writeLimit = 0;
        CHECK(SaveGameState(*state, files) == StateSaveResult::WriteFailed);
    }
    SUBCASE("the close fails (buffered data not written)") {
        files.failClose = true;
        CHECK(SaveGameState(*state, files) == StateSaveResult::CloseFailed);
    }
    SUBCASE("the old file cannot be replaced") {
        files.failReplace = true;
        CHECK(SaveGameState(*state, files) == StateSaveResult::ReplaceFailed);
    }
    CHECK(files.files[kStateFileName] == old);
    CHECK_FALSE(files.Exists(kStateTempFileName));
}

TEST_CASE("a save writes the whole block, with or without an old file") {
    auto state = std::make_unique<GameStateBlock>();
    std::memset(state.get(), 0x33, sizeof *state);
    MemoryStateFileSystem files;
    SUBCASE("no old file") {}
    SUBCASE("an old file") { files.files[kStateFileName] = Bytes(100, 0x44); }
    SUBCASE("a temporary file left behind by an earlier run") { files.files[kStateTempFileName] = Bytes(9, 1); }
    CHECK(SaveGameState(*state, files) == StateSaveResult::Saved);
    CHECK(files.files[kStateFileName] == Bytes(kGameStateSize, 0x33));
    CHECK_FALSE(files.Exists(kStateTempFileName));
    CHECK_FALSE(files.Exists(kDefaultStateFileName));
}
