// numbers.h - small number routines: sine and cosine together, absolute values,
// float-to-int conversions, square root and 128-bit products for the timer.
//
// Conversions never depend on the processor's current rounding mode. Values
// outside the int range saturate to INT_MIN / INT_MAX and NaN gives 0, so a
// wild float never turns into a wild index of the opposite sign.
#pragma once

#include <cstdint>

namespace pusher_engine {

// Four ints, right and bottom exclusive where drawing code uses them; the same
// layout as the platform's RECT.
struct IntRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

void SinCos(float angle, float* sine, float* cosine);  // radians; both from one double-precision evaluation
int AbsInt(int value);                                 // |value|; INT_MIN stays INT_MIN
float AbsF(float value);                               // |value|
float SqrtF(float value);                              // square root; NaN below 0

int FloatToIntTruncate(float value);    // toward zero: 3.9 -> 3, -2.5 -> -2
int DoubleToIntTruncate(double value);  // toward zero
int DoubleToIntRound(double value);     // to nearest, halves to even: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2
// The names the software renderer uses for the truncating pair.
inline int FloatToIntTrunc(float value) { return FloatToIntTruncate(value); }
inline int DoubleToIntTrunc(double value) { return DoubleToIntTruncate(value); }

// Each edge converted as by DoubleToIntTruncate.
void ConvertDoubleRectToRect(double left, double top, double right, double bottom, IntRect* out);

// ---------------------------------------------------------------- 128-bit
struct UInt128 {
    uint64_t low;
    uint64_t high;
};
void Mul64(uint64_t a, uint64_t b, UInt128* result);  // the full 128-bit product
// dividend / divisor. A quotient that does not fit in 64 bits, and a divisor
// of 0, give UINT64_MAX instead of a processor fault.
uint64_t Div128By64(const UInt128* dividend, uint64_t divisor);

}  // namespace pusher_engine
