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
// 1 when a knee left its range (the last knee met in *lastKnee), else 0.
// Each link step spends one unit of *workLeft (when given); the solve stops
// when none is left, and *workLeft is then below 0.
int SolvePmdIk(const PmdIkInfo* ik, PmdBoneInfo* bones, int applyLimits, int* lastKnee, int64_t* workLeft = nullptr);
// 0, or -1 when *workLeft ran out (the pose is then partly solved).
int ApplyPmdIkList(const PmdIkInfo* head, int frame, PmdBoneInfo* bones, int64_t* workLeft = nullptr);

// What one model load may spend on its motions, all of them together.
struct PmdMotionBudget {
    // Resampled and baked keys (one a bone a frame); a motion that would pass
    // it is refused. Four million keys hold about 150 MB in the record and
    // twice that while converting: what one motion may already hold alone.
    int64_t keysLeft = int64_t(1) << 22;
    // IK link steps of baking (iterations x frames x chain links, as actually
    // taken: a solve that stops moving stops spending); a motion that would
    // pass it is refused. 2^20 steps take about 0.2 s in an optimised build and
    // a few seconds in a sanitised fuzzing one. Two legs of two links at forty
    // iterations, each solve redone with the knee's limits, and two one-link
    // toes spend at most about 340 steps a frame: 3,000 frames even if no
    // solve ever stopped early; legs that reach their goals in a few
    // iterations spend a tenth of that.
    int64_t ikStepsLeft = int64_t(1) << 20;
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
