// Software drawing benchmarks: 256 x 256 sprites drawn over a 1800 x 1000
// target, 32-bit and 16-bit. Each line compares with a baseline measured in
// the same run on the same buffers; ratios above 1 mean the engine is faster.
//
//   copy, fill        against memcpy per row and memset
//   run codes         the run-code path against the per-pixel path
//   alpha, blend, add, multiply
//                     against pixman's matching composite (OVER with the
//                     sprite's alpha, OVER through a constant mask, ADD,
//                     MULTIPLY); pixman reads the same bytes as
//                     premultiplied colour, which costs it nothing extra.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_memimg.h"
#include "engine/software/memimg_draw.h"

namespace {

using namespace bench;

constexpr int kSprite = 256;

uint32_t g_seed = 7;
uint32_t Next() {
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

// Sprite positions: a grid of 28 unclipped places over the target.
struct Place {
    int x, y;
};
std::vector<Place> Places() {
    std::vector<Place> p;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 7; ++i) p.push_back({5 + i * 250, 3 + j * 245});
    return p;
}

// A round sprite: a disc of noise-like colour; outside it the key (direct) or
// alpha 0, with a soft rim of partial alpha (alpha sprites).
void PaintSprite(MEMIMG &m, int kind, bool alpha) {
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) {
            int dx = x - 128, dy = y - 128, r2 = dx * dx + dy * dy;
            uint32_t c = Next();
            uint32_t a = r2 < 110 * 110 ? 255 : r2 < 127 * 127 ? 255 - (r2 - 110 * 110) * 254 / (127 * 127 - 110 * 110) : 0;
            uint32_t v;
            if (alpha) v = kind ? (c & 0xFFFFFF) | a << 24 : (c & 0xFFFF) | a << 16;
            else v = a ? (kind ? c & 0xFFFFFF : (c & 0xFFFF) | 1) : 0;  // key 0 outside
            std::memcpy(Pixel(m, x, y), &v, size_t(m.base->format->bytesPerPixel));
        }
}

// The run table of a sprite, as the image transfer builds it.
void BuildRunCodes(MEMIMG &m) {
    MemImgBase *b = m.base;
    uint8_t *out = b->runCodes;
    int bpp = b->format->bytesPerPixel;
    auto cls = [&](int x, int y) {
        uint32_t v = 0;
        std::memcpy(&v, Pixel(m, x, y), size_t(bpp));
        if (b->hasAlpha) {
            uint32_t a = b->kind ? v >> 24 : (v >> 16) & 255;
            return a == 0 ? 0 : a == 255 ? 1 : 2;
        }
        return v == b->transColor ? 0 : 1;
    };
    for (int y = 0; y < kSprite; ++y) {
        int x = 0;
        while (x < kSprite) {
            int c = cls(x, y), n = 1;
            while (n < 64 && x + n < kSprite && cls(x + n, y) == c) ++n;
            *out++ = uint8_t(c << 6 | (n - 1));
            x += n;
        }
        *out++ = 0xC0;
    }
    b->runCodesValid = 1;
}

struct Kind {
    int kind;
    const char *suffix;
    MEMIMG target{}, plain{}, keyed{}, alpha{};
};

void Make(Kind &k) {
    CreateMemImg(&k.target, kTargetW, kTargetH, -1, 0, k.kind, 0, 0, 0, nullptr);
    CreateMemImg(&k.plain, kSprite, kSprite, -1, 0, k.kind, 0, 0, 1, nullptr);
    CreateMemImg(&k.keyed, kSprite, kSprite, -1, 0, k.kind, 0, 0, 1, nullptr);
    CreateMemImg(&k.alpha, kSprite, kSprite, -1, 0, k.kind, 0, 1, 1, nullptr);
    PaintSprite(k.plain, k.kind, false);
    for (int y = 0; y < kSprite; ++y)  // every pixel opaque
        for (int x = 0; x < kSprite; ++x) Pixel(k.plain, x, y)[0] |= 1;
    PaintSprite(k.keyed, k.kind, false);
    PaintSprite(k.alpha, k.kind, true);
    BuildRunCodes(k.keyed);
    BuildRunCodes(k.alpha);
    for (int y = 0; y < kTargetH; ++y)
        for (int x = 0; x < kTargetW * k.target.base->format->bytesPerPixel; ++x) Pixel(k.target, 0, y)[x] = uint8_t(Next());
}

void DrawAll(Kind &k, MEMIMG *sprite, int trans) {
    static const std::vector<Place> places = Places();
    for (const Place &p : places) DrawMemImg(&k.target, sprite, p.x, p.y, trans, nullptr);
}

void Name(char *out, size_t n, const char *what, const Kind &k) { std::snprintf(out, n, "softdraw %s%s", what, k.suffix); }

