// Colour conversion blit. The special cases and the general per-pixel rule
// define the result; the fast loops at the end compute the general rule with
// lookup tables and are checked against it by a differential test.
#include "engine/image/color_convert.h"

#include <cstring>
#include <type_traits>

namespace pusher_engine {

namespace {

// One colour channel of a pixel format. A mask of 0 means the channel is absent, and Extract then
// yields 0 without using the shift.
struct Channel {
    uint32_t mask;
    int shift;
    int width;
};

Channel ChannelOf(uint32_t mask, int shift, int width) { return {mask, shift, width}; }

// The largest value that fits in width bits, such as 31 for 5. Width 32 is handled apart because
// shifting a 32-bit value by 32 is undefined in C++.
uint32_t Max(int width) { return width >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << width) - 1; }

uint32_t Extract(uint32_t value, const Channel& c) { return c.mask ? (value & c.mask) >> c.shift : 0; }

// A channel value from width sw to width dw: narrower drops low bits, wider
// gives (v << n) + v (2^n - 1) / (2^sw - 1).
uint32_t Widen(uint32_t v, int sw, int dw) {
    // An absent source channel must leave here: Max(0) is 0 and would be the divisor below.
    if (dw <= 0 || sw <= 0) return 0;
    if (dw <= sw) return uint32_t(uint64_t(v) >> (sw - dw));
    int n = dw - sw;
    // Going from 5 to 8 bits, n is 3: 31 gives 248 + 31 * 7 / 31 = 255, and 16 gives 128 + 112 /
    // 31 = 131. Zero stays zero and full stays full. The 64-bit products keep wide channels from
    // overflowing before the division.
    return uint32_t((uint64_t(v) << n) + uint64_t(v) * Max(n) / Max(sw));
}

// Pixels are little-endian in memory, as on every target of the engine.
uint32_t ReadValue(const uint8_t* p, int bytes) {
    // The memcpy calls allow pixels at odd addresses, which a row pitch or a 3-byte format can
    // produce. The 3-byte case reads exactly three bytes, so the last pixel of a buffer is not
    // overrun.
    switch (bytes) {
        case 1:
            return p[0];
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case 3:
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        default: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

void WriteValue(uint8_t* p, int bytes, uint32_t v) {
    // Each case falls through to the lower bytes, so exactly the pixel's own bytes are written and
    // a 3-byte write leaves the next pixel intact.
    switch (bytes) {
        case 4:
            p[3] = uint8_t(v >> 24);
            [[fallthrough]];
        case 3:
            p[2] = uint8_t(v >> 16);
            [[fallthrough]];
        case 2:
            p[1] = uint8_t(v >> 8);
            [[fallthrough]];
        default:
            p[0] = uint8_t(v);
            break;
    }
}

// Builds the palette colour as 0xRRGGBB and drops the reserved byte. Callers then apply the
// format's channel masks to this value, so the masks of a palette format have to describe that
// layout.
uint32_t PaletteColor(const ColorFormatData* f, uint8_t index) {
    const PaletteEntry& e = f->palette[index];
    return uint32_t(e.red) << 16 | uint32_t(e.green) << 8 | e.blue;
}

// Rounding thresholds in sixteenths, picked by the low two bits of row and column, so the pattern
// repeats every 4x4 pixels.
const int kOrderedMatrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// All state of one conversion. Dispatch fills the fields down to dither from the caller's
// arguments, then Prepare derives the rest and may switch off some of the flags. The pixel and
// format pointers are borrowed for the call; only alphaFormat is a copy.
struct Blit {
    uint8_t* dst;
    int dstPitch;
    const ColorFormatData* df;
    const uint8_t* src;
    int srcPitch;
    const ColorFormatData* sf;
    const uint8_t* alpha;
    int alphaPitch;
    ColorFormatData alphaFormat;  // all zero when none was given
    int dstX, dstY;
    IntRect r;
    int width, height;
    bool mirror, keyToAlpha, black, alphaFromRed, skipKey, remap;
    // Read in two ways: skipKey compares it with a raw pixel value, palette index or palette
    // colour depending on the loop, while keyToAlpha treats it as 0xRRGGBB.
    uint32_t key;
    int dither;

    int srcBytes, dstBytes, alphaBytes;
    Channel s[4], d[4], alphaRed;
    bool dstHasAlpha, srcHasAlpha, fromSourceAlpha, fromAlphaImage;
    // The key's red, green and blue reduced to the source channel widths, so that they compare
    // directly with extracted raw values.
    uint32_t keyChan[3];
    uint32_t dstSpare;

    uint8_t* DstPixel(int i, int row) const {
        // Mirroring only changes the destination column: with width 4, source column 0 lands on
        // dstX + 3 and column 3 on dstX. The offsets are computed in 64 bits so that row times
        // pitch cannot overflow an int.
        int x = mirror ? dstX + (width - 1 - i) : dstX + i;
        return dst + int64_t(dstY + row) * dstPitch + int64_t(x) * dstBytes;
    }
    const uint8_t* SrcRow(int row) const { return src + int64_t(r.top + row) * srcPitch + int64_t(r.left) * srcBytes; }
    uint32_t SourceValue(const uint8_t* p) const {
        return srcBytes == 1 ? PaletteColor(sf, *p) : ReadValue(p, srcBytes);
    }
};

// Derives channels, sizes and effective flags from the caller's input. It has to run before
// DstPixel, SrcRow or any loop, since they read width, srcBytes and dstBytes set here.
void Prepare(Blit& b) {
    b.width = b.r.right - b.r.left;
    b.height = b.r.bottom - b.r.top;
    b.srcBytes = b.sf->bytesPerPixel;
    b.dstBytes = b.df->bytesPerPixel;
    b.alphaBytes = b.alphaFormat.bytesPerPixel;
    const ColorFormatData* f = b.sf;
    b.s[0] = ChannelOf(f->redMask, f->redShift, f->redWidth);
    b.s[1] = ChannelOf(f->greenMask, f->greenShift, f->greenWidth);
    b.s[2] = ChannelOf(f->blueMask, f->blueShift, f->blueWidth);
    b.s[3] = ChannelOf(f->alphaMask, f->alphaShift, f->alphaWidth);
    f = b.df;
    b.d[0] = ChannelOf(f->redMask, f->redShift, f->redWidth);
    b.d[1] = ChannelOf(f->greenMask, f->greenShift, f->greenWidth);
    b.d[2] = ChannelOf(f->blueMask, f->blueShift, f->blueWidth);
    b.d[3] = ChannelOf(f->alphaMask, f->alphaShift, f->alphaWidth);
    b.alphaRed = ChannelOf(b.alphaFormat.redMask, b.alphaFormat.redShift, b.alphaFormat.redWidth);
    b.dstHasAlpha = b.d[3].width > 0;
    b.srcHasAlpha = b.s[3].width > 0;
    b.fromSourceAlpha = b.dstHasAlpha && (b.alpha != nullptr || b.srcHasAlpha);
    // The source's own alpha wins over a separate alpha image, so the image is read only when the
    // source has no alpha channel.
    b.fromAlphaImage = b.dstHasAlpha && b.alpha != nullptr && !b.srcHasAlpha;
    // Key-to-alpha survives only when the destination has alpha and nothing else supplies it.
    // Later code relies on this: when the flag is still set, the source has no alpha and no alpha
    // image was passed.
    if (b.fromSourceAlpha || !b.dstHasAlpha || b.alphaFromRed) b.keyToAlpha = false;
    // Mirroring cancels key skipping, so the loops do not meet both at once.
    if (b.mirror) b.skipKey = false;
    // Takes red, green and blue from bits 16, 8 and 0 of the key. Narrowing makes close colours
    // equal: for a 5-bit channel both 0xF8 and 0xFF become 31.
    for (int i = 0; i < 3; ++i) b.keyChan[i] = Widen((b.key >> (16 - 8 * i)) & 255, 8, b.s[i].width);
    // Destination bits that belong to no channel are written as ones, but only for 2- and 4-byte
    // pixels.
    b.dstSpare = (b.dstBytes == 2 || b.dstBytes == 4) ? b.df->spareMask : 0;
}

// ---------------------------------------------------------------- general rule

struct DitherState {
    // The rounding remainder carried from pixel to pixel, one for each colour channel.
    uint32_t sum[3];
};

// Computes one destination pixel from a source value, and defines the result the fast loops must
// reproduce. For palette sources value is already the palette colour. Unreduced channels stay in
// raw because the key test and alpha-from-red need them after c has been narrowed or blackened.
uint32_t GeneralPixel(const Blit& b, uint32_t value, uint32_t alphaValue, int x, int y, DitherState* ds) {
    uint32_t c[3], raw[3];
    for (int i = 0; i < 3; ++i) {
        raw[i] = Extract(value, b.s[i]);
        int sw = b.s[i].width, dw = b.d[i].width;
        uint32_t v = Widen(raw[i], sw, dw);
        // Dithering matters only where bits are lost; equal or wider channels are exact already.
        if (b.dither != kDitherNone && dw > 0 && dw < sw) {
            int dropped = sw - dw;
            uint64_t bits = raw[i] & Max(dropped);
            bool up;
            if (b.dither == kDitherOrdered) {
                // Rounds up when the dropped bits exceed the scaled threshold. From 8 to 5 bits
                // three are dropped, so matrix entry 8 gives (8 << 3) >> 4 = 4 and dropped values
                // 5 to 7 round up. Entry 0 rounds up anything nonzero.
                up = bits > ((uint64_t(kOrderedMatrix[y & 3][x & 3]) << dropped) >> 4);
            } else {
                // Adds the dropped bits to the carried remainder and rounds up on overflow. With
                // three bits dropped and 5 lost at each pixel, the sums are 5 (no), 10 (up, keeps
                // 2), then 7 (no).
                uint64_t sum = uint64_t(ds->sum[i]) + bits;
                up = sum > Max(dropped);
                ds->sum[i] = uint32_t(sum & Max(dropped));
            }
            // A channel already at its maximum stays there; adding one would carry past its width
            // and be cut to 0 by the mask below.
            if (up && v < Max(dw)) ++v;
        }
        c[i] = v;
    }
    uint32_t a = 0;
    if (b.dstHasAlpha) {
        int dw = b.d[3].width;
        // Alpha comes from the first source that applies: the alpha image's red channel, the key
        // test, the source's alpha, or full. The fast loops keep the same precedence.
        if (b.fromAlphaImage) {
            a = Widen(Extract(alphaValue, b.alphaRed), b.alphaRed.width, dw);
        } else if (b.keyToAlpha) {
            bool keyed = raw[0] == b.keyChan[0] && raw[1] == b.keyChan[1] && raw[2] == b.keyChan[2];
            a = keyed ? 0 : Max(dw);
        } else if (b.srcHasAlpha) {
            a = Widen(Extract(value, b.s[3]), b.s[3].width, dw);
        } else {
            a = Max(dw);
        }
        // Overrides whichever alpha was chosen above, and uses the raw red, so it still works when
        // the colours are set to black.
        if (b.alphaFromRed) a = Widen(raw[0], b.s[0].width, dw);
    }
    // Blackening comes after alpha has been settled, so it changes the colour channels only.
    if (b.black) c[0] = c[1] = c[2] = 0;
    uint32_t out = b.dstSpare;
    for (int i = 0; i < 3; ++i)
        if (b.d[i].mask) out |= (c[i] << b.d[i].shift) & b.d[i].mask;
    if (b.dstHasAlpha) out |= (a << b.d[3].shift) & b.d[3].mask;
    return out;
}

void GeneralLoop(const Blit& b) {
    // Declared outside both loops, so the diffusion remainder runs on from the end of one row into
    // the next.
    DitherState ds = {};
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        // The alpha image is addressed with the same rectangle as the source, so it must cover
        // those coordinates too.
        const uint8_t* ap =
            b.alpha ? b.alpha + int64_t(b.r.top + y) * b.alphaPitch + int64_t(b.r.left) * b.alphaBytes : nullptr;
        for (int x = 0; x < b.width; ++x, s += b.srcBytes) {
            uint32_t value = b.SourceValue(s);
            // Compares the whole value, alpha and spare bits included; for a palette source it is
            // the palette colour that is compared. A skipped pixel leaves the destination as it
            // was and adds nothing to the dither remainder.
            if (b.skipKey && value == b.key) continue;
            uint32_t av = 0;
            // With no alpha format alphaBytes is 0, so nothing is read; av stays 0 and the pixel
            // ends up with alpha 0.
            if (b.fromAlphaImage && b.alphaBytes > 0) {
                const uint8_t* q = ap + int64_t(x) * b.alphaBytes;
                av = b.alphaBytes == 1 ? PaletteColor(&b.alphaFormat, *q) : ReadValue(q, b.alphaBytes);
            }
            WriteValue(b.DstPixel(x, y), b.dstBytes, GeneralPixel(b, value, av, x, y, &ds));
        }
    }
}

// ---------------------------------------------------------------- special cases

int RemapPalette(const Blit& b) {
    // Translates each of the 256 possible indices once through GetColorInFormat, so the pixel loop
    // is a plain lookup and no index can fall outside the map.
    uint8_t map[256];
    for (int i = 0; i < 256; ++i) {
        const PaletteEntry& e = b.sf->palette[i];
        map[i] = uint8_t(GetColorInFormat(b.df, e.red, e.green, e.blue, 0));
    }
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        for (int x = 0; x < b.width; ++x) {
            // Here the key is a palette index in the low byte of the key value, not a colour as in
            // GeneralLoop.
            if (b.skipKey && s[x] == (b.key & 0xFF)) continue;
            *b.DstPixel(x, y) = map[s[x]];
        }
    }
    return 0;
}

int ToPaletteDestination(const Blit& b) {
    uint32_t lastValue = 0, lastIndex = 0;
    // Marks the cached pair as valid. Without it a first pixel of value 0 would match the initial
    // lastValue and take index 0 without a lookup.
    bool haveLast = false;
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        for (int x = 0; x < b.width; ++x, s += b.srcBytes) {
            uint32_t value = ReadValue(s, b.srcBytes);
            if (b.skipKey && value == b.key) continue;
            // Runs of equal pixels cost one GetColorInFormat call. The cache carries over from row
            // to row, which is fine because the index depends only on the value.
            if (!haveLast || value != lastValue) {
                int ch[4];
                for (int i = 0; i < 4; ++i) ch[i] = int(Widen(Extract(value, b.s[i]), b.s[i].width, 8));
                lastIndex = GetColorInFormat(b.df, ch[0], ch[1], ch[2], ch[3]);
                lastValue = value;
                haveLast = true;
            }
            *b.DstPixel(x, y) = uint8_t(lastIndex);
        }
    }
    return 0;
}

