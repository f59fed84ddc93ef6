// font_gdi.cpp - the font platform calls through GDI: CreateFontA, the text
// metrics and GetGlyphOutlineA through a memory device context.
#include <windows.h>

#include <new>

#include "engine/core/window_link.h"
#include "engine/font/font.h"

namespace pusher_engine {

namespace {

// Backs the engine's font platform calls with GDI, handing fonts and glyph contexts to callers as
// untyped pointers. A font is created first, can be measured through a short-lived memory DC, and
// has its glyphs read between BeginGlyphs and EndGlyphs, which keep it selected in one DC for the
// whole run. EndGlyphs has to run before the font is deleted, because GDI does not delete a font
// that is still selected in a DC.
int WindowClosed() { return GetWindowLink().windowClosed(); }

void* CreateGdiFont(const char* face, int height, int weight, int italic, int charSet) {
    // Width 0 lets GDI derive the width from the height. A null or empty face name becomes
    // nullptr, so GDI picks a font by the other attributes.
    HFONT font = CreateFontA(height, 0, 0, 0, weight, DWORD(italic ? TRUE : FALSE), FALSE, FALSE, DWORD(charSet),
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH,
                             face && face[0] ? face : nullptr);
    return font;
}

void DeleteGdiFont(void* font) { DeleteObject(static_cast<HFONT>(font)); }

struct GlyphContext {
    HDC dc;
    HGDIOBJ old;
};

int MeasureFont(void* font, int* maxCharWidth, int* height, int* ascent) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return -1;
    HGDIOBJ old = SelectObject(dc, static_cast<HFONT>(font));
    TEXTMETRICA metrics{};
    BOOL ok = GetTextMetricsA(dc, &metrics);
    // The DC's own object goes back before the DC is deleted, which leaves the font unselected and
    // deletable.
    SelectObject(dc, old);
    DeleteDC(dc);
    if (!ok) return -1;
    *maxCharWidth = metrics.tmMaxCharWidth;
    *height = metrics.tmHeight;
    *ascent = metrics.tmAscent;
    return 0;
}

void* BeginGlyphs(void* font) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return nullptr;
    auto* context = new (std::nothrow) GlyphContext{dc, SelectObject(dc, static_cast<HFONT>(font))};
    // Without the record EndGlyphs could never release this DC, so it is deleted here and the
    // caller gets null.
    if (!context) DeleteDC(dc);
    return context;
}

void EndGlyphs(void* context) {
    auto* c = static_cast<GlyphContext*>(context);
    SelectObject(c->dc, c->old);
    DeleteDC(c->dc);
    delete c;
}

int32_t GlyphOutline(void* context, unsigned code, int format, GlyphMetrics* metrics, void* buffer, uint32_t size) {
    auto* c = static_cast<GlyphContext*>(context);
    // FIXED stores the fraction before the whole part, so {0, 1} is 1.0 and this is the identity
    // matrix.
    static const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS gm{};
    DWORD result = GetGlyphOutlineA(c->dc, code, UINT(format), &gm, size, buffer, &kIdentity);
    // Checked before the copies below, so a failed call leaves the caller's metrics untouched.
    if (result == GDI_ERROR) return kGlyphOutlineError;
    metrics->blackBoxX = int32_t(gm.gmBlackBoxX);
    metrics->blackBoxY = int32_t(gm.gmBlackBoxY);
    metrics->originX = gm.gmptGlyphOrigin.x;
    metrics->originY = gm.gmptGlyphOrigin.y;
    metrics->cellIncX = gm.gmCellIncX;
    return int32_t(result);
}

// GlyphOutline casts the engine's format straight to the GDI one, so the values must stay equal.
static_assert(kGlyphFormatBitmap == GGO_BITMAP && kGlyphFormatGray4 == GGO_GRAY4_BITMAP, "GDI glyph formats");

}  // namespace

const FontPlatformCalls& DefaultFontPlatformCalls() {
    static const FontPlatformCalls calls{WindowClosed, CreateGdiFont, DeleteGdiFont, MeasureFont,
                                         BeginGlyphs, EndGlyphs, GlyphOutline};
    return calls;
}

}  // namespace pusher_engine
