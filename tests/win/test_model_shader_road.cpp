// Models through the shader road under Wine: the same lit, fogged, vertex-coloured
// scene of a rigid dome and a skinned strip drawn by DrawModel once with the pack's
// programs and once on a device without pixel shader 2.0 (fixed function from the
// buffers, CPU skinning), read back and compared channel by channel.
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/graphics/device_light_state.h"
#include "engine/graphics/draw_3d.h"
#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/shader_pack.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"
#include "engine/model/model_draw.h"
#include "engine/model/mqo_writer.h"
#include "support/file_fixtures.h"
#include "support/model_fixtures.h"
#include "win/graphics_win_support.h"
#include "win/model_draw_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "model shader road test";
constexpr int kWidth = 320, kHeight = 240;
constexpr int kTolerance = 3;  // per channel, as in the pack's own drawing tests

// A dome bulging towards the camera, one vertex colour per corner, a specular material.
std::string DomeModel() {
    // Builds an 81-vertex grid with 64 quad faces and returns it as mqo text, so the test needs no
    // asset on disk beforehand.
    mqo::Document d;
    mqo::MaterialDesc m("dome");
    m.color[0] = 0.9f, m.color[1] = 0.8f, m.color[2] = 0.7f;
    m.diffuse = 0.9f, m.ambient = 0.3f, m.specular = 0.6f, m.power = 12;
    d.materials = {m};
    mqo::ObjectDesc o;
    o.name = "dome";
    const int side = 9;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            // Both coordinates run from -0.8 to 0.8 in steps of 0.2. Before the negation, depth is
            // about 0.26 at the centre, where the root is 1.14, and about 0.56 at the corners,
            // where 1.3 - 1.28 leaves 0.02. The clamp keeps the root real if the grid is ever
            // widened.
            float x = -0.8f + 1.6f * float(i) / (side - 1), y = -0.8f + 1.6f * float(j) / (side - 1);
            // The file stores z negated.
            o.vertices.push_back({x, y, -(0.6f - 0.3f * std::sqrt(std::max(0.0f, 1.3f - x * x - y * y)))});
        }
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i) {
            // Rows are stored one after another, so the neighbour below is side entries on: for i
            // = 2, j = 1 the quad is 11, 12, 21, 20. Both loops stop one short of side, so i + 1
            // and j + 1 stay inside the grid.
            int a = j * side + i;
            std::vector<uint32_t> colors;
            // All four corners of a face get the same value, so colour changes from face to face.
            // The byte at bit 16 goes from 60 to 200 with i and the one at bit 8 from 200 down to
            // 95 with j; both must stay within 0 to 255 or they would spill into the next channel.
            for (int k = 0; k < 4; ++k) colors.push_back(0xFF000000u | uint32_t(60 + 20 * i) << 16 | uint32_t(200 - 15 * j) << 8 | 180u);
            o.faces.push_back({{a, a + 1, a + side + 1, a + side}, 0, {}, colors});
        }
    d.objects = {o};
    return mqo::WriteDocument(d);
}

// The dome and the skinned strip, loaded and ready for the device.
struct DomeAndStrip {
    int dome;
    int strip;
};
// Call it only while a GraphicsEngine is alive. The caller owns both handles and deletes them
// before that engine goes out of scope.
DomeAndStrip LoadDomeAndStrip() {
    REQUIRE(fixtures::WriteFileBytes("dome.mqo", fixtures::ToBytes(DomeModel())));
    const int dome = LoadModel("dome.mqo");
    REQUIRE(dome >= 0);
    const int strip = fixtures::MakeSkinnedStripModel();
    REQUIRE(strip >= 0);
    // The strip comes from a fixture instead of LoadModel, so its graphics setup is requested
    // explicitly. The call takes the handle of the model's base, not that of the model.
    REQUIRE(SetupModelBaseGraphics(GetModelRecord(strip)->base->handle) == 0);
    return {dome, strip};
}

