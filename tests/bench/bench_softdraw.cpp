// Software drawing benchmarks: 21 sprites of 256 x 256 drawn over an
// 1800 x 1000 target, 32-bit and 16-bit, each line against the strongest
// baseline doing the same work on the same bytes:
//
//   copy, fill        memcpy per row and memset of the same bytes (the fill
//                     colour repeats one byte, so both write the same); the fill
//                     also against pixman_fill
//   alpha             pixman OVER of an a8r8g8b8 sprite (its fast-path
//                     format), on a typical sprite (opaque middle, transparent
//                     outside, a soft rim) and on one whose every pixel is
//                     partly transparent
//   add               pixman ADD on a8r8g8b8, where the engine's byte-wise
//                     saturating add is the same arithmetic; on r5g6b5
//                     pixman's ADD (general path)
//   blend P=100       pixman OVER through a constant mask
//   run codes         the engine's run-code path against its per-pixel path
//   16-bit add, subtract, keyed add, blend P=100 and half blend: pixman has no
//                     fast path for these on r5g6b5 (nor the engine's packed
//                     carries), so each also runs against a plain loop
//                     written for the case in this file, compiled with the
//                     same flags, which the compiler vectorises as it can
//
// Before timing, each side's output is checked: the engine's against the plain
// reference of its rules, pixman's against a scalar form of pixman's own
// arithmetic, and the two sides against each other where the arithmetic is
// the same. Multiply and the other modes have no like operation in pixman.
//
//   stretched copy    up and down (DrawExtendMemImg), against the same 16.16 walk as
//                     a plain loop and pixman SRC with nearest scaling (checked
//                     against its own sampling); the 32-bit alpha copy stretched up
//                     against the walk as a plain loop and pixman OVER with nearest
//                     scaling
//   blended fill      a fill under mode 1 at P = 100 (32-bit), against a plain loop
//                     and pixman OVER of the colour at alpha 100
//   32 px sprites     1736 draws of 32 x 32 a call: copy (16-bit), half blend,
//                     subtract (the MMX form, 32-bit) against plain loops, the
//                     32-bit alpha copy against pixman OVER, of a crop of the
//                     256 px disc (long partly transparent runs) and of a coin
//                     (an antialiased disc: short ones); and the 32-bit half
//                     blend of the 256 px sprites against a plain loop
//
// Every plain loop is a direct loop over the pixels, as a user writes it (the
// subtract a byte loop), inlined into its walk over the places so that the
// compiler vectorises it as it would the user's own.
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_pixman.h"
#include "engine/software/memimg_draw.h"
#include "support/memimg_draw_reference.h"
// The reference draws, compiled into this program (benchmarks link no test support).
#include "support/memimg_draw_reference.cpp"

using namespace pusher_engine;

namespace {

using namespace bench;
using softref::TestImage;

constexpr int kTargetW = 1800, kTargetH = 1000, kSprite = 256;

uint32_t g_seed = 7;
uint32_t Next() {
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

struct Place {
    int x, y;
};
// A grid of 21 unclipped places over the target, none overlapping (the
// checks compute each place from the untouched target).
const std::vector<Place>& Places() {
    static const std::vector<Place> places = [] {
        std::vector<Place> p;
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 7; ++i) p.push_back({3 + i * 256, 4 + j * 330});
        return p;
    }();
    return places;
}

enum Shape { kOpaque,
             kKeyedDisc,
             kTypical,
             kTranslucent };

// Alpha at (x, y): a disc, opaque inside, 0 outside, with a soft rim; or
// every pixel between 1 and 254.
uint32_t AlphaAt(Shape shape, int x, int y) {
    if (shape == kOpaque) return 255;
    if (shape == kTranslucent) return 1 + Next() % 254;
    int dx = x - 128, dy = y - 128, r2 = dx * dx + dy * dy;
    return r2 < 110 * 110 ? 255 : r2 < 127 * 127 ? 255 - uint32_t(r2 - 110 * 110) * 254 / (127 * 127 - 110 * 110)
                                                 : 0;
}

// The sprite's pixels. Alpha sprites hold colour channels no larger than
// their alpha, so that pixman, which reads them as premultiplied, sees valid
// colours (the engine draws any bytes the same way).
void PaintSprite(TestImage& m, int kind, Shape shape) {
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) {
            uint32_t c = Next(), a = AlphaAt(shape, x, y), v;
            if (shape == kOpaque) {
                v = kind ? c | 0xFF000000 : c & 0xFFFF;
            } else if (shape == kKeyedDisc) {
                v = a ? (kind ? c & 0xFFFFFF : (c & 0xFFFF) | 1) : 0;  // key 0 outside
            } else {
                uint32_t b = (c & 255) * a / 255, g = ((c >> 8) & 255) * a / 255, r = ((c >> 16) & 255) * a / 255;
                v = kind ? b | g << 8 | r << 16 | a << 24 : ((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)) | a << 16;
            }
            m.Set(x, y, v);
        }
    if (shape != kOpaque) m.BuildRunCodes();
}

// ---------------------------------------------------------------- the lines

struct Kind {
    int kind;
    const char* suffix;
    TestImage target, plain, keyed, typical, translucent;
};

void Make(Kind& k) {
    k.target.MakeTarget(k.kind, kTargetW, kTargetH, 99);
    k.plain.MakeSource(k.kind, kSprite, kSprite, 0, 0, 0);
    k.keyed.MakeSource(k.kind, kSprite, kSprite, 0, 0, 0);
    k.typical.MakeSource(k.kind, kSprite, kSprite, 1, 0, 0);
    k.translucent.MakeSource(k.kind, kSprite, kSprite, 1, 0, 0);
    PaintSprite(k.plain, k.kind, kOpaque);
    PaintSprite(k.keyed, k.kind, kKeyedDisc);
    PaintSprite(k.typical, k.kind, kTypical);
    PaintSprite(k.translucent, k.kind, kTranslucent);
}

