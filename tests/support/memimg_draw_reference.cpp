// memimg_draw_reference.cpp - fixtures and the plain reference of the
// software draws (see the header).
#include "support/memimg_draw_reference.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/software/draw_settings.h"
#include "engine/software/memimg_draw.h"

using namespace pusher_engine;

namespace softref {

// ---------------------------------------------------------------- images

TestImage::~TestImage() { TerminateMemImg(&view_); }

int TestImage::bytesPerPixel() const { return view_.base->format->bytesPerPixel; }

uint8_t* TestImage::pixel(int x, int y) {
    return static_cast<uint8_t*>(view_.pixels) + int64_t(y) * view_.base->pitch + int64_t(x) * bytesPerPixel();
}

// Each row is fenced by 8 guard bytes on both sides and the image by 2 guard rows above and below.
// A kind 0 target 4 pixels wide has a pitch of 4 * 2 + 16 = 24, and its first pixel lies at 2 * 24
// + 8 = 56.
void TestImage::MakeTarget(int kind, int width, int height, uint32_t seed) {
    int bpp = kind ? 4 : 2;
    int pitch = width * bpp + 2 * kGuardBytes;
    buffer_.assign(size_t(pitch) * size_t(height + 2 * kGuardRows), kGuardValue);
    offset_ = int64_t(kGuardRows) * pitch + kGuardBytes;
    // The view points into buffer_, so resizing or reassigning the buffer while the view is in use
    // would leave its pixel pointer dangling.
    if (CreateMemImg(&view_, width, height, pitch, 0, kind, 0, 0, 0, buffer_.data() + offset_) != 0)
        throw std::runtime_error("CreateMemImg failed for a target");
    // Random bytes go to the pixel bytes alone. The guards keep kGuardValue, and the same seed
    // gives the same image again.
    Rng rng(seed);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * bpp; ++i) buffer_[size_t(offset_ + int64_t(y) * pitch + i)] = uint8_t(rng.Next());
}

void TestImage::MakeSource(int kind, int width, int height, int alpha, int palette, uint32_t key) {
    if (CreateMemImg(&view_, width, height, -1, key, kind, palette, alpha, 1, nullptr) != 0)
        throw std::runtime_error("CreateMemImg failed for a source");
}

void TestImage::MakeStore(int kind, int width, int height, int alpha, int palette) {
    if (CreateMemImg(&view_, width, height, -1, 0, kind, palette, alpha, 0, nullptr) != 0)
        throw std::runtime_error("CreateMemImg failed");
}

uint32_t TestImage::Get(int x, int y) {
    // Starting from zero leaves the bytes above a 1- or 2-byte pixel clear, so callers can compare
    // the result without masking. The copy fills the low bytes first and so relies on a
    // little-endian machine.
    uint32_t v = 0;
    std::memcpy(&v, pixel(x, y), size_t(bytesPerPixel()));
    return v;
}

void TestImage::Set(int x, int y, uint32_t value) { std::memcpy(pixel(x, y), &value, size_t(bytesPerPixel())); }

namespace {

// Returns the class stored in the run table: 0 skipped, 1 opaque, 2 translucent. A palette or
// alpha form is tested before the plain key. Kind 0 alpha sits in bits 16 to 23, kind 1 alpha in
// the top byte.
int PixelClassOf(const MemImgBase* base, uint32_t v) {
    if (base->hasPalette) return (v & 0xFF) == (base->transColor & 0xFF) ? 0 : 1;
    if (base->hasAlpha) {
        uint32_t a = base->kind == 0 ? (v >> 16) & 255 : v >> 24;
        return a == 0 ? 0 : a == 255 ? 1
                                     : 2;
    }
    if (base->kind == 0) return (v & 0xFFFF) == (base->transColor & 0xFFFF) ? 0 : 1;
    return v == base->transColor ? 0 : 1;
}

}  // namespace

// Writes each row as bytes of class << 6 | (length - 1), closed by 0xC0. A run of 70 opaque pixels
// becomes 0x7F (64 pixels) and 0x45 (6 pixels). Class 3 is not produced, so 0xC0 cannot be
// mistaken for a run. In the worst case a row takes width + 1 bytes, which runCodes must have room
// for.
void TestImage::BuildRunCodes() {
    MemImgBase* base = view_.base;
    uint8_t* out = base->runCodes;
    int w = int(view_.width);
    for (int y = 0; y < int(view_.height); ++y) {
        int x = 0;
        while (x < w) {
            int cls = PixelClassOf(base, Get(x, y));
            int n = 1;
            while (n < 64 && x + n < w && PixelClassOf(base, Get(x + n, y)) == cls) ++n;
            *out++ = uint8_t(cls << 6 | (n - 1));
            x += n;
        }
        *out++ = 0xC0;
    }
    // RefDraw follows the table only while this is 1. Set does not update the table, so build it
    // after the last pixel change.
    base->runCodesValid = 1;
}

