// Animation sets made by the converter, attached to a model through the public
// animation calls and evaluated: a DirectX model's keys and a PMD model's VMD
// motion move their frames (and a PMD bone its skinned vertices, a morph its
// shaped vertices) as the keys say; slots blend by rate; bad calls are refused.
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "engine/model/model_draw.h"
#include "engine/model/om1_writer.h"
#include "testing/model/model_testing.h"
#include "engine/model/pmd_writer.h"
#include "engine/model/x_format.h"
#include "engine/model/x_writer.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/model_fixtures.h"

using namespace pusher_engine;

using namespace fixtures;

namespace {

// Builds small models from descriptions, writes them to files in the working directory, loads them
// and compares evaluated positions with ones worked out by hand. The usual path is attach a set to
// get a slot, set that slot's time, call UpdateModelMatrices, then read a frame's world matrix or
// a skin bone's matrix; readings are taken after that update because it is what brings the
// matrices up to date. Shaped vertices need ApplyModelShapes as well. The points go through the
// matrices as column vectors, with the translation in the fourth column. The refusal test relies
// on the log file too, counting its lines around a call.
Vec3 Apply(const Matrix3x4& m, Vec3 v) {
    return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z + m.m[0][3],
            m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z + m.m[1][3],
            m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z + m.m[2][3]};
}

// Compares axis by axis with an absolute tolerance, so the allowed error does not grow with the
// size of the coordinates. A NaN on any axis makes its comparison false, so a broken matrix fails
// the check.
bool Near(Vec3 a, Vec3 b, float tolerance = 1e-4f) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// Gives the index of the first frame with that name, or -1 when there is none. Callers must rule
// out -1 before using the result as an index into the frames.
int FrameNamed(const ModelBaseRecord* base, const char* name) {
    for (int i = 0; i < base->frameCount; ++i)
        if (std::string(base->frames[i].name) == name) return i;
    return -1;
}

// The set array belongs to the base that the model handle refers to. Index it only below
// animSetCount; the cast carries no length.
const ModelAnimSetBase* Sets(const ModelHandleRecord* r) { return static_cast<const ModelAnimSetBase*>(r->base->animSets); }

// Reads the whole log again and counts line ends, so a last line without one would not count.
// Callers compare two readings, which makes lines logged earlier harmless.
int LogLines() {
    const std::string text = ReadFileText("Log.txt");
    return int(std::count(text.begin(), text.end(), '\n'));
}

// One frame "Arm" at the origin and two sets that each hold it at one place
// from time 0 to 10: "Right" at (2, 0, 0), "Up" at (0, 4, 0).
int LoadTwoSetModel() {
    xfile::Document d;
    xfile::FrameDesc arm;
    arm.name = "Arm";
    d.frames = {arm};
    // Both animations name the same frame, so two attached slots compete for it and their rates
    // decide the result.
    xfile::AnimationDesc right{"", "Arm", {}}, up{"", "Arm", {}};
    // Two equal keys keep the place constant over the whole range, so blend results depend on the
    // rates and not on the time chosen.
    right.keys.push_back({xfile::kKeyPosition, {0, 10}, {{2, 0, 0}, {2, 0, 0}}});
    up.keys.push_back({xfile::kKeyPosition, {0, 10}, {{0, 4, 0}, {0, 4, 0}}});
    // The order here fixes the set numbers the tests use: 0 is "Right" and 1 is "Up", and 2 is the
    // first number past the end.
    d.animationSets = {{"Right", {right}}, {"Up", {up}}};
    REQUIRE(WriteFileBytes("two.x", ToBytes(xfile::WriteDocument(d, xfile::Form::kText))));
    const int model = LoadModel("two.x");
    // Removed before the handle is checked, since a failed REQUIRE leaves the function and would
    // leave the file behind.
    std::remove("two.x");
    REQUIRE(model >= 0);
    return model;
}

}  // namespace