// Renders one frame on a fresh engine and returns its pixels row by row, kWidth * kHeight of them.
// Two calls thus give pictures that can be compared index by index.
std::vector<uint32_t> DrawScene(bool shaders) {
    // The override has to be in place before the engine is constructed, because the choice of road
    // is already checked right after construction.
    if (!shaders) SetShaderCapsForTesting(0, 0xFFFF0104);
    std::vector<uint32_t> out;
    {
        GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
        REQUIRE(engine.ok);
        // Without this check both calls could end up on the same road, and the comparison would
        // pass while proving nothing.
        CHECK(TestRenderer().stateCache.shadersInUse == (shaders ? 1 : 0));
        REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
        const auto [dome, strip] = LoadDomeAndStrip();
        StartModelFrame();
        SetDeviceAmbient(0xFF202020);
        REQUIRE(AddPointLight(0.6f, 0.5f, -0.5f, 10, 0.8f, 0.3f, 0) >= 0);
        REQUIRE(AddDirectionalLight(-0.3f, -0.4f, 1) >= 0);
        REQUIRE(SetFogEnable(1) == 0);
        REQUIRE(SetFogMode(3) == 0);
        REQUIRE(SetFogColor(90, 110, 140) == 0);
        REQUIRE(SetFogStartEnd(0.2f, 1.2f) == 0);
        CHECK(DrawModel(dome) == 0);
        CHECK(DrawModel(strip) == 0);
        if (shaders) CHECK(CountShaderPackObjects() > 2);  // the model's programs were made and used
        DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
        REQUIRE(p.ok);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) out.push_back(Rgb(p, x, y));
        DeleteModel(dome);
        DeleteModel(strip);
    }
    // Reset only after the block has destroyed the engine, so that the next engine starts without
    // the override.
    SetShaderCapsForTesting(0, 0);
    return out;
}

// Eight lights of every kind, dim enough that all of them together stay below white.
struct LightCase {
    uint32_t type;  // 1 point, 2 spot, 3 directional
    Vec3 position, direction;
    float red, green, blue;
};
// The order matters because each picture uses a prefix of the table: the first three entries
// already cover point, directional and spot. Fields a kind does not use are left zero.
const LightCase kLights[8] = {
    {1, {0.6f, 0.5f, -0.5f}, {0, 0, 0}, 0.35f, 0.20f, 0.10f},
    {3, {0, 0, 0}, {-0.3f, -0.4f, 1.0f}, 0.10f, 0.25f, 0.30f},
    {2, {-0.5f, 0.4f, -0.8f}, {0.4f, -0.3f, 1.0f}, 0.30f, 0.30f, 0.05f},
    {1, {-0.6f, -0.6f, -0.4f}, {0, 0, 0}, 0.05f, 0.30f, 0.20f},
    {3, {0, 0, 0}, {0.5f, 0.2f, 1.0f}, 0.20f, 0.05f, 0.25f},
    {2, {0.5f, -0.5f, -0.9f}, {-0.4f, 0.5f, 1.0f}, 0.25f, 0.15f, 0.30f},
    {1, {0.0f, 0.8f, -0.3f}, {0, 0, 0}, 0.15f, 0.25f, 0.05f},
    {3, {0, 0, 0}, {0.0f, 0.6f, 1.0f}, 0.10f, 0.10f, 0.20f},
};

// Creates the light through the ordinary calls, then overwrites its record with the table's
// values. A spot starts out as a point light, which gives it position, range and attenuation, and
// is then switched to type 2.
int AddCaseLight(const LightCase& c) {
    const int handle = c.type == 3 ? AddDirectionalLight(c.direction.x, c.direction.y, c.direction.z)
                                   : AddPointLight(c.position.x, c.position.y, c.position.z, 10, 0.7f, 0.4f, 0);
    LightHandleRecord* r = GetLightData(handle);
    REQUIRE(r);
    DeviceLight& l = r->light;
    l.type = c.type;
    if (c.type == 2) {
        l.direction = c.direction;
        // In Direct3D's spotlight model these are full cone angles in radians: full strength
        // within 0.25 of the axis, fading to nothing at 0.55. Theta must not exceed phi.
        l.theta = 0.5f, l.phi = 1.1f, l.falloff = 1.0f;
    }
    const float rgb[3] = {c.red, c.green, c.blue};
    for (int i = 0; i < 3; ++i) l.diffuse[i] = rgb[i], l.specular[i] = rgb[i], l.ambient[i] = 0.02f;
    // The fields were written directly, not through a setter, so both the record and the light set
    // are marked as changed by hand.
    r->changed = 1;
    TestRenderer().lights.lightsChanged = 1;
    return handle;
}

