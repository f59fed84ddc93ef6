// font_cache.cpp - font handles and their glyph caches.
//
// Creation asks the platform for the font (with the fallbacks below), sizes a
// square cell from its metrics and makes the cache: a texture on the Direct3D
// path, a bitmap otherwise. Rendering takes slots round robin, so a character
// is rendered once while it stays cached; a string renders all its missing
// characters with one device context.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "engine/core/log.h"
#include "engine/core/strings.h"
#include "engine/core/tracked_heap.h"
#include "engine/font/font.h"
#include "engine/graphics/device_resources.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer_queries.h"
#include "engine/graphics/screen_mode.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Keeps fonts in a fixed table of records addressed by numeric handles, and fills each font's
// glyph cache on demand. CreateFontToHandle builds a record: platform font, metrics, cell size,
// cache, then ResetGlyphCache. Later calls resolve the handle through GetFontRecord, which rejects
// stale ones. For a string, PrepareFontString decodes the characters and passes the uncached codes
// to RenderGlyphToCache, which evicts old slots, draws the new glyphs and uploads them. The table,
// platform calls, scratch buffers and default font settings are shared by the whole file.
// StartFontSystem comes first; RecreateAllFonts rebuilds fonts under their old handle numbers.
struct FontTable {
    FontHandleRecord* slots[kFontHandleSlots];
    // Check value for the next font created without one of its own; it runs from 0 to 0x7FF and
    // wraps.
    int32_t nextCheck;
    int32_t defaultFont;
    // Lets EndFontSystem return at once when StartFontSystem has not run.
    int32_t started;
};
FontTable g_fonts = {{}, 0, -1, 0};

FontPlatformCalls g_calls;
bool g_callsSet = false;

// Installs the default calls on first use. SetFontPlatformCalls(nullptr) only clears the flag, so
// the defaults are fetched again here on the next call.
const FontPlatformCalls& Calls() {
    if (!g_callsSet) {
        g_calls = DefaultFontPlatformCalls();
        g_callsSet = true;
    }
    return g_calls;
}

// CreateFontA character sets by charset index.
constexpr int kCharSets[3] = {1, 128, 129};

int SlotOf(int handle) { return handle & 0xFFFF; }

// Scratch of the outline call and of one cell's levels, grown on demand.
struct Scratch {
    uint8_t* data = nullptr;
    size_t size = 0;
    // Returns a buffer of at least the given size, growing it when needed and never shrinking it
    // before Free. A later call may move the block, so earlier pointers must not be kept. If
    // growing fails, data and size still describe the old block.
    uint8_t* Need(size_t bytes) {
        if (bytes <= size) return data;
        auto* grown = static_cast<uint8_t*>(TrackedRealloc(data, bytes, __FILE__, __LINE__));
        if (!grown) return nullptr;
        data = grown;
        size = bytes;
        return data;
    }
    void Free() {
        TrackedFree(data);
        data = nullptr;
        size = 0;
    }
};
Scratch g_outline, g_levels;

int CharsetIndexByCodePage() { return GetCodePageMode() == kCodePageKorean ? 2 : 1; }

// A named face is tried with its own character set, then 1, then 128, and is never replaced by
// another face, so the caller's creation fails if all three do. Without a face the built-in name
// is tried first and a null name last. A thickness of 6 becomes weight 600.
void* CreateGdiFont(const FontHandleRecord& r, const char* face) {
    const FontPlatformCalls& c = Calls();
    int weight = r.thickness * 100;
    int charSet = kCharSets[r.charsetIndex];
    void* font = nullptr;
    if (face && face[0]) {
        font = c.createFont(face, r.size, weight, r.italic, charSet);
        if (!font) font = c.createFont(face, r.size, weight, r.italic, 1);
        if (!font) font = c.createFont(face, r.size, weight, r.italic, 128);
        if (!font) LogAdd("指定のフォントの作成に失敗しました\n");
        return font;
    }
    font = c.createFont("ＭＳ ゴシック", r.size, weight, r.italic, charSet);
    if (!font) font = c.createFont("ＭＳ ゴシック", r.size, weight, r.italic, 1);
    if (!font) font = c.createFont(nullptr, r.size, weight, r.italic, 1);
    if (!font) LogAdd("フォントの作成に失敗しました\n");
    return font;
}

// Frees the cache graphics that still exist (a device loss may have taken them).
void FreeCacheGraphs(FontHandleRecord* r) {
    // The edge graphic goes first because it is derived from the cache graphic. Both fields end at
    // -1, so a second call does nothing.
    for (int32_t* graph : {&r->edgeGraph, &r->cacheGraph}) {
        if (*graph != -1 && IsValidGraphHandle(*graph)) {
            // The registered flag is a field of the record itself, which DeleteRecord frees soon
            // after, so it is detached before the graphic goes.
            SetGraphLostFlag(*graph, nullptr);
            FreeGraph(*graph);
        }
        *graph = -1;
    }
}

