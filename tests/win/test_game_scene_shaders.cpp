// The game's own scene under Wine: its table, pusher, door, wheel, launcher,
// reels, counters and coins, loaded from the generated models beside the
// program by the game's own resource loading and drawn by the game's own
// scene drawing, once through the shader pack's programs and once on a
// device without pixel shader 2.0 (fixed function), read back and compared
// channel by channel.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/shader_pack.h"
#include "engine/graphics/state_cache.h"
#include "game/rules/coin_motion.h"
#include "game/rules/game_loop.h"
#include "game/rules/game_session.h"
#include "game/rules/light_show.h"
#include "game/rules/scene_drawing.h"
#include "support/memory_state_files.h"
#include "win/graphics_win_support.h"
// The program's forwarding of the game's calls to the engine, built in.
#include "game/win/engine_game_services.cpp"

using namespace pusher_engine;

namespace {

constexpr int kWidth = 1800, kHeight = 1000;  // the game's screen
constexpr int kTolerance = 3;                 // per channel, as in the pack's own drawing tests

// A still pusher, the launcher turned, some reel segments lit and highlighted,
// a coin stock for the counters, and coins on the field and on the pusher's
// deck, each turned its own way so that the lights fall on them differently.
std::unique_ptr<GameStateBlock> SceneState(int32_t lightMode) {
    auto state = std::make_unique<GameStateBlock>();
    state->pusherMode = 1;
    state->pusherAngle = 90.0f;
    state->launcherAngle = 30.0f;
    state->coinStock = 4096;
    state->lotteryCountdown = 37;
    state->lotteryStock = 2;
    state->missCount = 3;
    state->lightMode = lightMode;
    state->lightBaseX = 200.0f;
    state->lightBaseZ = -100.0f;
    for (int r = 0; r < kReelCount; ++r)
        for (int s = 0; s < kReelSegmentCount; ++s) state->reelSegments[r][s] = (r + s) % 3;
    int slot = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 6; ++j, ++slot) {
            state->coinKind[slot] = kCoinOnField;
            state->coinTier[slot] = 3;
            state->coinX[slot] = -380.0f + 25 * float(i);
            state->coinY[slot] = 87.0f;
            state->coinZ[slot] = -250.0f + 24 * float(j);
            state->coinRotX[slot] = float(15 * ((i + j) % 5));
            state->coinRotY[slot] = float(40 * i);
            state->coinRotZ[slot] = float(10 * (j % 3));
        }
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j, ++slot) {
            state->coinKind[slot] = kCoinOnTable;
            state->coinX[slot] = -150.0f + 30 * float(i);
            state->coinY[slot] = 119.0f;
            state->coinZ[slot] = -240.0f + 25 * float(j);
            state->coinRotX[slot] = float(90 * (i % 2));
            state->coinRotY[slot] = float(25 * j);
        }
    return state;
}

struct Drawn {
    std::vector<uint32_t> pixels;
    int shaderObjects = 0;
};

// The game started on the state (its loading frame run, as the program runs
// it), then one frame of its scene drawn twice: models are drawn before they
// are placed, so the second picture shows every model where the state puts it.
Drawn DrawGameSceneOnce(const GameStateBlock& state, bool shaders) {
    if (!shaders) SetShaderCapsForTesting(0, 0xFFFF0104);
    Drawn out;
    MemoryStateFileSystem files;
    MemoryStateFileSystem::Bytes bytes(kGameStateSize);
    std::memcpy(bytes.data(), &state, kGameStateSize);
    files.files[kStateFileName] = bytes;
    auto session = std::make_unique<GameSession>(GetEngineGameServices(), files);
    if (StartGame(*session) == GameStart::RunFrames) {
        CHECK(TestRenderer().stateCache.shadersInUse == (shaders ? 1 : 0));
        CHECK(RunGameFrame(*session));
        REQUIRE(session->gamePhase == 1);
        REQUIRE(session->tableModel >= 0);
        REQUIRE(session->pusherModel >= 0);
        REQUIRE(session->wheelModel >= 0);
        REQUIRE(session->coinModels[0] >= 0);
        REQUIRE(session->launcherModels[0] >= 0);
        REQUIRE(session->segmentLitModels[0] >= 0);
        REQUIRE(session->counterDigitModels[0] >= 0);
        GameServices& engine = GetEngineGameServices();
        UpdateLights(*session);
        for (int pass = 0; pass < 2; ++pass) {
            REQUIRE(engine.ClearDrawTarget() == 0);
            DrawGameScene(*session);
        }
        out.shaderObjects = CountShaderPackObjects();
        DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
        CHECK(p.ok);
        if (p.ok && p.width == kWidth && p.height == kHeight) {
            out.pixels.reserve(size_t(kWidth) * kHeight);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) out.pixels.push_back(Rgb(p, x, y));
        }
    } else {
        FAIL("the game did not start");
    }
    EndGame(*session);
    SetShaderCapsForTesting(0, 0);
    return out;
}