// The dome and the strip lit by the first 0 to 8 lights of the table, one picture each.
std::vector<std::vector<uint32_t>> DrawLightCounts(bool shaders) {
    if (!shaders) SetShaderCapsForTesting(0, 0xFFFF0104);
    std::vector<std::vector<uint32_t>> out;
    {
        GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
        REQUIRE(engine.ok);
        CHECK(TestRenderer().stateCache.shadersInUse == (shaders ? 1 : 0));
        REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
        const auto [dome, strip] = LoadDomeAndStrip();
        // With the default light off, the picture for count 0 shows the scene without any light
        // source, and the table alone decides what is lit.
        REQUIRE(EnableDefaultLight(0) == 0);
        for (int count = 0; count <= 8; ++count) {
            StartModelFrame();
            SetDeviceAmbient(0xFF181818);
            std::vector<int> handles;
            for (int i = 0; i < count; ++i) handles.push_back(AddCaseLight(kLights[i]));
            CHECK(DrawModel(dome) == 0);
            CHECK(DrawModel(strip) == 0);
            // The value is an index, not a count: -1 with no lights, 7 with all eight.
            CHECK(TestRenderer().deviceLights.highestEnabled == count - 1);
            DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
            REQUIRE(p.ok);
            std::vector<uint32_t> picture;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) picture.push_back(Rgb(p, x, y));
            out.push_back(picture);
            // Each pass adds its lights from the start of the table, so the previous ones must go
            // first or they would pile up and break the index check above.
            for (int h : handles) REQUIRE(DeleteLightHandle(h) == 0);
        }
        DeleteModel(dome);
        DeleteModel(strip);
    }
    SetShaderCapsForTesting(0, 0);
    return out;
}

// over counts pixels beyond kTolerance, largest is the worst channel difference found, and drawn
// counts pixels of the second picture that are not black.
struct Difference {
    int over, largest, drawn;
};

// A pixel is judged by its worst channel: 0x405060 against 0x42505A differs by 2, 0 and 6, so it
// counts once in over. The casts to int let the subtraction go negative before abs.
Difference Compare(const std::vector<uint32_t>& shaded, const std::vector<uint32_t>& fixed) {
    Difference d{0, 0, 0};
    for (size_t i = 0; i < shaded.size() && i < fixed.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int(shaded[i] >> shift & 0xFF) - int(fixed[i] >> shift & 0xFF)));
        d.largest = std::max(d.largest, worst);
        d.over += worst > kTolerance;
        d.drawn += fixed[i] != 0;
    }
    return d;
}

}  // namespace

TEST_CASE("DrawModel lit by 0 to 8 lights of mixed kinds draws the same through the shader road and fixed function") {
    const auto shaded = DrawLightCounts(true), fixed = DrawLightCounts(false);
    REQUIRE(shaded.size() == 9);
    REQUIRE(fixed.size() == 9);
    for (int count = 0; count <= 8; ++count) {
        CAPTURE(count);
        const Difference d = Compare(shaded[size_t(count)], fixed[size_t(count)]);
        CAPTURE(d.largest);
        // More than 19200 pixels must be non-black, so two empty pictures cannot pass as equal.
        CHECK(d.drawn > kWidth * kHeight / 4);
        CHECK(d.over == 0);
        // Each light added changes the picture: none of them is dropped on either road.
        if (count > 0) CHECK(Compare(fixed[size_t(count)], fixed[size_t(count - 1)]).over > 0);
    }
}

TEST_CASE("DrawModel through the shader road draws what the fixed-function and software roads draw") {
    std::vector<uint32_t> shaded = DrawScene(true), fixed = DrawScene(false);
    // The loop indexes both pictures by the size of the first, so equal sizes are a precondition
    // here.
    REQUIRE(shaded.size() == fixed.size());
    int over = 0, largest = 0, drawn = 0;
    for (size_t i = 0; i < shaded.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int(shaded[i] >> shift & 0xFF) - int(fixed[i] >> shift & 0xFF)));
        largest = std::max(largest, worst);
        over += worst > kTolerance;
        drawn += fixed[i] != 0;
    }
    CAPTURE(largest);
    CHECK(drawn > kWidth * kHeight / 4);
    // Not one pixel may exceed the tolerance; the captured largest shows on failure how far off
    // the worst one was.
    CHECK(over == 0);
}
