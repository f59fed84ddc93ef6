// The program's course against a fake engine, stepped frame by frame: the
// settings and start-up, the first frame, pacing, the hold counters, the
// pusher's swing, the ways out of the loop and the save at the end.
#include <doctest/doctest.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/rules/game_loop.h"
#include "game/rules/game_session.h"
#include "game/rules/pusher_motion.h"
#include "support/fake_game_engine.h"
#include "support/memory_state_files.h"

namespace {

using Bytes = MemoryStateFileSystem::Bytes;

// The session is built on the two fakes, so they are declared before it and outlive it. It goes on
// using these same objects, which is why a test can change the engine or the files after
// construction and the next call sees the change.
struct Fixture {
    FakeGameEngine engine;
    MemoryStateFileSystem files;
    std::unique_ptr<GameSession> session = std::make_unique<GameSession>(engine, files);

    GameStateBlock& state() { return session->state; }

    // A state file with fields set by the test.
    void SaveFile(void (*edit)(GameStateBlock&)) {
        // Value-initialised, so fields the edit leaves alone don't hold leftover memory that would
        // reach the file.
        auto block = std::make_unique<GameStateBlock>();
        edit(*block);
        Bytes bytes(kGameStateSize);
        std::memcpy(bytes.data(), block.get(), kGameStateSize);
        // This must run before StartGame, which is where the file is read. The session already
        // exists by then, but building it loads nothing.
        files.files[kStateFileName] = bytes;
    }

    // Starts the game and runs its first frame (the loading frame).
    void StartAndLoad() {
        // REQUIRE ends the test case on failure, so nothing after a bad start runs on a
        // half-started session. The calls made here stay in engine.calls and the pacing records,
        // so tests that count or index must note the size or clear the lists first.
        REQUIRE(StartGame(*session) == GameStart::RunFrames);
        REQUIRE(RunGameFrame(*session));
        REQUIRE(session->gamePhase == 1);
    }

    // The argument is the value of calls.size() noted before the step of interest. An equal size
    // gives an empty list; a larger one would put the iterator past the end.
    std::vector<std::string> CallsFrom(int first) const {
        return std::vector<std::string>(engine.calls.begin() + first, engine.calls.end());
    }
};

// Builds the whole expected start-up trace. The scale call and the window mode call are the two
// optional ones, and both come before InitEngine with the other window settings.
std::vector<std::string> SettingsCalls(const char* scale, bool windowed) {
    std::vector<std::string> calls = {"SetScreenMode(1800,1000,32,60)"};
    if (scale) calls.push_back(scale);
    if (windowed) calls.push_back("ChangeWindowMode(1)");
    calls.push_back("SetWindowResizeFlag(1,1)");
    calls.push_back(std::string("SetWindowTitle(") + "ミルカラッシュ" + ")");
    calls.push_back("SetLogFileOutput(0)");
    calls.push_back("SetMainWindowIcon(101)");
    calls.push_back("InitEngine()");
    calls.push_back("SetDrawTarget(-2)");
    calls.push_back("SetArchiveExtension(pack)");
    // Start-up itself handles messages once. A -1 queued for this call therefore counts as a
    // window closed before the first frame, which the RunGame tests below use.
    calls.push_back("ProcessEngineMessages()");
    return calls;
}

}  // namespace

TEST_CASE("start-up stores the settings by the saved options, then starts the engine") {
    struct Case {
        int32_t scaleOption;
        int32_t fullScreenOption;
        const char* scaleCall;
        bool windowed;
    };
    // Scale options 1 and 2 give a call; 0, 3 and -1 give none. For full screen, any nonzero value
    // counts, so -7 drops ChangeWindowMode just as 1 does, and the two options act independently.
    const Case cases[] = {
        {0, 0, nullptr, true},
        {1, 0, "SetWindowScale(0.6,-1)", true},
        {2, 0, "SetWindowScale(0.4,-1)", true},
        {3, 0, nullptr, true},
        {-1, 0, nullptr, true},
        {0, 1, nullptr, false},
        {2, -7, "SetWindowScale(0.4,-1)", false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.scaleOption);
        CAPTURE(c.fullScreenOption);
        Fixture f;
        auto block = std::make_unique<GameStateBlock>();
        block->windowScaleOption = c.scaleOption;
        block->fullScreenOption = c.fullScreenOption;
        Bytes bytes(kGameStateSize);
        std::memcpy(bytes.data(), block.get(), kGameStateSize);
        f.files.files[kStateFileName] = bytes;
        CHECK(StartGame(*f.session) == GameStart::RunFrames);
        // The full lists are compared, so an extra call fails too. That includes log lines: 3, -1
        // and -7 must pass the load without being reported as out of range.
        CHECK(f.engine.calls == SettingsCalls(c.scaleCall, c.windowed));
    }
}

