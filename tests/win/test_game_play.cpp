// The built game played under Wine in Xvfb: saved states with a few coins
// (the models draw in software here, so a full table would be slow), the
// screen read back where the camera puts the coins, the field and the
// counter digits; Z pressed with xdotool fires a coin; a coin pushed over the
// front edge is won, its sound recorded from the sound server; and the same
// game run from ".pack" archives of its folders.
//
// Screen places come from the camera as the game places it (eye at (-250,
// 520, -400), looking 45 degrees down along +z) and the engine's default
// projection (60 degrees of view, height over width as the aspect).
#include <doctest/doctest.h>

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/rules/coin_motion.h"
#include "support/image_fixtures.h"
#include "support/test_process.h"
#include "win/game_program_support.h"

using namespace game_program;

namespace {

// Every resource folder but the music, which the sound tests want silent.
bool CopyGameResources(const std::string& folder) {
    return CopyProgramResourceFolder(folder, "image") && CopyProgramResourceFolder(folder, "SE") &&
           CopyProgramResourceFolder(folder, "data_3d");
}

// In normal play the only light is the default one: white, shining along (1, -1, 1), without ambient.
// A face shows its material's colour times emissive + diffuse 0.8 x cos(angle to the light), so lighting
// keeps the hue as ratios of the channels and the emissive part alone is the darkest a face gets. A face
// turned up (cos 54.7 deg) shows its colour times emissive + 0.46: the gold coin's top (1, 0.8, 0.15,
// emissive 0.45) about (233, 186, 35), the field (0.1, 0.45, 0.25, emissive 0.35) about (21, 93, 52).
// Unlit they would show (115, 92, 17) and (9, 40, 22): a lying coin or the field counts as lit above
// halfway between. White and black fail every test.
bool CoinHue(uint32_t c) {
    return Red(c) > 100 && Green(c) * 10 > Red(c) * 7 && Green(c) * 10 < Red(c) * 9 && Blue(c) * 10 < Red(c) * 3;
}
bool CoinColored(uint32_t c) { return CoinHue(c) && Red(c) > 174; }
bool FieldColored(uint32_t c) {
    return Green(c) > 67 && Green(c) > Red(c) * 3 && Green(c) * 10 > Blue(c) * 14;
}
bool DigitLit(uint32_t c) { return Green(c) > 100 && Green(c) > Red(c) + 60 && Green(c) > Blue(c) + 60; }

// The state file of a run: a still pusher (mode 1 at angle 90: stopped where its cosine is 0) and the
// given coins.
struct Coin {
    int32_t kind, tier;
    float x, y, z;
};
std::unique_ptr<GameStateBlock> StillTable(const std::vector<Coin>& coins, int32_t stock) {
    auto state = std::make_unique<GameStateBlock>();
    state->pusherMode = 1;
    state->pusherAngle = 90.0f;
    state->coinStock = stock;
    state->launcherAngle = 30.0f;
    state->lotteryCountdown = 7;
    for (size_t i = 0; i < coins.size(); ++i) {
        state->coinKind[i] = coins[i].kind;
        state->coinTier[i] = coins[i].tier;
        state->coinX[i] = coins[i].x;
        state->coinY[i] = coins[i].y;
        state->coinZ[i] = coins[i].z;
    }
    return state;
}

// The game started in the folder, its window given the focus as a player's is: the game runs its
// frames (and reads keys) only while its window is the active one.
struct Played {
    GameProcess game;
    HWND window = nullptr;  // null when the game did not start, showed no window or did not become active
    explicit Played(const std::string& folder) : game(folder) {
        HWND shown = game.started() ? game.WaitForWindow(kGameStallMs) : nullptr;
        if (shown && Activate(shown)) window = shown;
    }
    // Lets the game run until its screen passes the test, at most frameLimit game frames, and
    // returns the last screen read (empty when none passed). A loaded machine runs the 20 frames a
    // second slower and loads the table later: the tests count the game's frames, not time.
    template <typename Test>
    ScreenShot RunUntilScreen(Test test, long long frameLimit) {
        ScreenShot passed;
        RunUntil(game, window, frameLimit, [&] {
            ScreenShot shot = ShootClientArea(window);
            if (shot.width != 1800 || shot.height != 1000 || !test(shot)) return false;
            passed = std::move(shot);
            return true;
        });
        return passed;
    }
    // Closes the window and waits for the game's end, which saves its state: the exit code.
    long Close() {
        PostMessageA(window, WM_CLOSE, 0, 0);
        return game.WaitForExit(kGameExitTimeoutMs);
    }
    // Generous: it only bounds a game that never shows what the test waits for.
    static constexpr long long kScreenFrameLimit = 3600;
    bool Run(long long frames) { return RunFrames(game, window, frames); }
};

const ScreenShot* g_saved = nullptr;
uint32_t SavedPixel(int x, int y) { return g_saved->At(x * 2, y * 2); }

// The screenshot at half size as a PNG, for the project's documentation.
void SavePicture(const ScreenShot& shot, const std::string& path) {
    g_saved = &shot;
    const std::vector<uint8_t> png = ::PatternPng(shot.width / 2, shot.height / 2, SavedPixel);
    WriteFileBytes(path, png.data(), png.size());
}

// The coin stock's ones digit (counter copy 9): its middle bar is lit for 9 and dark for 0 and 1,
// its top bar lit for 0 and 9 and dark for 1.
ScreenPoint StockOnesMiddle() { return Project(-132, 167, -52); }
ScreenPoint StockOnesTop() { return Project(-132, 167 + 11.5, -52); }
// The stock's hundreds digit (copy 7): its middle bar is lit for 8 and 5.
ScreenPoint StockHundredsMiddle() { return Project(-168, 167, -52); }
bool Lit(const ScreenShot& shot, ScreenPoint p) { return DigitLit(shot.At(p.x, p.y)); }
// The table is drawn with a stock of 800 or 500: the hundreds digit's middle bar and the ones
// digit's top bar are lit, the ones digit's middle bar is not.
bool ShowsHundreds(const ScreenShot& shot) {
    return Lit(shot, StockHundredsMiddle()) && Lit(shot, StockOnesTop()) && !Lit(shot, StockOnesMiddle());
}

}  // namespace

