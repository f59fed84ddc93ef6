// math3d.cpp - 3D vectors and matrices, rotations, the sine table.
#include "engine/core/math3d.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace pusher_engine {

// Builds and applies the engine's 3D transforms: vectors, 4x4 row-vector matrices, 3x4
// column-vector matrices, and rotations in six axis orders. Both rotation builders turn three
// angles into sine and cosine pairs, let ComposeRotation multiply the elementary rotations in
// double, and store the product, which the 3x4 form transposes. They differ in their source of
// sines: the 4x4 form calls SinCos, the 3x4 form reads this table, so BuildSineTable has to run
// before any 3x4 rotation is made. The decomposer undoes the 4x4 form using the same axis-order
// table. The sine table is the only mutable state here; everything else works on the caller's
// objects.
float SineTable[65536];

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds to single precision even where the compiler keeps floats in wider
// x87 registers; the table index trick and the table's angles need it.
inline float ToSingle(float value) {
#if __FLT_EVAL_METHOD__ != 0
    // The volatile store forces the value through a 32-bit float in memory, which drops extra
    // register precision that a plain assignment might keep.
    volatile float stored = value;
    return stored;
#else
    return value;
#endif
}

void ZeroMatrix(Matrix4x4* out) { std::memset(out, 0, sizeof *out); }

// ---------------------------------------------------------------- rotations
// A rotation order as its three axes (0 X, 1 Y, 2 Z), first applied first.
constexpr int kOrderAxes[6][3] = {
    {0, 1, 2},  // XYZ
    {0, 2, 1},  // XZY
    {1, 2, 0},  // YZX
    {1, 0, 2},  // YXZ
    {2, 0, 1},  // ZXY
    {2, 1, 0},  // ZYX
};

// Holds single-precision sines and cosines widened to double, so the two matrix products in
// ComposeRotation round to float only once, when the result is stored.
struct SinCosPair {
    double sine, cosine;
};

using Rotation3 = double[3][3];

// The elementary rotation about one axis in the row-vector convention.
void ElementaryRotation(int axis, SinCosPair sc, Rotation3 r) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = i == j ? 1.0 : 0.0;
    // Taking the next two axes cyclically gives every axis the same sign pattern. For axis 1 (Y),
    // p is 2 and q is 0, so r[2][0] is the sine and r[0][2] its negative, and the row vector (0,
    // 0, 1) turns to (sine, 0, cosine).
    const int p = (axis + 1) % 3, q = (axis + 2) % 3;  // the plane it turns
    r[p][p] = sc.cosine;
    r[p][q] = sc.sine;
    r[q][p] = -sc.sine;
    r[q][q] = sc.cosine;
}

