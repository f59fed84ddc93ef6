// blend_ops.h - the per-pixel arithmetic of the blend modes (internal).
//
// One pixel of either kind under one mode, with the weights that apply to it
// known at compile time: the blend-image gate g, the pixel's alpha a and the
// parameter P. The truncations, the divisors (255 through the tables, 256 by
// shifts) and the packed carry tricks are the look of the output, so every
// step here is bit-exact and integer only.
//
// Kind 0 channels are 5-6-5 bits (red 11-15, green 5-10, blue 0-4); kind 1
// channels are bytes 0 (blue), 1 (green), 2 (red); byte 3 is not a colour and
// is kept, copied or produced exactly as each mode says.
#pragma once

#include <cstdint>

#include "engine/software/draw_frame.h"

namespace pusher_engine {

namespace softdraw {

constexpr bool UsesParam(int mode) { return mode == kModeAlpha || mode == kModeInvAlpha || mode == kModeMulAlpha; }

// ---------------------------------------------------------------- packed saturating steps

// Kind 1 add: blue saturates exactly; the lowest bits of green and red are the
// OR of both (or a carry from below); byte 3 becomes the red carry.
SOFTDRAW_INLINE uint32_t PackedAdd32(uint32_t d, uint32_t y) {
    uint32_t s = (d & 0x00FEFEFF) + (y & 0x00FEFEFF);
    uint32_t c = s & 0x01010100;
    uint32_t m = c - (c >> 8);
    return m | s | ((d | y) & 0x00010100);
}

// Kind 1 subtract: a channel that underflows becomes 0; byte 3 becomes 0.
SOFTDRAW_INLINE uint32_t PackedSub32(uint32_t d, uint32_t y) {
    uint32_t t = (d | 0x01010100) - (y & 0xFEFEFEFF);
    uint32_t c = t & 0x01010100;
    uint32_t m = c - (c >> 8);
    return m & t;
}

// Kind 0 add on two pixels in one word (low pixel in bits 0-15). Bit 32 of the
// sum is the carry out of the upper pixel's red; the upper pixel's blue works
// on its upper four bits and its lowest bit takes the lower pixel's red carry.
// With the upper half 0 the low 16 bits are the single-pixel result.
SOFTDRAW_INLINE uint32_t PackedAdd16x2(uint32_t d, uint32_t y) {
    uint64_t s = uint64_t(d & 0xF7DEF7DF) + (y & 0xF7DEF7DF);
    uint64_t c = s & 0x108210820ull;
    uint64_t m = c - (c >> 5);
    return uint32_t(m | s | ((d | y) & 0x08200820));
}

// Kind 0 subtract on two pixels; bit 32 is the no-borrow guard of the upper
// pixel's red. Green keeps only its upper five bits.
SOFTDRAW_INLINE uint32_t PackedSub16x2(uint32_t d, uint32_t y) {
    uint64_t t = (uint64_t(d) | 0x108210820ull) - (y & 0xF7DEF7DF);
    uint64_t c = t & 0x108210820ull;
    uint64_t m = c - (c >> 5);
    return uint32_t(m & t);
}

SOFTDRAW_INLINE uint32_t PackedAdd16(uint32_t d, uint32_t y) { return PackedAdd16x2(d, y) & 0xFFFF; }
SOFTDRAW_INLINE uint32_t PackedSub16(uint32_t d, uint32_t y) { return PackedSub16x2(d, y) & 0xFFFF; }

// Byte-wise saturating add and subtract of all four bytes (the MMX forms).
SOFTDRAW_INLINE uint32_t SatAddBytes(uint32_t d, uint32_t s) {
    uint32_t r = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        uint32_t v = ((d >> sh) & 255) + ((s >> sh) & 255);
        r |= (v > 255 ? 255 : v) << sh;
    }
    return r;
}
SOFTDRAW_INLINE uint32_t SatSubBytes(uint32_t d, uint32_t s) {
    uint32_t r = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        uint32_t dv = (d >> sh) & 255, sv = (s >> sh) & 255;
        r |= (dv > sv ? dv - sv : 0) << sh;
    }
    return r;
}

// The full-strength 32-bit add and subtract of the integer forms: the source's
// byte 3 and the lowest bits of its green and red are masked away.
SOFTDRAW_INLINE uint32_t FullAdd32(uint32_t d, uint32_t s) {
    uint32_t t = (s & 0x00FEFEFF) + (d & 0x00FEFEFF);
    uint32_t k = t & 0x01010100;
    return (k - (k >> 8)) | t;
}
SOFTDRAW_INLINE uint32_t FullSub32(uint32_t d, uint32_t s) {
    uint32_t t = (d | 0x01010100) - (s & 0x00FEFEFF);
    uint32_t k = t & 0x01010100;
    return (k - (k >> 8)) & t;
}

// ---------------------------------------------------------------- brightness

