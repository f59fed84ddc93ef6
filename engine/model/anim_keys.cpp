// anim_keys.cpp - animation keys brought into the forms a model base animates
// with: matrix keys split into translation, rotation (quaternions) and, when
// needed, scale; vector keys with a constant axis split per axis; keys on the
// straight line between their neighbours dropped. New arrays come from the
// record's block list; the record's key-data total follows every change.
#include <cmath>
#include <cstring>

#include "engine/model/model.h"
#include "engine/model/model_blocks.h"
#include "engine/model/model_convert_geometry.h"
#include "engine/model/read_model.h"

namespace pusher_engine {

namespace {

constexpr float kConstantAxis = 1e-6f;
constexpr float kOnLine = 1e-5f;
constexpr float kEvenStep = 1e-6f;
// Symmetric about 1: a scale within a thousandth of 1 is taken as none.
constexpr float kScaleLow = 0.999f, kScaleHigh = 1.001f;

float* NewFloats(ReadModelData* data, int count) {
    return static_cast<float*>(AllocTrackedMemory(sizeof(float) * size_t(count) + 1, &data->blocks));
}

ReadModelAnimKeySet* NewSetLike(ReadModelData* data, ReadModelAnim* anim, const ReadModelAnimKeySet* from,
                                uint8_t kind, uint8_t target) {
    ReadModelAnimKeySet* set = AddReadModelAnimKeySet(data, anim);
    if (!set) return nullptr;
    set->kind = kind;
    set->target = target;
    set->timed = from->timed;
    set->length = from->length;
    set->keyCount = from->keyCount;
    set->timeStep = from->timeStep;
    if (from->timed) {
        set->times = NewFloats(data, from->keyCount);
        if (!set->times) return nullptr;
        std::memcpy(set->times, from->times, sizeof(float) * size_t(from->keyCount));
    } else {
        set->startTime = from->startTime;
    }
    return set;
}

// Nine floats, row order, to (x, y, z, w) and the three column scales.
void MatrixToQuaternion(const float* in, float* q, float* scale) {
    float m[9];
    for (int col = 0; col < 3; ++col) {
        scale[col] = std::sqrt(in[col] * in[col] + in[col + 3] * in[col + 3] + in[col + 6] * in[col + 6]);
        const float inv = scale[col] != 0.0f ? 1.0f / scale[col] : 0.0f;
        for (int row = 0; row < 3; ++row) m[row * 3 + col] = in[row * 3 + col] * inv;
    }
    const float t = m[0] + m[4] + m[8] + 1.0f;
    float x, y, z, w;
    if (t >= 1.0f) {
        const float r = std::sqrt(t), k = 0.5f / r;
        w = 0.25f / k, x = (m[5] - m[7]) * k, y = (m[6] - m[2]) * k, z = (m[1] - m[3]) * k;
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const float s = std::sqrt(m[0] - (m[4] + m[8]) + 1.0f), k = 0.5f / s;
        x = s / 2, y = (m[1] + m[3]) * k, z = (m[2] + m[6]) * k, w = (m[5] - m[7]) * k;
    } else if (m[4] >= m[8]) {
        const float s = std::sqrt(m[4] - (m[8] + m[0]) + 1.0f), k = 0.5f / s;
        y = s / 2, x = (m[1] + m[3]) * k, z = (m[5] + m[7]) * k, w = (m[6] - m[2]) * k;
    } else {
        const float s = std::sqrt(m[8] - (m[4] + m[0]) + 1.0f), k = 0.5f / s;
        z = s / 2, x = (m[2] + m[6]) * k, y = (m[5] + m[7]) * k, w = (m[1] - m[3]) * k;
    }
    q[0] = x, q[1] = y, q[2] = z, q[3] = w;
}

// Matrix keys (4x3) become translation keys here plus a 3x3 set after it.
int SplitMatrixSet(ReadModelData* data, ReadModelAnim* anim, ReadModelAnimKeySet* set) {
    const int n = set->keyCount;
    float* translation = NewFloats(data, n * 3);
    ReadModelAnimKeySet* rotation = translation ? NewSetLike(data, anim, set, 3, 17) : nullptr;
    if (!rotation) return -1;
    auto* keys = static_cast<float*>(set->keys);
    for (int i = 0; i < n; ++i) {
        std::memcpy(&translation[i * 3], &keys[i * 12 + 9], sizeof(float) * 3);
        std::memmove(&keys[i * 9], &keys[i * 12], sizeof(float) * 9);
    }
    rotation->keys = keys;
    set->kind = 1;
    set->target = 10;
    set->keys = translation;
    data->keyDataBytes += (56 - 52) * n;
    return 0;
}

int MatrixSetToQuaternions(ReadModelData* data, ReadModelAnim* anim, ReadModelAnimKeySet* set) {
    const int n = set->keyCount;
    float* quaternions = NewFloats(data, n * 4);
    float* scales = NewFloats(data, n * 3);
    if (!quaternions || !scales) return -1;
    const auto* keys = static_cast<const float*>(set->keys);
    bool scaled = false;
    for (int i = 0; i < n; ++i) {
        MatrixToQuaternion(&keys[i * 9], &quaternions[i * 4], &scales[i * 3]);
        for (int a = 0; a < 3; ++a)
            if (scales[i * 3 + a] < kScaleLow || scales[i * 3 + a] > kScaleHigh) scaled = true;
    }
    if (scaled) {
        ReadModelAnimKeySet* scale = NewSetLike(data, anim, set, 1, 5);
        if (!scale) return -1;
        scale->keys = scales;
        data->keyDataBytes += (12 + 4) * n;
    }
    set->kind = 7;
    set->target = 0;
    set->keys = quaternions;
    data->keyDataBytes -= 20 * n;
    return ReduceReadModelKeys(data, set, 1);
}

bool HasConstantAxis(const ReadModelAnimKeySet* set) {
    const auto* keys = static_cast<const float*>(set->keys);
    for (int a = 0; a < 3; ++a) {
        bool constant = true;
        for (int i = 1; i < set->keyCount && constant; ++i)
            constant = std::fabs(keys[i * 3 + a] - keys[(i - 1) * 3 + a]) <= kConstantAxis;
        if (constant) return true;
    }
    return false;
}

int SplitVectorSet(ReadModelData* data, ReadModelAnim* anim, ReadModelAnimKeySet* set) {
    const int n = set->keyCount;
    const uint8_t first = set->target == 0 ? 1 : set->target == 5 ? 6
                                                                  : 11;
    float* axes[3];
    for (float*& axis : axes)
        if (!(axis = NewFloats(data, n))) return -1;
    const auto* keys = static_cast<const float*>(set->keys);
    for (int i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) axes[a][i] = keys[i * 3 + a];
    ReadModelAnimKeySet* sets[3] = {set, nullptr, nullptr};
    for (int a = 1; a < 3; ++a)
        if (!(sets[a] = NewSetLike(data, anim, set, 5, uint8_t(first + a)))) return -1;
    set->kind = 5;
    set->target = first;
    // Each key had 12 bytes and a time; now three sets of 4 bytes and a time each.
    data->keyDataBytes += (3 * (4 + 4) - (12 + 4)) * n;
    for (int a = 0; a < 3; ++a) {
        sets[a]->keys = axes[a];
        if (ReduceReadModelKeys(data, sets[a], 0) != 0) return -1;
    }
    return 0;
}

float TimeOf(const ReadModelAnimKeySet* set, int i) {
    return set->timed ? set->times[i] : set->startTime + set->timeStep * float(i);
}

}  // namespace

int ReduceReadModelKeys(ReadModelData* data, ReadModelAnimKeySet* set, int mode) {
    (void)mode;  // quaternion and one-axis sets reduce alike: component by component
    const int n = set->keyCount, width = ReadModelKeyFloats(set->kind);
    if (n < 2) return 0;
    bool even = true;
    if (set->timed) {
        const float step = set->times[1] - set->times[0];
        for (int i = 2; i < n && even; ++i) even = std::fabs((set->times[i] - set->times[i - 1]) - step) <= kEvenStep;
    }
    const auto* keys = static_cast<const float*>(set->keys);
    auto* kept = static_cast<int*>(AllocTrackedMemory(sizeof(int) * size_t(n), &data->blocks));
    if (!kept) return -1;
    int count = 0;
    kept[count++] = 0;
    for (int i = 1; i < n - 1; ++i) {
        const int prev = kept[count - 1];
        float f = 0.5f;
        if (!even) {
            const float t0 = TimeOf(set, prev), t1 = TimeOf(set, i + 1);
            f = t1 != t0 ? (TimeOf(set, i) - t0) / (t1 - t0) : 0.0f;
        } else if (i - prev != 1) {
            f = float(i - prev) / float(i + 1 - prev);
        }
        bool onLine = true;
        for (int c = 0; c < width && onLine; ++c) {
            const float a = keys[prev * width + c], b = keys[(i + 1) * width + c];
            onLine = std::fabs(a + (b - a) * f - keys[i * width + c]) <= kOnLine;
        }
        if (!onLine) kept[count++] = i;
    }
    bool lastEqual = true;
    for (int c = 0; c < width && lastEqual; ++c)
        lastEqual = std::fabs(keys[(n - 1) * width + c] - keys[kept[count - 1] * width + c]) <= kOnLine;
    if (!(lastEqual && count == 1)) kept[count++] = n - 1;
    if (count == n) return 0;

    float* newKeys = NewFloats(data, count * width);
    float* newTimes = set->timed ? NewFloats(data, count) : nullptr;
    if (!newKeys || (set->timed && !newTimes)) return -1;
    for (int i = 0; i < count; ++i) {
        std::memcpy(&newKeys[i * width], &keys[kept[i] * width], sizeof(float) * size_t(width));
        if (newTimes) newTimes[i] = set->times[kept[i]];
    }
    data->keyDataBytes -= (width * 4 + 4) * (n - count);
    set->keys = newKeys;
    if (newTimes) set->times = newTimes;
    set->keyCount = count;
    return 0;
}

int ConvertReadModelMatrixKeys(ReadModelData* data) {
    for (auto* anim = reinterpret_cast<ReadModelAnim*>(data->anims.head); anim; anim = anim->next) {
        // Sets added while walking land at the list's end and are met again: the
        // kinds they get are the ones the later steps expect.
        for (auto* set = reinterpret_cast<ReadModelAnimKeySet*>(anim->keySets.head); set; set = set->nextInAnim) {
            if (set->target == 15 && SplitMatrixSet(data, anim, set) != 0) return -1;
            if (set->kind == 3 && set->target == 17 && MatrixSetToQuaternions(data, anim, set) != 0) return -1;
            if (!anim->set || anim->set->noSplit) continue;
            if (set->kind == 1 && set->keyCount > 1 && HasConstantAxis(set) && SplitVectorSet(data, anim, set) != 0)
                return -1;
        }
    }
    return 0;
}

}  // namespace pusher_engine