TEST_CASE("an animated DirectX model, attached, moves its frame as the keys say") {
    StartedModelSystem started;
    xfile::Document d;
    xfile::FrameDesc root;
    root.name = "Root";
    xfile::FrameDesc arm;
    arm.name = "Arm";
    arm.hasMatrix = true;
    // The file's matrix is written with its translation in the last row, (1, 2, 3), while the
    // loaded matrix has it in the last column. A rest place away from the origin and from the
    // keyed places lets the test tell rest from animation.
    arm.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    root.children = {arm};
    d.frames = {root};
    // Both the cosine and the sine of 45 degrees. It serves the quarter-turn key, because a
    // quaternion holds half the angle, and also the expected point after an eighth turn.
    const float h = 0.70710678f;
    xfile::AnimationDesc a{"", "Arm", {}};
    // Translation from (0, 0, 0) to (4, 0, 0) over times 0 to 10; a quarter turn
    // about z (conjugate-form keys: the file's (w, x, y, z) with w = cos) at 10.
    a.keys.push_back({xfile::kKeyPosition, {0, 10}, {{0, 0, 0}, {4, 0, 0}}});
    // The minus sign on z gives a turn from +x towards +y: at time 10 the point (1, 0, 0) must
    // land one unit up in y from the frame's place.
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
    // The set lists just the frames it animates, so Root has no entry; frameIndex leads from an
    // entry back to the model's own frame list.
    REQUIRE(Sets(r)[0].frameCount == 1);
    CHECK(Sets(r)[0].frames[0].frameIndex == armFrame);

    // Unattached, the frame sits at its rest place.
    UpdateModelMatrices(r);
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {0, 0, 0}), {1, 2, 3}));
    const int slot = AttachModelAnimationByName(model, "Move", 1.0f);
    REQUIRE(slot >= 0);
    CHECK(GetModelAnimationTime(model, slot) == 0.0f);
    CHECK(GetModelAnimationTotalTime(model, slot) == 10.0f);
    REQUIRE(SetModelAnimationTime(model, slot, 5.0f) == 0);
    CHECK(GetModelAnimationTime(model, slot) == 5.0f);
    UpdateModelMatrices(r);
    // Halfway: at (2, 0, 0), an eighth turn about z.
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {0, 0, 0}), {2, 0, 0}));
    // A second point is needed to see the rotation, as the origin shows only the translation. An
    // eighth turn takes (1, 0, 0) to (h, h, 0), and adding the place (2, 0, 0) gives (2 + h, h,
    // 0). The key's place replaces the rest place; it is not added to (1, 2, 3).
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {1, 0, 0}), {2 + h, h, 0}));
    REQUIRE(SetModelAnimationTime(model, slot, 10.0f) == 0);
    UpdateModelMatrices(r);
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {0, 0, 0}), {4, 0, 0}));
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {1, 0, 0}), {4, 1, 0}));
    // Back to an earlier time, then detached: the frame returns to its rest place.
    REQUIRE(SetModelAnimationTime(model, slot, 5.0f) == 0);
    UpdateModelMatrices(r);
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {0, 0, 0}), {2, 0, 0}));
    REQUIRE(DetachModelAnimation(model, slot) == 0);
    UpdateModelMatrices(r);
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {0, 0, 0}), {1, 2, 3}));
    // One unit along x from (1, 2, 3) with no turn left over, so detaching has undone the rotation
    // as well as the move.
    CHECK(Near(Apply(r->frames[armFrame].worldMatrix, {1, 0, 0}), {2, 2, 3}));
    // A freed slot reports -1, which cannot be mistaken for the 0 that a newly attached slot
    // reports.
    CHECK(GetModelAnimationTime(model, slot) == -1.0f);
    CHECK(DeleteModel(model) == 0);
}

