// The roulette bonus against a fake engine with real key hold counts: the
// banner's timing, a held key against a fresh press, where the pointer
// stops, and what each outcome pays.
#include <doctest/doctest.h>

#include <set>
#include <string>
#include <vector>

#include "game/lottery_fixture.h"
#include "game/rules/roulette.h"
#include "game/rules/scene_drawing.h"

using namespace lottery_test;

namespace {

// Key numbers in the form both engine.keysDown and session->keyHoldCounts take them.
constexpr int kEnter = 28;
constexpr int kSpace = 57;

// The outcome of fields 1..17 as the roulette's own field table gives it.
constexpr int32_t kFieldOutcome[18] = {-1, 0, 2, 1, 2, 3, 2, 2, 0, 0, 2, 1, 1, 2, 2, 3, 3, 2};

}  // namespace

// The frames are counted from the one that starts the music. That frame also makes the first
// growth step, so the banner reads 5 after frame 1 and 100 after frame 20. Frame 21 leaves the
// value alone and only changes the state. Frames 22 to 102 add 1 each, up to 181, and frame 103
// hands over to the spin.
TEST_CASE("won with result 10: the roulette music, the banner grows 21 frames and turns 82, then the pointer runs") {
    Fixture f;
    GameStateBlock& s = f.state();
    s.lotteryState = kLotteryResultSound;
    s.lotteryResult = 10;
    // A leftover value the first frame must throw away: it leaves 5 behind, not 82.
    s.bannerValue = 77.0f;
    const std::vector<std::string> calls = f.Frame();
    const int stop = f.engine.Find("StopMusicPlayback()");
    CHECK(stop >= 0);
    // The search begins at the stop, so a start logged before it would not count, and nothing may
    // come between the two calls.
    CHECK(f.engine.Find("StartMusic(image\\sound\\Sound04.ogg,3)", stop) == stop + 1);
    int firstTurn = 0, firstSpin = 0;
    // The first entry is the value after frame 1, so values[n] belongs to frame n + 1.
    std::vector<float> values{s.bannerValue};
    // Frame 1 has already run above. The bound of 110 lies a little past the expected 103, so a
    // banner that never finishes fails the checks below instead of looping forever.
    for (int frame = 2; frame <= 110 && firstSpin == 0; ++frame) {
        f.Frame();
        values.push_back(s.bannerValue);
        if (s.lotteryState == kRouletteBannerTurn && firstTurn == 0) firstTurn = frame;
        if (s.lotteryState == kRouletteSpin) firstSpin = frame;
    }
    // The state changes at the end of the last frame of each stage.
    CHECK(firstTurn == 21);
    CHECK(firstSpin == 21 + 82);
    for (int frame = 1; frame <= 20; ++frame) CHECK(values[frame - 1] == 5.0f * frame);
    CHECK(values[20] == 100.0f);
    CHECK(values[21] == 101.0f);
    CHECK(values[101] == 181.0f);
    // The frame that enters the spin only sets the pointer and its step; the first move of 50
    // comes a frame later, giving 150.
    CHECK(s.roulettePointer == 100);
    CHECK(s.rouletteStep == 50);
    f.Frame();
    CHECK(s.roulettePointer == 150);
}

TEST_CASE("a key held since before the spin does not stop the pointer; a fresh press does") {
    for (int key : {kEnter, kSpace}) {
        CAPTURE(key);
        Fixture f;
        GameStateBlock& s = f.state();
        s.lotteryState = kRouletteBannerTurn;
        // The last value of the turning stage, so the very next frame enters the spin with the key
        // already down.
        s.bannerValue = 181.0f;
        f.engine.keysDown = {key};
        for (int frame = 0; frame < 120; ++frame) {
            f.Frame();
            REQUIRE(s.lotteryState == kRouletteSpin);
            REQUIRE(s.roulettePointer >= 100);
            // The pointer moves on a ring from 100 to 1799. At 50 a frame a round takes 34 frames,
            // so 120 frames pass the wrap several times.
            REQUIRE(s.roulettePointer <= 1799);
        }
        CHECK(f.session->keyHoldCounts[key] == 120);
        // One frame with the key up ends the hold, so the next press counts from the start again.
        f.engine.keysDown = {};
        f.Frame();
        CHECK(s.lotteryState == kRouletteSpin);
        // The fake engine hands this out as the next random number; the countdown becomes one more
        // than it, here 3.
        f.randoms = {2};
        f.engine.keysDown = {key};
        const int before = s.roulettePointer;
        const std::vector<std::string> calls = f.Frame();
        CHECK(s.lotteryState == kRouletteStopping);
        // The frame of the press still moves the pointer by a full step, and the wrap applies to
        // it too: 1750 + 50 = 1800 becomes 100.
        CHECK(s.roulettePointer == (before + 50 >= 1800 ? before + 50 - 1700 : before + 50));
        CHECK(std::find(calls.begin(), calls.end(), "GetRandomNumber(2)=2") != calls.end());
        CHECK(s.rouletteCountdown == 3);
    }
}