// Copies palette indices unchanged and returns the highest one found in the rectangle. That makes
// a positive result of the conversion possible, so callers must not take nonzero for failure.
int CopyIndices(const Blit& b) {
    int highest = 0;
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        if (!b.mirror) {
            std::memcpy(b.DstPixel(0, y), s, size_t(b.width));
        } else {
            for (int x = 0; x < b.width; ++x) *b.DstPixel(x, y) = s[x];
        }
        for (int x = 0; x < b.width; ++x)
            if (s[x] > highest) highest = s[x];
    }
    return highest;
}

int CopySameFormat(const Blit& b) {
    // Cuts the key to the pixel depth: a 16-bit pixel reads as at most 0xFFFF, so a key with
    // higher bits set could otherwise not match. For 1-byte pixels the comparison is with the
    // index.
    uint32_t key = b.key & Max(b.sf->colorBitDepth);
    size_t rowBytes = size_t(b.width) * b.srcBytes;
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        if (!b.mirror && !b.skipKey) {
            // Whole rows are copied bit for bit, spare bits included. memmove also allows source
            // and destination to overlap within a row.
            std::memmove(b.DstPixel(0, y), s, rowBytes);
            continue;
        }
        for (int x = 0; x < b.width; ++x, s += b.srcBytes) {
            if (b.skipKey && ReadValue(s, b.srcBytes) == key) continue;
            std::memcpy(b.DstPixel(x, y), s, size_t(b.srcBytes));
        }
    }
    return 0;
}