TEST_CASE("the screen shows the saved coins, the field and the coin stock's digits where the camera puts them") {
    REQUIRE(RunningUnderWine());
    const std::string folder = RunFolder("scene_run");
    DeleteFileA((folder + "\\Log.txt").c_str());
    REQUIRE(CopyGameResources(folder));
    // Field coins on tier 3 (top at y 90) and table coins on the pusher's deck, 24 or more apart so that
    // none pushes another.
    std::vector<Coin> coins;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 6; ++j) coins.push_back({kCoinOnField, 3, -370.0f + 25 * i, 87, -250.0f + 24 * j});
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) coins.push_back({kCoinOnTable, 0, -150.0f + 30 * i, 119, -240.0f + 25 * j});
    auto state = StillTable(coins, 800);
    REQUIRE(WriteFileBytes(folder + "\\" + kStateFileName, state.get(), sizeof *state));

    Played run(folder);
    REQUIRE(run.window != nullptr);
    REQUIRE(run.RunUntilScreen(ShowsHundreds, Played::kScreenFrameLimit).width == 1800);
    run.Run(20);  // a few frames more: the saved coins lie still
    const ScreenShot shot = ShootClientArea(run.window);
    const long long framesSeen = run.game.Frames();  // the loading frame and the game frames so far
    CHECK(run.Close() == 0);

    // At its end the game logged what its game frames cost: paced to 50 ms from after the clear and
    // the key reading, no median below 40 ms; the table, its machine, reels and counters, the 67
    // coins, the miss lamps and the frame rate's text take more than a few draw calls.
    const LoggedFrameCosts costs = ReadLoggedFrameCosts(folder);
    REQUIRE(costs.found);
    MESSAGE(costs.text);
    CHECK(costs.timedFrames >= framesSeen - 1);
    CHECK(costs.drawFrames == costs.timedFrames);
    CHECK(costs.medianMs >= 40.0);
    CHECK(costs.worstMs >= costs.medianMs);
    CHECK(costs.worstMs < kGameStallMs);
    CHECK(costs.medianDraws >= 5);
    CHECK(costs.worstDraws >= costs.medianDraws);
    CHECK(costs.worstDraws < 100000);

    REQUIRE(shot.width == 1800);
    REQUIRE(shot.height == 1000);
    SavePicture(shot, folder + "\\screen.png");

    for (const Coin& c : coins) {
        CAPTURE(c.x);
        CAPTURE(c.z);
        const ScreenPoint p = Project(c.x, c.y + 3, c.z);  // the coin's top face
        REQUIRE(p.x > 0);
        REQUIRE(p.x < 1800);
        REQUIRE(p.y > 0);
        REQUIRE(p.y < 1000);
        const uint32_t seen = shot.At(p.x, p.y);
        CHECK_MESSAGE(CoinColored(seen), "at ", p.x, ",", p.y, " seen ", seen);
    }
    // Bare field between the coins.
    for (const ScreenPoint p : {Project(-400, 85, -200), Project(-330, 85, -100), Project(-400, 85, -110)}) {
        CAPTURE(p.x);
        CAPTURE(p.y);
        const uint32_t seen = shot.At(p.x, p.y);
        CHECK_MESSAGE(FieldColored(seen), "seen ", seen);
    }
    // 800: the hundreds digit (copy 7) is an 8 with its middle bar lit; the ones digit (copy 9) a 0 without.
    const ScreenPoint eight = StockHundredsMiddle();
    CHECK_MESSAGE(DigitLit(shot.At(eight.x, eight.y)), "seen ", shot.At(eight.x, eight.y));
    const ScreenPoint zero = StockOnesMiddle();
    CHECK_FALSE(DigitLit(shot.At(zero.x, zero.y)));
    const ScreenPoint zeroTop = StockOnesTop();
    CHECK_MESSAGE(DigitLit(shot.At(zeroTop.x, zeroTop.y)), "seen ", shot.At(zeroTop.x, zeroTop.y));
}

