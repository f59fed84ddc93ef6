// Memory images: the software renderer's pictures.
//
// A MEMIMG is a small view onto a shared, reference-counted pixel store, the
// MemImgBase. The store carries the pixel kind, an optional palette, alpha
// plane (premultiplied copy) and run table (transparent / opaque / blended
// runs per row), which the software drawing code reads. This module also owns
// the lookup tables that software blending reads. Portable: no platform headers.
#pragma once

#include <cstdint>

#include "engine/core/numbers.h"
#include "engine/image/base_image.h"

namespace pusher_engine {

constexpr uint32_t kMemImgMagic = 0x12345678;

// Pixel kinds of a store.
enum : int32_t {
    kMemImgKindR5G6B5 = 0,
    kMemImgKindXRGB8 = 1,
    kMemImgKindChannel8 = 2,   // one 8-bit channel
    kMemImgKindChannel16 = 3,  // one 16-bit channel
};

// Run table bytes: top two bits the class, low six bits the run length - 1.
enum : uint8_t {
    kMemImgRunSkip = 0x00,
    kMemImgRunOpaque = 0x40,
    kMemImgRunPartial = 0x80,
    kMemImgRunEnd = 0xC0,
};

struct MemImgBase {
    int32_t refCount;               // views on the store
    uint32_t width, height;         // of the whole store
    int32_t pitch;                  // bytes from one row to the next
    int32_t pitchShift;             // log2 of the pitch when it is a power of two, else -1
    const ColorFormatData* format;  // static, from GetStandardMemImgFormat
    uint32_t transColor;            // pixel value (or palette index) that counts as transparent
    int32_t kind;                   // kMemImgKind*
    int32_t hasPalette;             // 1: pixels are 8-bit indices into palette
    int32_t paletteCount;           // highest index written by the last transfer + 1
    int32_t hasAlpha;               // 1: an alpha byte in every pixel
    int32_t premultiplied;          // 1: alphaPlane holds the premultiplied copy
    int32_t runCodesValid;          // 1: runCodes describes the whole current image
    int32_t externalPixels;         // 1: pixels belong to the caller
    void* palette;                  // 256 entries: u16 R5G6B5 (kind 0) or u32 0x00RRGGBB (kind 1)
    void* paletteCopy;              // second half of the palette block, a copy of the first
    void* pixels;
    void* alphaPlane;   // pitch x height bytes, or null
    uint8_t* runCodes;  // (width + 5) x height bytes, or null
};

struct MEMIMG {
    uint32_t magic;  // kMemImgMagic while valid, 0 otherwise
    uint32_t width;
    uint32_t height;
    void* pixels;      // the view's first pixel inside the store
    void* alphaPlane;  // the same pixel inside the store's alpha plane, or null
    MemImgBase* base;
};

// Lookup tables of software blending (all divisions truncate toward zero).
// Scale: [r][i] = i * r / 255.
extern int32_t MemImgScaleTable[256][256];
// Signed scale: [r][256 + d] = d * r / 255 for d in -255..255; entry 0 stays 0.
extern int32_t MemImgSignedScaleTable[256][512];
// Six-bit blend: [a][x][y] = (x * a + y * (63 - a)) / 63.
extern uint8_t MemImgSixBitBlendTable[64][64][64];
// Blend-image gate: weight of a blend-image byte, rebuilt by SetMemImgParamTable.
extern uint8_t MemImgGateTable[256];

int InitMemImgTables();                          // fills the three fixed tables; 0
int SetMemImgParamTable(int border, int range);  // rebuilds MemImgGateTable; 0

const ColorFormatData* GetStandardMemImgFormat(int kind, int alpha, int palette);  // null for a kind above 3
int MemImgBytesPerPixel(const MEMIMG* view);

int CreateMemImg(MEMIMG* view, int width, int height, int pitch, uint32_t transColor, int kind, int palette,
                 int alpha, int extraBuffers, void* externalPixels);
int DeriveMemImg(MEMIMG* out, const MEMIMG* source, int x, int y, int width, int height);
int CheckValidMemImg(const MEMIMG* view);                               // 1 valid, 0 not
int TerminateMemImg(MEMIMG* view);                                      // 0
int FillMemImgRect(MEMIMG* view, const IntRect* rect, uint32_t value);  // 0
int BltMemImgConvert(MEMIMG* dst, const MEMIMG* src, const IntRect* srcRect, int dstX, int dstY);
int BltMemImgScaled(BASEIMAGE* image, BASEIMAGE* alphaImage, MEMIMG* view, int srcX, int srcY, int width,
                    int height, int dstX, int dstY, int colorKey);

}  // namespace pusher_engine
