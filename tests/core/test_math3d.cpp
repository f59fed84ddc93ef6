// test_math3d.cpp - the sine table, rotations, their decomposers and the clip rectangle.
#include <doctest/doctest.h>

#include "engine/core/math3d.h"
#include "support/vector_checks.h"

#include <cmath>
#include <initializer_list>
#include <cstring>

using namespace pusher_engine;

namespace {

const double kPi = 3.14159265358979323846;
// Rounded to float this lies slightly above pi/2. The gimbal-lock case compares with it exactly,
// so a decomposer has to return this very float.
const float kHalfPi = static_cast<float>(kPi / 2);

// The table is the model system's to build; each case that reads it builds it.
struct SineTableBuilt {
    // Declaring a local of this type fills SineTable before the rest of the case reads it, so no
    // case depends on another having run first.
    SineTableBuilt() { BuildSineTable(); }
};

// Deterministic angles for the sweeps.
struct Lcg {
    // The seed is fixed, so every new Lcg repeats the same sequence and a failing sweep fails
    // again with the same angles.
    unsigned s = 12345;
    float Uniform(float low, float high) {
        // The unsigned arithmetic wraps modulo 2^32 by definition. Bits 8 to 23 give 0 to 65535,
        // so dividing by 65535 makes both ends reachable: 0 gives low and 65535 gives high.
        s = s * 1103515245u + 12345u;
        return low + (high - low) * static_cast<float>((s >> 8) & 0xFFFF) / 65535.0f;
    }
};

// Reference rotation for row vectors, where row i is the image of axis i. For axis 2 and a quarter
// turn, row 0 becomes (0, 1, 0), so +x turns to +y. Using std::sin rather than SineTable keeps it
// independent of the code under test.
Matrix4x4 Elementary(int axis, double angle) {
    // The elements as the engine defines them, written out independently.
    const float s = static_cast<float>(std::sin(angle)), c = static_cast<float>(std::cos(angle));
    Matrix4x4 m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    if (axis == 0) {
        m.m[1][1] = c;
        m.m[1][2] = s;
        m.m[2][1] = -s;
        m.m[2][2] = c;
    }
    if (axis == 1) {
        m.m[0][0] = c;
        m.m[0][2] = -s;
        m.m[2][0] = s;
        m.m[2][2] = c;
    }
    if (axis == 2) {
        m.m[0][0] = c;
        m.m[0][1] = s;
        m.m[1][0] = -s;
        m.m[1][1] = c;
    }
    return m;
}

// Reference product, a applied before b for row vectors. The sum runs in double and is rounded to
// float once per element, so the reference adds little error of its own to the comparison.
Matrix4x4 Product(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += static_cast<double>(a.m[i][k]) * b.m[k][j];
            r.m[i][j] = static_cast<float>(sum);
        }
    return r;
}

// Largest absolute gap between matching elements. Callers compare it with a small limit, or with 0
// where two calls must give the same values.
double MaxDifference(const Matrix4x4& a, const Matrix4x4& b) {
    double worst = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) worst = std::fmax(worst, std::fabs(static_cast<double>(a.m[i][j]) - b.m[i][j]));
    return worst;
}

Matrix4x4 Identity() {
    Matrix4x4 m;
    MakeIdentityMatrix(&m);
    return m;
}

// The column-vector form of a row-vector matrix.
Matrix3x4 To3x4(const Matrix4x4& m) {
    // Row 3 of the 4x4 holds the translation, so it lands in column 3 here: r.m[0][3] is
    // m.m[3][0]. Column 3 of the source is dropped, so the source has to be affine, with 0, 0, 0,
    // 1 there.
    Matrix3x4 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = m.m[j][i];
    return r;
}

// One rotation order with its functions. The makers and decomposers take the angles about x, y and
// z in that argument order for each entry; only the order in which the rotations are applied
// differs.
struct Order {
    const char* name;
    int value;
    int (*make4)(Matrix4x4*, float, float, float);
    int (*make3)(Matrix3x4*, float, float, float);
    int (*decompose)(const Matrix4x4*, float*, float*, float*);
    // These values index an angles[3] array. axes[1] is the middle rotation, the one whose angle
    // has to stay within a quarter turn for a unique decomposition.
    int axes[3];  // first applied first
};

