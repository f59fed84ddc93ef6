// model_matrices.cpp - lazily kept frame matrices and keyed frame animation.
//
// Setters and the evaluator only flag frames stale; the next draw recomputes
// the stale ones, parents first, so a still model costs nothing per frame.
#include <cmath>
#include <cstring>

#include "engine/core/numbers.h"
#include "engine/model/model_animation.h"
#include "engine/model/model_internal.h"

namespace pusher_engine {

namespace {

// Grows by one for each ComputeFrameWorld call and is never reset, so a cost is measured as the
// difference between two readings.
int g_framesRecomputed;

// The memset also clears the translation column, which matters to callers that go on to fill only
// the 3x3 part.
void Identity3x4(Matrix3x4* m) {
    std::memset(m, 0, sizeof *m);
    m->m[0][0] = m->m[1][1] = m->m[2][2] = 1.0f;
}

// Rotation of a direct-form quaternion (x, y, z, w), columns acting on column vectors.
void QuaternionRotation(const float* q, Matrix3x4* out) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    Identity3x4(out);
    // Holds for unit quaternions; nothing here normalises q. A quarter turn about z, (0, 0,
    // 0.7071, 0.7071), gives m[0][0] = 0, m[0][1] = -1 and m[1][0] = 1, so the x axis turns onto
    // y.
    out->m[0][0] = 1 - 2 * y * y - 2 * z * z, out->m[0][1] = 2 * x * y - 2 * w * z, out->m[0][2] = 2 * x * z + 2 * w * y;
    out->m[1][0] = 2 * x * y + 2 * w * z, out->m[1][1] = 1 - 2 * z * z - 2 * x * x, out->m[1][2] = 2 * y * z - 2 * w * x;
    out->m[2][0] = 2 * x * z - 2 * w * y, out->m[2][1] = 2 * y * z + 2 * w * x, out->m[2][2] = 1 - 2 * x * x - 2 * y * y;
}

// Swaps only the pairs above the diagonal, so each pair is exchanged once; column 3 stays. For a
// pure rotation the transpose is the inverse.
void Transpose3x3(Matrix3x4* m) {
    for (int r = 0; r < 3; ++r)
        for (int c = r + 1; c < 3; ++c) {
            const float t = m->m[r][c];
            m->m[r][c] = m->m[c][r];
            m->m[c][r] = t;
        }
}

// Conjugating a unit quaternion inverts its rotation, so the direct matrix is built and then
// transposed. Keys of kind 0 are read as conjugates, keys of kind 7 as they stand.
void QuaternionMatrix(const float* q, bool conjugate, Matrix3x4* out) {
    QuaternionRotation(q, out);
    if (conjugate) Transpose3x3(out);
}

// An untimed set spaces its keys evenly: with startTime 10 and timeStep 5, key 3 stands at 25.
float KeyTime(const ModelAnimKeySet* set, int i) { return set->timed ? set->times[i] : set->startTime + float(i) * set->timeStep; }

// Position between the cursor's key and the next: t in [0, 1).
float KeyFraction(const ModelKeyCursor& cursor, float time, int* next) {
    const ModelAnimKeySet* set = cursor.keySet;
    // No search happens here: the cursor must already stand on the last key at or before the time,
    // which is what keeps t below 1.
    const int i = cursor.current;
    // The last key, or a single one, is held. next becomes 0 just to stay a valid index; with t =
    // 0 that key adds nothing.
    if (i >= set->keyCount - 1) {
        *next = 0;
        return 0.0f;
    }
    *next = i + 1;
    const float span = KeyTime(set, i + 1) - KeyTime(set, i);
    // Keys at one time would divide by zero: the earlier key holds.
    if (span == 0.0f) return 0.0f;
    // Keys at 10 and 20 with time 15 give 0.5. A time of 8, before the first key, gives -0.2 and
    // is held at 0.
    const float t = (time - KeyTime(set, i)) / span;
    return t < 0.0f ? 0.0f : t;
}

// The keys around the cursor and the fraction between them; false for a set without keys.
bool KeyStep(const ModelKeyCursor& cursor, float time, int* i, int* next, float* t) {
    // An empty set is turned away before its key data is read, and the callers skip it, so the
    // frame keeps its rest value there.
    if (cursor.keySet->keyCount <= 0) return false;
    *t = KeyFraction(cursor, time, next);
    *i = cursor.current;
    return true;
}

void Slerp(const float* a, const float* b, float t, float* out) {
    float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // Quaternions that are equal or opposite mean the same rotation and would make sin(theta) zero
    // below, so a is taken as it is. The negated comparison also sends a NaN this way.
    if (!(1.0f - d * d > 0.0f) || d > 1.0f) {
        std::memcpy(out, a, 4 * sizeof(float));
        return;
    }
    float sign = 1.0f;
    // q and -q are the same rotation. A dot product of -0.5 would mean an arc of 120 degrees;
    // negating b makes it 60.
    if (d < 0) d = -d, sign = -1.0f;  // the short way round
    const float theta = float(AcosF(d));
    float s, c, s0, c0, s1, c1;
    SinCos(theta, &s, &c);
    SinCos((1 - t) * theta, &s0, &c0);
    SinCos(t * theta, &s1, &c1);
    // The weights are sines of the partial angles over the sine of the whole one: t = 0 gives
    // exactly a's share, and theta = 60 degrees with t = 0.5 gives 0.577 to both.
    for (int k = 0; k < 4; ++k) out[k] = (s0 / s) * a[k] + sign * (s1 / s) * b[k];
}

// Tells the sets whose values are angles: three per key in kind 1, one per key in kind 5.
// Quaternion sets are left out, as Slerp needs no limit on the key step.
bool IsRotationTarget(const ModelAnimKeySet* set) {
    return (set->kind == 1 && set->target == 0) || (set->kind == 5 && set->target >= 1 && set->target <= 3);
}

// Returns a pointer into v so the caller can read or write one component. Whatever is not 0 or 1
// lands on z, so the range must be checked beforehand.
float* Axis(Vec3* v, int axis) { return axis == 0 ? &v->x : axis == 1 ? &v->y
                                                                      : &v->z; }

// Component mode: false when a rotation key step forces matrix mode.
bool EvaluateComponents(ModelAttachedAnim* anim, ModelAnimatedFrame& f) {
    // Without a target frame there is no rest pose, and the neutral values stand in: no
    // translation, scale 1, no rotation.
    const ModelBaseFrame* rest = f.target ? f.target->baseFrame : nullptr;
    Vec3 translation = rest ? rest->translation : Vec3{0, 0, 0};
    Vec3 scale = rest ? rest->scale : Vec3{1, 1, 1};
    Vec3 rotation = rest ? rest->rotation : Vec3{0, 0, 0};
    float q[4] = {0, 0, 0, 1};
    if (rest) std::memcpy(q, rest->quaternion, sizeof q);
    // Additive keys are added to these untouched copies, not to the running values, so two sets on
    // one component do not pile up: the later wins. With a rest x of 2, a key value of 3 gives 5
    // when additive, else 3.
    const Vec3 restT = translation, restS = scale, restR = rotation;
    const bool additive = anim->set->additive == 1;
    int quaternionKind = -1;
    for (int k = 0; k < f.base->keySetCount; ++k) {
        ModelKeyCursor& cursor = f.cursors[k];
        const ModelAnimKeySet* set = cursor.keySet;
        int i, next;
        float t;
        if (!KeyStep(cursor, anim->time, &i, &next, &t)) continue;
        // A quaternion key replaces the rest quaternion even in an additive set. Each key takes
        // four floats, hence the stride.
        if (set->kind == 0 || set->kind == 7) {
            Slerp(set->keys + 4 * i, set->keys + 4 * next, t, q);
            quaternionKind = set->kind;
        } else if (set->kind == 1) {
            const float* a = set->keys + 3 * i;
            const float* b = set->keys + 3 * next;
            // Tested on the whole step between the two keys, whatever t is. The fields of f are
            // written only after the loop, so leaving here keeps the pose in f as it was; the
            // caller then evaluates each frame as a matrix.
            if (IsRotationTarget(set))
                for (int c = 0; c < 3; ++c)
                    if (b[c] - a[c] < -kRotationKeyStepMax || b[c] - a[c] > kRotationKeyStepMax) return false;
            const Vec3 v = {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
            // Vector keys know three targets: 0 rotation, 5 scale, 10 translation. Another target
            // leaves the pointer null and the key is ignored.
            Vec3* to = set->target == 0 ? &rotation : set->target == 5 ? &scale
                                                  : set->target == 10  ? &translation
                                                                       : nullptr;
            const Vec3* from = set->target == 0 ? &restR : set->target == 5 ? &restS
                                                                            : &restT;
            if (to) *to = additive ? Vec3{from->x + v.x, from->y + v.y, from->z + v.z} : v;
        } else if (set->kind == 5) {
            const float a = set->keys[i], b = set->keys[next];
            if (IsRotationTarget(set) && (b - a < -kRotationKeyStepMax || b - a > kRotationKeyStepMax)) return false;
            const float v = a + (b - a) * t;
            const int target = set->target;
            // Target 18 drives a shape's rate instead of the frame's pose, so it must leave before
            // the axis mapping below. The value is kept in the cursor even when there is no shape
            // to receive it.
            if (target == 18) {
                cursor.lastShapeValue = v;
                ModelHandleRecord* model = anim->model;
                if (f.target && cursor.shapeIndex >= 0 && model->shapes) model->shapes[cursor.shapeIndex].rate = v;
                continue;
            }
            // Single-component targets come in threes: 1 to 3 rotation, 6 to 8 scale, 11 to 13
            // translation. Target 7 therefore picks scale with axis 1, its y.
            Vec3* to = target <= 3 ? &rotation : target <= 8 ? &scale
                                                             : &translation;
            const Vec3* from = target <= 3 ? &restR : target <= 8 ? &restS
                                                                  : &restT;
            const int axis = target <= 3 ? target - 1 : target <= 8 ? target - 6
                                                                    : target - 11;
            // Drops the targets in the gaps between the threes: 4 gives axis -2, 10 gives -1 and
            // 14 gives 3.
            if (axis < 0 || axis > 2) continue;
            *Axis(to, axis) = additive ? *Axis(const_cast<Vec3*>(from), axis) + v : v;
        }
    }
    // Flags are rebuilt from nothing, one for each part that differs from neutral, so
    // MakeLocalMatrix3x4 can leave out the rest.
    f.flags = 0;
    f.translation = translation;
    f.scale = scale;
    f.rotation = rotation;
    f.rotationOrder = rest ? rest->rotationOrder : 0;
    std::memcpy(f.quaternion, q, sizeof q);
    if (translation.x != 0 || translation.y != 0 || translation.z != 0) f.flags |= kLocalTranslation;
    if (scale.x != 1 || scale.y != 1 || scale.z != 1) f.flags |= kLocalScale;
    if (rotation.x != 0 || rotation.y != 0 || rotation.z != 0) f.flags |= kLocalEuler;
    // A quaternion other than identity takes precedence over Euler angles, and only one rotation
    // flag may remain. With no quaternion key the kind is still -1, so a rest quaternion is read
    // in direct form.
    if (q[0] != 0 || q[1] != 0 || q[2] != 0 || q[3] != 1) {
        f.flags &= ~kLocalEuler;
        f.flags |= quaternionKind == 0 ? kLocalQuaternionConjugate : kLocalQuaternionDirect;
    }
    return true;
}

// Blends element by element, so rows may come out shorter than 1: halfway between 0 and 90 degrees
// about z the first row is (0.5, -0.5, 0). The translation column is left zero for the caller to
// fill.
void Lerp3x3(const Matrix3x4& a, const Matrix3x4& b, float t, Matrix3x4* out) {
    Identity3x4(out);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out->m[r][c] = a.m[r][c] + (b.m[r][c] - a.m[r][c]) * t;
}

// Matrix mode: builds the frame's finished local matrix by blending the matrices of neighbouring
// keys rather than their angles, then stores it whole in f.
void EvaluateMatrix(ModelAttachedAnim* anim, ModelAnimatedFrame& f) {
    const ModelBaseFrame* rest = f.target ? f.target->baseFrame : nullptr;
    const int order = rest ? rest->rotationOrder : 0;
    Vec3 translation = rest ? rest->translation : Vec3{0, 0, 0};
    Vec3 scale = rest ? rest->scale : Vec3{1, 1, 1};
    const Vec3 restR = rest ? rest->rotation : Vec3{0, 0, 0};
    // -1 means no key of that sort was met. KeyStep yields 0 or more, so the tests against -0.5
    // below tell a keyed rotation from an unkeyed one, even at t = 0.
    float eulerT = -1, quatT = -1, axisT[3] = {-1, -1, -1};
    Matrix3x4 euler, quat;
    float axisSin[3], axisCos[3];
    const float* restAngles = &restR.x;
    // Each axis starts from its rest angle, so when only one axis is keyed the other two still
    // turn the frame as at rest.
    for (int a = 0; a < 3; ++a) SinCosFromTable(restAngles[a], &axisSin[a], &axisCos[a]);
    for (int k = 0; k < f.base->keySetCount; ++k) {
        ModelKeyCursor& cursor = f.cursors[k];
        const ModelAnimKeySet* set = cursor.keySet;
        int i, next;
        float t;
        if (!KeyStep(cursor, anim->time, &i, &next, &t)) continue;
        if (set->kind == 0 || set->kind == 7) {
            Matrix3x4 a, b;
            QuaternionMatrix(set->keys + 4 * i, set->kind == 0, &a);
            QuaternionMatrix(set->keys + 4 * next, set->kind == 0, &b);
            Lerp3x3(a, b, t, &quat);
            quatT = t;
        } else if (set->kind == 1) {
            const float* a = set->keys + 3 * i;
            const float* b = set->keys + 3 * next;
            const Vec3 v = {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
            if (set->target == 0) {
                Matrix3x4 ma, mb;
                // Both keys become matrices before blending, so angles of 350 and 10 degrees meet
                // near 0 halfway; blending the numbers would pass through 180.
                MakeRotationMatrix3x4ByOrder(&ma, order, a[0], a[1], a[2]);
                MakeRotationMatrix3x4ByOrder(&mb, order, b[0], b[1], b[2]);
                Lerp3x3(ma, mb, t, &euler);
                eulerT = t;
            } else if (set->target == 5) {
                scale = v;
            } else if (set->target == 10) {
                translation = v;
            }
        } else if (set->kind == 5) {
            const float a = set->keys[i], b = set->keys[next];
            const int target = set->target;
            if (target >= 1 && target <= 3) {
                float sa, ca, sb, cb;
                SinCosFromTable(a, &sa, &ca);
                SinCosFromTable(b, &sb, &cb);
                // Sine and cosine are blended separately for the same reason: 0 and 90 degrees at
                // t = 0.5 leave 0.5 in both.
                axisSin[target - 1] = sa + (sb - sa) * t;
                axisCos[target - 1] = ca + (cb - ca) * t;
                axisT[target - 1] = t;
            } else if (target >= 6 && target <= 8) {
                *Axis(&scale, target - 6) = a + (b - a) * t;
            } else if (target >= 11 && target <= 13) {
                *Axis(&translation, target - 11) = a + (b - a) * t;
            }
        }
    }
    Matrix3x4 m;
    // One source supplies the rotation, in falling order: three-angle keys, quaternion keys,
    // single-axis keys, then the rest angles.
    if (eulerT > -0.5f) {
        m = euler;
    } else if (quatT > -0.5f) {
        m = quat;
    } else if (axisT[0] > -0.5f || axisT[1] > -0.5f || axisT[2] > -0.5f) {
        Matrix3x4 axes[3];
        for (int a = 0; a < 3; ++a) {
            Identity3x4(&axes[a]);
            // u and v are the axes after a in cyclic order, which gives the right signs for all
            // three: for a = 1 they are 2 and 0, putting -sin at m[2][0] and +sin at m[0][2].
            const int u = (a + 1) % 3, v = (a + 2) % 3;
            axes[a].m[u][u] = axisCos[a], axes[a].m[u][v] = -axisSin[a];
            axes[a].m[v][u] = axisSin[a], axes[a].m[v][v] = axisCos[a];
        }
        static const int kSequence[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
        // Each row lists the axes in turning order, so order 2 turns y, then z, then x. An order
        // outside 0 to 5 is taken as 0, which keeps the index inside the table.
        const int* seq = kSequence[order >= 0 && order <= 5 ? order : 0];
        // The first axis turns first: it stands rightmost for column vectors.
        Matrix3x4 ab;
        MultiplyMatrix3x4(&axes[seq[1]], &ab, &axes[seq[0]]);
        MultiplyMatrix3x4(&axes[seq[2]], &m, &ab);
    } else if (restR.x == 0 && restR.y == 0 && restR.z == 0) {
        Identity3x4(&m);
    } else {
        MakeRotationMatrix3x4ByOrder(&m, order, restR.x, restR.y, restR.z);
    }
    m.m[0][3] = translation.x, m.m[1][3] = translation.y, m.m[2][3] = translation.z;
    // Scaling columns applies the scale before the rotation, along the frame's own axes. Column 3
    // is left out so the translation is not scaled.
    if (scale.x != 1 || scale.y != 1 || scale.z != 1)
        for (int r = 0; r < 3; ++r) m.m[r][0] *= scale.x, m.m[r][1] *= scale.y, m.m[r][2] *= scale.z;
    // kLocalMatrix replaces the component flags and tells ComputeFrameWorld to copy the matrix
    // instead of composing one.
    f.flags = kLocalMatrix;
    f.matrix = m;
}

// Builds the matrix that frames without a parent hang from. A user matrix replaces position,
// rotation and scale altogether.
void ComputeModelWorld(ModelHandleRecord* model) {
    if (model->userMatrixInUse) {
        model->worldMatrix = model->userMatrix;
        return;
    }
    Matrix4x4 rotation, scale, translate, rs, world;
    const float* r = model->rotation;
    switch (model->rotationKind) {
        case 1: {
            Matrix3x4 q;
            QuaternionMatrix(r, true, &q);
            Matrix3x4To4x4(&rotation, &q);
            break;
        }
        case 2:
            MakeIdentityMatrix(&rotation);
            // The twelve floats fill the first three rows. The fourth is set to 0, 0, 0, 1 so that
            // the translation comes from model->position alone.
            std::memcpy(&rotation, r, 12 * sizeof(float));
            rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0, rotation.m[3][3] = 1;
            break;
        case 3: {
            // The caller gives the z direction first, then y; x is their cross product. With y =
            // (0, 1, 0) and z = (0, 0, 1) it is (1, 0, 0).
            const Vec3 z = {r[0], r[1], r[2]}, y = {r[3], r[4], r[5]};
            Vec3 x;
            Vec3Cross(&x, &y, &z);
            const Vec3 origin = {0, 0, 0};
            CreateAxisMatrix(&rotation, &x, &y, &z, &origin);
            break;
        }
        default:
            MakeXYZRotationMatrix(&rotation, r[0], r[1], r[2]);
    }
    MakeScaleMatrix(&scale, model->scale.x, model->scale.y, model->scale.z);
    MakeTranslateMatrix(&translate, model->position.x, model->position.y, model->position.z);
    // Matrix4x4 holds its translation in the fourth row, so the left factor acts first: rotate,
    // then scale, then move. Translating last keeps the position itself unscaled.
    MultiplyMatrix(&rs, &rotation, &scale);
    MultiplyMatrix(&world, &rs, &translate);
    Matrix4x4To3x4(&model->worldMatrix, &world);
}

// Bit 0 belongs to the model's own matrix, so a frame's bit must come from ModelFrameBit. Bit 37,
// for example, is bit 5 of word 1.
bool FrameStale(const ModelHandleRecord* model, int frame) {
    const int bit = ModelFrameBit(frame);
    return (model->staleBits[bit / 32] >> (bit % 32)) & 1;
}

// Takes the local matrix from the first source that applies: user matrix, animation slots, rest
// pose. The parent's world matrix is read as it stands and must be up to date already.
void ComputeFrameWorld(ModelHandleRecord* model, ModelFrameState& f) {
    const Matrix3x4& parent = f.parent ? f.parent->worldMatrix : model->worldMatrix;
    const ModelBaseFrame* b = f.baseFrame;
    ++g_framesRecomputed;
    // A user matrix shuts out the animations and the rest pose but is still relative to the
    // parent.
    if (f.userMatrixInUse) {
        MultiplyMatrix3x4(&parent, &f.worldMatrix, &f.userMatrix);
    } else {
        // Slots of this frame that count: in use with a blend rate.
        int used = 0;
        ModelFrameAnimEntry* only = nullptr;
        // The frame's number comes from its address, so f must be an element of model->frames and
        // not a copy.
        const int index = int(&f - model->frames);
        for (int s = 0; s < model->animSlotCount && model->frameAnimEntries; ++s) {
            // Entries lie frame by frame, one per slot: with 4 slots, slot 1 of frame 2 is entry
            // 9.
            ModelFrameAnimEntry& e = model->frameAnimEntries[index * model->animSlotCount + s];
            if (e.inUse && e.blendRate != 0 && e.keyResult) ++used, only = &e;
        }
        auto localOf = [](ModelFrameAnimEntry* e, Matrix3x4* out) {
            auto* a = static_cast<ModelAnimatedFrame*>(e->keyResult);
            if (a->flags & kLocalMatrix)
                *out = a->matrix;
            else
                MakeLocalMatrix3x4(a->quaternion, a->flags, &a->rotation, a->rotationOrder, &a->translation, &a->scale, out);
        };
        // A lone slot gives its pose whole, whatever its nonzero rate; rates weigh only when two
        // or more slots count.
        if (used == 1) {
            Matrix3x4 local;
            localOf(only, &local);
            MultiplyMatrix3x4(&parent, &f.worldMatrix, &local);
        } else if (used > 1) {
            // Each slot adds its weighted distance from the rest matrix. With a rest x of 10 and
            // slots at 14 and 20, both at rate 0.5, the result is 10 + 2 + 5 = 17.
            Matrix3x4 sum = b->restMatrix;
            for (int s = 0; s < model->animSlotCount; ++s) {
                ModelFrameAnimEntry& e = model->frameAnimEntries[index * model->animSlotCount + s];
                if (!e.inUse || e.blendRate == 0 || !e.keyResult) continue;
                Matrix3x4 local;
                localOf(&e, &local);
                const float rate = e.blendRate;
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 4; ++c) {
                        const float d = local.m[r][c] - b->restMatrix.m[r][c];
                        sum.m[r][c] += rate == 1.0f ? d : d * rate;
                    }
            }
            // Weighted sums change the length of the rows, so each row of the 3x3 part is brought
            // back to length 1. The translation column keeps its blended value.
            for (int r = 0; r < 3; ++r) {
                const float length = std::sqrt(sum.m[r][0] * sum.m[r][0] + sum.m[r][1] * sum.m[r][1] + sum.m[r][2] * sum.m[r][2]);
                if (length == 0.0f) continue;  // blends that cancel leave a zero row, not a division by zero
                for (int c = 0; c < 3; ++c) sum.m[r][c] /= length;
            }
            MultiplyMatrix3x4(&parent, &f.worldMatrix, &sum);
        } else if (b->matrixKind == 0) {
            // Unanimated frames take the cheapest route matrixKind allows: 0 uses the parent's
            // matrix unchanged, 1 only the rest translation, others the full product. matrixKind
            // must therefore agree with restMatrix.
            f.worldMatrix = parent;
        } else if (b->matrixKind == 1) {
            TranslateMatrix3x4(&parent, &b->restMatrix, &f.worldMatrix);
        } else {
            MultiplyMatrix3x4(&parent, &f.worldMatrix, &b->restMatrix);
        }
    }
    if (!model->skinBoneMatrices) return;
    const ModelBaseRecord* base = model->base;
    for (int k = 0; k < b->skinBoneCount; ++k) {
        const ModelBaseSkinBone& bone = b->firstSkinBone[k];
        // A bone's output slot is its position in the base's skinBones array, so firstSkinBone
        // must point into that array. The result is the frame's world matrix applied after the
        // bone's offset.
        Matrix3x4& out = model->skinBoneMatrices[&bone - base->skinBones];
        if (bone.translationOnly)
            TranslateMatrix3x4(&f.worldMatrix, &bone.offset, &out);
        else
            MultiplyMatrix3x4(&f.worldMatrix, &out, &bone.offset);
    }
}

}  // namespace

int GetModelFramesRecomputed() { return g_framesRecomputed; }

// Transposes from translation in the fourth row to translation in the fourth column; the input's
// own fourth column is dropped.
void Matrix4x4To3x4(Matrix3x4* out, const Matrix4x4* in) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = in->m[c][r];
}

// The reverse of Matrix4x4To3x4, with the dropped column restored as 0, 0, 0, 1.
void Matrix3x4To4x4(Matrix4x4* out, const Matrix3x4* in) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) out->m[r][c] = in->m[c][r];
    out->m[0][3] = out->m[1][3] = out->m[2][3] = 0.0f;
    out->m[3][3] = 1.0f;
}