void Name(char* out, size_t n, const char* what, const Kind& k) { std::snprintf(out, n, "softdraw %s%s", what, k.suffix); }

// An a8r8g8b8 copy of a 16-bit alpha sprite for pixman: the same colours
// widened as pixman widens r5g6b5, the same alpha.
std::vector<uint32_t> Widened(TestImage& m) {
    std::vector<uint32_t> out(size_t(kSprite) * kSprite);
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) {
            uint32_t v = m.Get(x, y);
            uint32_t a = (v >> 16) & 255, c = Expand565(v & 0xFFFF) & 0xFFFFFF;
            // Premultiplied again: channels above alpha after widening are held at it.
            uint32_t w = a << 24;
            for (int sh = 0; sh < 24; sh += 8) w |= std::min((c >> sh) & 255, a) << sh;
            out[size_t(y) * kSprite + size_t(x)] = w;
        }
    return out;
}

struct Side {
    std::vector<uint8_t> before;
    // Restores the target's bytes, so that every check starts from the same picture.
    void Save(TestImage& t) { before = t.buffer(); }
    void Restore(TestImage& t) { t.buffer() = before; }
};

// The target's bytes before a side runs, and a check of what the side leaves against `want`.
bool SameAfter(Kind& k, const std::function<void()>& draw, const std::vector<uint8_t>& want) {
    Side side;
    side.Save(k.target);
    draw();
    bool ok = k.target.buffer() == want;
    side.Restore(k.target);
    return ok;
}

// Runs `draw` on a copy of the target and returns the bytes it leaves.
std::vector<uint8_t> BytesAfter(Kind& k, const std::function<void()>& draw) {
    Side side;
    side.Save(k.target);
    draw();
    std::vector<uint8_t> out = k.target.buffer();
    side.Restore(k.target);
    return out;
}

void DrawAll(Kind& k, TestImage& sprite, int trans) {
    for (const Place& p : Places()) DrawMemImg(k.target.view(), sprite.view(), p.x, p.y, trans, nullptr, softref::AppliedSettings());
}

// The engine's draw checked against the reference of its rules.
bool CheckEngine(Kind& k, const softref::Settings& s, TestImage& sprite, int trans, const char* line) {
    Side side;
    side.Save(k.target);
    std::vector<uint8_t> want = k.target.buffer();
    for (const Place& p : Places()) softref::RefDraw(s, k.target, sprite, p.x, p.y, trans, nullptr, want);
    softref::ApplySettings(s);
    DrawAll(k, sprite, trans);
    bool ok = k.target.buffer() == want;
    side.Restore(k.target);
    return bench::Check(ok, line, "the engine's output differs from the reference of its rules");
}

// pixman's composite checked against `pixel(source, destination)` at every place.
template <class Composite, class PixelFn>
bool CheckPixman(Kind& k, Composite&& composite, const std::vector<uint32_t>& srcPixels, PixelFn&& pixel,
                 const char* line) {
    Side side;
    side.Save(k.target);
    std::vector<uint8_t> wantBuf;
    TestImage& t = k.target;
    std::vector<uint32_t> want;
    // Expected values from the untouched target; places do not overlap.
    for (const Place& p : Places())
        for (int y = 0; y < kSprite; ++y)
            for (int x = 0; x < kSprite; ++x)
                want.push_back(pixel(srcPixels[size_t(y) * kSprite + size_t(x)], t.Get(p.x + x, p.y + y)));
    composite();
    bool ok = true;
    size_t i = 0;
    for (const Place& p : Places())
        for (int y = 0; y < kSprite; ++y)
            for (int x = 0; x < kSprite; ++x) ok = ok && t.Get(p.x + x, p.y + y) == want[i++];
    side.Restore(k.target);
    return bench::Check(ok, line, "pixman's output differs from the scalar form of its arithmetic");
}

std::vector<uint32_t> PixelsOf(TestImage& m) {
    std::vector<uint32_t> v;
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) v.push_back(m.Get(x, y));
    return v;
}

softref::Settings Mode(int mode, int param, int mmx = 1) {
    softref::Settings s = softref::WholeArea(kTargetW, kTargetH, mode, param);
    s.mmx = mmx;
    return s;
}

void BenchCopyAndFill(Kind& k) {
    char name[96];
    const int bpp = k.kind ? 4 : 2;
    softref::ApplySettings(Mode(0, 0));
    auto memcpyRows = [&] {
        for (const Place& p : Places())
            for (int y = 0; y < kSprite; ++y) std::memcpy(k.target.pixel(p.x, p.y + y), k.plain.pixel(0, y), size_t(kSprite * bpp));
    };
    Name(name, sizeof name, "copy", k);
    {
        Side side;
        side.Save(k.target);
        memcpyRows();
        std::vector<uint8_t> want = k.target.buffer();
        side.Restore(k.target);
        DrawAll(k, k.plain, 0);
        bench::Check(k.target.buffer() == want, name, "the copy differs from memcpy");
        side.Restore(k.target);
    }
    bench::Report(name, "memcpy per row", bench::Interleave([&] { DrawAll(k, k.plain, 0); }, memcpyRows));

    const uint32_t color = k.kind ? 0x5A5A5A5A : 0x5A5A;
    auto memsetRows = [&] {
        for (int y = 0; y < kTargetH; ++y) std::memset(k.target.pixel(0, y), 0x5A, size_t(kTargetW * bpp));
    };
    Name(name, sizeof name, "fill", k);
    {
        Side side;
        side.Save(k.target);
        memsetRows();
        std::vector<uint8_t> want = k.target.buffer();
        side.Restore(k.target);
        FillBoxMemImg(k.target.view(), nullptr, color, softref::AppliedSettings());
        bench::Check(k.target.buffer() == want, name, "the fill differs from memset");
        side.Restore(k.target);
    }
    auto ours = [&] { FillBoxMemImg(k.target.view(), nullptr, color, softref::AppliedSettings()); };
    bench::Report(name, "memset per row", bench::Interleave(ours, memsetRows));
    // pixman's fill of the same rectangle (its pitch in 32-bit words).
    auto pixmanFill = [&] {
        pixman_fill(reinterpret_cast<uint32_t*>(k.target.pixel(0, 0)), k.target.base()->pitch / 4, bpp * 8, 0, 0,
                    kTargetW, kTargetH, color);
    };
    if (bench::Check(SameAfter(k, pixmanFill, BytesAfter(k, memsetRows)), name, "pixman's fill differs from memset"))
        bench::Report(name, "pixman_fill", bench::Interleave(ours, pixmanFill));
}

