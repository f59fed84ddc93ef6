// The wheel, the door and the two events against a fake engine with
// scripted keys and a fixed seed: the test chords, the wheel's reverse and
// its wrap, the phase durations of a whole coin-drop event with its coins
// thrown through the door, the drops that wait for a free slot, the door's
// sound, the jackpot's rounds and its end, and a roulette win's three
// passes. Expected values are worked by hand from the game's rules.
#include <doctest/doctest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/rules/coin_motion.h"
#include "game/rules/game_events.h"
#include "game/rules/game_resources.h"
#include "game/rules/game_session.h"
#include "game/rules/key_hold_counts.h"
#include "game/rules/lottery.h"
#include "game/rules/pusher_motion.h"
#include "game/rules/scene_drawing.h"
#include "support/fake_game_engine.h"
#include "support/memory_state_files.h"

namespace {

struct Fixture {
    FakeGameEngine engine;
    MemoryStateFileSystem files;
    std::unique_ptr<GameSession> session = std::make_unique<GameSession>(engine, files);
    bool moveCoins = false;  // also run the coins and the pusher, as the frame loop does
    int created = 0;         // slots free before a frame and holding a new event coin after it
    int reachedTable = 0;    // event coins seen on the table (or further down), at most

    Fixture() { LoadGameResources(*session); }
    GameStateBlock& state() { return session->state; }

    void Frame(std::set<int> keys = {}) {
        std::vector<bool> wasFree(kCoinSlots);
        for (int i = 0; i < kCoinSlots; ++i) wasFree[i] = state().coinKind[i] == kCoinFree;
        engine.keysDown = std::move(keys);
        UpdateKeyHoldCounts(*session);
        UpdateEventPhase(*session);
        if (moveCoins) {
            UpdateCoins(*session);
            MovePusher(state());
        }
        int onTable = 0;
        for (int i = 0; i < kCoinSlots; ++i) {
            created += wasFree[i] && state().coinKind[i] == kCoinFallingToWheel;
            onTable += state().coinKind[i] >= kCoinSettling;
        }
        reachedTable = std::max(reachedTable, onTable);
    }
    std::string Effect(int number) const {
        return "PlaySoundHandle(" + std::to_string(session->soundEffects[number - 1]) + ",1,1)";
    }
    std::size_t Played(int number) const { return engine.Count(Effect(number)); }
    int CountKind(int32_t kind) {
        int n = 0;
        for (int32_t k : state().coinKind) n += k == kind;
        return n;
    }
    int Live() { return kCoinSlots - CountKind(kCoinFree); }
    // Frames run until the phase of the moment changes (at most 1000).
    int FramesInPhase() {
        const int32_t phase = state().eventPhase;
        int frames = 0;
        while (state().eventPhase == phase && frames < 1000) {
            Frame();
            ++frames;
        }
        return frames;
    }
    void FillEverySlot() {
        for (int i = 0; i < kCoinSlots; ++i) {
            state().coinKind[i] = kCoinOnField;
            state().coinTier[i] = 3;
        }
    }
    std::vector<std::string> MusicStarted() const {
        std::vector<std::string> music;
        for (const std::string& call : engine.calls)
            if (call.rfind("StartMusic(", 0) == 0) music.push_back(call);
        return music;
    }
};

std::string Music(const char* file) { return std::string("StartMusic(image\\sound\\") + file + ",3)"; }

}  // namespace

