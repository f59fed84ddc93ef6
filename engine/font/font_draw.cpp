// font_draw.cpp - drawing strings from a font's glyph cache.
//
// On the Direct3D path the cache holds white glyphs, so each glyph is drawn as
// a part of the cache graphic with the draw brightness set to its colour (the
// edge half first). On the software path glyph pixels go straight into the
// target when no blending is needed, else into a working image that is then
// drawn with the software image drawing.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/numbers.h"
#include "engine/core/tracked_heap.h"
#include "engine/font/font.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/pack_color.h"
#include "engine/graphics/renderer_queries.h"
#include "engine/graphics/screen_mode.h"
#include "engine/image/memory_image.h"
#include "engine/software/memimg_draw.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

int BlendGlyphPixel(int g, int e, uint32_t text, uint32_t edge, uint32_t* argb) {
    if (g == 0 && e == 0) return 0;
    if (g == 0) {
        *argb = uint32_t(e * 16) << 24 | (edge & 0x00FFFFFF);
        return 1;
    }
    if (g == 15) {
        *argb = 0xFF000000u | (text & 0x00FFFFFF);
        return 1;
    }
    int a = (15 - g) * e + 16 * g;
    int t = (g * 4096) / a;
    uint32_t out = uint32_t(a) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
        int tc = int(text >> shift & 0xFF), ec = int(edge >> shift & 0xFF);
        int d = (tc - ec) * t;
        // floor, also for a negative difference
        int q = d >= 0 ? d / 256 : -((-d + 255) / 256);
        int c = ec + q;
        out |= uint32_t(c & 0xFF) << shift;
    }
    *argb = out;
    return 1;
}

