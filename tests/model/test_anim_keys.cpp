// Animation key preparation on hand-built records: matrix keys split into
// translation, quaternion and scale sets, constant axes split, keys on a line
// dropped, and the record's key-data total kept equal to what the sets hold.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "testing/core/core_testing.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "engine/model/model_blocks.h"
#include "engine/model/read_model.h"

using namespace pusher_engine;

namespace {

// The tests fill a ReadModelData by hand, run ConvertReadModelMatrixKeys or ReduceReadModelKeys on
// it, and inspect the key sets left in its single animation. Record holds that data for its whole
// life. Add counts bytes into keyDataBytes as sets go in, while HeldBytes counts again from the
// sets themselves, so comparing the two afterwards shows whether the preparation kept the total
// right. Sets are looked up by kind and target, since a conversion can replace the ones a test
// added.
struct Record {
    ReadModelData data;
    ReadModelAnimSet* set;
    ReadModelAnim* anim;
    explicit Record(int noSplit = 0) {
        InitReadModelData(&data);
        set = AddReadModelAnimSet(&data, "set");
        anim = AddReadModelAnim(&data, set);
        set->noSplit = noSplit;
    }
    ~Record() { TerminateReadModelData(&data); }

    // The width is the number of floats in a key, so values must hold width times as many floats
    // as times has entries. It is used only for the byte total; the copy goes by the size of
    // values.
    ReadModelAnimKeySet* Add(uint8_t kind, uint8_t target, int width, const std::vector<float>& times,
                             const std::vector<float>& values) {
        ReadModelAnimKeySet* keys = AddReadModelAnimKeySet(&data, anim);
        keys->kind = kind;
        keys->target = target;
        keys->keyCount = int(times.size());
        keys->times = static_cast<float*>(AllocTrackedMemory(sizeof(float) * times.size(), &data.blocks));
        keys->keys = AllocTrackedMemory(sizeof(float) * values.size(), &data.blocks);
        std::memcpy(keys->times, times.data(), sizeof(float) * times.size());
        std::memcpy(keys->keys, values.data(), sizeof(float) * values.size());
        // Four bytes for each float and four for the key's time. Two matrix keys of width 12 add
        // (48 + 4) * 2 = 104.
        data.keyDataBytes += (width * 4 + 4) * keys->keyCount;
        return keys;
    }

    // The vector is a snapshot of the list, so it has to be taken again after a conversion to show
    // the new sets.
    std::vector<ReadModelAnimKeySet*> Sets() const {
        std::vector<ReadModelAnimKeySet*> out;
        for (auto* k = reinterpret_cast<ReadModelAnimKeySet*>(anim->keySets.head); k; k = k->nextInAnim) out.push_back(k);
        return out;
    }
    // Gives the first match in list order, or null when the animation has no such set.
    ReadModelAnimKeySet* Find(int kind, int target) const {
        for (auto* k : Sets())
            if (k->kind == kind && k->target == target) return k;
        return nullptr;
    }
    // What the sets hold, key data and a time per key, by the widths of their kinds.
    int HeldBytes() const {
        int total = 0;
        for (auto* k : Sets()) {
            // Bytes in a key without its time: four floats for kinds 0 and 7, three for kind 1,
            // one for kind 5, and twelve for the rest. A new kind of another width needs its own
            // case here, or the totals will not match.
            const int width = k->kind == 0 || k->kind == 7 ? 16 : k->kind == 1 ? 12
                                                              : k->kind == 5   ? 4
                                                                               : 48;
            total += (width + 4) * k->keyCount;
        }
        return total;
    }
};

// The index counts floats, not keys: in a set of vectors, the second key's x is at 3.
float Key(const ReadModelAnimKeySet* k, int i) { return static_cast<const float*>(k->keys)[i]; }

// A 4x3 matrix key: three rows of the 3x3 part, then the translation.
std::vector<float> MatrixKey(const float (&rows)[9], float tx, float ty, float tz) {
    std::vector<float> key(rows, rows + 9);
    key.insert(key.end(), {tx, ty, tz});
    return key;
}

std::vector<float> Join(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// 90 degrees about z for row vectors: x goes to y.
constexpr float kQuarterZ[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};

}  // namespace

TEST_CASE("rotation-only matrix keys give translation and quaternion sets and no scale set") {
    // Splitting is turned off so that the translation stays one vector set, which the lookup by
    // kind 1 and target 10 relies on.
    Record r(1);
    r.Add(2, 15, 12, {0, 10}, Join(MatrixKey(kIdentity, 1, 2, 3), MatrixKey(kQuarterZ, 4, 5, 6)));
    REQUIRE(ConvertReadModelMatrixKeys(&r.data) == 0);
    // A count of two also shows that the matrix set itself is no longer in the animation.
    CHECK(r.Sets().size() == 2);
    ReadModelAnimKeySet* translation = r.Find(1, 10);
    ReadModelAnimKeySet* rotation = r.Find(7, 0);
    REQUIRE(translation);
    REQUIRE(rotation);
    CHECK(r.Find(1, 5) == nullptr);
    CHECK(translation->keyCount == 2);
    const float expectTranslation[] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) CHECK(Key(translation, i) == expectTranslation[i]);
    REQUIRE(rotation->keyCount == 2);
    CHECK(rotation->times[1] == 10.0f);
    // Quaternions are stored x, y, z, w, so no rotation is 0, 0, 0, 1. A quarter turn about z has
    // half angle 45 degrees, giving z = sin 45 and w = cos 45, both 0.7071.
    const float expectRotation[] = {0, 0, 0, 1, 0, 0, 0.70710678f, 0.70710678f};
    for (int i = 0; i < 8; ++i) CHECK(Key(rotation, i) == doctest::Approx(expectRotation[i]).epsilon(1e-6));
    CHECK(r.data.keyDataBytes == r.HeldBytes());
}

