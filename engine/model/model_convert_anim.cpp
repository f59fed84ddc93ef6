// model_convert_anim.cpp - the intermediate record's animation sets into the
// base sets the evaluator reads.
//
// Sets, animated frames, key sets and every key's time and values go into one
// block chained to the base's extra blocks, so the base frees them with itself.
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "engine/model/model_convert_geometry.h"
#include "engine/model/read_model.h"

namespace pusher_engine {

namespace {

size_t Align16(size_t n) { return (n + 15) & ~size_t(15); }

// The list carries no element type, so the caller names it and must follow the link that belongs
// to that list: next, nextInSet or nextInAnim.
template <typename T>
T* Head(const ReadModelList& list) {
    return reinterpret_cast<T*>(list.head);
}

}  // namespace

// Floats per key for a kind. An unlisted kind gives 0: its key set keeps its count and times but
// carries no values. Both the sizing and the copying ask here, so they can't disagree.
int ReadModelKeyFloats(int kind) {
    switch (kind) {
        case 0:
        case 7:
            return 4;
        case 1:
            return 3;
        case 2:
            return 12;
        case 3:
            return 9;
        case 5:
            return 1;
        default:
            return 0;
    }
}

// Goes over the record twice, first to count and then to fill one block. Both passes must visit
// the same entries. A record without sets leaves the base untouched and succeeds.
int BuildModelBaseAnimSets(ModelBaseRecord* base, const ReadModelData* data) {
    const int sets = data->animSets.count;
    if (sets == 0) return 0;
    int anims = 0, keySets = 0;
    size_t floats = 0;
    for (auto* set = Head<ReadModelAnimSet>(data->animSets); set; set = set->next)
        for (auto* a = Head<ReadModelAnim>(set->anims); a; a = a->nextInSet) {
            ++anims;
            for (auto* k = Head<ReadModelAnimKeySet>(a->keySets); k; k = k->nextInAnim) {
                ++keySets;
                // A timed key carries one float more for its time: 10 timed keys of kind 1 need 10
                // * (3 + 1) = 40 floats, untimed ones 30.
                floats += size_t(k->keyCount) * size_t(ReadModelKeyFloats(k->kind) + (k->timed ? 1 : 0));
            }
        }
    const size_t setOffset = Align16(sizeof(ModelExtraBlock));
    const size_t frameOffset = setOffset + sizeof(ModelAnimSetBase) * size_t(sets);
    const size_t keySetOffset = frameOffset + sizeof(ModelAnimFrameBase) * size_t(anims);
    const size_t floatOffset = Align16(keySetOffset + sizeof(ModelAnimKeySet) * size_t(keySets));
    const size_t size = floatOffset + sizeof(float) * floats;
    // A size over the limit and a failed allocation take the same way out, before the base is
    // changed.
    auto* block = size <= kTrackedMaxSize ? static_cast<uint8_t*>(TrackedCalloc(size, __FILE__, __LINE__)) : nullptr;
    if (!block) {
        LogAdd("Read Model Convert Error : アニメーションデータを格納するメモリ領域の確保に失敗しました\n");
        return -1;
    }
    auto* extra = reinterpret_cast<ModelExtraBlock*>(block);
    // Chained in before it is filled, so the base owns the block from here on.
    extra->next = base->extraBlocks;
    base->extraBlocks = extra;
    auto* outSets = reinterpret_cast<ModelAnimSetBase*>(block + setOffset);
    auto* outFrames = reinterpret_cast<ModelAnimFrameBase*>(block + frameOffset);
    auto* outKeySets = reinterpret_cast<ModelAnimKeySet*>(block + keySetOffset);
    auto* outFloats = reinterpret_cast<float*>(block + floatOffset);
    base->animSets = outSets;
    base->animSetCount = sets;
    // The output pointers run on across sets, so each set's frames, and each frame's key sets, lie
    // side by side and need only a first pointer and a count.
    for (auto* set = Head<ReadModelAnimSet>(data->animSets); set; set = set->next, ++outSets) {
        outSets->frames = outFrames;
        outSets->name = set->name;  // the record's string until the caller copies it into the base
        // Key values are whole values, not offsets from the rest pose.
        outSets->additive = 0;
        outSets->matrixMode = 0;
        for (auto* a = Head<ReadModelAnim>(set->anims); a; a = a->nextInSet, ++outFrames) {
            ++outSets->frameCount;
            // An animation whose target is outside the model keeps its entry with frame -1, so the
            // counted layout still holds.
            outFrames->frameIndex = a->targetFrame >= 0 && a->targetFrame < base->frameCount ? a->targetFrame : -1;
            const ModelBaseFrame* frame = outFrames->frameIndex >= 0 ? &base->frames[outFrames->frameIndex] : nullptr;
            outFrames->keySets = outKeySets;
            for (auto* k = Head<ReadModelAnimKeySet>(a->keySets); k; k = k->nextInAnim, ++outKeySets) {
                ++outFrames->keySetCount;
                ModelAnimKeySet& out = *outKeySets;
                out.kind = k->kind;
                out.target = k->target;
                out.timed = k->timed;
                out.keyCount = k->keyCount;
                out.timeStep = k->timeStep;
                // A shape key names its shape among its frame's; the base counts the model's.
                out.shape = -1;
                // With a frame's first shape at 4 in the model, word 2 gives shape 6. A word
                // outside the frame's shapes leaves -1.
                if (k->target == 18 && frame && frame->firstShape && k->word >= 0 && k->word < frame->shapeCount)
                    out.shape = int32_t(frame->firstShape - base->shapes) + k->word;
                // Timed sets store their times just before their values. Untimed ones take no room
                // for times and keep a start time beside the step.
                if (k->timed) {
                    std::memcpy(outFloats, k->times, sizeof(float) * size_t(k->keyCount));
                    out.times = outFloats;
                    outFloats += k->keyCount;
                } else {
                    out.startTime = k->startTime;
                }
                const size_t values = size_t(k->keyCount) * size_t(ReadModelKeyFloats(k->kind));
                // Skipped at zero because memcpy must not be given a null source even for no
                // bytes.
                if (values) std::memcpy(outFloats, k->keys, sizeof(float) * values);
                // Set even when there are no values; it then points where the next key set's
                // floats begin and must not be read.
                out.keys = outFloats;
                outFloats += values;
            }
        }
    }
    return 0;
}

}  // namespace pusher_engine
