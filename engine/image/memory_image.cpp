// Memory images: stores and views, the standard formats, rectangle fill,
// image transfer with the premultiplied alpha plane and the run table, and the
// blending lookup tables.
#include "engine/image/memory_image.h"

#include <cstring>

#include "engine/core/math3d.h"
#include "engine/core/tracked_heap.h"
#include "engine/image/color_convert.h"

namespace pusher_engine {

// Keeps pixel stores that several views can share, and fills them from other images. Creating a
// store gives the first view, deriving adds views that count as references, and ending the last
// view frees the store. A transfer converts pixels into the store's format and then, if it covered
// the whole view, derives the premultiplied plane and the run table from the pixels just written.
// Flags in the store tell readers whether those two extras match the pixels. The blending tables
// are separate global state, filled by their own two functions, which must run before anything
// reads them.
int32_t MemImgScaleTable[256][256];
int32_t MemImgSignedScaleTable[256][512];
uint8_t MemImgSixBitBlendTable[64][64][64];
uint8_t MemImgGateTable[256];

// ---------------------------------------------------------------- tables

int InitMemImgTables() {
    for (int r = 0; r < 256; ++r) {
        for (int i = 0; i < 256; ++i) MemImgScaleTable[r][i] = i * r / 255;
        // Columns are shifted by 256 so that negative differences can index the table. Division
        // drops the fraction toward zero, so both signs behave alike: with r = 128, d = 3 gives 1
        // and d = -3 gives -1.
        for (int d = -255; d <= 255; ++d) MemImgSignedScaleTable[r][256 + d] = d * r / 255;
    }
    // The weights a and 63 - a add up to 63, so the result stays within 0..63 and the ends are
    // exact: a = 63 gives x and a = 0 gives y.
    for (int a = 0; a < 64; ++a)
        for (int x = 0; x < 64; ++x)
            for (int y = 0; y < 64; ++y) MemImgSixBitBlendTable[a][x][y] = uint8_t((x * a + y * (63 - a)) / 63);
    return 0;
}

// Builds a clamped ramp whose position follows border and whose width follows range. With border
// 128 and range 63, d is 64, step 1024 and base -384: entries up to 96 are 0, entry 128 is 128,
// and from 160 on they are 255. With the same range, border 0 makes every entry 255 and border 256
// makes every entry 0.
int SetMemImgParamTable(int border, int range) {
    int32_t d = range + 1;
    if (d == 0) d = 1;  // a range of -1 would divide by zero
    int32_t step = 65536 / d;
    int32_t base = 256 - ((step + 256) * border) / 256;
    for (int32_t i = 0; i < 256; ++i) {
        int32_t v = (i * 256) / d + base;
        MemImgGateTable[i] = uint8_t(v > 255 ? 255 : v < 0 ? 0
                                                           : v);
    }
    return 0;
}

// ---------------------------------------------------------------- formats

const ColorFormatData* GetStandardMemImgFormat(int kind, int alpha, int palette) {
    // Returns pointers into one static table, built on the first call. Stores keep these pointers
    // without owning them, so they must never be freed.
    if (kind < 0 || kind > 3) return nullptr;
    struct Table {
        ColorFormatData direct[2][2][2];  // [kind][alpha][palette] for kinds 0 and 1
        ColorFormatData channel8, channel16;
    };
    static const Table table = [] {
        Table t;
        std::memset(&t, 0, sizeof(t));
        const uint32_t rgb[2][3] = {{0xF800, 0x7E0, 0x1F}, {0xFF0000, 0xFF00, 0xFF}};
        const uint32_t alphaMask[2] = {0xFF0000, 0xFF000000};
        const int plainDepth[2] = {16, 32};
        for (int k = 0; k < 2; ++k)
            for (int a = 0; a < 2; ++a)
                for (int p = 0; p < 2; ++p) {
                    // A palette wins over alpha and forces 8 bits, while alpha forces 32 bits even
                    // for R5G6B5. That last form keeps its colour in the low 16 bits and its alpha
                    // in bits 16 to 23.
                    int depth = p ? 8 : a ? 32
                                          : plainDepth[k];
                    CreateFormatFromMasks(&t.direct[k][a][p], depth, rgb[k][0], rgb[k][1], rgb[k][2],
                                          a ? alphaMask[k] : 0);
                }
        CreateFormatFromMasks(&t.channel8, 8, 0xFF, 0xFF, 0xFF, 0xFF);
        CreateFormatFromMasks(&t.channel16, 16, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
        return t;
    }();
    if (kind == 2) return &table.channel8;
    if (kind == 3) return &table.channel16;
    return &table.direct[kind][alpha ? 1 : 0][palette ? 1 : 0];
}

// Follows the view's base without a check, so the view must be valid.
int MemImgBytesPerPixel(const MEMIMG* view) { return view->base->format->bytesPerPixel; }

// ---------------------------------------------------------------- stores and views

namespace {

// The caller keeps ownership of external pixels, so they are left alone. paletteCopy points into
// the palette block and must not be freed separately.
void FreeStore(MemImgBase* base) {
    if (!base->externalPixels) TrackedFree(base->pixels);
    TrackedFree(base->alphaPlane);
    TrackedFree(base->runCodes);
    TrackedFree(base->palette);
    TrackedFree(base);
}

}  // namespace

// Creates a store and makes view its first reference. The view is filled in only after every
// allocation has succeeded, so on failure it keeps its earlier contents.
int CreateMemImg(MEMIMG* view, int width, int height, int pitch, uint32_t transColor, int kind, int palette,
                 int alpha, int extraBuffers, void* externalPixels) {
    // The magic is read before anything is written, so the caller must have initialised the view.
    // A live view is refused, as overwriting it would lose its reference to the old store.
    if (view->magic == kMemImgMagic) return -1;
    if (kind < 0 || kind > 3 || width < 0 || height < 0 || pitch < -1) return -1;
    int hasPalette = palette ? 1 : 0;
    // Palette pixels are single-byte indices with no room for alpha, so a request for both yields
    // a palette only. Channel kinds get neither.
    int hasAlpha = (alpha && !hasPalette) ? 1 : 0;
    if (kind >= 2) hasPalette = hasAlpha = 0;
    const ColorFormatData* format = GetStandardMemImgFormat(kind, hasAlpha, hasPalette);
    int bytes = format->bytesPerPixel;
    int64_t rowBytes = int64_t(bytes) * width;
    // A pitch of -1 asks for rows rounded up to 16 bytes: 5 pixels of 4 bytes take 20, giving a
    // pitch of 32. Any other pitch is used as given, provided that it holds a row.
    int64_t realPitch = pitch == -1 ? (rowBytes + 15) / 16 * 16 : pitch;
    // The second size test covers the run table, which needs width + 5 bytes a row and can be
    // larger than an 8-bit pixel plane.
    if (realPitch < rowBytes || !ImageSizeAcceptable(width, height, realPitch) ||
        !ImageSizeAcceptable(width, height, int64_t(width) + 5))
        return -1;

    auto* base = static_cast<MemImgBase*>(TrackedCalloc(sizeof(MemImgBase), __FILE__, __LINE__));
    if (!base) return -1;
    base->refCount = 1;
    base->width = uint32_t(width);
    base->height = uint32_t(height);
    base->transColor = transColor;
    base->kind = kind;
    base->hasPalette = hasPalette;
    base->hasAlpha = hasAlpha;
    base->pitch = int32_t(realPitch);
    int64_t n = pitch == -1 ? rowBytes : pitch;
    int64_t p = 1, log2 = 0;
    // Finds the smallest power of two that is at least n. A 20-byte row with pitch 32 gives shift
    // 5; a 40-byte row has pitch 48 against a power of 64, so the shift is -1 and readers must
    // multiply.
    while (p < n) {
        p <<= 1;
        ++log2;
    }
    base->pitchShift = realPitch == p ? int32_t(log2) : -1;
    base->format = format;

    // A failed allocation frees the whole store: the view stays invalid and nothing leaks.
    bool ok = true;
    if (hasPalette) {
        // Two halves of 1024 bytes, each with room for 256 four-byte entries. R5G6B5 entries take
        // two bytes and fill only the first 512 bytes of a half.
        base->palette = TrackedCalloc(2048, __FILE__, __LINE__);
        base->paletteCopy = base->palette ? static_cast<uint8_t*>(base->palette) + 1024 : nullptr;
        ok = base->palette != nullptr;
    }
    size_t planeBytes = size_t(realPitch) * size_t(height);
    if (ok && externalPixels) {
        // The memory is borrowed: it must hold pitch x height bytes and outlive every view on the
        // store.
        base->pixels = externalPixels;
        base->externalPixels = 1;
    } else if (ok) {
        // An empty image still asks for one byte, so that a null result can only mean failure.
        base->pixels = TrackedAlloc(planeBytes ? planeBytes : 1, __FILE__, __LINE__);
        ok = base->pixels != nullptr;
    }
    if (ok && extraBuffers) {
        if (hasAlpha) {
            base->alphaPlane = TrackedAlloc(planeBytes ? planeBytes : 1, __FILE__, __LINE__);
            ok = base->alphaPlane != nullptr;
        }
        if (ok && kind != kMemImgKindChannel8) {
            // At worst each pixel is a run of its own, which takes width codes and an end code, so
            // width + 5 bytes a row is enough for BuildRunTable.
            size_t runBytes = size_t(width + 5) * size_t(height);
            base->runCodes = static_cast<uint8_t*>(TrackedAlloc(runBytes ? runBytes : 1, __FILE__, __LINE__));
            ok = base->runCodes != nullptr;
        }
    }
    if (!ok) {
        FreeStore(base);
        return -1;
    }
    view->magic = kMemImgMagic;
    view->width = uint32_t(width);
    view->height = uint32_t(height);
    view->pixels = base->pixels;
    view->alphaPlane = base->alphaPlane;
    view->base = base;
    return 0;
}

// Makes a view of a rectangle within another view, sharing the pixels, so writes through either
// show in both. The new view needs its own TerminateMemImg. out is overwritten without being
// released, so it must not hold a live view.
int DeriveMemImg(MEMIMG* out, const MEMIMG* source, int x, int y, int width, int height) {
    if (!CheckValidMemImg(source) || x < 0 || y < 0 || width < 0 || height < 0) return -1;
    if (int64_t(x) + width > int64_t(source->width) || int64_t(y) + height > int64_t(source->height)) return -1;
    MemImgBase* base = source->base;
    // Measured from the source view's own first pixel, so views of views add up. With pitch 32 and
    // 4-byte pixels, x = 2, y = 3 gives 104. The alpha plane has the same layout and takes the
    // same offset.
    int64_t offset = int64_t(y) * base->pitch + int64_t(x) * base->format->bytesPerPixel;
    out->magic = kMemImgMagic;
    out->width = uint32_t(width);
    out->height = uint32_t(height);
    out->pixels = static_cast<uint8_t*>(source->pixels) + offset;
    out->alphaPlane = base->alphaPlane ? static_cast<uint8_t*>(source->alphaPlane) + offset : nullptr;
    out->base = base;
    ++base->refCount;
    return 0;
}

int CheckValidMemImg(const MEMIMG* view) { return view->magic == kMemImgMagic && view->base ? 1 : 0; }

// Drops one reference and frees the store with the last one, so views may end in any order.
// Clearing the magic makes a second call do nothing. The count is a plain integer, so threads
// sharing a store need their own locking.
int TerminateMemImg(MEMIMG* view) {
    if (view->magic != kMemImgMagic) return 0;
    MemImgBase* base = view->base;
    if (base && --base->refCount <= 0) FreeStore(base);
    view->base = nullptr;
    view->magic = 0;
    return 0;
}

// Fills with a raw pixel value in the store's own format, or an index for palette stores; no
// colour conversion takes place. A null rect means the whole view, and parts outside the view are
// clipped off.
int FillMemImgRect(MEMIMG* view, const IntRect* rect, uint32_t value) {
    if (!CheckValidMemImg(view)) return 0;
    IntRect bounds = {0, 0, int32_t(view->width), int32_t(view->height)};
    IntRect r = rect ? *rect : bounds;
    ClipRect(&r, &bounds);
    if (r.left >= r.right || r.top >= r.bottom) return 0;
    int bytes = MemImgBytesPerPixel(view);
    int pitch = view->base->pitch;
    for (int y = r.top; y < r.bottom; ++y) {
        uint8_t* p = static_cast<uint8_t*>(view->pixels) + int64_t(y) * pitch + int64_t(r.left) * bytes;
        int count = r.right - r.left;
        if (bytes == 1) {
            std::memset(p, int(value & 0xFF), size_t(count));
        } else if (bytes == 2) {
            uint16_t v = uint16_t(value);
            // Copied bytewise because a caller's pixels or pitch need not be aligned for the pixel
            // type.
            for (int i = 0; i < count; ++i) std::memcpy(p + 2 * i, &v, 2);
        } else {
            for (int i = 0; i < count; ++i) std::memcpy(p + 4 * i, &value, 4);
        }
    }
    return 0;
}

namespace {

// Accepts empty rectangles that lie within the bounds but not inverted ones. The sizes come in as
// 64-bit values so that unsigned widths compare correctly with signed edges.
bool RectInside(const IntRect& r, int64_t width, int64_t height) {
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right <= width &&
           r.bottom <= height;
}

}  // namespace

// Copies at the same size, converting between the two stores' formats, with no colour key or
// separate alpha source. Unlike the fill, it refuses a rectangle that does not fit instead of
// clipping it.
int BltMemImgConvert(MEMIMG* dst, const MEMIMG* src, const IntRect* srcRect, int dstX, int dstY) {
    if (!CheckValidMemImg(dst) || !CheckValidMemImg(src)) return -1;
    IntRect r = srcRect ? *srcRect : IntRect{0, 0, int32_t(src->width), int32_t(src->height)};
    IntRect placed = {dstX, dstY, dstX + (r.right - r.left), dstY + (r.bottom - r.top)};
    if (!RectInside(r, src->width, src->height) || !RectInside(placed, dst->width, dst->height)) return -1;
    return ConvertImageFormatBlt(dst->pixels, dst->base->pitch, dst->base->format, src->pixels, src->base->pitch,
                                 src->base->format, nullptr, 0, nullptr, dstX, dstY, &r, 0, 0, 0, 0, 0, 0, 0, 0);
}

namespace {

void CopyPalette(const BASEIMAGE* image, MemImgBase* base) {
    if (base->kind == kMemImgKindXRGB8) {
        uint32_t* pal = static_cast<uint32_t*>(base->palette);
        for (int i = 0; i < 256; ++i) {
            const PaletteEntry& e = image->format.palette[i];
            pal[i] = uint32_t(e.red) << 16 | uint32_t(e.green) << 8 | e.blue;
        }
    } else {
        uint16_t* pal = static_cast<uint16_t*>(base->palette);
        for (int i = 0; i < 256; ++i) {
            const PaletteEntry& e = image->format.palette[i];
            // Drops the low bits of each channel: red 200, green 100, blue 50 become 25, 25 and 6,
            // packed as 0xCB26.
            pal[i] = uint16_t((e.red >> 3) << 11 | (e.green >> 2) << 5 | (e.blue >> 3));
        }
    }
    std::memcpy(base->paletteCopy, base->palette, 1024);
}

// Needs a store with alpha, where pixels are 4 bytes and both planes share one pitch. It reads the
// final pixels, so it has to run after the conversion.
void BuildPremultipliedPlane(const MEMIMG* view) {
    const MemImgBase* base = view->base;
    for (uint32_t y = 0; y < view->height; ++y) {
        const uint8_t* s = static_cast<const uint8_t*>(view->pixels) + int64_t(y) * base->pitch;
        uint8_t* d = static_cast<uint8_t*>(view->alphaPlane) + int64_t(y) * base->pitch;
        for (uint32_t x = 0; x < view->width; ++x) {
            uint32_t v, out;
            std::memcpy(&v, s + 4 * x, 4);
            if (base->kind == kMemImgKindR5G6B5) {
                uint32_t c = v & 0xFFFF, a = (v >> 16) & 0xFF;
                // Each channel is multiplied in place and masked before the shift, so its fraction
                // cannot spill into its neighbour. Full red 0xF800 at alpha 128 gives 0x7800,
                // which is 15 of 31.
                out = ((((c & 0xF800) * a) & 0xF80000) | (((c & 0x7E0) * a) & 0x7E000) | (((c & 0x1F) * a) & 0x1F00)) >> 8;
                out |= a << 16;
            } else {
                uint32_t a = v >> 24;
                out = a << 24;
                // The shift divides by 256, not 255, so a channel of 255 at alpha 255 comes out as
                // 254.
                for (int sh = 0; sh <= 16; sh += 8) out |= ((((v >> sh) & 255) * a) >> 8) << sh;
            }
            std::memcpy(d + 4 * x, &out, 4);
        }
    }
}

// Class of one pixel for the run table.
int PixelClass(const MemImgBase* base, const uint8_t* p) {
    // The order of the tests matters: a palette store compares indices, an alpha store looks only
    // at alpha, and just the remaining stores compare the whole pixel with transColor. Partial
    // runs therefore occur only in stores with alpha.
    if (base->hasPalette) return p[0] == (base->transColor & 0xFF) ? kMemImgRunSkip : kMemImgRunOpaque;
    if (base->hasAlpha) {
        uint8_t a = base->kind == kMemImgKindR5G6B5 ? p[2] : p[3];
        return a == 0 ? kMemImgRunSkip : a == 255 ? kMemImgRunOpaque
                                                  : kMemImgRunPartial;
    }
    if (base->kind == kMemImgKindR5G6B5) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v == (base->transColor & 0xFFFF) ? kMemImgRunSkip : kMemImgRunOpaque;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    // All 32 bits are compared, so the unused top byte must match as well.
    return v == base->transColor ? kMemImgRunSkip : kMemImgRunOpaque;
}

// Writes the rows back to back with no row index, so a reader finds a row by passing the end codes
// before it. Two transparent pixels followed by three opaque ones give 0x01, 0x42, 0xC0.
void BuildRunTable(const MEMIMG* view) {
    const MemImgBase* base = view->base;
    int bytes = base->format->bytesPerPixel;
    uint8_t* out = base->runCodes;
    for (uint32_t y = 0; y < view->height; ++y) {
        const uint8_t* p = static_cast<const uint8_t*>(view->pixels) + int64_t(y) * base->pitch;
        uint32_t x = 0;
        while (x < view->width) {
            int cls = PixelClass(base, p + int64_t(x) * bytes);
            // Six bits hold the length minus one, so runs stop at 64: 100 opaque pixels become
            // 0x7F for 64 and 0x63 for 36.
            uint32_t run = 1;
            while (run < 64 && x + run < view->width && PixelClass(base, p + int64_t(x + run) * bytes) == cls) ++run;
            *out++ = uint8_t(cls | (run - 1));
            x += run;
        }
        *out++ = kMemImgRunEnd;
    }
}

// The store's transparent colour as the conversion's 0x00RRGGBB key.
uint32_t KeyColorOf(const MemImgBase* base) {
    if (base->kind != kMemImgKindR5G6B5) return base->transColor & 0xFFFFFF;
    int r, g, b;
    // A 16-bit key is expanded to 8 bits a channel because the conversion takes its key in that
    // form.
    GetColorFromFormatValue(GetStandardMemImgFormat(0, 0, 0), base->transColor & 0xFFFF, &r, &g, &b, nullptr);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

}  // namespace

// Transfers a width x height block one to one, with optional separate alpha and colour key.
// Returns 0 on success, even when no run table is built, and -1 when an input or rectangle is
// refused or a conversion fails.
int BltMemImgScaled(BASEIMAGE* image, BASEIMAGE* alphaImage, MEMIMG* view, int srcX, int srcY, int width,
                    int height, int dstX, int dstY, int colorKey) {
    if (!CheckValidMemImg(view) || !image || !image->pixels) return -1;
    if (image->format.compression != kCompressionNone && DecompressDxtBaseImage(image) != 0) return -1;
    if (alphaImage && alphaImage->pixels && alphaImage->format.compression != kCompressionNone &&
        DecompressDxtBaseImage(alphaImage) != 0)
        return -1;
    // An alpha image without pixels counts as none, so the later tests need only look at the
    // pointer.
    if (alphaImage && !alphaImage->pixels) alphaImage = nullptr;
    IntRect r = {srcX, srcY, srcX + width, srcY + height};
    IntRect placed = {dstX, dstY, dstX + width, dstY + height};
    if (width < 0 || height < 0 || !RectInside(r, image->width, image->height) ||
        !RectInside(placed, view->width, view->height))
        return -1;
    if (alphaImage && !RectInside(r, alphaImage->width, alphaImage->height)) return -1;
    MemImgBase* base = view->base;
    int result;
    // Channel stores ignore both the alpha image and the colour key.
    if (base->kind == kMemImgKindChannel8 || base->kind == kMemImgKindChannel16) {
        result = ConvertImageFormatBlt(view->pixels, base->pitch, base->format, image->pixels, image->pitch,
                                       &image->format, nullptr, 0, nullptr, dstX, dstY, &r, 0, 0, 0, 0, 1, 1, 0, 0);
        if (result < 0) return -1;
    } else {
        result = ConvertImageFormatBlt(view->pixels, base->pitch, base->format, image->pixels, image->pitch,
                                       &image->format, alphaImage ? alphaImage->pixels : nullptr,
                                       alphaImage ? alphaImage->pitch : 0, alphaImage ? &alphaImage->format : nullptr,
                                       dstX, dstY, &r, 0, colorKey ? 1 : 0, KeyColorOf(base), 0, 0, 0, 0, 0);
        if (result < 0) return -1;
        if (base->hasPalette && !alphaImage) base->paletteCount = result + 1;
    }
    if (base->hasPalette) CopyPalette(image, base);
    // Both flags are cleared first because the new pixels outdate the derived data; a partial
    // transfer returns with them still off.
    base->premultiplied = 0;
    base->runCodesValid = 0;
    // A block of the view's full size that also passed the bounds test must start at 0, 0, so
    // every pixel of the view is new here.
    if (uint32_t(width) != view->width || uint32_t(height) != view->height || base->kind > kMemImgKindXRGB8 ||
        !base->runCodes)
        return 0;
    base->runCodesValid = 1;
    if (base->hasAlpha && base->alphaPlane) {
        base->premultiplied = 1;
        BuildPremultipliedPlane(view);
    }
    BuildRunTable(view);
    return 0;
}

}  // namespace pusher_engine