TEST_CASE("the starting coin stock") {
    // doctest runs the case once per subcase from the top, so each gets a fresh fixture and can't
    // see another's file.
    Fixture f;
    SUBCASE("no state file: 800 coins") {
        f.StartAndLoad();
        CHECK(f.state().coinStock == 800);
    }
    SUBCASE("a stock of 0 becomes 800") {
        // An empty stock is treated like a first start: the player gets 800 coins instead of a
        // game with nothing to fire. The next subcase shows that a small but nonzero stock is
        // kept.
        f.SaveFile([](GameStateBlock& s) { s.coinStock = 0; });
        f.StartAndLoad();
        CHECK(f.state().coinStock == 800);
    }
    SUBCASE("a stock of 5 stays 5") {
        f.SaveFile([](GameStateBlock& s) { s.coinStock = 5; });
        f.StartAndLoad();
        CHECK(f.state().coinStock == 5);
    }
}

TEST_CASE("when the engine cannot start the program exits with -1 and writes nothing") {
    Fixture f;
    // A file is already in place so that a save on the failing path would show, either as changed
    // bytes or as a second file beside it.
    f.files.files[kStateFileName] = Bytes(kGameStateSize, 0);
    SUBCASE("the engine start fails") {
        f.engine.initEngineResult = -1;
        CHECK(RunGame(*f.session) == -1);
        CHECK(f.engine.Count("EndEngine") == 0);  // the start ended what it had begun
    }
    SUBCASE("the back screen cannot be the draw target: the engine is ended") {
        // This failure comes after InitEngine has succeeded, so unlike the case above the engine
        // is running and has to be ended, after one line in the log.
        f.engine.setDrawTargetResult = -1;
        CHECK(RunGame(*f.session) == -1);
        CHECK(f.engine.calls.back() == "EndEngine()");
        CHECK(f.engine.Count("LogLine(") == 1);
    }
    CHECK(f.engine.Count("ClearDrawTarget") == 0);
    CHECK(f.files.files.size() == 1);
    CHECK(f.files.files[kStateFileName] == Bytes(kGameStateSize, 0));
}