namespace {

struct Glyph {
    const GlyphSlot* slot;
    int cx, cy;  // cell corner in the glyph half
};

bool DrawsNothing(unsigned code, const GlyphSlot& s) {
    return code == 0x20 || code == 0x8140 || s.boxWidth <= 0 || s.boxHeight <= 0;
}

// ---------------------------------------------------------------- software pixels

// Glyph and edge levels (0..15) of pixel (i, j) of a glyph's box.
void CacheLevels(const FontHandleRecord& r, const Glyph& gl, int i, int j, int* g, int* e) {
    int x = gl.cx + i, y = gl.cy + j;
    const uint8_t* row = r.cacheBits + size_t(y) * size_t(r.cacheRowBytes);
    if (r.cacheBitDepth == 1) {
        *g = (row[x >> 3] >> (7 - (x & 7)) & 1) ? 15 : 0;
        *e = 0;
        return;
    }
    *g = row[x] & 0x0F;
    *e = row[x] >> 4;
}

struct PixelSink {
    MEMIMG* image;
    IntRect clip;
    int originX, originY;  // screen position of the image's (0, 0)
    bool alpha;            // pixels carry alpha (kind 0: byte 2, kind 1: byte 3)
};

void PutPixel(const PixelSink& s, int sx, int sy, uint32_t argb) {
    if (sx < s.clip.left || sx >= s.clip.right || sy < s.clip.top || sy >= s.clip.bottom) return;
    int x = sx - s.originX, y = sy - s.originY;
    MemImgBase* b = s.image->base;
    uint8_t* row = static_cast<uint8_t*>(s.image->pixels) + int64_t(y) * b->pitch;
    int r = int(argb >> 16 & 0xFF), g = int(argb >> 8 & 0xFF), bl = int(argb & 0xFF);
    if (b->kind == kMemImgKindXRGB8) {
        uint32_t v = GetColorInFormat(b->format, r, g, bl, 255) & 0x00FFFFFF;
        if (s.alpha)
            v |= argb & 0xFF000000;
        else
            v = GetColorInFormat(b->format, r, g, bl, 255);
        std::memcpy(row + x * 4, &v, 4);
    } else {
        uint16_t v = uint16_t(GetColorInFormat(b->format, r, g, bl, 255));
        if (s.alpha) {
            std::memcpy(row + x * 3, &v, 2);
            row[x * 3 + 2] = uint8_t(argb >> 24);
        } else {
            std::memcpy(row + x * 2, &v, 2);
        }
    }
}

// Writes one glyph's pixels: (i, j) of its box lands on the screen at
// (X + i, Y + j), or, vertical, (X - 1 - j, Y + i).
void WriteGlyph(const FontHandleRecord& r, const Glyph& gl, int X, int Y, bool vertical, const PixelSink& sink,
                uint32_t text, uint32_t edge, bool antialias) {
    const GlyphSlot& s = *gl.slot;
    for (int j = 0; j < s.boxHeight; ++j)
        for (int i = 0; i < s.boxWidth; ++i) {
            int g = 0, e = 0;
            CacheLevels(r, gl, i, j, &g, &e);
            uint32_t argb = 0;
            if (antialias) {
                if (!BlendGlyphPixel(g, e, text, edge, &argb)) continue;
            } else if (g) {
                argb = 0xFF000000u | text;
            } else if (e) {
                argb = 0xFF000000u | edge;
            } else {
                continue;
            }
            int sx = vertical ? X - 1 - j : X + i, sy = vertical ? Y + i : Y + j;
            PutPixel(sink, sx, sy, argb);
        }
}

// The working images of the software path.
MEMIMG g_work, g_workAlpha;

MEMIMG* WorkImage(bool alpha, int kind, int width, int height) {
    MEMIMG* w = alpha ? &g_workAlpha : &g_work;
    if (CheckValidMemImg(w) && w->base->kind == kind && int(w->width) >= width && int(w->height) >= height) return w;
    int ww = width, wh = height;
    if (CheckValidMemImg(w)) {
        if (int(w->width) > ww) ww = int(w->width);
        if (int(w->height) > wh) wh = int(w->height);
        TerminateMemImg(w);
    }
    if (CreateMemImg(w, ww, wh, -1, 0, kind, 0, alpha ? 1 : 0, 0, nullptr) != 0) return nullptr;
    return w;
}

struct Layout {
    FontHandleRecord* r;
    int handle;
    const uint8_t* entries;
    int count;
};

// Calls `each(glyph, penAlong)` for every glyph that draws; returns the
// advance as a double.
template <class Each>
double WalkGlyphs(const Layout& l, double scaleAlong, Each each) {
    double pen = 0;
    for (int k = 0; k < l.count; ++k) {
        unsigned code = unsigned(l.entries[k * 3]) | unsigned(l.entries[k * 3 + 1]) << 8;
        GlyphEntry* e = &l.r->entries[code];
        if (!e->cached) {
            uint16_t one = uint16_t(code);
            RenderGlyphToCache(l.handle, 1, &one);
        }
        if (!e->cached || !e->slot) continue;
        const GlyphSlot& s = *e->slot;
        if (!DrawsNothing(code, s)) {
            Glyph gl{&s, 0, 0};
            gl.cx = (s.number / l.r->slotsPerColumn) * l.r->cellSize + 1;
            gl.cy = (s.number % l.r->slotsPerColumn) * l.r->cellSize + 1;
            each(gl, pen);
        }
        pen += double(s.advance + l.r->spacing) * scaleAlong;
    }
    return pen;
}

void DrawSoftware(const Layout& l, int x, int y, bool vertical, uint32_t text, uint32_t edge, int advance) {
    FontHandleRecord& r = *l.r;
    MEMIMG* target = SoftwareDrawTarget();
    if (!target || !CheckValidMemImg(target)) return;
    bool antialias = (r.fontType & kFontTypeAntialias) != 0;
    const DrawSettings user = UserDrawSettings();
    int mode = user.blendMode, param = user.blendParam;
    auto place = [&](const Glyph& gl, double pen, int* X, int* Y) {
        if (vertical) {
            *X = x + r.lineHeight - gl.slot->topOffset;
            *Y = y + DoubleToIntTruncate(pen) + gl.slot->originX;
        } else {
            *X = x + DoubleToIntTruncate(pen) + gl.slot->originX;
            *Y = y + gl.slot->topOffset;
        }
    };
    if (!antialias && (mode == 0 || (mode == 1 && param == 255))) {
        PixelSink sink{target, user.drawArea, 0, 0, false};
        WalkGlyphs(l, 1.0, [&](const Glyph& gl, double pen) {
            int X = 0, Y = 0;
            place(gl, pen, &X, &Y);
            WriteGlyph(r, gl, X, Y, vertical, sink, text, edge, false);
        });
        return;
    }
    // The text's rectangle, with room for glyphs that reach left of the pen.
    int margin = r.cellSize;
    IntRect rect = vertical ? IntRect{x - margin, y - margin, x + r.lineHeight + margin, y + advance + margin}
                            : IntRect{x - margin, y - margin, x + advance + margin, y + r.lineHeight + margin};
    const IntRect& area = user.drawArea;
    IntRect clip{rect.left > area.left ? rect.left : area.left, rect.top > area.top ? rect.top : area.top,
                 rect.right < area.right ? rect.right : area.right, rect.bottom < area.bottom ? rect.bottom : area.bottom};
    if (clip.right <= clip.left || clip.bottom <= clip.top) return;
    int w = clip.right - clip.left, h = clip.bottom - clip.top;
    MEMIMG* work = WorkImage(antialias, target->base->kind, w, h);
    if (!work) return;
    MEMIMG view{};
    if (DeriveMemImg(&view, work, 0, 0, w, h) != 0) return;
    uint32_t fill = 0;
    if (!antialias) {
        fill = work->base->transColor;
        uint32_t textPacked = GetColorInFormat(work->base->format, int(text >> 16), int(text >> 8 & 0xFF), int(text & 0xFF), 255);
        uint32_t edgePacked = GetColorInFormat(work->base->format, int(edge >> 16), int(edge >> 8 & 0xFF), int(edge & 0xFF), 255);
        uint32_t colorMask = work->base->format->redMask | work->base->format->greenMask | work->base->format->blueMask;
        while ((fill & colorMask) == (textPacked & colorMask) || (fill & colorMask) == (edgePacked & colorMask))
            fill = (fill + 1) & colorMask;
        work->base->transColor = fill;
    }
    IntRect whole{0, 0, w, h};
    FillMemImgRect(&view, &whole, fill);
    PixelSink sink{&view, clip, clip.left, clip.top, antialias};
    WalkGlyphs(l, 1.0, [&](const Glyph& gl, double pen) {
        int X = 0, Y = 0;
        place(gl, pen, &X, &Y);
        WriteGlyph(r, gl, X, Y, vertical, sink, text, edge, antialias);
    });
    // The glyphs carry their colours already: drawn at full brightness within the text's clip,
    // under the user's blend, which stay as the user set them.
    DrawSettings settings = user;
    settings.drawBrightness = 0x00FFFFFF;
    settings.drawArea = clip;
    DrawMemImg(target, &view, clip.left, clip.top, 1, SoftwareBlendImage(), settings);
    TerminateMemImg(&view);
}

// ---------------------------------------------------------------- Direct3D

// Glyphs on Direct3D are drawn without the user's blend image, which each draw is told
// rather than the user's setting being changed around them.
constexpr BlendImageUse kGlyphBlendImage = BlendImageUse::kNone;

IntRect Intersect(const IntRect& a, const IntRect& b) {
    IntRect o{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top, a.right < b.right ? a.right : b.right,
              a.bottom < b.bottom ? a.bottom : b.bottom};
    if (o.right < o.left) o.right = o.left;
    if (o.bottom < o.top) o.bottom = o.top;
    return o;
}

// The whole cache graphic (or its edge half) turned a quarter clockwise so
// that cell pixel (i, j) lands on (X0 - 1 - j, Y0 + i).
void DrawTurnedCache(const DrawSettings& settings, int graph, int graphWidth, int graphHeight, const Glyph& gl, int X0,
                     int Y0) {
    float fx = float(X0), fy = float(Y0), cx = float(gl.cx), cy = float(gl.cy);
    float W = float(graphWidth), H = float(graphHeight);
    // The quadrangle draw itself moves its corners half a pixel onto pixel centres.
    DrawGraphQuadFWith(settings, kGlyphBlendImage, fx + cy, fy - cx, fx + cy, fy - cx + W, fx + cy - H, fy - cx + W,
                       fx + cy - H, fy - cx, graph, 1);
}

// Returns the advance.
double DrawDirect3D(const Layout& l, int x, int y, double sx, double sy, bool vertical, uint32_t text, uint32_t edge) {
    FontHandleRecord& r = *l.r;
    bool edged = r.edgeGraph != -1;
    bool scaled = sx != 1.0 || sy != 1.0;
    int textureWidth = edged ? r.cacheWidth * 2 : r.cacheWidth;
    double along = vertical ? sy : sx;
    // Each glyph is drawn under settings of its own (its colour as the brightness, a vertical
    // glyph's cell as the clip): the user's blend, brightness and clip stay as they are.
    const DrawSettings user = UserDrawSettings();
    auto glyphSettings = [&](uint32_t color, const IntRect& area) {
        DrawSettings settings = user;
        settings.drawBrightness = color & 0x00FFFFFF;
        settings.drawArea = area;
        return settings;
    };
    return WalkGlyphs(l, along, [&](const Glyph& gl, double pen) {
        const GlyphSlot& s = *gl.slot;
        int w = s.boxWidth, h = s.boxHeight;
        if (!vertical && !scaled) {
            int gx = x + DoubleToIntTruncate(pen) + s.originX, gy = y + s.topOffset;
            if (edged)
                DrawGraphPartWith(glyphSettings(edge, user.drawArea), kGlyphBlendImage, gx, gy, gl.cx, gl.cy, w, h,
                                  r.edgeGraph, 1);
            DrawGraphPartWith(glyphSettings(text, user.drawArea), kGlyphBlendImage, gx, gy, gl.cx, gl.cy, w, h,
                              r.cacheGraph, 1);
            return;
        }
        if (!vertical) {
            float fx = float(x + pen + s.originX * sx), fy = float(y + s.topOffset * sy);
            for (int pass = edged ? 0 : 1; pass < 2; ++pass) {
                int part = DeriveGraph(gl.cx, gl.cy, w, h, pass == 0 ? r.edgeGraph : r.cacheGraph);
                if (part == -1) continue;
                DrawGraphStretchedFWith(glyphSettings(pass == 0 ? edge : text, user.drawArea), kGlyphBlendImage, fx,
                                        fy, fx + float(w * sx), fy + float(h * sy), part, 1);
                FreeGraph(part);
            }
            return;
        }
        if (!scaled) {
            int X0 = x + r.lineHeight - s.topOffset, Y0 = y + DoubleToIntTruncate(pen) + s.originX;
            IntRect area = Intersect(user.drawArea, IntRect{X0 - h - 1, Y0, X0 + 1, Y0 + w});
            if (area.right > area.left && area.bottom > area.top) {
                if (edged) DrawTurnedCache(glyphSettings(edge, area), r.edgeGraph, r.cacheWidth, r.cacheHeight, gl, X0, Y0);
                DrawTurnedCache(glyphSettings(text, area), r.cacheGraph, textureWidth, r.cacheHeight, gl, X0, Y0);
            }
        } else {
            double X0 = x + (r.lineHeight - s.topOffset) * sx, Y0 = y + pen + s.originX * sy;
            IntRect want{DoubleToIntTruncate(X0 - DoubleToIntTruncate(h * sx)) - 1, DoubleToIntTruncate(Y0),
                         DoubleToIntTruncate(X0) + 1, DoubleToIntTruncate(Y0 + w * sy)};
            IntRect area = Intersect(user.drawArea, want);
            if (area.right > area.left && area.bottom > area.top) {
                float fx = float(X0), fy = float(Y0), fw = float(w * sy), fh = float(h * sx);
                for (int pass = edged ? 0 : 1; pass < 2; ++pass) {
                    int part = DeriveGraph(gl.cx, gl.cy, w, h, pass == 0 ? r.edgeGraph : r.cacheGraph);
                    if (part == -1) continue;
                    DrawGraphQuadFWith(glyphSettings(pass == 0 ? edge : text, area), kGlyphBlendImage, fx, fy, fx,
                                       fy + fw, fx - fh, fy + fw, fx - fh, fy, part, 1);
                    FreeGraph(part);
                }
            }
        }
    });
}

// A cache texture lost with the device comes back empty.
void EnsureCacheGraph(FontHandleRecord* r, int handle) {
    if (r->direct3D && (r->graphLost || r->cacheGraph == -1)) RemakeFontCacheGraph(handle);
}

}  // namespace