// Describes a run of bits by its first word, first bit and word masks. firstBit 30 with bitCount 5
// gives two words, 0xC0000000 and 0x7. With null maskWords only the position and word count are
// set, and the range then marks just its first bit.
void InitBitRange(BitRange* out, uint32_t* maskWords, int firstBit, int bitCount) {
    out->lastMask = 0;  // the words are the range's own
    out->firstWord = firstBit / 32;
    out->ownMask = 1u << (firstBit % 32);
    out->maskWordCount = ((firstBit % 32) + bitCount + 31) / 32;
    out->maskWords = maskWords;
    if (!maskWords) return;
    // Only the first word is cleared here. Later words are only ORed into, so they must arrive as
    // zero.
    maskWords[0] = 0;
    int word = 0;
    uint32_t bit = out->ownMask;
    for (int i = 0; i < bitCount; ++i) {
        maskWords[word] |= bit;
        bit <<= 1;
        // Shifting past bit 31 leaves zero, which is the sign to start the next word at bit 0.
        if (!bit) bit = 1, ++word;
    }
}

// Lets many ranges use one array of all-ones words, trimmed at both ends when read. The array must
// hold at least maskWordCount words and must not be altered through a range.
void InitSharedBitRange(BitRange* out, uint32_t* ones, int firstBit, int bitCount) {
    out->firstWord = firstBit / 32;
    out->ownMask = 1u << (firstBit % 32);
    out->maskWordCount = ((firstBit % 32) + bitCount + 31) / 32;
    out->maskWords = ones;
    const int end = (firstBit % 32 + bitCount) % 32;  // bits of the last word the range takes; 0: all
    // For firstBit 30 and bitCount 5, end is 3 and the mask 0x7. When the range fills its last
    // word, end is 0 and the whole word counts.
    out->lastMask = end == 0 ? 0xFFFFFFFFu : (1u << end) - 1;
}

