// Fonts through GDI on both renderers, read back from the draw target. The
// expected pixels come from GDI itself: the test asks GetGlyphOutlineA for
// the same glyphs and places them by their metrics.
#include <doctest/doctest.h>

#include <windows.h>
#include <d3d9.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/window_link.h"
#include "engine/font/font.h"
#include "engine/graphics/draw_2d.h"
#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/win/d3d_objects.h"
#include "support/image_fixtures.h"
#include "support/memimg_draw_reference.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

// GdiFont asks for kFace by name, while the tests hand the engine a null face name. The pixel
// comparisons therefore hold only as long as the engine's default face is this one, and size and
// thickness are passed to both sides from here.
constexpr char kTitle[] = "font test";
constexpr char kFace[] = "ＭＳ ゴシック";
constexpr int kSize = 24;
constexpr int kThickness = 4;

// A glyph as GDI renders it: levels 0/16 (bitmap) or 0..16 (grey).
struct GdiGlyph {
    // The levels are stored row by row without padding, w * h of them. A blank character such as a
    // space keeps w and h at 0 and levels empty, yet still has an advance.
    int w = 0, h = 0, originX = 0, originY = 0, advance = 0;
    std::vector<int> levels;
    // There is no bounds check here. Callers test i and j against w and h first, because edge and
    // neighbour lookups step outside the box.
    int At(int i, int j) const { return levels[size_t(j * w + i)]; }
};

struct GdiFont {
    // The object owns both handles and frees them in its destructor, so it is handed around by
    // reference and not by value.
    HFONT font = nullptr;
    HDC dc = nullptr;
    HGDIOBJ old = nullptr;
    int ascent = 0, height = 0;
    GdiFont() {
        // GDI weights run in hundreds, so thickness 4 becomes 400, the normal weight.
        font = CreateFontA(kSize, 0, 0, 0, kThickness * 100, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, kFace);
        dc = CreateCompatibleDC(nullptr);
        // The object that was selected before is kept because the font can only be deleted cleanly
        // once it is no longer selected into a device context.
        old = SelectObject(dc, font);
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        ascent = tm.tmAscent;
        height = tm.tmHeight;
    }
    ~GdiFont() {
        // The order matters: deselect the font, drop the context, then delete the font.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(font);
    }
    GdiGlyph Glyph(unsigned code, bool gray) const {
        // A FIXED is written {fract, value}, so {0, 1} is 1.0 and the matrix leaves the outline
        // unscaled and unrotated.
        static const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        GLYPHMETRICS gm{};
        UINT format = gray ? GGO_GRAY4_BITMAP : GGO_BITMAP;
        // With no buffer the call returns only the byte count needed and fills in the metrics. The
        // second call below then fetches the bitmap.
        DWORD size = GetGlyphOutlineA(dc, code, format, &gm, 0, nullptr, &identity);
        GdiGlyph g;
        g.advance = gm.gmCellIncX;
        g.originX = gm.gmptGlyphOrigin.x;
        g.originY = gm.gmptGlyphOrigin.y;
        // Advance and origin are already copied at this point, so a glyph without pixels still
        // moves the pen. A failed call also ends here, with no levels.
        if (size == 0 || size == GDI_ERROR) return g;
        std::vector<uint8_t> buffer(size);
        GetGlyphOutlineA(dc, code, format, &gm, size, buffer.data(), &identity);
        g.w = int(gm.gmBlackBoxX);
        g.h = int(gm.gmBlackBoxY);
        // GDI pads each row to a multiple of four bytes. A glyph 13 pixels wide has a pitch of 16
        // in grey (one byte per pixel) and 4 as a bitmap (one bit per pixel); a bitmap 33 wide
        // needs 8.
        int pitch = gray ? (g.w + 3) / 4 * 4 : (g.w + 31) / 32 * 4;
        // Bitmap pixels are packed with the highest bit leftmost: i = 10 reads byte 1, shifted
        // right by 5. Multiplying the bit by 16 puts both formats on one scale, where 16 is full
        // ink.
        for (int j = 0; j < g.h; ++j)
            for (int i = 0; i < g.w; ++i)
                g.levels.push_back(gray ? buffer[size_t(j * pitch + i)]
                                        : (buffer[size_t(j * pitch + (i >> 3))] >> (7 - (i & 7)) & 1) * 16);
        return g;
    }
    bool HasGlyph(const char* character) const {
        WORD index = 0;
        WCHAR wide[2] = {};
        // The text must be Shift-JIS (code page 932) bytes for one character. The two wide units
        // hold that character and its terminator.
        MultiByteToWideChar(932, 0, character, -1, wide, 2);
        // Without the flag GDI would return a default glyph's index for an absent character. With
        // it the index becomes 0xFFFF, which shows that the selected font lacks the character.
        return GetGlyphIndicesW(dc, wide, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) == 1 && index != 0xFFFF;
    }
};

// The characters of a Shift-JIS string.
std::vector<unsigned> Codes(const char* text) {
    std::vector<unsigned> out;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        // These are the Shift-JIS lead byte ranges. The test of p[1] keeps a lead byte at the very
        // end from being paired with the terminator, which would carry the loop past the end of
        // the string.
        if (((*p >= 0x81 && *p <= 0x9F) || (*p >= 0xE0 && *p <= 0xFC)) && p[1]) {
            // The lead byte goes in the high half, the form GetGlyphOutlineA expects: the bytes
            // 0x8A 0xBF become 0x8ABF.
            out.push_back(unsigned(p[0]) << 8 | p[1]);
            p += 2;
        } else {
            out.push_back(*p++);
        }
    }
    return out;
}