TEST_CASE("the chords: each acts only with its two keys held, the first three on a fresh Enter") {
    struct Case {
        const char* name;
        std::set<int> held;
        bool enterFresh;                                         // Enter goes down in this frame (else it was down already)
        int32_t eventPhase, lotteryState, coinStock, missCount;  // after the frame
    };
    const Case cases[] = {
        {"J F7 Enter: coin-drop event (its start runs in the same frame)", {kKeyJ, kKeyF7}, true, 2, 0, 500, 3},
        {"J F8 Enter: jackpot", {kKeyJ, kKeyF8}, true, 0, 1099, 500, 3},
        {"K F7 Enter: 100 coins", {kKeyK, kKeyF7}, true, 0, 0, 600, 3},
        {"K F8: a miss without Enter", {kKeyK, kKeyF8}, false, 0, 0, 500, 4},
        {"J F7 with Enter held from before: nothing", {kKeyJ, kKeyF7}, false, 0, 0, 500, 3},
        {"K F7 with Enter held from before: nothing", {kKeyK, kKeyF7}, false, 0, 0, 500, 3},
        {"J alone with Enter: nothing", {kKeyJ}, true, 0, 0, 500, 3},
        {"F7 F8 with Enter: nothing", {kKeyF7, kKeyF8}, true, 0, 0, 500, 3},
        {"Enter alone: nothing", {}, true, 0, 0, 500, 3},
    };
    for (const Case& c : cases) {
        INFO(c.name);
        Fixture f;
        f.state().coinStock = 500;
        f.state().missCount = 3;
        if (!c.enterFresh) {
            f.Frame({kKeyEnter});  // Enter alone is down a frame before
            f.state().missCount = 3;
        }
        std::set<int> keys = c.held;
        keys.insert(kKeyEnter);
        f.Frame(keys);
        CHECK(f.state().eventPhase == c.eventPhase);
        CHECK(f.state().lotteryState == c.lotteryState);
        CHECK(f.state().coinStock == c.coinStock);
        CHECK(f.state().missCount == c.missCount);
    }

    // The stock stops at the seven digits the counter shows.
    Fixture full;
    full.state().coinStock = 9999950;
    full.Frame({kKeyK, kKeyF7, kKeyEnter});
    CHECK(full.state().coinStock == 9999999);
}

TEST_CASE("the fourth chord held for twelve frames from no miss leaves 12 and starts the jackpot once, on the tenth") {
    Fixture f;
    std::vector<int> startedOn;
    for (int frame = 1; frame <= 12; ++frame) {
        f.state().lotteryState = 0;  // whatever the lottery made of the start, look for a new one each frame
        f.Frame({kKeyK, kKeyF8});
        if (f.state().lotteryState == 1099) startedOn.push_back(frame);
    }
    CHECK(f.state().missCount == 12);
    CHECK(startedOn == std::vector<int>{10});

    // With the lottery taking the start over, as in the game: one jackpot, from the eleventh frame on.
    Fixture g;
    std::vector<int> jackpotFrames;
    for (int frame = 1; frame <= 30; ++frame) {
        const int32_t before = g.state().eventPhase;
        g.Frame(frame <= 12 ? std::set<int>{kKeyK, kKeyF8} : std::set<int>{});
        UpdateGameEvents(*g.session);
        if (before != 8 && g.state().eventPhase == 8) jackpotFrames.push_back(frame);
    }
    CHECK(g.state().missCount == 12);
    CHECK(g.state().lotteryState == 1100);
    CHECK(jackpotFrames == std::vector<int>{11});
}

TEST_CASE("the wheel reverses by 0.5 a frame: 5 to -20 in 50 frames, and -20 stays") {
    struct Case {
        int32_t phase;
        float step;
        int frames;
        float stepAfter;
        float angleAfter;  // from 100: each frame turns by the new step
    };
    const Case cases[] = {
        {2, 5.0f, 49, -19.5f, 100.0f + (4.5f - 19.5f) * 49 / 2},
        {2, 5.0f, 50, -20.0f, 100.0f + (4.5f - 20.0f) * 50 / 2},
        {8, 5.0f, 50, -20.0f, 100.0f + (4.5f - 20.0f) * 50 / 2},
        {2, -20.0f, 1, -20.0f, 80.0f},
        {8, -20.0f, 1, -20.0f, 80.0f},
    };
    for (const Case& c : cases) {
        CAPTURE(c.phase);
        CAPTURE(c.frames);
        Fixture f;
        f.state().eventPhase = c.phase;
        f.state().wheelStep = c.step;
        f.state().wheelAngle = 100.0f;
        for (int frame = 0; frame < c.frames; ++frame) f.Frame();
        CHECK(f.state().wheelStep == c.stepAfter);
        // Angles wrap into 0..360; these stay inside, away from the wrap.
        CHECK(f.state().wheelAngle == doctest::Approx(c.angleAfter < 0 ? c.angleAfter + 360 : c.angleAfter));
        CHECK(f.state().eventPhase == c.phase);
    }
}

