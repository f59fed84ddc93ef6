// A long scripted game for the deterministic-run test and its benchmark: the
// program's own frames (start, the loading frame, the game frames, the end
// that saves the block) over an engine whose keys follow a script by frame,
// whose random numbers come from a fixed seed, whose sounds end at once and
// whose drawing does nothing. Besides the saved block it keeps the books of
// every coin: fired, dropped onto the wheel, won, lost, in play.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "game/rules/coin_motion.h"
#include "game/rules/game_loop.h"
#include "game/rules/game_services.h"
#include "game/rules/game_session.h"
#include "game/rules/state_file.h"
#include "support/memory_state_files.h"

namespace long_run {

// DirectInput key codes the script presses.
enum Key : int {
    kEnterKey = 0x1C,
    kSpaceKey = 0x39,
    kZKey = 0x2C,
    kAKey = 0x1E,
    kLeftKey = 0xCB,
    kRightKey = 0xCD,
    kJKey = 0x24,
    kKKey = 0x25,
    kF7Key = 0x41,
    kF8Key = 0x42,
};

// Frames (counted from the first game frame) on which the chords act.
constexpr int kCoinDropChordFrame = 3001;  // J + F7 held, Enter pressed
constexpr int kJackpotChordFrame = 9001;   // J + F8 held, Enter pressed
constexpr int kCoinsChordEvery = 800;      // K + F7 held, Enter pressed: 100 coins, on frames 401, 1201, ...
constexpr int kCoinsChordPhase = 401;
constexpr int kMissChordFirst = 15000;  // K + F8 held for 12 frames: the tenth miss starts the jackpot
constexpr int kMissChordFrames = 12;

// The times the coins chord is pressed in the first `frames` game frames.
constexpr int CoinsChordCount(int frames) {
    return frames < kCoinsChordPhase ? 0 : (frames - kCoinsChordPhase) / kCoinsChordEvery + 1;
}

// The keys down in game frame f (1 is the first after the loading frame): A held half of the time, the
// launcher swept left and right, Z, Enter and Space pressed now and then (Enter and Space stop the
// roulette), and the chords: 100 coins every 800 frames, a coin-drop event, and the jackpot twice.
inline std::set<int> KeysAt(int f) {
    std::set<int> keys;
    if (f <= 0) return keys;
    if ((f / 400) % 2 == 0) keys.insert(kAKey);
    if ((f / 97) % 4 == 0) keys.insert(kLeftKey);
    if ((f / 97) % 4 == 2) keys.insert(kRightKey);
    if (f % 37 == 0) keys.insert(kZKey);
    if (f % 45 == 7) keys.insert(kEnterKey);
    if (f % 61 == 3) keys.insert(kSpaceKey);
    auto chord = [&](int at, int letter, int function) {
        if (f < at - 1 || f > at + 1) return;
        keys.erase(kEnterKey);
        keys.insert(letter);
        keys.insert(function);
        if (f == at) keys.insert(kEnterKey);
    };
    chord(kCoinDropChordFrame, kJKey, kF7Key);
    chord(kJackpotChordFrame, kJKey, kF8Key);
    const int coinsChord = f + 1 - (f + 1 - kCoinsChordPhase) % kCoinsChordEvery;  // the latest at or below f + 1
    if (f + 1 >= kCoinsChordPhase) chord(coinsChord, kKKey, kF7Key);
    if (f >= kMissChordFirst && f < kMissChordFirst + kMissChordFrames) {
        keys.insert(kKKey);
        keys.insert(kF8Key);
    }
    return keys;
}

// The engine of the scripted game.
class ScriptedServices final : public GameServices {
public:
    explicit ScriptedServices(uint32_t seed) : random_(seed) {}

    int gameFrame = 0;            // the frame whose keys are read; set by the driver
    std::vector<uint64_t> plays;  // PlaySoundHandle calls per sound effect, se01 first
    int soundsLoaded = 0;

    // Sound handles are 1 to 13 in load order, so a play names its effect.
    int LoadSoundFile(const char*, int, int) override { return ++soundsLoaded; }
    int PlaySoundHandle(int handle, int, int) override {
        if (handle >= 1 && handle <= 13) plays[size_t(handle - 1)] += 1;
        return 0;
    }
    int CheckSoundPlaying(int) override { return 0; }  // every sound ends at once
    int GetAllKeyStates(uint8_t keys[256]) override {
        down_ = KeysAt(gameFrame);
        for (int k = 0; k < 256; ++k) keys[k] = down_.count(k) ? 1 : 0;
        return 0;
    }
    int CheckKeyDown(int keyCode) override { return down_.count(keyCode) ? 1 : 0; }
    // The fixed-seed generator, 0..max inclusive, by the top bits of a 32-bit draw: the same numbers on
    // every platform.
    int GetRandomNumber(int max) override {
        const uint64_t word = random_();
        return max < 0 ? 0 : static_cast<int>((word * (static_cast<uint64_t>(max) + 1)) >> 32);
    }
    uint32_t GetMilliCount() override { return 1000; }