TEST_CASE("the first frame shows the loading message, makes fonts and lights and starts the music") {
    Fixture f;
    REQUIRE(StartGame(*f.session) == GameStart::RunFrames);
    const int first = static_cast<int>(f.engine.calls.size());
    // Readings in order: frame start, end of work, the second look that sets the wait, and the end
    // used for the rate. 5030 - 5000 = 30 ms of work leaves a wait of 20, and 5050 - 5000 = 50 ms
    // shows as 20.0FPS.
    f.engine.clockReadings = {5000, 5030, 5030, 5050};
    CHECK(RunGameFrame(*f.session));
    std::vector<std::string> calls = f.CallsFrom(first);
    // The models load first among the resources (their order is the resources' test's); left out below.
    REQUIRE(calls.size() > 8);
    // Eight calls come before the first model: the clear, two fonts, the message, its present and
    // three lights. This is checked before the models are filtered out, because afterwards index 8
    // is the first image.
    CHECK(calls[8].rfind("LoadModel(image\\data_3d\\dai.mqo)=", 0) == 0);
    std::erase_if(calls, [](const std::string& call) {
        return call.rfind("LoadModel(", 0) == 0 || call.rfind("DuplicateModel(", 0) == 0;
    });
    // 8 calls before the resources, 6 image loads, 13 sounds, 2 for the music, then the random
    // draw, the sleep, the rate text, the present and the messages: 34. The fixed indexes below
    // depend on this count.
    REQUIRE(calls.size() == 34);
    const std::string font = "CreateFontToHandle(" + std::string("ＭＳ 明朝");
    CHECK(calls[0] == "ClearDrawTarget()");
    CHECK(calls[1] == font + ",22,2,0,-1,-1,0,-1,-1)");
    CHECK(calls[2] == font + ",50,2,0,-1,-1,0,-1,-1)");
    // 536870913 is 0x20000001, the second font made, so the message uses the large one. The rate
    // text at the end uses 536870912, the small one.
    CHECK(calls[3] == "DrawTextWithFont(50,800," + std::string("データを読み込んでいます...しばらくお待ちください...") +
                          ",ff0000,536870913,0,0)");
    // The message is presented before the loads begin; without this it would stay on the back
    // screen until loading was over.
    CHECK(calls[4] == "PresentFrame()");
    CHECK(calls[5] == "AddPointLight(320,1000,600,500,0,0.002,0)");
    CHECK(calls[6] == "AddPointLight(320,1000,600,1000,0,0.002,0)");
    CHECK(calls[7] == "AddPointLight(320,1000,600,1000,0,0.002,0)");
    // The images, in the game's order (handles from 0x30000000 = 805306368).
    CHECK(calls[8] == "LoadGraphFile(image\\image\\kaku1.png,0)=805306368");
    CHECK(calls[9] == "LoadGraphFile(image\\image\\kaku2.png,0)=805306369");
    CHECK(calls[10] == "LoadGraphFile(image\\image\\kaku3.png,0)=805306370");
    CHECK(calls[11] == "LoadGraphFile(image\\image\\loo1.png,0)=805306371");
    CHECK(calls[12] == "LoadGraphTiles(image\\image\\loo2.png,4,1,4,1000,100,0)=0");
    CHECK(calls[13] == "LoadGraphTiles(image\\image\\miti.png,4,1,4,100,100,0)=0");
    // The sound effects, three buffers each (handles from 0x10000000 = 268435456).
    for (int i = 0; i < 13; ++i) {
        char expected[64];
        // The file number is one ahead of the index: i = 12 loads se13.wav and gets 268435468,
        // which is the 0x1000000C checked in soundEffects[12] below.
        std::snprintf(expected, sizeof expected, "LoadSoundFile(image\\SE\\se%02d.wav,3,-1)=%d", i + 1, 268435456 + i);
        CHECK(calls[size_t(14 + i)] == expected);
    }
    CHECK(calls[27] == "StopMusicPlayback()");
    CHECK(calls[28] == "StartMusic(image\\sound\\Sound01.ogg,3)");
    // Only the start is compared, since the number drawn depends on the fake's random sequence. It
    // is read back from the recorded call further down.
    CHECK(calls[29].rfind("GetRandomNumber(50)=", 0) == 0);
    CHECK(calls[30] == "Sleep(20)");
    CHECK(calls[31] == "DrawTextWithFont(1700,980,20.0FPS,ff0000,536870912,0,0)");
    CHECK(calls[32] == "PresentFrame()");
    CHECK(calls[33] == "ProcessEngineMessages()");
    CHECK(f.session->smallFont == 0x20000000);
    CHECK(f.session->largeFont == 0x20000001);
    CHECK(f.session->pointLights[2] == 0x60000002);
    CHECK(f.session->bannerImages[2] == 0x30000002);
    CHECK(f.session->rouletteFrameImage == 0x30000003);
    // A tile load returns 0 as its status, and its handles go into the array. They continue the
    // same sequence: four single images take 0x30000000 to 0x30000003, the strip takes the next
    // four, and the lamps begin at 0x30000008.
    CHECK(f.session->rouletteStripTiles[3] == 0x30000007);
    CHECK(f.session->lampTiles[0] == 0x30000008);
    CHECK(f.session->soundEffects[0] == 0x10000000);
    CHECK(f.session->soundEffects[12] == 0x1000000C);
    CHECK(f.session->gamePhase == 1);
    // Takes the drawn number from the text after the equals sign. The limit is that number minus
    // 170, so a draw of 0 gives -170 and a draw of 50 gives -120.
    const int drawn = std::stoi(calls[29].substr(calls[29].find('=') + 1));
    CHECK(f.state().throwLimitZ == static_cast<float>(drawn - 170));
    // The first frame runs no game step.
    CHECK(f.state().pusherX == 0.0f);
    CHECK(f.state().pusherAngle == 0.0f);
}

TEST_CASE("throwLimitZ is drawn anew at every start, within -170..-120") {
    for (uint32_t seed : {1u, 2u, 3u, 77u, 1000u}) {
        Fixture f;
        // Assigned in place, so the session still refers to this engine, now with another random
        // sequence. It must happen before the start, because the assignment also replaces the
        // recorded calls and settings.
        f.engine = FakeGameEngine(seed);
        // A saved value far outside the range, so a start that kept it would fail the bounds
        // below.
        f.SaveFile([](GameStateBlock& s) { s.throwLimitZ = 12345.0f; });
        f.StartAndLoad();
        CHECK(f.state().throwLimitZ >= -170.0f);
        CHECK(f.state().throwLimitZ <= -120.0f);
        // The limit is a whole number because an integer draw is shifted by an integer.
        CHECK(f.state().throwLimitZ == std::floor(f.state().throwLimitZ));
    }
}