namespace {

uint32_t RangeWord(const BitRange* range, int i) {
    uint32_t w = range->maskWords[i];
    // A lastMask of 0 marks words built for this range alone, which are exact already; a shared
    // range always has a nonzero one.
    if (!range->lastMask) return w;
    // A range within one word gets both trims: firstBit 4 with bitCount 3 keeps 0xFFFFFFF0 and
    // 0x7F, which is 0x70.
    if (i == 0) w &= ~(range->ownMask - 1);
    if (i == range->maskWordCount - 1) w &= range->lastMask;
    return w;
}

}  // namespace

// out needs room for maskWordCount words. A range without mask words reports only its first bit,
// matching what SetFrameStaleBits would mark.
void GetBitRangeWords(const BitRange* range, uint32_t* out) {
    for (int i = 0; i < range->maskWordCount; ++i) out[i] = range->maskWords ? RangeWord(range, i) : i == 0 ? range->ownMask
                                                                                                            : 0;
}

void SetFrameStaleBits(const BitRange* range, uint32_t* firstWord) {
    // The first bit stands for the whole range, since marking sets the range together and
    // UpdateModelMatrices clears all words at once. Setting that bit alone elsewhere would make
    // this return early and leave the others unmarked.
    if (*firstWord & range->ownMask) return;
    if (!range->maskWords) {
        *firstWord |= range->ownMask;
        return;
    }
    // firstWord points at the range's first word within the stale bits, not at their start, so the
    // index runs from 0.
    for (int i = 0; i < range->maskWordCount; ++i) firstWord[i] |= RangeWord(range, i);
}