    // Everything else does nothing and succeeds.
#define LONG_RUN_QUIET(result, name, parameters, arguments) \
    result name parameters override { return result(); }
    LONG_RUN_QUIET(int, SetScreenMode, (int, int, int, int), ())
    LONG_RUN_QUIET(int, SetWindowScale, (double, double), ())
    LONG_RUN_QUIET(int, ChangeWindowMode, (int), ())
    LONG_RUN_QUIET(int, SetWindowResizeFlag, (int, int), ())
    LONG_RUN_QUIET(int, SetWindowTitle, (const char*), ())
    LONG_RUN_QUIET(int, SetLogFileOutput, (int), ())
    LONG_RUN_QUIET(int, SetMainWindowIcon, (int), ())
    LONG_RUN_QUIET(int, InitEngine, (), ())
    LONG_RUN_QUIET(int, EndEngine, (), ())
    LONG_RUN_QUIET(int, SetDrawTarget, (int), ())
    LONG_RUN_QUIET(int, SetArchiveExtension, (const char*), ())
    LONG_RUN_QUIET(int, ProcessEngineMessages, (), ())
    LONG_RUN_QUIET(int, ClearDrawTarget, (), ())
    LONG_RUN_QUIET(int, PresentFrame, (), ())
    LONG_RUN_QUIET(void, Sleep, (uint32_t), ())
    LONG_RUN_QUIET(uint64_t, GetHighResCount, (int), ())
    LONG_RUN_QUIET(uint64_t, GetDrawCallCount, (), ())
    LONG_RUN_QUIET(int, LogLine, (const char*), ())
    LONG_RUN_QUIET(int, LoadGraphFile, (const char*, int), ())
    LONG_RUN_QUIET(int, LoadGraphTiles, (const char*, int, int, int, int, int, int*, int), ())
    LONG_RUN_QUIET(int, DrawGraphAt, (int, int, int, int), ())
    LONG_RUN_QUIET(int, DrawGraphRotated, (int, int, double, double, int, int, int), ())
    LONG_RUN_QUIET(int, SetDrawClipRect, (int, int, int, int), ())
    LONG_RUN_QUIET(uint32_t, PackColor, (int, int, int), ())
    LONG_RUN_QUIET(int, CreateFontToHandle, (const char*, int, int, int, int, int, int, int, int), ())
    LONG_RUN_QUIET(int, DrawTextWithFont, (int, int, const char*, uint32_t, int, uint32_t, int), ())
    LONG_RUN_QUIET(int, AddPointLight, (float, float, float, float, float, float, float), ())
    LONG_RUN_QUIET(int, EnableDefaultLight, (int), ())
    LONG_RUN_QUIET(int, EnableLightHandle, (int, int), ())
    LONG_RUN_QUIET(int, MoveLightHandle, (int, float, float, float), ())
    LONG_RUN_QUIET(int, PlaceCameraByAngles, (float, float, float, float, float, float), ())
    LONG_RUN_QUIET(int, LoadModel, (const char*), ())
    LONG_RUN_QUIET(int, DuplicateModel, (int), ())
    LONG_RUN_QUIET(int, DeleteModel, (int), ())
    LONG_RUN_QUIET(int, SetModelPosition, (int, float, float, float), ())
    LONG_RUN_QUIET(int, SetModelRotation, (int, float, float, float), ())
    LONG_RUN_QUIET(int, DrawModel, (int), ())
    LONG_RUN_QUIET(int, DrawModelFrame, (int, int), ())
    LONG_RUN_QUIET(int, StopMusicPlayback, (), ())
    LONG_RUN_QUIET(int, StartMusic, (const char*, int), ())
#undef LONG_RUN_QUIET

private:
    std::mt19937 random_;
    std::set<int> down_;
};

// Every coin's way, seen from outside the game: slot kinds before and after each frame.
struct Books {
    int64_t fired = 0;        // a free slot became a flying coin
    int64_t dropped = 0;      // a free slot became an event coin falling onto the wheel
    int64_t won = 0;          // a coin falling out of the front came free
    int64_t lost = 0;         // a dropping or field coin came free at the sides
    int64_t vanished = 0;     // any other coin came free: a coin lost from the books
    int64_t overwritten = 0;  // a live coin turned into a new one
    int64_t inPlay = 0;       // live slots after the last frame

