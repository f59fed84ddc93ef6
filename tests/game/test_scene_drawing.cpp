// The 2D part of a game frame's picture against a fake engine: which image is
// drawn where for the miss lamps, the banners and the roulette strip, how the
// banners step, the charge that becomes coins, and images that failed to load.
#include <doctest/doctest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/rules/game_resources.h"
#include "game/rules/game_session.h"
#include "game/rules/scene_drawing.h"
#include "support/fake_game_engine.h"
#include "support/memory_state_files.h"

namespace {

// Loads the resources at once, so every test starts with valid handles and an otherwise untouched
// state. The log already holds the loading calls by then, which is why Draw cuts them off.
struct Fixture {
    FakeGameEngine engine;
    MemoryStateFileSystem files;
    std::unique_ptr<GameSession> session = std::make_unique<GameSession>(engine, files);

    Fixture() { LoadGameResources(*session); }
    GameStateBlock& state() { return session->state; }

    // One scene's calls.
    std::vector<std::string> Draw() {
        const std::size_t first = engine.calls.size();
        DrawGameScene(*session);
        return std::vector<std::string>(engine.calls.begin() + static_cast<long>(first), engine.calls.end());
    }
};

// Builds the text the fake engine logs for an image drawn at a point, so that expected and actual
// calls compare as plain strings.
std::string At(int x, int y, int handle) {
    return "DrawGraphAt(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(handle) + ",1)";
}

std::string Rotated(double rate, double angle, int handle) {
    char text[160];
    // Seventeen significant digits tell any two different doubles apart, so rate and angle must
    // match to the last bit. All banners share the centre 900, 500.
    std::snprintf(text, sizeof text, "DrawGraphRotated(900,500,%.17g,%.17g,%d,1,0)", rate, angle, handle);
    return text;
}

std::vector<std::string> Starting(const std::vector<std::string>& calls, const char* prefix) {
    std::vector<std::string> found;
    for (const std::string& call : calls) {
        // A search allowed to match only at position 0 is a test for the beginning of the string.
        if (call.rfind(prefix, 0) == 0) found.push_back(call);
    }
    return found;
}

}  // namespace

TEST_CASE("the miss lamps: one lit lamp per miss, the tenth only at ten") {
    struct Case {
        int misses;
        int lit;  // of the nine
        bool tenthLit;
    };
    for (const Case c : {Case{0, 0, false}, Case{3, 3, false}, Case{9, 9, false}, Case{10, 9, true}}) {
        CAPTURE(c.misses);
        Fixture f;
        f.state().missCount = c.misses;
        const std::vector<std::string> lamps = Starting(f.Draw(), "DrawGraphAt");
        // Outside the roulette the lamps are the only images drawn this way, so the list holds the
        // nine lamps in order and then the tenth.
        REQUIRE(lamps.size() == 10);
        for (int i = 0; i < 9; ++i) {
            const int tile = i < c.lit ? f.session->lampTiles[0] : f.session->lampTiles[1];
            // Lamps stand 100 apart and alternate between two heights: lamp 3 is at 450, 40.
            CHECK(lamps[i] == At(150 + 100 * i, i % 2 == 0 ? 20 : 40, tile));
        }
        // The tenth lamp has two tiles of its own, 2 for lit and 3 for unlit.
        CHECK(lamps[9] == At(1050, 20, f.session->lampTiles[c.tenthLit ? 2 : 3]));
    }
}

// The value sets both size and angle: value / 100 is the rate and value times 4 the degrees. Each
// frame draws before it adds 5, so frame 1 draws at rate 0, frame 2 at 0.05 and 20 degrees, and
// frame 21 at full size and 400 degrees.
TEST_CASE("a lottery banner grows for 20 frames, stands for 100 and vanishes") {
    for (int kind : {1, 2}) {
        CAPTURE(kind);
        Fixture f;
        f.state().bannerKind = kind;
        const int image = f.session->bannerImages[kind - 1];
        std::vector<std::string> draws;
        int frames = 0;
        // The limit turns a banner that never goes away into a failed count instead of an endless
        // loop.
        while (f.state().bannerKind != 0 && frames < 1000) {
            const std::vector<std::string> frame = Starting(f.Draw(), "DrawGraphRotated");
            draws.insert(draws.end(), frame.begin(), frame.end());
            ++frames;
            if (frames == 21) {
                // The frame the value reaches 100 draws it growing and at once standing.
                CHECK(frame.size() == 2);
                // Once grown, the kind itself becomes the counter of the standing time: kind 1
                // changes to 1001, kind 2 to 2001.
                CHECK(f.state().bannerKind == kind * 1000 + 1);
            }
        }
        CHECK(frames == 120);
        // One draw for each of the 120 frames, and one more for frame 21, which draws twice.
        REQUIRE(draws.size() == 121);
        CHECK(draws[0] == Rotated(0.0, 0.0, image));
        CHECK(draws[1] == Rotated(0.05, DegreesToRadians(20.0), image));
        CHECK(draws[20] == Rotated(1.0, DegreesToRadians(400.0), image));
        CHECK(draws[120] == Rotated(1.0, DegreesToRadians(400.0), image));
        // Vanishing clears the kind but leaves the value at 100.
        CHECK(f.state().bannerValue == 100.0f);
        // Nothing after it has vanished.
        CHECK(Starting(f.Draw(), "DrawGraphRotated").empty());
    }
}

