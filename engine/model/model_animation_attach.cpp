// model_animation_attach.cpp - animation sets of a model's base put on the
// model's slots, their time, and their release.
//
// An attach fills what the evaluator and the matrix update read: the slot, the
// frames' slot entries with the blend rate, one animated-frame entry per
// animated frame and a cursor per key set, placed at the time.
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model_animation.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Slots a model gets with its first attach; an attach beyond them is refused.
constexpr int kSlotsMade = 8;

// Time of key i: read from times[] when the set is timed, else worked out from even steps. With
// startTime 2 and timeStep 0.5, key 3 is at 2 + 3 * 0.5 = 3.5. The index is not checked, so
// callers keep it below keyCount.
float TimeOf(const ModelAnimKeySet* set, int i) { return set->timed ? set->times[i] : set->startTime + float(i) * set->timeStep; }

// Each cursor on the key whose time is at or before `time` and whose next key's
// is after it (the last key at or past it). A later time goes on from where the
// cursor stands, since every key before it is already at or before the earlier time.
void PlaceCursors(ModelAttachedAnim* anim, float time, bool forward) {
    for (int f = 0; f < anim->frameCount; ++f) {
        ModelAnimatedFrame& frame = anim->frames[f];
        for (int k = 0; k < frame.base->keySetCount; ++k) {
            ModelKeyCursor& c = frame.cursors[k];
            // With keys at 0, 10 and 20, time 15 stops at key 1, because key 2 is later than 15. A
            // time before the first key leaves the cursor on key 0, and so does a set with no
            // keys, so 0 alone does not prove that a key exists.
            int i = forward && c.current > 0 ? c.current : 0;
            while (i + 1 < c.keySet->keyCount && TimeOf(c.keySet, i + 1) <= time) ++i;
            c.current = i;
        }
    }
    // Stored as given, without clamping to the keys; the next SetModelAnimationTime compares
    // against it to choose the search direction.
    anim->time = time;
}

ModelHandleRecord* ModelOf(int modelHandle, const char* function) {
    ModelHandleRecord* model = GetModelRecord(modelHandle);
    if (!model) LogPrintf("%s : 無効なモデルハンドルです ( %d )", function, modelHandle);
    return model;
}

// The result points into the base's own array and an attach keeps that pointer, so the base's sets
// must outlive every slot that uses them.
const ModelAnimSetBase* SetOf(const ModelHandleRecord* model, int setIndex, const char* function) {
    if (setIndex < 0 || setIndex >= model->base->animSetCount) {
        LogPrintf("%s : アニメーションセット番号 %d はありません", function, setIndex);
        return nullptr;
    }
    return &static_cast<const ModelAnimSetBase*>(model->base->animSets)[setIndex];
}

// Turns a handle and slot into the attached animation, or logs under the caller's name and returns
// null. The bounds test comes before the inUse test because a model that never had an attach has
// animSlotCount 0 and no slot array to read. modelOut is written on success only.
ModelAttachedAnim* AttachedOf(int modelHandle, int slot, const char* function, ModelHandleRecord** modelOut = nullptr) {
    ModelHandleRecord* model = ModelOf(modelHandle, function);
    if (!model) return nullptr;
    if (slot < 0 || slot >= model->animSlotCount || !model->animSlots[slot].inUse) {
        LogPrintf("%s : アニメーションスロット %d は使われていません", function, slot);
        return nullptr;
    }
    if (modelOut) *modelOut = model;
    return static_cast<ModelAttachedAnim*>(model->animSlots[slot].animation);
}