int DrawFontString(int x, int y, double sx, double sy, const char* text, int length, uint32_t color,
                   uint32_t edgeColor, int handle, int vertical, int draw, int* sizeOut) {
    FontHandleRecord* r = GetFontRecord(handle);
    if (!r || !text) return -1;
    if (draw) EnsureCacheGraph(r, handle);
    uint32_t textRgb = BrightenedRgb(color), edgeRgb = BrightenedRgb(edgeColor);

    int textLength = int(std::strlen(text));
    if (length < 0 || length > textLength) length = textLength;
    static uint8_t staticEntries[256 * 3];
    uint8_t* entries = staticEntries;
    void* block = nullptr;
    if (length > 256) {
        block = TrackedAlloc(size_t(length) * 3, __FILE__, __LINE__);
        if (!block) return -1;
        entries = static_cast<uint8_t*>(block);
    }
    int count = 0;
    if (PrepareFontString(length, text, handle, entries, &count) != 0) {
        TrackedFree(block);
        return -1;
    }
    Layout l{r, handle, entries, count};
    double along = vertical ? sy : sx;
    double advance = 0;
    if (draw && r->direct3D && r->cacheGraph != -1) {
        BlendTextureLeftOutRun glyphRun;  // the glyphs read no blend image: one batch for the string
        advance = DrawDirect3D(l, x, y, sx, sy, vertical != 0, textRgb, edgeRgb);
    } else {
        // Measured first: the software path draws within the text's rectangle.
        advance = WalkGlyphs(l, along, [](const Glyph&, double) {});
        if (draw && !r->direct3D) DrawSoftware(l, x, y, vertical != 0, textRgb, edgeRgb, DoubleToIntTruncate(advance));
    }
    int total = DoubleToIntTruncate(advance);
    TrackedFree(block);
    if (sizeOut) {
        int across = DoubleToIntTruncate(r->lineHeight * (vertical ? sx : sy));
        sizeOut[0] = vertical ? across : total;
        sizeOut[1] = vertical ? total : across;
    }
    return total;
}