// The written edge masks: first set column of each row (symmetric).
bool MaskSet(int e, int row, int col) {
    static const int kFrom[4][9] = {{1, 0, 1}, {1, 0, 0, 0, 1}, {3, 1, 1, 0, 1, 1, 3}, {2, 1, 0, 0, 0, 0, 0, 1, 2}};
    // The last set column mirrors the first. For size 1 the rows start at 1, 0, 1, so row 0 holds
    // column 1 alone, row 1 holds columns 0 to 2, and the mask is a plus sign.
    return col >= kFrom[e - 1][row] && col <= 2 * e - kFrom[e - 1][row];
}

// What a string should leave on a black screen: 0x00RRGGBB per pixel, -1 where
// the test does not look, built from GDI's glyphs. `place(i, j, pen, glyph)`
// gives the screen pixel of box pixel (i, j).
struct Expected {
    int width, height;
    // The 64-bit type leaves room for -1 beside the whole range of 32-bit colours. Pixels start at
    // 0, the black of a cleared screen.
    std::vector<int64_t> pixels;
    Expected(int w, int h) : width(w), height(h), pixels(size_t(w * h), 0) {}
    void Put(int x, int y, int64_t v) {
        // Pixels that fall off the screen are dropped, and a later write replaces an earlier one.
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[size_t(y * width + x)] = v;
    }
};

// Plain (or edged) glyphs of `text` at (x, y), horizontal or vertical.
Expected ExpectText(const GdiFont& gdi, const char* text, int x, int y, uint32_t color, uint32_t edgeColor, int e,
                    bool vertical) {
    Expected out(640, 480);
    // The line height, edges included, is rounded up to an even number: height 24 with edge 1
    // gives 26, and height 25 without an edge also gives 26. It places only vertical text, whose
    // glyph tops face the right side of the line.
    int line = (gdi.height + 2 * e + 1) / 2 * 2;
    int pen = 0;
    for (unsigned code : Codes(text)) {
        GdiGlyph g = gdi.Glyph(code, false);
        // GDI measures the origin upwards from the baseline, so this is the gap between the line's
        // top and the glyph's first row: ascent 20 and origin 18 leave 2 rows.
        int top = gdi.ascent - g.originY;
        // The walk covers the glyph's box grown by e on each side, since the edge reaches that far
        // beyond the ink.
        for (int j = -e; j < g.h + e; ++j)
            for (int i = -e; i < g.w + e; ++i) {
                bool glyph = i >= 0 && j >= 0 && i < g.w && j < g.h && g.At(i, j);
                bool edge = false;
                for (int row = 0; row <= 2 * e && !edge; ++row)
                    for (int col = 0; col <= 2 * e && !edge; ++col) {
                        // The mask is centred on the pixel being decided. With e = 1, pixel i = -1
                        // under mask column 2 looks at glyph column 0, so ink directly to its
                        // right makes it an edge pixel.
                        int si = i + col - e, sj = j + row - e;
                        edge = MaskSet(e, row, col) && si >= 0 && sj >= 0 && si < g.w && sj < g.h && g.At(si, sj);
                    }
                if (!glyph && !edge) continue;
                // The grown box, not the ink, starts at the pen position, so an edged glyph's ink
                // sits e pixels further right and down than a plain one's.
                int bi = i + e, bj = j + e;  // within the drawn box
                int sx = vertical ? x + line - top - 1 - bj : x + pen + g.originX + bi;
                int sy = vertical ? y + pen + g.originX + bi : y + top + bj;
                // Ink wins over edge within one character. Between neighbours the later character
                // wins, so its edge can cover ink of the one before.
                out.Put(sx, sy, glyph ? color : edgeColor);
            }
        // The advance is GDI's own. The edge size does not widen the spacing.
        pen += g.advance;
    }
    return out;
}

struct Comparison {
    int wrong = 0;  // pixels off by more than the tolerance
    int inked = 0;  // expected non-black pixels
    int worst = 0;
};

Comparison Compare(const DrawTargetPixels& p, const Expected& want, int tolerance) {
    Comparison c;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            int64_t v = want.pixels[size_t(y * want.width + x)];
            // Negative entries are skipped entirely: they count neither as ink nor as errors.
            if (v < 0) continue;
            uint32_t have = Rgb(p, x, y);
            if (v) ++c.inked;
            int diff = 0;
            // The channels are compared one at a time and the largest difference decides. 0x28C85A
            // against 0x28C658 differs by 0, 2 and 2, so it passes a tolerance of 2 and fails a
            // tolerance of 0.
            for (int s = 0; s <= 16; s += 8) {
                int d = std::abs(int(have >> s & 0xFF) - int(uint32_t(v) >> s & 0xFF));
                diff = d > diff ? d : diff;
            }
            c.worst = diff > c.worst ? diff : c.worst;
            c.wrong += diff > tolerance;
        }
    return c;
}

DrawTargetPixels Screen() { return ReadDrawTarget(IntRect{0, 0, 640, 480}); }

// The mix covers one-byte and two-byte characters, two different advances and a space, which has
// no pixels but must still move the pen.
const char kMixed[] = "Ab 漢字x語";

// The engine on one renderer over a background colour, drawing to the back
// screen, with the test's own GDI font beside it and the engine's font of the
// same face, size and thickness (font type `type`).
struct FontEngine : GraphicsEngine {
    GdiFont gdi;
    int font = -1;
    FontEngine(bool direct3D, uint32_t background, int type = 0, int edge = -1)
        : GraphicsEngine((SetBackgroundColorForTest(int(background >> 16), int(background >> 8 & 0xFF),
                                                    int(background & 0xFF)),
                          kTitle),
                         640, 480, 32, direct3D) {
        REQUIRE(ok);
        SetDrawTarget(kDrawScreenBack);
        // The face name is null, so the engine picks its default face; size and thickness match
        // the GDI font beside it.
        font = CreateFontToHandle(nullptr, kSize, kThickness, type, 1, edge, 0, -1, -1);
        REQUIRE(font != -1);
    }
};