TEST_CASE("Z pressed with xdotool fires a coin: the stock's ones digit turns from 0 to 9 and a coin shows") {
    REQUIRE(RunningUnderWine());
    const std::string folder = RunFolder("fire_run");
    REQUIRE(CopyGameResources(folder));
    auto state = StillTable({}, 800);
    REQUIRE(WriteFileBytes(folder + "\\" + kStateFileName, state.get(), sizeof *state));

    Played run(folder);
    REQUIRE(run.window != nullptr);
    // The table drawn with its 800 coins, then Z held until the 9 of 799 shows (one coin: a held Z
    // fires once).
    const ScreenShot before = run.RunUntilScreen(ShowsHundreds, Played::kScreenFrameLimit);
    REQUIRE(before.width == 1800);
    REQUIRE(KeyDown("z"));
    const ScreenShot after = run.RunUntilScreen(
        [](const ScreenShot& shot) { return Lit(shot, StockOnesMiddle()); }, Played::kScreenFrameLimit);
    CHECK(KeyUp("z"));
    SavePicture(before, folder + "\\before.png");
    if (after.width) SavePicture(after, folder + "\\after.png");
    REQUIRE(run.Close() == 0);
    REQUIRE(after.width == 1800);

    const ScreenPoint middle = StockOnesMiddle();
    CHECK_FALSE(DigitLit(before.At(middle.x, middle.y)));
    CHECK_MESSAGE(DigitLit(after.At(middle.x, middle.y)), "seen ", after.At(middle.x, middle.y));
    int coinBefore = 0, coinAfter = 0;
    for (int y = 0; y < 1000; y += 2) {
        for (int x = 0; x < 1800; x += 2) {
            // The fired coin may fly tilted away from the light: its hue, at any brightness.
            coinBefore += CoinHue(before.At(x, y));
            coinAfter += CoinHue(after.At(x, y));
        }
    }
    CHECK(coinAfter > coinBefore + 20);

    const Bytes saved = ReadFileBytes(folder + "\\" + kStateFileName);
    REQUIRE(saved.size() == kGameStateSize);
    auto block = LoadedBlock(saved);
    CHECK(block->coinStock == 799);
    CHECK(block->coinKind[0] != kCoinFree);
    CHECK(block->coinKind[1] == kCoinFree);
}

