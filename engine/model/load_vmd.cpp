// load_vmd.cpp - VMD motions into animation sets of a PMD model's record,
// with the model's IK chains baked into per-frame keys.
//
// Keys are grouped by name into motion nodes sorted by frame; each node that
// names a bone is resampled, frame by frame, into that bone's key sets;
// bones moved by IK get keys for every frame of the motion, written by
// posing the skeleton and solving the IK list at each frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/log.h"
#include "engine/model/model_blocks.h"
#include "engine/model/pmd_format.h"
#include "engine/model/pmd_loader.h"
#include "engine/model/read_model.h"

namespace pusher_engine {

namespace {

// Resampled and baked keys of one motion, all bones together; beyond it the
// motion is refused, so a damaged file cannot ask for gigabytes.
constexpr int64_t kMaxMotionKeys = int64_t(1) << 22;

struct BoneKey {
    char name[pmd::kVmdNameBytes + 1];
    uint32_t frame;
    float position[3];
    float rotation[4];
    uint8_t linear[4];
    float curve[4][4];  // x1, y1, x2, y2 of each channel, already times 3
};

struct MorphKey {
    char name[pmd::kVmdNameBytes + 1];
    uint32_t frame;
    float weight;
};


void Name(char* out, const uint8_t* p) {
    std::memcpy(out, p, pmd::kVmdNameBytes);
    out[pmd::kVmdNameBytes] = '\0';
}

// The record's animation lists as they were, to drop a failed motion whole.
struct RecordMark {
    ReadModelList sets, anims, keySets;
    int32_t keyDataBytes, stringPoolBytes;

    explicit RecordMark(const ReadModelData* d)
        : sets(d->animSets), anims(d->anims), keySets(d->keySets), keyDataBytes(d->keyDataBytes), stringPoolBytes(d->stringPoolBytes) {}
    void Restore(ReadModelData* d) const {
        d->animSets = sets;
        if (sets.tail) sets.tail->next = nullptr;
        d->anims = anims;
        if (anims.tail) reinterpret_cast<ReadModelAnim*>(anims.tail)->next = nullptr;
        d->keySets = keySets;
        if (keySets.tail) keySets.tail->next = nullptr;
        d->keyDataBytes = keyDataBytes;
        d->stringPoolBytes = stringPoolBytes;
    }
};

float CurveValue(const BoneKey& a, int channel, float s) {
    if (a.linear[channel]) return s;
    const float x1 = a.curve[channel][0], y1 = a.curve[channel][1];
    const float x2 = a.curve[channel][2], y2 = a.curve[channel][3];
    float t = s;
    for (int i = 0; i < 32; ++i) {
        const float u = 1 - t;
        const float e = t * t * t + x2 * t * t * u + x1 * t * u * u - s;
        if (std::fabs(e) < 0.0001f) break;
        t -= e / 2;
    }
    const float u = 1 - t;
    return t * t * t + y2 * t * t * u + y1 * t * u * u;
}

void WriteKey(const PmdBoneInfo& bone, float* translation, float* rotation, const float* position, const float* q) {
    translation[0] = position[0] + bone.rest.x;
    translation[1] = position[1] + bone.rest.y;
    translation[2] = position[2] + bone.rest.z;
    std::memcpy(rotation, q, sizeof(float) * 4);
    NormalizeBoneRotation(rotation);
}

// Frames first..first + count - 1 of one bone from its node's keys (sorted by frame).
void Resample(const PmdBoneInfo& bone, const BoneKey* const* keys, int keyCount, float* translations,
              float* rotations) {
    const int first = bone.keyFirst, count = bone.keyCount;
    auto at = [&](int frame) { return frame - first; };
    for (int k = 0; k + 1 < keyCount; ++k) {
        const BoneKey& a = *keys[k];
        const BoneKey& b = *keys[k + 1];
        if (b.frame == a.frame) continue;
        float bq[4];
        std::memcpy(bq, b.rotation, sizeof bq);
        const float dot = a.rotation[0] * bq[0] + a.rotation[1] * bq[1] + a.rotation[2] * bq[2] + a.rotation[3] * bq[3];
        if (dot < 0)
            for (float& v : bq) v = -v;
        for (uint32_t f = a.frame; f < b.frame; ++f) {
            const float s = float(f - a.frame) / float(b.frame - a.frame);
            float position[3], q[4];
            for (int c = 0; c < 3; ++c) position[c] = a.position[c] + (b.position[c] - a.position[c]) * CurveValue(a, c, s);
            const float y = CurveValue(a, 3, s);
            for (int c = 0; c < 4; ++c) q[c] = (1 - y) * a.rotation[c] + y * bq[c];
            const int i = at(int(f));
            WriteKey(bone, translations + 3 * i, rotations + 4 * i, position, q);
        }
    }
    const BoneKey& last = *keys[keyCount - 1];
    WriteKey(bone, translations + 3 * at(int(last.frame)), rotations + 4 * at(int(last.frame)), last.position,
             last.rotation);
    // An IK-moved bone spans the whole motion: the first key before it, the last after it.
    const int firstKey = at(int(keys[0]->frame)), lastKey = at(int(last.frame));
    for (int i = 0; i < firstKey; ++i) {
        std::memcpy(translations + 3 * i, translations + 3 * firstKey, sizeof(float) * 3);
        std::memcpy(rotations + 4 * i, rotations + 4 * firstKey, sizeof(float) * 4);
    }
    for (int i = lastKey + 1; i < count; ++i) {
        std::memcpy(translations + 3 * i, translations + 3 * lastKey, sizeof(float) * 3);
        std::memcpy(rotations + 4 * i, rotations + 4 * lastKey, sizeof(float) * 4);
    }
}

struct Motion {
    ReadModelData* data;
    ReadModelAnimSet* set;
    TrackedMemoryBlock* work = nullptr;

