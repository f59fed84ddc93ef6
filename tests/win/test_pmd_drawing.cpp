// A PMD model with a VMD motion drawn on the Direct3D device under Wine: the
// motion's bone turns the skinned square, read back from the draw target at
// three times of the motion.
#include <doctest/doctest.h>

#include <cstdio>

#include "engine/graphics/device_values.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "engine/model/model_draw.h"
#include "testing/model/model_testing.h"
#include "engine/model/pmd_writer.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "win/graphics_win_support.h"
#include "win/model_draw_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "PMD model drawing test";
constexpr int kWidth = 640, kHeight = 480;

bool White(int x, int y) {
    DrawTargetPixels p = ReadDrawTarget(IntRect{x, y, x + 1, y + 1});
    REQUIRE(p.ok);
    int r, g, b, a;
    GetColorFromFormatValue(&p.format, p.At(0, 0), &r, &g, &b, &a);
    return r == 255 && g == 255 && b == 255;
}

// A square from (0.2, 0.2) to (0.8, 0.8) at depth 0.5, wholly on bone "arm"
// (at the origin, under "root"), both windings so either side shows.
pmd::ModelDesc Square() {
    pmd::ModelDesc m;
    const float corners[4][2] = {{0.2f, 0.2f}, {0.8f, 0.2f}, {0.8f, 0.8f}, {0.2f, 0.8f}};
    for (const auto& c : corners) {
        pmd::VertexDesc v;
        v.position = {c[0], c[1], 0.5f};
        v.bone0 = v.bone1 = 1;
        m.vertices.push_back(v);
    }
    m.indices = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    pmd::MaterialDesc white;
    white.indexCount = 12;
    m.materials = {white};
    m.bones = {{"root", 0xFFFF, 0, {0, 0, 0}}, {"arm", 0, 0, {0, 0, 0}}};
    return m;
}

}  // namespace

TEST_CASE("a VMD motion turns a PMD model's skinned square where its keys say") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    // Frame 0 no turn, frame 10 a half turn about z: at 5 a quarter turn.
    pmd::MotionDesc motion;
    pmd::BoneKeyDesc start, end;
    start.bone = end.bone = "arm";
    end.frame = 10;
    end.rotation = {0, 0, 1, 0};
    motion.boneKeys = {start, end};
    REQUIRE(fixtures::WriteFileBytes("turner.pmd", fixtures::ToBytes(pmd::WritePmd(Square()))));
    REQUIRE(fixtures::WriteFileBytes("turner000.vmd", fixtures::ToBytes(pmd::WriteVmd(motion))));
    const int model = LoadModel("turner.pmd");
    std::remove("turner.pmd");
    std::remove("turner000.vmd");
    REQUIRE(model >= 0);
    ModelHandleRecord* r = GetModelRecord(model);
    REQUIRE(r->base->animSetCount == 1);
    const int slot = AttachModelAnimation(model, 0, 1);
    REQUIRE(slot >= 0);

    const int upperRight[2] = {kWidth * 3 / 4, kHeight / 4}, upperLeft[2] = {kWidth / 4, kHeight / 4};
    const int lowerLeft[2] = {kWidth / 4, kHeight * 3 / 4}, lowerRight[2] = {kWidth * 3 / 4, kHeight * 3 / 4};
    struct Case {
        float time;
        const int* lit;  // the quadrant the square covers
    } cases[] = {{0, upperRight}, {5, upperLeft}, {10, lowerLeft}};
    for (const Case& c : cases) {
        CAPTURE(c.time);
        REQUIRE(SetModelAnimationTime(model, slot, c.time) == 0);
        StartModelFrame();
        SetLightingSwitch(0);  // the white vertex colour as it is
        CHECK(DrawModel(model) == 0);
        for (const int* q : {upperRight, upperLeft, lowerLeft, lowerRight}) {
            CAPTURE(q[0]);
            CAPTURE(q[1]);
            CHECK(White(q[0], q[1]) == (q == c.lit));
        }
    }
    CHECK(DeleteModel(model) == 0);
}