struct RendererCase {
    bool direct3D;
    int tolerance;  // software exact; Direct3D through texture sampling and vertex colour
    std::string name;
};
// Software comes first, so in the first test shots[0] is the software picture and shots[1] the
// Direct3D one.
const RendererCase kRenderers[] = {{false, 0, "software"}, {true, 2, "Direct3D"}};

}  // namespace

TEST_CASE("text on both renderers: colours at pen positions, edges, vertical turn; the renderers agree") {
    std::vector<DrawTargetPixels> shots;
    for (const RendererCase& renderer : kRenderers) {
        CAPTURE(renderer.name);
        FontEngine engine(renderer.direct3D, 0);
        const GdiFont& gdi = engine.gdi;
        const int font = engine.font;
        // Confirms that the engine really runs on the renderer this pass names. Otherwise the same
        // path could be tested twice, and with the wrong tolerance.
        REQUIRE(HasDirect3DDevice() == (renderer.direct3D ? 1 : 0));
        REQUIRE(gdi.HasGlyph("漢"));  // the Japanese face resolves
        CHECK(GetFontRecord(font)->direct3D == (renderer.direct3D ? 1 : 0));
        // The same colour appears as 0x28C85A in the expected images: 40 is 0x28, 200 is 0xC8 and
        // 90 is 0x5A.
        uint32_t color = PackColor(40, 200, 90);

        // Horizontal, kanji and ASCII mixed, a space among them.
        ClearDrawTarget();
        REQUIRE(DrawTextWithFont(30, 40, kMixed, color, font, 0, 0) == 0);
        DrawTargetPixels shot = Screen();
        REQUIRE(shot.ok);
        Comparison c = Compare(shot, ExpectText(gdi, kMixed, 30, 40, 0x28C85A, 0, 0, false), renderer.tolerance);
        // Guards against an empty comparison. If GDI returned no glyphs, a blank screen would
        // match a blank expectation.
        CHECK(c.inked > 200);
        CHECK_MESSAGE(c.wrong == 0, "worst channel difference ", c.worst);
        shots.push_back(shot);

        if (renderer.direct3D) {
            // A cache texture gone with the device comes back on the next draw.
            FontHandleRecord* r = GetFontRecord(font);
            // The graph is deleted without going through the font, and the record must notice it.
            // The draw that follows has to rebuild the texture and its glyphs, since the old
            // pixels are gone.
            REQUIRE(FreeGraph(r->cacheGraph) == 0);
            CHECK(r->graphLost == 1);
            ClearDrawTarget();
            REQUIRE(DrawTextWithFont(30, 40, kMixed, color, font, 0, 0) == 0);
            CHECK(r->graphLost == 0);
            c = Compare(Screen(), ExpectText(gdi, kMixed, 30, 40, 0x28C85A, 0, 0, false), renderer.tolerance);
            CHECK(c.wrong == 0);
            // Through the device-resource list, as a device restore runs it.
            ReleaseFontDeviceResources();
            // Releasing drops only the cache graph. The font's record stays, so the handle the
            // caller holds must work again after the restore.
            CHECK(GetFontRecord(font)->cacheGraph == -1);
            REQUIRE(RestoreFontDeviceResources() == 0);
            CHECK(IsValidFontHandle(font) == 1);
            ClearDrawTarget();
            REQUIRE(DrawTextWithFont(30, 40, kMixed, color, font, 0, 0) == 0);
            c = Compare(Screen(), ExpectText(gdi, kMixed, 30, 40, 0x28C85A, 0, 0, false), renderer.tolerance);
            CHECK(c.wrong == 0);
        }

        // The formatted form draws the same pixels as the text it formats.
        ClearDrawTarget();
        REQUIRE(DrawFormatTextWithFont(30, 40, color, font, "%.1fFPS", 59.94) == 0);
        // 59.94 with one decimal is printed as 59.9, so the expected glyphs are those of that
        // text.
        c = Compare(Screen(), ExpectText(gdi, "59.9FPS", 30, 40, 0x28C85A, 0, 0, false), renderer.tolerance);
        CHECK(c.wrong == 0);

        // Vertical: column i, row j of a glyph's box lands on (X0 - 1 - j, Y0 + i).
        ClearDrawTarget();
        REQUIRE(DrawTextWithFont(300, 20, kMixed, color, font, 0, 1) == 0);
        c = Compare(Screen(), ExpectText(gdi, kMixed, 300, 20, 0x28C85A, 0, 0, true), renderer.tolerance);
        CHECK(c.inked > 200);
        CHECK_MESSAGE(c.wrong == 0, "vertical, worst channel difference ", c.worst);

        // Edge fonts: the edge colour around the glyphs, in the mask of the edge size.
        for (int e = 1; e <= 4; ++e) {
            CAPTURE(e);
            // A new font is needed for each edge size, because the size is fixed at creation. It
            // is released at the end of the pass.
            int edged = CreateFontToHandle(nullptr, kSize, kThickness, 1, 1, e, 0, -1, -1);
            REQUIRE(edged != -1);
            ClearDrawTarget();
            REQUIRE(DrawTextWithFont(20, 100, kMixed, color, edged, PackColor(250, 250, 20), 0) == 0);
            // 0xFAFA14 is the edge colour 250, 250, 20 that was passed to the draw.
            c = Compare(Screen(), ExpectText(gdi, kMixed, 20, 100, 0x28C85A, 0xFAFA14, e, false), renderer.tolerance);
            CHECK_MESSAGE(c.wrong == 0, "edge, worst channel difference ", c.worst);
            ClearDrawTarget();
            REQUIRE(DrawTextWithFont(400, 20, kMixed, color, edged, PackColor(250, 250, 20), 1) == 0);
            c = Compare(Screen(), ExpectText(gdi, kMixed, 400, 20, 0x28C85A, 0xFAFA14, e, true), renderer.tolerance);
            CHECK_MESSAGE(c.wrong == 0, "vertical edge, worst channel difference ", c.worst);
            ReleaseFontHandle(edged);
        }
    }
    // The same fixture on both renderers: equal within the Direct3D tolerance.
    REQUIRE(shots.size() == 2);
    int differ = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            uint32_t a = Rgb(shots[0], x, y), b = Rgb(shots[1], x, y);
            // Each channel counts separately, so one pixel can add up to 3. The limit of 2 is the
            // Direct3D tolerance alone, because the software picture was already matched exactly.
            for (int s = 0; s <= 16; s += 8) differ += std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)) > 2;
        }
    CHECK(differ == 0);
}