// Undoes a whole or half-built record; an empty slot is ignored, so callers can loop over the full
// table. The owner's lost flag is set to 1 here, unless lostFlag was cleared beforehand as
// RecreateAllFonts does. The destructor is called by hand because the record was placed in tracked
// heap memory.
void DeleteRecord(int slot) {
    FontHandleRecord* r = g_fonts.slots[slot];
    if (!r) return;
    if (r->gdiFont) Calls().deleteFont(r->gdiFont);
    TrackedFree(r->cacheBits);
    FreeBaseImage(&r->cacheImage);
    FreeCacheGraphs(r);
    if (r->lostFlag) *r->lostFlag = 1;
    r->~FontHandleRecord();
    TrackedFree(r);
    g_fonts.slots[slot] = nullptr;
}

// The type flag decides, not edgeSize, because edgeSize is at least 1 even for a font without an
// edge.
int EdgeWidth(const FontHandleRecord& r) { return (r.fontType & kFontTypeEdge) ? r.edgeSize : 0; }

// The whole cache texture: glyphs on the left, edges on the right.
int TextureWidth(const FontHandleRecord& r) { return EdgeWidth(r) ? r.cacheWidth * 2 : r.cacheWidth; }

// The cache graphic, blank white at alpha 0, with the edge half derived from it.
int MakeCacheGraph(FontHandleRecord* r) {
    GraphCreateSettings settings = UserGraphCreateSettings();
    settings.blankGraph = 1;
    settings.bitDepth = 32;
    settings.drawTarget = 0;
    settings.mipLevels = 0;
    settings.noTransAtCreate = 1;
    int graph = MakeBlankGraphWith(settings, TextureWidth(*r), r->cacheHeight);
    if (graph == -1) return -1;
    IntRect whole{0, 0, TextureWidth(*r), r->cacheHeight};
    if (TransferImageToGraph(graph, whole, 0, 0, &r->cacheImage, nullptr, 0, 0) != 0) {
        FreeGraph(graph);
        return -1;
    }
    int edge = -1;
    if (EdgeWidth(*r)) {
        edge = DeriveGraph(r->cacheWidth, 0, r->cacheWidth, r->cacheHeight, graph);
        if (edge == -1) {
            FreeGraph(graph);
            return -1;
        }
    }
    // The record is changed only when both graphics exist. After a failure its fields are still
    // -1, and the drawing code can try again through RemakeFontCacheGraph.
    r->cacheGraph = graph;
    r->edgeGraph = edge;
    // Only the parent graphic reports its loss; the drawing code reads graphLost and rebuilds the
    // texture before it draws.
    SetGraphLostFlag(graph, &r->graphLost);
    return 0;
}

void FillCacheImageWhite(FontHandleRecord* r) {
    BASEIMAGE& im = r->cacheImage;
    for (int y = 0; y < im.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(im.pixels) + int64_t(y) * im.pitch);
        for (int x = 0; x < im.width; ++x) row[x] = 0x00FFFFFF;
    }
}