bool TestImage::GuardsIntact() const {
    int bpp = view_.base->kind ? 4 : 2;
    int pitch = view_.base->pitch;
    int rowBytes = int(view_.width) * bpp;
    for (size_t i = 0; i < buffer_.size(); ++i) {
        // Measured from the first pixel, the remainder by the pitch is the byte column. Columns
        // from rowBytes up cover the right guard of one row and the left guard of the next: with
        // pitch 24 and 8 pixel bytes, columns 8 to 23 are guards. Negative positions are ruled out
        // before the division, as it would truncate them towards row 0.
        int64_t rel = int64_t(i) - offset_;
        bool inside = rel >= 0 && rel / pitch < int64_t(view_.height) && rel % pitch < rowBytes;
        if (!inside && buffer_[i] != kGuardValue) return false;
    }
    return true;
}

// ---------------------------------------------------------------- fixtures

namespace {

// About three colours in eight are forced to extremes: full white, black, or channels near their
// maximum with random low bits. In kind 0 the last case gives blue and red of 30 or 31 and green
// of 61 or 63.
uint32_t RandomColor(int kind, Rng& rng) {
    uint32_t v = rng.Next();
    switch (rng.Below(8)) {  // channel extremes are where saturation and rounding differ
        case 0:
            return kind ? (v & 0xFF000000) | 0xFFFFFF : 0xFFFF;
        case 1:
            return kind ? v & 0xFF000000 : 0;
        case 2:
            return kind ? (v & 0xFF0F0F0F) | 0x00F0F0F0 : (v & 0x0841) | 0xF7BE;
        default:
            return kind ? v : v & 0xFFFF;
    }
}

}  // namespace

void FillRandomSource(TestImage& img, Rng& rng) {
    MemImgBase* base = img.base();
    int kind = base->kind;
    uint32_t key = base->transColor;
    if (base->hasPalette) {
        for (int i = 0; i < 256; ++i) {
            uint32_t c = RandomColor(kind, rng);
            if (kind)
                static_cast<uint32_t*>(base->palette)[i] = c & 0xFFFFFF;
            else
                static_cast<uint16_t*>(base->palette)[i] = uint16_t(c);
        }
        // The count is random, but all 256 entries were filled above, so an index beyond the count
        // still has a known colour.
        base->paletteCount = int(1 + rng.Below(256));
    }
    for (int y = 0; y < int(img.view()->height); ++y) {
        for (int x = 0; x < int(img.view()->width); ++x) {
            uint32_t r = rng.Below(10);
            uint32_t v;
            if (base->hasPalette) {
                // Palette sources are keyed by index, not by colour, so about three pixels in ten
                // take the key's low byte. The random index can hit the key as well.
                v = r < 3 ? key & 0xFF : rng.Below(256);
            } else if (base->hasAlpha) {
                // Roughly 20% of the pixels get alpha 0, 30% get 255 and the rest 1 to 254, so
                // each drawing class turns up in small images.
                uint32_t a = r < 2 ? 0 : r < 5 ? 255
                                               : 1 + rng.Below(254);
                uint32_t c = RandomColor(kind, rng);
                // For kind 0 the byte above the alpha is filled with random bits, so code that
                // fails to mask it shows up as a mismatch.
                v = kind ? (c & 0xFFFFFF) | a << 24 : (c & 0xFFFF) | a << 16 | (rng.Next() & 0xFF000000);
            } else if (kind == 0) {
                v = r < 3 ? key & 0xFFFF : RandomColor(0, rng);
            } else {
                // The key, the key with another byte 3 (drawn), or any colour.
                v = r < 3 ? key : r == 3 ? key ^ 0x01000000
                                         : RandomColor(1, rng);
            }
            img.Set(x, y, v);
        }
    }
}

void MakeBlendImage(TestImage& img, int width, int height, Rng& rng) {
    img.MakeStore(kMemImgKindChannel8, width, height, 0, 0);
    // A quarter of the values are forced to 0 or 255 so that both ends of the gate are hit often.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) img.Set(x, y, rng.Below(4) == 0 ? 255 * rng.Below(2) : rng.Below(256));
}

namespace {

DrawSettings g_applied = kStartDrawSettings;

}  // namespace

const DrawSettings& AppliedSettings() { return g_applied; }

