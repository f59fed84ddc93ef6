// model_animation_attach.cpp - puts an animation set on a model slot.
//
// No public call attaches animations yet; this fills exactly what the
// evaluator and the matrix update read, for the tests of both.
#include <cstring>

#include "engine/core/tracked_heap.h"
#include "engine/model/model_animation.h"
#include "engine/model/model_testing.h"

namespace {

constexpr int kSlotsMade = 8;

float TimeOf(const ModelAnimKeySet* set, int i) { return set->timed ? set->times[i] : set->startTime + float(i) * set->timeStep; }

void PlaceCursors(ModelAttachedAnim* anim) {
    for (int f = 0; f < anim->frameCount; ++f) {
        ModelAnimatedFrame& frame = anim->frames[f];
        for (int k = 0; k < frame.base->keySetCount; ++k) {
            ModelKeyCursor& c = frame.cursors[k];
            int i = 0;
            while (i + 1 < c.keySet->keyCount && TimeOf(c.keySet, i + 1) <= anim->time) ++i;
            c.current = i;
        }
    }
}

}  // namespace

int AttachModelAnimationForTest(int modelHandle, const ModelAnimSetBase* set, float time, float blendRate) {
    ModelHandleRecord* model = GetModelRecord(modelHandle);
    if (!model || !set) return -1;
    const int frames = model->base->frameCount;
    if (model->animSlotCount == 0) {
        model->animSlots = static_cast<ModelAnimSlot*>(TrackedCalloc(sizeof(ModelAnimSlot) * kSlotsMade, __FILE__, __LINE__));
        model->frameAnimEntries = static_cast<ModelFrameAnimEntry*>(
            TrackedCalloc(sizeof(ModelFrameAnimEntry) * size_t(frames ? frames : 1) * kSlotsMade, __FILE__, __LINE__));
        if (!model->animSlots || !model->frameAnimEntries) return -1;
        model->animSlotCount = kSlotsMade;
    }
    int slot = 0;
    while (slot < model->animSlotCount && model->animSlots[slot].inUse) ++slot;
    if (slot == model->animSlotCount) return -1;

    int keySets = 0;
    for (int f = 0; f < set->frameCount; ++f) keySets += set->frames[f].keySetCount;
    const size_t size = sizeof(ModelAttachedAnim) + sizeof(ModelAnimatedFrame) * size_t(set->frameCount) +
                        sizeof(ModelKeyCursor) * size_t(keySets);
    auto* block = static_cast<uint8_t*>(TrackedCalloc(size, __FILE__, __LINE__));
    if (!block) return -1;
    auto* anim = reinterpret_cast<ModelAttachedAnim*>(block);
    anim->set = set;
    anim->time = time;
    anim->model = model;
    anim->frameCount = set->frameCount;
    anim->frames = reinterpret_cast<ModelAnimatedFrame*>(block + sizeof(ModelAttachedAnim));
    auto* cursors = reinterpret_cast<ModelKeyCursor*>(anim->frames + set->frameCount);
    for (int f = 0; f < set->frameCount; ++f) {
        ModelAnimatedFrame& out = anim->frames[f];
        const ModelAnimFrameBase& base = set->frames[f];
        out.base = &base;
        const bool inModel = base.frameIndex >= 0 && base.frameIndex < frames;
        out.target = inModel ? &model->frames[base.frameIndex] : nullptr;
        out.cursors = cursors;
        for (int k = 0; k < base.keySetCount; ++k) cursors[k] = {&base.keySets[k], -1, 0.0f, 0};
        cursors += base.keySetCount;
        if (inModel) {
            ModelFrameAnimEntry& e = model->frameAnimEntries[base.frameIndex * model->animSlotCount + slot];
            e.inUse = 1;
            e.blendRate = blendRate;
            e.keyResult = &out;
        }
    }
    PlaceCursors(anim);
    model->animSlots[slot].inUse = 1;
    model->animSlots[slot].animation = anim;
    ++model->animSlotsInUse;
    model->animationsPrepared = 0;
    model->matricesValid = 0;
    return slot;
}

int SetModelAnimationTimeForTest(int modelHandle, int slot, float time) {
    ModelHandleRecord* model = GetModelRecord(modelHandle);
    if (!model || slot < 0 || slot >= model->animSlotCount || !model->animSlots[slot].inUse) return -1;
    auto* anim = static_cast<ModelAttachedAnim*>(model->animSlots[slot].animation);
    anim->time = time;
    PlaceCursors(anim);
    anim->evaluated = 0;
    model->animationsPrepared = 0;
    model->matricesValid = 0;
    return 0;
}
