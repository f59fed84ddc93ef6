// stand_in_images.cpp - the game's stand-in banners, roulette frame and strip, and lamps.
#include "tools/make_assets/stand_in_images.h"

#include "tools/make_assets/asset_files.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// Draws six images from integer shapes and a built-in bitmap font, encodes each as a PNG in memory
// and writes it to disk. Each painting path ends in Blend, which composites one colour over one
// pixel by a coverage of 0 to 16: rectangles pass 16, curved shapes count samples in FillShape,
// and text is built from rectangles. The Make functions start from a transparent canvas and paint
// from back to front, so the order of their calls decides what stays visible. Tables of looks
// supply the colours and labels. WriteStandInImages drives it all and stops at the first failure.
struct Color {
    uint8_t r, g, b, a;
};

constexpr Color Opaque(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }

// Fully transparent pixels keep the colour of the shape's outline, so that a
// filtered (scaled or rotated) draw does not darken or tint the edges.
RgbaImage Blank(int width, int height, Color around) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = around.r;
        image.pixels[i + 1] = around.g;
        image.pixels[i + 2] = around.b;
        // Alpha 0 gives this colour no weight in Blend, so the first paint over the pixel replaces
        // it completely; it survives only where no shape reaches.
        image.pixels[i + 3] = 0;
    }
    return image;
}

// Paints colour over the pixel with the given share of 16 samples ("over"
// compositing, integers only).
void Blend(RgbaImage& image, int x, int y, Color color, int coverage) {
    // Clipping happens here for every shape, so callers may pass rectangles or outlines that run
    // past the canvas.
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    // An opaque colour at coverage 8 gives 255 * 8 / 16 = 127, and at 16 the full 255, which
    // replaces the pixel outright.
    int sourceAlpha = color.a * coverage / 16;
    // Besides saving work, this return keeps the divisor below from being zero when the pixel
    // underneath is fully transparent too.
    if (sourceAlpha == 0) return;
    uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
    // Both weights are held at 255 times their size, so the division by 255 is put off until the
    // end and rounding happens once. Painting 200 at source alpha 127 over an opaque 100 gives
    // keep = 255 * 128 = 32640 and total = 32385 + 32640 = 65025; the channel becomes 150 and the
    // alpha stays 255.
    int keep = p[3] * (255 - sourceAlpha);
    int total = sourceAlpha * 255 + keep;  // the result's alpha times 255
    const uint8_t source[3] = {color.r, color.g, color.b};
    // Dividing by the resulting alpha keeps the colours unpremultiplied, as PNG stores them.
    // Adding half the divisor rounds to nearest. This must run before p[3] is overwritten only in
    // the sense that keep and total already hold the old alpha.
    for (int c = 0; c < 3; ++c) p[c] = uint8_t((source[c] * sourceAlpha * 255 + p[c] * keep + total / 2) / total);
    p[3] = uint8_t((total + 127) / 255);
}

// The right and bottom edges are exclusive, so rectangles that share an edge neither overlap nor
// leave a gap; an empty or reversed range paints nothing.
void FillRect(RgbaImage& image, int x0, int y0, int x1, int y1, Color color) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) Blend(image, x, y, color, 16);
}

// Fills the pixels of [x0, x1) x [y0, y1) by how many of their 4x4 samples
// lie inside the shape. Sample coordinates are in eighths of a pixel.
template <typename Inside>
void FillShape(RgbaImage& image, int x0, int y0, int x1, int y1, Color color, Inside inside) {
    // Only this box is scanned, so any part of the shape outside it is cut off. The samples lie at
    // 1, 3, 5 and 7 eighths in each direction, evenly about the pixel's centre at 4, which makes
    // mirrored edges come out mirrored.
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            int coverage = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) coverage += inside(8 * x + 2 * i + 1, 8 * y + 2 * j + 1) ? 1 : 0;
            Blend(image, x, y, color, coverage);
        }
    }
}