    ~Motion() { FreeTrackedMemoryList(&work); }

    template <typename T>
    T* Work(int64_t count) {
        return static_cast<T*>(AllocTrackedMemory(sizeof(T) * size_t(count), &work));
    }

    // An animation on `frame` with key sets of `sets` kinds, `count` timed keys each from `first`.
    ReadModelAnim* Anim(ReadModelFrame* frame) {
        ReadModelAnim* anim = AddReadModelAnim(data, set);
        if (!anim) return nullptr;
        anim->targetName = AddReadModelString(data, frame->name);
        if (!anim->targetName) return nullptr;
        anim->targetFrame = frame->index;
        anim->length = set->length;
        return anim;
    }
    ReadModelAnimKeySet* Keys(ReadModelAnim* anim, uint8_t kind, uint8_t target, int first, int count, int floats) {
        ReadModelAnimKeySet* keys = AddReadModelAnimKeySet(data, anim);
        if (!keys) return nullptr;
        keys->kind = kind;
        keys->target = target;
        keys->keyCount = count;
        keys->times = static_cast<float*>(AllocTrackedMemory(sizeof(float) * size_t(count), &data->blocks));
        keys->keys = AllocTrackedMemory(sizeof(float) * size_t(count) * size_t(floats), &data->blocks);
        if (!keys->times || !keys->keys) return nullptr;
        for (int i = 0; i < count; ++i) keys->times[i] = float(first + i);
        keys->length = float(first + count - 1);
        data->keyDataBytes += count * (4 * floats + 4);
        return keys;
    }
};

int Fail(const char* message) { return LogAdd(message); }

// Keys of one bone or morph name, a run of the sorted index array.
template <typename Key>
int RunEnd(Key* const* sorted, int from, int count) {
    int to = from + 1;
    while (to < count && std::strcmp(sorted[to]->name, sorted[from]->name) == 0) ++to;
    return to;
}

template <typename Key>
void SortKeys(Key** sorted, Key* keys, int count) {
    for (int i = 0; i < count; ++i) sorted[i] = &keys[i];
    // By name, then frame, then file order: keys of one frame stay in file order.
    std::sort(sorted, sorted + count, [](const Key* a, const Key* b) {
        const int c = std::strcmp(a->name, b->name);
        if (c != 0) return c < 0;
        if (a->frame != b->frame) return a->frame < b->frame;
        return a < b;
    });
}

int LoadMotion(Motion& m, const uint8_t* image, int size, const char* setName, PmdBoneInfo* bones, int boneCount,
               const PmdIkInfo* ikHead, PmdMotionBudget* budget) {
    ReadModelData* data = m.data;
    size_t at = pmd::kVmdHeaderBytes + pmd::kVmdModelNameBytes;
    const size_t total = size_t(size);
    if (total < at + 4) return Fail("VMD Load Error : ファイルのデータが足りません\n");
    const uint32_t boneKeyCount = PmdU32(image + at);
    at += 4;
    if (boneKeyCount > (total - at) / pmd::kVmdBoneKeyBytes) return Fail("VMD Load Error : ファイルのデータが足りません\n");
    const uint8_t* boneKeyBytes = image + at;
    at += size_t(boneKeyCount) * pmd::kVmdBoneKeyBytes;
    if (total < at + 4) return Fail("VMD Load Error : ファイルのデータが足りません\n");
    const uint32_t morphKeyCount = PmdU32(image + at);
    at += 4;
    if (morphKeyCount > (total - at) / pmd::kVmdMorphKeyBytes) return Fail("VMD Load Error : ファイルのデータが足りません\n");
    const uint8_t* morphKeyBytes = image + at;

    auto* boneKeys = m.Work<BoneKey>(boneKeyCount + 1);
    auto** boneSorted = m.Work<BoneKey*>(boneKeyCount + 1);
    if (!boneKeys || !boneSorted) return Fail("PMD Load Error : アニメーションキーを格納するメモリの確保に失敗しました\n");
    uint32_t length = 0;
    for (uint32_t i = 0; i < boneKeyCount; ++i) {
        const uint8_t* p = boneKeyBytes + size_t(i) * pmd::kVmdBoneKeyBytes;
        BoneKey& k = boneKeys[i];
        Name(k.name, p);
        k.frame = PmdU32(p + 15);
        for (int c = 0; c < 3; ++c) k.position[c] = PmdF32(p + 19 + 4 * c);
        for (int c = 0; c < 4; ++c) k.rotation[c] = PmdF32(p + 31 + 4 * c);
        const uint8_t* curve = p + 47;
        for (int c = 0; c < 4; ++c) {
            const uint8_t* b = curve + 16 * c;
            k.linear[c] = b[0] == b[4] && b[8] == b[12];
            for (int j = 0; j < 4; ++j) k.curve[c][j] = float(int8_t(b[4 * j])) / 127.0f * 3.0f;
        }
        if (k.frame > pmd::kVmdMaxFrame) return Fail("VMD Load Error : モーションのフレーム番号が大きすぎます\n");
        if (k.frame > length) length = k.frame;
    }
    SortKeys(boneSorted, boneKeys, int(boneKeyCount));

    auto* morphKeys = m.Work<MorphKey>(morphKeyCount + 1);
    auto** morphSorted = m.Work<MorphKey*>(morphKeyCount + 1);
    if (!morphKeys || !morphSorted) return Fail("PMD Load Error : 表情キーを格納するメモリの確保に失敗しました\n");
    uint32_t morphLength = 0;
    for (uint32_t i = 0; i < morphKeyCount; ++i) {
        const uint8_t* p = morphKeyBytes + size_t(i) * pmd::kVmdMorphKeyBytes;
        Name(morphKeys[i].name, p);
        morphKeys[i].frame = PmdU32(p + 15);
        morphKeys[i].weight = PmdF32(p + 19);
        if (morphKeys[i].frame > pmd::kVmdMaxFrame) return Fail("VMD Load Error : モーションのフレーム番号が大きすぎます\n");
        if (morphKeys[i].frame > morphLength) morphLength = morphKeys[i].frame;
    }
    SortKeys(morphSorted, morphKeys, int(morphKeyCount));

    // The node of each bone (first key and key count in the sorted array), and
    // the motion's size. Names are matched through the bones sorted by name
    // (the first bone of a name takes its keys), not a scan of every bone per name.
    auto* nodeFirst = m.Work<int>(boneCount + 1);
    auto* nodeCount = m.Work<int>(boneCount + 1);
    auto* byName = m.Work<int>(boneCount + 1);
    if (!nodeFirst || !nodeCount || !byName) return Fail("VMD Load Error : ノード情報格納用のメモリの確保に失敗しました\n");
    for (int b = 0; b < boneCount; ++b) byName[b] = b;
    std::stable_sort(byName, byName + boneCount,
                     [bones](int a, int b) { return std::strcmp(bones[a].name, bones[b].name) < 0; });
    for (int from = 0; from < int(boneKeyCount);) {
        const int to = RunEnd(boneSorted, from, int(boneKeyCount));
        const char* name = boneSorted[from]->name;
        const int* at = std::lower_bound(byName, byName + boneCount, name,
                                         [bones](int b, const char* n) { return std::strcmp(bones[b].name, n) < 0; });
        if (at != byName + boneCount && std::strcmp(bones[*at].name, name) == 0) nodeFirst[*at] = from, nodeCount[*at] = to - from;
        from = to;
    }
    int64_t keyTotal = 0;
    for (int b = 0; b < boneCount; ++b) {
        if (bones[b].ikMoved)
            keyTotal += int64_t(length) + 1;
        else if (nodeCount[b])
            keyTotal += int64_t(boneSorted[nodeFirst[b] + nodeCount[b] - 1]->frame - boneSorted[nodeFirst[b]]->frame) + 1;
    }
    if (keyTotal > kMaxMotionKeys) return Fail("VMD Load Error : モーションが長すぎます\n");
    // Checked before any key is made: the whole motion or nothing.
    if (keyTotal * kPmdKeyRecordBytes > budget->keyBytesLeft)
        return Fail("VMD Load Error : モデルのモーションのキーの総数が上限を超えました\n");
    budget->keyBytesLeft -= keyTotal * kPmdKeyRecordBytes;

    m.set = AddReadModelAnimSet(data, setName);
    if (!m.set) return Fail("PMD Load Error : アニメーションセットの追加に失敗しました\n");
    m.set->length = float(length);

    for (int b = 0; b < boneCount; ++b) {
        PmdBoneInfo& bone = bones[b];
        const bool keyed = nodeCount[b] > 0;
        if (!keyed && !bone.ikMoved) continue;
        const BoneKey* const* keys = boneSorted + nodeFirst[b];
        const int first = bone.ikMoved ? 0 : int(keys[0]->frame);
        const int count = bone.ikMoved ? int(length) + 1 : int(keys[nodeCount[b] - 1]->frame) - first + 1;
        ReadModelAnim* anim = m.Anim(bone.frame);
        if (!anim) return Fail("PMD Load Error : アニメーションの追加に失敗しました\n");
        ReadModelAnimKeySet* translation = m.Keys(anim, 1, 10, first, count, 3);
        if (!translation) return Fail("PMD Load Error : アニメーション座標キーセットの追加に失敗しました\n");
        ReadModelAnimKeySet* rotation = m.Keys(anim, 7, 0, first, count, 4);
        if (!rotation) return Fail("PMD Load Error : アニメーション回転キーセットの追加に失敗しました\n");
        auto* t = static_cast<float*>(translation->keys);
        auto* r = static_cast<float*>(rotation->keys);
        if (keyed) {
            bone.keyFirst = first, bone.keyCount = count;
            bone.keyTranslations = t, bone.keyRotations = r;
            Resample(bone, keys, nodeCount[b], t, r);
        }
        bone.bakedTranslations = t, bone.bakedRotations = r;
    }

    if (ikHead) {
        // Only the bones IK reads or moves, and their ancestors, are posed each
        // frame (in bone order: a parent comes before its child); the others
        // do not change what is baked. Finding them walks the model once a
        // motion, which is spent too.
        auto* posed = m.Work<int>(boneCount + 1);
        auto* mark = m.Work<uint8_t>(boneCount + 1);
        if (!posed || !mark) return Fail("VMD Load Error : ノード情報格納用のメモリの確保に失敗しました\n");
        int64_t walk = boneCount;
        for (const PmdIkInfo* ik = ikHead; ik; ik = ik->next) {
            mark[ik->bone] = mark[ik->target] = 1;
            for (int i = 0; i < ik->chainLength; ++i) mark[PmdChainBone(ik, i)] = 1;
            walk += 1 + ik->chainLength;
        }
        if (!SpendPmdWork(&budget->workLeft, walk)) return Fail("VMD Load Error : ＩＫの計算量が上限を超えました\n");
        for (int b = boneCount - 1; b >= 0; --b)
            if (mark[b] && bones[b].parent >= 0) mark[bones[b].parent] = 1;
        int posedCount = 0, movedCount = 0;
        for (int b = 0; b < boneCount; ++b)
            if (mark[b]) posed[posedCount++] = b;
        // The IK-moved bones (all among the posed ones), whose keys each frame writes.
        auto* moved = m.Work<int>(boneCount + 1);
        if (!moved) return Fail("VMD Load Error : ノード情報格納用のメモリの確保に失敗しました\n");
        for (int b = 0; b < boneCount; ++b)
            if (bones[b].ikMoved) moved[movedCount++] = b;
        for (uint32_t f = 0; f <= length; ++f) {
            // The pose pass: one matrix a posed bone.
            if (!SpendPmdWork(&budget->workLeft, posedCount)) return Fail("VMD Load Error : ＩＫの計算量が上限を超えました\n");
            for (int i = 0; i < posedCount; ++i) {
                SetPmdBonePoseAtFrame(&bones[posed[i]], int(f));
                UpdatePmdBoneMatrix(bones, posed[i]);
            }
            if (ApplyPmdIkList(ikHead, int(f), bones, &budget->workLeft) != 0)
                return Fail("VMD Load Error : ＩＫの計算量が上限を超えました\n");
            for (int i = 0; i < movedCount; ++i) {
                PmdBoneInfo& bone = bones[moved[i]];
                std::memcpy(bone.bakedTranslations + 3 * f, bone.translation, sizeof(float) * 3);
                std::memcpy(bone.bakedRotations + 4 * f, bone.rotation, sizeof(float) * 4);
            }
        }
    }

    // Morph keys drive the shapes of the "Mesh" frame, matched by name.
    // Names are matched through the shapes sorted by name (the first shape of
    // a name takes its keys), not a walk of every shape per name.
    auto* meshFrame = reinterpret_cast<ReadModelFrame*>(data->frames.head);
    ReadModelAnim* morphAnim = nullptr;
    struct NamedShape {
        const char* name;
        int number;
    };
    const int shapeCount = meshFrame && morphKeyCount ? meshFrame->shapes.count : 0;
    auto* shapes = m.Work<NamedShape>(shapeCount + 1);
    if (!shapes) return Fail("PMD Load Error : 表情キーを格納するメモリの確保に失敗しました\n");
    {
        int n = 0;
        for (auto* s = meshFrame && shapeCount ? reinterpret_cast<ReadModelFrameSubNode*>(meshFrame->shapes.head) : nullptr;
             s && n < shapeCount; s = s->nextInFrame, ++n)
            shapes[n] = {s->name ? s->name : "", n};
        std::stable_sort(shapes, shapes + n, [](const NamedShape& a, const NamedShape& b) { return std::strcmp(a.name, b.name) < 0; });
    }
    for (int from = 0; meshFrame && from < int(morphKeyCount);) {
        const int to = RunEnd(morphSorted, from, int(morphKeyCount));
        const char* name = morphSorted[from]->name;
        const NamedShape* found = std::lower_bound(shapes, shapes + shapeCount, name, [](const NamedShape& a, const char* n) {
            return std::strcmp(a.name, n) < 0;
        });
        const bool matched = found != shapes + shapeCount && std::strcmp(found->name, name) == 0;
        const int shapeNumber = matched ? found->number : 0;
        if (matched) {
            if (!morphAnim && !(morphAnim = m.Anim(meshFrame)))
                return Fail("PMD Load Error : アニメーションの追加に失敗しました\n");
            ReadModelAnimKeySet* keys = m.Keys(morphAnim, 5, 18, 0, to - from, 1);
            if (!keys) return Fail("PMD Load Error : アニメーション表情キーセットの追加に失敗しました\n");
            keys->word = shapeNumber;
            for (int i = from; i < to; ++i) {
                keys->times[i - from] = float(morphSorted[i]->frame);
                static_cast<float*>(keys->keys)[i - from] = morphSorted[i]->weight;
            }
            keys->length = float(morphSorted[to - 1]->frame);
        }
        from = to;
    }
    if (morphAnim && float(morphLength) > m.set->length) m.set->length = float(morphLength);
    return 0;
}

}  // namespace

int LoadVmdMotion(const uint8_t* image, int size, ReadModelData* data, const char* setName, PmdBoneInfo* bones,
                  int boneCount, const PmdIkInfo* ikHead, PmdMotionBudget* budget) {
    PmdMotionBudget own;
    if (!budget) budget = &own;
    budget->Grant(size);
    if (size < pmd::kVmdHeaderBytes || std::memcmp(image, pmd::kVmdMagic, pmd::kVmdMagicBytes) != 0) return -1;
    const RecordMark mark(data);
    for (int b = 0; b < boneCount; ++b) {
        PmdBoneInfo& bone = bones[b];
        bone.translation[0] = bone.rest.x, bone.translation[1] = bone.rest.y, bone.translation[2] = bone.rest.z;
        bone.rotation[0] = bone.rotation[1] = bone.rotation[2] = 0.0f, bone.rotation[3] = 1.0f;
        bone.keyFirst = bone.keyCount = 0;
        bone.keyTranslations = bone.keyRotations = bone.bakedTranslations = bone.bakedRotations = nullptr;
    }
    int result;
    {
        Motion m{data, nullptr};
        result = LoadMotion(m, image, size, setName, bones, boneCount, ikHead, budget);
    }
    for (int b = 0; b < boneCount; ++b) bones[b].keyCount = 0;
    if (result != 0) mark.Restore(data);
    return result;
}

}  // namespace pusher_engine