// Stopping slows the step from 50 to 1 over 49 frames, then creeps a
// position a frame until the countdown's field boundary, counted in absolute
// positions here and turned into a field only at the end.
TEST_CASE("the pointer stops on the countdown's boundary after slowing; the field decides the outcome") {
    struct Case {
        int32_t pointer;  // at the press
        int countdown;
    };
    // The starting points include 1750 and 1799, which wrap on the frame of the press itself, and
    // values such as 625 and 1234 that are not on a multiple of 50.
    const std::vector<Case> cases = {{50, 1}, {50, 3}, {450, 1}, {450, 2}, {1000, 1}, {1000, 3}, {1750, 1}, {1799, 2}, {330, 3}, {1234, 2}, {625, 1}, {1525, 1}};
    std::set<int32_t> outcomes;
    for (const Case& c : cases) {
        CAPTURE(c.pointer);
        CAPTURE(c.countdown);
        Fixture f;
        GameStateBlock& s = f.state();
        s.lotteryState = kRouletteSpin;
        s.roulettePointer = c.pointer;
        s.rouletteStep = 50;
        // The code adds 1 to the random number, so the wanted countdown goes in one lower.
        f.randoms = {c.countdown - 1};
        f.engine.keyScript = {{kEnter}};
        f.Frame();
        REQUIRE(s.lotteryState == kRouletteStopping);
        // Read after the press frame, which has already moved the pointer: a press at 50 gives 100
        // here, one at 1799 gives 149.
        int64_t position = s.roulettePointer;  // absolute from here
        // Slowing moves the pointer by 50, 49 and so on down to 2, together 1274, so this is the
        // first position reached at one a frame. Boundaries passed earlier do not use up the
        // countdown.
        int64_t stop = position + 1275;
        int seen = 0;
        for (;; ++stop) {
            if (stop % 100 == 0 && ++seen == c.countdown) break;
        }
        // For a press at 50 with countdown 1, slowing ends at 100 + 1274 = 1374, the boundary is
        // 1400, and the stop takes 49 + 26 = 75 frames.
        const int expectedFrames = 49 + static_cast<int>(stop - (position + 1274));
        // Folds the absolute position back onto the ring of 1700 that begins at 100. A press at
        // 1000 with countdown 1 stops at 2400, which folds to 700, field 7.
        const int64_t wrapped = (stop - 100) % 1700 + 100;
        int frames = 0;
        while (s.lotteryState == kRouletteStopping && frames < 1000) {
            f.Frame();
            ++frames;
            // After 49 frames the step has come down to 1 and the creep begins, so the formula
            // holds only before that.
            if (frames < 49) CHECK(s.rouletteStep == 50 - frames);
        }
        CHECK(frames == expectedFrames);
        CHECK(s.lotteryState == kRouletteShowResult);
        CHECK(s.roulettePointer == wrapped);
        CHECK(s.rouletteResult == kFieldOutcome[wrapped / 100]);
        outcomes.insert(s.rouletteResult);
    }
    CHECK(outcomes.size() >= 3);  // the cases reach several kinds of field
}

TEST_CASE("a stop at 1800 is a miss, as field 1 where the pointer then stands") {
    Fixture f;
    GameStateBlock& s = f.state();
    s.lotteryState = kRouletteStopping;
    s.roulettePointer = 1799;
    s.rouletteStep = 1;
    s.rouletteCountdown = 1;
    // Set to something other than field 1's outcome of 0, so the check below proves that the stop
    // wrote its result.
    s.rouletteResult = 2;
    f.Frame();
    CHECK(s.lotteryState == kRouletteShowResult);
    CHECK(s.rouletteResult == kRouletteMiss);
    CHECK(s.roulettePointer == 100);
}