SOFTDRAW_INLINE uint32_t BrightRgb32(const BlendParams& bp, uint32_t s) {
    return uint32_t(bp.brightB[s & 255]) | uint32_t(bp.brightG[(s >> 8) & 255]) << 8 |
           uint32_t(bp.brightR[(s >> 16) & 255]) << 16;
}
SOFTDRAW_INLINE uint32_t BrightRgb16(const BlendParams& bp, uint32_t s) {
    return uint32_t(bp.brightB[s & 31]) | uint32_t(bp.brightG[(s >> 5) & 63]) << 5 |
           uint32_t(bp.brightR[(s >> 11) & 31]) << 11;
}

// ---------------------------------------------------------------- one pixel

// Kind 1. s is the whole source word (or palette entry), a the alpha (Alpha
// only), g the gate (Gate only).
template <int Mode, bool Bright, bool Gate, bool Alpha>
SOFTDRAW_INLINE void Blend32(const BlendParams& bp, uint8_t* dst, uint32_t s, uint32_t a, uint32_t g) {
    constexpr int kWeights = int(Alpha) + int(Gate);  // a and g
    uint32_t d = Load32(dst);
    if constexpr (Mode == kModeCopy && kWeights == 0) {
        if constexpr (Bright)
            Store32(dst, (d & 0xFF000000) | BrightRgb32(bp, s));
        else
            Store32(dst, s);
        return;
    } else {
        const uint32_t w = (Alpha ? a : 1) * (Gate ? g : 1);
        uint32_t c[3] = {s & 255, (s >> 8) & 255, (s >> 16) & 255};
        if constexpr (Mode == kModeInvAlpha)
            for (auto& v : c) v = 255 - v;
        if constexpr (Bright) {
            c[0] = uint32_t(bp.brightB[c[0]]);
            c[1] = uint32_t(bp.brightG[c[1]]);
            c[2] = uint32_t(bp.brightR[c[2]]);
        }
        if constexpr (Mode == kModeAdd || Mode == kModeSub) {
            uint32_t y[3];
            for (int i = 0; i < 3; ++i) {
                if constexpr (kWeights == 0)
                    y[i] = uint32_t(bp.scaleP[c[i]]);
                else
                    y[i] = (c[i] * w * bp.param) >> (8 * (kWeights + 1));
            }
            uint32_t yw = y[0] | y[1] << 8 | y[2] << 16;
            Store32(dst, Mode == kModeAdd ? PackedAdd32(d, yw) : PackedSub32(d, yw));
        } else {
            uint32_t r[3];
            for (int i = 0; i < 3; ++i) {
                uint32_t dc = (d >> (8 * i)) & 255;
                if constexpr (Mode == kModeMul) {
                    r[i] = (dc * c[i] * w) >> (8 + 8 * kWeights);
                } else {
                    constexpr int k = kWeights + int(UsesParam(Mode));
                    const uint32_t f = w * (UsesParam(Mode) ? bp.param : 1);
                    uint32_t x = Mode == kModeMulAlpha ? (dc * c[i]) >> 8 : c[i];
                    // The numerator lies in [0, 2^32): unsigned wrap-around gives it exactly.
                    r[i] = ((dc << (8 * k)) + (x - dc) * f) >> (8 * k);
                }
            }
            Store32(dst, (d & 0xFF000000) | r[0] | r[1] << 8 | r[2] << 16);
        }
    }
}

// Kind 0. s is the 16-bit colour (or palette entry).
template <int Mode, bool Bright, bool Gate, bool Alpha>
SOFTDRAW_INLINE void Blend16(const BlendParams& bp, uint8_t* dst, uint32_t s, uint32_t a, uint32_t g) {
    constexpr int kWeights = int(Alpha) + int(Gate);
    constexpr int kWidth[3] = {5, 6, 5};
    constexpr uint32_t kMax[3] = {31, 63, 31};
    constexpr int kShift[3] = {0, 5, 11};
    uint32_t d = Load16(dst);
    if constexpr (Mode == kModeCopy && kWeights == 0) {
        Store16(dst, Bright ? BrightRgb16(bp, s) : s);
        return;
    } else {
        const uint32_t w = (Alpha ? a : 1) * (Gate ? g : 1);
        const int32_t* brightRow[3] = {bp.brightB, bp.brightG, bp.brightR};
        uint32_t c[3], r[3];
        for (int i = 0; i < 3; ++i) c[i] = (s >> kShift[i]) & kMax[i];
        if constexpr (Mode == kModeAdd || Mode == kModeSub) {
            // Here the weights come first, then brightness, then P.
            for (int i = 0; i < 3; ++i) {
                uint32_t v = c[i];
                if constexpr (kWeights > 0) v = (v * w) >> (8 * kWeights);
                if constexpr (Bright) v = uint32_t(brightRow[i][v]);
                r[i] = uint32_t(bp.scaleP[v]);
            }
            uint32_t y = r[0] | r[1] << 5 | r[2] << 11;
            Store16(dst, Mode == kModeAdd ? PackedAdd16(d, y) : PackedSub16(d, y));
        } else {
            for (int i = 0; i < 3; ++i) {
                uint32_t v = c[i];
                if constexpr (Mode == kModeInvAlpha) v = kMax[i] - v;
                if constexpr (Bright) v = uint32_t(brightRow[i][v]);
                uint32_t dc = (d >> kShift[i]) & kMax[i];
                if constexpr (Mode == kModeMul) {
                    r[i] = (dc * v * w) >> (kWidth[i] + 8 * kWeights);
                } else {
                    constexpr int k = kWeights + int(UsesParam(Mode));
                    uint32_t x = Mode == kModeMulAlpha ? (dc * v) >> kWidth[i] : v;
                    if constexpr (k == 1 && UsesParam(Mode)) {
                        r[i] = uint32_t(int32_t(dc) + bp.deltaP[int32_t(x) - int32_t(dc)]);
                    } else {
                        const uint32_t f = w * (UsesParam(Mode) ? bp.param : 1);
                        r[i] = ((dc << (8 * k)) + (x - dc) * f) >> (8 * k);
                    }
                }
            }
            Store16(dst, r[0] | r[1] << 5 | r[2] << 11);
        }
    }
}

