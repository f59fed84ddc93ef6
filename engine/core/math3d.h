// math3d.h - 3D vectors and matrices in single precision.
//
// Matrix4x4 (camera, projection, model frames, Direct3D): row vectors, a point
// is (x, y, z, 1) x M, the translation is the fourth row, A x B applies A
// first. Matrix3x4 (model animation): column vectors, a point is M x (x, y, z, 1),
// the translation is the fourth column, an implicit fourth row (0, 0, 0, 1),
// A x B applies B first; its rotation part is the transpose of the Matrix4x4
// of the same rotation.
//
// Rotation orders (the first axis named is applied first):
//   0 X,Y,Z   1 X,Z,Y   2 Y,Z,X   3 Y,X,Z   4 Z,X,Y   5 Z,Y,X
// The rotation builders take the angles about X, Y and Z in that argument
// order whatever the rotation order; so do the decomposers.
//
// Results are 0 unless stated. Output pointers come first except where the
// model code's argument order is kept (the Matrix3x4 operations). Outputs may
// alias inputs everywhere. Nothing allocates.
#pragma once

#include "engine/api/types.h"  // Vec3, Matrix4x4: the public value types
#include "engine/core/numbers.h"

namespace pusher_engine {

// m[row][0..2] the rotation and scale, m[row][3] the translation.
struct Matrix3x4 {
    float m[3][4];
};
static_assert(sizeof(Matrix3x4) == 12 * sizeof(float), "Matrix3x4 must be twelve packed floats");

enum RotationOrder : int {
    kRotationXYZ = 0,
    kRotationXZY = 1,
    kRotationYZX = 2,
    kRotationYXZ = 3,
    kRotationZXY = 4,
    kRotationZYX = 5,
};

// ---------------------------------------------------------------- sine table
// sin(2 pi i / 65536) for i = 0..65535; read by SinCosFromTable and the
// Matrix3x4 rotation builders, which return zeros until it is built.
extern float SineTable[65536];
void BuildSineTable();  // fills SineTable; the model system calls it at its start
// Sine and cosine of the nearest of the 65536 table angles; valid for
// |angle| below about 402 radians (2^22 table steps).
void SinCosFromTable(float angle, float* sine, float* cosine);

// ---------------------------------------------------------------- Matrix4x4 builders
int MakeIdentityMatrix(Matrix4x4* out);
int MultiplyMatrix(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b);  // a x b; a null out only computes
int MakeScaleMatrix(Matrix4x4* out, float x, float y, float z);
int MakeTranslateMatrix(Matrix4x4* out, float x, float y, float z);
int MakeXRotationMatrix(Matrix4x4* out, float angle);
int MakeYRotationMatrix(Matrix4x4* out, float angle);
int MakeZRotationMatrix(Matrix4x4* out, float angle);
int TransposeMatrix4x4(Matrix4x4* out, const Matrix4x4* in);
int InvertMatrix4x4(Matrix4x4* out, const Matrix4x4* in);  // -1, out untouched, when |determinant| < 1e-7
// m11 = width / 2, m22 = -height / 2, m33 = 1, row 4 = (x, y, 0, 1).
int MakeViewportMatrix(Matrix4x4* out, float x, float y, float width, float height);
// Rows (xAxis, 0), (yAxis, 0), (zAxis, 0), (position, 1); returns out.
Matrix4x4* CreateAxisMatrix(Matrix4x4* out, const Vec3* xAxis, const Vec3* yAxis, const Vec3* zAxis, const Vec3* position);
// View from eye towards target with up roughly up (left-handed).
int MakeLookAtMatrix(Matrix4x4* out, const Vec3* eye, const Vec3* target, const Vec3* up);

// ---------------------------------------------------------------- rotations
// Matrix4x4 forms (SinCos); the fourth row and column are the identity's.
int MakeXYZRotationMatrix(Matrix4x4* out, float x, float y, float z);  // Rx(x) x Ry(y) x Rz(z)
int CreateRotationXZYMatrix(Matrix4x4* out, float x, float y, float z);
int CreateRotationYZXMatrix(Matrix4x4* out, float x, float y, float z);
int CreateRotationYXZMatrix(Matrix4x4* out, float x, float y, float z);
int CreateRotationZXYMatrix(Matrix4x4* out, float x, float y, float z);
int CreateRotationZYXMatrix(Matrix4x4* out, float x, float y, float z);
// Matrix3x4 forms (SinCosFromTable): the transposes, translation 0.
int CreateRotationXYZMatrix3x4(Matrix3x4* out, float x, float y, float z);
int CreateRotationXZYMatrix3x4(Matrix3x4* out, float x, float y, float z);
int CreateRotationYZXMatrix3x4(Matrix3x4* out, float x, float y, float z);
int CreateRotationYXZMatrix3x4(Matrix3x4* out, float x, float y, float z);
int CreateRotationZXYMatrix3x4(Matrix3x4* out, float x, float y, float z);
int CreateRotationZYXMatrix3x4(Matrix3x4* out, float x, float y, float z);
// By order value (0..5); -1 for another value.
int MakeRotationMatrixByOrder(Matrix4x4* out, int order, float x, float y, float z);
int MakeRotationMatrix3x4ByOrder(Matrix3x4* out, int order, float x, float y, float z);
// Decomposers of a Matrix4x4 rotation; each out may be null. The middle angle
// comes back in [-pi/2, pi/2], the others in [-pi, pi]. In gimbal lock (the
// middle angle within about 0.26 degrees of +-pi/2) the first angle of the
// order is 0, the middle one exactly +-pi/2, the third carries the rest: -1.
int GetMatrixRotationXYZ(const Matrix4x4* m, float* x, float* y, float* z);
int GetMatrixRotationXZY(const Matrix4x4* m, float* x, float* y, float* z);
int GetMatrixRotationYZX(const Matrix4x4* m, float* x, float* y, float* z);
int GetMatrixRotationYXZ(const Matrix4x4* m, float* x, float* y, float* z);
int GetMatrixRotationZXY(const Matrix4x4* m, float* x, float* y, float* z);
int GetMatrixRotationZYX(const Matrix4x4* m, float* x, float* y, float* z);
int GetMatrixRotationByOrder(const Matrix4x4* m, int order, float* x, float* y, float* z);  // -1 also for a bad order

// ---------------------------------------------------------------- Vec3
int Vec3Add(Vec3* out, const Vec3* a, const Vec3* b);
int Vec3Sub(Vec3* out, const Vec3* a, const Vec3* b);
int Vec3Cross(Vec3* out, const Vec3* a, const Vec3* b);
float Vec3Dot(const Vec3* a, const Vec3* b);
int Vec3Normalize(Vec3* out, const Vec3* in);                             // a zero vector stays zero
Vec3* Vec3NormalizeXYZ(Vec3* out, float x, float y, float z);             // returns out; zero stays zero
float Vec3LengthXYZ(float x, float y, float z);                           // 0 when the squared length is below 1e-7
int Vec3TransformByMatrix(Vec3* out, const Vec3* v, const Matrix4x4* m);  // (v, 1) x m, no divide by w
// The model code's names for the same operations.
int ModelVec3Sub(Vec3* out, const Vec3* a, const Vec3* b);
int ModelVec3Cross(Vec3* out, const Vec3* a, const Vec3* b);
int ModelVec3Transform(Vec3* out, const Vec3* v, const Matrix4x4* m);          // (v, 1) x m
int ModelVec3TransformRotation(Vec3* out, const Vec3* v, const Matrix4x4* m);  // (v, 0) x m: rows 1 to 3 only

// ---------------------------------------------------------------- Matrix3x4
int ModelVec3Transform3x4(const Matrix3x4* m, Vec3* out, const Vec3* v);        // m x (v, 1)
int MultiplyMatrix3x4(const Matrix3x4* a, Matrix3x4* out, const Matrix3x4* b);  // a x b: b applied first
// The rotation of m, and as translation m x (t's translation, 1); t's rotation is not read.
int TranslateMatrix3x4(const Matrix3x4* m, const Matrix3x4* t, Matrix3x4* out);

// ---------------------------------------------------------------- rectangles
// Clips r to bounds in place (bounds must be ordered); r is never left
// inverted, and one lying outside becomes empty on the bounds' edge.
int ClipRect(IntRect* r, const IntRect* bounds);

// ---------------------------------------------------------------- float wrappers
double PowF(float x, float y);
double Atan2F(float y, float x);
double AsinF(float x);  // NaN outside [-1, 1], as the C library
double AcosF(float x);  // NaN outside [-1, 1], as the C library

}  // namespace pusher_engine