// Handles formats whose colour masks agree, so colour bits pass through unchanged and only alpha
// is decided: 0 where the colour equals the key, all ones elsewhere. Because the key is packed
// once into the destination layout, each pixel needs a single comparison.
int KeyToAlphaSameColors(const Blit& b) {
    uint32_t colorMask = b.df->redMask | b.df->greenMask | b.df->blueMask;
    uint32_t packed = GetColorInFormat(b.df, int(b.key >> 16) & 255, int(b.key >> 8) & 255, int(b.key) & 255, 255);
    // The key was packed with alpha 255; the mask removes it so that colour bits alone are
    // compared.
    uint32_t keyColor = packed & colorMask;
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        for (int x = 0; x < b.width; ++x, s += b.srcBytes) {
            uint32_t value = ReadValue(s, b.srcBytes);
            if (b.skipKey && value == b.key) continue;
            uint32_t color = value & colorMask;
            uint32_t out = color | b.dstSpare | (color == keyColor ? 0 : b.df->alphaMask);
            WriteValue(b.DstPixel(x, y), b.dstBytes, out);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- fast loops

// Palette sources: the general rule once per index, then one lookup a pixel.
void PaletteLookupLoop(const Blit& b) {
    uint32_t table[256];
    bool skip[256];
    // Only fills the parameter. FastLoop admits neither dithering nor an alpha image, so position,
    // remainder and alpha value do not affect the result and one table entry holds for every pixel
    // with that index.
    DitherState ds = {};
    for (int i = 0; i < 256; ++i) {
        uint32_t value = PaletteColor(b.sf, uint8_t(i));
        // The test is on the palette colour, so all indices that share the key colour are skipped,
        // as in GeneralLoop.
        skip[i] = b.skipKey && value == b.key;
        table[i] = GeneralPixel(b, value, 0, 0, 0, &ds);
    }
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        if (b.dstBytes == 2 && !b.skipKey && !b.mirror) {
            uint8_t* d = b.DstPixel(0, y);
            for (int x = 0; x < b.width; ++x) {
                uint16_t v = uint16_t(table[s[x]]);
                std::memcpy(d + 2 * x, &v, 2);
            }
            continue;
        }
        if (b.dstBytes == 4 && !b.skipKey && !b.mirror) {
            uint8_t* d = b.DstPixel(0, y);
            for (int x = 0; x < b.width; ++x) std::memcpy(d + 4 * x, &table[s[x]], 4);
            continue;
        }
        // Serves 3-byte destinations, mirroring and key skipping, which the two direct paths above
        // leave out.
        for (int x = 0; x < b.width; ++x)
            if (!skip[s[x]]) WriteValue(b.DstPixel(x, y), b.dstBytes, table[s[x]]);
    }
}

// Direct sources with channels of at most 8 bits: one table per channel.
struct ChannelTables {
    // Entries are already shifted and masked into destination position, so a pixel is put together
    // by OR-ing one entry from each table.
    uint32_t red[256], green[256], blue[256], alpha[256];
};

template <int SrcBytes, int DstBytes>
void ChannelLookupRows(const Blit& b, const ChannelTables& t, uint32_t keyMask, uint32_t keyRaw,
                       uint32_t keyedAlpha, uint32_t fullAlpha, const Channel& alphaSource, bool useAlphaTable) {
    // An absent channel has mask 0 and reads entry 0, which holds 0.
    const uint32_t rm = b.s[0].mask, gm = b.s[1].mask, bm = b.s[2].mask, am = alphaSource.mask;
    const int rs = b.s[0].shift, gs = b.s[1].shift, bs = b.s[2].shift, as = alphaSource.shift;
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        uint8_t* d = b.DstPixel(0, y);
        // DstPixel(0, y) already gives the rightmost pixel when mirrored, so the pointer then
        // walks backwards.
        int step = b.mirror ? -DstBytes : DstBytes;
        for (int x = 0; x < b.width; ++x, s += SrcBytes, d += step) {
            uint32_t v = ReadValue(s, SrcBytes);
            if (b.skipKey && v == b.key) continue;
            // The tables are indexed with raw channel bits, while the key test below looks at v
            // itself. Tables zeroed for blackening therefore do not disturb the alpha decision.
            uint32_t out = t.red[(v & rm) >> rs] | t.green[(v & gm) >> gs] | t.blue[(v & bm) >> bs] | b.dstSpare;
            if (useAlphaTable)
                out |= t.alpha[(v & am) >> as];
            else if (keyMask)
                out |= (v & keyMask) == keyRaw ? keyedAlpha : fullAlpha;
            else
                out |= fullAlpha;
            if constexpr (DstBytes == 4) {
                std::memcpy(d, &out, 4);
            } else if constexpr (DstBytes == 2) {
                uint16_t o = uint16_t(out);
                std::memcpy(d, &o, 2);
            } else {
                WriteValue(d, DstBytes, out);
            }
        }
    }
}