TEST_CASE("a coin pushed over the front edge falls, is won with its sound, and the stock goes up") {
    REQUIRE(RunningUnderWine());
    const std::string folder = RunFolder("win_run");
    REQUIRE(CopyGameResources(folder));
    // A coin at the edge with another 18 behind it, which pushes it over within a frame.
    auto state = StillTable({{kCoinOnField, 3, -419, 87, -200}, {kCoinOnField, 3, -401, 87, -200}}, 500);
    REQUIRE(WriteFileBytes(folder + "\\" + kStateFileName, state.get(), sizeof *state));

    // The sound server's output, recorded while the game runs (no music: only effects sound).
    const bool recording = RunUnixCommand(
                               "(timeout 600 parec --raw --format=s16le --rate=22050 --channels=1 "
                               "-d @DEFAULT_MONITOR@ > win_run/sound.raw 2> win_run/parec.log & echo $! > win_run/parec.pid)") == 0;
    // The recorder's own progress (the monitor gives samples in real time, silence included): the game
    // starts once it records, and the recording ends half a second of samples after the game, however
    // fast or slow the machine ran the game. The time cap only catches a recorder that stopped.
    const auto recordedBytes = [&] { return ReadFileBytes(folder + "\\sound.raw").size(); };
    const auto waitForRecorded = [&](size_t bytes) {
        for (DWORD start = GetTickCount(); recordedBytes() < bytes && GetTickCount() - start < 60000;) Pump(20);
        return recordedBytes() >= bytes;
    };
    constexpr size_t kRecordedSecond = 22050 * 2;
    REQUIRE(recording);
    REQUIRE(waitForRecorded(kRecordedSecond / 10));
    Played run(folder);
    REQUIRE(run.window != nullptr);
    // Until the stock shows 501: the hundreds digit's 5 lit, the ones digit a 1 without its top bar.
    const ScreenShot shot = run.RunUntilScreen(
        [](const ScreenShot& s) { return Lit(s, StockHundredsMiddle()) && !Lit(s, StockOnesTop()); },
        Played::kScreenFrameLimit);
    // The effect starts in the frame the coin is won, and a game closed at once would cut it
    // short (a loaded machine had played 7 ms of it). 30 more frames pass no sooner than 1.5 s,
    // the effect's 150 ms ten times over, however slowly the machine runs them.
    CHECK(run.Run(30));
    CHECK(run.Close() == 0);
    REQUIRE(shot.width == 1800);
    SavePicture(shot, folder + "\\screen.png");

    const Bytes saved = ReadFileBytes(folder + "\\" + kStateFileName);
    REQUIRE(saved.size() == kGameStateSize);
    auto block = LoadedBlock(saved);
    CHECK(block->coinKind[0] == kCoinFree);
    CHECK(block->coinStock == 501);
    CHECK(block->lotteryCountdown == 6);
    CHECK(block->payoutCharge == 1);
    // 501: the ones digit is a 1, without its middle bar.
    const ScreenPoint middle = StockOnesMiddle();
    CHECK_FALSE(DigitLit(shot.At(middle.x, middle.y)));

    // se01 is a 330 Hz tone: its energy stands out in the recording (Goertzel at 330 Hz against the mean).
    REQUIRE(waitForRecorded(recordedBytes() + kRecordedSecond / 2));
    RunUnixCommand("kill $(cat win_run/parec.pid) 2>/dev/null; true");
    const Bytes raw = ReadFileBytes(folder + "\\sound.raw");
    INFO("recorded bytes: ", raw.size());
    REQUIRE(raw.size() >= kRecordedSecond / 2);
    const auto* pcm = reinterpret_cast<const int16_t*>(raw.data());
    const size_t count = raw.size() / 2;
    double loudest = 0;
    for (size_t start = 0; start + 2205 <= count; start += 1102) {
        double s1 = 0, s2 = 0, energy = 0;
        const double k = 2 * std::cos(2 * 3.14159265358979323846 * 330.0 / 22050.0);
        for (size_t i = start; i < start + 2205; ++i) {
            const double s0 = pcm[i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
            energy += double(pcm[i]) * pcm[i];
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (energy > 0) loudest = std::max(loudest, power / (energy * 2205));
    }
    // A pure tone puts about a quarter of its energy into this bin; silence or noise next to nothing.
    CHECK(loudest > 0.1);
}

TEST_CASE("the game runs from .pack archives of its folders: the table and the coins still show") {
    REQUIRE(RunningUnderWine());
    const std::string folder = RunFolder("pack_run");
    REQUIRE(CopyGameResources(folder));
    // Pack the models and images with the pack tool beside the program, then remove the plain folders.
    const std::string program = GameProgram();
    const std::string pack = program.substr(0, program.find_last_of("\\/") + 1) + "pack.exe";
    for (const char* sub : {"data_3d", "image"}) {
        const std::string from = folder + "\\image\\" + sub;
        std::string line = "\"" + pack + "\" create \"" + from + "\" \"" + from + ".pack\"";
        PROCESS_INFORMATION process{};
        REQUIRE(StartTestProcess(pack.c_str(), line.data(), nullptr, &process));
        WaitForSingleObject(process.hProcess, 30000);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        REQUIRE(code == 0);
        REQUIRE(RunUnixCommand("rm -rf pack_run/image/" + std::string(sub)) == 0);
        REQUIRE_FALSE(FileExists(from));
        REQUIRE(FileExists(from + ".pack"));
    }
    const std::vector<Coin> coins = {{kCoinOnField, 3, -330, 87, -150}};
    auto state = StillTable(coins, 800);
    REQUIRE(WriteFileBytes(folder + "\\" + kStateFileName, state.get(), sizeof *state));

    Played run(folder);
    REQUIRE(run.window != nullptr);
    const ScreenShot shot = run.RunUntilScreen(ShowsHundreds, Played::kScreenFrameLimit);
    CHECK(run.Close() == 0);
    REQUIRE(shot.width == 1800);
    const ScreenPoint coin = Project(-330, 90, -150);
    CHECK(CoinColored(shot.At(coin.x, coin.y)));
    const ScreenPoint field = Project(-380, 85, -250);
    CHECK(FieldColored(shot.At(field.x, field.y)));
    // The lamps come from the packed image folder.
    int lampPixels = 0;
    for (int x = 150; x < 250; ++x) lampPixels += shot.At(x, 70) != 0;
    CHECK(lampPixels > 20);
}