TEST_CASE("the wheel's angle is brought back into 0..360 every frame") {
    struct Case {
        float angle, step, after;
    };
    for (const Case& c : {Case{360, 0, 0}, Case{0, 0, 360}, Case{355, 10, 5}, Case{5, -10, 355}, Case{359.5f, 0, 359.5f},
                          Case{0.5f, 0, 0.5f}, Case{-5, 0, 355}}) {
        CAPTURE(c.angle);
        CAPTURE(c.step);
        Fixture f;
        f.state().wheelAngle = c.angle;
        f.state().wheelStep = c.step;
        f.Frame();
        CHECK(f.state().wheelAngle == c.after);
    }
}

TEST_CASE("the reverse runs 160 frames and moves wheel coins out by 0.5 up to the rim; a saved count past 160 ends it") {
    struct Case {
        int32_t phase;
        int32_t countBefore;
        int frames;
        int32_t phaseAfter;
        int32_t pusherModeAfter;
    };
    for (const Case& c : {Case{2, 0, 159, 2, 0}, Case{2, 0, 160, 3, 2}, Case{8, 0, 160, 9, 0}, Case{2, 400, 1, 3, 2},
                          Case{8, 400, 1, 9, 0}}) {
        CAPTURE(c.phase);
        CAPTURE(c.frames);
        Fixture f;
        f.state().eventPhase = c.phase;
        f.state().eventFrameCount = c.countBefore;
        f.state().coinKind[0] = kCoinOnWheel;
        f.state().coinWheelRadius[0] = 10.0f;
        f.state().coinKind[1] = kCoinOnWheel;
        f.state().coinWheelRadius[1] = 59.75f;
        f.state().coinKind[2] = kCoinReleased;  // only coins riding the wheel move out
        f.state().coinWheelRadius[2] = 10.0f;
        for (int frame = 0; frame < c.frames; ++frame) f.Frame();
        CHECK(f.state().eventPhase == c.phaseAfter);
        CHECK(f.state().pusherMode == c.pusherModeAfter);
        if (c.phaseAfter == 9) CHECK(f.state().eventFrameCount == 0);
        CHECK(f.state().coinWheelRadius[0] == doctest::Approx(std::min(60.0, 10.0 + 0.5 * c.frames)));
        CHECK(f.state().coinWheelRadius[1] == 60.25f);  // below 60, so it gains 0.5 once more
        CHECK(f.state().coinWheelRadius[2] == 10.0f);
    }
}

TEST_CASE("a whole coin-drop event: its phases last 1, 160, 51, 201 and 150 frames, the wheel's coins reach the table") {
    Fixture f;
    f.moveCoins = true;
    f.state().wheelStep = 5.0f;
    f.state().throwLimitZ = -150.0f;
    f.state().lotteryState = 1003;
    f.state().eventPhase = 1;
    // Twenty coins on the wheel, near its centre.
    for (int i = 0; i < 20; ++i) {
        f.state().coinKind[i] = kCoinOnWheel;
        f.state().coinWheelRadius[i] = static_cast<float>(10 + i);
        f.state().coinWheelAngle[i] = static_cast<float>(18 * i);
        f.state().coinY[i] = 160.0f;
    }
    struct Span {
        int32_t phase;
        int frames;
        int32_t lightMode;  // as the phase leaves it on its first frame
    };
    std::vector<Span> spans;
    int32_t pusherModeInRelease = -1;
    for (int frame = 0; frame < 2000 && !(f.state().eventPhase == 0 && !spans.empty()); ++frame) {
        const int32_t phase = f.state().eventPhase;
        f.Frame();
        if (spans.empty() || spans.back().phase != phase) spans.push_back({phase, 0, f.state().lightMode});
        spans.back().frames += 1;
        if (phase == 4) pusherModeInRelease = f.state().pusherMode;
    }
    REQUIRE(spans.size() == 5);
    const Span want[] = {{1, 1, 1}, {2, 160, 1}, {3, 51, 1}, {4, 201, 3}, {5, 150, 2}};
    for (int k = 0; k < 5; ++k) {
        CAPTURE(k);
        CHECK(spans[k].phase == want[k].phase);
        CHECK(spans[k].frames == want[k].frames);
        CHECK(spans[k].lightMode == want[k].lightMode);
    }
    CHECK(pusherModeInRelease == 0);  // let go on the release's last frame
    CHECK(f.state().pusherMode == 0);
    CHECK(f.state().lightMode == 0);
    CHECK(f.state().lotteryState == 0);
    CHECK(f.state().doorHeight == 0.0f);
    CHECK(f.state().wheelStep == 5.0f);
    CHECK(f.MusicStarted() == std::vector<std::string>{Music("Sound02.ogg"), Music("Sound01.ogg")});
    CHECK(f.Played(11) == 50);
    // Every coin the wheel carried went through the door; the 50 new ones are on the wheel (or still falling).
    for (int i = 0; i < 20; ++i) {
        CAPTURE(i);
        CHECK(f.state().coinKind[i] >= kCoinSettling);
    }
    CHECK(f.CountKind(kCoinOnWheel) + f.CountKind(kCoinFallingToWheel) == 50);
    CHECK(f.Live() == 70);
}