TEST_CASE("anti-aliased text on the software path follows the level blend exactly") {
    FontEngine engine(false, 0);
    const GdiFont& gdi = engine.gdi;
    const uint32_t text = 0xF0C020, edge = 0x2040A0, background = 0x103050;
    // Both fonts are created with edge size 1, but the expected pixels include an edge only for
    // type 3.
    for (int type : {2, 3}) {
        CAPTURE(type);
        int font = CreateFontToHandle(nullptr, kSize, kThickness, type, 1, 1, 0, -1, -1);
        REQUIRE(font != -1);
        int e = type == 3 ? 1 : 0;
        MEMIMG* target = TestRenderer().graphicsSettings.softTarget;
        IntRect whole{0, 0, 640, 480};
        // The background is written straight into the software target, so the blend below starts
        // from a known colour in every pixel.
        FillMemImgRect(target, &whole, background);
        const int x = 50, y = 60;
        REQUIRE(DrawTextWithFont(x, y, "漢a", PackColor(0xF0, 0xC0, 0x20), font, PackColor(0x20, 0x40, 0xA0), 0) == 0);
        DrawTargetPixels shot = Screen();
        REQUIRE(shot.ok);

        // The working pixel from the levels (g glyph, e edge, 0..15), drawn
        // over the background by the reference of the software image draw.
        softref::TestImage dst, src;
        dst.MakeTarget(1, 1, 1, 1);
        src.MakeStore(1, 1, 1, 1, 0);
        softref::Settings s = softref::WholeArea(1, 1);
        int wrong = 0, blended = 0, pen = 0;
        for (unsigned code : Codes("漢a")) {
            GdiGlyph g = gdi.Glyph(code, true);
            int top = gdi.ascent - g.originY;
            for (int j = -e; j < g.h + e; ++j)
                for (int i = -e; i < g.w + e; ++i) {
                    auto level = [&](int a, int b) {
                        int v = a >= 0 && b >= 0 && a < g.w && b < g.h ? g.At(a, b) : 0;
                        // GDI's 17 levels are folded into 0 to 15: 0 and 1 both become 0, 2
                        // becomes 1 and 16 becomes 15. Positions outside the glyph count as 0.
                        return v ? v - 1 : 0;
                    };
                    // The edge level is the strongest glyph level under the size 1 mask. Without
                    // an edge the loop never starts and el stays 0.
                    int gl = level(i, j), el = 0;
                    for (int row = 0; e && row <= 2; ++row)
                        for (int col = 0; col <= 2; ++col)
                            if (MaskSet(1, row, col)) {
                                int lv = level(i + col - 1, j + row - 1);
                                el = lv > el ? lv : el;
                            }
                    // Pixels that neither glyph nor edge touches are not compared.
                    if (!gl && !el) continue;
                    uint32_t argb;
                    if (gl == 0) {
                        // Edge alone: the edge colour with alpha el * 16, so the strongest level,
                        // 15, gives 240 and not full opacity.
                        argb = uint32_t(el * 16) << 24 | edge;
                    } else if (gl == 15) {
                        argb = 0xFF000000u | text;
                    } else {
                        // Both present: a is the combined alpha and t the text's share of it in
                        // 256ths. With gl = 8 and el = 4, a = 7 * 4 + 128 = 156 and t = 32768 /
                        // 156 = 210. With el = 0, t is exactly 256, so the colour is the pure text
                        // colour.
                        int a = (15 - gl) * el + 16 * gl, t = gl * 4096 / a;
                        argb = uint32_t(a) << 24;
                        for (int sh = 0; sh <= 16; sh += 8) {
                            int tc = int(text >> sh & 0xFF), ec = int(edge >> sh & 0xFF);
                            // Moves from the edge colour towards the text colour by t / 256. Red
                            // goes from 32 to 240: 208 * 210 / 256 is 170.6, giving 32 + 170 =
                            // 202. The floor matters where the text channel is the darker one: it
                            // rounds a negative step down, while integer division would round it
                            // towards zero.
                            int c = ec + int(std::floor(double((tc - ec) * t) / 256.0));
                            argb |= uint32_t(c & 0xFF) << sh;
                        }
                    }
                    dst.Set(0, 0, background);
                    src.Set(0, 0, argb);
                    // The reference draw writes into a copy of the buffer, which is then put back
                    // so that Get reads the blended pixel.
                    std::vector<uint8_t> out = dst.buffer();
                    softref::RefDraw(s, dst, src, 0, 0, 1, nullptr, out);
                    dst.buffer() = out;
                    uint32_t want = dst.Get(0, 0) & 0xFFFFFF;
                    // The box is shifted by e, as for the plain edged glyphs, so that its first
                    // edge pixel sits at the pen's position.
                    int sx = x + pen + g.originX + i + e, sy = y + top + j + e;
                    ++blended;
                    wrong += Rgb(shot, sx, sy) != want;
                }
            pen += g.advance;
        }
        CHECK(blended > 50);
        CHECK(wrong == 0);
        ReleaseFontHandle(font);
    }
}