// The first rotation flag found wins: Euler, conjugate, direct, else identity. Values whose flag
// is missing are not read, so they may hold anything.
void MakeLocalMatrix3x4(const float* quaternion, uint32_t flags, const Vec3* rotation, int rotationOrder,
                        const Vec3* translation, const Vec3* scale, Matrix3x4* out) {
    if (flags & kLocalEuler)
        MakeRotationMatrix3x4ByOrder(out, rotationOrder, rotation->x, rotation->y, rotation->z);
    else if (flags & kLocalQuaternionConjugate)
        QuaternionMatrix(quaternion, true, out);
    else if (flags & kLocalQuaternionDirect)
        QuaternionMatrix(quaternion, false, out);
    else
        Identity3x4(out);
    const bool moved = flags & kLocalTranslation;
    out->m[0][3] = moved ? translation->x : 0.0f;
    out->m[1][3] = moved ? translation->y : 0.0f;
    out->m[2][3] = moved ? translation->z : 0.0f;
    if (flags & kLocalScale)
        for (int r = 0; r < 3; ++r) out->m[r][0] *= scale->x, out->m[r][1] *= scale->y, out->m[r][2] *= scale->z;
}

// Evaluates what is still pending in the slots in use. This marks frames stale, so it has to
// finish before the stale bits are read.
void PrepareModelAnimations(ModelHandleRecord* model) {
    for (int s = 0; s < model->animSlotCount; ++s) {
        ModelAnimSlot& slot = model->animSlots[s];
        if (slot.inUse && slot.animation && !static_cast<ModelAttachedAnim*>(slot.animation)->evaluated)
            EvaluateModelAnimation(static_cast<ModelAttachedAnim*>(slot.animation));
    }
    model->animationsPrepared = 1;
}

