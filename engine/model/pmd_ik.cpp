// pmd_ik.cpp - bone poses, world matrices and the IK solver that the PMD
// loader bakes motions with.
//
// Matrices are row-vector Matrix4x4s; a bone's rotation matrix is the
// row-vector form of the direct-form quaternion the evaluator later applies
// to the same keys, so the baked pose and the drawn pose agree.
#include <cmath>
#include <cstring>

#include "engine/core/math3d.h"
#include "engine/model/model_internal.h"
#include "engine/model/pmd_loader.h"

namespace pusher_engine {

namespace {

constexpr float kPi = 3.14159265f;

void QuaternionMatrix(Matrix4x4* out, const float* q, const float* t) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float m[4][4] = {
        {1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * w * z, 2 * x * z - 2 * w * y, 0},
        {2 * x * y - 2 * w * z, 1 - 2 * z * z - 2 * x * x, 2 * y * z + 2 * w * x, 0},
        {2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, 1 - 2 * x * x - 2 * y * y, 0},
        {t[0], t[1], t[2], 1},
    };
    std::memcpy(out->m, m, sizeof m);
}

Vec3 Position(const Matrix4x4& m) { return {m.m[3][0], m.m[3][1], m.m[3][2]}; }

float LengthSquared(const Vec3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

int64_t g_ikSteps = 0;   // link steps taken since the program started (GetPmdIkSteps)
int64_t g_bakeWork = 0;  // work units spent since the program started (GetPmdBakeWork)

}  // namespace

bool SpendPmdWork(int64_t* workLeft, int64_t units) {
    if (workLeft && *workLeft < units) {
        *workLeft = -1;  // refused: the work is not done, so it is not counted either
        return false;
    }
    if (workLeft) *workLeft -= units;
    g_bakeWork += units;
    return true;
}

int PmdChainBone(const PmdIkInfo* ik, int i) {
    uint16_t bone;
    std::memcpy(&bone, ik->chain + i, sizeof bone);
    return bone;
}

void NormalizeBoneRotation(float* q) {
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (length == 0.0f) {
        q[0] = q[1] = q[2] = 0.0f, q[3] = 1.0f;
        return;
    }
    for (int i = 0; i < 4; ++i) q[i] /= length;
}

void UpdatePmdBoneMatrix(PmdBoneInfo* bones, int bone) {
    PmdBoneInfo& b = bones[bone];
    QuaternionMatrix(&b.world, b.rotation, b.translation);
    if (b.parent >= 0) MultiplyMatrix(&b.world, &b.world, &bones[b.parent].world);
}

void UpdatePmdBoneMatrices(int count, PmdBoneInfo* bones) {
    for (int i = 0; i < count; ++i) UpdatePmdBoneMatrix(bones, i);
}

void SetPmdBonePoseAtFrame(PmdBoneInfo* bone, int frame) {
    if (bone->keyCount == 0) {
        if (!bone->ikMoved) return;
        bone->translation[0] = bone->rest.x, bone->translation[1] = bone->rest.y, bone->translation[2] = bone->rest.z;
        bone->rotation[0] = bone->rotation[1] = bone->rotation[2] = 0.0f, bone->rotation[3] = 1.0f;
        return;
    }
    // Before the first key the first one holds, after the last the last one.
    int i = frame - bone->keyFirst;
    if (i < 0) i = 0;
    if (i >= bone->keyCount) i = bone->keyCount - 1;
    std::memcpy(bone->translation, bone->keyTranslations + 3 * i, sizeof bone->translation);
    std::memcpy(bone->rotation, bone->keyRotations + 4 * i, sizeof bone->rotation);
}

int SolvePmdIk(const PmdIkInfo* ik, PmdBoneInfo* bones, int applyLimits, int* lastKnee, int64_t* workLeft) {
    const int n = ik->chainLength;
    const Vec3 goal = Position(bones[ik->bone].world);
    if (!SpendPmdWork(workLeft, n + 1)) return 0;
    for (int i = n - 1; i >= 0; --i) UpdatePmdBoneMatrix(bones, PmdChainBone(ik, i));
    UpdatePmdBoneMatrix(bones, ik->target);
    uint8_t outOfRange[256] = {};  // a chain holds at most 255 bones
    int knee = -1;

    // One step of bone i: the rotation turning the target towards the goal,
    // false when the target already sits on the goal.
    auto step = [&](int i, float* q, bool* skip) {
        *skip = true;
        PmdBoneInfo& b = bones[PmdChainBone(ik, i)];
        Matrix4x4 inverse;
        if (InvertMatrix4x4(&inverse, &b.world) != 0) return true;
        Vec3 t, g;
        const Vec3 targetWorld = Position(bones[ik->target].world);
        Vec3TransformByMatrix(&t, &targetWorld, &inverse);
        Vec3TransformByMatrix(&g, &goal, &inverse);
        const Vec3 d = {t.x - g.x, t.y - g.y, t.z - g.z};
        if (LengthSquared(d) < 0.0000001f) return false;
        Vec3Normalize(&t, &t);
        Vec3Normalize(&g, &g);
        float dot = Vec3Dot(&t, &g);
        if (dot > 1.0f) dot = 1.0f;
        float angle = float(AcosF(dot));
        if (!(angle > 1e-8f)) return true;
        if (angle > ik->angleLimit) angle = ik->angleLimit;
        if (angle < -ik->angleLimit) angle = -ik->angleLimit;
        Vec3 axis;
        Vec3Cross(&axis, &t, &g);
        if (LengthSquared(axis) < 0.0000001f) return true;
        Vec3Normalize(&axis, &axis);
        if (std::fabs(angle) < 0.0001f) {
            q[0] = q[1] = q[2] = 0.0f, q[3] = 1.0f;
        } else {
            const float s = std::sin(angle / 2);
            q[0] = axis.x * s, q[1] = axis.y * s, q[2] = axis.z * s, q[3] = std::cos(angle / 2);
        }
        if (b.knee) {
            Matrix4x4 m;
            const float zero[3] = {0, 0, 0};
            QuaternionMatrix(&m, q, zero);
            float x;
            GetMatrixRotationXYZ(&m, &x, nullptr, nullptr);
            if (x < kPmdKneeMin || x > kPmdKneeMax) {
                outOfRange[i] = 1;
                if (applyLimits) x = x < kPmdKneeMin ? kPmdKneeMin : kPmdKneeMax;
            }
            q[0] = std::sin(x / 2), q[1] = q[2] = 0.0f, q[3] = std::cos(x / 2);
            knee = PmdChainBone(ik, i);
        }
        *skip = false;
        return true;
    };

    // An iteration that turns no bone leaves the pose as it found it, so every
    // later one would repeat it: the solve stops there (the target on the goal,
    // a chain stretched straight towards an unreachable goal, steps below the
    // smallest turn). Each step spends its own work of the caller's, and the
    // matrices it composes again when it turns the link.
    bool moving = true;
    for (int iteration = 0; moving && iteration < ik->iterations; ++iteration) {
        moving = false;
        for (int i = 0; i < n; ++i) {
            if (!SpendPmdWork(workLeft, kPmdIkStepWork)) return 0;
            ++g_ikSteps;
            float q[4];
            bool skip;
            if (!step(i, q, &skip)) {
                moving = false;
                break;
            }
            if (skip) continue;
            moving = moving || q[0] != 0.0f || q[1] != 0.0f || q[2] != 0.0f;
            NormalizeBoneRotation(q);
            float* r = bones[PmdChainBone(ik, i)].rotation;
            const float x = r[3] * q[0] + r[0] * q[3] + r[1] * q[2] - r[2] * q[1];
            const float y = r[3] * q[1] - r[0] * q[2] + r[1] * q[3] + r[2] * q[0];
            const float z = r[3] * q[2] + r[0] * q[1] - r[1] * q[0] + r[2] * q[3];
            const float w = r[3] * q[3] - r[0] * q[0] - r[1] * q[1] - r[2] * q[2];
            r[0] = x, r[1] = y, r[2] = z, r[3] = w;
            NormalizeBoneRotation(r);
            if (!SpendPmdWork(workLeft, i + 2)) return 0;
            for (int j = i; j >= 0; --j) UpdatePmdBoneMatrix(bones, PmdChainBone(ik, j));
            UpdatePmdBoneMatrix(bones, ik->target);
        }
    }
    if (!applyLimits) {
        for (int i = 0; i < n; ++i) {
            if (!SpendPmdWork(workLeft, kPmdIkStepWork)) return 0;
            ++g_ikSteps;
            float q[4];
            bool skip;
            if (!step(i, q, &skip)) break;
        }
    }
    bool any = false;
    for (int i = 0; i < n; ++i) any = any || outOfRange[i];
    if (lastKnee) *lastKnee = knee;
    if (!any || knee < 0) return 0;
    float x, y;
    GetMatrixRotationXYZ(&bones[knee].world, &x, &y, nullptr);
    return x > -kPi && x < -0.1f && y > -kPi / 4 && y < kPi / 4 ? 0 : 1;
}

int ApplyPmdIkList(const PmdIkInfo* head, int frame, PmdBoneInfo* bones, int64_t* workLeft) {
    for (const PmdIkInfo* ik = head; ik; ik = ik->next) {
        const int bent = SolvePmdIk(ik, bones, 0, nullptr, workLeft);
        if (workLeft && *workLeft < 0) return -1;
        if (bent != 1) continue;
        // The free solve bent a knee the wrong way: start again from the keyed pose, with limits.
        for (int i = 0; i < ik->chainLength; ++i) SetPmdBonePoseAtFrame(&bones[PmdChainBone(ik, i)], frame);
        SolvePmdIk(ik, bones, 1, nullptr, workLeft);
        if (workLeft && *workLeft < 0) return -1;
    }
    return 0;
}

int64_t GetPmdIkSteps() { return g_ikSteps; }
int64_t GetPmdBakeWork() { return g_bakeWork; }

}  // namespace pusher_engine