// Value is the number that the ByOrder functions take, and it must match the functions in its row.
// YZX, for example, is 2 and turns about y, then z, then x, hence {1, 2, 0}.
const Order kOrders[] = {
    {"XYZ", 0, MakeXYZRotationMatrix, CreateRotationXYZMatrix3x4, GetMatrixRotationXYZ, {0, 1, 2}},
    {"XZY", 1, CreateRotationXZYMatrix, CreateRotationXZYMatrix3x4, GetMatrixRotationXZY, {0, 2, 1}},
    {"YZX", 2, CreateRotationYZXMatrix, CreateRotationYZXMatrix3x4, GetMatrixRotationYZX, {1, 2, 0}},
    {"YXZ", 3, CreateRotationYXZMatrix, CreateRotationYXZMatrix3x4, GetMatrixRotationYXZ, {1, 0, 2}},
    {"ZXY", 4, CreateRotationZXYMatrix, CreateRotationZXYMatrix3x4, GetMatrixRotationZXY, {2, 0, 1}},
    {"ZYX", 5, CreateRotationZYXMatrix, CreateRotationZYXMatrix3x4, GetMatrixRotationZYX, {2, 1, 0}},
};

Matrix4x4 Make4(const Order& order, const float angles[3]) {
    Matrix4x4 m;
    REQUIRE(order.make4(&m, angles[0], angles[1], angles[2]) == 0);
    return m;
}

}  // namespace

// The table divides a full turn into 65536 steps, so entry 16384 is a quarter turn and entry 49152
// three quarters. These entries have to be exact, while the rest may be off by less than 2e-6.
TEST_CASE("sine table and SinCosFromTable") {
    SineTableBuilt table;
    CHECK(SineTable[0] == 0.0f);
    CHECK(SineTable[16384] == 1.0f);
    CHECK(SineTable[49152] == -1.0f);
    double worst = 0;
    for (int i = 0; i < 65536; ++i) worst = std::fmax(worst, std::fabs(SineTable[i] - std::sin(2 * kPi * i / 65536)));
    CHECK(worst < 2e-6);

    SUBCASE("-pi/2 reads entry 49152 and its cosine entry 0") {
        // Starting at 2, which no sine or cosine can be, shows up a call that leaves an output
        // unwritten.
        float s = 2, c = 2;
        // -pi/2 is step -16384, which masks to 49152. The cosine reads a quarter turn further on,
        // 49152 + 16384 = 65536, which wraps to entry 0.
        SinCosFromTable(-kHalfPi, &s, &c);
        CHECK(s == SineTable[49152]);
        CHECK(c == SineTable[0]);
        CHECK(s == -1.0f);
        CHECK(c == 0.0f);
    }
    SUBCASE("an angle on a table step reads that entry, negative steps wrap") {
        // The range covers one full turn each way. Masking with 0xFFFF wraps negative steps, so k
        // = -1 expects entry 65535.
        for (int k = -65536; k <= 65536; k += 7) {
            float s, c;
            SinCosFromTable(static_cast<float>(k * (2 * kPi / 65536)), &s, &c);
            if (s != SineTable[k & 0xFFFF] || c != SineTable[(k + 16384) & 0xFFFF]) {
                CAPTURE(k);
                FAIL("wrong table entry");
            }
        }
    }
    SUBCASE("the index comes from the product rounded to single precision") {
        // Near a half step the single rounding of the product decides; the
        // exact product would pick the other entry in some of these cases.
        int decidedBySingle = 0;
        for (int n = -2000000; n <= 2000000; n += 997) {
            // 10430.378 is 65536 / (2 * pi), the number of table steps per radian. Dividing n +
            // 0.5 by it gives an angle about midway between two entries, where the smallest
            // rounding difference changes the index.
            const float nearHalf = static_cast<float>((n + 0.5) / 10430.378f);
            for (float angle : {nearHalf, std::nextafter(nearHalf, 1e9f), std::nextafter(nearHalf, -1e9f)}) {
                // volatile forces the product to be stored as a float, so a compiler that
                // calculates with extra precision cannot carry it into the rounding.
                volatile float product = angle * 10430.378f;
                const long expected = std::lrint(static_cast<float>(product)) & 0xFFFF;
                // Two 24-bit float significands multiply to at most 48 bits, which a double holds
                // exactly, so this index comes from the unrounded product.
                const long exact = std::lrint(static_cast<double>(angle) * 10430.378f) & 0xFFFF;
                decidedBySingle += expected != exact;
                float s, c;
                SinCosFromTable(angle, &s, &c);
                if (s != SineTable[expected] || c != SineTable[(expected + 16384) & 0xFFFF]) {
                    CAPTURE(angle);
                    FAIL("index not from the single-precision product");
                }
            }
        }
        // Guards the sweep itself: if both ways of rounding agreed everywhere, the loop above
        // would not tell them apart.
        CHECK(decidedBySingle > 0);
    }
    SUBCASE("within half a step of the true values over the valid range") {
        Lcg rng;
        for (int i = 0; i < 20000; ++i) {
            const float angle = rng.Uniform(-400, 400);
            float s, c;
            SinCosFromTable(angle, &s, &c);
            // Half a table step is pi / 65536, about 4.8e-5. The limit is wider because the
            // product is rounded too: near 400 radians it is about 4.17 million, where
            // neighbouring floats are 0.25 of a step apart.
            if (std::fabs(s - std::sin(static_cast<double>(angle))) > 1e-4 ||
                std::fabs(c - std::cos(static_cast<double>(angle))) > 1e-4) {
                CAPTURE(angle);
                FAIL("table value too far off");
            }
        }
    }
}