// The mode, parameter, brightness and area are kept here for AppliedSettings(), while the MMX flag
// and gate table are set in the engine itself. Call this with the same settings that go to the
// reference draw before running the engine's draw, or the two work from different state.
void ApplySettings(const Settings& s) {
    g_applied = DrawSettings{s.mode, s.param, s.brightness, s.area};
    SetMemImgMmxFlag(s.mmx);
    SetMemImgParamTable(s.border, s.range);
}

// ---------------------------------------------------------------- channel arithmetic

namespace {

// Kind 0 is 5-6-5 and kind 1 has 8 bits per channel. Channel index 0 is the lowest in the pixel
// (blue), 1 is green and 2 is red.
int Width(int kind, int i) { return kind ? 8 : i == 1 ? 6
                                                      : 5; }
int Shift(int kind, int i) { return kind ? 8 * i : i == 0 ? 0
                                               : i == 1   ? 5
                                                          : 11; }
int64_t Max(int kind, int i) { return (int64_t(1) << Width(kind, i)) - 1; }
int64_t Ch(int kind, uint32_t v, int i) { return (v >> Shift(kind, i)) & Max(kind, i); }
// Channels are not masked, so each must already fit its width or it spills into its neighbour.
// Byte 3 of a kind 1 result stays 0.
uint32_t Pack(int kind, const int64_t c[3]) {
    uint32_t v = 0;
    for (int i = 0; i < 3; ++i) v |= uint32_t(c[i]) << Shift(kind, i);
    return v;
}
int64_t Scale(int64_t r, int64_t i) { return i * r / 255; }
// A shift would round negative steps down instead: 128 * -3 / 255 gives -1, while -384 >> 8 gives
// -2.
int64_t Delta(int64_t r, int64_t d) { return r * d / 255; }  // C++ division truncates toward zero
int64_t BrightByte(uint32_t b, int i) { return (b >> (8 * i)) & 255; }

// Turns a blend byte into a weight from 0 to 255. With range 0 it is almost a hard threshold: at
// border 128, value 127 gives 0, 128 gives 128 and 129 gives 255. With range 255 and border 128
// the weight equals the value.
uint32_t Gate(uint32_t v, int border, int range) {
    int64_t d = range + 1;
    int64_t e = int64_t(v) * 256 / d + 256 - (border * (65536 / d + 256)) / 256;
    return uint32_t(std::clamp<int64_t>(e, 0, 255));
}

// Optional factors of one pixel: a from the source alpha, g from the blend gate. Each one present
// adds 8 bits to the final shift in RulePixel, so an absent factor is not the same as one of 255.
struct Weights {
    bool hasA = false;
    int64_t a = 0;
    bool hasG = false;
    int64_t g = 0;
};

// Kind 0 add and subtract of one pixel; `upper` is the upper pixel of a pair,
// whose blue takes its lowest bit (add) or a borrow (subtract) from below.
uint32_t Add16(uint32_t d, uint32_t y, bool upper, int64_t carryIn, int64_t* carryOut) {
    // A lower pixel's blue is added exactly and clamped at 31. An upper pixel adds only the halves
    // and takes carryIn, which must be 0 or 1, as its lowest bit.
    int64_t B, G, R;
    int64_t db = Ch(0, d, 0), yb = Ch(0, y, 0), dg = Ch(0, d, 1), yg = Ch(0, y, 1), dr = Ch(0, d, 2), yr = Ch(0, y, 2);
    bool cb;
    if (!upper) {
        cb = db + yb > 31;
        B = cb ? 31 : db + yb;
    } else {
        int64_t ub = (db >> 1) + (yb >> 1);
        cb = ub > 15;
        B = cb ? 31 : (ub << 1 | carryIn);
    }
    // Green adds halves, and its lowest bit is the OR of blue's carry and both low bits. On
    // overflow it becomes 62 plus that bit: 40 + 40 without a carry gives 62, not 63.
    int64_t ug = (dg >> 1) + (yg >> 1);
    bool cg = ug > 31;
    G = (cg ? 62 : ug << 1) | int64_t(cb) | ((dg | yg) & 1);
    // Red adds the even parts plus green's carry, then ORs in the low bits. Its own overflow is
    // what the next pixel of a pair receives as carryIn.
    int64_t sr = (dr & 0x1E) + (yr & 0x1E) + int64_t(cg);
    bool cr = sr > 31;
    R = cr ? 31 : (sr | ((dr | yr) & 1));
    *carryOut = cr;
    int64_t c[3] = {B, G, R};
    return Pack(0, c);
}

uint32_t Sub16(uint32_t d, uint32_t y, bool upper, int64_t borrowIn, int64_t* borrowOut) {
    int64_t db = Ch(0, d, 0), yb = Ch(0, y, 0), dg = Ch(0, d, 1), yg = Ch(0, y, 1), dr = Ch(0, d, 2), yr = Ch(0, y, 2);
    // A lower pixel's blue is a plain difference. In the upper pixel the low bit of d is set first
    // to absorb the borrow, so 10 - 10 gives 1 without a borrow and 0 with one. Blue passes no
    // borrow to green here.
    int64_t tb = upper ? (db | 1) - (yb & 0x1E) - borrowIn : db - yb;
    int64_t ug = (dg >> 1) - (yg >> 1);
    // Green's lowest bit is dropped from the result, and a negative green half borrows from red.
    // Red's own borrow goes out to the upper pixel of the pair.
    int64_t tr = (dr | 1) - (yr & 0x1E) - (ug < 0 ? 1 : 0);
    *borrowOut = tr < 0;
    int64_t c[3] = {std::max<int64_t>(tb, 0), ug < 0 ? 0 : ug << 1, std::max<int64_t>(tr, 0)};
    return Pack(0, c);
}

// Kind 1 full-strength add of the integer form: no OR of the lowest bits.
uint32_t FullAdd32(uint32_t d, uint32_t s) {
    // Blue is exact, while green and red add halves and take the carry from below as their lowest
    // bit. Green 10 + 5 gives 14, or 15 after a blue carry, where RefAdd32 gives 15 either way.
    // Red's carry ends up in bit 24.
    int64_t sb = Ch(1, d, 0) + Ch(1, s, 0);
    bool cb = sb > 255;
    int64_t ug = (Ch(1, d, 1) >> 1) + (Ch(1, s, 1) >> 1);
    bool cg = ug > 127;
    int64_t ur = (Ch(1, d, 2) >> 1) + (Ch(1, s, 2) >> 1);
    bool cr = ur > 127;
    int64_t c[3] = {cb ? 255 : sb, cg ? 255 : (ug << 1 | int64_t(cb)), cr ? 255 : (ur << 1 | int64_t(cg))};
    return Pack(1, c) | uint32_t(cr) << 24;
}

// Each of the four bytes saturates alone, byte 3 included, with no carry between channels.
uint32_t SatBytes(uint32_t d, uint32_t s, bool add) {
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) {
        int64_t a = (d >> (8 * i)) & 255, b = (s >> (8 * i)) & 255;
        r |= uint32_t(std::clamp<int64_t>(add ? a + b : a - b, 0, 255)) << (8 * i);
    }
    return r;
}