TEST_CASE("banner kinds outside the known ranges draw nothing and stay") {
    // Neither a growing kind, 1 or 2, nor inside a standing range that begins above 1000 or 2000.
    // The state must not be altered, not even for a negative kind.
    for (int kind : {0, 3, 999, 3000, -1}) {
        CAPTURE(kind);
        Fixture f;
        f.state().bannerKind = kind;
        CHECK(Starting(f.Draw(), "DrawGraphRotated").empty());
        CHECK(f.state().bannerKind == kind);
    }
}

TEST_CASE("the roulette banner grows with its value, then stands turned at 400 degrees") {
    Fixture f;
    f.state().lotteryState = 2000;
    f.state().bannerValue = 35.0f;
    // 35 times 0.01 in doubles is 0.35000000000000003 and not 0.35, and the exact text comparison
    // sees the difference. The angle is 35 times 4 degrees.
    CHECK(Starting(f.Draw(), "DrawGraphRotated") ==
          std::vector<std::string>{Rotated(0.35000000000000003, DegreesToRadians(140.0), f.session->bannerImages[2])});
    f.state().lotteryState = 2001;
    // Full size even though the value is still 35, since this stage ignores it. The angle is 400
    // degrees in radians rounded to single precision.
    CHECK(Starting(f.Draw(), "DrawGraphRotated") ==
          std::vector<std::string>{Rotated(1.0, 6.981317043304443, f.session->bannerImages[2])});
    CHECK(f.state().bannerValue == 35.0f);  // the roulette steps its own value
}

TEST_CASE("the roulette strip scrolls with the pointer inside its clip, only while it spins or shows") {
    for (int state : {2002, 2003, 2004}) {
        CAPTURE(state);
        Fixture f;
        f.state().lotteryState = state;
        f.state().roulettePointer = 730;
        const std::vector<std::string> calls = f.Draw();
        const int frame = f.engine.Find(At(400, 375, f.session->rouletteFrameImage));
        REQUIRE(frame >= 0);
        const int clip = f.engine.Find("SetDrawClipRect(0,385,1800,615)", frame);
        // The clip must directly follow the frame image: the frame is drawn unclipped, the tiles
        // after it are cut to the strip.
        REQUIRE(clip == frame + 1);
        for (int j = 0; j < 21; ++j) {
            const int tile = f.session->rouletteStripTiles[kRouletteStripTable[j]];
            // Tiles lie 100 apart and move up as the pointer grows. At 730 tile 0 is at -280,
            // outside the clip, and tile 7 at 420, inside it.
            CHECK(f.engine.calls[clip + 1 + j] == At(400, 450 + 100 * j - 730, tile));
        }
        // Restores the full drawing area right after the 21 tiles; left out, whatever is drawn
        // next would be cut to the strip as well.
        CHECK(f.engine.calls[clip + 22] == "SetDrawClipRect(0,0,1800,1000)");
        CHECK(f.engine.calls.back() == "SetDrawClipRect(0,0,1800,1000)");
    }
    // In 2000 and 2001 the roulette still shows its banner, so no strip may appear yet.
    for (int state : {0, 2000, 2001, 2005}) {
        Fixture f;
        f.state().lotteryState = state;
        CHECK(Starting(f.Draw(), "SetDrawClipRect").empty());
        CHECK(f.engine.Find(At(400, 375, f.session->rouletteFrameImage)) == -1);
    }
}

TEST_CASE("charge points become coins to drop, one coin a frame") {
    struct Case {
        int charge, coins;  // before
        int frames;
        int chargeAfter, coinsAfter;
    };
    for (const Case c : {Case{12, 0, 1, 12, 0}, Case{13, 0, 1, 1, 1}, Case{30, 0, 1, 18, 1}, Case{30, 0, 2, 6, 2},
                         Case{30, 0, 5, 6, 2}, Case{25, 9999, 1, 13, 9999}, Case{-5, 3, 1, -5, 3},
                         Case{601, 0, 50, 1, 50}}) {
        CAPTURE(c.charge);
        CAPTURE(c.frames);
        // The transfer needs nothing but the state, so a zeroed block without engine or session is
        // enough. A negative charge of -5 must come through untouched.
        GameStateBlock state{};
        state.payoutCharge = c.charge;
        state.coinsToDrop = c.coins;
        for (int i = 0; i < c.frames; ++i) TransferChargeToCoins(state);
        CHECK(state.payoutCharge == c.chargeAfter);
        CHECK(state.coinsToDrop == c.coinsAfter);
    }
}

TEST_CASE("images that fail to load keep -1, and their draws go to the engine as -1") {
    Fixture f;  // loaded once with every file present
    FakeGameEngine engine;
    // One single image and one file that is cut into several tiles, because the two are loaded in
    // different ways.
    engine.missingFiles = {kBannerImageFiles[1], kLampTilesFile};
    MemoryStateFileSystem files;
    GameSession session(engine, files);
    LoadGameResources(session);
    CHECK(session.bannerImages[0] != -1);
    CHECK(session.bannerImages[1] == -1);
    // The tiles come from one file, so they fail together.
    for (int tile : session.lampTiles) CHECK(tile == -1);  // the engine left stale handles behind
    for (int tile : session.rouletteStripTiles) CHECK(tile != -1);
    session.state.missCount = 4;
    DrawGameScene(session);
    // The scene does not skip a failed image. With 4 misses the first lamp would be lit and the
    // tenth unlit; both are drawn at their usual places with -1.
    CHECK(engine.Count("DrawGraphAt(150,20,-1,1)") == 1);
    CHECK(engine.Count("DrawGraphAt(1050,20,-1,1)") == 1);
}