void BenchCopyAndFill(Kind &k) {
    char name[96];
    const std::vector<Place> places = Places();
    int bpp = k.kind ? 4 : 2;
    SetMode(0, 0);
    auto memcpyRows = [&] {
        for (const Place &p : places)
            for (int y = 0; y < kSprite; ++y) std::memcpy(Pixel(k.target, p.x, p.y + y), Pixel(k.plain, 0, y), size_t(kSprite * bpp));
    };
    Timing t = Compare([&] { DrawAll(k, &k.plain, 0); }, memcpyRows);
    Name(name, sizeof name, "copy", k);
    Report(name, "memcpy per row", t.ours, t.base);

    t = Compare([&] { DrawAll(k, &k.keyed, 2); }, memcpyRows);
    Name(name, sizeof name, "keyed copy (per pixel)", k);
    Report(name, "memcpy per row", t.ours, t.base);

    t = Compare([&] { FillBoxMemImg(&k.target, nullptr, 0x00336699); }, [&] {
        for (int y = 0; y < kTargetH; ++y) std::memset(Pixel(k.target, 0, y), 0x5A, size_t(kTargetW * bpp));
    });
    Name(name, sizeof name, "fill", k);
    Report(name, "memset per row", t.ours, t.base);
}

void BenchRunCodes(Kind &k) {
    char name[96];
    struct Case {
        const char *what;
        MEMIMG *sprite;
        int mode, param;
    } cases[] = {
        {"run codes keyed copy", &k.keyed, 0, 0},
        {"run codes alpha copy", &k.alpha, 0, 0},
        {"run codes keyed blend", &k.keyed, 1, 100},
    };
    for (const Case &c : cases) {
        SetMode(c.mode, c.param);
        // Unclipped with valid codes: the run codes; transparency 2: per pixel.
        Timing t = Compare([&] { DrawAll(k, c.sprite, 1); }, [&] { DrawAll(k, c.sprite, 2); });
        Name(name, sizeof name, c.what, k);
        Report(name, "per-pixel path", t.ours, t.base);
    }
}

void BenchPixman(Kind &k) {
    char name[96];
    const std::vector<Place> places = Places();
    bool k1 = k.kind == 1;
    pixman_image_t *dst = Wrap(k.target, k1 ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5);
    // The alpha sprite is 32 bits a pixel in both kinds.
    pixman_image_t *alpha = Wrap(k.alpha, PIXMAN_a8r8g8b8);
    pixman_image_t *plain = Wrap(k.plain, k1 ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5);
    pixman_color_t half = {0, 0, 0, 100 * 257};
    pixman_image_t *mask100 = pixman_image_create_solid_fill(&half);
    auto composite = [&](pixman_op_t op, pixman_image_t *src, pixman_image_t *mask) {
        for (const Place &p : places)
            pixman_image_composite32(op, src, mask, dst, 0, 0, 0, 0, p.x, p.y, kSprite, kSprite);
    };
    struct Case {
        const char *what, *baseline;
        MEMIMG *sprite;
        int mode, param, trans;
        pixman_op_t op;
        pixman_image_t *src, *mask;
    } cases[] = {
        {"alpha", "pixman OVER a8r8g8b8", &k.alpha, 0, 0, 1, PIXMAN_OP_OVER, alpha, nullptr},
        {"blend P=100", "pixman OVER with a constant mask", &k.plain, 1, 100, 0, PIXMAN_OP_OVER, plain, mask100},
        {"add", "pixman ADD", &k.plain, 2, 255, 0, PIXMAN_OP_ADD, plain, nullptr},
        {"add P=100", "pixman ADD with a constant mask", &k.plain, 2, 100, 0, PIXMAN_OP_ADD, plain, mask100},
        {"multiply", "pixman MULTIPLY", &k.plain, 4, 0, 0, PIXMAN_OP_MULTIPLY, plain, nullptr},
    };
    for (const Case &c : cases) {
        SetMode(c.mode, c.param);
        Timing t = Compare([&] { DrawAll(k, c.sprite, c.trans); }, [&] { composite(c.op, c.src, c.mask); });
        Name(name, sizeof name, c.what, k);
        Report(name, c.baseline, t.ours, t.base);
    }
    pixman_image_unref(dst);
    pixman_image_unref(alpha);
    pixman_image_unref(plain);
    pixman_image_unref(mask100);
}

}  // namespace

int main() {
    InitMemImgTables();
    Kind kinds[2];
    kinds[0].kind = 1;
    kinds[0].suffix = " 32-bit";
    kinds[1].kind = 0;
    kinds[1].suffix = " 16-bit";
    for (Kind &k : kinds) {
        Make(k);
        BenchCopyAndFill(k);
        BenchRunCodes(k);
        BenchPixman(k);
    }
    return 0;
}