TEST_CASE("elementary rotations and products") {
    for (int axis = 0; axis < 3; ++axis) {
        Matrix4x4 m;
        // Indexed by axis in the same numbering as Elementary, 0 for x, 1 for y and 2 for z.
        int (*makers[3])(Matrix4x4*, float) = {MakeXRotationMatrix, MakeYRotationMatrix, MakeZRotationMatrix};
        REQUIRE(makers[axis](&m, 0.7f) == 0);
        CAPTURE(axis);
        CHECK(MaxDifference(m, Elementary(axis, 0.7f)) < 1e-7);
    }
    // A row vector turns from +x towards +y about Z.
    Matrix4x4 z;
    MakeZRotationMatrix(&z, kHalfPi);
    CheckNear(Transform(z, {1, 0, 0}), {0, 1, 0}, 1e-6);

    SUBCASE("MultiplyMatrix applies a first, and out may alias either side") {
        Matrix4x4 t, s, r;
        MakeTranslateMatrix(&t, 1, 2, 3);
        MakeScaleMatrix(&s, 2, 3, 4);
        // (1, 1, 1) scales to (2, 3, 4) and then moves by (1, 2, 3) to (3, 5, 7). The opposite
        // order would give (4, 9, 16).
        MultiplyMatrix(&r, &s, &t);  // scale, then move
        CheckNear(Transform(r, {1, 1, 1}), {3, 5, 7}, 1e-6);

        Lcg rng;
        Matrix4x4 a, b;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                a.m[i][j] = rng.Uniform(-2, 2);
                b.m[i][j] = rng.Uniform(-2, 2);
            }
        const Matrix4x4 expected = Product(a, b);
        Matrix4x4 out;
        MultiplyMatrix(&out, &a, &b);
        CHECK(MaxDifference(out, expected) < 1e-5);
        Matrix4x4 left = a, right = b;
        // With out on top of an input, writing an element too early would spoil later sums. The
        // results must equal the unaliased product exactly, hence the limit of 0 below.
        MultiplyMatrix(&left, &left, &b);
        MultiplyMatrix(&right, &a, &right);
        CHECK(MaxDifference(left, out) == 0);
        CHECK(MaxDifference(right, out) == 0);
        Matrix4x4 square = a;
        MultiplyMatrix(&square, &square, &square);
        CHECK(MaxDifference(square, Product(a, a)) < 1e-5);
        // A null out is tolerated and still returns 0.
        CHECK(MultiplyMatrix(nullptr, &a, &b) == 0);

        Matrix4x4 transposed = a;
        TransposeMatrix4x4(&transposed, &transposed);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) CHECK(transposed.m[i][j] == a.m[j][i]);
    }
}