// Step 5 of creation: a texture cache, 0; -1 to fall back to the bitmap;
// -2 a failure that ends the creation.
int MakeTextureCache(FontHandleRecord* r) {
    int cell = r->cellSize;
    int width = 512, height = 512;
    // Doubles the smaller side, width first, until at least 10 cells fit. A cell of 200 gives 2 x
    // 2 = 4 at 512 x 512, then 5 x 2 = 10 at 1024 x 512 and stops. The cell must not be 0;
    // CreateFontToHandle rounds it to at least 8.
    while ((width / cell) * (height / cell) < 10) {
        if (width > height)
            height *= 2;
        else
            width *= 2;
    }
    r->cacheWidth = width;
    r->cacheHeight = height;
    // Slots are numbered down a column before moving to the next one, which is how CellCorner
    // turns a number into a position.
    r->slotsPerColumn = height / cell;
    int slots = (width / cell) * r->slotsPerColumn;
    r->slotCount = slots < kGlyphSlotsMax ? slots : kGlyphSlotsMax;
    if (CreateARGB8BaseImage(TextureWidth(*r), height, &r->cacheImage) != 0) {
        LogAdd("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
        return -2;
    }
    FillCacheImageWhite(r);
    if (MakeCacheGraph(r) != 0) {
        LogAdd("テクスチャ文字キャッシュの作成に失敗しました\n");
        // The bitmap cache may follow, so the image is released here; MakeBitmapCache overwrites
        // the sizes and slot counts set above.
        FreeBaseImage(&r->cacheImage);
        return -1;
    }
    r->direct3D = 1;
    return 0;
}

// Step 6: the bitmap cache, one column of cells. It is one pixel larger each
// way than the cells, because every cell sits one pixel in from its grid
// position and its clear covers a whole cell.
int MakeBitmapCache(FontHandleRecord* r) {
    int cell = r->cellSize;
    // A plain font needs one bit per pixel. With an edge or antialiasing, a byte holds the glyph
    // level in its low four bits and the edge level in its high four.
    r->cacheBitDepth = r->fontType == 0 ? 1 : 8;
    // About 0x50000 (327680) pixels are shared out, with a floor of 20 slots and a ceiling of
    // kGlyphSlotsMax. A cell of 24 gives 327680 / 576 = 568 before the ceiling; a cell of 200
    // gives 8, raised to 20.
    int slots = 0x50000 / (cell * cell);
    if (slots < 20) slots = 20;
    if (slots > kGlyphSlotsMax) slots = kGlyphSlotsMax;
    r->slotCount = slots;
    // With all slots in one column, the column number in CellCorner is 0 for each of them.
    r->slotsPerColumn = slots;
    r->cacheWidth = cell;
    r->cacheHeight = slots * cell;
    int width = cell + 1;
    r->cacheRowBytes = r->cacheBitDepth == 1 ? (width + 7) / 8 : width;
    size_t bytes = size_t(r->cacheRowBytes) * size_t(r->cacheHeight + 1);
    r->cacheBits = static_cast<uint8_t*>(TrackedCalloc(bytes, __FILE__, __LINE__));
    if (!r->cacheBits) {
        LogAdd("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
        return -1;
    }
    r->direct3D = 0;
    return 0;
}

// A wanted slot is given exactly or not at all, so that a recreated font keeps its handle number.
// A negative value takes the first free slot.
int FindSlot(int wanted) {
    if (wanted >= 0) {
        if (wanted >= kFontHandleSlots || g_fonts.slots[wanted]) return -1;
        return wanted;
    }
    for (int i = 0; i < kFontHandleSlots; ++i)
        if (!g_fonts.slots[i]) return i;
    LogPrintf("作成できるフォントハンドル数 %d の限界を超えました", kFontHandleSlots);
    return -1;
}

}  // namespace

// Replaces the texture of a live font and starts with an empty cache instead of uploading the old
// glyphs. The entries are reset together with the image, since an entry still marked cached would
// point at a blank cell. Fonts with a bitmap cache return -1.
int RemakeFontCacheGraph(int handle) {
    FontHandleRecord* r = GetFontRecord(handle);
    if (!r || !r->direct3D) return -1;
    FreeCacheGraphs(r);
    r->graphLost = 0;
    ResetGlyphCache(handle);
    FillCacheImageWhite(r);
    return MakeCacheGraph(r);
}

void SetFontPlatformCalls(const FontPlatformCalls* calls) {
    if (calls) {
        // The table is copied, so the caller's struct need not outlive this call.
        g_calls = *calls;
        g_callsSet = true;
    } else {
        g_callsSet = false;
    }
}

int IsFontMultiByteLead(const char* p, int charsetIndex) {
    return IsMultiByteLead(p, charsetIndex == 2 ? kCodePageKorean : kCodePageShiftJis);
}

// ---------------------------------------------------------------- handles

FontHandleRecord* GetFontRecord(int handle) {
    // A handle holds the slot in bits 0 to 15, the check in bits 16 to 26 and the kind in bits 27
    // to 30. Slot 3 with check 5 gives kFontHandleKind | 0x00050003.
    if (handle < 0 || (handle & 0x78000000) != kFontHandleKind) return nullptr;
    int slot = SlotOf(handle);
    if (slot >= kFontHandleSlots) return nullptr;
    FontHandleRecord* r = g_fonts.slots[slot];
    // A reused slot normally carries a different check, so a handle to the font that was there
    // before is refused. Automatic checks repeat after 2048 creations.
    if (!r || r->check != uint32_t((handle >> 16) & 0x7FF)) return nullptr;
    return r;
}

}  // namespace pusher_engine

int IsValidFontHandle(int handle) { return GetFontRecord(handle) ? 1 : 0; }