// Returns false, before touching the destination, when the formats do not suit the tables; the
// caller can then still run GeneralLoop from the start.
bool ChannelLookupLoop(const Blit& b) {
    if (b.srcBytes < 2) return false;
    // Each channel value must index a 256-entry table (masks may have gaps),
    // and the key test below needs channels that do not share bits.
    uint32_t seen = 0;
    for (int i = 0; i < 4; ++i) {
        // A 10-bit channel, for example, reaches 1023 and would read past the end of its table.
        if (b.s[i].mask && (b.s[i].mask >> b.s[i].shift) > 255) return false;
        if (seen & b.s[i].mask) return false;
        seen |= b.s[i].mask;
    }
    // One set of tables per thread, refilled on each call. The alpha table is filled only when
    // useAlphaTable is set and may hold old values otherwise; the row loop does not read it then.
    static thread_local ChannelTables t;
    auto fill = [&](uint32_t* table, int i) {
        // For green going from 5 bits to a 6-bit field at bit 5, v = 31 widens to 63 and is stored
        // as 0x7E0. Blackened or absent destination channels store 0.
        for (uint32_t v = 0; v < 256; ++v)
            table[v] = b.black || !b.d[i].mask ? 0 : (Widen(v, b.s[i].width, b.d[i].width) << b.d[i].shift) & b.d[i].mask;
    };
    fill(t.red, 0);
    fill(t.green, 1);
    fill(t.blue, 2);
    uint32_t keyMask = 0, keyRaw = 0, fullAlpha = 0;
    Channel alphaSource = b.s[3];
    bool useAlphaTable = false;
    if (b.dstHasAlpha) {
        fullAlpha = b.d[3].mask;
        int dw = b.d[3].width;
        // Tested first because alpha-from-red overrides the other alpha sources in GeneralPixel.
        if (b.alphaFromRed) {
            alphaSource = b.s[0];
            useAlphaTable = true;
        } else if (b.keyToAlpha) {
            // Packs the narrowed key channels at their source positions, so one masked comparison
            // replaces three. An absent channel adds nothing to either word and so matches every
            // pixel, just as 0 equals 0 in the general rule.
            for (int i = 0; i < 3; ++i) {
                keyMask |= b.s[i].mask;
                keyRaw |= (b.keyChan[i] << b.s[i].shift) & b.s[i].mask;
            }
            // A format whose key channels are all absent keys every pixel.
            if (!keyMask) fullAlpha = 0;
        } else if (b.srcHasAlpha) {
            useAlphaTable = true;
        }
        if (useAlphaTable)
            for (uint32_t v = 0; v < 256; ++v)
                t.alpha[v] = (Widen(v, alphaSource.width, dw) << b.d[3].shift) & b.d[3].mask;
    }
    // Both byte counts in one number, unique because dstBytes is below 8: 4 to 2 bytes is 34, 3 to
    // 4 bytes is 28. Sizes become template arguments, so the size tests in the row loop are
    // settled at compile time.
    int key = b.srcBytes * 8 + b.dstBytes;
    switch (key) {
#define PUSHER_CASE(S, D)                                                                         \
    case S * 8 + D:                                                                               \
        ChannelLookupRows<S, D>(b, t, keyMask, keyRaw, 0, fullAlpha, alphaSource, useAlphaTable); \
        return true;
        // clang-format off
        PUSHER_CASE(2, 1) PUSHER_CASE(2, 2) PUSHER_CASE(2, 3) PUSHER_CASE(2, 4)
        PUSHER_CASE(3, 1) PUSHER_CASE(3, 2) PUSHER_CASE(3, 3) PUSHER_CASE(3, 4)
        PUSHER_CASE(4, 1) PUSHER_CASE(4, 2) PUSHER_CASE(4, 3) PUSHER_CASE(4, 4)
        // clang-format on
#undef PUSHER_CASE
    }
    return false;
}