    void Frame(const int32_t (&before)[kCoinSlots], const int32_t (&after)[kCoinSlots]) {
        for (int i = 0; i < kCoinSlots; ++i) {
            const int32_t was = before[i], is = after[i];
            if (was == is) continue;
            if (was == kCoinFree) {
                fired += is == kCoinFlying;
                dropped += is == kCoinFallingToWheel;
                vanished += is != kCoinFlying && is != kCoinFallingToWheel;
            } else if (is == kCoinFree) {
                won += was == kCoinFallingOut;
                lost += was == kCoinDropping || was == kCoinOnField;
                vanished += was != kCoinFallingOut && was != kCoinDropping && was != kCoinOnField;
            } else {
                overwritten += is == kCoinFlying || is == kCoinFallingToWheel;
            }
        }
        inPlay = 0;
        for (int32_t kind : after) inPlay += kind != kCoinFree;
    }
};

// What the run saw on its way.
struct Seen {
    int lotteriesStarted = 0;  // frames entering the reels' spin-up
    int roulettes = 0;         // frames entering the roulette's spin
    int coinDropEvents = 0;    // frames entering the coin-drop start
    int jackpots = 0;          // frames entering the jackpot start
    int jackpotRounds = 0;     // frames entering the jackpot's coin drop
    int jackpotEnds = 0;       // frames on which the jackpot's end charged the next one
    int maxInPlay = 0;
    int framesOutOfRange = 0;     // frames after which the load's range checks would reset a value
    std::string firstOutOfRange;  // the first of them: its report's first line
};

struct RunResult {
    std::vector<uint8_t> block;  // the saved state file
    Books books;
    Seen seen;
    std::vector<uint64_t> plays;  // per sound effect
    int32_t firstStock = 0;       // the stock after the start
    bool started = false;
    int framesRun = 0;
};

// The scripted game from a zero block (no state file): the start, the loading frame, `frames` game frames,
// the end. With `keepBooks` false only the game runs (for timing).
inline RunResult PlayScriptedGame(int frames, uint32_t seed, bool keepBooks = true) {
    RunResult result;
    ScriptedServices engine(seed);
    engine.plays.assign(13, 0);
    MemoryStateFileSystem files;
    auto session = std::make_unique<GameSession>(engine, files);
    if (StartGame(*session) != GameStart::RunFrames) return result;
    result.firstStock = session->state.coinStock;
    engine.gameFrame = 0;
    if (!RunGameFrame(*session) || session->gamePhase != 1) return result;
    result.started = true;
    auto before = std::make_unique<int32_t[]>(kCoinSlots);
    auto checked = std::make_unique<GameStateBlock>();
    GameStateBlock& state = session->state;
    for (int f = 1; f <= frames; ++f) {
        engine.gameFrame = f;
        const int32_t lotteryBefore = state.lotteryState, phaseBefore = state.eventPhase;
        const int32_t chargeBefore = state.payoutCharge;
        if (keepBooks) std::memcpy(before.get(), state.coinKind, sizeof state.coinKind);
        if (!RunGameFrame(*session)) break;
        result.framesRun = f;
        if (!keepBooks) continue;
        result.books.Frame(*reinterpret_cast<const int32_t(*)[kCoinSlots]>(before.get()), state.coinKind);
        Seen& seen = result.seen;
        seen.lotteriesStarted += lotteryBefore != 3 && state.lotteryState == 3;
        seen.roulettes += lotteryBefore != 2002 && state.lotteryState == 2002;
        seen.coinDropEvents += phaseBefore != 2 && state.eventPhase == 2;
        seen.jackpots += phaseBefore != 8 && state.eventPhase == 8;
        seen.jackpotRounds += phaseBefore != 11 && state.eventPhase == 11;
        seen.jackpotEnds += phaseBefore == 10 && state.eventPhase == 5 && chargeBefore != state.payoutCharge;
        if (result.books.inPlay > seen.maxInPlay) seen.maxInPlay = static_cast<int>(result.books.inPlay);
        *checked = state;
        StateRepairReport report;
        if (ResetOutOfRangeValues(*checked, &report) != 0 && seen.framesOutOfRange++ == 0) {
            seen.firstOutOfRange = std::string(report.lines[0]) + " at frame " + std::to_string(f);
        }
    }
    EndGame(*session);
    const auto saved = files.files.find(kStateFileName);
    if (saved != files.files.end()) result.block = saved->second;
    result.plays = engine.plays;
    return result;
}

}  // namespace long_run
