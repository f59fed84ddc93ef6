// The reels' lottery against a fake engine with scripted random numbers and
// sound lengths: the odds of both rows over every number drawn, the segment
// table, the targets, the timing of the reel states, the three reaches, the
// result hand-offs and the chance banners as the scene draws them.
#include <doctest/doctest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/lottery_fixture.h"
#include "game/rules/roulette.h"
#include "game/rules/scene_drawing.h"

using namespace lottery_test;

TEST_CASE("the odds over every number drawn: 351 numbers in normal mode, 181 in chance mode") {
    struct Case {
        int32_t drawMode;
        int range;
        std::vector<int> results;  // numbers taking results 1..10
        int losses;
    };
    for (const Case& c : {Case{0, 350, {8, 14, 4, 19, 2, 21, 1, 21, 2, 9}, 250},
                          Case{1, 180, {21, 2, 20, 2, 21, 2, 3, 3, 9, 18}, 80}}) {
        CAPTURE(c.drawMode);
        Fixture f;
        f.state().drawMode = c.drawMode;
        std::vector<int> counts(11, 0);
        std::set<int> sevens;
        for (int number = 0; number <= c.range; ++number) {
            f.randoms = {number};
            f.engine.calls.clear();
            DrawLottery(*f.session, c.drawMode);
            REQUIRE(f.engine.calls == std::vector<std::string>{"GetRandomNumber(" + std::to_string(c.range) + ")=" +
                                                               std::to_string(number)});
            const int32_t result = f.state().lotteryResult;
            REQUIRE((result == -1 || (result >= 1 && result <= 10)));
            counts[result == -1 ? 0 : static_cast<std::size_t>(result)] += 1;
            if (result == 7) sevens.insert(number);
        }
        CHECK(std::vector<int>(counts.begin() + 1, counts.end()) == c.results);
        CHECK(counts[0] == c.losses);
        CHECK(sevens == (c.drawMode == 0 ? std::set<int>{68} : std::set<int>{68, 69, 70}));
    }
}

TEST_CASE("a stocked lottery draws from the row of the draw mode in its first frame") {
    for (int32_t mode : {0, 1}) {
        CAPTURE(mode);
        Fixture f;
        f.state().drawMode = mode;
        f.state().lotteryStock = 1;
        f.randoms = {68};
        const std::vector<std::string> calls = f.Frame();
        CHECK(calls[0] == (mode == 0 ? "GetRandomNumber(350)=68" : "GetRandomNumber(180)=68"));
        CHECK(f.state().lotteryResult == 7);
        CHECK(f.state().lotteryState == kLotterySpinUp);
        // Reels 3 and 4: blank in normal mode, digits in chance mode.
        CHECK(f.state().reelValue[3] == (mode == 0 ? -1 : 1));
    }
}

TEST_CASE("the segment table, lit and highlighted, on the reel the loop index names") {
    // Segments on by value, a top, b upper right, c lower right, d bottom, e lower left, f upper left, g middle.
    const std::map<int32_t, std::string> on = {
        {1, "bc"}, {2, "abdeg"}, {3, "abcdg"}, {4, "bcfg"}, {5, "acdfg"}, {6, "acdefg"}, {7, "abc"}, {8, "abcdefg"}, {9, "abcdfg"}, {10, "aefg"}, {11, "abcdefg"}, {12, "bcg"}, {13, "efg"}, {14, "def"}, {15, "abc"}, {16, "bcef"}, {17, "abf"}, {18, "bfg"}, {19, "ce"}, {20, "bf"}, {21, "ad"}, {22, "ceg"}, {23, "cde"}};
    Fixture f;
    for (int32_t value = 1; value < 50; ++value) {
        const auto found = on.find(value);
        const std::string letters = found == on.end() ? "" : found->second;  // 24..49 dark
        for (int32_t kind : {0, 1}) {
            CAPTURE(value);
            CAPTURE(kind);
            const int reel = value % kReelCount;
            f.session->currentCoin = reel;
            SetSlotPattern(*f.session, value, kind);
            CHECK(ReelSegments(f.state(), reel) == Segments(letters, kind + 1));
        }
    }
}

