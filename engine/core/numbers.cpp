// numbers.cpp - small number routines.
#include "engine/core/numbers.h"

#include <climits>
#include <cmath>

namespace pusher_engine {

void SinCos(float angle, float* sine, float* cosine) {
    const double a = angle;
    *sine = static_cast<float>(std::sin(a));
    *cosine = static_cast<float>(std::cos(a));
}

int AbsInt(int value) {
    // Through unsigned so that INT_MIN is not undefined behaviour.
    const unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    return static_cast<int>(magnitude);
}

float AbsF(float value) { return std::fabs(value); }

float SqrtF(float value) { return std::sqrt(value); }

namespace {

// The language's conversion truncates whatever the rounding mode; it only
// needs guarding outside the int range, where it is undefined.
int TruncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (value >= static_cast<double>(INT_MAX) + 1.0) return INT_MAX;
    return static_cast<int>(value);
}

}  // namespace

int FloatToIntTruncate(float value) { return TruncateToInt(value); }

int DoubleToIntTruncate(double value) { return TruncateToInt(value); }

int DoubleToIntRound(double value) {
    if (std::isnan(value)) return 0;
    // floor and the subtraction are exact for every double, so the tie test
    // does not depend on the rounding mode either.
    double whole = std::floor(value);
    const double fraction = value - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    return TruncateToInt(whole);
}

void ConvertDoubleRectToRect(double left, double top, double right, double bottom, IntRect* out) {
    out->left = DoubleToIntTruncate(left);
    out->top = DoubleToIntTruncate(top);
    out->right = DoubleToIntTruncate(right);
    out->bottom = DoubleToIntTruncate(bottom);
}

// ---------------------------------------------------------------- 128-bit
// Portable on purpose: the 32-bit build has no 128-bit integer type.

void Mul64(uint64_t a, uint64_t b, UInt128* result) {
    const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
    const uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const uint64_t lowLow = aLow * bLow;
    const uint64_t lowHigh = aLow * bHigh;
    const uint64_t highLow = aHigh * bLow;
    const uint64_t highHigh = aHigh * bHigh;
    // The middle column: three 32-bit quantities, so it cannot overflow 64 bits.
    const uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFFu) + (highLow & 0xFFFFFFFFu);
    result->low = (middle << 32) | (lowLow & 0xFFFFFFFFu);
    result->high = highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
}

namespace {

int CountLeadingZeros64(uint64_t v) {
    int n = 0;
    while (!(v & (uint64_t{1} << 63))) {
        v <<= 1;
        ++n;
    }
    return n;
}

}  // namespace

// Two-by-one division in 32-bit digits (Knuth's algorithm D for a divisor
// of two digits). Requires high < divisor, so the quotient fits.
uint64_t Div128By64(const UInt128* dividend, uint64_t divisor) {
    uint64_t high = dividend->high, low = dividend->low;
    if (divisor == 0 || high >= divisor) return UINT64_MAX;
    if (high == 0) return low / divisor;

    const uint64_t base = uint64_t{1} << 32;
    const int shift = CountLeadingZeros64(divisor);
    divisor <<= shift;
    if (shift != 0) {
        high = (high << shift) | (low >> (64 - shift));
        low <<= shift;
    }
    const uint64_t divisorHigh = divisor >> 32, divisorLow = divisor & 0xFFFFFFFFu;
    const uint64_t lowHigh = low >> 32, lowLow = low & 0xFFFFFFFFu;

    // First quotient digit from (high, lowHigh).
    uint64_t q1 = high / divisorHigh;
    uint64_t r = high - q1 * divisorHigh;
    while (q1 >= base || q1 * divisorLow > ((r << 32) | lowHigh)) {
        --q1;
        r += divisorHigh;
        if (r >= base) break;
    }
    const uint64_t partial = (high << 32 | lowHigh) - q1 * divisor;  // modulo 2^64, the true value is below divisor

    // Second quotient digit from (partial, lowLow).
    uint64_t q0 = partial / divisorHigh;
    r = partial - q0 * divisorHigh;
    while (q0 >= base || q0 * divisorLow > ((r << 32) | lowLow)) {
        --q0;
        r += divisorHigh;
        if (r >= base) break;
    }
    return (q1 << 32) | q0;
}

}  // namespace pusher_engine