TEST_CASE("with every slot in use the drop waits, and the event does not end before 50 coins") {
    struct Case {
        int32_t phase;
        int32_t next;  // the phase after the 50th coin
    };
    for (const Case& c : {Case{5, 0}, Case{6, 1}}) {
        CAPTURE(c.phase);
        Fixture f;
        f.state().eventPhase = c.phase;
        f.state().lotteryState = 1003;
        f.state().eventDropCount = 0;
        f.state().eventDropTimer = 0;
        f.FillEverySlot();
        for (int frame = 0; frame < 300; ++frame) f.Frame();
        CHECK(f.state().eventPhase == c.phase);
        CHECK(f.state().eventDropCount == 0);
        CHECK(f.Played(11) == 0);
        CHECK(f.state().lotteryState == 1003);
        // Slot 700 comes free: the waiting drop takes it on the next frame, then waits again.
        f.state().coinKind[700] = kCoinFree;
        f.Frame();
        CHECK(f.state().coinKind[700] == kCoinFallingToWheel);
        CHECK(f.state().coinY[700] == 300.0f);
        CHECK(f.state().coinTier[700] == -1);
        CHECK(f.state().eventDropCount == 1);
        CHECK(f.Played(11) == 1);
        for (int frame = 0; frame < 30; ++frame) f.Frame();
        CHECK(f.state().eventDropCount == 1);
        // Room for the rest: 49 more, one every third frame, then the event goes on.
        for (int i = 0; i < 100; ++i) f.state().coinKind[i] = kCoinFree;
        const int frames = f.FramesInPhase();
        CHECK(frames == 3 * 48 + 1);  // the timer stood at 3 or more: the first of them drops at once
        CHECK(f.state().eventPhase == c.next);
        CHECK(f.Played(11) == 50);
        CHECK(f.CountKind(kCoinFallingToWheel) == 50);
    }
}

TEST_CASE("phase 6 drops 50 coins and goes on to the coin-drop event; with 50 dropped already it goes on at once") {
    struct Case {
        int32_t countBefore;
        int frames;  // until phase 1
        std::size_t coins;
    };
    for (const Case& c : {Case{0, 150, 50}, Case{50, 1, 0}}) {
        CAPTURE(c.countBefore);
        Fixture f;
        f.state().eventPhase = 6;
        f.state().eventDropCount = c.countBefore;
        const int frames = f.FramesInPhase();
        CHECK(frames == c.frames);
        CHECK(f.state().eventPhase == 1);
        CHECK(f.Played(11) == c.coins);
        CHECK(f.MusicStarted() == std::vector<std::string>{Music("Sound01.ogg")});
        f.Frame();
        CHECK(f.state().eventPhase == 2);
        CHECK(f.MusicStarted().back() == Music("Sound02.ogg"));
    }
}