TEST_CASE("SetSlotPattern: -1 blanks with any kind; other kinds, rows of 50 and up and reels past 4 change nothing") {
    struct Case {
        int32_t value, kind, reel;
        bool blanks;
    };
    for (const Case& c : {Case{-1, 0, 2, true}, Case{-1, 1, 0, true}, Case{-1, 7, 4, true}, Case{5, 2, 1, false},
                          Case{5, -1, 1, false}, Case{50, 0, 3, false}, Case{1000, 1, 3, false},
                          Case{-2, 0, 3, false}, Case{8, 0, 5, false}, Case{8, 0, -1, false}}) {
        CAPTURE(c.value);
        CAPTURE(c.kind);
        CAPTURE(c.reel);
        Fixture f;
        for (auto& reel : f.state().reelSegments) std::fill(reel, reel + kReelSegmentCount, 2);
        GameStateBlock before = f.state();
        f.session->currentCoin = c.reel;
        SetSlotPattern(*f.session, c.value, c.kind);
        if (c.blanks) {
            std::fill(before.reelSegments[c.reel], before.reelSegments[c.reel] + kReelSegmentCount, 0);
        }
        for (int r = 0; r < kReelCount; ++r) CHECK(ReelSegments(f.state(), r) == ReelSegments(before, r));
    }
}

TEST_CASE("the targets and the reach kind drawn for losses and wins") {
    struct Case {
        std::deque<int> randoms;  // the draw's number, then the rest in order
        int32_t result;
        std::vector<int32_t> targets;
        int32_t reachKind;
    };
    const std::vector<Case> cases = {
        {{200, 4, 0}, -1, {6, 5, 5, 5, 5}, 0},  // t 5; reach kinds -2..0 all become 0
        {{200, 4, 1}, -1, {6, 5, 5, 5, 5}, 0},
        {{200, 0, 2}, -1, {2, 1, 1, 1, 1}, 0},
        {{300, 8, 5}, -1, {10, 9, 9, 9, 9}, 3},
        {{300, 8, 4}, -1, {10, 9, 9, 9, 9}, 2},
        {{300, 2, 3, 6}, -1, {7, 3, 3, 3, 3}, 1},  // kind 1 draws the centre again
        {{300, 2, 3, 2}, -1, {4, 3, 3, 3, 3}, 1},  // ... and moves it off the pair's digit
        {{10, 0}, 2, {2, 2, 2, 2, 2}, 1},
        {{68, 2}, 7, {7, 7, 7, 7, 7}, 3},
        {{100, 1}, 10, {10, 10, 10, 10, 10}, 2},
    };
    for (const Case& c : cases) {
        CAPTURE(c.randoms.front());
        Fixture f;
        f.state().lotteryStock = 1;
        f.randoms = c.randoms;
        f.otherwise = 10;  // keeps the spin-up from drawing anything that matters
        f.Frame();
        CHECK(f.randoms.empty());
        CHECK(f.state().lotteryResult == c.result);
        CHECK(std::vector<int32_t>(f.state().reelTarget, f.state().reelTarget + 5) == c.targets);
        CHECK(f.state().reachKind == c.reachKind);
        CHECK(f.state().lotteryStock == 0);
    }
}