void FillRoundRect(RgbaImage& image, int x0, int y0, int x1, int y1, int radius, Color color) {
    // The radius may be at most half of the shorter side; beyond that the lower bound passed to
    // std::clamp would exceed the upper one, which is undefined.
    const int left = 8 * x0, top = 8 * y0, right = 8 * x1, bottom = 8 * y1, r = 8 * radius;
    FillShape(image, x0, y0, x1, y1, color, [=](int sx, int sy) {
        // The clamp finds the nearest point of the inner rectangle that is left after taking the
        // radius off each side, and a sample is inside when it lies within the radius of that
        // point. Along the straight sides one difference is 0, so only the corners are rounded.
        // With a corner at 0 and a radius of 48, sample (1, 1) is 383 from (384, 384) on both axes
        // and falls outside.
        int qx = std::clamp(sx, left + r, right - r);
        int qy = std::clamp(sy, top + r, bottom - r);
        int dx = sx - qx, dy = sy - qy;
        return dx * dx + dy * dy <= r * r;
    });
}

void FillCircle(RgbaImage& image, int centreX, int centreY, int radius, Color color) {
    // The centre is a corner between pixels, not the middle of one, so the circle covers an even 2
    // * radius pixels: centre 50 and radius 46 fill columns 4 to 95.
    const int cx = 8 * centreX, cy = 8 * centreY, r = 8 * radius;
    FillShape(image, centreX - radius, centreY - radius, centreX + radius, centreY + radius, color,
              [=](int sx, int sy) {
                  int dx = sx - cx, dy = sy - cy;
                  return dx * dx + dy * dy <= r * r;
              });
}

// A flat triangle pointing sideways: base on x = baseX, tip at tipX, spanning
// centreY - half to centreY + half.
void FillPointer(RgbaImage& image, int baseX, int tipX, int centreY, int half, Color color) {
    // Negative when the tip lies left of the base; the sign carries through to reach, and from and
    // to are then swapped so that FillRect still gets an ascending range.
    const int length = tipX - baseX;
    for (int dy = -half; dy < half; ++dy) {
        // With half = 18 this runs 1, 2, up to 18 for the upper rows and 18 down to 1 for the
        // lower ones, so the two rows beside centreY both reach the tip. Edges are whole-pixel
        // steps, without sampling.
        int rowHalf = std::min(half + dy + 1, half - dy);  // rows nearer the centre reach further
        int reach = length * rowHalf / half;
        int from = reach >= 0 ? baseX : baseX + reach;
        int to = reach >= 0 ? baseX + reach : baseX;
        FillRect(image, from, centreY + dy, to, centreY + dy + 1, color);
    }
}

// ---------------------------------------------------------------- 5x7 font

struct Glyph {
    char character;
    uint8_t rows[7];  // bit 4 is the leftmost column
};