// One drawn pixel under the rules (mode already normalised: 1 at 255 is 0).
uint32_t RulePixel(int kind, int mode, int64_t P, uint32_t bright, uint32_t D, uint32_t S, const Weights& wt) {
    bool br = (bright & 0xFFFFFF) != 0xFFFFFF;
    int kag = int(wt.hasA) + int(wt.hasG);
    int64_t fag = (wt.hasA ? wt.a : 1) * (wt.hasG ? wt.g : 1);
    // A plain copy takes byte 3 from the source in kind 1, unlike the blends at the end, which
    // keep the target's.
    if (mode == 0 && kag == 0 && !br) return kind ? S : S & 0xFFFF;
    int64_t c[3];
    // The order of the steps matters because each one truncates. Kind 0 applies the weights, then
    // brightness, then P. Kind 1 applies brightness first, then weights and P in one product. For
    // s = 200 and P = 128, kind 1 gives 25600 / 255 = 100 without weights, but 200 * 255 * 128 >>
    // 16 = 99 with an alpha of 255.
    if (mode == 2 || mode == 3) {
        for (int i = 0; i < 3; ++i) {
            int64_t s = Ch(kind, S, i);
            if (kind == 0) {
                int64_t v = (s * fag) >> (8 * kag);
                if (br) v = Scale(BrightByte(bright, i), v);
                c[i] = Scale(P, v);
            } else {
                int64_t sp = br ? Scale(BrightByte(bright, i), s) : s;
                c[i] = kag == 0 ? Scale(P, sp) : (sp * fag * P) >> (8 * (kag + 1));
            }
        }
        uint32_t Y = Pack(kind, c);
        if (kind == 1) return mode == 2 ? RefAdd32(D, Y) : RefSub32(D, Y);
        return mode == 2 ? RefAdd16(D, Y) : RefSub16(D, Y);
    }
    for (int i = 0; i < 3; ++i) {
        int64_t s = Ch(kind, S, i), d = Ch(kind, D, i);
        int w = Width(kind, i);
        int64_t sp = br ? Scale(BrightByte(bright, i), s) : s;
        // Multiplies source and target and ignores P. The shift divides by one more than the
        // channel maximum, so two full 5-bit channels give 31 * 31 >> 5 = 30.
        if (mode == 4) {
            c[i] = (d * sp * fag) >> (w + 8 * kag);
        } else if (mode == 0 && kag == 0) {
            c[i] = sp;
        } else {
            // Mode 10 inverts the source before brightness is applied, so brightness darkens the
            // inverse rather than the colour it came from.
            int64_t inv = Max(kind, i) - s;
            int64_t X = mode == 10 ? (br ? Scale(BrightByte(bright, i), inv) : inv) : mode == 11 ? (d * sp) >> w
                                                                                                 : sp;
            bool usesP = mode != 0;
            int k = kag + int(usesP);
            // Kind 0 with P alone divides by 255, so P = 255 reaches X exactly. The other form
            // shifts by 8 bits per factor and falls short: d = 0, X = 255 and one weight of 255
            // give 254.
            if (kind == 0 && usesP && kag == 0) {
                c[i] = d + Delta(P, X - d);
            } else {
                int64_t num = (d << (8 * k)) + (X - d) * fag * (usesP ? P : 1);
                // With factors from 0 to 255 the numerator stays between the scaled d and X, at
                // most 255 << 24, so this throws only when a weight or parameter is out of range.
                if (num < 0 || num >= (int64_t(1) << 32)) throw std::logic_error("numerator out of range");
                c[i] = num >> (8 * k);
            }
        }
    }
    return Pack(kind, c) | (kind ? D & 0xFF000000 : 0);
}