int WorstChannel(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8) worst = std::max(worst, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    return worst;
}

// Whether `value` is within the tolerance of a pixel of `image` in the 3 x 3 square around (x, y).
bool NearNeighbour(const std::vector<uint32_t>& image, int x, int y, uint32_t value) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= kWidth || ny >= kHeight) continue;
            if (WorstChannel(image[size_t(ny) * kWidth + size_t(nx)], value) <= kTolerance) return true;
        }
    return false;
}

struct Comparison {
    int over = 0;   // pixels off by more than the tolerance that no edge explains
    int edges = 0;  // pixels off by more, matching a neighbour: an edge the two roads placed a pixel apart
    int drawn = 0;  // pixels fixed function drew other than black
    int largest = 0, worstX = -1, worstY = -1;
};

// Each pixel within the tolerance of its counterpart; where a triangle's edge
// or a sliver thinner than a pixel falls on the other side of a pixel centre
// (the programs and fixed function transform in their own order), the pixel
// matches a neighbour in the other picture instead.
Comparison Compare(const std::vector<uint32_t>& shaded, const std::vector<uint32_t>& fixed) {
    Comparison c;
    for (size_t i = 0; i < shaded.size(); ++i) {
        const int x = int(i % kWidth), y = int(i / kWidth);
        c.drawn += (fixed[i] & 0xFFFFFF) != 0;
        const int worst = WorstChannel(shaded[i], fixed[i]);
        if (worst <= kTolerance) continue;
        if (NearNeighbour(fixed, x, y, shaded[i]) || NearNeighbour(shaded, x, y, fixed[i])) {
            ++c.edges;
            continue;
        }
        ++c.over;
        if (worst > c.largest) c.largest = worst, c.worstX = x, c.worstY = y;
    }
    return c;
}

}  // namespace

TEST_CASE("the game's scene through the shader road matches the same scene through fixed function") {
    // The game's resources were copied beside the program by the build.
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    *std::strrchr(program, '\\') = 0;
    REQUIRE(SetCurrentDirectoryA(program));
    REQUIRE(GetFileAttributesA("image\\data_3d\\dai.mqo") != INVALID_FILE_ATTRIBUTES);

    struct Case {
        std::string lights;
        int32_t lightMode;
    };
    // The default light alone, and the game's point lights of its events.
    const Case cases[] = {{"default light", 0}, {"point lights", 1}};
    for (const Case& c : cases) {
        CAPTURE(c.lights);
        const auto state = SceneState(c.lightMode);
        const Drawn shaded = DrawGameSceneOnce(*state, true);
        const Drawn fixed = DrawGameSceneOnce(*state, false);
        REQUIRE(shaded.pixels.size() == size_t(kWidth) * kHeight);
        REQUIRE(fixed.pixels.size() == shaded.pixels.size());
        // The models' programs were made and used; without pixel shader 2.0 none were.
        CHECK(shaded.shaderObjects > 2);
        CHECK(fixed.shaderObjects == 0);
        const Comparison result = Compare(shaded.pixels, fixed.pixels);
        CAPTURE(result.largest);
        CAPTURE(result.worstX);
        CAPTURE(result.worstY);
        CAPTURE(result.edges);
        // The table fills most of the screen.
        CHECK(result.drawn > kWidth * kHeight / 3);
        CHECK(result.over == 0);
        CHECK(result.edges <= kWidth * kHeight / 10000);
    }
}
