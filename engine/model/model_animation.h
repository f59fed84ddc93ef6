// model_animation.h - keyed animation of model frames and the frame matrices
// that it and the placement setters keep up to date.
#pragma once

#include <cstdint>

#include "engine/core/math3d.h"
#include "engine/model/model.h"

namespace pusher_engine {

// Component flags of a frame's local transform.
inline constexpr uint32_t kLocalTranslation = 1;
inline constexpr uint32_t kLocalScale = 2;
inline constexpr uint32_t kLocalEuler = 4;
inline constexpr uint32_t kLocalQuaternionConjugate = 8;
inline constexpr uint32_t kLocalMatrix = 16;
inline constexpr uint32_t kLocalQuaternionDirect = 32;

// Largest step between two rotation keys that component blending follows;
// a larger one is interpolated as matrices.
inline constexpr float kRotationKeyStepMax = 1.5707964f;

// Keys of one animated quantity (base data).
struct ModelAnimKeySet {
    uint8_t kind;    // 0/7 quaternion (conjugate/direct), 1 vector, 5 single float
    uint8_t target;  // vector: 0 Euler, 5 scale, 10 translation; float: 1-3, 6-8, 11-13, 18 shape rate
    uint8_t timed;   // 1: times[] holds each key's time
    int32_t keyCount;
    float timeStep;
    float startTime;
    const float* times;
    const float* keys;  // 4, 3 or 1 floats a key
    int32_t shape;      // target 18: the shape's number in the base (-1: none)
};

struct ModelAnimFrameBase {
    int32_t frameIndex;  // -1: no frame of the model
    int32_t keySetCount;
    const ModelAnimKeySet* keySets;
};

struct ModelAnimSetBase {
    int32_t frameCount;
    int32_t additive;  // 1: Euler, scale and translation keys add to the rest values
    int32_t matrixMode;
    const ModelAnimFrameBase* frames;
    const char* name;  // null: no name
};

struct ModelKeyCursor {
    const ModelAnimKeySet* keySet;
    int32_t shapeIndex;  // the shape's number in the model, or -1
    float lastShapeValue;
    int32_t current;  // key time current <= time < key time current + 1
};

struct ModelAnimatedFrame {
    const ModelAnimFrameBase* base;
    ModelFrameState* target;
    uint32_t flags;
    Vec3 scale;
    Vec3 translation;
    int32_t rotationOrder;
    Vec3 rotation;
    float quaternion[4];
    Matrix3x4 matrix;
    Matrix3x4 local;
    ModelKeyCursor* cursors;
};

struct ModelAttachedAnim {
    const ModelAnimSetBase* set;
    uint8_t evaluated;
    float time;
    ModelHandleRecord* model;
    int32_t frameCount;
    ModelAnimatedFrame* frames;
};

void Matrix4x4To3x4(Matrix3x4* out, const Matrix4x4* in);  // transposing copy
void Matrix3x4To4x4(Matrix4x4* out, const Matrix3x4* in);  // transposing copy, fourth column 0, 0, 0, 1
void InitBitRange(BitRange* out, uint32_t* maskWords, int firstBit, int bitCount);
// The same range over `ones`, a run of all-ones words at least as long as the
// range's words, which many ranges share; the range's ends come from its masks.
void InitSharedBitRange(BitRange* out, uint32_t* ones, int firstBit, int bitCount);
// The words of a range as they are set (ends masked): count words into `out`.
void GetBitRangeWords(const BitRange* range, uint32_t* out);
void SetFrameStaleBits(const BitRange* range, uint32_t* firstWord);
void MakeLocalMatrix3x4(const float* quaternion, uint32_t flags, const Vec3* rotation, int rotationOrder,
                        const Vec3* translation, const Vec3* scale, Matrix3x4* out);
void UpdateModelMatrices(ModelHandleRecord* model);
void PrepareModelAnimations(ModelHandleRecord* model);
int EvaluateModelAnimation(ModelAttachedAnim* anim);                         // 0
int ComputeModelBaseBounds(int modelHandle, Vec3* largest, Vec3* smallest);  // 0 / -1

// Bit positions in a model's two bit sets: bit 0 is the model's own world
// matrix (stale set) or placement (change set); frame i follows at 1 + i, and
// in the change set mesh i at 1 + frames + i.
inline int ModelFrameBit(int frame) { return 1 + frame; }
inline int ModelMeshChangeBit(int frames, int mesh) { return 1 + frames + mesh; }

}  // namespace pusher_engine