// The run-code path against the per-pixel path: same pixels, same output.
void BenchRunCodes(Kind& k) {
    char name[96];
    struct Case {
        const char* what;
        TestImage* sprite;
    } cases[] = {{"run codes keyed copy", &k.keyed}, {"run codes alpha copy", &k.typical}};
    softref::ApplySettings(Mode(0, 0));
    for (const Case& c : cases) {
        Name(name, sizeof name, c.what, k);
        Side side;
        side.Save(k.target);
        DrawAll(k, *c.sprite, 2);
        std::vector<uint8_t> perPixel = k.target.buffer();
        side.Restore(k.target);
        DrawAll(k, *c.sprite, 1);
        bench::Check(k.target.buffer() == perPixel, name, "the run-code path differs from the per-pixel path");
        side.Restore(k.target);
        bench::Report(name, "per-pixel path", bench::Interleave([&] { DrawAll(k, *c.sprite, 1); }, [&] { DrawAll(k, *c.sprite, 2); }));
    }
}

void BenchPixman(Kind& k) {
    char name[96];
    const bool k1 = k.kind == 1;
    pixman_image_t* dst = Wrap(k.target, k1 ? PIXMAN_a8r8g8b8 : PIXMAN_r5g6b5);
    pixman_image_t* plain = Wrap(k.plain, k1 ? PIXMAN_a8r8g8b8 : PIXMAN_r5g6b5);
    pixman_color_t maskColor = {0, 0, 0, 100 * 257};
    pixman_image_t* mask100 = pixman_image_create_solid_fill(&maskColor);
    // pixman's alpha sprites: the engine's own bytes (32-bit), or widened (16-bit).
    std::vector<uint32_t> wideTypical, wideTranslucent;
    pixman_image_t *typical, *translucent;
    if (k1) {
        typical = Wrap(k.typical, PIXMAN_a8r8g8b8);
        translucent = Wrap(k.translucent, PIXMAN_a8r8g8b8);
    } else {
        wideTypical = Widened(k.typical);
        wideTranslucent = Widened(k.translucent);
        typical = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSprite, kSprite, wideTypical.data(), kSprite * 4);
        translucent = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSprite, kSprite, wideTranslucent.data(), kSprite * 4);
    }
    auto composite = [&](pixman_op_t op, pixman_image_t* src, pixman_image_t* mask) {
        for (const Place& p : Places())
            pixman_image_composite32(op, src, mask, dst, 0, 0, 0, 0, p.x, p.y, kSprite, kSprite);
    };
    // pixman's arithmetic per pixel in the target's format.
    auto inTarget = [k1](uint32_t (*f)(uint32_t, uint32_t), uint32_t s, uint32_t d) {
        return k1 ? f(s, d) : Pack565(f(s, Expand565(d)));
    };
    const char* fmt = k1 ? "a8r8g8b8" : "r5g6b5";

    struct Case {
        const char* what;
        TestImage* sprite;
        int mode, param, trans;
        pixman_op_t op;
        pixman_image_t *src, *mask;
        const char* baseline;
        uint32_t (*pixel)(uint32_t s, uint32_t d);  // pixman's, on a8r8g8b8 values
        bool sameAsEngine;                          // the engine's output equals pixman's
    };
    static char baselines[4][96];
    std::snprintf(baselines[0], 96, "pixman OVER a8r8g8b8 onto %s", fmt);
    std::snprintf(baselines[1], 96, "pixman ADD %s%s", fmt, k1 ? "" : " (general path)");
    std::snprintf(baselines[2], 96, "pixman OVER %s through a constant mask", fmt);
    Case cases[] = {
        {"alpha, typical sprite", &k.typical, 0, 0, 1, PIXMAN_OP_OVER, typical, nullptr, baselines[0], PixmanOver, false},
        {"alpha, all-translucent sprite", &k.translucent, 0, 0, 1, PIXMAN_OP_OVER, translucent, nullptr, baselines[0], PixmanOver,
         false},
        {"add", &k.plain, 2, 255, 0, PIXMAN_OP_ADD, plain, nullptr, baselines[1], PixmanAdd, k1},
        {"blend P=100", &k.plain, 1, 100, 0, PIXMAN_OP_OVER, plain, mask100, baselines[2],
         [](uint32_t s, uint32_t d) { return PixmanOver(PixmanIn(s | 0xFF000000, 100), d); }, false},
    };
    for (const Case& c : cases) {
        Name(name, sizeof name, c.what, k);
        softref::Settings s = Mode(c.mode, c.param);
        if (!CheckEngine(k, s, *c.sprite, c.trans, name)) continue;
        std::vector<uint32_t> srcPixels;
        if (k1 || c.sprite == &k.plain) {
            srcPixels = PixelsOf(*c.sprite);
            if (!k1)
                for (uint32_t& v : srcPixels) v = Expand565(v);
        } else {
            srcPixels = c.sprite == &k.typical ? wideTypical : wideTranslucent;
        }
        auto pixel = c.pixel;
        if (!CheckPixman(
                k, [&] { composite(c.op, c.src, c.mask); }, srcPixels,
                [&](uint32_t sv, uint32_t dv) { return inTarget(pixel, sv, dv); }, name))
            continue;
        if (c.sameAsEngine) {
            Side side;
            side.Save(k.target);
            composite(c.op, c.src, c.mask);
            std::vector<uint8_t> theirs = k.target.buffer();
            side.Restore(k.target);
            softref::ApplySettings(s);
            DrawAll(k, *c.sprite, c.trans);
            bench::Check(k.target.buffer() == theirs, name, "the engine's output differs from pixman's");
            side.Restore(k.target);
        }
        softref::ApplySettings(s);
        bench::Report(name, c.baseline,
                      bench::Interleave([&] { DrawAll(k, *c.sprite, c.trans); }, [&] { composite(c.op, c.src, c.mask); }));
    }
    for (pixman_image_t* i : {dst, plain, mask100, typical, translucent}) pixman_image_unref(i);
}