// Every random wait at its shortest: the spin-up steps every second frame and
// hands over after 15, 15 and 32 frames; the plain stop stops reel 1, reel 2
// and the centre after 15 frames each, all on mismatching digits.
TEST_CASE("a plain-stop loss from a zero block: every step, stop and sound on its frame") {
    Fixture f;
    f.state().lotteryStock = 1;
    f.randoms = {200};  // a loss; t 1, reach kind 0, every wait 15 + 0
    std::map<int, std::vector<int>> effectFrames;
    std::map<int, int32_t> subChanges;
    int32_t sub = 0, lotteryState = 0;
    int idleFrame = 0;
    for (int i = 0; i < 200 && idleFrame == 0; ++i) {
        const std::vector<std::string> calls = f.Frame();
        for (int n : {2, 3, 4}) {
            if (Played(calls, f.Effect(n))) effectFrames[n].push_back(f.frame);
        }
        if (f.state().lotterySubState != sub || f.state().lotteryState != lotteryState) {
            subChanges[f.frame] = f.state().lotteryState * 100 + f.state().lotterySubState;
        }
        sub = f.state().lotterySubState;
        lotteryState = f.state().lotteryState;
        if (f.state().lotteryState == kLotteryIdle) idleFrame = f.frame;
    }
    std::vector<int> ticks;
    for (int frame = 3; frame <= 79; frame += 2) ticks.push_back(frame);    // spin-up, then all three
    for (int frame = 82; frame <= 94; frame += 2) ticks.push_back(frame);   // reel 2 and the centre
    for (int frame = 97; frame <= 109; frame += 2) ticks.push_back(frame);  // the centre alone
    CHECK(effectFrames[2] == ticks);
    CHECK(effectFrames[4] == std::vector<int>{81, 96});
    CHECK(effectFrames[3] == std::vector<int>{111});
    CHECK(subChanges == std::map<int, int32_t>{{1, 300}, {17, 301}, {33, 302}, {65, 400}, {81, 401}, {96, 402}, {111, 2}});
    CHECK(idleFrame == 111);
    // Reel 1 stops on 9, reel 2 on 10, the centre on 5; the idle frame leaves them as they stand.
    CHECK(Reels(f.state()) == std::vector<int32_t>{5, 9, 10, -1, -1});
    CHECK(ReelSegments(f.state(), 0) == Segments("acdfg", 1));  // 5, drawn the frame before
    // Idle, nothing more runs, draws or counts.
    f.state().reelSegments[0][0] = 2;
    const int32_t stepFrames = f.state().lotteryStepFrames;
    CHECK(f.Frame().empty());
    CHECK(f.state().lotteryStepFrames == stepFrames);
    CHECK(f.state().reelSegments[0][0] == 2);
}

TEST_CASE("with three lotteries stocked one starts; the next waits until the reels are idle again") {
    Fixture f;
    f.state().lotteryStock = 3;
    f.randoms = {200};  // a plain-stop loss, every wait at its shortest
    f.Frame();
    CHECK(f.state().lotteryStock == 2);
    CHECK(f.state().lotteryState == kLotterySpinUp);
    REQUIRE(f.RunUntil([&] { return f.state().lotteryState == kLotteryIdle; }));
    CHECK(f.state().lotteryStock == 2);
    f.randoms = {200};
    f.Frame();
    CHECK(f.state().lotteryStock == 1);
    CHECK(f.state().lotteryState == kLotterySpinUp);
}

TEST_CASE("in chance mode reels 3 and 4 copy reels 1 and 2 only while all four show digits") {
    struct Case {
        int32_t drawMode;
        std::vector<int32_t> reels, after;
    };
    for (const Case& c : {Case{1, {5, 3, 4, 9, 9}, {5, 3, 4, 3, 4}}, Case{1, {5, 10, 1, 1, 10}, {5, 10, 1, 10, 1}},
                          Case{1, {5, 3, 4, -1, 9}, {5, 3, 4, -1, 9}}, Case{1, {5, 3, 12, 9, 9}, {5, 3, 12, 9, 9}},
                          Case{1, {5, 3, 4, 9, 22}, {5, 3, 4, 9, 22}}, Case{0, {5, 3, 4, 9, 9}, {5, 3, 4, 9, 9}}}) {
        CAPTURE(c.reels[1]);
        Fixture f;
        f.state().drawMode = c.drawMode;
        std::copy(c.reels.begin(), c.reels.end(), f.state().reelValue);
        f.Frame();  // idle, nothing stocked
        CHECK(Reels(f.state()) == c.after);
    }
}