// Writes out while still reading a and b, so out must be a different array from both;
// ComposeRotation keeps a separate firstSecond for this reason.
void Multiply3(const Rotation3 a, const Rotation3 b, Rotation3 out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// R(first) x R(second) x R(third) for the order; sc holds the X, Y, Z terms.
void ComposeRotation(int order, const SinCosPair sc[3], Rotation3 out) {
    // The angle terms are looked up by axis, not by position in the order. For order 1 (X, Z, Y)
    // the axes are 0, 2, 1, so the second factor uses sc[2], the Z angle.
    const int* axes = kOrderAxes[order];
    Rotation3 first, second, third, firstSecond;
    ElementaryRotation(axes[0], sc[axes[0]], first);
    ElementaryRotation(axes[1], sc[axes[1]], second);
    ElementaryRotation(axes[2], sc[axes[2]], third);
    Multiply3(first, second, firstSecond);
    Multiply3(firstSecond, third, out);
}

// The order indexes kOrderAxes unchecked, so it must be 0 to 5. The named wrappers pass constants,
// and MakeRotationMatrixByOrder tests its argument first.
int BuildRotation4x4(Matrix4x4* out, int order, float x, float y, float z) {
    const float angles[3] = {x, y, z};
    SinCosPair sc[3];
    for (int axis = 0; axis < 3; ++axis) {
        float s, c;
        SinCos(angles[axis], &s, &c);
        sc[axis] = {s, c};
    }
    Rotation3 r;
    ComposeRotation(order, sc, r);
    // Supplies the fourth row and column; the loop below then replaces only the upper 3x3 part.
    MakeIdentityMatrix(out);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out->m[i][j] = static_cast<float>(r[i][j]);
    return 0;
}

// Needs the same valid order as BuildRotation4x4. Its angles are rounded to table steps, so its
// elements can differ slightly from those of the 4x4 form for the same input.
int BuildRotation3x4(Matrix3x4* out, int order, float x, float y, float z) {
    const float angles[3] = {x, y, z};
    SinCosPair sc[3];
    for (int axis = 0; axis < 3; ++axis) {
        float s, c;
        SinCosFromTable(angles[axis], &s, &c);
        sc[axis] = {s, c};
    }
    Rotation3 r;
    ComposeRotation(order, sc, r);
    for (int i = 0; i < 3; ++i) {
        // The swapped indices turn the row-vector product into its column-vector form. Transposing
        // a product also reverses its factors, so the first axis of the order is still the first
        // one applied.
        for (int j = 0; j < 3; ++j) out->m[i][j] = static_cast<float>(r[j][i]);
        out->m[i][3] = 0.0f;
    }
    return 0;
}

// For order (i, j, k) the product R_i(a) R_j(b) R_k(c) holds sign x sin b in
// m[i][k] (sign -1 for the even orders XYZ, YZX, ZXY, +1 for the odd ones);
// the first angle follows from column k, the third from row i, and in
// gimbal lock the third from row j.
int DecomposeRotation(const Matrix4x4* matrix, int order, float* x, float* y, float* z) {
    // i, j and k are the first, second and third axes of the order. For XYZ the top row of the
    // product is (cos b cos c, cos b sin c, -sin b), which is where the pivot and the third angle
    // come from.
    const int i = kOrderAxes[order][0], j = kOrderAxes[order][1], k = kOrderAxes[order][2];
    const double sign = (order == kRotationXYZ || order == kRotationYZX || order == kRotationZXY) ? -1.0 : 1.0;
    const auto m = [matrix](int row, int column) { return static_cast<double>(matrix->m[row][column]); };

    const double pivot = m(i, k);
    const double sineMiddle = sign * pivot;
    double angles[3];
    int result = 0;
    // Near a pivot of +-1 the cosine of the middle angle is almost 0, and with it the elements
    // that the general branch passes to atan2. The first and third angles then turn about the same
    // line and only their combination can be recovered.
    if ((pivot > 0.99999 && pivot < 1.000001) || (pivot > -1.000001 && pivot < -0.99999)) {
        angles[i] = 0.0;
        // sineMiddle is close to +1 or -1 here, so the 0.5 threshold only picks the sign. For XYZ
        // a pivot of -1 gives a sine of +1 and hence +pi/2.
        angles[j] = sineMiddle <= 0.5 ? -kPi / 2 : kPi / 2;
        angles[k] = std::atan2(sign * m(j, i), m(j, j));
        result = -1;
    } else {
        angles[i] = std::atan2(-sign * m(j, k), m(k, k));
        angles[k] = std::atan2(-sign * m(i, j), m(i, i));
        const double s = std::sin(angles[k]), c = std::cos(angles[k]);
        // m(i, i) is cos b cos c and m(i, j) is, up to sign, cos b sin c, so dividing by the
        // matching term of the third angle leaves cos b. When that angle is 90 degrees its cosine
        // is about 0, and the sine form avoids dividing by it.
        const double cosineMiddle = std::fabs(c) < 1e-6 ? -sign * m(i, j) / s : m(i, i) / c;
        angles[j] = std::atan2(sineMiddle, cosineMiddle);
    }
    // The angles were stored by axis number, so x, y and z receive the X, Y and Z angles whatever
    // the order was.
    if (x) *x = static_cast<float>(angles[0]);
    if (y) *y = static_cast<float>(angles[1]);
    if (z) *z = static_cast<float>(angles[2]);
    return result;
}

// Guards the row index into kOrderAxes; the ByOrder functions call it before anything is read or
// written.
bool ValidOrder(int order) { return order >= 0 && order < 6; }

}  // namespace

// ---------------------------------------------------------------- sine table

void BuildSineTable() {
    const float pi = 3.14159274f;
    for (int i = 0; i < 65536; ++i) {
        // Only the product i x pi is rounded, because the remaining factors are powers of two and
        // scale it exactly. For i = 16384 the angle is pi / 2, so that entry is the table's peak
        // of about 1. The cosine is discarded since readers take it from the sine a quarter turn
        // further on.
        const float angle = ToSingle(static_cast<float>(i) * pi) * 2.0f * (1.0f / 65536.0f);
        float cosine;
        SinCos(angle, &SineTable[i], &cosine);
    }
}