TEST_CASE("an event saved while running resumes with its own music and the point lights") {
    struct Case {
        int32_t lotteryState;
        int32_t eventPhase;  // what the running event has reached
        const char* music;
        bool resumes;
    };
    // 1100 and 1003 stand for two different running events, each with its own track. 1099 sits
    // just below 1100 and must not count as running.
    const Case cases[] = {
        {1100, 8, "StartMusic(image\\sound\\Sound03.ogg,3)", true},
        {1003, 2, "StartMusic(image\\sound\\Sound02.ogg,3)", true},
        {1099, 0, nullptr, false},
        {0, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.lotteryState);
        Fixture f;
        f.files.files[kStateFileName] = Bytes(kGameStateSize, 0);
        // The two fields are written straight into a zeroed file at their offsets in the block.
        // The length of 4 matches int32_t.
        std::memcpy(f.files.files[kStateFileName].data() + offsetof(GameStateBlock, lotteryState), &c.lotteryState, 4);
        std::memcpy(f.files.files[kStateFileName].data() + offsetof(GameStateBlock, eventPhase), &c.eventPhase, 4);
        f.StartAndLoad();
        const int main = f.engine.Find("StartMusic(image\\sound\\Sound01.ogg,3)");
        REQUIRE(main >= 0);
        if (c.resumes) {
            // The search starts at the main track, so it finds the throw limit's draw that follows
            // it. The resume comes directly after that draw: the main track is started first and
            // then replaced, and the default light goes off last.
            const int random = f.engine.Find("GetRandomNumber", main);
            CHECK(f.engine.calls[random + 1] == "StopMusicPlayback()");
            CHECK(f.engine.calls[random + 2] == c.music);
            CHECK(f.engine.calls[random + 3] == "EnableDefaultLight(0)");
            CHECK(f.state().lightMode == 1);
        } else {
            // Exactly one start means the main track plays on, with the default light left
            // untouched.
            CHECK(f.engine.Count("StartMusic") == 1);
            CHECK(f.engine.Count("EnableDefaultLight") == 0);
            CHECK(f.state().lightMode == 0);
        }
    }
}

TEST_CASE("frames are paced to 50 ms and show their rate") {
    Fixture f;
    f.StartAndLoad();
    // The loading frame has already slept and drawn text; without clearing, its entries would mix
    // with those of the frame under test.
    f.engine.sleeps.clear();
    f.engine.texts.clear();
    SUBCASE("30 ms of work waits 20 ms: 20.0 frames a second") {
        f.engine.clockReadings = {1000, 1030, 1030, 1050};
        CHECK(RunGameFrame(*f.session));
        CHECK(f.engine.sleeps == std::vector<uint32_t>{20});
        CHECK(f.engine.texts.back().text == "20.0FPS");
    }
    SUBCASE("the wait is measured from a second clock reading") {
        // The first look, 30 ms in, decides that a wait is due. Its length comes from the second
        // look: 1041 - 1000 = 41 ms gone, so 9 remain instead of 20.
        f.engine.clockReadings = {1000, 1030, 1041, 1050};
        CHECK(RunGameFrame(*f.session));
        CHECK(f.engine.sleeps == std::vector<uint32_t>{9});
    }
    SUBCASE("exactly 50 ms still reads the clock again, and waits 0") {
        // The limit is inclusive: at 50 ms the waiting branch is still taken, and it records a
        // sleep of 0 rather than none.
        f.engine.clockReadings = {1000, 1050, 1050, 1050};
        CHECK(RunGameFrame(*f.session));
        CHECK(f.engine.sleeps == std::vector<uint32_t>{0});
    }
    SUBCASE("70 ms does not wait: 14.3 frames a second") {
        // Past 50 ms there is no second look, so three readings are enough and the third gives the
        // rate: 1000 / 70 = 14.28, shown as 14.3.
        f.engine.clockReadings = {1000, 1070, 1070};
        CHECK(RunGameFrame(*f.session));
        CHECK(f.engine.sleeps.empty());
        CHECK(f.engine.texts.back().text == "14.3FPS");
        CHECK(f.engine.texts.back().x == 1700);
        CHECK(f.engine.texts.back().y == 980);
        CHECK(f.engine.texts.back().color == 0xFF0000u);
        CHECK(f.engine.texts.back().font == f.session->smallFont);
    }
    SUBCASE("the clock wraps past 31 bits: no wait of a negative or huge time") {
        // Subtracted as signed numbers, 5 - 0x7FFFFFF0 is -2147483627, and 50 minus that no longer
        // fits in 31 bits. The frame must skip the sleep altogether.
        f.engine.clockReadings = {0x7FFFFFF0u, 5, 6, 40};
        CHECK(RunGameFrame(*f.session));
        CHECK(f.engine.sleeps.empty());
    }
    SUBCASE("a second reading past the budget gives no wait") {
        // The first look allows a wait at 40 ms, but by the second 60 have gone. 50 - 60 is
        // negative, and as an unsigned sleep time it would be enormous, so no sleep may follow.
        f.engine.clockReadings = {1000, 1040, 1060, 1060};
        CHECK(RunGameFrame(*f.session));
        CHECK(f.engine.sleeps.empty());
    }
}