// Each reach from its draw to its end, with the sounds playing for a while
// and with no sound loaded at all: every one of them must finish.
TEST_CASE("the three reaches, won and lost, finish on their targets with their shapes, with and without sounds") {
    struct Case {
        const char* name;
        std::deque<int> randoms;     // draw, then the target and reach draws
        std::vector<int32_t> final;  // reels at the end
        int32_t endState;
        std::set<std::vector<int32_t>> shapes;  // reel tuples with shapes that must be seen (-9: any value)
    };
    const std::vector<Case> cases = {
        {"reach won", {10, 0}, {2, 2, 2, -1, -1}, kLotteryEventWait, {}},
        {"long reach won", {10, 1}, {2, 2, 2, -1, -1}, kLotteryEventWait, {{16, -1, -1, -1, -1}, {-9, 13, 12, -1, -1}, {-9, 12, 13, -1, -1}}},
        {"big reach won", {10, 2}, {2, 2, 2, -1, -1}, kLotteryEventWait, {{21, 2, 2, 19, 20}, {-9, 2, 2, 22, 18}, {-9, 2, 2, 23, 17}}},
        {"reach lost", {200, 4, 3, 7}, {8, 5, 5, -1, -1}, kLotteryIdle, {}},
        {"long reach lost", {200, 4, 4}, {6, 5, 5, -1, -1}, kLotteryIdle, {{16, -1, -1, -1, -1}, {-9, 13, 12, -1, -1}, {-9, 12, 13, -1, -1}}},
        {"big reach lost", {200, 4, 5}, {6, 5, 5, -1, -1}, kLotteryIdle, {{21, 5, 5, 19, 20}, {-9, 5, 5, 22, 18}, {-9, 5, 5, 23, 17}}},
    };
    for (const Case& c : cases) {
        for (bool withSounds : {true, false}) {
            CAPTURE(c.name);
            CAPTURE(withSounds);
            Fixture f(withSounds);
            f.SoundLength(7, 25);
            f.SoundLength(8, 12);
            f.SoundLength(9, 3);
            f.state().lotteryStock = 1;
            f.randoms = c.randoms;
            f.otherwise = 0;
            std::set<std::vector<int32_t>> seen;
            bool started = false;
            const bool ended = f.RunUntil([&] {
                seen.insert(Reels(f.state()));
                if (f.state().lotteryState != kLotteryIdle) started = true;
                return started && (f.state().lotteryState == kLotteryIdle ||
                                   f.state().lotteryState >= kLotteryEventWait);
            });
            REQUIRE(ended);
            CHECK(f.state().lotteryState == c.endState);
            CHECK(Reels(f.state()) == c.final);
            for (const std::vector<int32_t>& shape : c.shapes) {
                CAPTURE(shape[0]);
                const bool found = std::any_of(seen.begin(), seen.end(), [&](const std::vector<int32_t>& reels) {
                    for (int n = 0; n < kReelCount; ++n) {
                        if (shape[n] != -9 && shape[n] != reels[n]) return false;
                    }
                    return true;
                });
                CHECK(found);
            }
        }
    }
}

// The round count and its target carry over from the last reach: the round
// must end once the count has reached the target, not only when it equals it.
TEST_CASE("a reach round ends once the count reaches its target, left over from any earlier reach") {
    struct Case {
        int32_t round, target;
        int holdFrames;  // frames the centre holds before the pass ends
    };
    for (const Case& c : {Case{0, 0, 1}, Case{9, 7, 1}, Case{0, 3, 3}, Case{2, 3, 1}}) {
        CAPTURE(c.round);
        CAPTURE(c.target);
        Fixture f(false);
        GameStateBlock& s = f.state();
        f.Place(kLotteryReach, 4, 1, 4, {4, 4, 4, 4, 4}, {7, 4, 4, -1, -1});
        s.reachRound = c.round;
        s.reachRoundTarget = c.target;
        for (int i = 0; i < c.holdFrames; ++i) {
            CHECK(s.lotterySubState == 4);
            f.Frame();
            CHECK(s.reelValue[0] == 7);  // no suspense sound, off the pair's digit: the centre holds
        }
        CHECK(s.lotterySubState == 6);
        CHECK(s.reachPassCount == 1);
        REQUIRE(f.RunUntil([&] { return s.lotteryState == kLotteryEventWait; }, 400));
    }
}

TEST_CASE("the suspense sound keeps the centre running a step a frame; it holds once the sound ends") {
    Fixture f;
    f.SoundLength(7, 6);
    GameStateBlock& s = f.state();
    f.Place(kLotteryReach, 3, 51, 4, {4, 4, 4, 4, 4}, {5, 4, 4, -1, -1});
    s.reachRound = 0;
    s.reachRoundTarget = 2;
    f.randoms = {0};                        // two passes
    CHECK(Played(f.Frame(), f.Effect(7)));  // sub-state 3 waits out 50 frames: the 51st
    CHECK(s.reelHighlight[0] == 1);
    CHECK(ReelSegments(s, 0) == Segments("acdfg", 2));  // 5, highlighted
    std::vector<int32_t> centre;
    for (int i = 0; i < 9; ++i) {
        f.Frame();
        centre.push_back(s.reelValue[0]);
    }
    // Five steps while the sound has ticks left (it was checked once per frame), then it holds.
    CHECK(centre == std::vector<int32_t>{6, 7, 8, 9, 10, 10, 10, 10, 10});
    CHECK(s.lotterySubState == 6);
}