// Mode after the parameter shortcuts; -1 when nothing is drawn.
int NormalizedMode(const Settings& s) {
    // Modes 1 to 3 draw nothing at parameter 0. Modes 10 and 11 are still run there and write the
    // target colour back. Mode 1 at 255 becomes a copy, because the weighted form would not reach
    // the source colour in kind 1.
    int m = s.mode;
    if (m != 0 && m != 1 && m != 2 && m != 3 && m != 4 && m != 10 && m != 11) return -1;
    if ((m == 1 || m == 2 || m == 3) && s.param == 0) return -1;
    return m == 1 && s.param == 255 ? 0 : m;
}

bool Bright(const Settings& s) { return (s.brightness & 0xFFFFFF) != 0xFFFFFF; }

// Reads and writes `out` instead of the target's own pixels, so the engine's result in the
// TestImage stays untouched for the comparison. It holds references, so both objects must outlive
// it.
struct Target {
    TestImage& img;
    std::vector<uint8_t>& out;
    int64_t offset;  // of pixel (0, 0) in the buffer
    int bpp;
    uint32_t Get(int x, int y) const {
        uint32_t v = 0;
        std::memcpy(&v, &out[size_t(Offset(x, y))], size_t(bpp));
        return v;
    }
    void Set(int x, int y, uint32_t v) { std::memcpy(&out[size_t(Offset(x, y))], &v, size_t(bpp)); }
    int64_t Offset(int x, int y) const { return offset + int64_t(y) * img.base()->pitch + int64_t(x) * bpp; }
};

Target MakeTarget(TestImage& dst, std::vector<uint8_t>& out) {
    // The offset is found from the target's own buffer and then applied to `out`. The target must
    // therefore come from TestImage::MakeTarget, and `out` must have the same size as its buffer.
    int64_t offset = static_cast<uint8_t*>(dst.view()->pixels) - dst.buffer().data();
    return Target{dst, out, offset, dst.base()->kind ? 4 : 2};
}

// The colour of a source pixel: the stored colour or palette entry.
uint32_t ColorOf(TestImage& src, uint32_t v) {
    const MemImgBase* b = src.base();
    if (b->hasPalette)
        return b->kind ? static_cast<const uint32_t*>(b->palette)[v & 255] : static_cast<const uint16_t*>(b->palette)[v & 255];
    return b->kind ? v : v & 0xFFFF;
}
uint32_t AlphaOf(TestImage& src, uint32_t v) { return src.base()->kind ? v >> 24 : (v >> 16) & 255; }
// Palette sources compare the index. Kind 1 compares all 32 bits, so a pixel that differs from the
// key only in byte 3 is drawn.
bool IsKey(TestImage& src, uint32_t v) {
    const MemImgBase* b = src.base();
    if (b->hasPalette) return (v & 255) == (b->transColor & 255);
    return b->kind ? v == b->transColor : (v & 0xFFFF) == (b->transColor & 0xFFFF);
}

enum Class { kSkip,
             kOpaque,
             kTranslucent };