TEST_CASE("the jackpot door plays se13 only at -24.5 on its way down, then releases the rim coins") {
    struct Case {
        const char* name;
        float door;
        int frameOfSound;     // 0: never
        int framesToRelease;  // frames until the rim coin is released
    };
    for (const Case& c : {Case{"from half open", -20.0f, 10, 11}, Case{"from closed", 0.0f, 50, 51},
                          Case{"already fully open", -25.0f, 0, 1}, Case{"beyond fully open", -26.0f, 0, 1}}) {
        INFO(c.name);
        Fixture f;
        f.state().eventPhase = 9;
        f.state().doorHeight = c.door;
        f.state().coinKind[0] = kCoinOnWheel;
        f.state().coinWheelRadius[0] = 60.0f;
        f.state().coinKind[1] = kCoinOnWheel;  // not at the rim: it stays (and moves out)
        f.state().coinWheelRadius[1] = 20.0f;
        int soundFrame = 0, releaseFrame = 0;
        for (int frame = 1; frame <= 60; ++frame) {
            const std::size_t before = f.Played(13);
            f.Frame();
            if (f.Played(13) > before) {
                CHECK(soundFrame == 0);
                soundFrame = frame;
            }
            if (releaseFrame == 0 && f.state().coinKind[0] == kCoinReleased) releaseFrame = frame;
        }
        CHECK(soundFrame == c.frameOfSound);
        CHECK(releaseFrame == c.framesToRelease);
        CHECK(f.state().coinKind[1] == kCoinOnWheel);
    }
    // The door going up to half open passes -24.5 without a sound.
    Fixture up;
    up.state().eventPhase = 10;
    up.state().doorHeight = -25.0f;
    up.state().coinsToDrop = 5;
    for (int frame = 0; frame < 12; ++frame) up.Frame();
    CHECK(up.Played(13) == 0);
    CHECK(up.state().doorHeight == -20.0f);
}

TEST_CASE("a jackpot with no stored coin goes 9, 10, 5 and ends charging 12000 points: 999 coins and 12 over") {
    struct Case {
        int32_t missCount, missAfter;
    };
    for (const Case& c : {Case{10, 0}, Case{0, 0}, Case{12, 12}, Case{9, 9}}) {
        CAPTURE(c.missCount);
        Fixture f;
        f.state().eventPhase = 7;
        f.state().lotteryState = 1100;
        f.state().missCount = c.missCount;
        f.state().payoutCharge = 77;
        f.state().coinsToDrop = 0;
        std::vector<int32_t> phases;
        for (int frame = 0; frame < 2000 && !(f.state().eventPhase == 0 && !phases.empty()); ++frame) {
            f.Frame();
            if (phases.empty() || phases.back() != f.state().eventPhase) phases.push_back(f.state().eventPhase);
        }
        CHECK(phases == std::vector<int32_t>{8, 9, 10, 5, 0});
        CHECK(f.state().missCount == c.missAfter);
        CHECK(f.state().payoutCharge == 12000);
        CHECK(f.state().lotteryState == 0);
        CHECK(f.Played(11) == 50);
        CHECK(f.Played(13) == 1);
        CHECK(f.MusicStarted() == std::vector<std::string>{Music("Sound03.ogg"), Music("Sound01.ogg")});
        // The scene turns the charge into stored coins, 12 points a coin while more than 12 remain.
        for (int frame = 0; frame < 1200; ++frame) TransferChargeToCoins(f.state());
        CHECK(f.state().coinsToDrop == 999);
        CHECK(f.state().payoutCharge == 12);
    }
}

TEST_CASE("the jackpot's drop lasts until the pusher has stood at exactly 80 twice, two coins every three frames") {
    struct Case {
        float pusherAngle;  // when the phase starts
        int frames;         // frames in phase 11
        int32_t coinsBefore, coinsAfter;
    };
    const Case cases[] = {
        {80.0f, 73, 100, 52},  // 80 on its first frame and 72 frames later: 24 rounds of two coins
        {85.0f, 144, 100, 4},  // 80 first after 72 frames
        {75.0f, 74, 100, 51},  // 80 on its second frame; the 74th frame drops the first coin of a pair
        {80.5f, 145, 2, 0},    // off the five-degree steps until the wrap to exactly 0: 80 on frames 73 and 145
    };
    for (const Case& c : cases) {
        CAPTURE(c.pusherAngle);
        Fixture f;
        f.moveCoins = true;
        f.state().eventPhase = 11;
        f.state().eventDropCount = 0;
        f.state().eventDropTimer = 0;
        f.state().doorHeight = -20.0f;
        f.state().coinsToDrop = c.coinsBefore;
        f.state().pusherAngle = c.pusherAngle;
        const int frames = f.FramesInPhase();
        CHECK(frames == c.frames);
        CHECK(f.state().eventPhase == 9);
        CHECK(f.state().eventFrameCount == 0);
        CHECK(f.state().coinsToDrop == c.coinsAfter);
        const int dropped = c.coinsBefore - c.coinsAfter;
        CHECK(f.Live() == dropped);
        CHECK(f.Played(11) == static_cast<std::size_t>((dropped + 1) / 2));  // the first of each two sounds
    }
}