TEST_CASE("a key held three frames reads 1, 2, 3, then 0 after release") {
    Fixture f;
    f.StartAndLoad();
    const int kZ = 44;
    const int kSpace = 57;
    f.engine.keysDown = {kZ};
    const int expectedZ[] = {1, 2, 3, 0, 1};
    const bool zDown[] = {true, true, true, false, true};
    for (int frame = 0; frame < 5; ++frame) {
        CAPTURE(frame);
        f.engine.keysDown.clear();
        if (zDown[frame]) f.engine.keysDown.insert(kZ);
        // The second key goes down for one frame in the middle of the first key's hold, which
        // shows that the counters run separately.
        if (frame == 2) f.engine.keysDown.insert(kSpace);
        REQUIRE(RunGameFrame(*f.session));
        CHECK(f.session->keyHoldCounts[kZ] == expectedZ[frame]);
        CHECK(f.session->keyHoldCounts[kSpace] == (frame == 2 ? 1 : 0));
    }
    // The two ends of the key table stay at 0, as neither key was pressed.
    CHECK(f.session->keyHoldCounts[0] == 0);
    CHECK(f.session->keyHoldCounts[255] == 0);
}

TEST_CASE("the loop ends on Escape, a closed window or a failed clear, and always saves") {
    Fixture f;
    f.SaveFile([](GameStateBlock& s) { s.coinStock = 42; });
    REQUIRE(StartGame(*f.session) == GameStart::RunFrames);
    REQUIRE(RunGameFrame(*f.session));
    REQUIRE(RunGameFrame(*f.session));
    // The loading frame moves nothing, so this is the position after one game frame. The subcases
    // compare with it to tell whether another step ran.
    const float pusherX = f.state().pusherX;
    REQUIRE(pusherX == 4.0f);  // one game frame from angle 0
    int frameStart = 0;

    SUBCASE("Escape ends the loop at the start of the next frame, before any step") {
        f.engine.keysDown = {kKeyEscape};
        frameStart = static_cast<int>(f.engine.calls.size());
        CHECK_FALSE(RunGameFrame(*f.session));
        // The clear is the only call: no drawing, no wait, no present and no message handling
        // follow.
        CHECK(f.CallsFrom(frameStart) == std::vector<std::string>{"ClearDrawTarget()"});
        CHECK(f.state().pusherX == pusherX);
    }
    SUBCASE("a closed window ends the loop after that frame's present") {
        // Set only now, so that the message handling in start-up and in the two frames above has
        // already passed.
        f.engine.messageResults = {-1};
        frameStart = static_cast<int>(f.engine.calls.size());
        CHECK_FALSE(RunGameFrame(*f.session));
        // The present is second to last because the message handling that reports the closed
        // window is the frame's final call. The step has already run by then, so the position
        // differs below.
        CHECK(f.engine.calls[f.engine.calls.size() - 2] == "PresentFrame()");
        CHECK(f.state().pusherX != pusherX);
    }
    SUBCASE("a failed clear ends the loop") {
        f.engine.clearResult = -1;
        frameStart = static_cast<int>(f.engine.calls.size());
        CHECK_FALSE(RunGameFrame(*f.session));
        CHECK(f.CallsFrom(frameStart) == std::vector<std::string>{"ClearDrawTarget()"});
    }
    const int end = static_cast<int>(f.engine.calls.size());
    // Runs after each of the three ways out, so the checks below on the log, the engine's end and
    // the save hold for them all.
    CHECK(EndGame(*f.session) == 0);
    // The game frames' costs go to the log, switched on for them alone.
    const std::vector<std::string> ending = f.CallsFrom(end);
    REQUIRE(ending.size() == 5);
    CHECK(ending[0] == "SetLogFileOutput(1)");
    CHECK(ending[1].rfind("LogLine(frame time: median ", 0) == 0);
    CHECK(ending[2].rfind("LogLine(draw calls a frame: median ", 0) == 0);
    CHECK(ending[3] == "SetLogFileOutput(0)");
    CHECK(ending[4] == "EndEngine()");
    REQUIRE(f.files.files[kStateFileName].size() == kGameStateSize);
    // The file is the block's raw bytes, with the state as it stood when the loop ended.
    CHECK(std::memcmp(f.files.files[kStateFileName].data(), &f.state(), kGameStateSize) == 0);
    CHECK(f.state().coinStock == 42);
}

