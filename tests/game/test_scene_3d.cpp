// The 3D part of a game frame's picture against a fake engine: what is drawn
// in which order, the counters' digits and the charge that becomes coins to
// drop, the reels' segment models, and placements that show one frame late.
#include <doctest/doctest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "game/rules/game_resources.h"
#include "game/rules/game_session.h"
#include "game/rules/scene_drawing.h"
#include "support/fake_game_engine.h"
#include "support/memory_state_files.h"

namespace {

using Drawn = FakeGameEngine::DrawnModel;

// Expected angles are worked out from this, since the state holds degrees and the engine is given
// radians.
constexpr double kPi = 3.14159265358979323846;

// The session is built from the engine and the files, so both are declared before it: members are
// constructed in this order and destroyed in reverse.
struct Fixture {
    FakeGameEngine engine;
    MemoryStateFileSystem files;
    std::unique_ptr<GameSession> session = std::make_unique<GameSession>(engine, files);

    Fixture() { LoadGameResources(*session); }
    GameStateBlock& state() { return session->state; }

    std::vector<Drawn> Draw() {
        // The engine's list keeps growing over all scenes. Its length before the call marks where
        // this scene begins; an iterator taken here could be invalidated when the vector grows.
        const std::size_t first = engine.drawnModels.size();
        DrawGameScene(*session);
        return std::vector<Drawn>(engine.drawnModels.begin() + static_cast<long>(first), engine.drawnModels.end());
    }
    // The digit drawn on counter copy k in one scene (-100 when it was not drawn).
    static int DigitOn(const std::vector<Drawn>& drawn, int model) {
        for (const Drawn& d : drawn)
            if (d.model == model) return d.frame;
        // A value that is neither a digit nor the -1 of a failed handle, so a model that was not
        // drawn cannot pass for one showing 0.
        return -100;
    }
};

std::string Model(const char* file) { return std::string("image\\data_3d\\") + file; }

}  // namespace

// Copy 3 carries the millions and copy 9 the ones. Leading zeros are drawn as well, so a stock of
// 800 reads 0000800.
TEST_CASE("the coin stock's seven digits show on counter copies 3 to 9") {
    struct Case {
        int32_t stock;
        int digits[7];
    };
    for (const Case c : {Case{1234567, {1, 2, 3, 4, 5, 6, 7}}, Case{800, {0, 0, 0, 0, 8, 0, 0}},
                         Case{9999999, {9, 9, 9, 9, 9, 9, 9}}}) {
        CAPTURE(c.stock);
        Fixture f;
        f.state().coinStock = c.stock;
        const std::vector<Drawn> drawn = f.Draw();
        for (int k = 3; k <= 9; ++k) {
            CAPTURE(k);
            CHECK(Fixture::DigitOn(drawn, f.session->counterDigitModels[k]) == c.digits[k - 3]);
        }
    }
}

// Copies 0 and 1 show the countdown, copy 2 the lottery stock, and copies 10 to 13 the coins to
// drop, highest place first.
TEST_CASE("the countdown, the lottery stock and the coins to drop show on their copies, unreduced where leading") {
    Fixture f;
    f.state().lotteryCountdown = 25;
    f.state().lotteryStock = 9;
    f.state().coinsToDrop = 4321;
    const std::vector<Drawn> drawn = f.Draw();
    const int* digits = f.session->counterDigitModels;
    CHECK(Fixture::DigitOn(drawn, digits[0]) == 2);
    CHECK(Fixture::DigitOn(drawn, digits[1]) == 5);
    CHECK(Fixture::DigitOn(drawn, digits[2]) == 9);
    CHECK(Fixture::DigitOn(drawn, digits[10]) == 4);
    CHECK(Fixture::DigitOn(drawn, digits[11]) == 3);
    CHECK(Fixture::DigitOn(drawn, digits[12]) == 2);
    CHECK(Fixture::DigitOn(drawn, digits[13]) == 1);
    // A countdown of 130 asks the tens copy for frame 13, which a ten-digit model lacks.
    f.state().lotteryCountdown = 130;
    f.Draw();
    // 130 / 10 is 13 and is passed on without a modulo. The log is searched for the exact call,
    // closing bracket included.
    CHECK(f.engine.Count("DrawModelFrame(" + std::to_string(digits[0]) + ",13)") == 1);
}

