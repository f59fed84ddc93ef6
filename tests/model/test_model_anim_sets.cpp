// Animation sets made by the converter, attached to a model through the test
// attach and evaluated: a DirectX model's keys and a PMD model's VMD motion
// move their frames (and a PMD bone its skinned vertices) as the keys say.
#include <doctest/doctest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/core/log.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "engine/model/model_testing.h"
#include "engine/model/pmd_writer.h"
#include "engine/model/x_format.h"
#include "engine/model/x_writer.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/model_fixtures.h"

using namespace fixtures;

namespace {

Vec3 Apply(const Matrix3x4& m, Vec3 v) {
    return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z + m.m[0][3],
            m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z + m.m[1][3],
            m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z + m.m[2][3]};
}

bool Near(Vec3 a, Vec3 b, float tolerance = 1e-4f) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

int FrameNamed(const ModelBaseRecord* base, const char* name) {
    for (int i = 0; i < base->frameCount; ++i)
        if (std::string(base->frames[i].name) == name) return i;
    return -1;
}

const ModelAnimSetBase* Sets(const ModelHandleRecord* r) { return static_cast<const ModelAnimSetBase*>(r->base->animSets); }

}  // namespace

TEST_CASE("an animated DirectX model, attached, moves its frame as the keys say") {
    StartedModelSystem started;
    xfile::Document d;
    xfile::FrameDesc root;
    root.name = "Root";
    xfile::FrameDesc arm;
    arm.name = "Arm";
    arm.hasMatrix = true;
    arm.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    root.children = {arm};
    d.frames = {root};
    const float h = 0.70710678f;
    xfile::AnimationDesc a{"", "Arm", {}};
    // Translation from (0, 0, 0) to (4, 0, 0) over times 0 to 10; a quarter turn
    // about z (conjugate-form keys: the file's (w, x, y, z) with w = cos) at 10.
    a.keys.push_back({xfile::kKeyPosition, {0, 10}, {{0, 0, 0}, {4, 0, 0}}});
    a.keys.push_back({xfile::kKeyRotation, {0, 10}, {{1, 0, 0, 0}, {h, 0, 0, -h}}});
    d.animationSets = {{"Move", {a}}};
    REQUIRE(WriteFileBytes("animated.x", ToBytes(xfile::WriteDocument(d, xfile::Form::kText))));
    const int model = LoadModel("animated.x");
    std::remove("animated.x");
    REQUIRE(model >= 0);
    ModelHandleRecord* r = GetModelRecord(model);
    REQUIRE(r->base->animSetCount == 1);
    const int armFrame = FrameNamed(r->base, "Arm");
    REQUIRE(armFrame >= 0);
    REQUIRE(Sets(r)[0].frameCount == 1);
    CHECK(Sets(r)[0].frames[0].frameIndex == armFrame);

    // Unattached, the frame sits at its rest place.
    UpdateModelMatrices(r);
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {0, 0, 0}), {1, 2, 3}));
    const int slot = AttachModelAnimationForTest(model, &Sets(r)[0], 5.0f, 1.0f);
    REQUIRE(slot >= 0);
    UpdateModelMatrices(r);
    // Halfway: at (2, 0, 0), an eighth turn about z.
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {0, 0, 0}), {2, 0, 0}));
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {1, 0, 0}), {2 + h, h, 0}));
    REQUIRE(SetModelAnimationTimeForTest(model, slot, 10.0f) == 0);
    UpdateModelMatrices(r);
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {0, 0, 0}), {4, 0, 0}));
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {1, 0, 0}), {4, 1, 0}));
    CHECK(DeleteModel(model) == 0);
}

TEST_CASE("a PMD model's VMD motion, attached, turns its bone and the skinned vertices with it") {
    StartedModelSystem started;
    pmd::ModelDesc m;
    m.vertices.resize(3);
    m.vertices[0].position = {0, 0, 0};
    m.vertices[1].position = {1, 0, 0};
    m.vertices[2].position = {1, 2, 0};
    m.vertices[2].bone0 = m.vertices[2].bone1 = 1;
    m.indices = {0, 2, 1};
    m.materials.resize(1);
    m.materials[0].indexCount = 3;
    m.bones = {{"root", 0xFFFF, 0, {0, 0, 0}}, {"arm", 0, 0, {0, 1, 0}}};
    pmd::MotionDesc motion;
    const float h = 0.70710678f;
    pmd::BoneKeyDesc still, turned;
    still.bone = turned.bone = "arm";
    turned.frame = 10;
    turned.rotation = {0, 0, h, h};  // a quarter turn about z
    turned.position = {3, 0, 0};
    motion.boneKeys = {still, turned};
    REQUIRE(WriteFileBytes("bender.pmd", ToBytes(pmd::WritePmd(m))));
    REQUIRE(WriteFileBytes("bender000.vmd", ToBytes(pmd::WriteVmd(motion))));
    const int model = LoadModel("bender.pmd");
    std::remove("bender.pmd");
    std::remove("bender000.vmd");
    REQUIRE(model >= 0);
    ModelHandleRecord* r = GetModelRecord(model);
    REQUIRE(r->base->animSetCount == 1);
    const int arm = FrameNamed(r->base, "arm");
    REQUIRE(arm >= 0);
    REQUIRE(r->base->skinBoneCount >= 1);
    int armBone = -1;
    for (int i = 0; i < r->base->skinBoneCount; ++i)
        if (r->base->skinBones[i].boneFrame == arm) armBone = i;
    REQUIRE(armBone >= 0);

    const int slot = AttachModelAnimationForTest(model, &Sets(r)[0], 0.0f, 1.0f);
    REQUIRE(slot >= 0);
    const float root2 = std::sqrt(2.0f);
    struct Case {
        float time;
        Vec3 origin, vertex;  // the bone's place, and where vertex (1, 2, 0) goes
    } cases[] = {
        {0, {0, 1, 0}, {1, 2, 0}},
        // Moved by (3, 0, 0) and turned a quarter about z: (1, 1) from the bone becomes (-1, 1).
        {10, {3, 1, 0}, {2, 2, 0}},
        // Halfway: moved by 1.5, turned an eighth: (1, 1) becomes (0, root 2).
        {5, {1.5f, 1, 0}, {1.5f, 1 + root2, 0}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.time);
        REQUIRE(SetModelAnimationTimeForTest(model, slot, c.time) == 0);
        UpdateModelMatrices(r);
        CHECK(Near(Apply(r->frames[arm].worldMatrix, {0, 0, 0}), c.origin, 1e-3f));
        CHECK(Near(Apply(r->skinBoneMatrices[armBone], {1, 2, 0}), c.vertex, 1e-3f));
    }
    CHECK(DeleteModel(model) == 0);
}
