// Model bases and model handles: the handle layout, the check value, stale
// handles, the table limit, duplicates sharing a base, and the placement setters.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "testing/model/model_testing.h"
#include "engine/model/mqo_writer.h"
#include "support/model_fixtures.h"

using namespace pusher_engine;

using namespace fixtures;

namespace {

// Builds the text of a small model in which "lid" hangs under "body". The tests count on that
// shape: two frames, two meshes and a single top frame.
std::string TwoFrameModel() {
    mqo::Document d;
    d.materials = {mqo::MaterialDesc("m")};
    d.objects = {SquareObject("body", 0), SquareObject("lid", 0)};
    // Depth 1 after an object of depth 0 makes the second a child of the first; this is why a new
    // model shows one top frame with one child.
    d.objects[1].depth = 1;
    return mqo::WriteDocument(d);
}

// A model made as LoadModel makes it, from a base loaded from text.
int MakeModel() {
    // The base handle is not passed back to the caller. A test that needs it reads baseHandle from
    // the model's record while the model is still alive.
    const int base = LoadMqoText(TwoFrameModel());
    REQUIRE(base >= 0);
    const int handle = AddModelHandle();
    REQUIRE(handle >= 0);
    REQUIRE(SetupModelFromBase(handle, base) == 0);
    return handle;
}


}  // namespace

TEST_CASE("handles: kind, check value and slot; the check advances per model made") {
    StartedModelSystem started;
    const int first = MakeModel();
    // The first model has check value 0 and slot 0, so only the kind bits are left. The check
    // value sits above bit 16 and the slot in the low 16 bits: the next handle, with 1 in both, is
    // 0x68010001.
    CHECK(first == 0x68000000);
    const int second = DuplicateModel(first);
    CHECK(second == (0x68000000 | 1 << 16 | 1));
    CHECK(DeleteModel(first) == 0);
    // The search starts at the slot taken last, so slot 0 waits for the wrap.
    const int third = DuplicateModel(second);
    CHECK(third == (0x68000000 | 2 << 16 | 2));
    // Three models were made, one by MakeModel and two by duplication. The deletion in between
    // does not move the counter.
    CHECK(GetModelCheckCounterForTest() == 3);
}

TEST_CASE("the check value wraps from 2047 to 0") {
    StartedModelSystem started;
    int model = MakeModel();
    // Each pass copies the model and then deletes the older one, so a source for the next copy
    // stays alive while the table holds no more than two models. The counter starts at 1 here,
    // which makes 2046 passes.
    while (GetModelCheckCounterForTest() != 2047) {
        const int copy = DuplicateModel(model);
        REQUIRE(copy >= 0);
        REQUIRE(DeleteModel(model) == 0);
        model = copy;
    }
    // The counter holds the value the next model will take: this copy gets 2047 and leaves 0
    // behind for the one after it.
    const int last = DuplicateModel(model);
    CHECK(((last >> 16) & 0x7FF) == 2047);
    CHECK(GetModelCheckCounterForTest() == 0);
    const int wrapped = DuplicateModel(model);
    CHECK(((wrapped >> 16) & 0x7FF) == 0);
    CHECK(GetModelRecord(wrapped) != nullptr);
}