TEST_CASE("the six rotation orders round-trip through their decomposers") {
    SineTableBuilt table;
    for (const Order& order : kOrders) {
        CAPTURE(order.name);
        Lcg rng;
        for (int n = 0; n < 300; ++n) {
            float angles[3];
            for (int axis = 0; axis < 3; ++axis) angles[axis] = rng.Uniform(-3.1f, 3.1f);
            // Replaces the middle angle drawn above. At 1.55 its sine is about 0.99978, still
            // outside the lock band. The other two stay below pi, since a larger angle could come
            // back as its equivalent a full turn lower.
            angles[order.axes[1]] = rng.Uniform(-1.55f, 1.55f);  // the middle angle's range
            CAPTURE(angles[0]);
            CAPTURE(angles[1]);
            CAPTURE(angles[2]);

            // The product of the elementary rotations, first axis first.
            const Matrix4x4 m = Make4(order, angles);
            Matrix4x4 expected = Identity();
            // Each further rotation is multiplied on the right, because a row vector meets the
            // leftmost matrix first. For YZX this builds Y * Z * X.
            for (int axis : order.axes) expected = Product(expected, Elementary(axis, angles[axis]));
            REQUIRE(MaxDifference(m, expected) < 1e-6);

            float back[3];
            REQUIRE(order.decompose(&m, &back[0], &back[1], &back[2]) == 0);
            for (int axis = 0; axis < 3; ++axis) REQUIRE(std::fabs(back[axis] - angles[axis]) < 1e-4);

            // The table form is the transpose, translation 0.
            Matrix3x4 m3;
            REQUIRE(order.make3(&m3, angles[0], angles[1], angles[2]) == 0);
            for (int i = 0; i < 3; ++i) {
                // The limit is wider than for the 4x4 form because a sine read from the table can
                // be about half a step, 4.8e-5, off, and some elements combine several of them.
                for (int j = 0; j < 3; ++j) REQUIRE(std::fabs(m3.m[i][j] - m.m[j][i]) < 2e-4);
                REQUIRE(m3.m[i][3] == 0.0f);
            }

            // The dispatch by order value picks the same functions.
            Matrix4x4 byOrder;
            Matrix3x4 byOrder3;
            float x, y, z;
            REQUIRE(MakeRotationMatrixByOrder(&byOrder, order.value, angles[0], angles[1], angles[2]) == 0);
            REQUIRE(MakeRotationMatrix3x4ByOrder(&byOrder3, order.value, angles[0], angles[1], angles[2]) == 0);
            REQUIRE(GetMatrixRotationByOrder(&m, order.value, &x, &y, &z) == 0);
            // Comparing bytes rather than using a tolerance shows that the dispatch gives exactly
            // the result of the direct call.
            REQUIRE(std::memcmp(&byOrder, &m, sizeof m) == 0);
            REQUIRE(std::memcmp(&byOrder3, &m3, sizeof m3) == 0);
            // The extra parentheses make this a single bool, since doctest cannot take apart an
            // expression joined with &&.
            REQUIRE((x == back[0] && y == back[1] && z == back[2]));
        }
    }
    Matrix4x4 m = Identity();
    Matrix3x4 m3;
    float x;
    // Valid orders are 0 to 5, so 6 and -1 are the nearest values on either side.
    CHECK(MakeRotationMatrixByOrder(&m, 6, 0, 0, 0) == -1);
    CHECK(MakeRotationMatrix3x4ByOrder(&m3, -1, 0, 0, 0) == -1);
    CHECK(GetMatrixRotationByOrder(&m, 6, &x, nullptr, nullptr) == -1);
}