// ---------------------------------------------------------------- plain loops

// The packed add and subtract of two 5-6-5 pixels in one word (bit 32 the
// upper red's carry or no-borrow guard), as a user would write them.
inline uint32_t PlainPairAdd(uint32_t d, uint32_t y) {
    uint64_t s = uint64_t(d & 0xF7DEF7DF) + (y & 0xF7DEF7DF);
    uint64_t c = s & 0x108210820ull;
    return uint32_t((c - (c >> 5)) | s | ((d | y) & 0x08200820));
}
inline uint32_t PlainPairSub(uint32_t d, uint32_t y) {
    uint64_t t = (uint64_t(d) | 0x108210820ull) - (y & 0xF7DEF7DF);
    uint64_t c = t & 0x108210820ull;
    return uint32_t((c - (c >> 5)) & t);
}

// The rows below are what a user writes for one case: a direct loop over a row's
// pixels, `arg` the key or the level where the case has one. PlainRows runs one over
// every place, each row called directly so that the compiler inlines and vectorises
// it as it would the user's own loop.
using PlainRow = void (*)(uint8_t* d, const uint8_t* s, int n, uint32_t arg);

template <PlainRow Row, int W = kSprite>
void PlainRows(Kind& k, TestImage& sprite, const std::vector<Place>& places, uint32_t arg) {
    uint8_t* const target = k.target.pixel(0, 0);
    const uint8_t* const src = sprite.pixel(0, 0);
    const intptr_t pitch = k.target.base()->pitch, srcPitch = sprite.base()->pitch, bpp = k.kind ? 4 : 2;
    for (const Place& p : places)
        for (int y = 0; y < W; ++y) Row(target + (p.y + y) * pitch + p.x * bpp, src + y * srcPitch, W, arg);
}

// A sprite row of even width, two pixels a word.
template <uint32_t (*Pair)(uint32_t, uint32_t)>
void PlainPairRow(uint8_t* d, const uint8_t* s, int n, uint32_t) {
    for (int i = 0; i < n / 2; ++i) {
        uint32_t dw, yw;
        std::memcpy(&dw, d + 4 * i, 4);
        std::memcpy(&yw, s + 4 * i, 4);
        uint32_t r = Pair(dw, yw);
        std::memcpy(d + 4 * i, &r, 4);
    }
}

// Keyed: a pixel equal to the key stays; an upper pixel whose partner stays takes the single step.
void PlainKeyedAddRow(uint8_t* d, const uint8_t* s, int n, uint32_t key) {
    for (int i = 0; i < n / 2; ++i) {
        uint32_t dw, yw;
        std::memcpy(&dw, d + 4 * i, 4);
        std::memcpy(&yw, s + 4 * i, 4);
        uint32_t both = PlainPairAdd(dw, yw), alone = PlainPairAdd(dw >> 16, yw >> 16) & 0xFFFF;
        bool k0 = (yw & 0xFFFF) == key, k1 = (yw >> 16) == key;
        uint32_t lo = k0 ? dw & 0xFFFF : both & 0xFFFF;
        uint32_t hi = k1 ? dw >> 16 : k0 ? alone
                                         : both >> 16;
        uint32_t r = lo | hi << 16;
        std::memcpy(d + 4 * i, &r, 4);
    }
}

// Every channel (S * level + D * (63 - level)) / 63, at a level the user's code names
// (so that the compiler works with it as the constant it is).
template <uint32_t level>
void PlainLerpRow(uint8_t* d, const uint8_t* s, int n, uint32_t) {
    uint16_t* dp = reinterpret_cast<uint16_t*>(d);
    const uint16_t* sp = reinterpret_cast<const uint16_t*>(s);
    for (int i = 0; i < n; ++i) {
        const uint32_t sv = sp[i], dv = dp[i];
        uint32_t b = ((sv & 31u) * level + (dv & 31u) * (63 - level)) / 63;
        uint32_t g = (((sv >> 5) & 63u) * level + ((dv >> 5) & 63u) * (63 - level)) / 63;
        uint32_t r = ((sv >> 11) * level + (dv >> 11) * (63 - level)) / 63;
        dp[i] = uint16_t(b | g << 5 | r << 11);
    }
}

void PlainHalfRow16(uint8_t* d, const uint8_t* s, int n, uint32_t) {
    uint16_t* dp = reinterpret_cast<uint16_t*>(d);
    const uint16_t* sp = reinterpret_cast<const uint16_t*>(s);
    for (int i = 0; i < n; ++i) dp[i] = uint16_t(((sp[i] >> 1) & 0x7BEF) + ((dp[i] >> 1) & 0x7BEF));
}