// Rectangles are half-open. The 64-bit edges keep a position plus a width from overflowing, and
// `out` is left alone when nothing overlaps.
bool Intersect(const IntRect& area, int64_t x1, int64_t y1, int64_t x2, int64_t y2, IntRect* out) {
    int64_t l = std::max<int64_t>(x1, area.left), t = std::max<int64_t>(y1, area.top);
    int64_t r = std::min<int64_t>(x2, area.right), b = std::min<int64_t>(y2, area.bottom);
    if (r <= l || b <= t) return false;
    *out = {int32_t(l), int32_t(t), int32_t(r), int32_t(b)};
    return true;
}

}  // namespace

uint32_t RefAdd32(uint32_t d, uint32_t y) {
    int64_t c[3];
    bool carry = false;
    // Blue is exact. Green and red add halves and set the lowest bit from the carry or either low
    // bit, so 3 + 5 gives 7, not 8. Red's carry lands in bit 24 of the result.
    for (int i = 0; i < 3; ++i) {
        int64_t dc = Ch(1, d, i), yc = Ch(1, y, i);
        if (i == 0) {
            c[i] = std::min<int64_t>(dc + yc, 255);
            carry = dc + yc > 255;
        } else {
            int64_t u = (dc >> 1) + (yc >> 1);
            c[i] = u > 127 ? 255 : (u << 1 | int64_t(carry) | ((dc | yc) & 1));
            carry = u > 127;
        }
    }
    return Pack(1, c) | uint32_t(carry) << 24;
}

uint32_t RefSub32(uint32_t d, uint32_t y) {
    int64_t c[3];
    int64_t borrow = 0;
    for (int i = 0; i < 3; ++i) {
        int64_t dc = Ch(1, d, i), yc = Ch(1, y, i);
        // Here blue does borrow from green, unlike in the 16-bit form. Setting the low bit of dc
        // absorbs the borrow: 100 - 50 gives 51, or 50 after a borrow.
        int64_t t = i == 0 ? dc - yc : (dc | 1) - (yc & 0xFE) - borrow;
        borrow = t < 0;
        c[i] = std::max<int64_t>(t, 0);
    }
    return Pack(1, c);
}

uint32_t RefAdd16(uint32_t d, uint32_t y) {
    int64_t c;
    // A single pixel counts as the lower one of a pair, so its blue is exact and the carry out is
    // dropped.
    return Add16(d, y, false, 0, &c);
}
uint32_t RefSub16(uint32_t d, uint32_t y) {
    int64_t b;
    return Sub16(d, y, false, 0, &b);
}

// ---------------------------------------------------------------- reference draws

void RefFill(const Settings& s, TestImage& dst, const IntRect* rect, uint32_t color, std::vector<uint8_t>& out) {
    int mode = NormalizedMode(s);
    if (mode < 0 || dst.base()->hasPalette || dst.base()->hasAlpha) return;
    int kind = dst.base()->kind;
    int64_t x1 = 0, y1 = 0, x2 = dst.view()->width, y2 = dst.view()->height;
    // The corners may come in either order. A given rectangle is clipped to s.area alone, so that
    // area must lie inside the target.
    if (rect) {
        x1 = std::min(rect->left, rect->right);
        x2 = std::max(rect->left, rect->right);
        y1 = std::min(rect->top, rect->bottom);
        y2 = std::max(rect->top, rect->bottom);
    }
    IntRect r;
    if (!Intersect(s.area, x1, y1, x2, y2, &r)) return;
    if (kind == 0) color &= 0xFFFF;
    // Fills scale the colour once with a shift by 8, not with Scale's division by 255: a channel
    // of 255 with brightness byte 255 becomes 254 as soon as another byte is darkened. RulePixel
    // then gets neutral brightness so the colour is not scaled twice.
    if (Bright(s)) {
        int64_t c[3];
        for (int i = 0; i < 3; ++i) c[i] = (Ch(kind, color, i) * BrightByte(s.brightness, i)) >> 8;
        color = Pack(kind, c) | (kind ? color & 0xFF000000 : 0);
    }
    Target t = MakeTarget(dst, out);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) t.Set(x, y, RulePixel(kind, mode, s.param, 0xFFFFFF, t.Get(x, y), color, {}));
}

