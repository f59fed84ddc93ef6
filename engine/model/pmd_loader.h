// pmd_loader.h - working records of the PMD loader: bones, IK chains, the
// solver that bakes IK into per-frame keys, and the VMD motion reader.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/math3d.h"

namespace pusher_engine {

struct ReadModelAnim;
struct ReadModelData;
struct ReadModelFrame;
struct TrackedMemoryBlock;

// Little-endian fields of PMD and VMD files.
inline uint16_t PmdU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t PmdU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline float PmdF32(const uint8_t* p) {
    const uint32_t u = PmdU32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

struct PmdBoneInfo {
    char name[21];
    int32_t parent;  // bone number, -1 for none
    uint8_t type;
    uint8_t knee;     // the name holds the knee word
    uint8_t ikMoved;  // an IK target or chain bone
    ReadModelFrame* frame;
    Vec3 rest;  // translation from the parent
    Vec3 modelPosition;
    float translation[3];  // current pose
    float rotation[4];     // x, y, z, w
    Matrix4x4 world;
    // Keys of the current motion: entry i is frame keyFirst + i.
    int32_t keyFirst;
    int32_t keyCount;
    float* keyTranslations;  // 3 floats a key
    float* keyRotations;     // 4 floats a key
    // Where baking writes frame f of an IK-moved bone (its key arrays when it has keys).
    float* bakedTranslations;
    float* bakedRotations;
};

struct PmdIkInfo {
    int32_t bone;    // its position is the goal
    int32_t target;  // the chain's end that is to reach it
    int32_t iterations;
    float angleLimit;  // control weight x pi
    int32_t chainLength;
    const uint16_t* chain;  // nearest the target first (little-endian in the file)
    PmdIkInfo* prev;
    PmdIkInfo* next;
};

// Knee limits of a solve step's x angle.
inline constexpr float kPmdKneeMin = -3.14159265f;
inline constexpr float kPmdKneeMax = -0.002f;

int PmdChainBone(const PmdIkInfo* ik, int i);
void NormalizeBoneRotation(float* q);
void UpdatePmdBoneMatrix(PmdBoneInfo* bones, int bone);
void UpdatePmdBoneMatrices(int count, PmdBoneInfo* bones);
// Pose of one bone at a frame: keys when it has them, the rest pose for an IK bone without.
void SetPmdBonePoseAtFrame(PmdBoneInfo* bone, int frame);
// Baking work is counted in units: one bone matrix composed from its pose
// and its parent's. A solve step costs kPmdIkStepWork whether it turns the
// bone or not (an inversion, two transforms, normalisations and the turn's
// trigonometry take about what three compositions do). SpendPmdWork takes `units` from
// *workLeft (when given); false, with *workLeft set below 0, when fewer are
// left: the caller stops there.
inline constexpr int64_t kPmdIkStepWork = 3;
bool SpendPmdWork(int64_t* workLeft, int64_t units);

// 1 when a knee left its range (the last knee met in *lastKnee), else 0.
// Every matrix the solve composes spends a unit of *workLeft (when given): a
// step of link i costs kPmdIkStepWork and, when it turns the link, the i + 2
// matrices it composes again, so a chain that names one bone many times
// costs what it computes. The solve stops when nothing is left, and
// *workLeft is then below 0.
int SolvePmdIk(const PmdIkInfo* ik, PmdBoneInfo* bones, int applyLimits, int* lastKnee, int64_t* workLeft = nullptr);
// 0, or -1 when *workLeft ran out (the pose is then partly solved).
int ApplyPmdIkList(const PmdIkInfo* head, int frame, PmdBoneInfo* bones, int64_t* workLeft = nullptr);

// Bytes one resampled or baked key holds in the record: a time and three
// floats of translation, a time and four of rotation.
inline constexpr int64_t kPmdKeyRecordBytes = 36;

// What one model load may spend on its motions, all of them together. Both
// grow with the motion bytes the load has read, so a file's cost stays in
// proportion to what it holds, and a few tiny motions with huge frame
// numbers get only the fixed part.
struct PmdMotionBudget {
    // Resampled and baked keys in the record, in bytes (kPmdKeyRecordBytes a
    // key); a motion that would pass it is refused. 16 MB fixed hold ten
    // IK-moved bones baked over 30,000 frames plus keyed bones; each motion
    // byte adds 64 (a 111-byte key resampled over up to about 200 frames), up
    // to 160 MB for the model (the converted copy takes about as much again).
    static constexpr int64_t kFixedKeyBytes = int64_t(16) << 20;
    static constexpr int64_t kKeyBytesPerMotionByte = 64;
    static constexpr int64_t kMostKeyBytes = int64_t(160) << 20;
    // Work units (see SpendPmdWork) of baking: the pose of every bone IK
    // reads, each frame, and every IK solve; a motion that would pass it is
    // refused. 2^22 units take about 0.1 s in an optimised build and a few
    // seconds in a sanitised fuzzing one. Each motion byte adds 64: two knee
    // legs that use all their 40 iterations spend about 1,300 units a frame,
    // 40 million over 30,000 frames, which a motion of 0.6 MB pays for (one
    // keying a dozen bones every 30 frames holds 1.2 MB).
    static constexpr int64_t kFixedWork = int64_t(1) << 22;
    static constexpr int64_t kWorkPerMotionByte = 64;

    int64_t keyBytesLeft = kFixedKeyBytes;
    int64_t workLeft = kFixedWork;
    int64_t keyBytesGranted = kFixedKeyBytes;

    // The share of a motion file of `bytes` bytes, added as it is read.
    void Grant(int64_t bytes) {
        int64_t more = bytes * kKeyBytesPerMotionByte;
        if (more > kMostKeyBytes - keyBytesGranted) more = kMostKeyBytes - keyBytesGranted;
        keyBytesGranted += more;
        keyBytesLeft += more;
        workLeft += bytes * kWorkPerMotionByte;
    }
};

// Reads one VMD image into animation set `setName`, bakes the IK list into
// it. 0, or -1 (a header mismatch without a message); on -1 the record is as
// it was before the call.
// `budget` is what the model's load has left (spent here); null: a whole
// budget for this motion alone.
int LoadVmdMotion(const uint8_t* image, int size, ReadModelData* data, const char* setName, PmdBoneInfo* bones,
                  int boneCount, const PmdIkInfo* ikHead, PmdMotionBudget* budget = nullptr);

// Where the loader finds motion n: a tracked image of size + 1 bytes (the last
// 0) that the loader frees, 0; or -1 when there is none.
using PmdMotionSource = int (*)(void* context, int number, uint8_t** image, int* size);
// LoadPmdModel with the motions taken from `source` instead of the files beside the model.
int LoadPmdModelWithMotions(const uint8_t* image, int size, const char* path, const char* name, const char* folder,
                            PmdMotionSource source, void* context);

}  // namespace pusher_engine