TEST_CASE("a long reach resumed with a shape saved steps on into the digits") {
    struct Case {
        int32_t saved, centre;
    };
    for (const Case& c : {Case{23, 4}, Case{16, 7}, Case{12, 3}, Case{10, 1}, Case{4, 5}, Case{-1, 10}}) {
        CAPTURE(c.saved);
        for (int32_t sub : {6, 11}) {
            CAPTURE(sub);
            Fixture f(false);
            GameStateBlock& s = f.state();
            f.Place(kLotteryLongReach, sub, 5, -1, {2, 1, 1, 1, 1}, {16, 0, 0, -1, -1});
            s.reelSavedValue = c.saved;
            f.Frame();
            CHECK(s.reelValue[0] == c.centre);
            CHECK(s.lotterySubState == sub + 1);
            // The centre runs on from there to the pair's digit and the loss ends.
            REQUIRE(f.RunUntil([&] { return s.lotteryState == kLotteryIdle; }, 2000));
            CHECK(Reels(s) == std::vector<int32_t>{2, 1, 1, -1, -1});
        }
    }
}

TEST_CASE("each result's hand-off once the fanfare has ended, in normal and in chance mode") {
    struct Case {
        int32_t result, chance;
        int32_t state, eventPhase, chanceAfter, bannerKind;
    };
    std::vector<Case> cases;
    for (int32_t chance : {0, 1}) {
        // Even wins end the chance mode (with its end banner), odd ones start it (with its start banner).
        for (int32_t result : {2, 4, 6, 8}) {
            cases.push_back({result, chance, kLotteryEventWait, chance ? 6 : 1, 0, chance ? 2 : 0});
        }
        for (int32_t result : {1, 3, 5, 9}) {
            cases.push_back({result, chance, kLotteryEventWait, chance ? 6 : 1, 1, chance ? 0 : 1});
        }
        cases.push_back({7, chance, kLotteryJackpot, 7, chance, 0});
        cases.push_back({10, chance, kRouletteBannerGrow, 0, chance, 0});
    }
    for (const Case& c : cases) {
        CAPTURE(c.result);
        CAPTURE(c.chance);
        Fixture f;
        GameStateBlock& s = f.state();
        s.lotteryState = kLotteryShowResult;
        s.lotteryStepFrames = 29;
        s.lotteryResult = c.result;
        s.chanceMode = c.chance;
        s.drawMode = c.chance;
        s.eventDropCount = s.eventDropTimer = 5;
        s.bannerValue = 50.0f;
        CHECK_FALSE(Played(f.Frame(), f.Effect(8)));  // the result stands 30 frames
        CHECK(s.lotteryState == kLotteryShowResult);
        const std::vector<std::string> calls = f.Frame();  // the fanfare has no length: it ends at once
        CHECK(Played(calls, f.Effect(8)));
        CHECK(s.lotteryState == c.state);
        CHECK(s.eventPhase == c.eventPhase);
        CHECK(s.chanceMode == c.chanceAfter);
        CHECK(s.drawMode == c.chanceAfter);
        CHECK(s.bannerKind == c.bannerKind);
        const bool odd = c.result % 2 == 1 && c.result != 7;
        CHECK(s.eventDropCount == (odd ? 0 : 5));
        if (c.bannerKind != 0) CHECK(s.bannerValue == 0.0f);
        const bool roulette = c.result == 10;
        CHECK(f.engine.Count("StopMusicPlayback") == (roulette ? 1u : 0u));
        CHECK(f.engine.Count("StartMusic(image\\sound\\Sound04.ogg,3)") == (roulette ? 1u : 0u));
        if (roulette) CHECK(s.bannerValue == 5.0f);  // the roulette's first frame ran at once
    }
}