// A value of -1 for size, thickness, type or edge size selects a default, and a charset index
// outside 0 to 2 follows the code page. slotWanted and check are negative for a new font;
// RecreateAllFonts passes the old values so that the same handle number results. Returns -1 on
// failure, with the slot free again.
int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charsetIndex, int edgeSize,
                       int italic, int slotWanted, int check) {
    if (Calls().windowClosed()) return -1;
    int slot = FindSlot(slotWanted);
    if (slot == -1) return -1;

    void* block = TrackedCalloc(sizeof(FontHandleRecord), __FILE__, __LINE__);
    if (!block) {
        LogAdd("フォント管理用メモリ領域の確保に失敗しました\n");
        return -1;
    }
    auto* r = new (block) FontHandleRecord;
    // The record enters the table before it is complete, so each later failure can be undone with
    // DeleteRecord(slot).
    g_fonts.slots[slot] = r;
    r->cacheGraph = r->edgeGraph = -1;

    if (size == -1) size = 16;
    if (thickness == -1) thickness = 6;
    if (fontType == -1 || fontType == -2) fontType = 0;
    if (edgeSize == -1) edgeSize = 1;
    // The edge masks exist for sizes 1 to 4.
    if (edgeSize < 1) edgeSize = 1;
    if (edgeSize > 4) edgeSize = 4;
    // An edge size of 2 or more turns the edge on by itself; size 1 gives an edge only when the
    // type asks for it.
    if (edgeSize > 1) fontType |= kFontTypeEdge;
    fontType &= kFontTypeEdge | kFontTypeAntialias;
    if (charsetIndex < 0 || charsetIndex > 2) charsetIndex = CharsetIndexByCodePage();
    if (StartedScreenBitDepth() == 8) fontType &= ~kFontTypeAntialias;
    // Only fonts without a check of their own advance the counter.
    if (check >= 0 && check <= 0x7FF) {
        r->check = uint32_t(check);
    } else {
        r->check = uint32_t(g_fonts.nextCheck);
        g_fonts.nextCheck = (g_fonts.nextCheck + 1) & 0x7FF;
    }
    r->size = size;
    r->thickness = thickness;
    r->fontType = fontType;
    r->charsetIndex = charsetIndex;
    r->edgeSize = edgeSize;
    r->italic = italic;
    if (face) StrNCopy(r->face, sizeof r->face, face, kFontFaceBytes - 1);

    r->gdiFont = CreateGdiFont(*r, face);
    int maxWidth = 0, height = 0, ascent = 0;
    if (r->gdiFont && Calls().measureFont(r->gdiFont, &maxWidth, &height, &ascent) != 0) {
        LogAdd("ＤＣの取得に失敗しました\n");
        DeleteRecord(slot);
        return -1;
    }
    if (!r->gdiFont) {
        DeleteRecord(slot);
        return -1;
    }
    int edge = EdgeWidth(*r);
    r->ascent = ascent;
    // The edge is added above and below and the result rounded up to an even number: height 17
    // with edge 1 gives 19, stored as 20.
    r->lineHeight = (height + 2 * edge + 1) / 2 * 2;
    // Two spare pixels and the edge on both sides are added, then the width is rounded up to a
    // multiple of 8. A width of 17 with edge 1 gives 21, so 24. The cell is square and takes the
    // larger of this and the line height.
    int cell = (maxWidth + 2 + 2 * edge + 7) / 8 * 8;
    r->cellSize = cell > r->lineHeight ? cell : r->lineHeight;

    int made = -1;
    if (ScreenIsDirect3D()) made = MakeTextureCache(r);
    // Starting from -1 sends a screen without Direct3D, or a failed texture, to the bitmap cache,
    // while -2 skips that fallback.
    if (made == -2 || (made == -1 && MakeBitmapCache(r) != 0)) {
        DeleteRecord(slot);
        return -1;
    }
    r->lostFlag = nullptr;
    r->charsetIndex = charsetIndex;
    int handle = kFontHandleKind | int(r->check << 16) | slot;
    // Needs the finished record: it finds the font through the check and slot stored above, and
    // numbers the slots by the slotCount the cache step set.
    ResetGlyphCache(handle);
    return handle;
}

int ReleaseFontHandle(int handle) {
    if (!GetFontRecord(handle)) return -1;
    DeleteRecord(SlotOf(handle));
    if (handle == g_fonts.defaultFont) g_fonts.defaultFont = -1;
    return 0;
}

// Sets the caller's flag to 0 now; DeleteRecord sets it to 1 later. The flag must therefore stay
// in place as long as the font does, or be withdrawn by passing null.
int SetFontLostNotify(int handle, int32_t* flag) {
    FontHandleRecord* r = GetFontRecord(handle);
    if (!r) return -1;
    r->lostFlag = flag;
    if (flag) *flag = 0;
    return 0;
}

int SetFontSpacing(int spacing, int handle) {
    FontHandleRecord* r = GetFontRecord(handle);
    if (!r) return -1;
    r->spacing = spacing;
    return 0;
}

int GetFontInfo(char* face, int* size, int* thickness, int handle) {
    FontHandleRecord* r = GetFontRecord(handle);
    if (!r) return -1;
    // The caller's buffer must hold kFontFaceBytes. Null output pointers are skipped.
    if (face) StrCopy(face, kFontFaceBytes, r->face);
    if (size) *size = r->size;
    if (thickness) *thickness = r->thickness;
    return 0;
}

int GetFontSize(int handle) {
    FontHandleRecord* r = GetFontRecord(handle);
    return r ? r->size : -1;
}

namespace pusher_engine {

int GetFontLineHeight(int handle) {
    FontHandleRecord* r = GetFontRecord(handle);
    return r ? r->lineHeight : -1;
}

}  // namespace pusher_engine

int GetDefaultFontHandle() { return g_fonts.defaultFont; }