template <int Kind, int Mode, bool Bright, bool Gate, bool Alpha>
SOFTDRAW_INLINE void BlendPixel(const BlendParams& bp, uint8_t* dst, uint32_t s, uint32_t a, uint32_t g) {
    if constexpr (Kind == 1)
        Blend32<Mode, Bright, Gate, Alpha>(bp, dst, s, a, g);
    else
        Blend16<Mode, Bright, Gate, Alpha>(bp, dst, s, a, g);
}

// ---------------------------------------------------------------- pixel operations
//
// What a loop calls for each drawn pixel: Put for an opaque pixel, PutAlpha
// for a translucent one. kGate says whether the loop reads the blend image.

template <int Kind, int Mode, bool Bright, bool Gate>
struct ModeOp {
    static constexpr int kKind = Kind;
    static constexpr bool kGate = Gate;
    static SOFTDRAW_INLINE void Put(const BlendParams& bp, uint8_t* d, uint32_t s, uint32_t g) {
        BlendPixel<Kind, Mode, Bright, Gate, false>(bp, d, s, 0, g);
    }
    static SOFTDRAW_INLINE void PutAlpha(const BlendParams& bp, uint8_t* d, uint32_t s, uint32_t a, uint32_t g) {
        BlendPixel<Kind, Mode, Bright, Gate, true>(bp, d, s, a, g);
    }
};

// The plain copy's own shortcuts and the full-strength steps: opaque pixels
// only, no blend image, no brightness.
template <int Kind>
struct HalfOp {  // mode 1 at P = 128
    static constexpr int kKind = Kind;
    static constexpr bool kGate = false;
    static SOFTDRAW_INLINE void Put(const BlendParams&, uint8_t* d, uint32_t s, uint32_t) {
        if constexpr (Kind == 1)
            Store32(d, ((s >> 1) & 0x007F7F7F) + ((Load32(d) >> 1) & 0x007F7F7F));
        else
            Store16(d, ((s >> 1) & 0x7BEF) + ((Load16(d) >> 1) & 0x7BEF));
    }
};

struct Lerp6Op {  // kind 0, mode 1 at other P: 6-bit table interpolation at level P / 4
    static constexpr int kKind = 0;
    static constexpr bool kGate = false;
    static SOFTDRAW_INLINE void Put(const BlendParams& bp, uint8_t* dp, uint32_t s, uint32_t) {
        uint32_t d = Load16(dp);
        const uint8_t* t = bp.lerp;
        uint32_t b = t[(s & 31) * 64 + (d & 31)];
        uint32_t g = t[((s >> 5) & 63) * 64 + ((d >> 5) & 63)];
        uint32_t r = t[((s >> 11) & 31) * 64 + ((d >> 11) & 31)];
        Store16(dp, b | g << 5 | r << 11);
    }
};

template <bool Add, bool Mmx>
struct Full32Op {  // kind 1, modes 2 and 3 at P = 255
    static constexpr int kKind = 1;
    static constexpr bool kGate = false;
    static SOFTDRAW_INLINE void Put(const BlendParams&, uint8_t* dp, uint32_t s, uint32_t) {
        uint32_t d = Load32(dp);
        if constexpr (Mmx)
            Store32(dp, Add ? SatAddBytes(d, s) : SatSubBytes(d, s));
        else
            Store32(dp, Add ? FullAdd32(d, s) : FullSub32(d, s));
    }
};

struct FullSub16Op {  // kind 0, mode 3 at P = 255 of the stretched copy
    static constexpr int kKind = 0;
    static constexpr bool kGate = false;
    static SOFTDRAW_INLINE void Put(const BlendParams&, uint8_t* dp, uint32_t s, uint32_t) {
        Store16(dp, PackedSub16(Load16(dp), s));
    }
};

}  // namespace softdraw

}  // namespace pusher_engine