TEST_CASE("a loss in the result state goes idle with every reel redrawn lit and the lost sound") {
    Fixture f;
    GameStateBlock& s = f.state();
    f.Place(kLotteryShowResult, 0, 30, -1, {3, 2, 2, 2, 2}, {3, 2, 2, -1, -1});
    std::fill(s.reelHighlight, s.reelHighlight + kReelCount, 1);
    const std::vector<std::string> calls = f.Frame();
    CHECK(Played(calls, f.Effect(3)));
    CHECK(s.lotteryState == kLotteryIdle);
    CHECK(std::all_of(s.reelHighlight, s.reelHighlight + kReelCount, [](int32_t h) { return h == 0; }));
    CHECK(ReelSegments(s, 0) == Segments("abcdg", 1));
    CHECK(ReelSegments(s, 1) == Segments("abdeg", 1));
    CHECK(ReelSegments(s, 3) == Segments("", 1));
}

TEST_CASE("the result blinks every three frames while the fanfare plays; the event waits for its end") {
    Fixture f;
    f.SoundLength(8, 10);
    GameStateBlock& s = f.state();
    f.Place(kLotteryShowResult, 0, 30, 6, {6, 6, 6, 6, 6}, {6, 6, 6, -1, -1});
    std::string shown;  // per frame: L lit, H highlighted, E the event started
    for (int i = 0; i < 14; ++i) {
        f.Frame();
        if (s.lotteryState == kLotteryEventWait) {
            shown += 'E';
            break;
        }
        shown += s.reelSegments[0][0] == 2 ? 'H' : 'L';
    }
    // The fanfare plays for 10 frames; the hand-off comes on the first check after it.
    CHECK(shown == "LLLHHHHLLHHHHE");
    CHECK(s.eventPhase == 1);
}

TEST_CASE("the chance banners as the scene draws them: 1 on an odd win, 2 on an even win in chance mode") {
    struct Case {
        int32_t result, chance;
        int image;  // the banner image drawn, or 0 for none
    };
    for (const Case& c : {Case{3, 0, 201}, Case{8, 1, 202}, Case{5, 1, 0}, Case{4, 0, 0}}) {
        CAPTURE(c.result);
        CAPTURE(c.chance);
        Fixture f;
        f.session->bannerImages[0] = 201;
        f.session->bannerImages[1] = 202;
        f.session->bannerImages[2] = 203;
        GameStateBlock& s = f.state();
        s.lotteryState = kLotteryShowResult;
        s.lotteryStepFrames = 30;
        s.lotteryResult = c.result;
        s.chanceMode = s.drawMode = c.chance;
        std::vector<std::vector<double>> rates;  // per frame, the rates of the banner's draws
        for (int frame = 0; frame < 130; ++frame) {
            f.Frame();
            const std::size_t first = f.engine.calls.size();
            DrawGameScene(*f.session);
            std::vector<double> drawn;
            for (std::size_t i = first; i < f.engine.calls.size(); ++i) {
                const std::string& call = f.engine.calls[i];
                if (call.rfind("DrawGraphRotated(900,500,", 0) != 0) continue;
                const std::string rest = call.substr(std::string("DrawGraphRotated(900,500,").size());
                const double rate = std::stod(rest);
                const double angle = std::stod(rest.substr(rest.find(',') + 1));
                CHECK(angle == doctest::Approx(rate * 100.0 * 4.0 * 3.14159265358979 / 180.0).epsilon(1e-6));
                CHECK(call.find(std::to_string(c.image) + ",1,0)") != std::string::npos);
                drawn.push_back(rate);
            }
            rates.push_back(drawn);
        }
        if (c.image == 0) {
            CHECK(std::all_of(rates.begin(), rates.end(), [](const std::vector<double>& r) { return r.empty(); }));
            continue;
        }
        // Grows by 5 hundredths a frame for 20 frames, drawn twice as it reaches full size, stands 100 frames.
        for (int frame = 0; frame < 20; ++frame) {
            CAPTURE(frame);
            REQUIRE(rates[frame].size() == 1);
            CHECK(rates[frame][0] == doctest::Approx(0.05 * frame));
        }
        CHECK(rates[20] == std::vector<double>{1.0, 1.0});
        for (int frame = 21; frame < 120; ++frame) CHECK(rates[frame] == std::vector<double>{1.0});
        for (int frame = 120; frame < 130; ++frame) CHECK(rates[frame].empty());
    }
}