namespace pusher_engine {

// ---------------------------------------------------------------- cache

int ResetGlyphCache(int handle) {
    FontHandleRecord* r = GetFontRecord(handle);
    if (!r) return -1;
    // Entries and slots point at each other, so both sides are cleared together. The pixels are
    // left alone, because RenderGlyphToCache clears a cell before using it.
    for (GlyphEntry& e : r->entries) e = GlyphEntry{0, nullptr};
    for (int i = 0; i <= kGlyphSlotsMax; ++i) {
        r->slots[i] = GlyphSlot{};
        // Slots past the font's own count get number -1; nextSlot wraps at slotCount and so never
        // reaches them.
        r->slots[i].number = i < r->slotCount ? i : -1;
    }
    r->nextSlot = 0;
    return 0;
}

// Tells whether a cell of the round edge stamp, 2e + 1 on a side, is set. For e = 2, row 0 covers
// columns 1 to 3, which cuts off the corners.
int EdgeMaskCell(int e, int row, int col) {
    // Set columns [from, to] of each row, top to bottom.
    static const int8_t kMasks[4][9][2] = {
        {{1, 1}, {0, 2}, {1, 1}},
        {{1, 3}, {0, 4}, {0, 4}, {0, 4}, {1, 3}},
        {{3, 3}, {1, 5}, {1, 5}, {0, 6}, {1, 5}, {1, 5}, {3, 3}},
        {{2, 6}, {1, 7}, {0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 8}, {1, 7}, {2, 6}},
    };
    // The range test also guards the table's unused rows: they are zero-filled and would otherwise
    // read as column 0 being set.
    if (e < 1 || e > 4 || row < 0 || row > 2 * e || col < 0 || col > 2 * e) return 0;
    return col >= kMasks[e - 1][row][0] && col <= kMasks[e - 1][row][1] ? 1 : 0;
}

namespace {

// The cell's corner in the glyph half of the cache.
void CellCorner(const FontHandleRecord& r, int number, int* x, int* y) {
    *x = (number / r.slotsPerColumn) * r.cellSize + 1;
    *y = (number % r.slotsPerColumn) * r.cellSize + 1;
}

// Clears a cell, kept inside the cache.
void ClearCell(FontHandleRecord* r, int cx, int cy) {
    int x1 = cx + r->cellSize, y1 = cy + r->cellSize;
    if (r->direct3D) {
        BASEIMAGE& im = r->cacheImage;
        int half = r->cacheWidth;
        // Cells start one pixel in, so the last one can reach past the half. With a cell of 128 in
        // a width of 512 it runs from 385 to 513, and the extra column would fall into the edge
        // half.
        if (x1 > half) x1 = half;
        if (y1 > im.height) y1 = im.height;
        for (int y = cy; y < y1; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(im.pixels) + int64_t(y) * im.pitch);
            for (int x = cx; x < x1; ++x) {
                row[x] = 0x00FFFFFF;
                if (EdgeWidth(*r)) row[x + half] = 0x00FFFFFF;
            }
        }
        return;
    }
    for (int y = cy; y < y1; ++y) {
        uint8_t* row = r->cacheBits + size_t(y) * size_t(r->cacheRowBytes);
        if (r->cacheBitDepth == 8) {
            std::memset(row + cx, 0, size_t(r->cellSize));
        } else {
            for (int x = cx; x < x1; ++x) row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        }
    }
}

// Texture alpha of a 17-level grey value (0 transparent, 16 opaque).
uint32_t TexelOfLevel(int level) {
    // Colour is white at every level and only alpha changes, so the draw brightness alone decides
    // the glyph's colour.
    if (level <= 0) return 0x00FFFFFF;
    // Level 8 gives 0x80000000 - 1, an alpha of 0x7F. Level 16 shifts out of the 32 bits to 0, and
    // subtracting 1 wraps to 0xFFFFFFFF, an alpha of 255.
    return 0x00FFFFFF | ((uint32_t(level) << 28) - 1);
}

// Writes the glyph's levels (0..16, `w` x `h` at `levels`) into its cell, with
// its edge stamped around it.
void StoreCell(FontHandleRecord* r, int cx, int cy, const uint8_t* levels, int w, int h) {
    int e = EdgeWidth(*r);
    // The stored box is the glyph grown by the edge on each side, so glyph pixel (0, 0) lands at
    // (e, e).
    int bw = w + 2 * e, bh = h + 2 * e;
    auto glyphAt = [&](int bx, int by) -> int {
        int gx = bx - e, gy = by - e;
        return gx >= 0 && gy >= 0 && gx < w && gy < h ? levels[gy * w + gx] : 0;
    };
    // Takes the strongest glyph level under the stamp centred on this pixel, so the edge spreads
    // outward by e and keeps the glyph's soft rim.
    auto edgeAt = [&](int bx, int by) -> int {
        int best = 0;
        for (int row = 0; row <= 2 * e; ++row)
            for (int col = 0; col <= 2 * e; ++col) {
                if (!EdgeMaskCell(e, row, col)) continue;
                int v = glyphAt(bx + col - e, by + row - e);
                if (v > best) best = v;
            }
        return best;
    };
    for (int by = 0; by < bh; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
            int g = glyphAt(bx, by);
            int edge = e ? edgeAt(bx, by) : 0;
            int x = cx + bx, y = cy + by;
            if (r->direct3D) {
                BASEIMAGE& im = r->cacheImage;
                auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(im.pixels) + int64_t(y) * im.pitch);
                row[x] = TexelOfLevel(g);
                if (e) row[x + r->cacheWidth] = TexelOfLevel(edge);
            } else if (r->cacheBitDepth == 8) {
                // Levels 0 to 16 have to fit four bits, so they are lowered by one, and 0 and 1
                // both become 0. Glyph level 9 with edge level 16 is stored as 0xF8.
                int gl = g ? g - 1 : 0, el = edge ? edge - 1 : 0;
                r->cacheBits[size_t(y) * size_t(r->cacheRowBytes) + size_t(x)] = uint8_t(gl | el << 4);
            } else if (g) {
                // Only sets bits, so it relies on ClearCell having emptied the cell before.
                r->cacheBits[size_t(y) * size_t(r->cacheRowBytes) + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
            }
        }
    }
}