void RefDraw(const Settings& s, TestImage& dst, TestImage& src, int x, int y, int trans, TestImage* blend,
             std::vector<uint8_t>& out) {
    const MemImgBase* sb = src.base();
    int kind = sb->kind;
    int mode = NormalizedMode(s);
    if (mode < 0 || kind != dst.base()->kind || dst.base()->hasPalette || dst.base()->hasAlpha) return;
    // The blend image is read at source coordinates, so it must cover the whole source view.
    if (blend && (blend->view()->width < src.view()->width || blend->view()->height < src.view()->height)) return;
    IntRect r;
    if (!Intersect(s.area, x, y, int64_t(x) + src.view()->width, int64_t(y) + src.view()->height, &r)) return;
    int w = r.right - r.left, h = r.bottom - r.top;
    // Clipping moves the start inside the source: drawn at x = -3 into an area starting at 0, the
    // first column read is 3.
    int sx = r.left - x, sy = r.top - y;
    bool whole = src.view()->pixels == sb->pixels && src.view()->width == sb->width && src.view()->height == sb->height;
    // The table is read from its first byte, row after row, so it fits only an unclipped draw of
    // the entire stored image.
    bool runPath = trans == 1 && sb->runCodesValid == 1 && whole && w == int(src.view()->width) &&
                   h == int(src.view()->height);
    bool br = Bright(s), gate = blend != nullptr;
    bool alphaSrc = sb->hasAlpha != 0;
    Target t = MakeTarget(dst, out);
    const uint8_t* code = sb->runCodes;

    for (int row = 0; row < h; ++row) {
        // Classes of the row.
        std::vector<Class> cls(static_cast<size_t>(w));
        if (runPath) {
            int px = 0;
            for (;;) {
                uint8_t c = *code++;
                if (c == 0xC0) break;
                int n = (c & 63) + 1, type = c >> 6;
                // Class 2 means translucent only for alpha sources. In other sources it is drawn
                // as opaque.
                Class k = type == 0 ? kSkip : type == 2 && alphaSrc ? kTranslucent
                                                                    : kOpaque;
                for (int i = 0; i < n; ++i) cls[size_t(px + i)] = k;
                px += n;
            }
        } else {
            for (int col = 0; col < w; ++col) {
                uint32_t v = src.Get(sx + col, sy + row);
                Class k;
                // With trans, alpha 0 is skipped and 255 drawn without a weight. Without trans,
                // the alpha weights every pixel, even at 0 or 255, unless the draw is a plain
                // copy.
                if (alphaSrc) {
                    uint32_t a = AlphaOf(src, v);
                    if (trans)
                        k = a == 0 ? kSkip : a == 255 ? kOpaque
                                                      : kTranslucent;
                    else
                        k = mode == 0 && !gate && !br ? kOpaque : kTranslucent;
                } else {
                    k = trans && IsKey(src, v) ? kSkip : kOpaque;
                }
                cls[size_t(col)] = k;
            }
        }
        // The special forms below round differently from RulePixel, so choosing the wrong path
        // changes pixels. Halving 255 with 255 gives 127 + 127 = 254 here, while RulePixel gives
        // 255.
        bool shortcuts = !runPath && !gate && !br && !alphaSrc;
        int64_t pendingCarry = -1;  // 16-bit full-strength pairs: carry of the pair's lower pixel
        for (int col = 0; col < w; ++col) {
            int X = r.left + col, Y = r.top + row;
            uint32_t v = src.Get(sx + col, sy + row);
            uint32_t S = ColorOf(src, v), D = t.Get(X, Y);
            if (cls[size_t(col)] == kSkip) continue;
            Weights wt;
            if (cls[size_t(col)] == kTranslucent) {
                wt.hasA = true;
                wt.a = AlphaOf(src, v);
            }
            if (gate) {
                wt.hasG = true;
                wt.g = Gate(blend->Get(sx + col, sy + row), s.border, s.range);
            }
            uint32_t res;
            if (shortcuts && mode == 1 && s.param == 128) {
                int64_t c[3];
                for (int i = 0; i < 3; ++i) c[i] = (Ch(kind, S, i) >> 1) + (Ch(kind, D, i) >> 1);
                res = Pack(kind, c);  // kind 1: byte 3 becomes 0
            } else if (shortcuts && mode == 1 && kind == 0) {
                // The parameter drops to 6 bits and the weights sum to 63. Parameter 100 gives L =
                // 25, so 31 over 0 becomes 775 / 63 = 12. Parameters 1 to 3 leave the target
                // colour as it is.
                int64_t L = s.param >> 2, c[3];
                for (int i = 0; i < 3; ++i) c[i] = (Ch(0, S, i) * L + Ch(0, D, i) * (63 - L)) / 63;
                res = Pack(0, c);
            } else if (shortcuts && s.param == 255 && (mode == 2 || mode == 3) && kind == 1) {
                res = s.mmx ? SatBytes(D, S, mode == 2) : mode == 2 ? FullAdd32(D, S)
                                                                    : RefSub32(D, S);
            } else if (shortcuts && s.param == 255 && (mode == 2 || mode == 3) && kind == 0) {
                // Pairs start at even columns of the drawn rectangle.
                bool partnerDrawn = (col % 2 == 0) ? (col + 1 < w && cls[size_t(col + 1)] != kSkip)
                                                   : cls[size_t(col - 1)] != kSkip;
                int64_t carry = 0;
                // An odd column whose left neighbour was skipped is treated as a lower pixel, with
                // exact blue and no carry in. When the neighbour was drawn, it has just set
                // pendingCarry, so the initial -1 is not used.
                bool upper = col % 2 == 1 && partnerDrawn;
                int64_t in = upper ? pendingCarry : 0;
                res = mode == 2 ? Add16(D, S, upper, in, &carry) : Sub16(D, S, upper, in, &carry);
                pendingCarry = carry;
            } else {
                res = RulePixel(kind, mode, s.param, s.brightness, D, S, wt);
            }
            t.Set(X, Y, res);
        }
    }
}