TEST_CASE("a stale handle is refused by every model function") {
    StartedModelSystem started;
    const int model = MakeModel();
    const int other = DuplicateModel(model);
    REQUIRE(DeleteModel(model) == 0);
    // Reuse the slot so only the check value tells the two apart.
    int reused = -1;
    // The copies are kept, so the search moves on through the table instead of finding the same
    // slot free again. The bound of 70000 leaves room for a full turn through all 65536 slots.
    for (int i = 0; i < 70000 && reused < 0; ++i) {
        const int h = DuplicateModel(other);
        REQUIRE(h >= 0);
        if ((h & 0xFFFF) == (model & 0xFFFF)) reused = h;
    }
    REQUIRE(reused >= 0);
    REQUIRE(reused != model);
    // Besides the deleted handle these are the same slot with one check bit flipped, the same slot
    // under other kind bits, -1, and the last slot with check value 0.
    const int stale[] = {model, model ^ (1 << 16), (model & 0xFFFF) | 0x70000000, -1, 0x68000000 | 0xFFFF};
    for (int h : stale) {
        CAPTURE(h);
        CHECK(GetModelRecord(h) == nullptr);
        CHECK(DuplicateModel(h) == -1);
        CHECK(SetModelPosition(h, 1, 2, 3) == -1);
        CHECK(SetModelRotation(h, 1, 2, 3) == -1);
        CHECK(ReleaseModelAnimSlot(h, 0) == -1);
        CHECK(FreeModelAttachmentList(h, -1) == -1);
        CHECK(FreeModelFrameBuffer(h, -1, 0) == -1);
        CHECK(DeleteModel(h) == -1);
    }
    // The refused calls, DeleteModel among them, must not have touched the model that now lives in
    // the slot.
    CHECK(GetModelRecord(reused) != nullptr);
}

TEST_CASE("the model table holds 65536 models; freed slots are found again") {
    StartedModelSystem started;
    const int first = MakeModel();
    std::vector<int> models = {first};
    for (int i = 1; i < 65536; ++i) {
        const int h = DuplicateModel(first);
        REQUIRE(h >= 0);
        models.push_back(h);
    }
    CHECK(GetModelTableUsedForTest() == 65536);
    CHECK(DuplicateModel(first) == -1);
    // A bare handle comes out of the same table as a duplicate, so it is refused at the same
    // limit.
    CHECK(AddModelHandle() == -1);
    CHECK(DeleteModel(models[100]) == 0);
    // With one slot free in the whole table, the search has to reach slot 100 wherever it begins.
    const int again = DuplicateModel(first);
    CHECK((again & 0xFFFF) == 100);
}

TEST_CASE("duplicates share one base, freed with the last of them") {
    StartedModelSystem started;
    const int live = GetTrackedAllocCount();
    const int model = MakeModel();
    const int copy = DuplicateModel(model);
    ModelHandleRecord* record = GetModelRecord(model);
    REQUIRE(record);
    // Copied out now, because the record is gone once the model is deleted, and the base must
    // still be looked up after that.
    const int base = record->baseHandle;
    CHECK(GetModelRecord(copy)->base == record->base);
    CHECK(record->base->useCount == 2);
    CHECK(record->base->modelCount == 2);
    CHECK(DeleteModel(model) == 0);
    REQUIRE(GetModelBaseRecord(base) != nullptr);
    // The deleted model was one of two on the base's list, so the copy has to be its head now; a
    // head left on the old record would point at a deleted model.
    CHECK(GetModelBaseRecord(base)->firstModel == GetModelRecord(copy));
    CHECK(DeleteModel(copy) == 0);
    CHECK(GetModelBaseRecord(base) == nullptr);
    CHECK(GetModelTableUsedForTest() == 0);
    CHECK(GetTrackedAllocCount() == live);
}

TEST_CASE("a base no model ever used is freed when deleted") {
    StartedModelSystem started;
    const int live = GetTrackedAllocCount();
    const int base = LoadMqoText(TwoFrameModel());
    REQUIRE(base >= 0);
    // Loading a base does not count as a use; only a model set up from it does. No model's
    // deletion will therefore free this base, and DeleteModelBase has to.
    REQUIRE(GetModelBaseRecord(base)->useCount == 0);
    CHECK(DeleteModelBase(base) == 0);
    CHECK(GetModelBaseRecord(base) == nullptr);
    CHECK(DeleteModelBase(base) == -1);
    CHECK(GetTrackedAllocCount() == live);
}