// One glyph into the slot `s`.
void RenderOne(FontHandleRecord* r, void* context, unsigned code, GlyphSlot* s) {
    const FontPlatformCalls& c = Calls();
    int format = (r->fontType & kFontTypeAntialias) ? kGlyphFormatGray4 : kGlyphFormatBitmap;
    GlyphMetrics m{};
    // The first call, without a buffer, returns the byte count; the second one fetches the pixels.
    int32_t need = c.glyphOutline(context, code, format, &m, nullptr, 0);
    if (need == kGlyphOutlineError || need < 0) GraphicsFatal("GetGlyphOutline 関数が失敗しました");

    int e = EdgeWidth(*r);
    int w = 0, h = 0;
    uint8_t* levels = nullptr;
    // A glyph with no outline (a space) returns size 0: it only advances.
    if (need > 0 && m.blackBoxX > 0 && m.blackBoxY > 0) {
        uint8_t* buffer = g_outline.Need(size_t(need));
        if (!buffer) GraphicsFatal("アンチエイリアス文字取得用バッファの確保に失敗しました");
        if (c.glyphOutline(context, code, format, &m, buffer, uint32_t(need)) == kGlyphOutlineError)
            GraphicsFatal("GetGlyphOutline 関数が失敗しました");
        // Rows are padded to four bytes. A box 17 wide takes 20 bytes per row in grey and 4 in
        // one-bit form.
        int pitch = format == kGlyphFormatGray4 ? (m.blackBoxX + 3) / 4 * 4 : (m.blackBoxX + 31) / 32 * 4;
        // Rows the buffer really holds; the box is clipped to the cell.
        int rows = pitch > 0 ? need / pitch : 0;
        // Leaves room for the edge and one blank pixel. With a cell of 24 and edge 1 the glyph is
        // cut at 21, so its box of 23 starting one pixel in ends inside the grid cell.
        int limit = r->cellSize - 1 - 2 * e;
        w = m.blackBoxX < limit ? m.blackBoxX : limit;
        h = m.blackBoxY < limit ? m.blackBoxY : limit;
        if (h > rows) h = rows;
        if (w < 0) w = 0;
        if (h < 0) h = 0;
        // The extra byte keeps the request above zero; an unused scratch buffer answers a request
        // for 0 bytes with null, which would count as a failure.
        levels = g_levels.Need(size_t(w) * size_t(h) + 1);
        if (!levels) GraphicsFatal("アンチエイリアス文字取得用バッファの確保に失敗しました");
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = buffer + size_t(y) * size_t(pitch);
            for (int x = 0; x < w; ++x) {
                // Both formats end up on the 0 to 16 scale: grey is capped at 16, and a set bit
                // becomes 16.
                int v = format == kGlyphFormatGray4 ? (src[x] > 16 ? 16 : src[x]) : ((src[x >> 3] >> (7 - (x & 7))) & 1) * 16;
                levels[y * w + x] = uint8_t(v);
            }
        }
    }
    s->advance = int16_t(m.cellIncX);
    s->originX = int16_t(m.originX);
    // Distance from the top of the line down to the box: an ascent of 14 and an origin 12 above
    // the baseline give 2.
    s->topOffset = int16_t(r->ascent - m.originY);
    // The box includes the edge. A size of 0 marks a glyph that only advances, and the drawing
    // code skips it.
    s->boxWidth = int16_t(w ? w + 2 * e : 0);
    s->boxHeight = int16_t(h ? h + 2 * e : 0);
    if (w && h) {
        int cx = 0, cy = 0;
        CellCorner(*r, s->number, &cx, &cy);
        StoreCell(r, cx, cy, levels, w, h);
    }
}

}  // namespace