// The miss count goes up before it is compared, and only exactly ten starts the jackpot: 9 misses
// before give 10 and the jackpot, 10 before give 11 and an idle lottery. The other outcomes leave
// the count alone.
TEST_CASE("each outcome pays on the 61st frame it shows; the tenth miss starts the jackpot, the eleventh does not") {
    struct Case {
        int32_t result, missesBefore;
        int32_t state, misses, eventPhase, charge;
        bool mainMusic;
    };
    const std::vector<Case> cases = {
        {kRouletteMiss, 0, kLotteryIdle, 1, 0, 0, true},
        {kRouletteMiss, 8, kLotteryIdle, 9, 0, 0, true},
        {kRouletteMiss, 9, kLotteryJackpotStart, 10, 0, 0, true},
        {kRouletteMiss, 10, kLotteryIdle, 11, 0, 0, true},
        {kRouletteMiss, 11, kLotteryIdle, 12, 0, 0, true},
        {kRouletteEvent, 4, kLotteryRouletteEvent, 4, 1, 0, false},
        {kRouletteNothing, 4, kLotteryIdle, 4, 0, 0, true},
        {kRouletteBonus, 4, kLotteryIdle, 4, 0, 601, true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.result);
        CAPTURE(c.missesBefore);
        Fixture f;
        GameStateBlock& s = f.state();
        s.lotteryState = kRouletteShowResult;
        s.rouletteResult = c.result;
        s.rouletteWait = 0;
        s.missCount = c.missesBefore;
        for (int frame = 1; frame <= 60; ++frame) {
            f.Frame();
            REQUIRE(s.lotteryState == kRouletteShowResult);
        }
        CHECK(f.engine.Count("StartMusic") == 0u);
        f.Frame();
        CHECK(s.lotteryState == c.state);
        CHECK(s.missCount == c.misses);
        CHECK(s.eventPhase == c.eventPhase);
        CHECK(s.payoutCharge == c.charge);
        // The event keeps its result in the state after paying, while the other three outcomes
        // clear it to 0.
        CHECK(s.rouletteResult == (c.result == kRouletteEvent ? 1 : 0));
        CHECK(f.engine.Count("StartMusic(image\\sound\\Sound01.ogg,3)") == (c.mainMusic ? 1u : 0u));
        CHECK(f.engine.Count("StopMusicPlayback()") == (c.mainMusic ? 1u : 0u));
        // The jackpot's start runs on the next frame and starts the jackpot event once.
        f.Frame();
        CHECK(s.lotteryState == (c.state == kLotteryJackpotStart ? kLotteryJackpot : c.state));
        CHECK(s.eventPhase == (c.state == kLotteryJackpotStart ? 7 : c.eventPhase));
    }
}

TEST_CASE("the bonus of 601 points becomes 50 coins to drop with 1 point left over") {
    Fixture f;
    GameStateBlock& s = f.state();
    s.lotteryState = kRouletteShowResult;
    s.rouletteResult = kRouletteBonus;
    // Puts the state on the last frame of the wait, so a single frame pays out.
    s.rouletteWait = 60;
    f.Frame();
    REQUIRE(s.payoutCharge == 601);
    // Ten calls more than the 50 coins need: 50 times 12 takes 600, and the 1 point left is too
    // little for another coin, so the extra calls change nothing.
    for (int frame = 0; frame < 60; ++frame) TransferChargeToCoins(s);
    CHECK(s.coinsToDrop == 50);
    CHECK(s.payoutCharge == 1);
}

TEST_CASE("the reels keep their patterns while the roulette runs and are drawn again during its event") {
    Fixture f;
    GameStateBlock& s = f.state();
    s.reelValue[0] = 1;
    // Does not fit the reel's value of 1, so any redraw of the reel would overwrite it and show up
    // in the check.
    s.reelSegments[0][0] = 2;
    for (int32_t state : {kRouletteBannerGrow, kRouletteSpin, kRouletteShowResult}) {
        s.lotteryState = state;
        f.Frame();
        CHECK(s.reelSegments[0][0] == 2);
    }
    s.lotteryState = kLotteryRouletteEvent;
    f.Frame();
    // Segments b and c lit are the figure 1, the value the reel has held since the start.
    CHECK(ReelSegments(s, 0) == Segments("bc", 1));
    CHECK(s.lotteryState == kLotteryRouletteEvent);
}

TEST_CASE("a damaged roulette state with no step left still stops") {
    Fixture f;
    GameStateBlock& s = f.state();
    s.lotteryState = kRouletteStopping;
    s.roulettePointer = 150;
    s.rouletteStep = 0;
    s.rouletteCountdown = 1;
    // With a step of 0 the pointer would stay at 150 for good; it has to creep on by itself to the
    // boundary at 200, well within 100 frames.
    REQUIRE(f.RunUntil([&] { return s.lotteryState == kRouletteShowResult; }, 100));
    CHECK(s.roulettePointer == 200);
    CHECK(s.rouletteResult == kFieldOutcome[2]);
}
