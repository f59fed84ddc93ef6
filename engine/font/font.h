// font.h - font handles, their glyph caches and string drawing (internal).
//
// A font is a handle of kind 0x20000000 (at most 40) naming a FontHandleRecord.
// Glyphs come from the platform's glyph outlines (GDI's GetGlyphOutlineA,
// reached through FontPlatformCalls) and are cached once per character in a
// grid of equal square cells: a texture (white glyphs, their alpha carrying
// the shape, edges in the right half) on the Direct3D path, a bitmap of 1 or
// 8 bits per pixel otherwise. Cells are reused round robin. Strings are
// Shift-JIS (or code page 949 under charset index 2).
//
// Software cache bytes (8-bit caches): glyph level 0..15 in the low four bits,
// edge level 0..15 in the high four bits. 1-bit caches hold the glyph only.
#pragma once

#include <cstdint>

#include "engine/api/font.h"
#include "engine/image/base_image.h"

namespace pusher_engine {

inline constexpr int kFontHandleSlots = 40;
inline constexpr int32_t kFontHandleKind = 0x20000000;
inline constexpr int kGlyphSlotsMax = 2024;
inline constexpr int kGlyphCharCodes = 65536;
inline constexpr int kFontFaceBytes = 256;
inline constexpr int kFormatTextBytes = 2048;

struct GlyphEntry;

struct GlyphSlot {
    uint16_t inUse;
    int16_t originX;    // from the pen to the drawn box's left
    int16_t topOffset;  // from the line's top to the drawn box's top
    int16_t advance;    // pen step
    int32_t number;     // the slot's cell
    int16_t boxWidth;   // drawn box (black box, plus 2 x edge with an edge), clipped to the cell
    int16_t boxHeight;
    GlyphEntry* entry;  // the character it holds
};

struct GlyphEntry {
    int32_t cached;
    GlyphSlot* slot;
};

struct FontHandleRecord {
    uint32_t check;
    int32_t* lostFlag;
    GlyphSlot slots[kGlyphSlotsMax + 1];
    GlyphEntry entries[kGlyphCharCodes];
    int32_t slotCount;
    int32_t nextSlot;
    uint8_t* cacheBits;  // software cache
    int32_t cacheRowBytes;
    int32_t cacheBitDepth;  // 1 or 8
    int32_t size;
    int32_t thickness;
    int32_t fontType;
    int32_t charsetIndex;
    int32_t edgeSize;
    int32_t italic;
    int32_t spacing;
    void* gdiFont;
    int32_t ascent;  // from the line's top to the baseline (edge excluded)
    int32_t cellSize;
    int32_t lineHeight;
    int32_t cacheWidth, cacheHeight;  // glyph half; the texture is twice as wide with an edge
    int32_t slotsPerColumn;
    int32_t cacheGraph;    // -1 none
    int32_t edgeGraph;     // the right half, -1 none
    BASEIMAGE cacheImage;  // Direct3D: the pixels of the whole cache texture
    char face[kFontFaceBytes];
    int32_t direct3D;
    int32_t graphLost;
};

// ---------------------------------------------------------------- platform seam
struct GlyphMetrics {
    int32_t blackBoxX, blackBoxY;
    int32_t originX, originY;  // origin y: from the baseline up to the box's top
    int32_t cellIncX;
};
// Glyph data formats of the outline call.
enum : int { kGlyphFormatBitmap = 1,
             kGlyphFormatGray4 = 5 };
inline constexpr int32_t kGlyphOutlineError = -1;

struct FontPlatformCalls {
    int (*windowClosed)();  // 1 once the main window is gone
    // null on failure; face null or "" for none.
    void* (*createFont)(const char* face, int height, int weight, int italic, int charSet);
    void (*deleteFont)(void* font);
    // Through a memory device context: -1 when none can be made.
    int (*measureFont)(void* font, int* maxCharWidth, int* height, int* ascent);
    void* (*beginGlyphs)(void* font);  // a device context holding the font; null on failure
    void (*endGlyphs)(void* context);
    // buffer null: the size needed. kGlyphOutlineError on failure.
    int32_t (*glyphOutline)(void* context, unsigned code, int format, GlyphMetrics* metrics, void* buffer,
                            uint32_t size);
};
const FontPlatformCalls& DefaultFontPlatformCalls();  // GDI on Windows; refusals on Linux
// Replaces the platform calls the fonts use (a copy is kept); null restores the default ones.
void SetFontPlatformCalls(const FontPlatformCalls* calls);

// ---------------------------------------------------------------- handles (the public ones: engine/api/font.h)
FontHandleRecord* GetFontRecord(int handle);
int GetFontLineHeight(int handle);
int IsFontMultiByteLead(const char* p, int charsetIndex);  // 1 / 0

// ---------------------------------------------------------------- cache
int ResetGlyphCache(int handle);
// A new, empty cache texture in place of the old one (lost with the device).
int RemakeFontCacheGraph(int handle);
int RenderGlyphToCache(int handle, int count, const uint16_t* codes);
// Three-byte entries: the code as u16 (little-endian), then 0.
int PrepareFontString(int length, const char* text, int handle, uint8_t* entries, int* count);
// The edge mask of size 1 to 4: 1 where row `row`, column `col` of the
// (2e + 1)-square is set.
int EdgeMaskCell(int edgeSize, int row, int col);

// ---------------------------------------------------------------- drawing
// The software blend of an anti-aliased pixel: glyph level g and edge level e
// (0..15 each) over text and edge colours 0x00RRGGBB. Writes 0xAARRGGBB;
// returns 0 when the pixel stays transparent (both levels 0).
int BlendGlyphPixel(int g, int e, uint32_t text, uint32_t edge, uint32_t* argb);
// The drawing core: a string at (x, y); scale 1 draws unscaled. Colours are
// packed screen colours. Returns the advance; size (may be null) gets the
// text's extent. draw 0 measures only.
int DrawFontString(int x, int y, double scaleX, double scaleY, const char* text, int length, uint32_t color,
                   uint32_t edgeColor, int handle, int vertical, int draw, int* sizeOut);
int GetTextWidthWithFont(const char* text, int length, int handle);

// ---------------------------------------------------------------- lifecycle
int StartFontSystem();
int InitFontSystem();
int EndFontSystem();
int RecreateAllFonts();
// Device loss: the caches' textures go and come back (device-resource owner).
int ReleaseFontDeviceResources();
int RestoreFontDeviceResources();

// ---------------------------------------------------------------- on-screen log
int CreateOnScreenLogFont();
int DrawOnScreenLog();

}  // namespace pusher_engine