int GetTextWidthWithFont(const char* text, int length, int handle) {
    return DrawFontString(0, 0, 1.0, 1.0, text, length, 0, 0, handle, 0, 0, nullptr);
}

}  // namespace pusher_engine

int DrawTextWithFont(int x, int y, const char* text, uint32_t color, int handle, uint32_t edgeColor, int vertical) {
    if (!text || !text[0] || DrawsAreDiscarded()) return 0;
    FontHandleRecord* r = GetFontRecord(handle);
    if (!r) return LogAdd("フォントハンドル値が異常です\n"), -1;
    WaitWhileWindowInactive();
    const DrawSettings user = UserDrawSettings();
    const IntRect& area = user.drawArea;
    bool mask = IsMaskScreenInUse() != 0;
    // The subtraction stand-in, as for graphics, only where the device cannot subtract.
    bool subtract = user.blendMode == 3 && r->direct3D && !DeviceHasSubtractBlend();
    bool front = DrawTargetIsFrontScreen();
    IntRect rect{};
    if (mask || subtract || front) {
        rect = vertical ? IntRect{x, y, x + r->size + 3, area.bottom} : IntRect{x, y, area.right, y + r->size + 3};
        if (rect.left >= area.right) return 0;
        if (mask) PrepareMaskScreenRect(rect);
    }
    if (subtract) FillRectWhiteBlend5(rect);
    DrawFontString(x, y, 1.0, 1.0, text, -1, color, edgeColor, handle, vertical, 1, nullptr);
    if (subtract) FillRectWhiteBlend3(rect);
    if (mask) ApplyMaskScreenRect(rect.left, rect.top, rect.right, rect.bottom);
    return 0;
}