TEST_CASE("the game frames' whole time and draw calls reach the log at the end, the loading frame left out") {
    Fixture f;
    f.StartAndLoad();  // the loading frame: not counted
    // Each game frame reads the microsecond clock at its start and after its messages: 40.0, 60.0,
    // 55.0, 300.0 and 52.3 ms, so the median is 55.0 and the worst 300.0.
    f.engine.highResReadings = {1000000, 1040000, 2000000, 2060000, 3000000, 3055000,
                                4000000, 4300000, 5000000, 5052300};
    std::vector<uint64_t> draws;
    for (int frame = 0; frame < 5; ++frame) {
        // The fake's draw counter runs on over the whole session, so a frame's own count is the
        // difference across it.
        const uint64_t before = f.engine.drawCalls;
        if (frame == 3) f.state().bannerKind = 1;  // a growing banner: one draw more from here on
        REQUIRE(RunGameFrame(*f.session));
        draws.push_back(f.engine.drawCalls - before);
    }
    // Frames 0 and 2 must draw alike, or the extra draw from frame 3 on could not be put down to
    // the banner.
    REQUIRE(draws[0] == draws[2]);
    REQUIRE(draws[3] == draws[0] + 1);
    REQUIRE(draws[4] == draws[3]);
    f.engine.keysDown = {kKeyEscape};  // the frame Escape ends is not a game frame either
    CHECK_FALSE(RunGameFrame(*f.session));
    // Only the lines written by EndGame are wanted, so that the count of two is exact.
    f.engine.logLines.clear();
    CHECK(EndGame(*f.session) == 0);
    REQUIRE(f.engine.logLines.size() == 2);
    // From the first frame's start (1.0 s) to the last one's end (5.0523 s): 5 frames in 4.0523 s.
    CHECK(f.engine.logLines[0] ==
          "frame time: median 55.0 ms, worst 300.0 ms over 5 frames, 1.2 frames a second over 4.1 s (the whole "
          "frame: logic, drawing, wait, present, messages)");
    // With d draws in a plain frame the counts are d, d, d, d + 1, d + 1. The middle one is d and
    // the worst d + 1.
    CHECK(f.engine.logLines[1] == "draw calls a frame: median " + std::to_string(draws[0]) + ", worst " +
                                      std::to_string(draws[3]) + " over 5 frames");
    CHECK(f.engine.Find("SetLogFileOutput(1)") < f.engine.Find("LogLine(frame time"));
    CHECK(f.engine.Find("SetLogFileOutput(0)", f.engine.Find("LogLine(draw calls")) > 0);
}

TEST_CASE("RunGame: a window closed before the first frame still saves and exits 0") {
    Fixture f;
    // Start-up's own message handling takes this -1, so the frame loop is never entered. The save
    // still has to happen, even though no state file existed before.
    f.engine.messageResults = {-1};
    CHECK(RunGame(*f.session) == 0);
    CHECK(f.engine.Count("ClearDrawTarget") == 0);
    CHECK(f.engine.calls.back() == "EndEngine()");
    REQUIRE(f.files.Exists(kStateFileName));
    CHECK(f.files.files[kStateFileName].size() == kGameStateSize);
}

TEST_CASE("RunGame runs frames until Escape and exits 0 with the state saved") {
    // The script gives the keys held in each successive frame. The fifth entry is the Escape
    // frame, which clears the screen but goes no further.
    Fixture f;
    // The loading frame and three game frames, then Escape.
    f.engine.keyScript = {{}, {30}, {}, {}, {kKeyEscape}};
    CHECK(RunGame(*f.session) == 0);
    CHECK(f.engine.Count("ClearDrawTarget") == 5);
    CHECK(f.engine.Count("PresentFrame") == 5);  // the loading message and four frame ends
    CHECK(f.engine.calls.back() == "EndEngine()");
    // The counters are updated before Escape is tested, so the key that ends the loop has been
    // counted once.
    CHECK(f.session->keyHoldCounts[kKeyEscape] == 1);
    REQUIRE(f.files.files[kStateFileName].size() == kGameStateSize);
    auto saved = std::make_unique<GameStateBlock>();
    std::memcpy(saved.get(), f.files.files[kStateFileName].data(), kGameStateSize);
    CHECK(saved->coinStock == 800);
    // Three game frames of 5 degrees each; neither the loading frame nor the Escape frame turns
    // the pusher.
    CHECK(saved->pusherAngle == 15.0f);
    CHECK(std::memcmp(saved.get(), &f.state(), kGameStateSize) == 0);
}

TEST_CASE("a failed save is logged, and the program still ends the engine and exits 0") {
    Fixture f;
    f.files.files[kStateFileName] = Bytes(kGameStateSize, 0);
    // The failure is at the replace step, so the old file has to survive unchanged, as the last
    // check confirms.
    f.files.failReplace = true;
    f.engine.messageResults = {-1};
    CHECK(RunGame(*f.session) == 0);
    // One line in all: no game frame ran, so there are no frame costs to log beside the failed
    // save.
    REQUIRE(f.engine.logLines.size() == 1);
    CHECK(f.engine.logLines[0].find("SaveData.dat kept") != std::string::npos);
    CHECK(f.engine.calls.back() == "EndEngine()");
    CHECK(f.files.files[kStateFileName] == Bytes(kGameStateSize, 0));
}