bool IsStandardRgb8(const ColorFormatData* f) {
    return f->redMask == 0xFF0000 && f->greenMask == 0xFF00 && f->blueMask == 0xFF;
}

// 24/32-bit 8:8:8 sources to 32-bit 8:8:8 destinations without keys or
// alpha sources other than full: a byte shuffle.
bool Rgb8ToRgb32Loop(const Blit& b) {
    if ((b.srcBytes != 3 && b.srcBytes != 4) || b.dstBytes != 4 || !IsStandardRgb8(b.sf) || !IsStandardRgb8(b.df))
        return false;
    // These options need a decision for each pixel or a different direction. Source alpha is
    // refused only when the destination would have to receive it.
    if (b.black || b.skipKey || b.mirror || b.keyToAlpha || b.alphaFromRed || (b.dstHasAlpha && b.srcHasAlpha))
        return false;
    // The same for every pixel: spare bits, plus full alpha if the destination has that channel.
    uint32_t fill = b.dstSpare | (b.dstHasAlpha ? b.df->alphaMask : 0);
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        uint8_t* d = b.DstPixel(0, y);
        if (b.srcBytes == 3) {
            for (int x = 0; x < b.width; ++x, s += 3) {
                uint32_t v = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | fill;
                std::memcpy(d + 4 * x, &v, 4);
            }
        } else {
            for (int x = 0; x < b.width; ++x, s += 4) {
                uint32_t v;
                std::memcpy(&v, s, 4);
                // Clears the source's top byte, which may hold alpha or unused bits, so that only
                // fill decides the destination's top byte.
                v = (v & 0xFFFFFF) | fill;
                std::memcpy(d + 4 * x, &v, 4);
            }
        }
    }
    return true;
}

// 32-bit 8:8:8 sources to 16-bit destinations of at most 8 bits a channel:
// dropping low bits is one shift and one mask per channel.
bool Rgb32To16Loop(const Blit& b) {
    if (b.srcBytes != 4 || b.dstBytes != 2 || !IsStandardRgb8(b.sf)) return false;
    // The shifts below assume 8-bit source channels, so source alpha must be the top byte or
    // absent.
    if (b.sf->alphaMask != 0 && b.sf->alphaMask != 0xFF000000u) return false;
    if (b.black || b.skipKey || b.mirror || b.keyToAlpha || b.alphaFromRed) return false;
    int k[4];
    uint32_t m[4] = {0, 0, 0, 0};
    int channels = b.dstHasAlpha && b.srcHasAlpha ? 4 : 3;
    for (int i = 0; i < channels; ++i) {
        if (!b.d[i].mask || b.d[i].width > 8) return false;
        // The net right shift that lines up the top bit of both channels. For 5:6:5 red at bit 11
        // it is 16 + 8 - 5 - 11 = 8, for green 8 + 8 - 6 - 5 = 5, for blue 0 + 8 - 5 - 0 = 3.
        k[i] = b.s[i].shift + 8 - b.d[i].width - b.d[i].shift;
        // A destination channel that lies higher than its source would need a left shift, such as
        // blue placed at bit 11: 0 + 8 - 5 - 11 = -8. Those layouts are left to ChannelLookupLoop.
        if (k[i] < 0) return false;
        m[i] = b.d[i].mask;
    }
    // A zero mask makes the fourth term of the pixel expression vanish, so one loop serves both
    // cases.
    if (channels == 3) {
        k[3] = 0;
        m[3] = 0;
    }
    uint32_t fill = b.dstSpare | (b.dstHasAlpha && !b.srcHasAlpha ? b.d[3].mask : 0);
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        uint16_t* d = reinterpret_cast<uint16_t*>(b.DstPixel(0, y));
        // Checked for each row because an odd pitch changes the alignment from one row to the
        // next.
        bool aligned = (reinterpret_cast<uintptr_t>(d) & 1) == 0;
        for (int x = 0; x < b.width; ++x) {
            uint32_t p;
            std::memcpy(&p, s + 4 * x, 4);
            uint16_t out = uint16_t(((p >> k[0]) & m[0]) | ((p >> k[1]) & m[1]) | ((p >> k[2]) & m[2]) |
                                    ((p >> k[3]) & m[3]) | fill);
            if (aligned)
                d[x] = out;
            else
                std::memcpy(reinterpret_cast<uint8_t*>(d) + 2 * x, &out, 2);
        }
    }
    return true;
}

// The frequent pairs between the 32/24-bit 8:8:8 formats and the 16-bit ones
// (and between the two 15/16-bit colour layouts), with every channel layout
// known at compile time so that the general rule's widening becomes a few
// shifts and constant divisions the compiler vectorises.
struct FixedFormat {
    uint32_t masks[4];  // red, green, blue, alpha
    // Bits OR-ed into every written pixel because no channel uses them.
    uint32_t spare;
    int bytes;
};