// Tries component mode first. The choice is made for the whole animation: one frame that cannot
// stay in components sends all its frames through EvaluateMatrix, including those already done.
int EvaluateModelAnimation(ModelAttachedAnim* anim) {
    if (anim->evaluated) return 0;
    bool matrixMode = anim->set->matrixMode != 0;
    if (!matrixMode)
        for (int i = 0; i < anim->frameCount && !matrixMode; ++i) matrixMode = !EvaluateComponents(anim, anim->frames[i]);
    if (matrixMode)
        for (int i = 0; i < anim->frameCount; ++i) EvaluateMatrix(anim, anim->frames[i]);
    ModelHandleRecord* model = anim->model;
    for (int i = 0; i < anim->frameCount; ++i) {
        ModelFrameState* target = anim->frames[i].target;
        if (!target) continue;
        model->matricesValid = 0;
        // Marks the target's whole bit range and not just the frame, so what was computed from its
        // old matrix is redone as well.
        SetFrameStaleBits(&target->baseFrame->staleBits, target->staleWord);
    }
    anim->evaluated = 1;
    return 0;
}

void UpdateModelMatrices(ModelHandleRecord* model) {
    // This return comes before the animation check, so whatever makes an animation pending must
    // clear matricesValid too, or the new pose is not picked up.
    if (model->matricesValid) return;
    if (!model->animationsPrepared) PrepareModelAnimations(model);
    // The model's own matrix comes first because frames without a parent are multiplied by it.
    if (model->staleBits[0] & 1) ComputeModelWorld(model);
    const int frames = model->base ? model->base->frameCount : 0;
    // Frames are visited by rising index, which gives right results only while a parent stands
    // before its children in the array.
    for (int i = 0; i < frames; ++i)
        if (FrameStale(model, i)) ComputeFrameWorld(model, model->frames[i]);
    // Bits are cleared only once everything is computed, since the loop above still reads them.
    std::memset(model->staleBits, 0, size_t(model->staleBitsBytes));
    model->matricesValid = 1;
}

}  // namespace pusher_engine