void SinCosFromTable(float angle, float* sine, float* cosine) {
    // Adding 1.5 x 2^23 leaves the product rounded to an integer in the low
    // mantissa bits, negative values in two's complement.
    const float product = ToSingle(angle * 10430.378f);
    // 10430.378 is 65536 / (2 pi), so the product counts table steps. The sum has to be rounded to
    // single, because with extra precision the fraction would survive and the low bits would not
    // be the integer. For pi / 2 the product is 16384 and the low 16 bits of the sum are 0x4000.
    const float sum = ToSingle(product + 12582912.0f);
    uint32_t bits;
    std::memcpy(&bits, &sum, sizeof bits);
    // Keeping 16 bits wraps the step count to one turn, also for negative angles: -pi / 2 is
    // -16384 steps, which becomes index 49152, where the sine is -1. The cosine index needs its
    // own mask because adding the quarter turn of 16384 can pass 65535; here it wraps to 0, giving
    // a cosine of 0.
    const uint32_t index = bits & 0xFFFFu;
    *sine = SineTable[index];
    *cosine = SineTable[(index + 16384u) & 0xFFFFu];
}

// ---------------------------------------------------------------- Matrix4x4 builders

int MakeIdentityMatrix(Matrix4x4* out) {
    ZeroMatrix(out);
    out->m[0][0] = out->m[1][1] = out->m[2][2] = out->m[3][3] = 1.0f;
    return 0;
}

int MultiplyMatrix(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b) {
    // A null out returns 0 before a or b is read.
    if (out == nullptr) return 0;
#if defined(__SSE2__)
    // Each row of the result is a combination of b's rows; every b row is
    // loaded and each a row read before its result row is stored, so out may
    // be a or b. The sums run in the same order as the plain loop. An a row
    // is one load and four integer shuffles, one instruction each (a float
    // shuffle overwrites its source, so each broadcast also took a copy);
    // broadcasts from memory took four loads a row. Both measured slower.
    const __m128 b0 = _mm_loadu_ps(b->m[0]), b1 = _mm_loadu_ps(b->m[1]);
    const __m128 b2 = _mm_loadu_ps(b->m[2]), b3 = _mm_loadu_ps(b->m[3]);
    for (int i = 0; i < 4; ++i) {
        const __m128i ar = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a->m[i]));
        __m128 row = _mm_mul_ps(_mm_castsi128_ps(_mm_shuffle_epi32(ar, 0x00)), b0);
        // The selectors 0x00, 0x55, 0xAA and 0xFF copy element 0, 1, 2 or 3 of a's row to all four
        // lanes. Each copy scales the matching row of b, and the four scaled rows add up to one
        // result row.
        row = _mm_add_ps(row, _mm_mul_ps(_mm_castsi128_ps(_mm_shuffle_epi32(ar, 0x55)), b1));
        row = _mm_add_ps(row, _mm_mul_ps(_mm_castsi128_ps(_mm_shuffle_epi32(ar, 0xAA)), b2));
        row = _mm_add_ps(row, _mm_mul_ps(_mm_castsi128_ps(_mm_shuffle_epi32(ar, 0xFF)), b3));
        _mm_storeu_ps(out->m[i], row);
    }
#else
    // The product is collected in a local and copied at the end, because writing straight to out
    // would spoil elements still to be read when out is a or b.
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                        a->m[i][3] * b->m[3][j];
    *out = r;
#endif
    return 0;
}

int MakeScaleMatrix(Matrix4x4* out, float x, float y, float z) {
    ZeroMatrix(out);
    out->m[0][0] = x;
    out->m[1][1] = y;
    out->m[2][2] = z;
    out->m[3][3] = 1.0f;
    return 0;
}

int MakeTranslateMatrix(Matrix4x4* out, float x, float y, float z) {
    MakeIdentityMatrix(out);
    out->m[3][0] = x;
    out->m[3][1] = y;
    out->m[3][2] = z;
    return 0;
}