void PlainHalfRow32(uint8_t* d, const uint8_t* s, int n, uint32_t) {
    uint32_t* dp = reinterpret_cast<uint32_t*>(d);
    const uint32_t* sp = reinterpret_cast<const uint32_t*>(s);
    for (int i = 0; i < n; ++i) dp[i] = ((sp[i] >> 1) & 0x007F7F7F) + ((dp[i] >> 1) & 0x007F7F7F);
}

// The byte-wise saturating subtract of all four bytes: a byte loop.
void PlainSubtractBytesRow(uint8_t* d, const uint8_t* s, int n, uint32_t) {
    for (int i = 0; i < 4 * n; ++i) d[i] = d[i] > s[i] ? uint8_t(d[i] - s[i]) : 0;
}

void PlainCopyRow16(uint8_t* d, const uint8_t* s, int n, uint32_t) { std::memcpy(d, s, size_t(n) * 2); }

// The 16-bit shortcuts against plain loops: the same bytes out, checked first.
void BenchPlainLoops16(Kind& k) {
    char name[96];
    const uint32_t key = k.keyed.base()->transColor & 0xFFFF;
    // The keyed add takes the per-pixel path (transparent 2), where the pairs apply.
    struct Case {
        const char* what;
        TestImage* sprite;
        int mode, param, trans;
        void (*loop)(Kind&, TestImage&, const std::vector<Place>&, uint32_t);
        uint32_t arg;
    } cases[] = {
        {"add", &k.plain, 2, 255, 0, PlainRows<PlainPairRow<PlainPairAdd>>, 0},
        {"subtract", &k.plain, 3, 255, 0, PlainRows<PlainPairRow<PlainPairSub>>, 0},
        {"keyed add", &k.keyed, 2, 255, 2, PlainRows<PlainKeyedAddRow>, key},
        {"blend P=100", &k.plain, 1, 100, 0, PlainRows<PlainLerpRow<(100 >> 2)>>, 0},
        {"half blend", &k.plain, 1, 128, 0, PlainRows<PlainHalfRow16>, 0},
    };
    for (const Case& c : cases) {
        Name(name, sizeof name, c.what, k);
        softref::Settings s = Mode(c.mode, c.param);
        if (!CheckEngine(k, s, *c.sprite, c.trans, name)) continue;
        auto plainLoop = [&] { c.loop(k, *c.sprite, Places(), c.arg); };
        Side side;
        side.Save(k.target);
        plainLoop();
        std::vector<uint8_t> theirs = k.target.buffer();
        side.Restore(k.target);
        softref::ApplySettings(s);
        DrawAll(k, *c.sprite, c.trans);
        bench::Check(k.target.buffer() == theirs, name, "the engine's output differs from the plain loop's");
        side.Restore(k.target);
        bench::Report(name, "plain loop, same flags", bench::Interleave([&] { DrawAll(k, *c.sprite, c.trans); }, plainLoop));
    }
}

// ---------------------------------------------------------------- stretched draws, blended fills, small sprites

// The engine's stretch walk as a plain loop: destination column i shows source column
// (i << 16) / step with step = (width << 16) / source width, rows alike; the column table is
// worked out once a draw.
template <class Word>
void PlainStretchCopy(TestImage& dst, TestImage& src, const IntRect& r) {
    const int w = r.right - r.left, h = r.bottom - r.top, sw = src.view()->width, sh = src.view()->height;
    const int64_t stepX = (int64_t(w) << 16) / sw, stepY = (int64_t(h) << 16) / sh;
    static std::vector<int> cols;
    cols.resize(size_t(w));
    for (int i = 0; i < w; ++i) cols[size_t(i)] = int((int64_t(i) << 16) / stepX);
    for (int j = 0; j < h; ++j) {
        const Word* s = reinterpret_cast<const Word*>(src.pixel(0, int((int64_t(j) << 16) / stepY)));
        Word* d = reinterpret_cast<Word*>(dst.pixel(r.left, r.top + j));
        for (int i = 0; i < w; ++i) d[i] = s[cols[size_t(i)]];
    }
}

// The same walk with the engine's 32-bit alpha copy of a transparent-keyed alpha source:
// alpha 0 leaves the pixel, 255 copies the word, others (D * 256 + (S - D) * a) >> 8 per
// colour byte with byte 3 kept.
void PlainStretchAlpha32(TestImage& dst, TestImage& src, const IntRect& r) {
    const int w = r.right - r.left, h = r.bottom - r.top, sw = src.view()->width, sh = src.view()->height;
    const int64_t stepX = (int64_t(w) << 16) / sw, stepY = (int64_t(h) << 16) / sh;
    static std::vector<int> cols;
    cols.resize(size_t(w));
    for (int i = 0; i < w; ++i) cols[size_t(i)] = int((int64_t(i) << 16) / stepX);
    for (int j = 0; j < h; ++j) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(src.pixel(0, int((int64_t(j) << 16) / stepY)));
        uint32_t* d = reinterpret_cast<uint32_t*>(dst.pixel(r.left, r.top + j));
        for (int i = 0; i < w; ++i) {
            const uint32_t sv = s[cols[size_t(i)]], a = sv >> 24, dv = d[i];
            if (a == 0) continue;
            if (a == 255) {
                d[i] = sv;
                continue;
            }
            uint32_t out = dv & 0xFF000000;
            for (int sh8 = 0; sh8 < 24; sh8 += 8) {
                const uint32_t dc = (dv >> sh8) & 255, sc = (sv >> sh8) & 255;
                out |= (((dc << 8) + (sc - dc) * a) >> 8 & 255) << sh8;
            }
            d[i] = out;
        }
    }
}

// pixman's nearest sampling of a scale transform of `step` (16.16 source pixels per
// destination pixel): destination pixel i samples ((step * (1/2) rounded) - e + i * step) >> 16.
int PixmanNearest(int64_t step, int i) {
    const int64_t start = (step * 32768 + 0x8000) >> 16;
    return int((start - 1 + int64_t(i) * step) >> 16);
}