TEST_CASE("decomposers in gimbal lock") {
    SUBCASE("the worked example") {
        Matrix4x4 m;
        MakeXYZRotationMatrix(&m, 0.3f, 0.2f, 0.1f);
        float x, y, z;
        CHECK(GetMatrixRotationXYZ(&m, &x, &y, &z) == 0);
        CHECK(x == doctest::Approx(0.3f).epsilon(1e-5));
        CHECK(y == doctest::Approx(0.2f).epsilon(1e-5));
        CHECK(z == doctest::Approx(0.1f).epsilon(1e-5));
        // With y at pi/2 the x and z axes coincide and the matrix only fixes z - x, here 0.1 - 0.3
        // = -0.2. The decomposer settles this by setting x to 0, and returns -1 to say that the
        // split is not unique.
        MakeXYZRotationMatrix(&m, 0.3f, kHalfPi, 0.1f);
        CHECK(GetMatrixRotationXYZ(&m, &x, &y, &z) == -1);
        CHECK(x == 0.0f);
        // Null outputs are allowed, so a caller can ask only whether the matrix is in lock.
        CHECK(GetMatrixRotationXYZ(&m, nullptr, nullptr, nullptr) == -1);
    }
    SUBCASE("every order: first angle 0, middle +-pi/2, the same matrix rebuilt") {
        for (const Order& order : kOrders) {
            for (float middle : {kHalfPi, -kHalfPi}) {
                float angles[3] = {0.4f, -1.1f, 2.3f};
                angles[order.axes[1]] = middle;
                CAPTURE(order.name);
                CAPTURE(middle);
                const Matrix4x4 m = Make4(order, angles);
                float back[3];
                CHECK(order.decompose(&m, &back[0], &back[1], &back[2]) == -1);
                CHECK(back[order.axes[0]] == 0.0f);
                CHECK(back[order.axes[1]] == middle);
                // In lock the original angles cannot be recovered, so the test is whether the
                // returned ones rebuild the same matrix. -1 therefore still comes with usable
                // angles.
                CHECK(MaxDifference(Make4(order, back), m) < 1e-5);
                // Just inside the lock band (0.99999 < |sin| ) and just outside it.
                angles[order.axes[1]] = middle > 0 ? 1.5687f : -1.5687f;
                Matrix4x4 near = Make4(order, angles);
                CHECK(order.decompose(&near, nullptr, nullptr, nullptr) == -1);
                angles[order.axes[1]] = middle > 0 ? 1.56f : -1.56f;
                near = Make4(order, angles);
                CHECK(order.decompose(&near, &back[0], &back[1], &back[2]) == 0);
                CHECK(MaxDifference(Make4(order, back), near) < 1e-4);
            }
        }
    }
}