namespace {

// Uses the same cyclic plane and signs as ElementaryRotation, so a single-axis matrix turns the
// same way as the composed ones. For axis 2 (Z) the point (1, 0, 0) goes to (cosine, sine, 0).
int MakeElementaryRotationMatrix(Matrix4x4* out, int axis, float angle) {
    float s, c;
    SinCos(angle, &s, &c);
    MakeIdentityMatrix(out);
    const int p = (axis + 1) % 3, q = (axis + 2) % 3;
    out->m[p][p] = c;
    out->m[p][q] = s;
    out->m[q][p] = -s;
    out->m[q][q] = c;
    return 0;
}

}  // namespace

int MakeXRotationMatrix(Matrix4x4* out, float angle) { return MakeElementaryRotationMatrix(out, 0, angle); }
int MakeYRotationMatrix(Matrix4x4* out, float angle) { return MakeElementaryRotationMatrix(out, 1, angle); }
int MakeZRotationMatrix(Matrix4x4* out, float angle) { return MakeElementaryRotationMatrix(out, 2, angle); }

int TransposeMatrix4x4(Matrix4x4* out, const Matrix4x4* in) {
    // The local copy allows an in-place transpose, where writing one element would otherwise
    // overwrite its mirror before it was read.
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = in->m[j][i];
    *out = r;
    return 0;
}