// After N: a sub-state acts on the (N+1)th frame after the change into it.
TEST_CASE("the reach sub-states wait their frames: slow ticks 9 apart, then each flash its own wait") {
    struct Case {
        const char* name;
        std::deque<int> randoms;
        std::map<int32_t, int> waits;  // sub-state -> frames from the change into it to the change out of it
    };
    const std::map<int32_t, int> winWaits = {{3, 51}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 8}, {9, 6}};
    std::map<int32_t, int> lossWaits = winWaits;  // a loss flashes on through sub-states 10 to 12
    lossWaits.insert({{10, 6}, {11, 5}, {12, 6}});
    const std::vector<Case> cases = {
        {"reach won", {10, 0}, {{3, 51}, {6, 21}}},
        {"long reach won", {10, 1}, winWaits},
        {"long reach lost", {200, 4, 4}, lossWaits},
        {"big reach won", {10, 2}, winWaits},
        {"big reach lost", {200, 4, 5}, lossWaits},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        Fixture f(false);
        f.state().lotteryStock = 1;
        f.randoms = c.randoms;
        std::vector<std::pair<int, int32_t>> changes;  // (frame, sub-state entered)
        std::vector<int> slowTicks;
        int32_t sub = -1;
        bool started = false;
        REQUIRE(f.RunUntil([&] {
            if (f.state().lotteryState > kLotterySpinUp && f.state().lotteryState <= kLotteryBigReach) {
                if (f.state().lotterySubState != sub) changes.push_back({f.frame, f.state().lotterySubState});
                sub = f.state().lotterySubState;
            } else if (sub != -1 && f.state().lotteryState >= kLotteryShowResult) {
                if (sub != 99) changes.push_back({f.frame, 99});
                sub = 99;
            }
            if (f.state().lotteryState != kLotteryIdle) started = true;
            return started && (f.state().lotteryState == kLotteryIdle || f.state().lotteryState >= kLotteryEventWait);
        }));
        std::map<int32_t, int> checked;
        for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
            const auto wait = c.waits.find(changes[i].second);
            if (wait == c.waits.end()) continue;
            CAPTURE(changes[i].second);
            CAPTURE(changes[i].first);
            CHECK(changes[i + 1].first - changes[i].first == wait->second);
            checked[changes[i].second] += 1;
        }
        for (const auto& wait : c.waits) {
            CAPTURE(wait.first);
            CHECK(checked[wait.first] >= 1);
        }
    }
}

TEST_CASE("the centre ticks slowly every 9 frames with se06 once reel 2 has stopped") {
    Fixture f;
    f.state().lotteryStock = 1;
    f.randoms = {10, 0};  // result 2, reach kind 1
    std::vector<int> ticks;
    while (f.state().lotteryState != kLotteryReach || f.state().lotterySubState != 3) {
        if (Played(f.Frame(), f.Effect(6))) ticks.push_back(f.frame);
        REQUIRE(f.frame < 2000);
    }
    REQUIRE(ticks.size() >= 6);  // 50 frames at least in the sub-state, a tick each 9
    for (std::size_t i = 1; i < ticks.size(); ++i) CHECK(ticks[i] - ticks[i - 1] == 9);
}

// Only an edited or damaged state file holds these; each must still come to an end.
TEST_CASE("damaged lottery states end instead of stalling or reading past a table") {
    struct Case {
        const char* name;
        int32_t lotteryState, sub, result, drawMode;
    };
    for (const Case& c : {Case{"reach sub-state past the table", kLotteryReach, 9, 3, 0},
                          Case{"long reach sub-state past the table", kLotteryLongReach, 40, -1, 0},
                          Case{"spin-up sub-state negative", kLotterySpinUp, -3, 5, 0},
                          Case{"result no draw makes", kLotteryShowResult, 0, 0, 0},
                          Case{"result far out", kLotteryShowResult, 0, 12345, 0},
                          Case{"draw mode past both rows", kLotteryStart, 0, 0, 7}}) {
        CAPTURE(c.name);
        Fixture f(false);
        f.Place(c.lotteryState, c.sub, 40, c.result, {3, 3, 3, 3, 3}, {1, 2, 3, -1, -1});
        f.state().drawMode = c.drawMode;
        REQUIRE(f.RunUntil([&] {
            return f.state().lotteryState == kLotteryIdle || f.state().lotteryState >= kLotteryEventWait;
        }));
    }
}