TEST_CASE("inverse") {
    Lcg rng;
    for (int n = 0; n < 50; ++n) {
        Matrix4x4 r, s, t, m, inverse;
        MakeXYZRotationMatrix(&r, rng.Uniform(-3, 3), rng.Uniform(-1.5f, 1.5f), rng.Uniform(-3, 3));
        // The y scale is negative, so the matrix mirrors and its determinant is below 0. The
        // refusal of small determinants has to go by magnitude, or each of these would be turned
        // away.
        MakeScaleMatrix(&s, rng.Uniform(0.5f, 3), rng.Uniform(-3, -0.5f), rng.Uniform(0.5f, 3));
        MakeTranslateMatrix(&t, rng.Uniform(-50, 50), rng.Uniform(-50, 50), rng.Uniform(-50, 50));
        MultiplyMatrix(&m, &s, &r);
        MultiplyMatrix(&m, &m, &t);
        REQUIRE(InvertMatrix4x4(&inverse, &m) == 0);
        REQUIRE(MaxDifference(Product(m, inverse), Identity()) < 1e-5);
        REQUIRE(InvertMatrix4x4(&m, &m) == 0);  // in place
        REQUIRE(MaxDifference(m, inverse) == 0);
    }
    SUBCASE("a general matrix") {
        // The last column is 3, 1, 0, 1 instead of 0, 0, 0, 1, so an inverse that assumes an
        // affine matrix would fail here.
        Matrix4x4 m = {{{2, 1, 0, 3}, {0, 1, 4, 1}, {5, 0, 1, 0}, {1, 2, 0, 1}}}, inverse;
        REQUIRE(InvertMatrix4x4(&inverse, &m) == 0);
        CHECK(MaxDifference(Product(m, inverse), Identity()) < 1e-6);
    }
    SUBCASE("a zero scale or a determinant below 1e-7 is refused, out untouched") {
        Matrix4x4 sentinel;
        for (auto& row : sentinel.m)
            for (float& v : row) v = 7;
        // The determinants are 0, 0 and 1e-8. The last has no zero scale and is refused for its
        // size alone.
        const float scales[][3] = {{1, 0, 1}, {0, 0, 0}, {1e-4f, 1e-4f, 1}};
        for (const auto& scale : scales) {
            Matrix4x4 m, out = sentinel;
            MakeScaleMatrix(&m, scale[0], scale[1], scale[2]);
            CHECK(InvertMatrix4x4(&out, &m) == -1);
            CHECK(std::memcmp(&out, &sentinel, sizeof out) == 0);
        }
        Matrix4x4 m, out;
        MakeScaleMatrix(&m, 1e-3f, 1e-3f, 1);  // determinant 1e-6 still inverts
        CHECK(InvertMatrix4x4(&out, &m) == 0);
        CHECK(out.m[0][0] == doctest::Approx(1000));
    }
}

TEST_CASE("viewport maps (-1, 1) to the top-left and (1, -1) to the bottom-right") {
    Matrix4x4 v;
    // The arguments are the centre and the full size. x = -1 gives 320 - 320 = 0 and y = 1 gives
    // 240 - 240 = 0: y is flipped because screen rows count downwards, and z passes through.
    MakeViewportMatrix(&v, 320, 240, 640, 480);
    CheckNear(Transform(v, {-1, 1, 0.5f}), {0, 0, 0.5f}, 1e-6);
    CheckNear(Transform(v, {1, -1, 0}), {640, 480, 0}, 1e-6);
}

TEST_CASE("look-at and axis matrices") {
    SUBCASE("the eye goes to the origin, the target onto +z") {
        const Vec3 eye{3, 4, 5}, target{-1, 2, 0}, up{0, 1, 0};
        Matrix4x4 view;
        MakeLookAtMatrix(&view, &eye, &target, &up);
        CheckNear(Transform(view, eye), {0, 0, 0}, 1e-5);
        const float distance = std::sqrt(16.0f + 4.0f + 25.0f);
        CheckNear(Transform(view, target), {0, 0, distance}, 1e-5);
        Matrix4x4 rotationOnly = view, product;
        // Without the translation row only the rotation is left. Its product with its transpose is
        // the identity only if the axes have unit length and stand at right angles.
        rotationOnly.m[3][0] = rotationOnly.m[3][1] = rotationOnly.m[3][2] = 0;
        Matrix4x4 transposed;
        TransposeMatrix4x4(&transposed, &rotationOnly);
        MultiplyMatrix(&product, &rotationOnly, &transposed);
        CHECK(MaxDifference(product, Identity()) < 1e-6);
        // Up stays up on screen.
        const Vec3 above{eye.x, eye.y + 1, eye.z};
        CHECK(Transform(view, above).y > 0.9f);
    }
    SUBCASE("eye on the target gives no NaN") {
        const Vec3 eye{1, 1, 1}, up{0, 1, 0};
        Matrix4x4 view;
        // The viewing direction has length 0 here, so dividing by that length unguarded would fill
        // the matrix with NaN.
        MakeLookAtMatrix(&view, &eye, &eye, &up);
        for (auto& row : view.m)
            for (float v : row) CHECK(std::isfinite(v));
    }
    SUBCASE("axis matrix") {
        const Vec3 x{0, 1, 0}, y{-1, 0, 0}, z{0, 0, 1}, position{5, 6, 7};
        Matrix4x4 m;
        CHECK(CreateAxisMatrix(&m, &x, &y, &z, &position) == &m);
        // The axes become rows 0 to 2 and the position row 3, so (1, 0, 0) goes to x + position =
        // (0, 1, 0) + (5, 6, 7).
        CheckNear(Transform(m, {1, 0, 0}), {5, 7, 7}, 0);
        CHECK(m.m[3][3] == 1);
        CHECK(m.m[0][3] == 0);
    }
}