int InvertMatrix4x4(Matrix4x4* out, const Matrix4x4* in) {
    // Copying the input to double keeps precision in the differences of products below, and lets
    // out be the same matrix as in.
    double a[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) a[i][j] = in->m[i][j];

    // 2x2 minors of the upper two rows (s) and the lower two rows (c).
    const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

    // Expands the determinant over pairs of rows: each minor of the upper two rows is multiplied
    // by the minor of the lower two rows in the other two columns. For a scale by 2 on three axes,
    // s0 is 4 and c5 is 2, which gives 8.
    const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // The limit is absolute, so small scales count as singular too: a uniform scale of 0.004 has
    // determinant 6.4e-8 and is refused, while 0.005 has 1.25e-7 and is inverted.
    if (det > -1e-7 && det < 1e-7) return -1;
    const double inv = 1.0 / det;

    // This is the adjugate divided by the determinant. The first two columns reuse the lower
    // minors (c) and the last two the upper minors (s), so no 3x3 determinant is worked out
    // separately.
    const double r[4][4] = {
        {(a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * inv, (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * inv,
         (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * inv, (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * inv},
        {(-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * inv, (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * inv,
         (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * inv, (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * inv},
        {(a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * inv, (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * inv,
         (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * inv, (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * inv},
        {(-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * inv, (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * inv,
         (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * inv, (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * inv},
    };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->m[i][j] = static_cast<float>(r[i][j]);
    return 0;
}

int MakeViewportMatrix(Matrix4x4* out, float x, float y, float width, float height) {
    ZeroMatrix(out);
    out->m[0][0] = width / 2.0f;
    // The minus sign turns an upward y into a downward screen y, and x and y give the centre of
    // the viewport. With a 640 x 480 size centred on (320, 240), the point (1, 1) lands on (640,
    // 0), the top right corner.
    out->m[1][1] = -height / 2.0f;
    out->m[2][2] = 1.0f;
    out->m[3][0] = x;
    out->m[3][1] = y;
    out->m[3][3] = 1.0f;
    return 0;
}

Matrix4x4* CreateAxisMatrix(Matrix4x4* out, const Vec3* xAxis, const Vec3* yAxis, const Vec3* zAxis, const Vec3* position) {
    const Vec3* rows[4] = {xAxis, yAxis, zAxis, position};
    for (int i = 0; i < 4; ++i) {
        out->m[i][0] = rows[i]->x;
        out->m[i][1] = rows[i]->y;
        out->m[i][2] = rows[i]->z;
        out->m[i][3] = i == 3 ? 1.0f : 0.0f;
    }
    return out;
}

int MakeLookAtMatrix(Matrix4x4* out, const Vec3* eye, const Vec3* target, const Vec3* up) {
    Vec3 x, y, z;
    // The forward axis comes first, then x as up x z, then y as z x x, which is at right angles to
    // both even when up is tilted. Lengths do not affect these directions, so normalising can wait
    // until the end. If up is parallel to the view direction, x and y become zero vectors and so
    // do their columns.
    Vec3Sub(&z, target, eye);
    Vec3Cross(&x, up, &z);
    Vec3Cross(&y, &z, &x);
    Vec3Normalize(&x, &x);
    Vec3Normalize(&y, &y);
    Vec3Normalize(&z, &z);
    // Copied because each pass of the loop writes part of out and the next still needs the eye,
    // which may lie inside out.
    const Vec3 e = *eye;
    const Vec3 axes[3] = {x, y, z};
    for (int column = 0; column < 3; ++column) {
        out->m[0][column] = axes[column].x;
        out->m[1][column] = axes[column].y;
        out->m[2][column] = axes[column].z;
        // Moves the eye to the origin, measured along the view axes. With the eye at (0, 0, -5)
        // looking at the origin, the z entry is 5, so the target lies 5 in front.
        out->m[3][column] = -Vec3Dot(&axes[column], &e);
    }
    out->m[0][3] = out->m[1][3] = out->m[2][3] = 0.0f;
    out->m[3][3] = 1.0f;
    return 0;
}

// ---------------------------------------------------------------- rotations

int MakeXYZRotationMatrix(Matrix4x4* out, float x, float y, float z) { return BuildRotation4x4(out, kRotationXYZ, x, y, z); }
int CreateRotationXZYMatrix(Matrix4x4* out, float x, float y, float z) { return BuildRotation4x4(out, kRotationXZY, x, y, z); }
int CreateRotationYZXMatrix(Matrix4x4* out, float x, float y, float z) { return BuildRotation4x4(out, kRotationYZX, x, y, z); }
int CreateRotationYXZMatrix(Matrix4x4* out, float x, float y, float z) { return BuildRotation4x4(out, kRotationYXZ, x, y, z); }
int CreateRotationZXYMatrix(Matrix4x4* out, float x, float y, float z) { return BuildRotation4x4(out, kRotationZXY, x, y, z); }
int CreateRotationZYXMatrix(Matrix4x4* out, float x, float y, float z) { return BuildRotation4x4(out, kRotationZYX, x, y, z); }

int CreateRotationXYZMatrix3x4(Matrix3x4* out, float x, float y, float z) { return BuildRotation3x4(out, kRotationXYZ, x, y, z); }
int CreateRotationXZYMatrix3x4(Matrix3x4* out, float x, float y, float z) { return BuildRotation3x4(out, kRotationXZY, x, y, z); }
int CreateRotationYZXMatrix3x4(Matrix3x4* out, float x, float y, float z) { return BuildRotation3x4(out, kRotationYZX, x, y, z); }
int CreateRotationYXZMatrix3x4(Matrix3x4* out, float x, float y, float z) { return BuildRotation3x4(out, kRotationYXZ, x, y, z); }
int CreateRotationZXYMatrix3x4(Matrix3x4* out, float x, float y, float z) { return BuildRotation3x4(out, kRotationZXY, x, y, z); }
int CreateRotationZYXMatrix3x4(Matrix3x4* out, float x, float y, float z) { return BuildRotation3x4(out, kRotationZYX, x, y, z); }

int MakeRotationMatrixByOrder(Matrix4x4* out, int order, float x, float y, float z) {
    // An order outside 0 to 5 returns -1 and leaves out untouched.
    return ValidOrder(order) ? BuildRotation4x4(out, order, x, y, z) : -1;
}

int MakeRotationMatrix3x4ByOrder(Matrix3x4* out, int order, float x, float y, float z) {
    return ValidOrder(order) ? BuildRotation3x4(out, order, x, y, z) : -1;
}

int GetMatrixRotationXYZ(const Matrix4x4* m, float* x, float* y, float* z) { return DecomposeRotation(m, kRotationXYZ, x, y, z); }
int GetMatrixRotationXZY(const Matrix4x4* m, float* x, float* y, float* z) { return DecomposeRotation(m, kRotationXZY, x, y, z); }
int GetMatrixRotationYZX(const Matrix4x4* m, float* x, float* y, float* z) { return DecomposeRotation(m, kRotationYZX, x, y, z); }
int GetMatrixRotationYXZ(const Matrix4x4* m, float* x, float* y, float* z) { return DecomposeRotation(m, kRotationYXZ, x, y, z); }
int GetMatrixRotationZXY(const Matrix4x4* m, float* x, float* y, float* z) { return DecomposeRotation(m, kRotationZXY, x, y, z); }
int GetMatrixRotationZYX(const Matrix4x4* m, float* x, float* y, float* z) { return DecomposeRotation(m, kRotationZYX, x, y, z); }

int GetMatrixRotationByOrder(const Matrix4x4* m, int order, float* x, float* y, float* z) {
    return ValidOrder(order) ? DecomposeRotation(m, order, x, y, z) : -1;
}

// ---------------------------------------------------------------- Vec3

int Vec3Add(Vec3* out, const Vec3* a, const Vec3* b) {
    *out = {a->x + b->x, a->y + b->y, a->z + b->z};
    return 0;
}

int Vec3Sub(Vec3* out, const Vec3* a, const Vec3* b) {
    *out = {a->x - b->x, a->y - b->y, a->z - b->z};
    return 0;
}

// The braces build a complete temporary before out is assigned, so out may be a or b. The order of
// the operands sets the sign: (1, 0, 0) x (0, 1, 0) is (0, 0, 1), and swapping them negates it.
int Vec3Cross(Vec3* out, const Vec3* a, const Vec3* b) {
    *out = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    return 0;
}

float Vec3Dot(const Vec3* a, const Vec3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

Vec3* Vec3NormalizeXYZ(Vec3* out, float x, float y, float z) {
    // In double so that tiny vectors neither underflow to a zero length nor
    // divide by it.
    const double length = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y + static_cast<double>(z) * z);
    // Written as a negated comparison so that a NaN length is caught together with zero; infinite
    // input also ends as the zero vector. A short vector such as (1e-30, 0, 0) still passes and
    // becomes (1, 0, 0).
    if (!(length > 0.0) || !std::isfinite(length)) {
        *out = {0.0f, 0.0f, 0.0f};
        return out;
    }
    *out = {static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length)};
    return out;
}

int Vec3Normalize(Vec3* out, const Vec3* in) {
    Vec3NormalizeXYZ(out, in->x, in->y, in->z);
    return 0;
}

float Vec3LengthXYZ(float x, float y, float z) {
    // The cut-off applies to the square, so lengths below about 0.000316 return 0: 0.0003 squares
    // to 9e-8 and gives 0, while 0.0004 squares to 1.6e-7 and is kept. Vec3NormalizeXYZ has no
    // such limit and still normalises these vectors.
    const float squared = x * x + y * y + z * z;
    return squared < 1e-7f ? 0.0f : std::sqrt(squared);
}

// The fourth column of m is not read, so with a projection matrix the result is x, y and z before
// any perspective division.
int Vec3TransformByMatrix(Vec3* out, const Vec3* v, const Matrix4x4* m) {
    const Vec3 p = *v;
    *out = {p.x * m->m[0][0] + p.y * m->m[1][0] + p.z * m->m[2][0] + m->m[3][0],
            p.x * m->m[0][1] + p.y * m->m[1][1] + p.z * m->m[2][1] + m->m[3][1],
            p.x * m->m[0][2] + p.y * m->m[1][2] + p.z * m->m[2][2] + m->m[3][2]};
    return 0;
}

int ModelVec3Sub(Vec3* out, const Vec3* a, const Vec3* b) { return Vec3Sub(out, a, b); }
int ModelVec3Cross(Vec3* out, const Vec3* a, const Vec3* b) { return Vec3Cross(out, a, b); }
int ModelVec3Transform(Vec3* out, const Vec3* v, const Matrix4x4* m) { return Vec3TransformByMatrix(out, v, m); }

// Leaves out the translation row, as suits directions: a pure translation matrix returns v
// unchanged. Any scale in m still changes the length.
int ModelVec3TransformRotation(Vec3* out, const Vec3* v, const Matrix4x4* m) {
    const Vec3 p = *v;
    *out = {p.x * m->m[0][0] + p.y * m->m[1][0] + p.z * m->m[2][0],
            p.x * m->m[0][1] + p.y * m->m[1][1] + p.z * m->m[2][1],
            p.x * m->m[0][2] + p.y * m->m[1][2] + p.z * m->m[2][2]};
    return 0;
}

// ---------------------------------------------------------------- Matrix3x4
// Products accumulate in double and store floats.

int ModelVec3Transform3x4(const Matrix3x4* m, Vec3* out, const Vec3* v) {
    const double p[3] = {v->x, v->y, v->z};
    float r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = static_cast<float>(m->m[i][0] * p[0] + m->m[i][1] * p[1] + m->m[i][2] * p[2] + m->m[i][3]);
    *out = {r[0], r[1], r[2]};
    return 0;
}

int MultiplyMatrix3x4(const Matrix3x4* a, Matrix3x4* out, const Matrix3x4* b) {
    Matrix3x4 r;
    for (int i = 0; i < 3; ++i) {
        const double ai[4] = {a->m[i][0], a->m[i][1], a->m[i][2], a->m[i][3]};
        for (int j = 0; j < 4; ++j) {
            double sum = ai[0] * b->m[0][j] + ai[1] * b->m[1][j] + ai[2] * b->m[2][j];
            // Stands for b's implicit fourth row (0, 0, 0, 1), which adds a's translation to the
            // last column only. With no rotation, translations of 10 in a and 3 in b along x give
            // 3 + 10 = 13.
            if (j == 3) sum += ai[3];
            r.m[i][j] = static_cast<float>(sum);
        }
    }
    *out = r;
    return 0;
}

int TranslateMatrix3x4(const Matrix3x4* m, const Matrix3x4* t, Matrix3x4* out) {
    // Gives what MultiplyMatrix3x4 would if t had no rotation: t's offset is turned by m and added
    // to m's own translation. The new column is worked out completely before out is written, so
    // out may be m or t.
    const double tx = t->m[0][3], ty = t->m[1][3], tz = t->m[2][3];
    float moved[3];
    for (int i = 0; i < 3; ++i)
        moved[i] = static_cast<float>(m->m[i][0] * tx + m->m[i][1] * ty + m->m[i][2] * tz + m->m[i][3]);
#if defined(__SSE__)
    // Whole rows in, whole rows out: a copy patched by single floats was read
    // back across those stores (here and by the child frame that reads this
    // result next), each read waiting for the stores to drain.
    const __m128 r0 = _mm_loadu_ps(m->m[0]), r1 = _mm_loadu_ps(m->m[1]), r2 = _mm_loadu_ps(m->m[2]);
    // (a0, a1, a2, v): the row's high half interleaved with v gives (a2, v, ...).
    const auto withLast = [](__m128 row, float v) {
        // The shuffle takes the low two lanes of row and then the low two of the interleaved pair,
        // which drops the row's old fourth element and puts v in its place.
        return _mm_shuffle_ps(row, _mm_unpackhi_ps(row, _mm_set1_ps(v)), _MM_SHUFFLE(1, 0, 1, 0));
    };
    _mm_storeu_ps(out->m[0], withLast(r0, moved[0]));
    _mm_storeu_ps(out->m[1], withLast(r1, moved[1]));
    _mm_storeu_ps(out->m[2], withLast(r2, moved[2]));
#else
    Matrix3x4 r = *m;
    for (int i = 0; i < 3; ++i) r.m[i][3] = moved[i];
    *out = r;
#endif
    return 0;
}

// ---------------------------------------------------------------- rectangles

int ClipRect(IntRect* r, const IntRect* bounds) {
    // An inverted rectangle is first collapsed onto its left or top edge: left 50 and right 20
    // become 50 and 50. The edges are then in order, and clamping both to the same range keeps
    // them so.
    if (r->right < r->left) r->right = r->left;
    if (r->bottom < r->top) r->bottom = r->top;
    const auto clamp = [](int32_t* v, int32_t low, int32_t high) {
        if (*v > high)
            *v = high;
        else if (*v < low)
            *v = low;
    };
    // Every edge is limited to both ends of the bounds, not just its own side. With bounds from 0
    // to 100, a rectangle from 120 to 150 ends as 100 to 100, which is empty.
    clamp(&r->bottom, bounds->top, bounds->bottom);
    clamp(&r->top, bounds->top, bounds->bottom);
    clamp(&r->right, bounds->left, bounds->right);
    clamp(&r->left, bounds->left, bounds->right);
    return 0;
}

// ---------------------------------------------------------------- float wrappers

double PowF(float x, float y) { return std::pow(static_cast<double>(x), static_cast<double>(y)); }
// y comes first, and the signs of both arguments select the quadrant: (1, -1) gives 3 pi / 4,
// which the quotient y / x alone could not tell from -pi / 4.
double Atan2F(float y, float x) { return std::atan2(static_cast<double>(y), static_cast<double>(x)); }
double AsinF(float x) { return std::asin(static_cast<double>(x)); }
// A dot product of two unit vectors can round to slightly more than 1, so a caller that needs an
// angle from one should clamp it to [-1, 1] first.
double AcosF(float x) { return std::acos(static_cast<double>(x)); }

}  // namespace pusher_engine