void BenchStretched(Kind& k) {
    char name[96];
    const bool k1 = k.kind == 1;
    struct Case {
        const char* what;
        std::vector<IntRect> rects;
    };
    std::vector<IntRect> down;
    for (const Place& p : Places()) down.push_back({p.x, p.y, p.x + 160, p.y + 160});
    const Case cases[] = {{"stretched copy up 256 to 704", {{40, 40, 40 + 704, 40 + 704}}},
                          {"stretched copy down 256 to 160", down}};
    pixman_image_t* dst = Wrap(k.target, k1 ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5);
    pixman_image_t* plain = Wrap(k.plain, k1 ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5);
    pixman_image_set_filter(plain, PIXMAN_FILTER_NEAREST, nullptr, 0);
    softref::Settings s = Mode(0, 0);
    for (const Case& c : cases) {
        Name(name, sizeof name, c.what, k);
        auto ours = [&] {
            for (const IntRect& r : c.rects) DrawExtendMemImg(k.target.view(), k.plain.view(), &r, 0, nullptr, softref::AppliedSettings());
        };
        auto loop = [&] {
            for (const IntRect& r : c.rects)
                k1 ? PlainStretchCopy<uint32_t>(k.target, k.plain, r) : PlainStretchCopy<uint16_t>(k.target, k.plain, r);
        };
        std::vector<uint8_t> want = k.target.buffer();
        for (const IntRect& r : c.rects) softref::RefDrawStretched(s, k.target, k.plain, r, 0, nullptr, want);
        softref::ApplySettings(s);
        if (!bench::Check(SameAfter(k, ours, want), name, "the engine's output differs from the reference of its rules") ||
            !bench::Check(SameAfter(k, loop, want), name, "the plain loop's output differs from the engine's"))
            continue;
        bench::Report(name, "plain loop, same flags", bench::Interleave(ours, loop));
        // pixman: nearest scaling (its scaled-nearest fast path), checked against its sampling.
        const IntRect& r0 = c.rects[0];
        const int w = r0.right - r0.left, h = r0.bottom - r0.top;
        const int64_t stepX = (int64_t(kSprite) << 16) / w, stepY = (int64_t(kSprite) << 16) / h;
        pixman_transform_t t;
        pixman_transform_init_scale(&t, pixman_fixed_t(stepX), pixman_fixed_t(stepY));
        pixman_image_set_transform(plain, &t);
        auto theirs = [&] {
            for (const IntRect& r : c.rects)
                pixman_image_composite32(PIXMAN_OP_SRC, plain, nullptr, dst, 0, 0, 0, 0, r.left, r.top, w, h);
        };
        bool ok = true;
        {
            Side side;
            side.Save(k.target);
            theirs();
            for (const IntRect& r : c.rects)
                for (int j = 0; j < h && ok; ++j)
                    for (int i = 0; i < w && ok; ++i) {
                        uint32_t v = k.plain.Get(PixmanNearest(stepX, i), PixmanNearest(stepY, j));
                        ok = k.target.Get(r.left + i, r.top + j) == (k1 ? v | 0xFF000000 : v) ||
                             (k1 && k.target.Get(r.left + i, r.top + j) == v);
                    }
            side.Restore(k.target);
        }
        pixman_image_set_transform(plain, nullptr);
        if (!bench::Check(ok, name, "pixman's output differs from its nearest sampling")) continue;
        pixman_image_set_transform(plain, &t);
        bench::Report(name, "pixman SRC, nearest scaling", bench::Interleave(ours, theirs));
        pixman_image_set_transform(plain, nullptr);
    }
    if (k1) {
        // The alpha copy stretched up, keyed (alpha 0 skipped), against the same walk as a loop.
        Name(name, sizeof name, "stretched alpha up 256 to 704", k);
        const IntRect r = {40, 40, 40 + 704, 40 + 704};
        auto ours = [&] { DrawExtendMemImg(k.target.view(), k.typical.view(), &r, 1, nullptr, softref::AppliedSettings()); };
        auto loop = [&] { PlainStretchAlpha32(k.target, k.typical, r); };
        std::vector<uint8_t> want = k.target.buffer();
        softref::RefDrawStretched(s, k.target, k.typical, r, 1, nullptr, want);
        softref::ApplySettings(s);
        const bool same =
            bench::Check(SameAfter(k, ours, want), name, "the engine's output differs from the reference of its rules") &&
            bench::Check(SameAfter(k, loop, want), name, "the plain loop's output differs from the engine's");
        if (same) bench::Report(name, "plain loop, same flags", bench::Interleave(ours, loop));
        // pixman OVER of the a8r8g8b8 sprite with nearest scaling (its scaled-nearest OVER fast
        // path), checked against its sampling and the scalar form of its arithmetic.
        const int w = r.right - r.left, h = r.bottom - r.top;
        const int64_t stepX = (int64_t(kSprite) << 16) / w, stepY = (int64_t(kSprite) << 16) / h;
        pixman_image_t* target = Wrap(k.target, PIXMAN_a8r8g8b8);
        pixman_image_t* sprite = Wrap(k.typical, PIXMAN_a8r8g8b8);
        pixman_image_set_filter(sprite, PIXMAN_FILTER_NEAREST, nullptr, 0);
        pixman_transform_t t;
        pixman_transform_init_scale(&t, pixman_fixed_t(stepX), pixman_fixed_t(stepY));
        pixman_image_set_transform(sprite, &t);
        auto theirs = [&] { pixman_image_composite32(PIXMAN_OP_OVER, sprite, nullptr, target, 0, 0, 0, 0, r.left, r.top, w, h); };
        std::vector<uint32_t> expect;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                expect.push_back(PixmanOver(k.typical.Get(PixmanNearest(stepX, i), PixmanNearest(stepY, j)),
                                            k.target.Get(r.left + i, r.top + j)));
        bool ok = true;
        {
            Side side;
            side.Save(k.target);
            theirs();
            size_t at = 0;
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) ok = ok && k.target.Get(r.left + i, r.top + j) == expect[at++];
            side.Restore(k.target);
        }
        if (same && bench::Check(ok, name, "pixman's output differs from its nearest sampling and arithmetic"))
            bench::Report(name, "pixman OVER a8r8g8b8, nearest scaling", bench::Interleave(ours, theirs));
        pixman_image_unref(target);
        pixman_image_unref(sprite);
    }
    for (pixman_image_t* i : {dst, plain}) pixman_image_unref(i);
}