constexpr FixedFormat kFixedXrgb8 = {{0xFF0000, 0xFF00, 0xFF, 0}, 0xFF000000, 4};
constexpr FixedFormat kFixedArgb8 = {{0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0, 4};
constexpr FixedFormat kFixedRgb24 = {{0xFF0000, 0xFF00, 0xFF, 0}, 0, 3};
constexpr FixedFormat kFixedR5G6B5 = {{0xF800, 0x7E0, 0x1F, 0}, 0, 2};
constexpr FixedFormat kFixedX1R5G5B5 = {{0x7C00, 0x3E0, 0x1F, 0}, 0x8000, 2};
constexpr FixedFormat kFixedA1R5G5B5 = {{0x7C00, 0x3E0, 0x1F, 0x8000}, 0, 2};
constexpr FixedFormat kFixedA4R4G4B4 = {{0xF00, 0xF0, 0xF, 0xF000}, 0, 2};

constexpr int LowBit(uint32_t mask) {
    // A zero mask gives 0; the mask test in the loop is what ends it in that case.
    int s = 0;
    while (mask && !(mask & (uint32_t(1) << s))) ++s;
    return s;
}
constexpr int BitCount(uint32_t mask) {
    int n = 0;
    // Each step clears the lowest set bit. For mask 0x7E0, LowBit gives 5 and BitCount gives 6,
    // the shift and width of that channel.
    for (; mask; mask &= mask - 1) ++n;
    return n;
}

// x / (2^k - 1) as (x + (x >> k) + 1) >> k: true when that is exact for
// every x up to top.
constexpr bool ShiftDivisionExact(int k, uint32_t top) {
    // Tries every x during compilation, so the shortcut is used only where it is proven. For k =
    // 5, x = 217: (217 + 6 + 1) >> 5 = 7, which equals 217 / 31.
    for (uint32_t x = 0; x <= top; ++x)
        if (((x + (x >> k) + 1) >> k) != x / ((uint32_t(1) << k) - 1)) return false;
    return true;
}

// Widen() with both widths known; the division by 2^SW - 1 becomes shifts
// and adds that the compiler vectorises.
template <int SW, int DW>
inline uint32_t WidenFixed(uint32_t v) {
    if constexpr (DW <= SW) {
        return v >> (SW - DW);
    } else {
        constexpr int n = DW - SW;
        constexpr uint32_t scale = (uint32_t(1) << n) - 1, divisor = (uint32_t(1) << SW) - 1;
        // When the divisor divides evenly, a multiplication is enough. From 4 to 8 bits both scale
        // and divisor are 15, so 0xA becomes 0xA0 + 0xA = 0xAA.
        if constexpr (scale % divisor == 0) {
            return (v << n) + v * (scale / divisor);
        } else if constexpr (ShiftDivisionExact(SW, divisor * scale)) {
            // From 5 to 8 bits with v = 16, x is 112 and (112 + 3 + 1) >> 5 = 3, so the result is
            // 131, the same as Widen gives. The largest x is divisor * scale, which is the bound
            // checked above.
            uint32_t x = (v << n) - v;  // v * scale
            return (v << n) + ((x + (x >> SW) + 1) >> SW);
        } else {
            return (v << n) + v * scale / divisor;
        }
    }
}

template <const FixedFormat& S, const FixedFormat& D, int C>
inline uint32_t FixedChannel(uint32_t p) {
    constexpr uint32_t sm = S.masks[C], dm = D.masks[C];
    constexpr int ss = LowBit(sm), sw = BitCount(sm), ds = LowBit(dm), dw = BitCount(dm);
    // Extracts, widens and places channel C, with shifts and widths taken from the masks at
    // compile time. The channel must exist in the source: a source width of 0 would make the
    // divisor in WidenFixed 0.
    return WidenFixed<sw, dw>((p & sm) >> ss) << ds;
}

#if defined(__GNUC__)
// The row body has to be inlined into its wrapper to be compiled for that wrapper's instruction
// set; as a separate function it would use the default one.
#define PUSHER_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define PUSHER_ALWAYS_INLINE inline
#endif

template <const FixedFormat& S, const FixedFormat& D>
PUSHER_ALWAYS_INLINE void FixedPairRowsBody(const Blit& b, uint32_t keyRaw) {
    constexpr uint32_t srcColor = S.masks[0] | S.masks[1] | S.masks[2];
    constexpr uint32_t dstAlpha = D.masks[3];
    // Channel 3 is converted only when both formats have it, which also keeps FixedChannel from
    // being built for an absent source channel.
    constexpr bool alphaFromSource = dstAlpha != 0 && S.masks[3] != 0;
    const bool keyed = dstAlpha != 0 && b.keyToAlpha;
    using SrcT = std::conditional_t<S.bytes == 4, uint32_t, uint16_t>;
    using DstT = std::conditional_t<D.bytes == 4, uint32_t, uint16_t>;
    for (int y = 0; y < b.height; ++y) {
        // __restrict promises the compiler that source and destination do not overlap, so an
        // in-place conversion must not come through here.
        const uint8_t* __restrict s = b.SrcRow(y);
        uint8_t* __restrict d = b.DstPixel(0, y);
        const int width = b.width;
        for (int x = 0; x < width; ++x) {
            uint32_t p;
            if constexpr (S.bytes == 3) {
                const uint8_t* q = s + 3 * x;
                p = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16;
            } else {
                SrcT sv;
                std::memcpy(&sv, s + x * sizeof(SrcT), sizeof(SrcT));
                p = sv;
            }
            uint32_t out = D.spare | FixedChannel<S, D, 0>(p) | FixedChannel<S, D, 1>(p) | FixedChannel<S, D, 2>(p);
            if constexpr (alphaFromSource) {
                out |= FixedChannel<S, D, 3>(p);
            } else if constexpr (dstAlpha != 0) {
                // Only colour bits are compared, so spare bits in the source cannot spoil a key
                // match. Without key-to-alpha each pixel gets full alpha.
                out |= (keyed && (p & srcColor) == keyRaw) ? 0 : dstAlpha;
            }
            DstT dv = DstT(out);
            std::memcpy(d + x * sizeof(DstT), &dv, sizeof(DstT));
        }
    }
}

template <const FixedFormat& S, const FixedFormat& D>
void FixedPairRowsPlain(const Blit& b, uint32_t keyRaw) {
    FixedPairRowsBody<S, D>(b, keyRaw);
}

// The same loops compiled for AVX2, taken at run time where the processor has
// it: the compiler vectorises them twice as wide.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
template <const FixedFormat& S, const FixedFormat& D>
__attribute__((target("avx2"))) void FixedPairRowsAvx2(const Blit& b, uint32_t keyRaw) {
    FixedPairRowsBody<S, D>(b, keyRaw);
}
// Asks the processor once; the static local keeps the answer, and its initialisation is
// thread-safe in C++.
bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
template <const FixedFormat& S, const FixedFormat& D>
void FixedPairRows(const Blit& b, uint32_t keyRaw) {
    if (HasAvx2())
        FixedPairRowsAvx2<S, D>(b, keyRaw);
    else
        FixedPairRowsPlain<S, D>(b, keyRaw);
}
#else
template <const FixedFormat& S, const FixedFormat& D>
void FixedPairRows(const Blit& b, uint32_t keyRaw) {
    FixedPairRowsPlain<S, D>(b, keyRaw);
}
#endif

bool Matches(const ColorFormatData* f, const FixedFormat& k) {
    // The whole layout must agree, because the row loops use the compile-time masks and do not
    // look at the runtime format again.
    return f->bytesPerPixel == k.bytes && f->colorBitDepth == k.bytes * 8 && f->redMask == k.masks[0] &&
           f->greenMask == k.masks[1] && f->blueMask == k.masks[2] && f->alphaMask == k.masks[3] &&
           f->compression == kCompressionNone;
}

bool FixedPairLoop(const Blit& b) {
    // The fixed rows know nothing of these options. Key-to-alpha is absent from the list because
    // FixedPairRowsBody handles it.
    if (b.black || b.skipKey || b.mirror || b.alphaFromRed) return false;
    uint32_t keyRaw = 0;
    // The key at its source bit positions, ready to compare with the masked source pixel.
    for (int i = 0; i < 3; ++i) keyRaw |= (b.keyChan[i] << b.s[i].shift) & b.s[i].mask;
#define PUSHER_PAIR(S, D)                       \
    if (Matches(b.sf, S) && Matches(b.df, D)) { \
        FixedPairRows<S, D>(b, keyRaw);         \
        return true;                            \
    }
    // 32-bit and 24-bit to 16-bit.
    PUSHER_PAIR(kFixedXrgb8, kFixedR5G6B5)
    PUSHER_PAIR(kFixedXrgb8, kFixedX1R5G5B5)
    PUSHER_PAIR(kFixedXrgb8, kFixedA1R5G5B5)
    PUSHER_PAIR(kFixedXrgb8, kFixedA4R4G4B4)
    PUSHER_PAIR(kFixedArgb8, kFixedR5G6B5)
    PUSHER_PAIR(kFixedArgb8, kFixedX1R5G5B5)
    PUSHER_PAIR(kFixedArgb8, kFixedA1R5G5B5)
    PUSHER_PAIR(kFixedArgb8, kFixedA4R4G4B4)
    PUSHER_PAIR(kFixedRgb24, kFixedR5G6B5)
    PUSHER_PAIR(kFixedRgb24, kFixedX1R5G5B5)
    PUSHER_PAIR(kFixedRgb24, kFixedA1R5G5B5)
    PUSHER_PAIR(kFixedRgb24, kFixedA4R4G4B4)
    // 16-bit to 32-bit.
    PUSHER_PAIR(kFixedR5G6B5, kFixedXrgb8)
    PUSHER_PAIR(kFixedR5G6B5, kFixedArgb8)
    PUSHER_PAIR(kFixedX1R5G5B5, kFixedXrgb8)
    PUSHER_PAIR(kFixedX1R5G5B5, kFixedArgb8)
    PUSHER_PAIR(kFixedA1R5G5B5, kFixedXrgb8)
    PUSHER_PAIR(kFixedA1R5G5B5, kFixedArgb8)
    PUSHER_PAIR(kFixedA4R4G4B4, kFixedXrgb8)
    PUSHER_PAIR(kFixedA4R4G4B4, kFixedArgb8)
    // Between the 16-bit colour layouts.
    PUSHER_PAIR(kFixedR5G6B5, kFixedX1R5G5B5)
    PUSHER_PAIR(kFixedR5G6B5, kFixedA1R5G5B5)
    PUSHER_PAIR(kFixedX1R5G5B5, kFixedR5G6B5)
#undef PUSHER_PAIR
    return false;
}

// Picks a table or fixed loop and returns true once the whole rectangle is done. False means
// nothing has been written, so Run can fall back to GeneralLoop.
bool FastLoop(const Blit& b) {
    // Dithering depends on position or on earlier pixels, and an alpha image needs a second read
    // per pixel; the fast loops have neither.
    if (b.dither != kDitherNone || b.fromAlphaImage || b.dstBytes < 1 || b.dstBytes > 4) return false;
    if (b.srcBytes == 1) {
        if (b.dstBytes < 2) return false;
        PaletteLookupLoop(b);
        return true;
    }
    if (b.srcBytes < 2 || b.srcBytes > 4) return false;
    // Goes from the narrowest loop to the widest. Each one checks its conditions before its first
    // write, so a refusal leaves the next one a clean start.
    if (FixedPairLoop(b) || Rgb8ToRgb32Loop(b) || Rgb32To16Loop(b)) return true;
    return ChannelLookupLoop(b);
}

// Chooses the first special case that fits, then a fast loop, then the general rule. Returns -1
// for an empty or inverted rectangle, the highest index from CopyIndices, and 0 otherwise. The
// order matters, since several conditions overlap.
int Run(Blit& b, bool allowFast) {
    Prepare(b);
    if (b.width <= 0 || b.height <= 0) return -1;
    bool sameDepth = b.sf->colorBitDepth == b.df->colorBitDepth;
    bool sameColors = b.sf->redMask == b.df->redMask && b.sf->greenMask == b.df->greenMask &&
                      b.sf->blueMask == b.df->blueMask;
    // Remapping is worthwhile only if the palettes differ; equal ones fall through to the plain
    // index copies below.
    if (b.remap && b.srcBytes == 1 && b.dstBytes == 1 &&
        std::memcmp(b.sf->palette, b.df->palette, sizeof(b.sf->palette)) != 0)
        return RemapPalette(b);
    // Colour pixels going to palette indices need a colour lookup, which the channel arithmetic of
    // the general rule does not do. Dithering is not applied on this path.
    if (b.dstBytes == 1 && b.srcBytes >= 2 && b.srcBytes <= 4 && !b.black && !b.alphaFromRed)
        return ToPaletteDestination(b);
    if (b.srcBytes == 1 && b.dstBytes == 1 && !b.black && !b.skipKey) return CopyIndices(b);
    // Requires that no option changes pixel contents. Mirroring and key skipping are allowed
    // because CopySameFormat handles both.
    if (sameDepth && sameColors && b.sf->alphaMask == b.df->alphaMask && !b.keyToAlpha && !b.alpha && !b.black &&
        !b.alphaFromRed)
        return CopySameFormat(b);
    // Reads flags as adjusted by Prepare, so the source is known to have no alpha channel here.
    if (b.keyToAlpha && sameDepth && sameColors && b.srcBytes >= 2) return KeyToAlphaSameColors(b);
    if (!(allowFast && FastLoop(b))) GeneralLoop(b);
    return 0;
}

int Dispatch(bool allowFast, void* dstPixels, int dstPitch, const ColorFormatData* dstFormat, const void* srcPixels,
             int srcPitch, const ColorFormatData* srcFormat, const void* alphaPixels, int alphaPitch,
             const ColorFormatData* alphaFormat, int dstX, int dstY, const IntRect* srcRect, int mirror,
             int keyToAlpha, uint32_t keyColor, int dither, int colorToBlack, int alphaFromRed, int skipKey,
             int paletteRemap) {
    if (!srcRect || !dstFormat || !srcFormat) return -1;
    // Kept per thread and reused, so it still holds the previous call's values on entry. Every
    // field has to be set here or in Prepare; a new one that is set in neither would leak from one
    // conversion into the next.
    static thread_local Blit b;
    b.dst = static_cast<uint8_t*>(dstPixels);
    b.dstPitch = dstPitch;
    b.df = dstFormat;
    b.src = static_cast<const uint8_t*>(srcPixels);
    b.srcPitch = srcPitch;
    b.sf = srcFormat;
    b.alpha = static_cast<const uint8_t*>(alphaPixels);
    b.alphaPitch = alphaPitch;
    // The zeroed record gives alphaBytes 0, which GeneralLoop takes as no readable alpha image.
    if (alphaFormat)
        b.alphaFormat = *alphaFormat;
    else
        std::memset(&b.alphaFormat, 0, sizeof(b.alphaFormat));
    b.dstX = dstX;
    b.dstY = dstY;
    b.r = *srcRect;
    // These flags count as set only when exactly 1, so another nonzero value leaves them off;
    // paletteRemap accepts any nonzero value.
    b.mirror = mirror == 1;
    b.keyToAlpha = keyToAlpha == 1;
    b.key = keyColor;
    b.dither = dither;
    b.black = colorToBlack == 1;
    b.alphaFromRed = alphaFromRed == 1;
    b.skipKey = skipKey == 1;
    b.remap = paletteRemap != 0;
    return Run(b, allowFast);
}

}  // namespace

