// test_numbers.cpp - float-to-integer conversions, rounding and the small number routines.
#include <doctest/doctest.h>

#include "engine/core/numbers.h"

#include <cfenv>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <cstdint>
#include <limits>

using namespace pusher_engine;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The conversions must not follow the processor's rounding mode.
const int kRoundingModes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

// Reads the rounding mode when constructed and puts it back in the destructor, so the cases that
// call fesetround leave the mode as they found it even when a failed REQUIRE leaves the test by an
// exception.
struct ModeGuard {
    int saved = std::fegetround();
    ~ModeGuard() { std::fesetround(saved); }
};

}  // namespace

TEST_CASE("truncating conversions go toward zero in every rounding mode and saturate") {
    struct Case {
        double value;
        int expected;
    };
    // volatile keeps the compiler from folding the conversions at build time.
    static volatile Case cases[] = {
        {2.5, 2},
        {3.9, 3},
        {-2.5, -2},
        {-3.9, -3},
        {0.0, 0},
        {-0.0, 0},
        {0.99999, 0},
        {-0.99999, 0},
        {2147483647.9, INT_MAX},
        {-2147483648.9, INT_MIN},
        {3e9, INT_MAX},
        {-3e9, INT_MIN},
        {kInf, INT_MAX},
        {-kInf, INT_MIN},
        {kNaN, 0},
    };
    ModeGuard guard;
    for (int mode : kRoundingModes) {
        REQUIRE(std::fesetround(mode) == 0);
        for (const volatile Case& c : cases) {
            const double value = c.value;
            const int expected = c.expected;
            CAPTURE(mode);
            CAPTURE(value);
            CHECK(DoubleToIntTruncate(value) == expected);
            CHECK(DoubleToIntTrunc(value) == expected);
            // The cases that keep their meaning as floats.
            const float f = static_cast<float>(value);
            // Large finite values are left out for floats because the narrowing above itself
            // follows the rounding mode. Near 2^31 floats lie 128 apart, so 2147483647.9 becomes
            // 2147483648.0f when rounding up but 2147483520.0f when rounding down, and the second
            // is no longer INT_MAX. NaN fails the "< 1e9" test but is let in by !isfinite, as are
            // the infinities.
            if (std::fabs(value) < 1e9 || !std::isfinite(value)) {
                CHECK(FloatToIntTruncate(f) == expected);
                CHECK(FloatToIntTrunc(f) == expected);
            }
        }
        CHECK(FloatToIntTruncate(4e9f) == INT_MAX);
        // -2^31 is exactly representable as a float and is the lowest value still in range, so it
        // converts without saturating.
        CHECK(FloatToIntTruncate(-2147483648.0f) == INT_MIN);
    }
}

TEST_CASE("DoubleToIntRound rounds to nearest, halves to even, whatever the rounding mode") {
    struct Case {
        double value;
        int expected;
    };
    // The rows sit where simple methods go wrong. Adding 0.5 to 0.49999999999999994 gives 1.0 in
    // round-to-nearest, so "add a half and floor" would return 1 instead of 0. A half goes to the
    // even neighbour: 2.5 to 2, 3.5 to 4 and 2147483646.5 to 2147483646. A value beyond int
    // saturates, and NaN gives 0.
    static volatile Case cases[] = {
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {-3.5, -4},
        {0.5, 0},
        {-0.5, 0},
        {1.5, 2},
        {2.4999999, 2},
        {2.5000001, 3},
        {-2.5000001, -3},
        {3.9, 4},
        {-3.9, -4},
        {0.49999999999999994, 0},
        {4503599627370495.5, INT_MAX},
        {2147483646.5, 2147483646},
        {2147483647.4, INT_MAX},
        {-2147483648.4, INT_MIN},
        {1e300, INT_MAX},
        {-1e300, INT_MIN},
        {kNaN, 0},
    };
    ModeGuard guard;
    for (int mode : kRoundingModes) {
        REQUIRE(std::fesetround(mode) == 0);
        for (const volatile Case& c : cases) {
            const double value = c.value;
            CAPTURE(mode);
            CAPTURE(value);
            CHECK(DoubleToIntRound(value) == c.expected);
        }
    }
}

TEST_CASE("small number routines") {
    CHECK(AbsInt(-5) == 5);
    CHECK(AbsInt(7) == 7);
    CHECK(AbsInt(INT_MIN) == INT_MIN);  // no undefined negation
    CHECK(AbsF(-1.25f) == 1.25f);
    // -0.0f == 0.0f is true, so a plain comparison could not tell whether the sign was cleared;
    // signbit can.
    CHECK(!std::signbit(AbsF(-0.0f)));
    CHECK(SqrtF(2.25f) == 1.5f);
    CHECK(std::isnan(SqrtF(-1.0f)));

    for (float angle : {0.0f, 0.5f, -1.0f, 3.14159274f, 100.0f, -12345.0f}) {
        // 2 lies outside the range of sine and cosine, so an output that SinCos failed to write
        // could not pass the checks below.
        float s = 2, c = 2;
        SinCos(angle, &s, &c);
        CAPTURE(angle);
        // The reference is computed in double from the exact float value. Approx scales its
        // tolerance by 1 plus the magnitude, so near a zero of sine, as at 3.14159274f, about 1e-6
        // of absolute error is still allowed.
        CHECK(s == doctest::Approx(std::sin(static_cast<double>(angle))).epsilon(1e-6));
        CHECK(c == doctest::Approx(std::cos(static_cast<double>(angle))).epsilon(1e-6));
    }

    IntRect r{};
    // Each edge is truncated toward zero by itself: -1.9 gives -1 rather than -2, and 1e12
    // saturates at INT_MAX instead of wrapping.
    ConvertDoubleRectToRect(1.9, -1.9, 640.5, 1e12, &r);
    CHECK(r.left == 1);
    CHECK(r.top == -1);
    CHECK(r.right == 640);
    CHECK(r.bottom == INT_MAX);
}