TEST_CASE("values reset by the load are logged once the engine runs") {
    Fixture f;
    f.SaveFile([](GameStateBlock& s) {
        // Two fields out of range, one of them a single array element, to show that each is
        // reported under its own name with the value found.
        s.drawMode = 9;
        s.reelValue[2] = 99;
    });
    REQUIRE(StartGame(*f.session) == GameStart::RunFrames);
    // A line per field, the count, and where the file went.
    REQUIRE(f.engine.logLines.size() == 4);
    CHECK(f.engine.logLines[0].find("drawMode out of range (9), 1 reset") != std::string::npos);
    CHECK(f.engine.logLines[1].find("reelValue out of range (99), 1 reset") != std::string::npos);
    CHECK(f.engine.logLines[2].find("2 values") != std::string::npos);
    CHECK(f.engine.logLines[3].find("kept aside as SaveData.dat.bad1") != std::string::npos);
    // The file is read before the engine starts, since its options decide the window settings.
    // What was found must therefore be held back until the engine can log.
    CHECK(f.engine.Find("LogLine(") > f.engine.Find("InitEngine()"));
    // The start switched the log off: every line is written while it is on again, and it goes off after.
    std::string output = "SetLogFileOutput(0)";
    int lines = 0;
    for (const std::string& call : f.engine.calls) {
        // Keeps the latest log switch seen, so that each line can be checked against the state it
        // was written in.
        if (call.rfind("SetLogFileOutput(", 0) == 0) output = call;
        if (call.rfind("LogLine(", 0) != 0) continue;
        CHECK(output == "SetLogFileOutput(1)");
        ++lines;
    }
    // Without this count the check inside the loop would also pass if no line had been written.
    CHECK(lines == 4);
    CHECK(output == "SetLogFileOutput(0)");
    CHECK(f.state().drawMode == 0);
    CHECK(f.state().reelValue[2] == 0);
    CHECK(f.files.Exists("SaveData.dat.bad1"));
    // The damaged file is moved, not copied, so no state file exists under the usual name until
    // the next save.
    CHECK_FALSE(f.files.Exists(kStateFileName));
    CHECK(std::string(f.session->notice).find("SaveData.dat.bad1") != std::string::npos);
}

TEST_CASE("a damaged state file's message shows under the table for 200 game frames") {
    Fixture f;
    f.files.files[kStateFileName] = Bytes(100, 0);  // short
    f.StartAndLoad();
    // The expected call is cut off after the text, so the colour and font are not compared.
    const std::string notice = std::string("DrawTextWithFont(50,950,") + f.session->notice;
    REQUIRE(notice.find("SaveData.dat.bad1") != std::string::npos);
    int shown = 0;
    // Ten frames more than the message lasts, so that its disappearance is seen as well.
    for (int frame = 0; frame < 210; ++frame) {
        const std::size_t before = f.engine.calls.size();
        REQUIRE(RunGameFrame(*f.session));
        // Adds 1 for each call that begins with the message. Counting starts after the loading
        // frame.
        for (std::size_t i = before; i < f.engine.calls.size(); ++i) shown += f.engine.calls[i].rfind(notice, 0) == 0;
    }
    CHECK(shown == 200);
}

TEST_CASE("a failed save at the end is shown on the screen before the engine ends") {
    Fixture f;
    f.files.files[kStateFileName] = Bytes(kGameStateSize, 0);
    f.StartAndLoad();
    // Set after the load, so only the save at the end is affected.
    f.files.failCreate = true;
    CHECK(EndGame(*f.session) == 0);
    // The game loop is over by now, so EndGame draws the message itself, 60 times, to keep it
    // visible before the window goes away.
    CHECK(f.engine.Count("DrawTextWithFont(50,950,") == 60);
    const int shown = f.engine.Find("DrawTextWithFont(50,950,");
    REQUIRE(shown >= 0);
    // A draw alone stays on the back screen; a present has to follow for the message to be seen.
    CHECK(f.engine.Find("PresentFrame()", shown) > shown);
    CHECK(f.engine.calls.back() == "EndEngine()");
    REQUIRE_FALSE(f.engine.logLines.empty());
    CHECK(f.engine.logLines.back().find("state not saved") != std::string::npos);
}

// ---------------------------------------------------------------- pusher swing

TEST_CASE("mode 0 swings from x 0 up to +47.81 and down to -43.81 in 72 frames") {
    GameStateBlock state{};
    float highest = 0.0f;
    float lowest = 0.0f;
    for (int frame = 0; frame < 72; ++frame) {
        // Checked before the move: each step uses the current angle and only then adds 5.
        CHECK(state.pusherAngle == static_cast<float>(frame * 5));
        const float before = state.pusherX;
        MovePusher(state);
        CHECK(state.pusherPrevX == before);
        highest = std::max(highest, state.pusherX);
        lowest = std::min(lowest, state.pusherX);
    }
    // The steps at 0 to 85 degrees add up to 4 * 11.95 = 47.81. Those from 95 to 265 take off
    // 91.62, which gives -43.81. The swing is lopsided because the full step of 4 at angle 0
    // belongs to the first half.
    CHECK(highest == doctest::Approx(47.81).epsilon(0.0002));
    CHECK(lowest == doctest::Approx(-43.81).epsilon(0.0002));
    CHECK(state.pusherAngle == 0.0f);  // 355 + 5 wraps to exactly 0
    // Only close to 0: the 72 steps cancel in theory, but each is rounded to single precision.
    CHECK(state.pusherX == doctest::Approx(0.0).epsilon(0.001));
}