TEST_CASE("the on-screen log draws its lines in white with a black edge") {
    // Blue is neither white nor black, so the counts below cannot pick up the background.
    SetBackgroundColorForTest(0, 0, 255);
    for (const RendererCase& renderer : kRenderers) {
        CAPTURE(renderer.name);
        GraphicsEngine engine(kTitle, 640, 480, 32, renderer.direct3D);
        REQUIRE(engine.ok);
        SetDrawTarget(kDrawScreenBack);
        ClearDrawTarget();
        OnScreenLog& log = GetOnScreenLog();
        REQUIRE(log.initialized == 1);
        REQUIRE(IsValidFontHandle(log.fontHandle) == 1);
        // The text is written directly into the log's line buffer, bounded by its size, so the
        // test depends only on how the lines are drawn.
        std::snprintf(log.lines[1], sizeof log.lines[1], "%s", "LOG 漢");
        REQUIRE(DrawOnScreenLog() == 0);
        DrawTargetPixels shot = Screen();
        REQUIRE(shot.ok);
        // Line 1 covers rows 16 to 31; line 0 is empty.
        int white = 0, black = 0, elsewhere = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                uint32_t v = Rgb(shot, x, y);
                // The band is 20 rows high, a little taller than the line's 16, and 200 pixels
                // wide. Any pure white or black pixel outside it counts as misplaced.
                bool inLine = y >= 16 && y < 16 + 20 && x < 200;
                // The conditional picks which counter to increase. Pixels of other colours, such
                // as the blue background, are not counted.
                if (v == 0xFFFFFF) (inLine ? white : elsewhere)++;
                if (v == 0x000000) (inLine ? black : elsewhere)++;
            }
        CHECK(white > 30);
        CHECK(black > white / 2);
        CHECK(elsewhere == 0);
        // The font is released at the end; the log is told.
        int32_t& lost = log.fontLost;
        CHECK(lost == 0);
    }
}

TEST_CASE("scaled text on Direct3D: each glyph pixel becomes a block of the scale, horizontally and vertically") {
    FontEngine engine(true, 0);
    const GdiFont& gdi = engine.gdi;
    const int font = engine.font;
    const int line = (gdi.height + 1) / 2 * 2;
    // The two scales differ so that a mix-up of the axes shows in the result.
    const double sx = 2, sy = 3;
    for (int vertical = 0; vertical <= 1; ++vertical) {
        CAPTURE(vertical);
        ClearDrawTarget();
        const int x = vertical ? 300 : 20, y = vertical ? 10 : 60;
        // The return value is the length the text advanced, checked below against the sum of the
        // scaled GDI advances.
        int advance = DrawFontString(x, y, sx, sy, kMixed, -1, PackColor(255, 255, 255), 0, font, vertical, 1, nullptr);
        Expected want(640, 480);
        double pen = 0;
        for (unsigned code : Codes(kMixed)) {
            GdiGlyph g = gdi.Glyph(code, false);
            int top = gdi.ascent - g.originY;
            for (int j = 0; j < g.h; ++j)
                for (int i = 0; i < g.w; ++i) {
                    if (!g.At(i, j)) continue;
                    // The pixel's block on the screen.
                    double left, upper, width, height;
                    if (vertical) {
                        double X0 = x + (line - top) * sx, Y0 = y + pen + g.originX * sy;
                        left = X0 - (j + 1) * sx;
                        upper = Y0 + i * sy;
                        width = sx;
                        height = sy;
                    } else {
                        left = x + pen + (g.originX + i) * sx;
                        upper = y + (top + j) * sy;
                        width = sx;
                        height = sy;
                    }
                    for (int by = 0; by < int(height); ++by)
                        for (int bx = 0; bx < int(width); ++bx) want.Put(int(left) + bx, int(upper) + by, 0xFFFFFF);
                }
            // An advance of 12 moves the pen by 24 in horizontal text and by 36 in vertical text.
            pen += g.advance * (vertical ? sy : sx);
        }
        CHECK(advance == int(pen));
        Comparison c = Compare(Screen(), want, 2);
        // The threshold is higher than for unscaled text because each glyph pixel becomes 2 * 3 =
        // 6 screen pixels.
        CHECK(c.inked > 1000);
        CHECK_MESSAGE(c.wrong == 0, "worst channel difference ", c.worst);
    }
}

TEST_CASE("text under blending: alpha, add and subtraction on both renderers") {
    struct Blend {
        int mode, param;
    };
    const Blend blends[] = {{1, 128}, {3, 255}, {2, 255}};
    const uint32_t background = 0xC8B4A0, text = 0x326496;
    for (const RendererCase& renderer : kRenderers) {
        CAPTURE(renderer.name);
        FontEngine engine(renderer.direct3D, background);
        const GdiFont& gdi = engine.gdi;
        const int font = engine.font;
        for (const Blend& b : blends) {
            CAPTURE(b.mode);
            ClearDrawTarget();
            SetBlendMode(b.mode, b.param);
            REQUIRE(DrawTextWithFont(30, 40, kMixed, PackColor(0x32, 0x64, 0x96), font, 0, 0) == 0);
            // The blend is switched off again before the next pass clears the screen and sets its
            // own mode.
            SetBlendMode(0, 0);
            // Glyph pixels by the blend's rule per channel; everything else keeps the background.
            Expected want = ExpectText(gdi, kMixed, 30, 40, 1, 0, 0, false);
            for (int64_t& v : want.pixels) {
                uint32_t out = 0;
                for (int s = 0; s <= 16; s += 8) {
                    int d = int(background >> s & 0xFF), c = int(text >> s & 0xFF);
                    // For red, background 200 and text 50: alpha with 128 gives 200 - 75 = 125,
                    // adding gives 250 and subtracting gives 150. Green reaches 180 + 100 = 280
                    // when added and is held at 255.
                    int r = v == 0        ? d
                            : b.mode == 1 ? d + (c - d) * b.param / 255
                            : b.mode == 2 ? (d + c > 255 ? 255 : d + c)
                                          : (d - c < 0 ? 0 : d - c);
                    out |= uint32_t(r) << s;
                }
                v = out;
            }
            Comparison c = Compare(Screen(), want, 2);
            CHECK_MESSAGE(c.wrong == 0, "worst channel difference ", c.worst);
        }
    }
}

