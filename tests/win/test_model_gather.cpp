// Repeated rigid models gathered into few device draws, under Wine: copies of a
// two-material coin, each with its own world matrix, lit and fogged, drawn on
// the shader road and by fixed function; the picture read back against the same
// frame drawn one device draw a mesh (gathering off), and the device's draws
// counted. Scenes with a 2D box or a translucent model between the copies show
// that what is drawn between them keeps its place. Then single frames of
// different shapes sharing a material (counter digits), among frames of a
// second material, go in a device draw per material.
#include <doctest/doctest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/graphics.h"
#include "engine/graphics/device_light_state.h"
#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"
#include "engine/model/mqo_writer.h"
#include "support/file_fixtures.h"
#include "support/model_fixtures.h"
#include "win/graphics_win_support.h"
#include "win/model_draw_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "model gather test";
constexpr int kWidth = 320, kHeight = 240;
constexpr int kCopies = 60;

// A coin: a 12-sided disc of radius 1 and height 0.3 about z, its faces of one
// material and its rim of another (two meshes a copy), both lit with highlights.
std::string CoinModel() {
    mqo::Document d;
    mqo::MaterialDesc face("face"), rim("rim");
    face.color[0] = 1, face.color[1] = 0.8f, face.color[2] = 0.2f;
    face.diffuse = 0.8f, face.ambient = 0.4f, face.specular = 0.7f, face.power = 10;
    rim.color[0] = 0.3f, rim.color[1] = 0.5f, rim.color[2] = 1;
    rim.diffuse = 0.9f, rim.ambient = 0.3f, rim.emissive = 0.1f;
    d.materials = {face, rim};
    mqo::ObjectDesc o;
    o.name = "coin";
    const int sides = 12;
    for (int i = 0; i < sides; ++i) {
        const float a = float(i) * 6.2831853f / sides;
        o.vertices.push_back({std::cos(a), std::sin(a), 0.15f});
        o.vertices.push_back({std::cos(a), std::sin(a), -0.15f});
    }
    for (int i = 0; i < sides; ++i) {
        const int j = (i + 1) % sides;
        o.faces.push_back({{2 * i, 2 * j, 2 * j + 1, 2 * i + 1}, 1, {}, {}});
    }
    for (int i = 1; i + 1 < sides; ++i) {
        o.faces.push_back({{0, 2 * i, 2 * i + 2}, 0, {}, {}});
        o.faces.push_back({{1, 2 * i + 3, 2 * i + 1}, 0, {}, {}});
    }
    d.objects = {o};
    return mqo::WriteDocument(d);
}

// The copies overlap on screen at different depths, each turned its own way;
// every seventh is squashed along one axis (normals then turn unlike positions).
void PlaceCopies(const std::vector<int>& coins) {
    for (int i = 0; i < int(coins.size()); ++i) {
        const float x = -0.85f + float(i % 10) * 0.19f, y = -0.8f + float(i / 10) * 0.3f;
        const float z = 0.25f + 0.5f * float((i * 7) % 11) / 10.0f;
        REQUIRE(SetModelPosition(coins[size_t(i)], x, y, z) == 0);
        REQUIRE(SetModelRotation(coins[size_t(i)], 0.3f * float(i % 5) - 0.6f, 0.21f * float(i % 7), 0.1f * float(i)) == 0);
        const float s = 0.13f;
        GetModelRecord(coins[size_t(i)])->scale = i % 7 == 3 ? Vec3{s * 1.6f, s * 0.7f, s} : Vec3{s, s, s};
    }
}

// Translucent squares (one material, alpha blended) in front of everything,
// overlapping: their copies keep their order among themselves.
void WritePanes() {
    mqo::Document squares;
    mqo::MaterialDesc m("glass");
    m.color[0] = 0.2f, m.color[1] = 1, m.color[2] = 0.4f;
    m.diffuse = 0, m.ambient = 0, m.emissive = 1;
    squares.materials = {m};
    squares.objects = {fixtures::SquareObject("pane", 0)};
    REQUIRE(fixtures::WriteFileBytes("pane.mqo", fixtures::ToBytes(mqo::WriteDocument(squares))));
}