TEST_CASE("a scale set is added only for scales more than a thousandth from 1") {
    const struct {
        float scale;
        bool scaleSet;
    } cases[] = {{1.0005f, false}, {1.002f, true}, {0.998f, true}, {0.9995f, false}};
    for (const auto& c : cases) {
        CAPTURE(c.scale);
        Record r(1);
        // Just the x axis of the second key is scaled, so one axis in one key has to be enough to
        // bring the scale set in.
        const float scaled[9] = {c.scale, 0, 0, 0, 1, 0, 0, 0, 1};
        r.Add(2, 15, 12, {0, 10}, Join(MatrixKey(kIdentity, 0, 0, 0), MatrixKey(scaled, 0, 0, 0)));
        REQUIRE(ConvertReadModelMatrixKeys(&r.data) == 0);
        ReadModelAnimKeySet* scale = r.Find(1, 5);
        CHECK((scale != nullptr) == c.scaleSet);
        if (scale) {
            REQUIRE(scale->keyCount == 2);
            // Floats 3 and 4 are x and y of the second key, the scaled axis and one left at 1.
            CHECK(Key(scale, 3) == doctest::Approx(c.scale));
            CHECK(Key(scale, 4) == doctest::Approx(1.0f));
        }
        // The quaternion of a pure scale is the identity.
        ReadModelAnimKeySet* rotation = r.Find(7, 0);
        REQUIRE(rotation);
        CHECK(Key(rotation, 3) == doctest::Approx(1.0f));
        CHECK(r.data.keyDataBytes == r.HeldBytes());
    }
}

TEST_CASE("a vector set with constant y and z splits into three one-axis sets; y and z keep one key") {
    Record r;
    r.Add(1, 10, 3, {0, 1, 2}, {0, 5, 7, 1, 5, 7, 3, 5, 7});
    REQUIRE(ConvertReadModelMatrixKeys(&r.data) == 0);
    // The one-axis targets follow the vector's own: 10 gives 11, 12 and 13 for x, y and z.
    ReadModelAnimKeySet* x = r.Find(5, 11);
    ReadModelAnimKeySet* y = r.Find(5, 12);
    ReadModelAnimKeySet* z = r.Find(5, 13);
    REQUIRE(x);
    REQUIRE(y);
    REQUIRE(z);
    CHECK(r.Sets().size() == 3);
    REQUIRE(x->keyCount == 3);  // 0, 1, 3 is not a line
    CHECK(Key(x, 2) == 3.0f);
    CHECK(y->keyCount == 1);
    CHECK(Key(y, 0) == 5.0f);
    CHECK(y->times[0] == 0.0f);
    CHECK(z->keyCount == 1);
    CHECK(Key(z, 0) == 7.0f);
    // The total has to fall with the dropped keys: three vector keys took (12 + 4) * 3 = 48 bytes,
    // while the split sets hold 3 + 1 + 1 keys of 8 bytes, 40 in all.
    CHECK(r.data.keyDataBytes == r.HeldBytes());
}