TEST_CASE("a PMD model's VMD motion, attached, turns its bone and the skinned vertices with it") {
    StartedModelSystem started;
    pmd::ModelDesc m;
    m.vertices.resize(3);
    m.vertices[0].position = {0, 0, 0};
    m.vertices[1].position = {1, 0, 0};
    m.vertices[2].position = {1, 2, 0};
    // Both bone entries name the arm, so however the weight is split between them the vertex
    // follows that one bone, and its expected place needs a single matrix.
    m.vertices[2].bone0 = m.vertices[2].bone1 = 1;
    m.indices = {0, 2, 1};
    m.materials.resize(1);
    m.materials[0].indexCount = 3;
    // A parent of 0xFFFF marks a bone without one; "arm" hangs from bone 0 and rests one unit up
    // in y.
    m.bones = {{"root", 0xFFFF, 0, {0, 0, 0}}, {"arm", 0, 0, {0, 1, 0}}};
    pmd::MotionDesc motion;
    const float h = 0.70710678f;
    pmd::BoneKeyDesc still, turned;
    still.bone = turned.bone = "arm";
    turned.frame = 10;
    // The order here is x, y, z, w with a positive z for the same turn that the DirectX key writes
    // as w first and z negated.
    turned.rotation = {0, 0, h, h};  // a quarter turn about z
    // A motion's position is an offset from the bone's rest place, unlike a DirectX position key:
    // the arm ends at (0, 1, 0) + (3, 0, 0) = (3, 1, 0).
    turned.position = {3, 0, 0};
    motion.boneKeys = {still, turned};
    REQUIRE(WriteFileBytes("bender.pmd", ToBytes(pmd::WritePmd(m))));
    // LoadModel is given only the PMD's name and finds the motion beside it by this numbered name,
    // so both files must exist before the load.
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
    // Skin bones have their own numbering, apart from the frames'. The frame number selects a
    // world matrix, while this number selects the entry in skinBoneMatrices.
    int armBone = -1;
    for (int i = 0; i < r->base->skinBoneCount; ++i)
        if (r->base->skinBones[i].boneFrame == arm) armBone = i;
    REQUIRE(armBone >= 0);

    REQUIRE(GetModelAnimationSetCount(model) == 1);
    const int slot = AttachModelAnimation(model, 0, 1.0f);
    REQUIRE(slot >= 0);
    CHECK(GetModelAnimationTotalTime(model, slot) == 10.0f);
    // The vertex lies (1, 1) from the bone, at distance root 2. An eighth turn stands that offset
    // straight up, which puts the vertex at y = 1 + root 2.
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
    // The last case goes back from time 10 to 5, so a pose that built on the previous one would
    // miss its expected place.
    for (const Case& c : cases) {
        CAPTURE(c.time);
        REQUIRE(SetModelAnimationTime(model, slot, c.time) == 0);
        UpdateModelMatrices(r);
        CHECK(Near(Apply(r->frames[arm].worldMatrix, {0, 0, 0}), c.origin, 1e-3f));
        // The skin matrix takes the vertex's rest place in the model, not its offset from the
        // bone. At time 10, (1, 2) less the bone's (0, 1) is (1, 1), turned to (-1, 1), and from
        // the moved bone at (3, 1) that is (2, 2).
        CHECK(Near(Apply(r->skinBoneMatrices[armBone], {1, 2, 0}), c.vertex, 1e-3f));
    }
    CHECK(DeleteModel(model) == 0);
}