void RefDrawStretched(const Settings& s, TestImage& dst, TestImage& src, const IntRect& rect, int trans,
                      TestImage* blend, std::vector<uint8_t>& out) {
    int64_t x1 = rect.left, y1 = rect.top, x2 = rect.right, y2 = rect.bottom;
    // Reversed edges mean mirroring. The edges are swapped for clipping, and the flag is applied
    // later to the source column or row.
    bool mx = x1 > x2, my = y1 > y2;
    if (mx) std::swap(x1, x2);
    if (my) std::swap(y1, y2);
    int64_t w = x2 - x1, h = y2 - y1;
    if (w == 0 || h == 0) return;
    int64_t sw = src.view()->width, sh = src.view()->height;
    // An unscaled, unmirrored draw takes RefDraw's path, with its run table and special roundings,
    // which the loop below does not have.
    if (w == sw && h == sh && !mx && !my) return RefDraw(s, dst, src, int(x1), int(y1), trans, blend, out);
    const MemImgBase* sb = src.base();
    int kind = sb->kind;
    int mode = NormalizedMode(s);
    if (mode < 0 || kind != dst.base()->kind || dst.base()->hasPalette || dst.base()->hasAlpha) return;
    if (blend && (blend->view()->width < src.view()->width || blend->view()->height < src.view()->height)) return;
    if (sw == 0 || sh == 0) return;
    // Scale factors are 16.16 target pixels per source pixel. Stretching 2 columns to 3 gives
    // 98304 (1.5), so target columns 0, 1 and 2 read source columns 0, 0 and 1. A factor that
    // truncates to 0 is rejected before it can be a divisor.
    int64_t fx = (w << 16) / sw, fy = (h << 16) / sh;
    if (fx == 0 || fy == 0) return;
    IntRect r;
    if (!Intersect(s.area, x1, y1, x2, y2, &r)) return;
    bool br = Bright(s), gate = blend != nullptr, alphaSrc = sb->hasAlpha != 0;
    // Full-strength subtraction has its own branch because the MMX form saturates each byte alone.
    // Full-strength addition has none here and goes through RulePixel.
    bool fullSub = mode == 3 && s.param == 255 && !gate && !br && !alphaSrc;
    Target t = MakeTarget(dst, out);
    for (int Y = r.top; Y < r.bottom; ++Y) {
        // Positions count from the unclipped edge, so clipping does not change which source row a
        // target row shows.
        int64_t row = ((Y - y1) << 16) / fy;
        if (my) row = sh - 1 - row;
        for (int X = r.left; X < r.right; ++X) {
            int64_t col = ((X - x1) << 16) / fx;
            if (mx) col = sw - 1 - col;
            uint32_t v = src.Get(int(col), int(row));
            Weights wt;
            if (alphaSrc) {
                uint32_t a = AlphaOf(src, v);
                if (trans && a == 0) continue;
                // Without trans the alpha is applied even in mode 0, where RefDraw makes a plain
                // copy.
                if (!trans || a != 255) {
                    wt.hasA = true;
                    wt.a = a;
                }
            } else if (trans && IsKey(src, v)) {
                continue;
            }
            // The gate is read at the source position, so the blend image is stretched and
            // mirrored together with the source.
            if (gate) {
                wt.hasG = true;
                wt.g = Gate(blend->Get(int(col), int(row)), s.border, s.range);
            }
            uint32_t S = ColorOf(src, v), D = t.Get(X, Y), res;
            if (fullSub && kind == 1)
                res = s.mmx ? SatBytes(D, S, false) : RefSub32(D, S);
            else if (fullSub)
                res = RefSub16(D, S);
            else
                res = RulePixel(kind, mode, s.param, s.brightness, D, S, wt);
            t.Set(X, Y, res);
        }
    }
}

}  // namespace softref