TEST_CASE("Vec3 operations") {
    const Vec3 a{1, 2, 3}, b{4, -5, 6};
    Vec3 out;
    Vec3Add(&out, &a, &b);
    CheckNear(out, {5, -3, 9}, 0);
    Vec3Sub(&out, &a, &b);
    CheckNear(out, {-3, 7, -3}, 0);
    ModelVec3Sub(&out, &a, &b);
    CheckNear(out, {-3, 7, -3}, 0);
    Vec3Cross(&out, &a, &b);
    CheckNear(out, {27, 6, -13}, 0);
    ModelVec3Cross(&out, &a, &b);
    CheckNear(out, {27, 6, -13}, 0);
    CHECK(Vec3Dot(&a, &b) == 12);

    CheckNear(*Vec3NormalizeXYZ(&out, 3, 0, 4), {0.6f, 0, 0.8f}, 1e-7);
    // 1e-30 squared is 1e-60, which would be 0 in single precision, so the length has to be
    // calculated in a wider type.
    CheckNear(*Vec3NormalizeXYZ(&out, 1e-30f, 0, 0), {1, 0, 0}, 0);  // tiny vectors still have a direction
    CheckNear(*Vec3NormalizeXYZ(&out, 0, 0, 0), {0, 0, 0}, 0);
    const Vec3 zero{0, 0, 0};
    out = a;
    Vec3Normalize(&out, &zero);
    CheckNear(out, {0, 0, 0}, 0);
    out = b;
    Vec3Normalize(&out, &out);
    CHECK(Vec3LengthXYZ(out.x, out.y, out.z) == doctest::Approx(1));

    CHECK(Vec3LengthXYZ(3, 4, 0) == 5);
    // Unlike normalizing, the length function returns 0 for very short vectors: 0.0001 is cut to 0
    // while 0.001 is kept.
    CHECK(Vec3LengthXYZ(0.0001f, 0, 0) == 0);
    CHECK(Vec3LengthXYZ(0.001f, 0, 0) == doctest::Approx(0.001f));

    Matrix4x4 m;
    MakeZRotationMatrix(&m, kHalfPi);
    m.m[3][0] = 10;  // with a translation
    // The quarter turn takes (1, 2, 3) to (-2, 1, 3), and the translation adds 10 to x. The
    // rotation-only form below leaves out that 10.
    ModelVec3Transform(&out, &a, &m);
    CheckNear(out, {8, 1, 3}, 1e-6);
    ModelVec3TransformRotation(&out, &a, &m);
    CheckNear(out, {-2, 1, 3}, 1e-6);
    out = a;
    Vec3TransformByMatrix(&out, &out, &m);
    CheckNear(out, {8, 1, 3}, 1e-6);
}