TEST_CASE("the pusher steps with the cosine of the angle, in single precision") {
    GameStateBlock state{};
    state.pusherAngle = 60.0f;
    state.pusherX = 10.0f;
    MovePusher(state);
    // Repeats the rounding step by step: radians cut to float, cosine taken in double and cut to
    // float, sum in double and cut again. The comparison is exact, so a different order of casts
    // could fail it. At 60 degrees the step is about 2, from 10 to about 12.
    const float radians = static_cast<float>(60.0f * 3.1415927410125732 / 180.0);
    const float cosine = static_cast<float>(std::cos(static_cast<double>(radians)));
    CHECK(state.pusherX == static_cast<float>(10.0 + 4.0 * cosine));
    CHECK(state.pusherPrevX == 10.0f);
    CHECK(state.pusherAngle == 65.0f);
}

TEST_CASE("modes 1 and 2 halt the swing at 90 and 270; other modes hold the angle") {
    struct Case {
        int32_t mode;
        float start;
        std::vector<float> angles;  // after each frame
    };
    // The halt is an exact match, tested before turning: 85 still goes to 90, and 90 then stays.
    // Mode 2 passes 90 freely. Modes 3 and -1 never turn. In mode 0, 357.5 + 5 = 362.5 becomes 0,
    // not 2.5, so a wrap drops the remainder.
    const Case cases[] = {
        {1, 85.0f, {90, 90, 90}},
        {1, 90.0f, {90, 90}},
        {2, 265.0f, {270, 270}},
        {2, 90.0f, {95, 100}},
        {3, 42.0f, {42, 42}},
        {-1, 359.0f, {359}},
        {0, 357.5f, {0, 5}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.mode);
        CAPTURE(c.start);
        GameStateBlock state{};
        state.pusherMode = c.mode;
        state.pusherAngle = c.start;
        for (float expected : c.angles) {
            MovePusher(state);
            CHECK(state.pusherAngle == expected);
        }
    }
}

TEST_CASE("mode 1 from angle 87 passes 90, wraps 362 to 0 and stops at 90 on the next swing") {
    GameStateBlock state{};
    state.pusherMode = 1;
    state.pusherAngle = 87.0f;
    std::vector<float> seen;
    // 80 frames cover the 55 up to and including the wrap and the 18 after it to reach 90, with a
    // few left to show that the pusher stays there.
    for (int frame = 0; frame < 80; ++frame) {
        MovePusher(state);
        seen.push_back(state.pusherAngle);
    }
    // 87 + 5 = 92 steps over 90, and as the halt needs exactly 90 the pusher goes on for nearly a
    // full turn.
    CHECK(seen[0] == 92.0f);
    const auto wrap = std::find(seen.begin(), seen.end(), 0.0f);
    REQUIRE(wrap != seen.end());
    CHECK(*(wrap - 1) == 357.0f);  // 357 + 5 = 362 became 0
    // The angle at index n is 87 + 5 * (n + 1), so 357 is at index 53 and the wrap at 54.
    CHECK(wrap - seen.begin() == 54);
    CHECK(seen.back() == 90.0f);
    CHECK(std::find(seen.begin(), wrap, 90.0f) == wrap);  // 90 was missed before the wrap
    // Starting again from exactly 0 puts the angle back on multiples of 5, so 18 steps reach 90
    // exactly and the halt takes hold.
    CHECK(*(wrap + 18) == 90.0f);
    CHECK(*(wrap + 17) == 85.0f);
}

TEST_CASE("a game frame moves the pusher after the first frame") {
    Fixture f;
    f.SaveFile([](GameStateBlock& s) {
        s.pusherMode = 2;
        s.pusherAngle = 260.0f;
        s.pusherX = 7.5f;
    });
    f.StartAndLoad();
    // The loading frame leaves the saved swing as it was.
    CHECK(f.state().pusherAngle == 260.0f);
    REQUIRE(RunGameFrame(*f.session));
    CHECK(f.state().pusherAngle == 265.0f);
    // The previous position is the saved one, so the first step continues from the loaded state.
    CHECK(f.state().pusherPrevX == 7.5f);
    REQUIRE(RunGameFrame(*f.session));
    REQUIRE(RunGameFrame(*f.session));
    // Three game frames in mode 2: 265, 270, and then the halt keeps it at 270 instead of 275.
    CHECK(f.state().pusherAngle == 270.0f);
}
