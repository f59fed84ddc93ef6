// The light show against a fake engine: the start switches to the point
// lights and blinks in the same frame, the slow and fast blinks, the angles.
#include <doctest/doctest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/rules/game_session.h"
#include "game/rules/light_show.h"
#include "support/fake_game_engine.h"
#include "support/memory_state_files.h"

namespace {

// Each case builds its own fixture, writes light fields straight into the state block, runs
// UpdateLights once per frame, and checks the calls logged by the fake engine and the fields left
// behind. The session is built on the engine and the file system, so it must stay declared after
// them: members are constructed in this order and destroyed in reverse.
struct Fixture {
    FakeGameEngine engine;
    MemoryStateFileSystem files;
    std::unique_ptr<GameSession> session = std::make_unique<GameSession>(engine, files);

    Fixture() {
        session->pointLights[0] = 11;
        session->pointLights[1] = 12;
        session->pointLights[2] = 13;
    }
    GameStateBlock& state() { return session->state; }
    std::vector<std::string> Update() {
        // The engine's log grows over the whole case, so the size taken before the update marks
        // where this frame's calls begin.
        const std::size_t first = engine.calls.size();
        UpdateLights(*session);
        return std::vector<std::string>(engine.calls.begin() + static_cast<long>(first), engine.calls.end());
    }
    // Point light 1's switch in a frame's calls: 1 on, 0 off, -1 untouched.
    int LightOneSwitch(const std::vector<std::string>& calls) {
        // The last matching call wins, so a light switched on and then off within one frame reads
        // as 0.
        int seen = -1;
        for (const std::string& call : calls) {
            if (call == "EnableLightHandle(11,1)") seen = 1;
            if (call == "EnableLightHandle(11,0)") seen = 0;
        }
        return seen;
    }
};

}  // namespace

TEST_CASE("mode 0 keeps the default light on and the point lights off, every frame") {
    Fixture f;
    for (int frame = 0; frame < 2; ++frame) {
        // Comparing the whole list also fails on an extra, missing or reordered call.
        CHECK(f.Update() == std::vector<std::string>{"EnableDefaultLight(1)", "EnableLightHandle(11,0)",
                                                     "EnableLightHandle(12,0)", "EnableLightHandle(13,0)"});
    }
}

TEST_CASE("mode 1 with a zero block: point light 1 at (0,150,0), light 2 at (-500,110,-140), then mode 2") {
    Fixture f;
    f.state().lightMode = 1;
    const std::vector<std::string> calls = f.Update();
    const std::vector<std::string> want = {
        "EnableDefaultLight(0)", "EnableLightHandle(11,1)", "EnableLightHandle(12,1)",
        "EnableLightHandle(13,0)", "MoveLightHandle(11,0,150,0)", "MoveLightHandle(12,-500,110,-140)"};
    CHECK(calls == want);
    CHECK(f.state().lightMode == 2);
    CHECK(f.state().lightBlinkFrames == 1);  // the blink ran in the same frame
    // Later frames blink only; the base fields move both lights.
    f.state().lightBaseX = 40.0f;
    f.state().lightBaseZ = 5.0f;
    // Light 2 lands at -500 + 40 = -460 and -140 + 5 = -135, its height unchanged; no switch call
    // may appear in this frame.
    CHECK(f.Update() == std::vector<std::string>{"MoveLightHandle(12,-460,110,-135)"});
}

TEST_CASE("the blink: slow goes on in the fifth frame and off in the ninth; fast alternates from the second") {
    struct Case {
        int32_t mode;
        std::vector<int> switches;  // per frame: 1 on, 0 off, -1 none
    };
    // Thirteen slow frames cover on, off and on again, four frames apart.
    for (const Case& c : {Case{2, {-1, -1, -1, -1, 1, -1, -1, -1, 0, -1, -1, -1, 1}},
                          Case{3, {-1, 1, 0, 1, 0, 1}}}) {
        CAPTURE(c.mode);
        Fixture f;
        f.state().lightMode = c.mode;
        for (std::size_t frame = 0; frame < c.switches.size(); ++frame) {
            // Counts from one, to match the frame numbers in the case's title.
            CAPTURE(frame + 1);
            CHECK(f.LightOneSwitch(f.Update()) == c.switches[frame]);
        }
        CHECK(f.state().lightMode == c.mode);
    }
}

TEST_CASE("a blink flag of another value never toggles, but the count runs on") {
    Fixture f;
    f.state().lightMode = 3;
    f.state().lightBlinkOn = 7;
    // Five frames are enough, as a working fast blink would switch in the second.
    for (int frame = 0; frame < 5; ++frame) CHECK(f.LightOneSwitch(f.Update()) == -1);
    CHECK(f.state().lightBlinkFrames == 5);
}

TEST_CASE("the light angles: 355 wraps to 0, the second wraps at 360, the third never") {
    Fixture f;
    f.state().lightMode = 2;
    f.state().lightAngle1 = 355.0f;
    f.state().lightAngle2 = 345.0f;
    f.state().lightAngle3 = 355.0f;
    f.Update();
    CHECK(f.state().lightAngle1 == 0.0f);
    CHECK(f.state().lightAngle2 == 355.0f);
    CHECK(f.state().lightAngle3 == 365.0f);
    f.Update();
    CHECK(f.state().lightAngle1 == 5.0f);
    // 355 + 10 gives 365, and the wrap sets 0 instead of keeping the remaining 5.
    CHECK(f.state().lightAngle2 == 0.0f);
    CHECK(f.state().lightAngle3 == 375.0f);
}