TEST_CASE("a model's animation sets are counted and named, and two slots blend by their rates") {
    StartedModelSystem started;
    const int model = LoadTwoSetModel();
    ModelHandleRecord* r = GetModelRecord(model);
    CHECK(GetModelAnimationSetCount(model) == 2);
    char name[8];
    // A null buffer of size 0 asks for the size needed, the closing zero included, so here a
    // positive result is not a failure.
    CHECK(GetModelAnimationSetName(model, 1, nullptr, 0) == 3);  // "Up" and its end
    REQUIRE(GetModelAnimationSetName(model, 0, name, sizeof name) == 0);
    CHECK(std::string(name) == "Right");
    // A buffer that is too small still returns 0: three bytes hold two letters and the closing
    // zero.
    REQUIRE(GetModelAnimationSetName(model, 0, name, 3) == 0);
    CHECK(std::string(name) == "Ri");  // cut to fit
    const int arm = FrameNamed(r->base, "Arm");
    REQUIRE(arm >= 0);
    // Rest (0, 0, 0) plus each slot's (place - rest) times its rate; a rate of
    // exactly 1 is taken whole.
    struct Case {
        // For rates 0.25 and 1, the place is 0.25 * (2, 0, 0) + (0, 4, 0) = (0.5, 4, 0). The rates
        // need not add up to 1, as the pair 1 and 0.5 shows, and a rate of 0 adds nothing.
        float right, up;
        Vec3 place;
    } cases[] = {{1.0f, 0.0f, {2, 0, 0}}, {0.5f, 0.5f, {1, 2, 0}}, {1.0f, 0.5f, {2, 2, 0}}, {0.25f, 1.0f, {0.5f, 4, 0}}};
    for (const Case& c : cases) {
        CAPTURE(c.right);
        CAPTURE(c.up);
        const int a = AttachModelAnimationByName(model, "Right", c.right);
        const int b = AttachModelAnimation(model, 1, c.up);
        REQUIRE(a >= 0);
        REQUIRE(b >= 0);
        CHECK(a != b);
        REQUIRE(SetModelAnimationTime(model, a, 5.0f) == 0);
        REQUIRE(SetModelAnimationTime(model, b, 5.0f) == 0);
        UpdateModelMatrices(r);
        CHECK(Near(Apply(r->frames[arm].worldMatrix, {0, 0, 0}), c.place));
        // Both slots are freed in each round; one left attached would add its share to the next
        // round's place.
        REQUIRE(DetachModelAnimation(model, a) == 0);
        REQUIRE(DetachModelAnimation(model, b) == 0);
    }
    // The second set alone once the first is gone.
    const int a = AttachModelAnimation(model, 0, 1.0f), b = AttachModelAnimation(model, 1, 1.0f);
    REQUIRE(DetachModelAnimation(model, a) == 0);
    UpdateModelMatrices(r);
    // The remaining slot keeps its number and effect after the other is freed. Its time was never
    // set, but its keys hold the same place from time 0.
    CHECK(Near(Apply(r->frames[arm].worldMatrix, {0, 0, 0}), {0, 4, 0}));
    REQUIRE(DetachModelAnimation(model, b) == 0);
    UpdateModelMatrices(r);
    CHECK(Near(Apply(r->frames[arm].worldMatrix, {0, 0, 0}), {0, 0, 0}));
    CHECK(DeleteModel(model) == 0);
}

TEST_CASE("the animation calls refuse a bad handle, set or slot with -1 and one log line") {
    StartedModelSystem started;
    FreshLog();
    const int model = LoadTwoSetModel();
    // This handle was valid once and is now deleted, a harder case than a number never given out.
    // Deleting the duplicate must leave the first model usable, since the remaining calls work on
    // it.
    const int gone = DuplicateModel(model);
    REQUIRE(DeleteModel(gone) == 0);
    const int used = AttachModelAnimation(model, 0, 1.0f);
    // The table below depends on this: slot 0 is the one in use, so 1 and 3 are free, and -1 and 8
    // lie outside the eight slots.
    REQUIRE(used == 0);
    char name[8];
    struct Case {
        const char* what;
        // Results are widened to float so that calls returning int and float share one table; -1
        // is exact in both. The lambdas capture nothing, which lets them convert to plain function
        // pointers.
        float (*call)(int model, int gone);
    } cases[] = {
        {"count, bad handle", [](int, int g) { return float(GetModelAnimationSetCount(g)); }},
        {"name, bad handle", [](int, int g) { return float(GetModelAnimationSetName(g, 0, nullptr, 0)); }},
        {"name, set past the end", [](int m, int) { return float(GetModelAnimationSetName(m, 2, nullptr, 0)); }},
        {"attach, bad handle", [](int, int g) { return float(AttachModelAnimation(g, 0, 1.0f)); }},
        {"attach, handle -1", [](int, int) { return float(AttachModelAnimation(-1, 0, 1.0f)); }},
        {"attach, set -1", [](int m, int) { return float(AttachModelAnimation(m, -1, 1.0f)); }},
        {"attach, set past the end", [](int m, int) { return float(AttachModelAnimation(m, 2, 1.0f)); }},
        {"attach by name, no such set", [](int m, int) { return float(AttachModelAnimationByName(m, "Left", 1.0f)); }},
        {"attach by name, no name", [](int m, int) { return float(AttachModelAnimationByName(m, nullptr, 1.0f)); }},
        {"attach by name, bad handle", [](int, int g) { return float(AttachModelAnimationByName(g, "Up", 1.0f)); }},
        {"detach, free slot", [](int m, int) { return float(DetachModelAnimation(m, 1)); }},
        {"detach, slot -1", [](int m, int) { return float(DetachModelAnimation(m, -1)); }},
        {"detach, slot past the end", [](int m, int) { return float(DetachModelAnimation(m, 8)); }},
        {"detach, bad handle", [](int, int g) { return float(DetachModelAnimation(g, 0)); }},
        {"set time, free slot", [](int m, int) { return float(SetModelAnimationTime(m, 3, 1.0f)); }},
        {"set time, bad handle", [](int, int g) { return float(SetModelAnimationTime(g, 0, 1.0f)); }},
        {"get time, free slot", [](int m, int) { return GetModelAnimationTime(m, 3); }},
        {"get time, bad handle", [](int, int g) { return GetModelAnimationTime(g, 0); }},
        {"total time, free slot", [](int m, int) { return GetModelAnimationTotalTime(m, 3); }},
        {"total time, bad handle", [](int, int g) { return GetModelAnimationTotalTime(g, 0); }},
    };
    for (const Case& c : cases) {
        INFO(c.what);
        // Read again for each case, because the refusals before it have already added their own
        // lines.
        const int before = LogLines();
        CHECK(c.call(model, gone) == -1.0f);
        CHECK(LogLines() == before + 1);
    }
    CHECK(GetModelAnimationSetName(gone, 0, name, sizeof name) == -1);
    // Eight slots at once; a ninth is refused, and the refusals changed nothing.
    for (int slot = 1; slot < 8; ++slot) CHECK(AttachModelAnimation(model, slot % 2, 0.5f) == slot);
    // Counted anew after the calls above, so that only the ninth attach can account for the added
    // line.
    const int before = LogLines();
    CHECK(AttachModelAnimation(model, 1, 1.0f) == -1);
    CHECK(LogLines() == before + 1);
    // The refused calls tried to set a time of 1, so a time still at 0 shows that none of them
    // reached the slot in use.
    CHECK(GetModelAnimationTime(model, used) == 0.0f);
    CHECK(DeleteModel(model) == 0);
}