TEST_CASE("Matrix3x4 operations agree with the Matrix4x4 forms") {
    Matrix4x4 ra, rb, ta, tb, a4, b4, ab4;
    MakeXYZRotationMatrix(&ra, 0.3f, -0.7f, 1.1f);
    CreateRotationZYXMatrix(&rb, -1.2f, 0.4f, 2.0f);
    MakeTranslateMatrix(&ta, 1, 2, 3);
    MakeTranslateMatrix(&tb, -4, 5, 0.5f);
    MultiplyMatrix(&a4, &ra, &ta);
    MultiplyMatrix(&b4, &rb, &tb);
    MultiplyMatrix(&ab4, &a4, &b4);  // a first, then b
    const Matrix3x4 a3 = To3x4(a4), b3 = To3x4(b4);
    const Vec3 p{0.5f, -2, 7};

    Vec3 viaA;
    ModelVec3Transform3x4(&a3, &viaA, &p);
    CheckNear(viaA, Transform(a4, p), 1e-5);

    SUBCASE("a product applies its right side first; out may alias") {
        Matrix3x4 ba3;
        // The output is the middle argument here, unlike MultiplyMatrix. Column vectors meet the
        // right matrix first, so b3 * a3 matches a4 * b4 in row-vector form.
        MultiplyMatrix3x4(&b3, &ba3, &a3);
        Vec3 out;
        ModelVec3Transform3x4(&ba3, &out, &p);
        CheckNear(out, Transform(ab4, p), 1e-5);
        Matrix3x4 left = b3, right = a3;
        MultiplyMatrix3x4(&left, &left, &a3);
        MultiplyMatrix3x4(&b3, &right, &right);
        CHECK(std::memcmp(&left, &ba3, sizeof ba3) == 0);
        CHECK(std::memcmp(&right, &ba3, sizeof ba3) == 0);
    }
    SUBCASE("TranslateMatrix3x4 uses only t's translation") {
        // b3 carries a rotation too; only its translation column may count.
        Matrix4x4 bTranslation;
        MakeTranslateMatrix(&bTranslation, b3.m[0][3], b3.m[1][3], b3.m[2][3]);
        const Matrix3x4 bOnly = To3x4(bTranslation);
        Matrix3x4 out, reference;
        TranslateMatrix3x4(&a3, &b3, &out);
        // The expected result is a3 times a pure translation, so the offset is turned by a3's
        // rotation before being added to its own.
        MultiplyMatrix3x4(&a3, &reference, &bOnly);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) CHECK(out.m[i][j] == doctest::Approx(reference.m[i][j]).epsilon(1e-6));
        Matrix3x4 inPlace = a3;
        TranslateMatrix3x4(&inPlace, &b3, &inPlace);
        CHECK(std::memcmp(&inPlace, &out, sizeof out) == 0);
    }
}

TEST_CASE("ClipRect") {
    struct Case {
        IntRect r, bounds, expected;
    };
    // Every edge ends up within the bounds, and right and bottom are never less than left and top.
    // For {50, 60, 40, 30}, right 40 is raised to 50 and bottom 30 to 60. The last row spans the
    // whole int range, where right - left would overflow, so clipping must not rely on the width.
    const Case cases[] = {
        {{-10, -10, 5, 5}, {0, 0, 100, 100}, {0, 0, 5, 5}},
        {{200, 0, 300, 10}, {0, 0, 100, 100}, {100, 0, 100, 10}},        // right of the bounds: empty on the edge
        {{10, 20, 30, 40}, {0, 0, 100, 100}, {10, 20, 30, 40}},          // inside: unchanged
        {{-5, -5, 105, 105}, {0, 0, 100, 100}, {0, 0, 100, 100}},        // over every edge
        {{50, 60, 40, 30}, {0, 0, 100, 100}, {50, 60, 50, 60}},          // inverted: made empty, never inverted
        {{10, -50, 20, -20}, {0, 0, 100, 100}, {10, 0, 20, 0}},          // above
        {{300, 300, 200, 200}, {0, 0, 100, 100}, {100, 100, 100, 100}},  // inverted and outside
        {{5, 5, 50, 50}, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {{-2147483647 - 1, 0, 2147483647, 1}, {-8, -8, 8, 8}, {-8, 0, 8, 1}},
    };
    for (const Case& c : cases) {
        IntRect r = c.r;
        CAPTURE(c.r.left);
        CAPTURE(c.r.top);
        // An empty result is not an error; the return value is 0 for it as well.
        CHECK(ClipRect(&r, &c.bounds) == 0);
        CHECK(r.left == c.expected.left);
        CHECK(r.top == c.expected.top);
        CHECK(r.right == c.expected.right);
        CHECK(r.bottom == c.expected.bottom);
    }
}