// A fill of the whole target under mode 1 at P = 100 (32-bit): against a plain loop of the
// same arithmetic and pixman OVER of a solid premultiplied colour of alpha 100.
void BenchBlendedFill(Kind& k) {
    if (k.kind != 1) return;
    char name[96];
    Name(name, sizeof name, "fill under blend P=100", k);
    const uint32_t color = 0x00C08040;
    softref::Settings s = Mode(1, 100);
    auto ours = [&] { FillBoxMemImg(k.target.view(), nullptr, color, softref::AppliedSettings()); };
    auto loop = [&] {
        for (int y = 0; y < kTargetH; ++y) {
            uint32_t* d = reinterpret_cast<uint32_t*>(k.target.pixel(0, y));
            for (int x = 0; x < kTargetW; ++x) {
                const uint32_t dv = d[x];
                uint32_t out = dv & 0xFF000000;
                for (int sh = 0; sh < 24; sh += 8) {
                    const uint32_t dc = (dv >> sh) & 255, sc = (color >> sh) & 255;
                    out |= (((dc << 8) + (sc - dc) * 100) >> 8 & 255) << sh;
                }
                d[x] = out;
            }
        }
    };
    std::vector<uint8_t> want = k.target.buffer();
    softref::RefFill(s, k.target, nullptr, color, want);
    softref::ApplySettings(s);
    if (!bench::Check(SameAfter(k, ours, want), name, "the engine's output differs from the reference of its rules") ||
        !bench::Check(SameAfter(k, loop, want), name, "the plain loop's output differs from the engine's"))
        return;
    bench::Report(name, "plain loop, same flags", bench::Interleave(ours, loop));
    // pixman: the colour at alpha 100, premultiplied as pixman multiplies, OVER the target.
    const uint32_t premultiplied = PixmanIn(color | 0xFF000000, 100);
    pixman_color_t pc = {uint16_t((premultiplied >> 16 & 255) * 257), uint16_t((premultiplied >> 8 & 255) * 257),
                         uint16_t((premultiplied & 255) * 257), uint16_t(100 * 257)};
    pixman_image_t* solid = pixman_image_create_solid_fill(&pc);
    pixman_image_t* dst = Wrap(k.target, PIXMAN_a8r8g8b8);
    auto theirs = [&] { pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, dst, 0, 0, 0, 0, 0, 0, kTargetW, kTargetH); };
    bool ok = true;
    {
        std::vector<uint32_t> expect;
        for (int y = 0; y < kTargetH; ++y)
            for (int x = 0; x < kTargetW; ++x) expect.push_back(PixmanOver(premultiplied, k.target.Get(x, y)));
        Side side;
        side.Save(k.target);
        theirs();
        size_t i = 0;
        for (int y = 0; y < kTargetH && ok; ++y)
            for (int x = 0; x < kTargetW && ok; ++x) ok = k.target.Get(x, y) == expect[i++];
        side.Restore(k.target);
    }
    if (bench::Check(ok, name, "pixman's output differs from the scalar form of its arithmetic"))
        bench::Report(name, "pixman OVER of a solid colour at alpha 100", bench::Interleave(ours, theirs));
    pixman_image_unref(solid);
    pixman_image_unref(dst);
}

// 32 x 32 sprites over the whole target (1736 draws a call), and the 32-bit half blend of the
// 256 px sprites.
constexpr int kSmall = 32;

void CopyRegion(TestImage& to, TestImage& from, int ox, int oy) {
    for (int y = 0; y < kSmall; ++y)
        for (int x = 0; x < kSmall; ++x) to.Set(x, y, from.Get(ox + x, oy + y));
}

// A coin: a 32 px disc whose edge is antialiased (alpha the share of 16 samples a pixel
// has inside the circle), so that every row has short partly transparent runs each side of
// its opaque middle. Colours no larger than alpha, as PaintSprite's.
void PaintCoin(TestImage& m) {
    const int r2 = (kSmall * 4 / 2 - 2) * (kSmall * 4 / 2 - 2);  // in quarter pixels: radius 15.5
    for (int y = 0; y < kSmall; ++y)
        for (int x = 0; x < kSmall; ++x) {
            uint32_t inside = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const int dx = 4 * x + i - kSmall * 2, dy = 4 * y + j - kSmall * 2;
                    inside += uint32_t(dx * dx + dy * dy <= r2);
                }
            const uint32_t a = inside * 255 / 16, c = Next();
            const uint32_t b = (c & 255) * a / 255, g = ((c >> 8) & 255) * a / 255, r = ((c >> 16) & 255) * a / 255;
            m.Set(x, y, b | g << 8 | r << 16 | a << 24);
        }
    m.BuildRunCodes();
}