TEST_CASE("a new model: its frames, defaults and the base tree") {
    StartedModelSystem started;
    const int model = MakeModel();
    ModelHandleRecord* r = GetModelRecord(model);
    REQUIRE(r);
    CHECK(r->scale.x == 1.0f);
    CHECK(r->draw.visible == 1);
    CHECK(r->draw.opacity == 1.0f);
    CHECK(r->depthCompare == 4);
    CHECK(r->maxAnisotropy == 2);
    CHECK(r->topFrameCount == 1);
    REQUIRE(r->base->frameCount == 2);
    CHECK(std::memcmp(&r->frames[0].tag, "FRM_", 4) == 0);
    CHECK(r->topFrames[0] == &r->frames[0]);
    CHECK(r->frames[0].childCount == 1);
    // Parent and child pointers lead into the model's own frame array, not to the frames of the
    // shared base.
    CHECK(r->frames[0].children[0] == &r->frames[1]);
    CHECK(r->frames[1].parent == &r->frames[0]);
    CHECK(r->frames[1].model == model);
    CHECK(r->frames[0].draw.visible == 1);
    CHECK(r->staleBitsBytes == 4);
    CHECK(r->changeBitsBytes == 4);  // two frames and two meshes fit one word
    // A new model starts with its whole word marked stale, including the bits beyond its two
    // frames.
    CHECK(r->staleBits[0] == 0xFFFFFFFFu);
}

TEST_CASE("placement setters: the same bits change nothing, -0.0 is a change") {
    StartedModelSystem started;
    const int model = MakeModel();
    ModelHandleRecord* r = GetModelRecord(model);
    REQUIRE(r);
    // Flag and bits are set by hand to the state of an up-to-date model. A new model starts with
    // the bits set, so without this a setter that marks them could not be told from one that does
    // nothing.
    r->matricesValid = 1;
    std::memset(r->staleBits, 0, size_t(r->staleBitsBytes));

    CHECK(SetModelPosition(model, 0, 0, 0) == 0);
    CHECK(SetModelRotation(model, 0, 0, 0) == 0);
    CHECK(r->matricesValid == 1);
    CHECK(r->staleBits[0] == 0);

    // As floats 0.0f and -0.0f compare equal, but their sign bits differ. The setter must
    // therefore compare the stored bits, and this call counts as a change.
    CHECK(SetModelRotation(model, 0, -0.0f, 0) == 0);
    CHECK(r->matricesValid == 0);
    CHECK(r->staleBits[0] == 0xFFFFFFFFu);
    CHECK(std::signbit(r->rotation[1]));

    r->matricesValid = 1;
    CHECK(SetModelPosition(model, 1.5f, 2, 3) == 0);
    CHECK(r->position.x == 1.5f);
    CHECK(r->matricesValid == 0);

    // Other rotation kinds: the same angles are stored and Euler angles chosen again.
    r->matricesValid = 1;
    // The stored angles are already (0, -0.0, 0), so the rotation kind is the only thing the next
    // call changes. That alone must make the matrices invalid.
    r->rotationKind = 1;
    CHECK(SetModelRotation(model, 0, -0.0f, 0) == 0);
    CHECK(r->rotationKind == 0);
    CHECK(r->matricesValid == 0);
}

TEST_CASE("every model function refuses while the system is not started") {
    // No fixture starts the system here. 0x68000000 is the handle a started system gives its first
    // model, so the refusal comes from the system's state and not from a malformed handle.
    const int live = GetTrackedAllocCount();
    CHECK(IsModelSystemStarted() == 0);
    CHECK(LoadModel("model.mqo") == -1);
    CHECK(DuplicateModel(0x68000000) == -1);
    CHECK(SetModelPosition(0x68000000, 1, 1, 1) == -1);
    CHECK(TerminateModelSystem() == 0);
    CHECK(GetTrackedAllocCount() == live);
}

TEST_CASE("the end of the system frees every model and base") {
    // Counted before the start, so the system's own allocations must be gone at the end as well as
    // those of the models and bases.
    const int live = GetTrackedAllocCount();
    StartModelSystem(1);
    const int model = MakeModel();
    DuplicateModel(model);
    LoadMqoText(TwoFrameModel());  // a base without models
    AddModelHandle();              // a slot only reserved
    CHECK(TerminateModelSystem() == 0);
    CHECK(IsModelSystemStarted() == 0);
    CHECK(GetTrackedAllocCount() == live);
}