int DrawFormatTextWithFont(int x, int y, uint32_t color, int handle, const char* format, ...) {
    if (!format) return -1;
    // Formatted text longer than the buffer is cut at its end, never written past it.
    char buffer[kFormatTextBytes];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return -1;
    return DrawTextWithFont(x, y, buffer, color, handle, 0, 0);
}

namespace pusher_engine {

// ---------------------------------------------------------------- on-screen log

int DrawOnScreenLog() {
    OnScreenLog& log = GetOnScreenLog();
    if (!log.initialized) return -1;
    if (log.fontLost || !IsValidFontHandle(log.fontHandle)) CreateOnScreenLogFont();
    if (!IsValidFontHandle(log.fontHandle)) return -1;
    int width = 0, height = 0;
    GetScreenModeSize(&width, &height);
    int lines = OnScreenLogVisibleLines(height);
    uint32_t white = PackColor(255, 255, 255), black = PackColor(0, 0, 0);
    for (int i = 0; i < lines; ++i)
        DrawTextWithFont(0, i * kOnScreenLogFontSize, log.lines[i], white, log.fontHandle, black, 0);
    return 0;
}

int CreateOnScreenLogFont() {
    OnScreenLog& log = GetOnScreenLog();
    if (!log.fontLost) return 0;
    int font = CreateFontToHandle(nullptr, kOnScreenLogFontSize, 4, 1, -1, -1, 0, -1, -1);
    if (font == -1) return -1;
    log.fontHandle = font;
    log.fontLost = 0;
    SetFontLostNotify(font, &log.fontLost);
    return 0;
}

}  // namespace pusher_engine