// Renders the codes in order without checking whether they are cached already. With more codes
// than slots, the later ones overwrite the earlier, which is why PrepareFontString limits its
// list. An empty draw area returns 0 with nothing cached, so callers must still test the entry.
int RenderGlyphToCache(int handle, int count, const uint16_t* codes) {
    FontHandleRecord* r = GetFontRecord(handle);
    if (!r || count <= 0 || r->slotCount <= 0) return -1;
    if (DrawAreaIsEmpty()) return 0;
    const FontPlatformCalls& c = Calls();
    void* context = c.beginGlyphs(r->gdiFont);
    if (!context) GraphicsFatal("テキストキャッシュサーフェスのＤＣの取得に失敗しました");
    // The rectangle starts inside out, so the first cell sets all four sides.
    int left = r->cacheWidth, top = r->cacheHeight, right = 0, bottom = 0;
    for (int i = 0; i < count; ++i) {
        GlyphSlot* s = &r->slots[r->nextSlot];
        r->nextSlot = (r->nextSlot + 1) % r->slotCount;
        // The character that owned this slot must be forgotten, or its entry would lead to the new
        // glyph's pixels.
        if (s->inUse && s->entry) *s->entry = GlyphEntry{0, nullptr};
        s->inUse = 0;
        s->entry = nullptr;
        int cx = 0, cy = 0;
        CellCorner(*r, s->number, &cx, &cy);
        ClearCell(r, cx, cy);
        RenderOne(r, context, codes[i], s);
        GlyphEntry* e = &r->entries[codes[i]];
        e->cached = 1;
        e->slot = s;
        s->inUse = 1;
        s->entry = e;
        if (cx < left) left = cx;
        if (cy < top) top = cy;
        if (cx + r->cellSize > right) right = cx + r->cellSize;
        if (cy + r->cellSize > bottom) bottom = cy + r->cellSize;
    }
    c.endGlyphs(context);
    // Without a texture the glyphs stay in memory only; RemakeFontCacheGraph later empties the
    // cache, so they are rendered again.
    if (r->direct3D && r->cacheGraph != -1) {
        // One transfer over the cells touched (and their edge half).
        if (right > r->cacheWidth) right = r->cacheWidth;
        if (bottom > r->cacheHeight) bottom = r->cacheHeight;
        IntRect glyphs{left, top, right, bottom};
        TransferImageToGraph(r->cacheGraph, glyphs, left, top, &r->cacheImage, nullptr, 0, 0);
        if (EdgeWidth(*r)) {
            IntRect edges{left + r->cacheWidth, top, right + r->cacheWidth, bottom};
            TransferImageToGraph(r->cacheGraph, edges, left + r->cacheWidth, top, &r->cacheImage, nullptr, 0, 0);
        }
    }
    return 0;
}

// Writes three bytes per character to entries: low byte, high byte, 0. The Shift-JIS pair 82 A0
// becomes A0 82 00. The caller provides room for 3 * length bytes, enough even when each byte is a
// character. A negative or too large length means the whole string.
int PrepareFontString(int length, const char* text, int handle, uint8_t* entries, int* count) {
    FontHandleRecord* r = GetFontRecord(handle);
    if (!r || !text) return -1;
    int textLength = int(std::strlen(text));
    if (length < 0 || length > textLength) length = textLength;

    static uint16_t staticMissing[256];
    uint16_t* missing = staticMissing;
    void* block = nullptr;
    if (length > 256) {
        block = TrackedAlloc(size_t(length) * 8, __FILE__, __LINE__);
        if (!block) return -1;
        missing = static_cast<uint16_t*>(block);
    }
    int n = 0, missingCount = 0;
    for (int i = 0; i < length;) {
        unsigned code = uint8_t(text[i]);
        if (IsFontMultiByteLead(text + i, r->charsetIndex)) {
            // A lead byte with no trail byte before the end is dropped.
            if (i + 1 >= length) break;
            code = code << 8 | uint8_t(text[i + 1]);
            i += 2;
        } else {
            i += 1;
        }
        entries[n * 3] = uint8_t(code & 0xFF);
        entries[n * 3 + 1] = uint8_t(code >> 8);
        entries[n * 3 + 2] = 0;
        ++n;
        // Codes beyond slotCount are not queued, since they would evict glyphs of the same batch.
        // The drawing code renders whatever is still missing when it reaches that character.
        if (r->entries[code].cached || missingCount >= r->slotCount) continue;
        bool seen = false;
        for (int k = 0; k < missingCount && !seen; ++k) seen = missing[k] == code;
        if (!seen) missing[missingCount++] = uint16_t(code);
    }
    if (missingCount) RenderGlyphToCache(handle, missingCount, missing);
    TrackedFree(block);
    if (count) *count = n;
    return 0;
}

// ---------------------------------------------------------------- lifecycle

namespace {

struct DefaultFontSettings {
    int size, thickness, type, charsetIndex, edgeSize, italic, spacing;
    char face[kFontFaceBytes];
};
DefaultFontSettings g_defaultSettings;

void ClearDefaultSettings() {
    g_defaultSettings = DefaultFontSettings{16, 6, 0, 1, 1, 0, 0, {}};
}

int MakeDefaultFont() {
    const DefaultFontSettings& d = g_defaultSettings;
    g_fonts.defaultFont = CreateFontToHandle(d.face, d.size, d.thickness, d.type, d.charsetIndex, d.edgeSize,
                                             d.italic, -1, -1);
    if (g_fonts.defaultFont != -1) SetFontSpacing(d.spacing, g_fonts.defaultFont);
    return g_fonts.defaultFont == -1 ? -1 : 0;
}

// Copies the live default font's settings so that it can be rebuilt after deletion. If the handle
// is not valid, the settings noted earlier stay.
void NoteDefaultFont() {
    FontHandleRecord* r = GetFontRecord(g_fonts.defaultFont);
    if (!r) return;
    DefaultFontSettings& d = g_defaultSettings;
    d.size = r->size;
    d.thickness = r->thickness;
    d.type = r->fontType;
    d.charsetIndex = r->charsetIndex;
    d.edgeSize = r->edgeSize;
    d.italic = r->italic;
    d.spacing = r->spacing;
    StrCopy(d.face, sizeof d.face, r->face);
}

}  // namespace

