// Frame matrices kept lazily through the stale bits, and keyed animation.
#include <doctest/doctest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "testing/model/model_testing.h"
#include "engine/model/mqo_writer.h"
#include "support/model_fixtures.h"

using namespace pusher_engine;

using namespace fixtures;

namespace {

// Two frames: "body" at the top, "lid" below it and moved up by 2.
int MakeModel() {
    // The scene goes out as text and comes back through the loader, so the frames under test are
    // built as a file's would be. A failed REQUIRE here ends the calling test case.
    mqo::Document d;
    d.materials = {mqo::MaterialDesc("m")};
    d.objects = {SquareObject("body", 0), SquareObject("lid", 0)};
    // Depth 1 puts the lid below the object listed before it, so the order of the two objects
    // matters.
    d.objects[1].depth = 1;
    d.objects[1].translation[1] = 2.0f;
    const int base = LoadMqoText(mqo::WriteDocument(d));
    REQUIRE(base >= 0);
    const int handle = AddModelHandle();
    REQUIRE(handle >= 0);
    REQUIRE(SetupModelFromBase(handle, base) == 0);
    return handle;
}

Vec3 Apply(const Matrix3x4& m, Vec3 p) {
    Vec3 out;
    ModelVec3Transform3x4(&m, &out, &p);
    return out;
}

// The limit is per axis and inclusive. A NaN in either point fails its comparison, so it gives
// false.
bool Near(const Vec3& a, const Vec3& b, float tolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// The record keeps its size in bytes, while the bits are tested a 32-bit word at a time, hence the
// division by 4.
bool AllClear(const ModelHandleRecord* r) {
    for (int i = 0; i < r->staleBitsBytes / 4; ++i)
        if (r->staleBits[i]) return false;
    return true;
}

// One frame animated by one key set between two keys at times 0 and 1.
struct OneSetAnimation {
    // The structs below point into this object: the set at the times and keys, the frame at the
    // set, the animation at the frame. A copied or moved object would still point into the old
    // one.
    float times[3] = {0, 1, 2};
    std::vector<float> keys;
    ModelAnimKeySet set{};
    ModelAnimFrameBase frame{};
    ModelAnimSetBase anim{};

    OneSetAnimation(uint8_t kind, uint8_t target, std::vector<float> values, int frameIndex = 0) : keys(std::move(values)) {
        // Floats per key: three for kind 1, one for kind 5, four for the rest. Eight values of
        // kind 7 thus make two keys, and three values of kind 1 make one.
        const int width = kind == 1 ? 3 : kind == 5 ? 1
                                                    : 4;
        set = {kind, target, 1, int(keys.size()) / width, 0, 0, times, keys.data(), -1};
        frame = {frameIndex, 1, &set};
        anim = {1, 0, 0, &frame, nullptr};
    }
};

// Attaches a set made here through the public calls, as if the model's base
// carried it; the base keeps no pointer to it after the attach.
int Attach(int model, const ModelAnimSetBase* set, float time, float blendRate) {
    // The set is lent to the base as its number 0 just for the attach call, then taken back
    // whether or not the attach worked. A negative result means that the attach or the setting of
    // the time failed.
    ModelBaseRecord* base = GetModelRecord(model)->base;
    base->animSets = const_cast<ModelAnimSetBase*>(set);
    base->animSetCount = 1;
    const int slot = AttachModelAnimation(model, 0, blendRate);
    base->animSets = nullptr;
    base->animSetCount = 0;
    if (slot >= 0 && SetModelAnimationTime(model, slot, time) != 0) return -1;
    return slot;
}

}  // namespace

TEST_CASE("a model's world is rotate, then scale, then translate, and frames follow their parents") {
    StartedModelSystem started;
    const int model = MakeModel();
    ModelHandleRecord* r = GetModelRecord(model);
    REQUIRE(r);
    REQUIRE(SetModelPosition(model, 10, 0, 0) == 0);
    REQUIRE(SetModelRotation(model, 0, 1.5707964f, 0) == 0);
    // Scale is written straight into the record, without a setter, so it must be in place before
    // the update that reads it.
    r->scale = {2, 2, 2};
    UpdateModelMatrices(r);
    // (1,0,0) turned about y to (0,0,-1), doubled, then moved by 10 along x.
    CHECK(Near(Apply(r->worldMatrix, {1, 0, 0}), {10, 0, -2}, 1e-4f));
    CHECK(Near(Apply(r->frames[0].worldMatrix, {1, 0, 0}), {10, 0, -2}, 1e-4f));
    // The lid sits 2 up in the model, 4 up in the world.
    CHECK(Near(Apply(r->frames[1].worldMatrix, {0, 0, 0}), {10, 4, 0}, 1e-4f));
    CHECK(r->matricesValid == 1);
    CHECK(AllClear(r));
}

TEST_CASE("matrices are recomputed only for stale frames") {
    StartedModelSystem started;
    const int model = MakeModel();
    ModelHandleRecord* r = GetModelRecord(model);
    // The counter is a running total, so each check compares it with a value taken just before.
    int before = GetModelFramesRecomputedForTest();
    UpdateModelMatrices(r);
    CHECK(GetModelFramesRecomputedForTest() - before == 2);
    before = GetModelFramesRecomputedForTest();
    UpdateModelMatrices(r);
    r->matricesValid = 0;  // even without the valid byte, clear bits mean nothing to do
    UpdateModelMatrices(r);
    CHECK(GetModelFramesRecomputedForTest() == before);
    REQUIRE(SetModelPosition(model, 1, 2, 3) == 0);
    CHECK(r->matricesValid == 0);
    UpdateModelMatrices(r);
    // Moving the model makes both frames stale, since their world matrices include its position.
    CHECK(GetModelFramesRecomputedForTest() - before == 2);
    CHECK(Near(Apply(r->frames[1].worldMatrix, {0, 0, 0}), {1, 4, 3}, 1e-5f));
    // The same position again changes nothing.
    before = GetModelFramesRecomputedForTest();
    REQUIRE(SetModelPosition(model, 1, 2, 3) == 0);
    UpdateModelMatrices(r);
    CHECK(GetModelFramesRecomputedForTest() == before);
}

TEST_CASE("a frame's stale range covers its descendants") {
    // The words start with junk to show how each is filled. Bits 30 to 33 give bits 30 and 31 of
    // the first word, which is overwritten, and bits 0 and 1 of the second, which are ored into
    // what it held. A caller wanting the exact range must pass zeroed words, as the next test
    // does.
    uint32_t masks[2] = {0xDEAD, 0xBEEF};
    BitRange range;
    InitBitRange(&range, masks, 30, 4);
    CHECK(range.firstWord == 0);
    CHECK(range.ownMask == 1u << 30);
    CHECK(range.maskWordCount == 2);
    CHECK(masks[0] == 0xC0000000u);
    CHECK(masks[1] == (0xBEEFu | 3u));
    uint32_t bits[2] = {0, 0};
    SetFrameStaleBits(&range, bits);
    CHECK(bits[0] == 0xC0000000u);
    CHECK(bits[1] == (0xBEEFu | 3u));
    // A frame's own bit stands for its whole range: once it is set, its descendants' bits are
    // taken as set too and the call stops early.
    uint32_t already[2] = {1u << 30, 0};
    SetFrameStaleBits(&range, already);  // its own bit set: nothing more
    CHECK(already[1] == 0);
}

TEST_CASE("a range over shared ones sets the same bits as one with its own words") {
    // The cases cover single bits at the start, middle and end of a word, one full word, ranges
    // ending exactly on a word boundary, and ranges over several words. The longest, 7 + 200 = 207
    // bits, needs 7 of the 16 words.
    struct Case {
        int firstBit, bitCount;
    } cases[] = {{30, 4}, {0, 1}, {5, 1}, {31, 1}, {0, 32}, {1, 95}, {33, 64}, {7, 200}};
    // One array serves every shared range and must stay all ones, so the trimming at a range's
    // ends cannot be stored in it.
    uint32_t ones[16];
    for (uint32_t& w : ones) w = 0xFFFFFFFFu;
    for (const Case& c : cases) {
        CAPTURE(c.firstBit);
        CAPTURE(c.bitCount);
        uint32_t own[16] = {};
        BitRange mine, shared;
        InitBitRange(&mine, own, c.firstBit, c.bitCount);
        InitSharedBitRange(&shared, ones, c.firstBit, c.bitCount);
        CHECK(shared.firstWord == mine.firstWord);
        CHECK(shared.ownMask == mine.ownMask);
        REQUIRE(shared.maskWordCount == mine.maskWordCount);
        // Bits firstBit .. firstBit + bitCount - 1, counted from the range's first word.
        uint32_t expected[16] = {};
        for (int b = c.firstBit % 32; b < c.firstBit % 32 + c.bitCount; ++b) expected[b / 32] |= 1u << (b % 32);
        uint32_t a[16] = {}, b[16] = {}, words[16] = {};
        // The bits passed in begin at the range's first word; firstWord is not added by the call.
        // For {33, 64} the bits 1 to 64 are set, counted from word 1 of the full row.
        SetFrameStaleBits(&mine, a);
        SetFrameStaleBits(&shared, b);
        GetBitRangeWords(&shared, words);
        for (int i = 0; i < 16; ++i) {
            CAPTURE(i);
            CHECK(a[i] == expected[i]);
            CHECK(b[i] == expected[i]);
            CHECK(words[i] == (i < shared.maskWordCount ? expected[i] : 0u));
        }
    }
}

TEST_CASE("an animated frame: short-way slerp, matrix mode for large steps, equal key times") {
    StartedModelSystem started;
    SUBCASE("q and -q take the short way") {
        const int model = MakeModel();
        ModelHandleRecord* r = GetModelRecord(model);
        // From no turn to -(a quarter turn about z): halfway is an eighth turn.
        const float qs = std::sin(0.78539816f), qc = std::cos(0.78539816f);
        // The second key is the negated form of a quarter turn. Its dot product with the first is
        // negative, and a blend without a change of sign would go the long way and send (1,0,0) to
        // about (-0.707, -0.707, 0).
        OneSetAnimation a(7, 0, {0, 0, 0, 1, 0, 0, -qs, -qc});
        REQUIRE(Attach(model, &a.anim, 0.5f, 1.0f) == 0);
        UpdateModelMatrices(r);
        CHECK(Near(Apply(r->frames[0].worldMatrix, {1, 0, 0}), {0.70710678f, 0.70710678f, 0}, 1e-4f));
    }
    SUBCASE("conjugate-form keys turn the other way") {
        const int model = MakeModel();
        ModelHandleRecord* r = GetModelRecord(model);
        const float qs = std::sin(0.78539816f), qc = std::cos(0.78539816f);
        OneSetAnimation a(0, 0, {0, 0, 0, 1, 0, 0, qs, qc});
        REQUIRE(Attach(model, &a.anim, 1.0f, 1.0f) == 0);
        UpdateModelMatrices(r);
        CHECK(Near(Apply(r->frames[0].worldMatrix, {1, 0, 0}), {0, -1, 0}, 1e-4f));
    }
    struct StepCase {
        float step;
        Vec3 expected;  // where (1,0,0) goes halfway
    };
    // Steps are in radians about z. Averaging the matrices of 0 and 2.0 gives about (0.292,
    // 0.455), shorter than the unit vector that blended angles would give. The switch lies
    // somewhere between 1.5 and 2.0.
    const StepCase steps[] = {
        {1.5f, {std::cos(0.75f), std::sin(0.75f), 0}},              // angles blended
        {2.0f, {(1 + std::cos(2.0f)) / 2, std::sin(2.0f) / 2, 0}},  // matrices blended
    };
    // This loop stands outside the subcases, so doctest runs it again on each pass through the
    // test case.
    for (const StepCase& c : steps) {
        CAPTURE(c.step);
        const int model = MakeModel();
        ModelHandleRecord* r = GetModelRecord(model);
        OneSetAnimation a(1, 0, {0, 0, 0, 0, 0, c.step});
        REQUIRE(Attach(model, &a.anim, 0.5f, 1.0f) == 0);
        UpdateModelMatrices(r);
        CHECK(Near(Apply(r->frames[0].worldMatrix, {1, 0, 0}), c.expected, 2e-3f));
        // The child, 2 up in its parent, follows it.
        CHECK(Near(Apply(r->frames[1].worldMatrix, {0, 0, 0}), Apply(r->frames[0].worldMatrix, {0, 2, 0}), 1e-5f));
    }
    SUBCASE("keys at one time hold the earlier key") {
        const int model = MakeModel();
        ModelHandleRecord* r = GetModelRecord(model);
        OneSetAnimation a(1, 10, {0, 0, 0, 5, 0, 0});
        // Equal times leave a span of zero, and dividing by it would give no usable fraction. The
        // result must be the first key at 0, not the second at 5.
        a.times[0] = a.times[1] = 1.0f;
        const int slot = Attach(model, &a.anim, 1.0f, 1.0f);
        REQUIRE(slot == 0);
        // A cursor left on the first of two equal times, as a time set before the keys moved leaves it.
        static_cast<ModelAttachedAnim*>(r->animSlots[slot].animation)->frames[0].cursors[0].current = 0;
        UpdateModelMatrices(r);
        const Vec3 p = Apply(r->frames[0].worldMatrix, {0, 0, 0});
        CHECK(Near(p, {0, 0, 0}, 1e-6f));
    }
    SUBCASE("blended slots that cancel a row leave it zero") {
        const int model = MakeModel();
        ModelHandleRecord* r = GetModelRecord(model);
        // The first set scales x to 0 and the second adds no movement. With both slots mixed, the
        // x row has no length, and normalising it by division would yield NaN.
        OneSetAnimation flat(1, 5, {0, 1, 1}), still(1, 10, {0, 0, 0});
        REQUIRE(Attach(model, &flat.anim, 0.0f, 1.0f) == 0);
        REQUIRE(Attach(model, &still.anim, 0.0f, 1.0f) == 1);
        UpdateModelMatrices(r);
        const Matrix3x4& w = r->frames[0].worldMatrix;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col) CHECK(!std::isnan(w.m[row][col]));
        CHECK(Near(Apply(w, {0, 1, 0}), {0, 1, 0}, 1e-5f));
        CHECK(Near(Apply(w, {1, 0, 0}), {0, 0, 0}, 1e-5f));
    }
}