void BenchSmallSprites(Kind& k) {
    char name[96];
    const bool k1 = k.kind == 1;
    TestImage plain, alpha, coin;
    plain.MakeSource(k.kind, kSmall, kSmall, 0, 0, 0);
    alpha.MakeSource(k.kind, kSmall, kSmall, 1, 0, 0);
    coin.MakeSource(k.kind, kSmall, kSmall, 1, 0, 0);
    CopyRegion(plain, k.plain, 10, 10);
    CopyRegion(alpha, k.typical, 0, 112);  // transparent left, the rim, then opaque
    alpha.BuildRunCodes();
    if (k1) PaintCoin(coin);
    std::vector<Place> grid;
    for (int y = 0; y + kSmall <= kTargetH; y += kSmall)
        for (int x = 0; x + kSmall <= kTargetW; x += kSmall) grid.push_back({x, y});
    auto drawAll = [&](TestImage& sprite, int trans) {
        for (const Place& p : grid) DrawMemImg(k.target.view(), sprite.view(), p.x, p.y, trans, nullptr, softref::AppliedSettings());
    };
    auto reference = [&](const softref::Settings& s, TestImage& sprite, int trans) {
        std::vector<uint8_t> want = k.target.buffer();
        for (const Place& p : grid) softref::RefDraw(s, k.target, sprite, p.x, p.y, trans, nullptr, want);
        return want;
    };
    struct LoopCase {
        const char* what;
        int mode, param, mmx;
        void (*loop)(Kind&, TestImage&, const std::vector<Place>&, uint32_t);
    };
    std::vector<LoopCase> loops;
    if (!k1) loops.push_back({"32 px copy", 0, 0, 1, PlainRows<PlainCopyRow16, kSmall>});
    loops.push_back({"32 px half blend", 1, 128, 1, k1 ? PlainRows<PlainHalfRow32, kSmall> : PlainRows<PlainHalfRow16, kSmall>});
    if (k1) loops.push_back({"32 px subtract (MMX form)", 3, 255, 1, PlainRows<PlainSubtractBytesRow, kSmall>});
    for (const LoopCase& c : loops) {
        Name(name, sizeof name, c.what, k);
        softref::Settings s = Mode(c.mode, c.param, c.mmx);
        auto ours = [&] { drawAll(plain, 0); };
        auto loop = [&] { c.loop(k, plain, grid, 0); };
        const std::vector<uint8_t> want = reference(s, plain, 0);
        softref::ApplySettings(s);
        if (!bench::Check(SameAfter(k, ours, want), name, "the engine's output differs from the reference of its rules") ||
            !bench::Check(SameAfter(k, loop, want), name, "the plain loop's output differs from the engine's"))
            continue;
        bench::Report(name, c.mode == 0 ? "memcpy per row" : "plain loop, same flags", bench::Interleave(ours, loop));
    }
    // The 32-bit alpha copy of small sprites against pixman OVER of the same sprite: a crop
    // of the 256 px disc (long partly transparent runs) and the coin (short ones).
    struct AlphaCase {
        const char* what;
        TestImage* sprite;
    } alphaCases[] = {{"32 px alpha", &alpha}, {"32 px alpha coin", &coin}};
    for (const AlphaCase& c : alphaCases) {
        if (!k1) break;
        Name(name, sizeof name, c.what, k);
        TestImage& sprite = *c.sprite;
        softref::Settings s = Mode(0, 0);
        const std::vector<uint8_t> want = reference(s, sprite, 1);
        softref::ApplySettings(s);
        auto ours = [&] { drawAll(sprite, 1); };
        if (!bench::Check(SameAfter(k, ours, want), name, "the engine's output differs from the reference of its rules"))
            continue;
        pixman_image_t* dst = Wrap(k.target, PIXMAN_a8r8g8b8);
        pixman_image_t* src = Wrap(sprite, PIXMAN_a8r8g8b8);
        auto theirs = [&] {
            for (const Place& p : grid)
                pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, p.x, p.y, kSmall, kSmall);
        };
        std::vector<uint32_t> expect;
        for (const Place& p : grid)
            for (int y = 0; y < kSmall; ++y)
                for (int x = 0; x < kSmall; ++x) expect.push_back(PixmanOver(sprite.Get(x, y), k.target.Get(p.x + x, p.y + y)));
        Side side;
        side.Save(k.target);
        theirs();
        bool ok = true;
        size_t i = 0;
        for (const Place& p : grid)
            for (int y = 0; y < kSmall; ++y)
                for (int x = 0; x < kSmall; ++x) ok = ok && k.target.Get(p.x + x, p.y + y) == expect[i++];
        side.Restore(k.target);
        if (bench::Check(ok, name, "pixman's output differs from the scalar form of its arithmetic"))
            bench::Report(name, "pixman OVER a8r8g8b8", bench::Interleave(ours, theirs));
        pixman_image_unref(dst);
        pixman_image_unref(src);
    }
    if (k1) {
        // The 32-bit half blend of the 256 px sprites against a plain loop.
        Name(name, sizeof name, "half blend", k);
        softref::Settings s = Mode(1, 128);
        if (CheckEngine(k, s, k.plain, 0, name)) {
            auto loop = [&] { PlainRows<PlainHalfRow32>(k, k.plain, Places(), 0); };
            softref::ApplySettings(s);
            const std::vector<uint8_t> mine = BytesAfter(k, [&] { DrawAll(k, k.plain, 0); });
            if (bench::Check(SameAfter(k, loop, mine), name, "the plain loop's output differs from the engine's"))
                bench::Report(name, "plain loop, same flags", bench::Interleave([&] { DrawAll(k, k.plain, 0); }, loop));
        }
    }
}
}  // namespace

int main() {
    InitMemImgTables();
    static Kind kinds[2];
    kinds[0].kind = 1;
    kinds[0].suffix = " 32-bit";
    kinds[1].kind = 0;
    kinds[1].suffix = " 16-bit";
    for (Kind& k : kinds) {
        Make(k);
        BenchCopyAndFill(k);
        BenchRunCodes(k);
        BenchPixman(k);
        if (k.kind == 0) BenchPlainLoops16(k);
        BenchStretched(k);
        BenchBlendedFill(k);
        BenchSmallSprites(k);
    }
    return bench::ExitCode();
}