// The caches' textures go with the device and come back with the next one.
const DeviceResourceOwner kFontDeviceOwner = {"fonts", ReleaseFontDeviceResources, RestoreFontDeviceResources};

int StartFontSystem() {
    for (int i = 0; i < kFontHandleSlots; ++i) DeleteRecord(i);
    AddDeviceResourceOwner(&kFontDeviceOwner);
    // Cleared before InitFontSystem so that NoteDefaultFont finds no font and the fresh default
    // settings are used.
    g_fonts.defaultFont = -1;
    g_fonts.started = 1;
    ClearDefaultSettings();
    return InitFontSystem();
}

// Deletes every font, setting the lost flags of their owners, and makes the default font again.
// The settings must be noted before the loop, while the record still exists. The result is 0 even
// when the default font could not be made.
int InitFontSystem() {
    LogAdd("フォントの初期化を行います\n");
    NoteDefaultFont();
    for (int i = 0; i < kFontHandleSlots; ++i) DeleteRecord(i);
    g_fonts.defaultFont = -1;
    MakeDefaultFont();
    LogAdd("フォントの初期化は正常に終了しました\n");
    return 0;
}

int EndFontSystem() {
    // An engine start that failed before graphics ran never started the fonts.
    if (!g_fonts.started) return 0;
    // Used here to delete all fonts; the default font it makes again is then released separately.
    InitFontSystem();
    if (g_fonts.defaultFont != -1) ReleaseFontHandle(g_fonts.defaultFont);
    g_fonts.defaultFont = -1;
    g_outline.Free();
    g_levels.Free();
    RemoveDeviceResourceOwner(&kFontDeviceOwner);
    g_fonts.started = 0;
    return 0;
}

}  // namespace pusher_engine

// An unchanged size and thickness keep the current handle. Otherwise the default font is replaced
// under a new handle, with its face, type and spacing carried over from the old one.
int SetDefaultFontSize(int size, int thickness) {
    if (size == -1) size = 16;
    if (thickness == -1) thickness = 6;
    NoteDefaultFont();
    if (GetFontRecord(g_fonts.defaultFont) && g_defaultSettings.size == size &&
        g_defaultSettings.thickness == thickness)
        return 0;
    if (g_fonts.defaultFont != -1) ReleaseFontHandle(g_fonts.defaultFont);
    g_defaultSettings.size = size;
    g_defaultSettings.thickness = thickness;
    return MakeDefaultFont();
}

namespace pusher_engine {

// Copies each font's settings, deletes it and creates it again in the same slot with the same
// check, so handles held elsewhere stay valid. The glyph caches start empty. A font that cannot be
// made again sets its owner's flag to 1, and the loop goes on.
int RecreateAllFonts() {
    for (int slot = 0; slot < kFontHandleSlots; ++slot) {
        FontHandleRecord* r = g_fonts.slots[slot];
        if (!r) continue;
        char face[kFontFaceBytes];
        StrCopy(face, sizeof face, r->face);
        int size = r->size, thickness = r->thickness, type = r->fontType, charset = r->charsetIndex;
        int edge = r->edgeSize, italic = r->italic, spacing = r->spacing, check = int(r->check);
        int32_t* lost = r->lostFlag;
        bool wasDefault = (kFontHandleKind | check << 16 | slot) == g_fonts.defaultFont;
        r->lostFlag = nullptr;  // the handle lives on: its owner is not told
        DeleteRecord(slot);
        int handle = CreateFontToHandle(face, size, thickness, type, charset, edge, italic, slot, check);
        if (handle == -1) {
            if (lost) *lost = 1;
            if (wasDefault) g_fonts.defaultFont = -1;
            continue;
        }
        SetFontSpacing(spacing, handle);
        // Stored directly, because SetFontLostNotify would also write 0 to the owner's flag.
        GetFontRecord(handle)->lostFlag = lost;
    }
    return 0;
}

// Frees only the textures. The records, platform fonts and memory images stay until
// RestoreFontDeviceResources rebuilds them all, bitmap fonts included.
int ReleaseFontDeviceResources() {
    for (FontHandleRecord* r : g_fonts.slots)
        if (r && r->direct3D) FreeCacheGraphs(r);
    return 0;
}

int RestoreFontDeviceResources() { return RecreateAllFonts(); }

}  // namespace pusher_engine