// Converts the source rectangle to the position dstX, dstY. Nothing is clipped: the rectangle must
// lie inside the source, and an area of its size at that position inside the destination. A null
// rectangle, source format or destination format gives -1.
int ConvertImageFormatBlt(void* dstPixels, int dstPitch, const ColorFormatData* dstFormat, const void* srcPixels,
                          int srcPitch, const ColorFormatData* srcFormat, const void* alphaPixels, int alphaPitch,
                          const ColorFormatData* alphaFormat, int dstX, int dstY, const IntRect* srcRect,
                          int mirror, int keyToAlpha, uint32_t keyColor, int dither, int colorToBlack,
                          int alphaFromRed, int skipKey, int paletteRemap) {
    return Dispatch(true, dstPixels, dstPitch, dstFormat, srcPixels, srcPitch, srcFormat, alphaPixels, alphaPitch,
                    alphaFormat, dstX, dstY, srcRect, mirror, keyToAlpha, keyColor, dither, colorToBlack,
                    alphaFromRed, skipKey, paletteRemap);
}

int ConvertImageFormatBltReference(void* dstPixels, int dstPitch, const ColorFormatData* dstFormat,
                                   const void* srcPixels, int srcPitch, const ColorFormatData* srcFormat,
                                   const void* alphaPixels, int alphaPitch, const ColorFormatData* alphaFormat,
                                   int dstX, int dstY, const IntRect* srcRect, int mirror, int keyToAlpha,
                                   uint32_t keyColor, int dither, int colorToBlack, int alphaFromRed, int skipKey,
                                   int paletteRemap) {
    // Turns off only the fast loops. The special cases in Run are shared by both entry points, so
    // comparing the two results tests FastLoop against GeneralLoop and nothing else.
    return Dispatch(false, dstPixels, dstPitch, dstFormat, srcPixels, srcPitch, srcFormat, alphaPixels, alphaPitch,
                    alphaFormat, dstX, dstY, srcRect, mirror, keyToAlpha, keyColor, dither, colorToBlack,
                    alphaFromRed, skipKey, paletteRemap);
}

}  // namespace pusher_engine