std::vector<int> LoadPanes() {
    std::vector<int> glass{LoadModel("pane.mqo")};
    REQUIRE(glass[0] >= 0);
    for (int i = 1; i < 4; ++i) glass.push_back(DuplicateModel(glass[0]));
    for (int i = 0; i < 4; ++i) {
        ModelHandleRecord* r = GetModelRecord(glass[size_t(i)]);
        r->meshes[0].blendMode = 1;
        r->meshes[0].opacity = 140;
        r->scale = {0.35f, 0.35f, 1};
        REQUIRE(SetModelPosition(glass[size_t(i)], -0.6f + 0.3f * float(i), -0.5f + 0.2f * float(i), 0.1f) == 0);
    }
    return glass;
}

void SetUpLightsAndFog() {
    REQUIRE(AddPointLight(0.5f, 0.6f, -0.4f, 10, 0.8f, 0.3f, 0) >= 0);
    REQUIRE(AddDirectionalLight(-0.3f, -0.4f, 1) >= 0);
    REQUIRE(SetFogEnable(1) == 0);
    REQUIRE(SetFogMode(3) == 0);
    REQUIRE(SetFogColor(60, 70, 90) == 0);
    REQUIRE(SetFogStartEnd(0.1f, 1.1f) == 0);
}

// What a scene draws: copies, and something else between them.
enum class Between { kNothing,
                     kBox,
                     kTranslucent,
                     kViewMoved,
                     kLightingOff };

struct Frame {
    std::vector<uint32_t> pixels;
    uint64_t draws;
};

// The frame read back, with the device draws made since `before`.
Frame FinishFrame(uint64_t before) {
    Frame f;
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
    f.draws = GetDeviceDrawCallCountForTest() - before;
    REQUIRE(p.ok);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) f.pixels.push_back(Rgb(p, x, y));
    return f;
}

Frame DrawScene(const std::vector<int>& coins, const std::vector<int>& glass, Between between) {
    StartModelFrame();
    SetDeviceAmbient(0xFF303030);
    const uint64_t before = GetDeviceDrawCallCountForTest();
    for (int i = 0; i < int(coins.size()); ++i) {
        if (i == int(coins.size()) / 2 && between == Between::kBox) {
            // A 2D box over the middle of the screen, no depth test: later copies cover it, earlier ones not.
            REQUIRE(DrawFilledBox(100, 60, 220, 180, PackColor(200, 40, 160)) == 0);
        }
        if (i == int(coins.size()) / 2 && between == Between::kTranslucent)
            for (int g : glass) CHECK(DrawModel(g) == 0);
        if (i == int(coins.size()) / 2 && between == Between::kViewMoved) {
            // The camera moves: the copies before it stay where the old view put them.
            Matrix4x4 view;
            MakeIdentityMatrix(&view);
            view.m[3][0] = 0.07f, view.m[3][1] = -0.05f;
            SetViewTransform(&view);
        }
        if (i == int(coins.size()) / 2 && between == Between::kLightingOff) SetLightingSwitch(0);
        CHECK(DrawModel(coins[size_t(i)]) == 0);
    }
    return FinishFrame(before);
}

// Pixels whose channels differ from the reference by more than `tolerance`.
int PixelsApart(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance) {
    int apart = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int(a[i] >> shift & 0xFF) - int(b[i] >> shift & 0xFF)) > tolerance) {
                ++apart;
                break;
            }
    return apart;
}