// The blank must stay first, since GlyphOf falls back to entry 0. Lower case is absent except for
// the x that one strip label uses, so other lower-case letters would be drawn as gaps.
constexpr Glyph kGlyphs[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'!', {0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00000, 0b00100}},
    {'-', {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000}},
    {'x', {0b00000, 0b00000, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001}},
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'B', {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110}},
    {'C', {0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110}},
    {'D', {0b11110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b11110}},
    {'E', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111}},
    {'F', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'G', {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
    {'H', {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'I', {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'J', {0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100}},
    {'K', {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001}},
    {'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
    {'M', {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001}},
    {'N', {0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001}},
    {'O', {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'P', {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'Q', {0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101}},
    {'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    {'S', {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110}},
    {'T', {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
    {'U', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'V', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
    {'W', {0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010}},
    {'X', {0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001}},
    {'Y', {0b10001, 0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100}},
    {'Z', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111}},
};

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
// One empty column follows each glyph. An outline grows into it from both sides, so it must stay
// narrower than half the scale for neighbouring outlines not to touch.
constexpr int kGlyphAdvance = 6;

const Glyph& GlyphOf(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.character == c) return g;
    return kGlyphs[0];  // anything the font lacks stays blank
}

struct TextStyle {
    int scale;  // pixels per font cell
    Color fill;
    Color outline;
    int outlineWidth;  // 0 for none
};

// Draws one line of text centred on centreX, its top at top. The outline goes
// down first for every glyph so that it never covers a neighbour's fill.
void DrawText(RgbaImage& image, int centreX, int top, const char* text, const TextStyle& style) {
    const int length = int(std::strlen(text));
    // The empty column after the last glyph is left out, or the text would sit left of centre.
    // Seven characters at scale 11 are (42 - 1) * 11 = 451 pixels wide, so around x = 400 they
    // start at 175.
    const int width = (kGlyphAdvance * length - (kGlyphAdvance - kGlyphWidth)) * style.scale;
    const int left = centreX - width / 2;
    // Pass 0 draws the outline and pass 1 the fill; an outline width of 0 skips straight to the
    // fill.
    for (int pass = style.outlineWidth > 0 ? 0 : 1; pass < 2; ++pass) {
        const int grow = pass == 0 ? style.outlineWidth : 0;
        const Color color = pass == 0 ? style.outline : style.fill;
        for (int n = 0; n < length; ++n) {
            const Glyph& glyph = GlyphOf(text[n]);
            for (int row = 0; row < kGlyphHeight; ++row) {
                for (int column = 0; column < kGlyphWidth; ++column) {
                    if (!(glyph.rows[row] & (0x10 >> column))) continue;
                    int x = left + (n * kGlyphAdvance + column) * style.scale;
                    int y = top + row * style.scale;
                    // In the outline pass each lit cell is enlarged on all four sides. The
                    // enlarged cells overlap each other, which leaves no seams because the colours
                    // used are opaque.
                    FillRect(image, x - grow, y - grow, x + style.scale + grow, y + style.scale + grow, color);
                }
            }
        }
    }
}

// ---------------------------------------------------------------- the images

struct BannerLook {
    const char* title;
    const char* subtitle;
    Color body, border, accent, titleColor, subtitleColor;
};

constexpr Color kBannerOutline = Opaque(28, 18, 10);

// The index is the banner number given to MakeBannerImage, whose clamp to 0..2 has to change along
// with the number of entries.
constexpr BannerLook kBanners[3] = {
    {"CHANCE!", "CHANCE TIME START", Opaque(196, 28, 40), Opaque(250, 200, 50), Opaque(255, 240, 160),
     Opaque(255, 228, 64), Opaque(255, 255, 255)},
    {"CHANCE END", "BACK TO NORMAL", Opaque(36, 70, 150), Opaque(200, 210, 226), Opaque(236, 242, 252),
     Opaque(232, 242, 255), Opaque(170, 210, 255)},
    {"ROULETTE", "BONUS GAME", Opaque(118, 30, 150), Opaque(250, 200, 50), Opaque(255, 240, 160),
     Opaque(255, 220, 64), Opaque(255, 255, 255)},
};

struct StripLook {
    const char* label;
    Color body, highlight, shade, text, textOutline;
};

// Tile k is roulette outcome k: a miss, the coin-drop event three times,
// nothing, fifty coins.
constexpr StripLook kStripTiles[kStripTileCount] = {
    {"MISS", Opaque(70, 70, 86), Opaque(104, 104, 122), Opaque(46, 46, 58), Opaque(255, 92, 80), Opaque(24, 8, 8)},
    {"COIN DROP x3", Opaque(30, 110, 210), Opaque(90, 160, 240), Opaque(16, 64, 140), Opaque(255, 255, 255),
     Opaque(8, 24, 64)},
    {"NO PRIZE", Opaque(40, 140, 72), Opaque(96, 190, 120), Opaque(22, 90, 44), Opaque(236, 248, 236),
     Opaque(8, 40, 16)},
    {"50 COINS", Opaque(236, 180, 30), Opaque(255, 226, 120), Opaque(170, 120, 10), Opaque(255, 255, 240),
     Opaque(96, 44, 0)},
};

constexpr Color kStripSeparator = Opaque(16, 16, 24);
constexpr int kStripMargin = 30;  // transparent at both ends: the frame's pointers show there

struct LampLook {
    Color rim, body;
    bool lit;
    const char* label;
    Color labelColor;
};

constexpr Color kLampOutline = Opaque(30, 12, 10);

// Array order is tile order from top to bottom. An empty label means that no text is drawn, and
// its label colour is then unused.
constexpr LampLook kLamps[kLampTileCount] = {
    {Opaque(255, 200, 190), Opaque(240, 40, 30), true, "", Opaque(0, 0, 0)},
    {Opaque(110, 62, 60), Opaque(80, 22, 20), false, "", Opaque(0, 0, 0)},
    {Opaque(255, 250, 200), Opaque(255, 200, 20), true, "10", Opaque(120, 60, 0)},
    {Opaque(120, 100, 52), Opaque(90, 70, 16), false, "10", Opaque(50, 38, 8)},
};

}  // namespace

RgbaImage MakeBannerImage(int banner) {
    // An out-of-range number picks the nearest banner, so -1 gives the first and 7 the last.
    const BannerLook& look = kBanners[std::clamp(banner, 0, 2)];
    RgbaImage image = Blank(800, 300, kBannerOutline);
    // The panels are painted from the outside in, each leaving a ring of the one before: 6 pixels
    // of outline, 12 of border, 10 of body and a 4-pixel accent line. Radii shrink with the inset,
    // as from 48 to 42 for the first 6 pixels, to keep the rings even around the corners.
    FillRoundRect(image, 0, 0, 800, 300, 48, kBannerOutline);
    FillRoundRect(image, 6, 6, 794, 294, 42, look.border);
    FillRoundRect(image, 18, 18, 782, 282, 30, look.body);
    FillRoundRect(image, 28, 28, 772, 272, 22, look.accent);
    FillRoundRect(image, 32, 32, 768, 268, 18, look.body);
    DrawText(image, 400, 62, look.title, {11, look.titleColor, kBannerOutline, 4});
    DrawText(image, 400, 190, look.subtitle, {5, look.subtitleColor, kBannerOutline, 2});
    return image;
}

RgbaImage MakeRouletteFrameImage() {
    const Color outline = Opaque(20, 14, 6), gold = Opaque(230, 180, 50), inside = Opaque(24, 24, 36),
                pointer = Opaque(255, 70, 50);
    RgbaImage image = Blank(1000, 250, outline);
    FillRoundRect(image, 0, 0, 1000, 250, 14, outline);
    FillRoundRect(image, 3, 3, 997, 247, 11, gold);
    FillRect(image, 10, 10, 990, 240, inside);
    // The field under the pointer spans rows 75 to 175 (screen 450 to 550).
    for (int x : {10, 990 - kStripMargin + 10}) {
        // Each mark is 4 pixels thick and centred on row 75 or 175. The columns, 10 to 30 and 970
        // to 990, fall within the strip's transparent margins of 30 pixels, so a strip drawn over
        // the frame at the same x leaves them visible.
        FillRect(image, x, 73, x + 20, 77, gold);
        FillRect(image, x, 173, x + 20, 177, gold);
    }
    // Row 125 is midway between the marks. The second pointer has its tip left of its base, so the
    // two point inwards at each other.
    FillPointer(image, 10, 28, 125, 18, pointer);
    FillPointer(image, 990, 972, 125, 18, pointer);
    return image;
}

RgbaImage MakeRouletteStripImage() {
    RgbaImage image = Blank(kStripTileWidth, kStripTileHeight * kStripTileCount, kStripSeparator);
    const int left = kStripMargin, right = kStripTileWidth - kStripMargin;
    for (int k = 0; k < kStripTileCount; ++k) {
        const StripLook& look = kStripTiles[k];
        const int top = k * kStripTileHeight, bottom = top + kStripTileHeight;
        // The separator fills the whole band and the body then leaves 3 pixels of it at the top
        // and bottom, which makes a 6-pixel line between neighbouring tiles. The margins are never
        // painted and stay transparent.
        FillRect(image, left, top, right, bottom, kStripSeparator);
        FillRect(image, left, top + 3, right, bottom - 3, look.body);
        FillRect(image, left, top + 3, right, top + 9, look.highlight);
        FillRect(image, left, bottom - 9, right, bottom - 3, look.shade);
        // Seven rows at scale 8 are 56 pixels high, so an offset of 22 leaves 22 below and centres
        // the label in the 100-pixel band.
        DrawText(image, kStripTileWidth / 2, top + 22, look.label, {8, look.text, look.textOutline, 3});
    }
    return image;
}

RgbaImage MakeLampImage() {
    RgbaImage image = Blank(kLampTileSize, kLampTileSize * kLampTileCount, kLampOutline);
    for (int t = 0; t < kLampTileCount; ++t) {
        const LampLook& look = kLamps[t];
        const int cx = kLampTileSize / 2, cy = t * kLampTileSize + kLampTileSize / 2;
        // A radius of 46 in a 100-pixel tile leaves 4 clear pixels on each side, so no lamp
        // touches the next tile. The smaller discs on top leave 5 pixels each of outline and rim.
        FillCircle(image, cx, cy, 46, kLampOutline);
        FillCircle(image, cx, cy, 41, look.rim);
        FillCircle(image, cx, cy, 36, look.body);
        // The glint lies about 24 pixels from the centre and has a radius of 9, so it stays within
        // the body's 36. It is painted before the label, which therefore remains readable over it.
        if (look.lit) FillCircle(image, cx - 16, cy - 18, 9, Opaque(255, 244, 230));
        if (look.label[0]) {
            DrawText(image, cx, cy - 17, look.label, {5, look.labelColor, look.rim, look.lit ? 2 : 0});
        }
    }
    return image;
}

std::vector<StandInImage> MakeStandInImages() {
    std::vector<StandInImage> images;
    images.push_back({"kaku1.png", MakeBannerImage(0)});
    images.push_back({"kaku2.png", MakeBannerImage(1)});
    images.push_back({"kaku3.png", MakeBannerImage(2)});
    images.push_back({"loo1.png", MakeRouletteFrameImage()});
    images.push_back({"loo2.png", MakeRouletteStripImage()});
    images.push_back({"miti.png", MakeLampImage()});
    return images;
}

namespace {

void AppendPngBytes(png_structp png, png_bytep data, size_t length) {
    // The pointer is the vector handed to png_set_write_fn. libpng delivers the file in many
    // pieces, so each call must append.
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing is buffered here, but a function is still needed: given a null one, libpng uses its
// default flush, which would treat the vector as a FILE.
void FlushPngBytes(png_structp) {}

}  // namespace

std::vector<uint8_t> EncodeRgbaPng(const RgbaImage& image) {
    std::vector<uint8_t> out;
    // The size must match exactly, because the row pointers below are computed from width and
    // height and would otherwise run past the pixels.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != size_t(image.width) * size_t(image.height) * 4)
        return out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    std::vector<png_bytep> rows(size_t(image.height));
    // The rows are set up before setjmp, so that an error jump does not skip the construction or
    // destruction of a C++ object. The cast is only for libpng's non-const row type; writing does
    // not change the pixels.
    for (int y = 0; y < image.height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(image.pixels.data() + size_t(y) * size_t(image.width) * 4);
    // libpng reports errors by jumping back here with a nonzero result. Bytes may already have
    // been appended by then, so they are cleared and the caller sees an empty vector, not a
    // truncated PNG.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return out;
    }
    png_set_write_fn(png, &out, AppendPngBytes, FlushPngBytes);
    png_set_compression_level(png, Z_BEST_COMPRESSION);
    // Eight bits in four channels match the R, G, B, A byte order of RgbaImage, so the rows go out
    // without conversion. The header has to be set before png_write_info sends it.
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool WriteStandInImages(const std::string& root) {
    const std::filesystem::path folder = MakeAssetFolder(root, "image");
    if (folder.empty()) return false;
    for (const StandInImage& item : MakeStandInImages()) {
        const std::vector<uint8_t> bytes = EncodeRgbaPng(item.image);
        // A failed encoding arrives as zero bytes, which WriteAssetFile rejects with its own
        // message, so it needs no check here. Files written before a failure stay on disk.
        if (!WriteAssetFile(folder, item.fileName, bytes.data(), bytes.size())) return false;
    }
    return true;
}