// A coin is made only while the charge is above 12, so exactly 12 stays as it is, and 30 goes to
// 18, then 6, and rests there. At 9999 coins the charge still loses its 12 points while the coin
// count stays put.
TEST_CASE("charge points become coins to drop, 12 a coin, once a frame, the coins shown the same frame") {
    struct Case {
        int32_t charge, toDrop;
        int frames;
        int32_t chargeAfter, toDropAfter;
    };
    for (const Case c : {Case{12, 0, 1, 12, 0}, Case{13, 0, 1, 1, 1}, Case{30, 0, 1, 18, 1}, Case{30, 0, 2, 6, 2},
                         Case{30, 0, 3, 6, 2}, Case{25, 9999, 1, 13, 9999}}) {
        CAPTURE(c.charge);
        CAPTURE(c.frames);
        Fixture f;
        f.state().payoutCharge = c.charge;
        f.state().coinsToDrop = c.toDrop;
        std::vector<Drawn> drawn;
        // Each pass replaces the list, so the digits checked below come from the last scene alone.
        for (int i = 0; i < c.frames; ++i) drawn = f.Draw();
        CHECK(f.state().payoutCharge == c.chargeAfter);
        CHECK(f.state().coinsToDrop == c.toDropAfter);
        // Copy 13 is the ones digit. It already shows the new count, so the transfer has to run
        // before the counters are drawn.
        CHECK(Fixture::DigitOn(drawn, f.session->counterDigitModels[13]) == c.toDropAfter % 10);
    }
}

TEST_CASE("the scene draws coins, launcher, reels, door, the wheel twice, pusher, table and digits, then the camera") {
    Fixture f;
    // Coins are drawn in the order of their slots, whatever their kind, and a slot whose kind is 0
    // is skipped.
    f.state().coinKind[3] = 4;
    f.state().coinKind[500] = -10;  // an event coin on the wheel is drawn like any live coin
    f.state().coinKind[999] = 7;
    const std::vector<Drawn> drawn = f.Draw();
    std::vector<std::string> files;
    for (const Drawn& d : drawn) files.push_back(d.file);
    std::vector<std::string> want = {Model("coin.mqo"), Model("coin.mqo"), Model("coin.mqo"), Model("hassya.mqo")};
    // Five reels of seven segments each.
    for (int i = 0; i < 35; ++i) want.push_back(Model("suuzi3.mqo"));  // every segment unlit
    // The wheel's model stands twice in a row here because the scene draws it twice.
    for (const char* file : {"dor.mqo", "fiv.mqo", "fiv.mqo", "pusher.mqo", "dai.mqo"}) want.push_back(Model(file));
    for (int i = 0; i < 14; ++i) want.push_back(Model("kazu.mqo"));
    CHECK(files == want);
    CHECK(drawn[0].model == f.session->coinModels[3]);
    CHECK(drawn[1].model == f.session->coinModels[500]);
    CHECK(drawn[2].model == f.session->coinModels[999]);
    CHECK(drawn[3].model == f.session->launcherModels[0]);
    // The camera comes after the last model, before the 2D steps.
    const int camera = f.engine.Find("PlaceCameraByAngles(");
    REQUIRE(camera >= 0);
    // The angle is a quarter of pi, 45 degrees, as the log prints it.
    CHECK(f.engine.calls[camera] == "PlaceCameraByAngles(-250,520,-400,0.785398,0,0)");
    // Searching from the camera onward must find no model, which proves that the camera call is
    // behind all of them.
    CHECK(f.engine.Find("DrawModel", camera) == -1);
    CHECK(f.engine.Find("DrawGraphAt(", camera) > camera);
}

TEST_CASE("the camera follows the offsets of the state") {
    Fixture f;
    f.state().cameraOffsetX = 10.0f;
    f.state().cameraOffsetY = -20.0f;
    f.state().cameraOffsetZ = 30.5f;
    f.Draw();
    // The offsets are added to the resting place of -250, 520, -400: 520 - 20 gives 500, and -400
    // + 30.5 gives -369.5.
    CHECK(f.engine.Count("PlaceCameraByAngles(-240,500,-369.5,0.785398,0,0)") == 1);
}