// The frame drawn one device draw a mesh and then gathered: `oneByOne` draws, at most
// `gathered`, the same picture (every pixel within 2 per channel: gathered vertices are
// moved on the CPU instead of the device, so the last bits of a position or a colour may
// round the other way), and more than `drawn` pixels not black.
template <typename Draw>
void CheckGatheredAsOneByOne(Draw draw, uint64_t oneByOne, uint64_t gathered, int drawn) {
    SetMeshGatheringForTest(0);
    const Frame reference = draw();
    SetMeshGatheringForTest(1);
    const Frame together = draw();
    CHECK(reference.draws == oneByOne);
    CHECK(together.draws <= gathered);
    CHECK(PixelsApart(reference.pixels, together.pixels, 2) == 0);
    CHECK(PixelsApart(reference.pixels, std::vector<uint32_t>(reference.pixels.size(), 0), 0) > drawn);
}

// Runs `body` in a started engine drawing through the shader pack's programs, then in one on a
// device without pixel shader 2.0 (fixed function).
template <typename Body>
void OnBothRoads(Body body) {
    for (const bool shaders : {true, false}) {
        CAPTURE(shaders);
        if (!shaders) SetShaderCapsForTesting(0, 0xFFFF0104);
        {
            GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
            REQUIRE(engine.ok);
            REQUIRE(TestRenderer().stateCache.shadersInUse == (shaders ? 1 : 0));
            body();
        }
        SetShaderCapsForTesting(0, 0);
    }
}

}  // namespace

TEST_CASE("copies of a rigid model draw in a handful of device draws and look as drawn one by one") {
    REQUIRE(fixtures::WriteFileBytes("coin.mqo", fixtures::ToBytes(CoinModel())));
    WritePanes();

    OnBothRoads([&] {
        std::vector<int> coins{LoadModel("coin.mqo")};
        REQUIRE(coins[0] >= 0);
        for (int i = 1; i < kCopies; ++i) coins.push_back(DuplicateModel(coins[0]));
        PlaceCopies(coins);
        const std::vector<int> glass = LoadPanes();
        SetUpLightsAndFog();

        struct Case {
            const char* name;
            Between between;
            uint64_t oneByOne;  // device draws a mesh each
            uint64_t gathered;  // at most, gathered
        };
        const Case kCases[] = {
            {"copies alone", Between::kNothing, 2 * kCopies, 2},
            // Each half of the copies in two draws, the box between.
            {"a 2D box between", Between::kBox, 2 * kCopies + 1, 5},
            // The panes overlap: drawn in their order. The first model after one of
            // another material draws alone (the stage count's sampler reset lies
            // between it and the next), so each run takes one draw more.
            {"translucent panes between", Between::kTranslucent, 2 * kCopies + 4, 8},
            // State changes that draw no 2D batch: each half in two draws.
            {"the view moved between", Between::kViewMoved, 2 * kCopies, 4},
            {"lighting switched off between", Between::kLightingOff, 2 * kCopies, 4},
        };
        for (const Case& c : kCases) {
            const std::string name = c.name;
            CAPTURE(name);
            // Coins drawn, the box or the panes seen: a tenth of the screen at least.
            CheckGatheredAsOneByOne([&] { return DrawScene(coins, glass, c.between); }, c.oneByOne, c.gathered,
                                    kWidth * kHeight / 10);
        }
        for (int g : glass) DeleteModel(g);
        for (int coin : coins) DeleteModel(coin);
    });
}