#if defined(__SIZEOF_INT128__)
namespace {

using U128 = unsigned __int128;

// Gives the low 64 bits first and the high 64 bits second; the cast to uint64_t drops everything
// above bit 63.
UInt128 Split(U128 v) { return {static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)}; }

// Values whose halves sit at the carry and normalisation edges.
const uint64_t kEdges[] = {
    0,
    1,
    2,
    3,
    1000000,
    0xFFFFFFFFull,
    0x100000000ull,
    0x100000001ull,
    0x7FFFFFFFFFFFFFFFull,
    0x8000000000000000ull,
    0x8000000000000001ull,
    0xFFFFFFFF00000000ull,
    0xFFFFFFFFFFFFFFFEull,
    0xFFFFFFFFFFFFFFFFull,
    0x123456789ABCDEF0ull,
    0x00000000FFFFFFFEull,
    0x80000000FFFFFFFFull,
};

// A small generator with a fixed start value, so each run tests the same operands and a failure
// can be repeated. The state must not be 0, because shifts and XORs of 0 stay 0; from a nonzero
// state none of the three steps can reach 0.
struct XorShift {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

}  // namespace

TEST_CASE("Mul64 gives the full 128-bit product") {
    for (uint64_t a : kEdges) {
        for (uint64_t b : kEdges) {
            UInt128 r{};
            Mul64(a, b, &r);
            const UInt128 expected = Split(static_cast<U128>(a) * b);
            CAPTURE(a);
            CAPTURE(b);
            CHECK(r.low == expected.low);
            CHECK(r.high == expected.high);
        }
    }
    XorShift rng;
    for (int i = 0; i < 100000; ++i) {
        // The extra shift of 0 to 63 bits varies the operand length. Without it nearly all factors
        // would be close to 64 bits long, and small ones would hardly occur.
        const uint64_t a = rng.Next() >> (rng.Next() & 63), b = rng.Next() >> (rng.Next() & 63);
        UInt128 r{};
        Mul64(a, b, &r);
        const UInt128 expected = Split(static_cast<U128>(a) * b);
        if (r.low != expected.low || r.high != expected.high) {
            CAPTURE(a);
            CAPTURE(b);
            FAIL("product differs");
        }
    }
}

TEST_CASE("Div128By64 divides exactly and refuses what does not fit") {
    // Compares one division with the compiler's 128-bit arithmetic. The values are captured only
    // on a mismatch, so the many calls below cost one comparison each.
    const auto check = [](U128 dividend, uint64_t divisor) {
        const UInt128 d = Split(dividend);
        const uint64_t got = Div128By64(&d, divisor);
        // The quotient fits in 64 bits exactly when the high half is below the divisor. With high
        // half 1 and divisor 1 the quotient would be at least 2^64, so UINT64_MAX is expected. The
        // same answer stands for a zero divisor, and the test for it keeps the reference division
        // below from dividing by zero.
        const bool fits = divisor != 0 && (dividend >> 64) < divisor;
        const uint64_t expected = fits ? static_cast<uint64_t>(dividend / divisor) : UINT64_MAX;
        if (got != expected) {
            CAPTURE(d.high);
            CAPTURE(d.low);
            CAPTURE(divisor);
            CAPTURE(got);
            CAPTURE(expected);
            FAIL("quotient differs");
        }
    };
    for (uint64_t a : kEdges)
        for (uint64_t b : kEdges)
            for (uint64_t divisor : kEdges) {
                check(static_cast<U128>(a) * b, divisor);
                // Adding half the divisor leaves a remainder where the product is a multiple of
                // it, as when a equals the divisor. The sum cannot overflow: (2^64 - 1)^2 + 2^63
                // is still below 2^128.
                check(static_cast<U128>(a) * b + divisor / 2, divisor);
                // Here a becomes the high half directly, so each pair with a >= divisor exercises
                // the refusal.
                check((static_cast<U128>(a) << 64) | b, divisor);
            }
    XorShift rng;
    for (int i = 0; i < 200000; ++i) {
        const uint64_t divisor = rng.Next() >> (rng.Next() & 63);
        const U128 quotient = rng.Next() >> (rng.Next() & 63);
        // Built backwards from a known quotient and a remainder below the divisor, so the result
        // fits whenever the divisor is not 0. The quotient is held as U128 to make the
        // multiplication 128 bits wide. A divisor shifted down to 0 skips the modulo and is
        // expected to be refused.
        const U128 dividend = quotient * divisor + (divisor ? rng.Next() % divisor : 0);
        check(dividend, divisor);
        check((static_cast<U128>(rng.Next()) << 64) | rng.Next(), divisor);
    }

    SUBCASE("the timer's use: ticks x 1000000 / frequency") {
        const uint64_t frequency = 10000000, ticks = 0x0123456789ABCDEFull;
        UInt128 product{};
        // The product needs about 76 bits, so a 64-bit multiplication would lose its top. Its high
        // half is about 4444, far below the frequency, so the quotient fits.
        Mul64(ticks, 1000000, &product);
        CHECK(Div128By64(&product, frequency) == static_cast<uint64_t>(static_cast<U128>(ticks) * 1000000 / frequency));
    }
}
#endif