int Attach(ModelHandleRecord* model, const ModelAnimSetBase* set, float blendRate, const char* function) {
    const int frames = model->base->frameCount;
    // The slot array and the per-frame entries are made together on the first attach. Entries are
    // found as frame * animSlotCount + slot (frame 3, slot 2 of 8 is entry 26), so animSlotCount
    // cannot change without laying the entries out again.
    if (model->animSlotCount == 0) {
        auto* slots = static_cast<ModelAnimSlot*>(TrackedCalloc(sizeof(ModelAnimSlot) * kSlotsMade, __FILE__, __LINE__));
        auto* entries = static_cast<ModelFrameAnimEntry*>(
            TrackedCalloc(sizeof(ModelFrameAnimEntry) * size_t(frames ? frames : 1) * kSlotsMade, __FILE__, __LINE__));
        // Nothing is stored in the model until both arrays exist, so after a failure animSlotCount
        // is still 0 and a later attach tries again.
        if (!slots || !entries) {
            TrackedFree(slots);
            TrackedFree(entries);
            return LogPrintf("%s : アニメーションスロットを確保できませんでした", function);
        }
        model->animSlots = slots;
        model->frameAnimEntries = entries;
        model->animSlotCount = kSlotsMade;
    }
    // The lowest free slot is taken, so a detached slot's number is given out again.
    int slot = 0;
    while (slot < model->animSlotCount && model->animSlots[slot].inUse) ++slot;
    if (slot == model->animSlotCount) return LogPrintf("%s : 空いているアニメーションスロットがありません", function);

    int keySets = 0;
    for (int f = 0; f < set->frameCount; ++f) keySets += set->frames[f].keySetCount;
    // One block holds the header, then the animated frames, then the cursors of all frames in a
    // row. Two frames with 3 and 1 key sets need 4 cursors, and the second frame's begin at cursor
    // 3. The pointers set below all lead into this block, so it must not be moved.
    const size_t size = sizeof(ModelAttachedAnim) + sizeof(ModelAnimatedFrame) * size_t(set->frameCount) +
                        sizeof(ModelKeyCursor) * size_t(keySets);
    auto* block = static_cast<uint8_t*>(TrackedCalloc(size, __FILE__, __LINE__));
    if (!block) return LogPrintf("%s : アニメーションを格納するメモリの確保に失敗しました", function);
    auto* anim = reinterpret_cast<ModelAttachedAnim*>(block);
    anim->set = set;
    anim->model = model;
    anim->frameCount = set->frameCount;
    anim->frames = reinterpret_cast<ModelAnimatedFrame*>(block + sizeof(ModelAttachedAnim));
    auto* cursors = reinterpret_cast<ModelKeyCursor*>(anim->frames + set->frameCount);
    const int shapes = model->base->shapeCount;
    for (int f = 0; f < set->frameCount; ++f) {
        ModelAnimatedFrame& out = anim->frames[f];
        const ModelAnimFrameBase& base = set->frames[f];
        out.base = &base;
        const bool inModel = base.frameIndex >= 0 && base.frameIndex < frames;
        // A set may name frames that this model lacks. They get a null target and no blend entry,
        // but still get cursors, so code walking the frames has to test target.
        out.target = inModel ? &model->frames[base.frameIndex] : nullptr;
        out.cursors = cursors;
        for (int k = 0; k < base.keySetCount; ++k) {
            const ModelAnimKeySet& keys = base.keySets[k];
            // Only a shape rate key set whose shape exists in the base keeps its number; the rest
            // get -1. DetachModelAnimation indexes the model's shapes with this value after
            // testing only for >= 0.
            const bool shape = keys.kind == 5 && keys.target == 18 && keys.shape >= 0 && keys.shape < shapes;
            cursors[k] = {&keys, shape ? keys.shape : -1, 0.0f, 0};
        }
        cursors += base.keySetCount;
        if (inModel) {
            ModelFrameAnimEntry& e = model->frameAnimEntries[base.frameIndex * model->animSlotCount + slot];
            e.inUse = 1;
            e.blendRate = blendRate;
            // The entry refers to the animated frame inside the block, so it is valid only while
            // the slot stays attached. If two frames of a set name the same model frame, the later
            // one takes the entry.
            e.keyResult = &out;
        }
    }
    // The cursors are new, so the search starts from key 0 rather than going forward from an
    // earlier place.
    PlaceCursors(anim, 0.0f, false);
    model->animSlots[slot].inUse = 1;
    model->animSlots[slot].animation = anim;
    ++model->animSlotsInUse;
    // A new slot changes the pose, so both the prepared animations and the matrices count as out
    // of date.
    model->animationsPrepared = 0;
    model->matricesValid = 0;
    return slot;
}

}  // namespace

}  // namespace pusher_engine

int GetModelAnimationSetCount(int modelHandle) {
    const ModelHandleRecord* model = ModelOf(modelHandle, "GetModelAnimationSetCount");
    return model ? model->base->animSetCount : -1;
}

// With a null buffer the call returns the size needed, terminator included: 5 for "walk". With a
// buffer it returns 0 and cuts a long name to fit, always terminated: "walk" into 3 bytes gives
// "wa".
int GetModelAnimationSetName(int modelHandle, int setIndex, char* buffer, size_t bufferSize) {
    const ModelHandleRecord* model = ModelOf(modelHandle, "GetModelAnimationSetName");
    if (!model) return -1;
    const ModelAnimSetBase* set = SetOf(model, setIndex, "GetModelAnimationSetName");
    if (!set) return -1;
    const char* name = set->name ? set->name : "";
    const size_t length = std::strlen(name);
    if (!buffer) return int(length + 1);
    if (bufferSize == 0) return 0;
    // A bufferSize of 0 has already returned, so bufferSize - 1 cannot wrap around.
    const size_t copied = length < bufferSize - 1 ? length : bufferSize - 1;
    std::memcpy(buffer, name, copied);
    buffer[copied] = '\0';
    return 0;
}

