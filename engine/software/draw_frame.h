// draw_frame.h - what every software draw shares (internal to engine/software).
//
// The per-call snapshot of the draw settings with its table rows, the clip
// against the draw area, the MMX choice and the source pixel forms. The draws
// (fill, plain copy, stretched copy) pick one loop per call from these and the
// per-pixel arithmetic of blend_ops.h; nothing here tests a setting per pixel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/core/numbers.h"
#include "engine/image/memory_image.h"
#include "engine/software/draw_settings.h"

namespace pusher_engine {

#if defined(__GNUC__)
#define SOFTDRAW_INLINE inline __attribute__((always_inline))
#else
#define SOFTDRAW_INLINE inline
#endif

namespace softdraw {

// Blend modes that draw; every other value draws nothing.
enum : int32_t {
    kModeCopy = 0,
    kModeAlpha = 1,
    kModeAdd = 2,
    kModeSub = 3,
    kModeMul = 4,
    kModeInvAlpha = 10,
    kModeMulAlpha = 11,
};

// The settings of one call with the table rows they select.
struct BlendParams {
    int32_t mode;                                // after the parameter shortcuts (1 at 255 runs as 0)
    uint32_t param;                              // P, 0..255
    uint32_t brightness;                         // low 24 bits of the draw brightness
    bool bright;                                 // brightness other than 0xFFFFFF
    const int32_t* scaleP;                       // MemImgScaleTable[P]
    const int32_t* deltaP;                       // MemImgSignedScaleTable[P] centred on d = 0
    const int32_t *brightR, *brightG, *brightB;  // MemImgScaleTable rows of the brightness bytes
    const uint8_t* lerp;                         // MemImgSixBitBlendTable[P >> 2]
    const uint8_t* gate;                         // MemImgGateTable
    bool mmx;                                    // the MMX forms of the full-strength 32-bit add and subtract
    const struct RowKernels* rows;               // the row kernels of the processor's widest instruction set
    int simdLevel;                               // that level (SimdLevel): the inline vector spans run from SSE2 on
};

// The processor's MMX flag as start-up measured it (platform layer).
int PlatformMmxFlag();

// Reads the settings; false when the mode draws nothing at this parameter
// (5 to 9, above 11, or 1 to 3 at P = 0).
bool PrepareBlend(const DrawSettings& settings, BlendParams* bp);

// The destination rectangle clipped to the draw area (and to the target, which
// the draw area must lie in anyway: that keeps a stale area from writing outside
// the image). The edges are int64 so that a position near the int range cannot
// overflow; false when nothing is left. Inline: every draw starts with it, and
// a small sprite's draw is over in a few hundred nanoseconds.
inline bool ClipToDrawArea(const DrawSettings& settings, const MEMIMG* dst, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                           IntRect* out) {
    const IntRect& area = settings.drawArea;
    const int64_t left = std::max<int64_t>({x1, area.left, 0}), top = std::max<int64_t>({y1, area.top, 0});
    const int64_t right = std::min<int64_t>({x2, area.right, dst->width}), bottom = std::min<int64_t>({y2, area.bottom, dst->height});
    if (right <= left || bottom <= top) return false;
    *out = {int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
    return true;
}

// Views that may be read: valid, with a store of kind 0 or 1.
bool DrawableView(const MEMIMG* view);
// A target the plain copy and the fill may write: drawable, no palette, no alpha.
bool WritableTarget(const MEMIMG* dst);
// A blend image that covers the source (it is read at the source's coordinates).
bool BlendCovers(const MEMIMG* blend, const MEMIMG* src);

// ---------------------------------------------------------------- pixel access

SOFTDRAW_INLINE uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
SOFTDRAW_INLINE uint32_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
SOFTDRAW_INLINE void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
SOFTDRAW_INLINE void Store16(uint8_t* p, uint32_t v) {
    uint16_t w = uint16_t(v);
    std::memcpy(p, &w, 2);
}

// ---------------------------------------------------------------- rows ahead
//
// A draw's target rows lie a pitch apart, a stride the processor's own prefetch does not
// follow, and a target larger than the nearer caches has each row's lines fetched only
// when the row is reached: a small sprite's rows then wait on one fetch after another.
// A walk over rows asks for the lines of the row kRowsAhead on while it draws each one
// (the first rows' all at its start), so that their fetches overlap.

constexpr int kRowsAhead = 16;

// Asks for the cache lines of `bytes` bytes (at least 1) from p.
SOFTDRAW_INLINE void PrefetchRow(const uint8_t* p, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 64) __builtin_prefetch(p + i, 1);
    __builtin_prefetch(p + bytes - 1, 1);
}

// The row kRowsAhead after the one being drawn, asked for by Next() before each row.
class RowsAhead {
public:
    SOFTDRAW_INLINE RowsAhead(const uint8_t* first, intptr_t pitch, size_t bytes, int rows)
        : next_(first), pitch_(pitch), bytes_(bytes), left_(rows) {
        for (int i = 1; i < kRowsAhead; ++i) Next();
    }
    SOFTDRAW_INLINE void Next() {
        if (left_ <= 0) return;
        PrefetchRow(next_, bytes_);
        next_ += pitch_;
        --left_;
    }

private:
    const uint8_t* next_;
    intptr_t pitch_;
    size_t bytes_;
    int left_;
};

// ---------------------------------------------------------------- source forms
//
// Each form gives the colour a mode works on (kind 1: the whole 32-bit word,
// byte 3 included, so that a plain copy moves it whole; kind 0: the 16-bit
// colour), its transparency test and, for alpha forms, the alpha byte.

struct SourceContext {
    const void* palette;  // the store's 256-entry palette
    uint32_t key;         // transColor
};

template <int Kind>
struct DirectSource {
    static constexpr int kKind = Kind;
    static constexpr int kBytes = Kind ? 4 : 2;
    static constexpr bool kAlpha = false;
    static SOFTDRAW_INLINE uint32_t Color(const SourceContext&, const uint8_t* p) {
        return Kind ? Load32(p) : Load16(p);
    }
    static SOFTDRAW_INLINE bool IsKey(const SourceContext& c, const uint8_t* p) {
        return Kind ? Load32(p) == c.key : Load16(p) == (c.key & 0xFFFF);
    }
    static SOFTDRAW_INLINE uint32_t Alpha(const uint8_t*) { return 255; }
};

// The 16-bit colour in bytes 0-1 and alpha in byte 2 (kind 0), or the colour in
// bytes 0-2 and alpha in byte 3 (kind 1).
template <int Kind>
struct AlphaSource {
    static constexpr int kKind = Kind;
    static constexpr int kBytes = 4;
    static constexpr bool kAlpha = true;
    static SOFTDRAW_INLINE uint32_t Color(const SourceContext&, const uint8_t* p) {
        return Kind ? Load32(p) : Load16(p);
    }
    static SOFTDRAW_INLINE bool IsKey(const SourceContext&, const uint8_t*) { return false; }
    static SOFTDRAW_INLINE uint32_t Alpha(const uint8_t* p) { return p[Kind ? 3 : 2]; }
};

// One index byte per pixel into the store's palette (always 256 entries, so
// any index byte reads a real entry).
template <int Kind>
struct PaletteSource {
    static constexpr int kKind = Kind;
    static constexpr int kBytes = 1;
    static constexpr bool kAlpha = false;
    static SOFTDRAW_INLINE uint32_t Color(const SourceContext& c, const uint8_t* p) {
        if constexpr (Kind == 1)
            return static_cast<const uint32_t*>(c.palette)[*p];
        else
            return static_cast<const uint16_t*>(c.palette)[*p];
    }
    static SOFTDRAW_INLINE bool IsKey(const SourceContext& c, const uint8_t* p) { return *p == (c.key & 0xFF); }
    static SOFTDRAW_INLINE uint32_t Alpha(const uint8_t*) { return 255; }
};

// Source forms of a store.
enum SourceForm { kFormDirect,
                  kFormAlpha,
                  kFormPalette };
SOFTDRAW_INLINE SourceForm FormOf(const MemImgBase* base) {
    return base->hasPalette ? kFormPalette : base->hasAlpha ? kFormAlpha
                                                            : kFormDirect;
}

}  // namespace softdraw

}  // namespace pusher_engine