TEST_CASE("a jackpot with stored coins drops them in rounds, each reopening the door, then ends as without") {
    Fixture f;
    f.moveCoins = true;
    f.state().throwLimitZ = -150.0f;
    f.state().eventPhase = 7;
    f.state().lotteryState = 1100;
    f.state().coinsToDrop = 100;
    f.state().missCount = 10;
    std::vector<int32_t> phases;
    for (int frame = 0; frame < 5000 && !(f.state().eventPhase == 0 && !phases.empty()); ++frame) {
        f.Frame();
        if (phases.empty() || phases.back() != f.state().eventPhase) phases.push_back(f.state().eventPhase);
    }
    // The pusher swings from angle 0, one frame 5 degrees. The first round starts on frame 247 (1 + 160 + 50 + 26 +
    // 10) at angle 150 and lasts 131 frames, to the second 80: 43 pairs and one coin, 87 in all. The second
    // starts on frame 423 (10 + 26 + 10 later) at angle 310 and its 99 frames take the other 13.
    CHECK(phases == std::vector<int32_t>{8, 9, 10, 11, 9, 10, 11, 9, 10, 5, 0});
    CHECK(f.state().coinsToDrop == 0);
    CHECK(f.state().payoutCharge == 12000);
    CHECK(f.state().missCount == 0);
    CHECK(f.Played(13) == 3);
    // The last round's count stood at 1 on leaving phase 11, so phase 5 drops 49: 100 + 49 new coins. se11
    // sounds with the first coin of each pair and with each of phase 5's coins.
    CHECK(f.created == 149);
    CHECK(f.Played(11) == 44 + 7 + 49);
    // Coins released through the door came down on the table.
    CHECK(f.reachedTable > 0);
}

TEST_CASE("a roulette win runs the coin-drop event three times, then the lottery is idle again") {
    Fixture f;
    f.moveCoins = true;
    f.state().throwLimitZ = -150.0f;
    f.state().wheelStep = 5.0f;
    f.state().lotteryState = -1000;
    f.state().rouletteResult = 1;
    f.state().eventPhase = 1;
    int passes = 0;
    std::vector<int32_t> resultAtPass;
    int frames = 0;
    for (; frames < 5000; ++frames) {
        const int32_t before = f.state().eventPhase;
        f.Frame();
        if (before == 1) {
            ++passes;
            resultAtPass.push_back(f.state().rouletteResult);
        }
        if (f.state().eventPhase == 0) break;
        CHECK(f.state().lotteryState == -1000);
    }
    CHECK(passes == 3);
    CHECK(resultAtPass == std::vector<int32_t>{1, 2, 3});
    CHECK(f.state().rouletteResult == 0);
    CHECK(f.state().lotteryState == 0);
    CHECK(f.Played(11) == 150);
    CHECK(f.MusicStarted() ==
          std::vector<std::string>{Music("Sound02.ogg"), Music("Sound02.ogg"), Music("Sound02.ogg"), Music("Sound01.ogg")});
    CHECK(frames + 1 == 3 * (1 + 160 + 51 + 201 + 150));
}

TEST_CASE("a jackpot started over a coin-drop event that parked the pusher lets it swing, so its rounds end") {
    Fixture f;
    f.moveCoins = true;
    f.state().eventPhase = 4;  // the coin-drop event's release: the pusher parked at 270
    f.state().pusherMode = 2;
    f.state().pusherAngle = 270.0f;
    f.state().doorHeight = -25.0f;
    f.state().coinsToDrop = 10;
    f.state().eventPhase = 7;  // what the jackpot chord's start makes of it
    int frames = 0;
    bool sawDrop = false;
    while (f.state().eventPhase != 0 && frames < 3000) {
        f.Frame();
        sawDrop = sawDrop || f.state().eventPhase == 11;
        ++frames;
    }
    CHECK(sawDrop);
    CHECK(f.state().eventPhase == 0);
    CHECK(f.state().pusherMode == 0);
    CHECK(f.state().coinsToDrop == 0);
}