int AttachModelAnimation(int modelHandle, int setIndex, float blendRate) {
    ModelHandleRecord* model = ModelOf(modelHandle, "AttachModelAnimation");
    if (!model) return -1;
    const ModelAnimSetBase* set = SetOf(model, setIndex, "AttachModelAnimation");
    return set ? Attach(model, set, blendRate, "AttachModelAnimation") : -1;
}

int AttachModelAnimationByName(int modelHandle, const char* setName, float blendRate) {
    ModelHandleRecord* model = ModelOf(modelHandle, "AttachModelAnimationByName");
    if (!model) return -1;
    const auto* sets = static_cast<const ModelAnimSetBase*>(model->base->animSets);
    // The first set with a matching name wins when names repeat. A null setName skips the search
    // and ends in the log message.
    for (int i = 0; setName && i < model->base->animSetCount; ++i)
        if (std::strcmp(sets[i].name ? sets[i].name : "", setName) == 0)
            return Attach(model, &sets[i], blendRate, "AttachModelAnimationByName");
    return LogPrintf("AttachModelAnimationByName : アニメーションセット %s はありません", setName ? setName : "(null)");
}

int DetachModelAnimation(int modelHandle, int slot) {
    ModelHandleRecord* model = nullptr;
    const ModelAttachedAnim* anim = AttachedOf(modelHandle, slot, "DetachModelAnimation", &model);
    if (!anim) return -1;
    // The frames it moved go back to what is left (their rest, or the other
    // slots), and the shapes it drove to rest: the others are evaluated again.
    for (int f = 0; f < anim->frameCount; ++f) {
        const ModelAnimatedFrame& frame = anim->frames[f];
        if (frame.target) SetFrameStaleBits(&frame.target->baseFrame->staleBits, model->staleBits);
        for (int k = 0; k < frame.base->keySetCount; ++k)
            if (frame.cursors[k].shapeIndex >= 0) model->shapes[frame.cursors[k].shapeIndex].rate = 0.0f;
    }
    // The loop above reads the animation and its cursors, so the slot is released only after it.
    ReleaseModelAnimSlot(modelHandle, slot);
    for (int s = 0; s < model->animSlotCount; ++s)
        if (model->animSlots[s].inUse) static_cast<ModelAttachedAnim*>(model->animSlots[s].animation)->evaluated = 0;
    return 0;
}

// Moves the slot to a time by placing its cursors again; the pose itself is left to the next
// evaluation. An equal or later time continues from the present keys, while an earlier one
// searches again from key 0, since cursors only step upwards.
int SetModelAnimationTime(int modelHandle, int slot, float time) {
    ModelHandleRecord* model = nullptr;
    ModelAttachedAnim* anim = AttachedOf(modelHandle, slot, "SetModelAnimationTime", &model);
    if (!anim) return -1;
    PlaceCursors(anim, time, time >= anim->time);
    anim->evaluated = 0;
    model->animationsPrepared = 0;
    model->matricesValid = 0;
    return 0;
}

// Returns the time last set, which may lie outside the keys' range.
float GetModelAnimationTime(int modelHandle, int slot) {
    const ModelAttachedAnim* anim = AttachedOf(modelHandle, slot, "GetModelAnimationTime");
    return anim ? anim->time : -1.0f;
}

float GetModelAnimationTotalTime(int modelHandle, int slot) {
    const ModelAttachedAnim* anim = AttachedOf(modelHandle, slot, "GetModelAnimationTotalTime");
    if (!anim) return -1.0f;
    // The time of the set's latest key.
    float total = 0.0f;
    for (int f = 0; f < anim->set->frameCount; ++f) {
        const ModelAnimFrameBase& frame = anim->set->frames[f];
        for (int k = 0; k < frame.keySetCount; ++k) {
            const ModelAnimKeySet& keys = frame.keySets[k];
            // Only each key set's last key is looked at, which relies on key times rising within a
            // set. Key sets ending at 30 and 45 give 45; a set without keys gives 0.
            if (keys.keyCount > 0 && TimeOf(&keys, keys.keyCount - 1) > total) total = TimeOf(&keys, keys.keyCount - 1);
        }
    }
    return total;
}
