// simd_rows.h - row kernels of the software draws with a run-time choice of
// instruction set (internal to engine/software).
//
// Each kernel has a plain form, which is the reference, and wide forms (SSE2,
// AVX2) that give the same bytes. The widest form the processor offers is
// taken when a draw starts; the i686 build, which may run without SSE2, keeps
// the plain form as its fallback. Tests force each level in turn.
#pragma once

#include <cstdint>

namespace pusher_engine {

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

// The sampled columns of a stretched row, worked out once per draw: output
// pixel i of `bytes` bytes shows the source pixel at byte offset cols[i] from
// the row's sampling origin. For the forms with byte shuffles, the row is also
// cut into `blocks` blocks of 16 output bytes: block b reads `windows`
// 16-byte windows of the source row, window w at byte at[b] + 16 w, and takes
// its byte j from window w's byte control[(b * windows + w) * 16 + j] where
// that control byte is below 16 (it is 0x80 in the other windows). The
// pixels after the blocks come from cols.
struct SampledColumns {
    const int32_t* cols;
    int n;
    int bytes;  // 2 or 4
    const int32_t* at;
    const uint8_t* control;
    int blocks, windows;
};

// Most windows a block may read; a reduction that needs more keeps to cols.
constexpr int kMaxSampleWindows = 4;

// Fills the blocks of c (cols, n and bytes set) into at and control, which hold
// a block per 16 output bytes and kMaxSampleWindows windows each: a block's
// windows lie inside the row's bytes [rowLo, rowHi) from the origin, which
// holds every sampled pixel. Sets blocks 0 when a block would need more
// windows than that or the row is too short for them.
void PlanSampledBlocks(SampledColumns* c, int32_t* at, uint8_t* control, int64_t rowLo, int64_t rowHi);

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
    // One 32-bit or 16-bit value over `rows` rows of n pixels, each a pitch after the one before.
    void (*fill32)(uint8_t* d, intptr_t dPitch, uint32_t value, int n, int rows);
    void (*fill16)(uint8_t* d, intptr_t dPitch, uint32_t value, int n, int rows);
    // Kind 0 full-strength add (sub false) or subtract of a 2-byte source over
    // a whole row: pixels 0-1, 2-3, ... go through the packed step as one word
    // when both are drawn (PackedAdd16x2, PackedSub16x2), a drawn pixel alone
    // through the single step. With key >= 0, source pixels equal to it are
    // not drawn.
    void (*packed16)(uint8_t* d, const uint8_t* s, int n, bool sub, int32_t key);
    // Kind 0 blend of a 2-byte source at a 6-bit level (0-63): every channel
    // (S * level + D * (63 - level)) / 63, the six-bit blend table's value.
    void (*lerp16)(uint8_t* d, const uint8_t* s, int n, int level, int32_t key);
    // Kind 0 half blend of a 2-byte source: ((S >> 1) & 0x7BEF) + ((D >> 1) & 0x7BEF),
    // over `rows` rows of n pixels, each a pitch after the one before: small
    // sprites are a few dozen pixels wide, and a call a row cost as much as the row.
    void (*half16)(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows, int32_t key);
    // Kind 1, one colour over n pixels at P (1-255): every colour byte
    // (D * (256 - P) + C * P) >> 8, byte 3 of the target kept (the fill under mode 1).
    void (*lerpFill32)(uint8_t* d, uint32_t color, uint32_t p, int n);
    // Kind 1 half blend of a 4-byte source: ((S >> 1) & 0x7F7F7F) + ((D >> 1) & 0x7F7F7F),
    // over rows as half16 does.
    void (*half32)(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows);
    // Kind 1 byte-wise saturating add (sub false) or subtract of all four bytes of a
    // 4-byte source (the full-strength add and subtract of the MMX form), over rows as
    // half16 does.
    void (*saturating32)(uint8_t* d, intptr_t dPitch, const uint8_t* s, intptr_t sPitch, int n, int rows, bool sub);
    // A stretched row: c.n pixels of the source row whose sampling origin is at
    // `row`, through its sampled columns (SampledColumns), into d.
    void (*sampleRow)(uint8_t* d, const uint8_t* row, const SampledColumns& c);
};

// The kernels of a level (clamped to the supported one), and of the active level.
const RowKernels& KernelsOf(int level);
const RowKernels& Kernels();

}  // namespace softdraw

}  // namespace pusher_engine