TEST_CASE("a font draw leaves the user's blend, brightness and clip exactly as they were, on both renderers") {
    struct Draw {
        const char* name;
        int type, edge;  // font type and edge size (-1 none)
        int vertical;
        double scale;
    };
    const Draw draws[] = {
        {"plain", 0, -1, 0, 1.0},
        {"edged", 1, 2, 0, 1.0},
        {"vertical edged", 1, 2, 1, 1.0},
        {"scaled", 1, 2, 0, 2.0},
        {"scaled vertical", 0, -1, 1, 2.0},
        {"anti-aliased", 2, -1, 0, 1.0},
        {"anti-aliased vertical", 2, -1, 1, 1.0},
    };
    // What the user set, read back after each draw.
    struct UserState {
        int mode = 0, param = 0;
        DrawSettings settings{};
        IntRect requested{};
        float areaF[4] = {};
        int32_t empty = 0;
        uint32_t vertexColor = 0;
        D3DVIEWPORT9 viewport{};
        RECT scissor{};
    };
    auto read = [](bool direct3D) {
        UserState u;
        GetBlendMode(&u.mode, &u.param);
        u.settings = TestRenderer().drawSettings;
        u.requested = TestRenderer().graphicsSettings.requestedClip;
        for (int i = 0; i < 4; ++i) u.areaF[i] = TestRenderer().graphicsSettings.drawAreaF[i];
        u.empty = TestRenderer().graphicsSettings.drawAreaEmpty;
        u.vertexColor = TestRenderer().graphicsSettings.vertexColor;
        // Only the Direct3D pass has a device to ask. On the software pass viewport and scissor
        // keep their zero values and are not compared.
        if (direct3D) {
            REQUIRE(SUCCEEDED(TestRenderer().d3d.device->GetViewport(&u.viewport)));
            REQUIRE(SUCCEEDED(TestRenderer().d3d.device->GetScissorRect(&u.scissor)));
        }
        return u;
    };
    auto same = [](const IntRect& a, const IntRect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    for (const RendererCase& renderer : kRenderers) {
        CAPTURE(renderer.name);
        FontEngine engine(renderer.direct3D, 0);
        for (const Draw& d : draws) {
            CAPTURE(d.name);
            const int font = CreateFontToHandle(nullptr, kSize, kThickness, d.type, 1, d.edge, 0, -1, -1);
            REQUIRE(font != -1);
            ClearDrawTarget();
            // Corners given in reverse: the clip kept as given differs from the area the draws obey.
            REQUIRE(SetDrawClipRect(600, 450, 20, 30) == 0);
            REQUIRE(SetBlendMode(1, 200) == 0);
            REQUIRE(SetDrawBrightness(200, 180, 160) == 0);
            const UserState before = read(renderer.direct3D);
            CHECK(same(before.settings.drawArea, IntRect{20, 30, 600, 450}));
            // The top byte is the blend parameter 200 (0xC8), followed by the brightness 200, 180,
            // 160 as 0xC8, 0xB4, 0xA0.
            CHECK(before.vertexColor == 0xC8C8B4A0u);
            REQUIRE(DrawFontString(50, 60, d.scale, d.scale, kMixed, -1, PackColor(40, 200, 90), PackColor(250, 250, 20),
                                   font, d.vertical, 1, nullptr) > 0);
            const UserState after = read(renderer.direct3D);
            // Blend mode, parameter and brightness are also held against the literal values set
            // above, so agreement between two wrong readings would not pass.
            CHECK(after.mode == 1);
            CHECK(after.param == 200);
            CHECK(after.settings.blendMode == before.settings.blendMode);
            CHECK(after.settings.blendParam == before.settings.blendParam);
            CHECK(after.settings.drawBrightness == 0xC8B4A0u);
            CHECK(same(after.settings.drawArea, before.settings.drawArea));
            CHECK(same(after.requested, IntRect{600, 450, 20, 30}));
            for (int i = 0; i < 4; ++i) CHECK(after.areaF[i] == before.areaF[i]);
            CHECK(after.empty == 0);
            CHECK(after.vertexColor == before.vertexColor);
            if (renderer.direct3D) {
                CHECK(after.viewport.X == before.viewport.X);
                CHECK(after.viewport.Y == before.viewport.Y);
                CHECK(after.viewport.Width == before.viewport.Width);
                CHECK(after.viewport.Height == before.viewport.Height);
                CHECK(after.scissor.left == before.scissor.left);
                CHECK(after.scissor.top == before.scissor.top);
                CHECK(after.scissor.right == before.scissor.right);
                CHECK(after.scissor.bottom == before.scissor.bottom);
            }
            // The text drew: some pixels left black.
            DrawTargetPixels text = Screen();
            REQUIRE(text.ok);
            CHECK(text.CountHolding(0, 0, 0) < 640 * 480);
            // The next draw still obeys the user's clip: a white box over the whole screen fills
            // exactly the area.
            SetBlendMode(0, 0);
            SetDrawBrightness(255, 255, 255);
            ClearDrawTarget();
            REQUIRE(DrawFilledBox(0, 0, 640, 480, PackColor(255, 255, 255)) == 0);
            DrawTargetPixels box = Screen();
            REQUIRE(box.ok);
            // The right and bottom borders are exclusive: 600 - 20 = 580 columns by 450 - 30 = 420
            // rows. Pixel (599, 449) is the last one inside and column 600 is outside.
            CHECK(box.CountHolding(255, 255, 255) == 580 * 420);
            CHECK(Rgb(box, 20, 30) == 0xFFFFFFu);
            CHECK(Rgb(box, 599, 449) == 0xFFFFFFu);
            CHECK(Rgb(box, 19, 30) == 0u);
            CHECK(Rgb(box, 600, 449) == 0u);
            ReleaseFontHandle(font);
        }
    }
}

namespace {

// The engine's wait for an inactive window runs the program's own code (a device restored
// after the window comes back calls the program's restore hook). This link stands for it: its
// wait runs the real one, then `during` at the second wait (the first is the text call's own,
// before any glyph), and records the blend image the user has set at every wait after that.
struct WaitRunsUserCode {
    // All state is static because the link holds a plain function pointer, which carries no
    // object. Only one of these hooks can be active at a time.
    static inline const WindowLink* real = nullptr;
    static inline void (*during)() = nullptr;
    static inline bool ran = false, inUserCode = false;
    static inline int waits = 0;
    static inline std::vector<int32_t> seen;
    static inline WindowLink link{};
    static void Wait() {
        real->waitWhileInactive();
        // Waits caused by the user code itself are neither counted nor recorded; without this
        // check they would shift the numbering of the text call's own waits.
        if (inUserCode) return;
        if (++waits == 2) {
            inUserCode = true;
            if (during) during();
            inUserCode = false;
            ran = true;
        } else if (waits > 2) {
            seen.push_back(TestRenderer().draw2D.blendImage);
        }
    }
    explicit WaitRunsUserCode(void (*code)()) {
        real = &GetWindowLink();
        // The link starts as a copy of the current one, so its other entries keep working and only
        // the wait is replaced.
        link = *real;
        link.waitWhileInactive = &Wait;
        during = code;
        ran = false;
        waits = 0;
        seen.clear();
        SetWindowLink(&link);
    }
    // Puts the previous link back when the scope closes, so draws after the inner block run
    // without the hook. The static records stay readable until the next hook is built.
    ~WaitRunsUserCode() { SetWindowLink(real); }
};

// A 64 x 64 blend image of one RGBA value throughout.
int SolidBlendImage(const char* name, uint8_t value) {
    PngFixture fixture;
    fixture.width = 64;
    fixture.height = 64;
    // PNG colour type 6 is RGBA, hence four bytes per pixel below. Value 0 gives transparent black
    // throughout and 255 gives opaque white.
    fixture.colorType = 6;
    fixture.rows.assign(64 * 64 * 4, value);
    REQUIRE(WriteWholeFile(name, EncodePng(fixture)));
    return LoadGraphFile(name);
}

// A global, because the code passed to the hook is a plain function pointer and its lambda cannot
// capture a local handle.
int g_otherBlendImage = -1;

}  // namespace

TEST_CASE("Direct3D text is drawn without the blend image, and the user's blend image setting is never changed") {
    FontEngine engine(true, 0);
    const GdiFont& gdi = engine.gdi;
    REQUIRE(GetFontRecord(engine.font)->direct3D == 1);
    // A gate of alpha 0 under border 128 hides every pixel drawn through it.
    const int closed = SolidBlendImage("closed_gate.png", 0);
    g_otherBlendImage = SolidBlendImage("open_gate.png", 255);
    REQUIRE(closed != -1);
    REQUIRE(g_otherBlendImage != -1);
    const int block = SolidBlendImage("white_block.png", 255);  // a white graphic of the gates' size
    REQUIRE(block != -1);
    const Expected want = ExpectText(gdi, kMixed, 30, 40, 0x28C85A, 0, 0, false);
    // Set before the subcases. doctest runs the whole test body again for each one, so both start
    // from a fresh engine with the closed gate in place.
    REQUIRE(SetBlendImage(closed, 128, 0) == 0);

    SUBCASE("the glyphs draw as without one, and the setting stays the user's throughout") {
        ClearDrawTarget();
        {
            // With no user code this hook only records the setting at the waits inside the draw. A
            // draw that switched the blend image off for a moment would be seen here even if it
            // restored it afterwards.
            WaitRunsUserCode hook(nullptr);
            REQUIRE(DrawTextWithFont(30, 40, kMixed, PackColor(40, 200, 90), engine.font, 0, 0) == 0);
            // An empty record would make the loop below pass without checking anything.
            REQUIRE(!WaitRunsUserCode::seen.empty());  // waits within the glyph draws
            for (int32_t seen : WaitRunsUserCode::seen) CHECK(seen == closed);
        }
        Comparison c = Compare(Screen(), want, 2);
        CHECK(c.inked > 200);
        CHECK_MESSAGE(c.wrong == 0, "worst channel difference ", c.worst);
        CHECK(TestRenderer().draw2D.blendImage == closed);
        CHECK(TestRenderer().draw2D.borderParam == 128);
        // The device reads the user's blend image again: its closed gate hides a graphic drawn now.
        ClearDrawTarget();
        REQUIRE(DrawGraphAt(300, 300, block, 0) == 0);
        DrawTargetPixels shot = Screen();
        REQUIRE(shot.ok);
        CHECK(Rgb(shot, 310, 310) == 0u);
        // The block covers 300 to 363 on both axes, so this is its last pixel; the gate has to
        // cover the graphic up to its corner.
        CHECK(Rgb(shot, 363, 363) == 0u);
    }
    SUBCASE("a blend image the user sets while the text draws is the one in use afterwards") {
        ClearDrawTarget();
        {
            // Runs in the middle of the text draw and changes both the image and the border. If
            // the draw saved the old setting and put it back at its end, this change would be
            // lost.
            WaitRunsUserCode hook([] { CHECK(SetBlendImage(g_otherBlendImage, 64, 0) == 0); });
            REQUIRE(DrawTextWithFont(30, 40, kMixed, PackColor(40, 200, 90), engine.font, 0, 0) == 0);
            REQUIRE(WaitRunsUserCode::ran);  // the user's code ran within the draw
            REQUIRE(!WaitRunsUserCode::seen.empty());
            for (int32_t seen : WaitRunsUserCode::seen) CHECK(seen == g_otherBlendImage);
        }
        CHECK(TestRenderer().draw2D.blendImage == g_otherBlendImage);
        CHECK(TestRenderer().draw2D.borderParam == 64);
        Comparison c = Compare(Screen(), want, 2);
        CHECK(c.inked > 200);
        CHECK(c.wrong == 0);
        // The device reads that blend image too: a graphic drawn now passes its open gate where
        // the closed one would hide it.
        ClearDrawTarget();
        REQUIRE(DrawGraphAt(300, 300, block, 0) == 0);
        DrawTargetPixels shot = Screen();
        REQUIRE(shot.ok);
        CHECK(Rgb(shot, 310, 310) == 0xFFFFFFu);
        CHECK(Rgb(shot, 363, 363) == 0xFFFFFFu);
    }
    SetBlendImage(-1, 0, 0);
}

TEST_CASE("text through the mask screen: an empty mask lets it pass, the reversed mask holds it back") {
    for (const RendererCase& renderer : kRenderers) {
        CAPTURE(renderer.name);
        FontEngine engine(renderer.direct3D, 0x00005A);
        REQUIRE(BuildMaskScreen(1) == 0);
        REQUIRE(UseMaskScreen(1) == 0);
        ClearDrawTarget();
        REQUIRE(DrawTextWithFont(30, 40, kMixed, PackColor(40, 200, 90), engine.font, 0, 0) == 0);
        Expected want = ExpectText(engine.gdi, kMixed, 30, 40, 0x28C85A, 0, 0, false);
        // ExpectText leaves untouched pixels black, so they are replaced with the background
        // colour of this screen.
        for (int64_t& v : want.pixels) v = v ? v : 0x00005A;
        Comparison c = Compare(Screen(), want, renderer.tolerance);
        CHECK(c.inked > 200);
        CHECK_MESSAGE(c.wrong == 0, "worst channel difference ", c.worst);

        ClearDrawTarget();
        // Reversed only after the clear, and set back before the screen is read, so the text draw
        // is the only call that runs under the reversed mask.
        TestRenderer().maskScreen.reverse = 1;
        REQUIRE(DrawTextWithFont(30, 40, kMixed, PackColor(40, 200, 90), engine.font, 0, 0) == 0);
        TestRenderer().maskScreen.reverse = 0;
        // Every pixel still has the background colour, so no part of the text came through.
        CHECK(Screen().CountHolding(0, 0, 0x5A) == 640 * 480);
        CHECK(TerminateMaskScreen() == 0);
    }
}

TEST_CASE("anti-aliased text on Direct3D: each grey level becomes the cache's alpha, blended over the screen") {
    const uint32_t background = 0x103050, text = 0xF0C020;
    FontEngine engine(true, background, 2);
    ClearDrawTarget();
    const int x = 50, y = 60;
    REQUIRE(DrawTextWithFont(x, y, "漢a", PackColor(0xF0, 0xC0, 0x20), engine.font, 0, 0) == 0);
    DrawTargetPixels shot = Screen();
    REQUIRE(shot.ok);
    // Level v of 17 (0..16) is white with alpha (v << 28) - 1 in the top byte, level 0 transparent.
    Expected want(640, 480);
    int pen = 0;
    for (unsigned code : Codes("漢a")) {
        GdiGlyph g = engine.gdi.Glyph(code, true);
        int top = engine.gdi.ascent - g.originY;
        for (int j = 0; j < g.h; ++j)
            for (int i = 0; i < g.w; ++i) {
                int v = g.At(i, j);
                // Level 8 gives 16 * 8 - 1 = 127 and level 16 gives 255. The software path reaches
                // 112 for the same level 8, so each renderer is checked against its own rule and
                // not against the other.
                int alpha = v == 0 ? 0 : v >= 16 ? 255
                                                 : 16 * v - 1;
                uint32_t out = 0;
                for (int s = 0; s <= 16; s += 8) {
                    int d = int(background >> s & 0xFF), c = int(text >> s & 0xFF);
                    // For red at level 8, the background 16 moves towards 240 by 224 * 127 / 255 =
                    // 111, giving 127. Level 0 has alpha 0 and yields the background itself.
                    out |= uint32_t(d + (c - d) * alpha / 255) << s;
                }
                want.Put(x + pen + g.originX + i, y + top + j, out);
            }
        pen += g.advance;
    }
    // Whatever no glyph box covered is still 0 and becomes background. No blended value can be
    // mistaken for it, since the channels of both colours are all above zero.
    for (int64_t& v : want.pixels) v = v ? v : background;
    Comparison c = Compare(shot, want, 2);
    CHECK_MESSAGE(c.wrong == 0, "worst channel difference ", c.worst);
}