// Loads a PMD whose morph "wink" its VMD keys from weight 0 at frame 0 to 1 at
// frame 10, as it is or written out in the engine's own format and read back,
// and checks the shaped vertices through the public animation calls.
void CheckMorphMoves(bool throughOm1) {
    // A unit square; the base morph holds its corner (1, 1, 0), "smile" would lift
    // it by 0.1 (never keyed), "wink" moves it by (0.25, 0.5, 0).
    pmd::ModelDesc m;
    m.vertices.resize(4);
    m.vertices[1].position = {1, 0, 0};
    m.vertices[2].position = {0, 1, 0};
    m.vertices[3].position = {1, 1, 0};
    m.indices = {0, 2, 1, 1, 2, 3};
    m.materials.resize(1);
    m.materials[0].indexCount = 6;
    m.bones = {{"root", 0xFFFF, 0, {0, 0, 0}}};
    // The base morph lists vertex numbers with their places; the other morphs number their entries
    // by position in that list. Entry 0 of "wink" therefore means vertex 3, the corner, and not
    // vertex 0.
    m.morphs = {{"base", {{3, {1, 1, 0}}}}, {"smile", {{0, {0, 0.1f, 0}}}}, {"wink", {{0, {0.25f, 0.5f, 0}}}}};
    pmd::MotionDesc motion;
    // "smile" has no key, so if its shape were applied by mistake the corner would sit up to 0.1
    // too high in y.
    motion.morphKeys = {{"wink", 0, 0.0f}, {"wink", 10, 1.0f}};
    REQUIRE(WriteFileBytes("face.pmd", ToBytes(pmd::WritePmd(m))));
    REQUIRE(WriteFileBytes("face000.vmd", ToBytes(pmd::WriteVmd(motion))));
    int model = LoadModel("face.pmd");
    REQUIRE(model >= 0);
    if (throughOm1) {
        Bytes file;
        // The file is written from the loaded base, so this must come before the model is deleted.
        // The handle is then replaced, and the checks below run unchanged on the model read back.
        REQUIRE(WriteModelBaseOM1(GetModelRecord(model)->baseHandle, &file) == 0);
        REQUIRE(DeleteModel(model) == 0);
        REQUIRE(WriteFileBytes("face.om1", file));
        model = LoadModel("face.om1");
        std::remove("face.om1");
        REQUIRE(model >= 0);
    }
    std::remove("face.pmd");
    std::remove("face000.vmd");
    ModelHandleRecord* r = GetModelRecord(model);
    // The base morph only supplies the rest places and is not counted as a shape, which leaves
    // "smile" and "wink".
    REQUIRE(r->base->shapeCount == 2);
    REQUIRE(GetModelAnimationSetCount(model) == 1);
    char name[16];
    REQUIRE(GetModelAnimationSetName(model, 0, name, sizeof name) == 0);
    CHECK(std::string(name) == "Anim000");

    // The shaped vertices of the model's own copy: every record of a shaped mesh.
    auto shaped = [&] {
        // Every reading evaluates the slots afresh and then shapes the vertices, so it shows the
        // time set last. The result is a copy, which lets the rest places be kept while later
        // readings overwrite the model's buffer.
        UpdateModelMatrices(r);
        ApplyModelShapes(r);
        std::vector<Vec3> out;
        for (int i = 0; i < r->base->meshCount; ++i) {
            const ModelBaseMesh& b = r->base->meshes[i];
            if (!b.hasShapes) continue;
            const auto* v = static_cast<const float*>(r->meshes[i].shapeVertices);
            // A record is six floats, of which the first three are the position; record k
            // therefore starts at float 6 * k.
            for (int k = 0; k < b.shapeVertexCount; ++k) out.push_back({v[6 * k], v[6 * k + 1], v[6 * k + 2]});
        }
        return out;
    };
    // Must be taken before any set is attached, as the later expectations and the search for the
    // corner both start from it.
    const std::vector<Vec3> rest = shaped();
    std::vector<size_t> corner;  // the records of vertex (1, 1, 0)
    for (size_t i = 0; i < rest.size(); ++i)
        if (Near(rest[i], {1, 1, 0})) corner.push_back(i);
    REQUIRE(!corner.empty());
    // Some records must lie elsewhere, or the check that other vertices stay still would test
    // nothing.
    REQUIRE(corner.size() < rest.size());

    const int slot = AttachModelAnimation(model, 0, 1.0f);
    REQUIRE(slot >= 0);
    CHECK(GetModelAnimationTotalTime(model, slot) == 10.0f);
    struct Case {
        // The times fall to 0 and then rise again, so offsets that piled up from one reading to
        // the next would show.
        float time, weight;
    } cases[] = {{10, 1.0f}, {5, 0.5f}, {0, 0.0f}, {2.5f, 0.25f}};
    for (const Case& c : cases) {
        CAPTURE(c.time);
        REQUIRE(SetModelAnimationTime(model, slot, c.time) == 0);
        const std::vector<Vec3> now = shaped();
        REQUIRE(now.size() == rest.size());
        for (size_t i = 0; i < now.size(); ++i) {
            const bool moves = std::find(corner.begin(), corner.end(), i) != corner.end();
            // At time 5 the weight is 0.5, so the corner is expected at (1 + 0.125, 1 + 0.25, 0) =
            // (1.125, 1.25, 0); the other records must keep their rest places.
            const Vec3 expected = moves ? Vec3{1 + 0.25f * c.weight, 1 + 0.5f * c.weight, 0} : rest[i];
            CHECK(Near(now[i], expected));
        }
    }
    // Detached at full weight: the corner goes back.
    REQUIRE(SetModelAnimationTime(model, slot, 10.0f) == 0);
    CHECK(Near(shaped()[corner[0]], {1.25f, 1.5f, 0}));
    REQUIRE(DetachModelAnimation(model, slot) == 0);
    // With no slot attached the shape's weight must drop back to nothing, not stay at the last
    // value evaluated.
    CHECK(Near(shaped()[corner[0]], {1, 1, 0}));
    CHECK(DeleteModel(model) == 0);
}

TEST_CASE("a PMD morph keyed by its VMD moves the vertex by the morph's offset times the weight") {
    StartedModelSystem started;
    // Both rounds share one started model system and the same file names, which works because a
    // round removes its files and deletes its model before the next begins.
    for (bool throughOm1 : {false, true}) {
        CAPTURE(throughOm1);
        CheckMorphMoves(throughOm1);
    }
}