TEST_CASE("the no-split flag keeps vector sets whole; scale and Euler sets split to their own targets") {
    {
        Record r(1);
        // Here y and z are constant, as in the case that splits, so the flag alone keeps the set
        // whole.
        r.Add(1, 10, 3, {0, 1}, {0, 5, 7, 1, 5, 7});
        REQUIRE(ConvertReadModelMatrixKeys(&r.data) == 0);
        CHECK(r.Sets().size() == 1);
        CHECK(r.Find(1, 10) != nullptr);
    }
    const struct {
        uint8_t target, first;
    } cases[] = {{5, 6}, {0, 1}, {10, 11}};
    for (const auto& c : cases) {
        Record r;
        // Only z changes, from 3 to 4. The constant x and y must still get sets of their own, or
        // the axes would lose their values.
        r.Add(1, c.target, 3, {0, 1}, {1, 2, 3, 1, 2, 4});
        REQUIRE(ConvertReadModelMatrixKeys(&r.data) == 0);
        for (int axis = 0; axis < 3; ++axis) CHECK(r.Find(5, c.first + axis) != nullptr);
    }
}

TEST_CASE("keys on the line between their neighbours are dropped") {
    const struct {
        const char* what;
        std::vector<float> times, values, keptTimes, keptValues;
    } cases[] = {
        {"three evenly timed keys 0, 1, 2", {0, 10, 20}, {0, 1, 2}, {0, 20}, {0, 2}},
        {"uneven times off the line", {0, 10, 40}, {0, 1, 2}, {0, 10, 40}, {0, 1, 2}},
        {"uneven times on the line", {0, 10, 40}, {0, 0.5f, 2}, {0, 40}, {0, 2}},
        {"a run of five on a line", {0, 1, 2, 3, 4}, {0, 2, 4, 6, 8}, {0, 4}, {0, 8}},
        {"a bend in the middle", {0, 1, 2, 3, 4}, {0, 1, 2, 1, 0}, {0, 2, 4}, {0, 2, 0}},
        {"all equal: the first alone", {0, 1, 2}, {3, 3, 3}, {0}, {3}},
        {"two equal keys: the first alone", {0, 1}, {3, 3}, {0}, {3}},
    };
    // Whether a key goes depends on its time as well as its value. Between 0 at time 0 and 2 at
    // time 40, the line stands at 0.5 at time 10, so a key of 0.5 there is dropped and a key of 1
    // is kept. In the bend, the peak at time 2 stays and the keys on either side of it go.
    for (const auto& c : cases) {
        CAPTURE(c.what);
        Record r;
        ReadModelAnimKeySet* k = r.Add(5, 11, 1, c.times, c.values);
        // The set is reduced in place, so the same pointer is read again below.
        REQUIRE(ReduceReadModelKeys(&r.data, k, 0) == 0);
        // This has to hold before the loop, which uses the set's count to index the expected
        // arrays.
        REQUIRE(k->keyCount == int(c.keptTimes.size()));
        for (int i = 0; i < k->keyCount; ++i) {
            CHECK(k->times[i] == c.keptTimes[i]);
            CHECK(Key(k, i) == c.keptValues[i]);
        }
        CHECK(r.data.keyDataBytes == r.HeldBytes());
    }
}

TEST_CASE("a failed allocation fails the key preparation") {
    for (int failAt = 0; failAt < 3; ++failAt) {
        CAPTURE(failAt);
        Record r;
        r.Add(2, 15, 12, {0, 10}, Join(MatrixKey(kIdentity, 1, 2, 3), MatrixKey(kQuarterZ, 1, 2, 3)));
        // Set after the keys are added, because Add does not check its own allocations. The count
        // starts at 1, as 0 turns the failures off.
        FailTrackedHeapForTest(1 + failAt);
        const int result = ConvertReadModelMatrixKeys(&r.data);
        // Turned off before the check and before the record is destroyed, so that neither runs
        // with failures still armed.
        FailTrackedHeapForTest(0);
        CHECK(result == -1);
    }
}
