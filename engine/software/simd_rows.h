// simd_rows.h - row kernels of the software draws with a run-time choice of
// instruction set (internal to engine/software).
//
// Each kernel has a plain form, which is the reference, and wide forms (SSE2,
// AVX2) that give the same bytes. The widest form the processor offers is
// taken when a draw starts; the i686 build, which may run without SSE2, keeps
// the plain form as its fallback. Tests force each level in turn.
#pragma once

#include <cstdint>

namespace softdraw {

enum SimdLevel : int { kSimdPlain = 0,
                       kSimdSse2 = 1,
                       kSimdAvx2 = 2 };

// The widest level this processor (and build) runs.
int SupportedSimdLevel();
// The level the kernels use: the supported one, or a lower one forced by a test
// (-1 follows the processor again). Returns the level now in use.
int ForceSimdLevel(int level);
int ActiveSimdLevel();

struct RowKernels {
    // Kind 1, mode 0 by each source pixel's alpha (byte 3): every channel
    // (D * 256 + (S - D) * a) >> 8, byte 3 of the target kept; with opaque255,
    // alpha 255 copies the whole source word.
    void (*alphaBlend32)(uint8_t* d, const uint8_t* s, int n, bool opaque255);
    // Kind 0 from a 4-byte alpha source (colour in bytes 0-1, alpha in byte 2):
    // every 5- or 6-bit channel (D * 256 + (S - D) * a) >> 8; with opaque255,
    // alpha 255 copies the colour.
    void (*alphaBlend16)(uint8_t* d, const uint8_t* s, int n, bool opaque255);
    // Byte-wise saturating add of all four bytes (the full-strength add of the
    // MMX form).
    void (*saturatingAdd32)(uint8_t* d, const uint8_t* s, int n);
    // One 32-bit or 16-bit value over n pixels.
    void (*fill32)(uint8_t* d, uint32_t value, int n);
    void (*fill16)(uint8_t* d, uint32_t value, int n);
};

// The kernels of a level (clamped to the supported one), and of the active level.
const RowKernels& KernelsOf(int level);
const RowKernels& Kernels();

}  // namespace softdraw