TEST_CASE("each reel segment draws from the model of its state, each reel its own copy at its place") {
    Fixture f;
    // Reel r, segment s: unlit, lit, highlighted, and other values highlighted.
    const int32_t values[4] = {0, 1, 2, 5};
    // The pattern shifts by one from reel to reel, so every reel holds all four values and a
    // mix-up of reels or segments shows.
    for (int r = 0; r < kReelCount; ++r)
        for (int s = 0; s < kReelSegmentCount; ++s) f.state().reelSegments[r][s] = values[(r + s) % 4];
    f.Draw();  // places the copies
    const std::vector<Drawn> drawn = f.Draw();
    // Reels 1 and 2 stand 30 to either side of reel 0 along x, reels 3 and 4 stand 50 above and
    // below it.
    const float places[5][3] = {{-475, 225, -120}, {-505, 225, -120}, {-445, 225, -120}, {-475, 275, -120}, {-475, 175, -120}};
    int n = 0;
    for (const Drawn& d : drawn) {
        // The unlit, lit and highlighted models share this part of their file names, so the filter
        // keeps the segments of all three kinds.
        if (d.file.find("suuzi") == std::string::npos) continue;
        // The segments come reel by reel. The tenth after the first, n = 10, is reel 1, segment 3;
        // its value is values[0], so it must be unlit.
        const int r = n / 7, s = n % 7;
        CAPTURE(r);
        CAPTURE(s);
        const int32_t v = values[(r + s) % 4];
        // Only 0 and 1 have a model of their own; 2 and 5 both end in the last branch.
        const int want = v == 0   ? f.session->segmentOffModels[r]
                         : v == 1 ? f.session->segmentLitModels[r]
                                  : f.session->segmentHighlightModels[r];
        CHECK(d.model == want);
        CHECK(d.frame == s);
        CHECK(d.place.x == places[r][0]);
        CHECK(d.place.y == places[r][1]);
        CHECK(d.place.z == places[r][2]);
        ++n;
    }
    // Without this count the loop would pass when no segment had been drawn at all.
    CHECK(n == 35);
}

TEST_CASE("a coin moved by the logic shows at its new place one frame later") {
    Fixture f;
    f.state().coinKind[7] = 4;
    f.state().coinX[7] = -100.0f;
    f.state().coinY[7] = 119.0f;
    f.state().coinZ[7] = -200.0f;
    f.state().coinRotY[7] = 180.0f;
    // Draws the coin first and sets its place afterwards, so the place given here appears only in
    // the next scene.
    f.Draw();
    f.state().coinX[7] = -150.0f;
    // Shows the place set by the first scene and passes on the new x of -150 for the third.
    std::vector<Drawn> drawn = f.Draw();
    REQUIRE(drawn[0].model == f.session->coinModels[7]);
    CHECK(drawn[0].place.x == -100.0f);  // last frame's place
    CHECK(drawn[0].place.y == 119.0f);
    CHECK(drawn[0].place.z == -200.0f);
    // Turned by the heading less a quarter turn, in radians.
    CHECK(drawn[0].place.ry == doctest::Approx(kPi / 2).epsilon(1e-6));
    drawn = f.Draw();
    CHECK(drawn[0].place.x == -150.0f);
}

TEST_CASE("the launcher, door, wheel, pusher and flat digits take their placements") {
    Fixture f;
    f.state().launcherAngle = 30.0f;
    f.state().doorHeight = -12.5f;
    f.state().wheelAngle = 90.0f;
    f.state().pusherX = 7.25f;
    // This scene only hands over the placements; the next one is drawn with them.
    f.Draw();
    const std::vector<Drawn> drawn = f.Draw();
    // Returns a copy of the first model drawn with that handle.
    auto find = [&](int model) {
        for (const Drawn& d : drawn)
            if (d.model == model) return d;
        FAIL("not drawn");
        // FAIL ends the test case, so this return is there only to give the lambda a value on
        // every path.
        return drawn[0];
    };
    const Drawn launcher = find(f.session->launcherModels[0]);
    CHECK(launcher.place.x == -110.0f);
    CHECK(launcher.place.y == 175.0f);
    CHECK(launcher.place.z == -335.0f);
    CHECK(launcher.place.ry == doctest::Approx(kPi / 6).epsilon(1e-6));
    CHECK(find(f.session->doorModel).place.y == -12.5f);
    CHECK(find(f.session->wheelModel).place.ry == doctest::Approx(kPi / 2).epsilon(1e-6));
    CHECK(find(f.session->pusherModel).place.x == 7.25f);
    // Copy 9 is the ones digit of the coin stock and stands upright, without any turn about x.
    const Drawn stockOnes = find(f.session->counterDigitModels[9]);
    CHECK(stockOnes.place.x == -132.0f);
    CHECK(stockOnes.place.y == 167.0f);
    CHECK(stockOnes.place.z == -52.0f);
    CHECK(stockOnes.place.rx == 0.0f);
    // Copy 12 is the tens digit of the coins to drop; it lies flat, turned a quarter turn about x.
    const Drawn dropTens = find(f.session->counterDigitModels[12]);
    CHECK(dropTens.place.x == -204.0f);
    CHECK(dropTens.place.y == 142.0f);
    CHECK(dropTens.place.z == -71.0f);
    CHECK(dropTens.place.rx == doctest::Approx(kPi / 2).epsilon(1e-6));
    // The table is never placed.
    CHECK(f.engine.Count("SetModelPosition(" + std::to_string(f.session->tableModel) + ",") == 0);
}