namespace {

constexpr int kShapes = 5, kMarkShapes = 3, kDigits = 30;

// A counter's digits: frames 0 to 4 flat polygons of 3 to 7 corners (each its
// own mesh) of one material, frames 5 to 7 polygons of another, nearer the
// eye (no depth ties between them).
std::string CounterModel() {
    mqo::Document d;
    mqo::MaterialDesc digit("digit"), mark("mark");
    digit.color[0] = 1, digit.color[1] = 0.3f, digit.color[2] = 0.1f;
    digit.diffuse = 0.8f, digit.ambient = 0.4f, digit.emissive = 0.2f;
    mark.color[0] = 0.2f, mark.color[1] = 0.6f, mark.color[2] = 1;
    mark.diffuse = 0.7f, mark.ambient = 0.3f, mark.emissive = 0.3f;
    d.materials = {digit, mark};
    for (int f = 0; f < kShapes + kMarkShapes; ++f) {
        mqo::ObjectDesc o;
        o.name = "shape" + std::to_string(f);
        const int corners = 3 + f % kShapes;
        for (int i = 0; i < corners; ++i) {
            const float a = 0.4f * float(f) + float(i) * 6.2831853f / float(corners);
            o.vertices.push_back({std::cos(a), std::sin(a), f < kShapes ? 0.0f : -0.5f});
        }
        for (int i = 1; i + 1 < corners; ++i) o.faces.push_back({{0, i, i + 1}, f < kShapes ? 0 : 1, {}, {}});
        d.objects.push_back(o);
    }
    return mqo::WriteDocument(d);
}

// Each copy shows one frame: digit copies a shape of the first material in
// turn, every third copy also a mark of the second; the translucent panes in
// the middle when asked.
Frame DrawCounters(const std::vector<int>& digits, const std::vector<int>& glass, bool panes) {
    StartModelFrame();
    SetDeviceAmbient(0xFF303030);
    const uint64_t before = GetDeviceDrawCallCountForTest();
    for (int i = 0; i < kDigits; ++i) {
        if (i == kDigits / 2 && panes)
            for (int g : glass) CHECK(DrawModel(g) == 0);
        CHECK(DrawModelFrame(digits[size_t(i)], i % kShapes) == 0);
        if (i % 3 == 0) CHECK(DrawModelFrame(digits[size_t(i)], kShapes + i / 3 % kMarkShapes) == 0);
    }
    return FinishFrame(before);
}

}  // namespace

TEST_CASE("frames of different meshes sharing a material draw in a device draw per material, looking the same") {
    REQUIRE(fixtures::WriteFileBytes("counter.mqo", fixtures::ToBytes(CounterModel())));
    WritePanes();
    OnBothRoads([&] {
        std::vector<int> digits{LoadModel("counter.mqo")};
        REQUIRE(digits[0] >= 0);
        for (int i = 1; i < kDigits; ++i) digits.push_back(DuplicateModel(digits[0]));
        // A grid of 6 x 5, at different depths, each turned a little; the marks lie over their digits.
        for (int i = 0; i < kDigits; ++i) {
            const float x = -0.75f + float(i % 6) * 0.3f, y = -0.7f + float(i / 6) * 0.35f;
            REQUIRE(SetModelPosition(digits[size_t(i)], x, y, 0.25f + 0.05f * float(i % 11)) == 0);
            REQUIRE(SetModelRotation(digits[size_t(i)], 0.1f * float(i % 3), 0.15f * float(i % 4), 0.2f * float(i)) == 0);
            GetModelRecord(digits[size_t(i)])->scale = {0.12f, 0.12f, 0.12f};
        }
        const std::vector<int> glass = LoadPanes();
        SetUpLightsAndFog();
        const int frames = kDigits + (kDigits + 2) / 3;
        struct Case {
            const char* name;
            bool panes;
            uint64_t oneByOne;  // device draws a frame each
            uint64_t gathered;  // at most, gathered
        };
        const Case kCases[] = {
            // Both materials' frames interleaved: one device draw each.
            {"frames alone", false, uint64_t(frames), 2},
            // The panes in front of the later half: those frames must stay behind them, so the halves go
            // apart (two draws each), the panes in their place between (a draw each, as in the copies' case).
            {"translucent panes between", true, uint64_t(frames) + 4, 8},
        };
        for (const Case& c : kCases) {
            const std::string name = c.name;
            CAPTURE(name);
            CheckGatheredAsOneByOne([&] { return DrawCounters(digits, glass, c.panes); }, c.oneByOne,
                                    c.gathered, kWidth * kHeight / 20);
        }
        for (int g : glass) DeleteModel(g);
        for (int d : digits) DeleteModel(d);
    });
}
