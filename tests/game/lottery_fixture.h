// A game session for stepping the lottery and the roulette frame by frame
// against the fake engine: random numbers from a queue, then one value;
// sound effects loaded as handles 101..113 (or not at all) whose lengths the
// test sets; a frame runs the keys, the lottery and a tick of the sounds.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "game/rules/game_session.h"
#include "game/rules/key_hold_counts.h"
#include "game/rules/lottery.h"
#include "support/fake_game_engine.h"
#include "support/memory_state_files.h"

namespace lottery_test {

inline constexpr int kFirstEffect = 101;  // se01's handle when the fixture loads the effects

struct Fixture {
    FakeGameEngine engine;
    MemoryStateFileSystem files;
    std::unique_ptr<GameSession> session = std::make_unique<GameSession>(engine, files);
    int frame = 0;
    // Random numbers: the queue first, then `otherwise` for every draw.
    std::deque<int> randoms;
    int otherwise = 0;

    explicit Fixture(bool withSounds = true) {
        if (withSounds) {
            for (int i = 0; i < 13; ++i) session->soundEffects[i] = kFirstEffect + i;
        }
        engine.randomSource = [this](int) {
            if (randoms.empty()) return otherwise;
            const int value = randoms.front();
            randoms.pop_front();
            return value;
        };
    }
    GameStateBlock& state() { return session->state; }
    // The lottery in a given state and sub-state, with its result, targets and reels.
    void Place(int32_t lotteryState, int32_t sub, int32_t stepFrames, int32_t result,
               const std::vector<int32_t>& targets, const std::vector<int32_t>& reels) {
        GameStateBlock& s = session->state;
        s.lotteryState = lotteryState;
        s.lotterySubState = sub;
        s.lotteryStepFrames = stepFrames;
        s.lotteryResult = result;
        std::copy(targets.begin(), targets.end(), s.reelTarget);
        std::copy(reels.begin(), reels.end(), s.reelValue);
    }
    int Effect(int number) const { return kFirstEffect + number - 1; }
    void SoundLength(int number, int ticks) { engine.soundFrames[Effect(number)] = ticks; }

    // One frame as the loop runs it: keys, the lottery, then the sounds play on.
    std::vector<std::string> Frame() {
        const std::size_t first = engine.calls.size();
        ++frame;
        UpdateKeyHoldCounts(*session);
        UpdateGameEvents(*session);
        engine.TickSounds();
        return std::vector<std::string>(engine.calls.begin() + static_cast<long>(first), engine.calls.end());
    }
    // Runs frames until the predicate holds; false when it never does within the limit.
    template <typename Predicate>
    bool RunUntil(Predicate done, int limit = 5000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            Frame();
        }
        return done();
    }
};

inline bool Played(const std::vector<std::string>& calls, int handle) {
    const std::string text = "PlaySoundHandle(" + std::to_string(handle) + ",1,1)";
    return std::find(calls.begin(), calls.end(), text) != calls.end();
}

inline std::vector<int32_t> Reels(const GameStateBlock& state) {
    return std::vector<int32_t>(state.reelValue, state.reelValue + kReelCount);
}

// Segment words a..g from the letters on, the value lit ones take.
inline std::vector<int32_t> Segments(const std::string& on, int32_t lit) {
    std::vector<int32_t> words(kReelSegmentCount, 0);
    for (char c : on) words[static_cast<std::size_t>(c - 'a')] = lit;
    return words;
}

inline std::vector<int32_t> ReelSegments(const GameStateBlock& state, int reel) {
    return std::vector<int32_t>(state.reelSegments[reel], state.reelSegments[reel] + kReelSegmentCount);
}

}  // namespace lottery_test
