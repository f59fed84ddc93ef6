// Base images and colour formats: format presets and construction from masks,
// pixel access through masks and shifts, mirroring, mipmap halving, scaled
// rectangle copies, DXT decoding and the soft image table.
#include "engine/image/base_image.h"

#include <cstring>

#include "engine/core/tracked_heap.h"
#include "engine/image/color_convert.h"

namespace pusher_engine {

namespace {

// Holds pixel formats as masks, shifts and widths, and builds image work on them. GetColorInFormat
// and GetColorFromFormatValue convert between 8-bit channels and raw pixel values; the pixel
// functions add addressing, and the scaled copy goes through them pixel by pixel. Compressed
// images are decoded in place to 32-bit ARGB as soon as one of these checked calls touches them,
// so format, pitch and pixel pointer must be read afterwards. Soft images live in a table whose
// handles carry a slot number and a check value.
uint32_t LowBits(int count) { return count >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << count) - 1; }

// Shift of the lowest set bit and the length of the run of ones from there.
void MaskToShiftWidth(uint32_t mask, uint8_t* shift, uint8_t* width) {
    *shift = 0;
    *width = 0;
    // Without this return the search for the lowest set bit would not end on an empty mask.
    if (mask == 0) return;
    int s = 0;
    while (!(mask & (uint32_t(1) << s))) ++s;
    // Mask 0x7E0 gives shift 5 and width 6. In a mask with gaps only the lowest run is counted.
    int w = 0;
    while (s + w < 32 && (mask & (uint32_t(1) << (s + w)))) ++w;
    *shift = uint8_t(s);
    *width = uint8_t(w);
}

// Also marks the format as uncompressed, which is how DecompressDxtBaseImage ends up with a format
// that is not decoded again.
void SetRgb8Channels(ColorFormatData* f) {
    f->redWidth = f->greenWidth = f->blueWidth = 8;
    f->redShift = 16;
    f->greenShift = 8;
    f->blueShift = 0;
    f->redMask = 0xFF0000;
    f->greenMask = 0xFF00;
    f->blueMask = 0xFF;
    f->compression = kCompressionNone;
}

// A width of 0 is what the colour functions test to learn that a format has no alpha.
void SetNoAlpha(ColorFormatData* f) {
    f->alphaWidth = 0;
    f->alphaShift = 0;
    f->alphaMask = 0;
}

// An 8-bit channel value in a channel of the given width: narrower channels
// drop low bits, wider ones widen as the conversion blit does, so that 255
// stays full scale.
uint32_t ReduceChannel(int value, int width) {
    // Values wrap rather than clamp: 256 becomes 0.
    uint32_t v = uint32_t(value) & 255;
    if (width <= 0) return 0;
    // At width 5 a value of 200 becomes 25.
    if (width <= 8) return v >> (8 - width);
    // At width 10 a value of 255 becomes 1020 + 3 = 1023, the full scale.
    int n = width - 8;
    return uint32_t((uint64_t(v) << n) + uint64_t(v) * LowBits(n) / 255);
}

// Rounds down: a 5-bit 31 becomes 255 and 16 becomes 131. The 64-bit product leaves room for
// channels wider than 24 bits.
uint32_t ScaleTo255(uint32_t v, int width) {
    if (width <= 0) return 0;
    return uint32_t(uint64_t(v) * 255 / LowBits(width));
}

// Builds the value byte by byte, lowest byte first, so 3-byte pixels and unaligned addresses work
// too. Other sizes read as 0.
uint32_t ReadPixelValue(const uint8_t* p, int bytes) {
    switch (bytes) {
        case 1:
            return p[0];
        case 2:
            return uint32_t(p[0]) | uint32_t(p[1]) << 8;
        case 3:
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        case 4:
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return 0;
}

// Starts at the highest byte and falls through, touching exactly the pixel's own bytes; a 3-byte
// pixel leaves its neighbour alone.
void WritePixelValue(uint8_t* p, int bytes, uint32_t v) {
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
        case 1:
            p[0] = uint8_t(v);
            break;
    }
}

}  // namespace

// Takes 64-bit values so that callers can check a product before narrowing it to 32 bits. Sides of
// 0 pass, negative ones do not.
bool ImageSizeAcceptable(int64_t width, int64_t height, int64_t rowBytes) {
    if (width < 0 || height < 0 || rowBytes < 0) return false;
    if (width > kMaxImageSide || height > kMaxImageSide) return false;
    return uint64_t(rowBytes) * uint64_t(height) <= kMaxImageBytes;
}

// ---------------------------------------------------------------- presets

void SetFormatPal8(ColorFormatData* f) {
    f->colorBitDepth = 8;
    f->bytesPerPixel = 1;
    // The masks describe the palette colours, not the stored byte. One byte per pixel is what
    // sends the pixel functions to the palette.
    SetRgb8Channels(f);
    SetNoAlpha(f);
    f->spareMask = 0xFF000000;
}

void SetFormatXRGB8(ColorFormatData* f) {
    f->colorBitDepth = 32;
    f->bytesPerPixel = 4;
    SetRgb8Channels(f);
    SetNoAlpha(f);
    // GetColorInFormat adds the spare mask to each value it builds, so the unused top byte is
    // written as 255.
    f->spareMask = 0xFF000000;
    f->spareShift = 24;
    f->spareWidth = 8;
}

void SetFormatARGB8(ColorFormatData* f) {
    f->colorBitDepth = 32;
    f->bytesPerPixel = 4;
    SetRgb8Channels(f);
    f->alphaWidth = 8;
    f->alphaShift = 24;
    f->alphaMask = 0xFF000000;
    f->spareMask = 0;
}

void SetFormatRGB24(ColorFormatData* f) {
    f->colorBitDepth = 24;
    f->bytesPerPixel = 3;
    SetRgb8Channels(f);
    SetNoAlpha(f);
    f->spareMask = 0;
}

void SetFormatGray8(ColorFormatData* f) {
    SetFormatPal8(f);
    // An identity palette: the index is the brightness. The fourth entry byte is 0, so
    // GetBaseImagePixel reports alpha 0 for these images.
    for (int i = 0; i < 256; ++i) f->palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
}

int CreateFormatFromMasks(ColorFormatData* f, int depth, uint32_t redMask, uint32_t greenMask,
                          uint32_t blueMask, uint32_t alphaMask) {
    f->colorBitDepth = uint16_t(depth);
    f->bytesPerPixel = uint16_t(depth / 8);
    f->redMask = redMask;
    f->greenMask = greenMask;
    f->blueMask = blueMask;
    f->alphaMask = alphaMask;
    f->compression = kCompressionNone;
    // Bits no channel claims become spare: masks 0x7C00, 0x3E0 and 0x1F at depth 16 leave 0x8000,
    // with shift 15 and width 1. The palette is not touched here.
    f->spareMask = LowBits(depth) & ~(redMask | greenMask | blueMask | alphaMask);
    MaskToShiftWidth(redMask, &f->redShift, &f->redWidth);
    MaskToShiftWidth(greenMask, &f->greenShift, &f->greenWidth);
    MaskToShiftWidth(blueMask, &f->blueShift, &f->blueWidth);
    MaskToShiftWidth(alphaMask, &f->alphaShift, &f->alphaWidth);
    MaskToShiftWidth(f->spareMask, &f->spareShift, &f->spareWidth);
    return 0;
}

int UpdateFormatSpareMask(ColorFormatData* f) {
    // Channels of 5, 6 and 5 bits fill a depth of 16, so nothing is spare; 5, 5 and 5 leave one
    // bit.
    int used = f->redWidth + f->greenWidth + f->blueWidth + f->alphaWidth;
    if (used == f->colorBitDepth)
        f->spareMask = 0;
    else
        f->spareMask = LowBits(f->colorBitDepth) & ~(f->redMask | f->greenMask | f->blueMask | f->alphaMask);
    return 0;
}

const ColorFormatData* GetColorFormatData(uint32_t code) {
    struct Entry {
        uint32_t code;
        int depth;
        uint32_t r, g, b, a;
    };
    static const Entry kEntries[] = {
        {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
        {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
        {23, 16, 0xF800, 0x7E0, 0x1F, 0},
        {24, 16, 0x7C00, 0x3E0, 0x1F, 0},
        {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
        {26, 16, 0xF00, 0xF0, 0xF, 0xF000},
        {27, 8, 0xE0, 0x1C, 0x3, 0},
        {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},
        {30, 16, 0xF00, 0xF0, 0xF, 0},
        {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
        {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
        {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
        {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    };
    constexpr int kCount = int(sizeof(kEntries) / sizeof(kEntries[0]));
    // A lambda cannot return a bare array, so the struct carries it.
    struct Table {
        ColorFormatData formats[kCount];
    };
    static const Table table = [] {
        Table t;
        // Cleared first because CreateFormatFromMasks leaves the palette unset.
        std::memset(&t, 0, sizeof(t));
        for (int i = 0; i < kCount; ++i)
            CreateFormatFromMasks(&t.formats[i], kEntries[i].depth, kEntries[i].r, kEntries[i].g,
                                  kEntries[i].b, kEntries[i].a);
        return t;
    }();
    // The result points into a static table, so callers must not free it. An unlisted code gives
    // null.
    for (int i = 0; i < kCount; ++i)
        if (kEntries[i].code == code) return &table.formats[i];
    return nullptr;
}

// ---------------------------------------------------------------- colour values

uint32_t GetColorInFormat(const ColorFormatData* f, int red, int green, int blue, int alpha) {
    if (f->bytesPerPixel == 1) {
        // The largest possible distance is 3 * 255 * 255 = 195075, below this start value, so
        // entry 0 is taken at first. Ties keep the lower index, and alpha plays no part.
        uint32_t best = 0xFFFFFF, bestIndex = 0;
        for (uint32_t i = 0; i < 256; ++i) {
            const PaletteEntry& e = f->palette[i];
            int dr = e.red - (red & 255), dg = e.green - (green & 255), db = e.blue - (blue & 255);
            uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
            if (d < best) {
                best = d;
                bestIndex = i;
            }
        }
        return bestIndex;
    }
    // The channels occupy separate bits, so adding works like combining: white in a 5-6-5 format
    // is 0xF800 + 0x7E0 + 0x1F = 0xFFFF.
    uint32_t v = (ReduceChannel(red, f->redWidth) << f->redShift) +
                 (ReduceChannel(green, f->greenWidth) << f->greenShift) +
                 (ReduceChannel(blue, f->blueWidth) << f->blueShift) + f->spareMask;
    if (f->alphaWidth) v += ReduceChannel(alpha, f->alphaWidth) << f->alphaShift;
    return v;
}

int GetColorFromFormatValue(const ColorFormatData* f, uint32_t value, int* red, int* green, int* blue,
                            int* alpha) {
    uint32_t r = (value & f->redMask) >> f->redShift;
    uint32_t g = (value & f->greenMask) >> f->greenShift;
    uint32_t b = (value & f->blueMask) >> f->blueShift;
    uint32_t a = (value & f->alphaMask) >> f->alphaShift;
    bool rgb8 = f->redWidth == 8 && f->greenWidth == 8 && f->blueWidth == 8;
    // Channels of 8 bits are already on the 0 to 255 scale; the others are stretched to it, so a
    // 5-bit 31 reads as 255.
    if (!rgb8) {
        r = ScaleTo255(r, f->redWidth);
        g = ScaleTo255(g, f->greenWidth);
        b = ScaleTo255(b, f->blueWidth);
    }
    // A format without alpha reports 0, not 255; callers that want it opaque must set that
    // themselves.
    if (f->alphaWidth == 0)
        a = 0;
    else if (!(rgb8 && f->alphaWidth == 8))
        a = ScaleTo255(a, f->alphaWidth);
    if (red) *red = int(r);
    if (green) *green = int(g);
    if (blue) *blue = int(b);
    if (alpha) *alpha = int(a);
    return 0;
}

// ---------------------------------------------------------------- images

int CreateBaseImageWithFormat(int width, int height, const ColorFormatData* format, BASEIMAGE* image) {
    image->format = *format;
    image->width = width;
    image->height = height;
    image->mipCount = 0;
    // Set before the size check so that a refused image can still be given to FreeBaseImage.
    image->pixels = nullptr;
    // Rows are rounded up to 4 bytes: 5 pixels of 3 bytes take 15 and get a pitch of 16.
    int64_t pitch = (int64_t(width) * format->bytesPerPixel + 3) / 4 * 4;
    image->pitch = int(pitch);
    if (!ImageSizeAcceptable(width, height, pitch)) return -1;
    image->pixels = TrackedAlloc(uint32_t(pitch * height), __FILE__, __LINE__);
    return image->pixels ? 0 : -1;
}

int CreateXRGB8BaseImage(int width, int height, BASEIMAGE* image) {
    ColorFormatData f;
    // The presets leave some fields unset, the palette among them, so the record is cleared first.
    std::memset(&f, 0, sizeof(f));
    SetFormatXRGB8(&f);
    return CreateBaseImageWithFormat(width, height, &f, image);
}

int CreateARGB8BaseImage(int width, int height, BASEIMAGE* image) {
    ColorFormatData f;
    std::memset(&f, 0, sizeof(f));
    SetFormatARGB8(&f);
    return CreateBaseImageWithFormat(width, height, &f, image);
}

int FreeBaseImage(BASEIMAGE* image) {
    if (image->pixels) TrackedFree(image->pixels);
    // Clearing the record means a second call finds no pixels to free. The record itself remains
    // the caller's.
    std::memset(image, 0, sizeof(*image));
    return 0;
}

int SetBaseImagePixel(BASEIMAGE* image, int x, int y, int red, int green, int blue, int alpha) {
    // As unsigned numbers, negative coordinates become huge, so one comparison per axis covers
    // both ends.
    if (uint32_t(x) >= uint32_t(image->width) || uint32_t(y) >= uint32_t(image->height)) return -1;
    if (image->format.compression != kCompressionNone && DecompressDxtBaseImage(image) != 0) return -1;
    if (!image->pixels) return -1;
    int bytes = image->format.bytesPerPixel;
    uint8_t* p = static_cast<uint8_t*>(image->pixels) + int64_t(y) * image->pitch + int64_t(x) * bytes;
    WritePixelValue(p, bytes, GetColorInFormat(&image->format, red, green, blue, alpha));
    return 0;
}

int GetBaseImagePixel(BASEIMAGE* image, int x, int y, int* red, int* green, int* blue, int* alpha) {
    if (uint32_t(x) >= uint32_t(image->width) || uint32_t(y) >= uint32_t(image->height)) return -1;
    // Even reading a pixel may rewrite the whole image: a compressed one is decoded in place
    // first.
    if (image->format.compression != kCompressionNone && DecompressDxtBaseImage(image) != 0) return -1;
    if (!image->pixels) return -1;
    int bytes = image->format.bytesPerPixel;
    const uint8_t* p =
        static_cast<const uint8_t*>(image->pixels) + int64_t(y) * image->pitch + int64_t(x) * bytes;
    if (bytes == 1) {
        const PaletteEntry& e = image->format.palette[*p];
        if (red) *red = e.red;
        if (green) *green = e.green;
        if (blue) *blue = e.blue;
        if (alpha) *alpha = e.reserved;
        return 0;
    }
    return GetColorFromFormatValue(&image->format, ReadPixelValue(p, bytes), red, green, blue, alpha);
}

// Does no bounds check and does not decode, so the point must lie inside an uncompressed image.
// Palette pixels and formats without alpha give a top byte of 0.
uint32_t GetBaseImagePixelARGB(const BASEIMAGE* image, int x, int y) {
    if (!image->pixels) return 0;
    const ColorFormatData& f = image->format;
    const uint8_t* p =
        static_cast<const uint8_t*>(image->pixels) + int64_t(y) * image->pitch + int64_t(x) * f.bytesPerPixel;
    if (f.bytesPerPixel == 1) {
        const PaletteEntry& e = f.palette[*p];
        return uint32_t(e.red) << 16 | uint32_t(e.green) << 8 | e.blue;
    }
    uint32_t v = ReadPixelValue(p, f.bytesPerPixel);
    // Each channel's bits go to the top of its byte; wider channels keep their top 8 bits.
    auto place = [v](uint32_t mask, int shift, int width, int top) -> uint32_t {
        // A missing alpha channel would otherwise be shifted by the full 32 bits, which C++ leaves
        // undefined.
        if (width == 0) return 0;
        uint32_t c = (v & mask) >> shift;
        if (width > 8) {
            c >>= width - 8;
            width = 8;
        }
        // Here top is the bit just above the target byte. A 5-bit red moves up by 24 - 5 = 19, so
        // 31 becomes 0xF8 and not 255 as in GetBaseImagePixel.
        return c << (top - width);
    };
    return place(f.redMask, f.redShift, f.redWidth, 24) | place(f.greenMask, f.greenShift, f.greenWidth, 16) |
           place(f.blueMask, f.blueShift, f.blueWidth, 8) | place(f.alphaMask, f.alphaShift, f.alphaWidth, 32);
}

int ReverseBaseImage(BASEIMAGE* image) {
    if (image->width == 0 || image->height == 0 || !image->pixels) return -1;
    int bytes = image->format.bytesPerPixel;
    // Compressed images and unusual pixel sizes are left as they are, and that still returns 0.
    if (bytes < 1 || bytes > 4 || image->format.compression != kCompressionNone) return 0;
    for (int y = 0; y < image->height; ++y) {
        uint8_t* row = static_cast<uint8_t*>(image->pixels) + int64_t(y) * image->pitch;
        // Swaps pixels from both ends of the row towards the middle; with an odd width the centre
        // column stays where it is.
        for (int i = 0, j = image->width - 1; i < j; ++i, --j) {
            uint8_t tmp[4];
            std::memcpy(tmp, row + i * bytes, bytes);
            std::memcpy(row + i * bytes, row + j * bytes, bytes);
            std::memcpy(row + j * bytes, tmp, bytes);
        }
    }
    return 0;
}

int ClearRectBaseImage(BASEIMAGE* image, int x, int y, int width, int height) {
    if (height < 1 || width < 1 || !image->pixels) return 0;
    // Kept inside the image even when a caller is off by some pixels.
    int x2 = x + width > image->width ? image->width : x + width;
    int y2 = y + height > image->height ? image->height : y + height;
    // The left and top edges are clamped after the far edges were computed from the original
    // values: x = -3 with width 10 ends at 7, so 7 columns are cleared.
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x >= x2 || y >= y2) return 0;
    int bytes = image->format.bytesPerPixel;
    for (int row = y; row < y2; ++row)
        std::memset(static_cast<uint8_t*>(image->pixels) + int64_t(row) * image->pitch + int64_t(x) * bytes, 0,
                    size_t(x2 - x) * bytes);
    return 0;
}

int ShrinkBaseImageHalf(const ColorFormatData* f, void* dstPixels, int dstPitch, const void* srcPixels,
                        int srcPitch, int dstX, int /*reserved*/, int srcX, int firstRow, int width,
                        int height) {
    // Each side must be even or exactly 1, so that every output pixel has a complete set of source
    // pixels.
    if ((width != 1 && (width & 1)) || (height != 1 && (height & 1)) || width < 1 || height < 1) return -1;
    int bytes = f->bytesPerPixel;
    // Other pixel sizes are skipped without an error, and the destination stays unwritten.
    if (bytes != 2 && bytes != 4) return 0;
    uint8_t* dst = static_cast<uint8_t*>(dstPixels) + int64_t(firstRow) * dstPitch + int64_t(dstX) * bytes;
    const uint8_t* src =
        static_cast<const uint8_t*>(srcPixels) + int64_t(firstRow) * srcPitch + int64_t(srcX) * bytes;
    const uint32_t masks[4] = {f->redMask, f->greenMask, f->blueMask, f->alphaMask};
    const int shifts[4] = {f->redShift, f->greenShift, f->blueShift, f->alphaShift};
    // Each channel is moved down before summing so that no carry reaches its neighbour: four 5-bit
    // values of 31 add up to 124, and 124 >> 2 is 31 again. Spare bits come out as 0.
    auto average = [&](const uint32_t* vals, int n) {
        uint32_t out = 0;
        int sh = n == 4 ? 2 : n == 2 ? 1
                                     : 0;
        for (int c = 0; c < 4; ++c) {
            if (!masks[c]) continue;
            uint64_t sum = 0;
            for (int i = 0; i < n; ++i) sum += (vals[i] & masks[c]) >> shifts[c];
            out |= (uint32_t(sum >> sh) << shifts[c]) & masks[c];
        }
        return out;
    };
    int dw = width > 1 ? width / 2 : 1, dh = height > 1 ? height / 2 : 1;
    // A side of 1 cannot be halved: its step of 0 keeps the reads on the single row or column, and
    // fewer pixels are averaged.
    int stepX = width > 1 ? 1 : 0, stepY = height > 1 ? 1 : 0;
    int n = (width > 1 && height > 1) ? 4 : (width > 1 || height > 1) ? 2
                                                                      : 1;
    for (int y = 0; y < dh; ++y) {
        const uint8_t* s0 = src + int64_t(y) * (stepY + 1) * srcPitch;
        const uint8_t* s1 = s0 + int64_t(stepY) * srcPitch;
        uint8_t* d = dst + int64_t(y) * dstPitch;
        for (int x = 0; x < dw; ++x) {
            int sx = x * (stepX + 1) * bytes;
            uint32_t vals[4];
            int k = 0;
            vals[k++] = ReadPixelValue(s0 + sx, bytes);
            if (n == 4) {
                vals[k++] = ReadPixelValue(s0 + sx + bytes, bytes);
                vals[k++] = ReadPixelValue(s1 + sx, bytes);
                vals[k++] = ReadPixelValue(s1 + sx + bytes, bytes);
            } else if (n == 2) {
                vals[k++] = stepX ? ReadPixelValue(s0 + sx + bytes, bytes) : ReadPixelValue(s1 + sx, bytes);
            }
            WritePixelValue(d + x * bytes, bytes, n == 1 ? vals[0] : average(vals, n));
        }
    }
    return 0;
}

namespace {

// Right and bottom edges are exclusive. Empty rectangles fail too, which keeps the divisions by
// width and height in CopyBaseImageRect away from zero.
bool RectInside(int x1, int y1, int x2, int y2, const BASEIMAGE* image) {
    return x1 < x2 && y1 < y2 && x1 >= 0 && y1 >= 0 && x1 < image->width && y1 < image->height && x2 >= 1 &&
           y2 >= 1 && x2 <= image->width && y2 <= image->height;
}

}  // namespace

int CopyBaseImageRect(int sx1, int sy1, int sx2, int sy2, BASEIMAGE* src, int dx1, int dy1, int dx2, int dy2,
                      BASEIMAGE* dst, int filter) {
    if (!RectInside(sx1, sy1, sx2, sy2, src) || !RectInside(dx1, dy1, dx2, dy2, dst)) return -1;
    int sw = sx2 - sx1, sh = sy2 - sy1, dw = dx2 - dx1, dh = dy2 - dy1;
    if (src->format.compression != kCompressionNone && DecompressDxtBaseImage(src) != 0) return -1;
    if (dst->format.compression != kCompressionNone && DecompressDxtBaseImage(dst) != 0) return -1;
    if (!src->pixels || !dst->pixels) return -1;
    // Equal sizes need no resampling, so the conversion blit handles the whole rectangle at once.
    if (sw == dw && sh == dh) {
        IntRect rect = {sx1, sy1, sx2, sy2};
        ConvertImageFormatBlt(dst->pixels, dst->pitch, &dst->format, src->pixels, src->pitch, &src->format,
                              nullptr, 0, nullptr, dx1, dy1, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    // Steps are 16.16 fixed point: stretching 100 columns to 200 gives 32768, half a pixel, so
    // destination columns 0, 1 and 2 start from source columns 0, 0 and 1.
    uint32_t stepX = uint32_t((int64_t(sw) << 16) / dw), stepY = uint32_t((int64_t(sh) << 16) / dh);
    uint32_t posY = uint32_t(sy1) << 16;
    for (int y = dy1; y < dy2; ++y, posY += stepY) {
        int py = int(posY >> 16);
        uint32_t fy = posY & 0xFFFF;
        uint32_t posX = uint32_t(sx1) << 16;
        for (int x = dx1; x < dx2; ++x, posX += stepX) {
            int px = int(posX >> 16);
            int c[4] = {0, 0, 0, 0};
            // Filter 1 blends four neighbours; other values take the pixel at the truncated
            // position.
            if (filter != 1) {
                GetBaseImagePixel(src, px, py, &c[0], &c[1], &c[2], &c[3]);
            } else {
                uint32_t fx = posX & 0xFFFF;
                // Neighbours past the image's last column or row repeat the edge.
                int px1 = px + 1 < src->width ? px + 1 : px;
                int py1 = py + 1 < src->height ? py + 1 : py;
                int q[4][4] = {};
                GetBaseImagePixel(src, px, py, &q[0][0], &q[0][1], &q[0][2], &q[0][3]);
                GetBaseImagePixel(src, px1, py, &q[1][0], &q[1][1], &q[1][2], &q[1][3]);
                GetBaseImagePixel(src, px, py1, &q[2][0], &q[2][1], &q[2][2], &q[2][3]);
                GetBaseImagePixel(src, px1, py1, &q[3][0], &q[3][1], &q[3][2], &q[3][3]);
                // Weights follow the fractions: with fx 32768 and fy 0 the two upper pixels get
                // 32766 and 32767, the two lower ones 0.
                uint64_t w[4] = {(uint64_t(65535 - fx) * (65535 - fy)) >> 16, (uint64_t(fx) * (65535 - fy)) >> 16,
                                 (uint64_t(65535 - fx) * fy) >> 16, (uint64_t(fx) * fy) >> 16};
                for (int ch = 0; ch < 4; ++ch)
                    c[ch] = int((q[0][ch] * w[0] + q[1][ch] * w[1] + q[2][ch] * w[2] + q[3][ch] * w[3]) >> 16);
            }
            SetBaseImagePixel(dst, x, y, c[0], c[1], c[2], c[3]);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- DXT

int DxtBlockBytes(uint32_t compression) {
    if (compression == 1) return 8;
    if (compression >= 2 && compression <= 5) return 16;
    // Size 0 for an unknown kind makes DxtLevelBytes return 0 as well.
    return 0;
}

uint64_t DxtLevelBytes(uint32_t compression, int64_t width, int64_t height) {
    // Small mip levels still occupy a whole block, so a side below 1 counts as 1. A 10 x 6 level
    // of kind 1 takes 3 * 2 * 8 = 48 bytes.
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    return uint64_t((width + 3) / 4) * uint64_t((height + 3) / 4) * uint64_t(DxtBlockBytes(compression));
}

namespace {

// Scales the 5, 6 and 5 bits to full range, so 0xFFFF becomes 0xFFFFFF, and leaves the alpha byte
// 0 for the caller to fill.
uint32_t Expand565(uint16_t c) {
    uint32_t r = (c >> 11) * 255 / 31, g = ((c >> 5) & 63) * 255 / 63, b = (c & 31) * 255 / 31;
    return r << 16 | g << 8 | b;
}

// Mixes byte by byte so that channels cannot spill into each other; 255 and 0 weighted 2 to 1 give
// 510 / 3 = 170.
uint32_t MixRgb(uint32_t a, uint32_t b, int wa, int wb, int div) {
    uint32_t out = 0;
    for (int s = 0; s <= 16; s += 8) {
        uint32_t ca = (a >> s) & 255, cb = (b >> s) & 255;
        out |= ((ca * wa + cb * wb) / div) << s;
    }
    return out;
}

// One 4x4 colour block into 16 ARGB texels. DXT1 honours the three-colour
// mode; the kinds with their own alpha always interpolate four colours.
void DecodeColorBlock(const uint8_t* b, bool dxt1, uint32_t out[16]) {
    uint16_t c0 = uint16_t(b[0] | b[1] << 8), c1 = uint16_t(b[2] | b[3] << 8);
    uint32_t a = Expand565(c0), bb = Expand565(c1);
    uint32_t colors[4];
    colors[0] = 0xFF000000 | a;
    colors[1] = 0xFF000000 | bb;
    // The order of the two stored colours selects the mode, so they are compared as raw 16-bit
    // values before any expansion.
    if (c0 > c1 || !dxt1) {
        colors[2] = 0xFF000000 | MixRgb(a, bb, 2, 1, 3);
        colors[3] = 0xFF000000 | MixRgb(a, bb, 1, 2, 3);
    } else {
        colors[2] = 0xFF000000 | MixRgb(a, bb, 1, 1, 2);
        // The fourth entry of the three-colour mode is transparent: it keeps the mixed colour with
        // alpha 0.
        colors[3] = colors[2] & 0x00FFFFFF;
    }
    uint32_t bits = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
    // Two bits per texel, with texel 0 in the lowest pair.
    for (int i = 0; i < 16; ++i) out[i] = colors[(bits >> (2 * i)) & 3];
}

void DecodeExplicitAlpha(const uint8_t* b, uint32_t texels[16]) {
    for (int i = 0; i < 16; ++i) {
        // Even texels use the low half of a byte, odd ones the high half. Multiplying by 17
        // spreads 0 to 15 over 0 to 255, so 8 becomes 136.
        uint32_t a4 = (b[i / 2] >> ((i & 1) * 4)) & 15;
        texels[i] = (texels[i] & 0x00FFFFFF) | (a4 * 17) << 24;
    }
}

void DecodeInterpolatedAlpha(const uint8_t* b, uint32_t texels[16]) {
    uint32_t a0 = b[0], a1 = b[1], values[8];
    values[0] = a0;
    values[1] = a1;
    // The order of the end values selects the table. 255 and 0 give six steps between them, the
    // first being 1530 / 7 = 218; otherwise there are four steps plus fixed 0 and 255.
    if (a0 > a1) {
        for (int i = 2; i < 8; ++i) values[i] = ((8 - i) * a0 + (i - 1) * a1) / 7;
    } else {
        for (int i = 2; i < 6; ++i) values[i] = ((6 - i) * a0 + (i - 1) * a1) / 5;
        values[6] = 0;
        values[7] = 255;
    }
    uint64_t bits = 0;
    // Six bytes hold sixteen 3-bit indices, 48 bits in all, so they are gathered into one 64-bit
    // value.
    for (int i = 0; i < 6; ++i) bits |= uint64_t(b[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) texels[i] = (texels[i] & 0x00FFFFFF) | values[(bits >> (3 * i)) & 7] << 24;
}

// Premultiplied kinds back to straight alpha; alpha 0 keeps the decoded
// colour and a colour above its alpha (damaged data) saturates.
uint32_t Unpremultiply(uint32_t t) {
    uint32_t a = t >> 24;
    // Alpha 0 would divide by zero, and at 255 the colour is unchanged anyway.
    if (a == 0 || a == 255) return t;
    uint32_t out = t & 0xFF000000;
    for (int s = 0; s <= 16; s += 8) {
        // With alpha 128 a stored 64 becomes 16320 / 128 = 127.
        uint32_t c = ((t >> s) & 255) * 255 / a;
        out |= (c > 255 ? 255 : c) << s;
    }
    return out;
}

}  // namespace

int DecompressDxtBaseImage(BASEIMAGE* image) {
    uint32_t kind = image->format.compression;
    if (kind == kCompressionNone) return 0;
    if (kind > kCompressionDxt5 || !image->pixels || image->width < 1 || image->height < 1) return -1;
    int w = image->width, h = image->height;
    // Checked at 4 bytes per texel, because the decoded image is larger than the compressed one
    // and its size is narrowed to 32 bits below.
    if (!ImageSizeAcceptable(w, h, int64_t(w) * 4)) return -1;
    uint32_t* out = static_cast<uint32_t*>(TrackedAlloc(uint32_t(int64_t(w) * 4 * h), __FILE__, __LINE__));
    if (!out) return -1;
    const uint8_t* block = static_cast<const uint8_t*>(image->pixels);
    int blockBytes = DxtBlockBytes(kind);
    for (int by = 0; by < (h + 3) / 4; ++by) {
        // Blocks lie row after row without padding, so the pointer simply moves on by one block
        // and the image's pitch is not used.
        for (int bx = 0; bx < (w + 3) / 4; ++bx, block += blockBytes) {
            uint32_t texels[16];
            if (kind == 1) {
                DecodeColorBlock(block, true, texels);
            } else {
                // In the 16-byte kinds the alpha half comes first and the colour half second.
                // Colour is decoded first because the alpha decoders replace the top byte of
                // finished texels.
                DecodeColorBlock(block + 8, false, texels);
                if (kind <= 3)
                    DecodeExplicitAlpha(block, texels);
                else
                    DecodeInterpolatedAlpha(block, texels);
                if (kind == 2 || kind == 4)
                    for (uint32_t& t : texels) t = Unpremultiply(t);
            }
            // Blocks at the right and bottom edges may reach past the image: at width 10 the third
            // block supplies columns 8 and 9 only.
            for (int ty = 0; ty < 4 && by * 4 + ty < h; ++ty)
                for (int tx = 0; tx < 4 && bx * 4 + tx < w; ++tx)
                    out[int64_t(by * 4 + ty) * w + bx * 4 + tx] = texels[ty * 4 + tx];
        }
    }
    // The old pixels are the source of the decoding, so they are freed only now; each failure
    // above leaves the image unchanged.
    TrackedFree(image->pixels);
    image->pixels = out;
    SetFormatARGB8(&image->format);
    image->pitch = w * 4;
    // The decoded image is one level; the compressed mip chain is not carried over.
    image->mipCount = 0;
    return 0;
}

// ---------------------------------------------------------------- soft images

namespace {

constexpr int kSoftImageSlots = 8192;
// A handle has this kind in bits 27 to 30, the check value in bits 16 to 26 and the slot in the
// low 16 bits: check 5 in slot 3 is 0x70050003.
constexpr uint32_t kSoftImageKind = 0x70000000;

struct SoftImageRecord {
    BASEIMAGE image;
    // Compared with the handle's check bits, so an old handle to a refilled slot is refused when
    // the two differ.
    uint32_t check;
};

struct SoftImageTable {
    SoftImageRecord* slots[kSoftImageSlots];
    int liveCount;
    // One past the highest slot in use; FreeAllSoftImages looks no further than this.
    int highWater;
};

SoftImageTable g_softImages;

}  // namespace

int FreeSoftImage(int handle) {
    if (handle < 0 || (uint32_t(handle) & 0x78000000) != kSoftImageKind) return -1;
    int slot = handle & 0xFFFF;
    if (slot >= kSoftImageSlots) return -1;
    SoftImageRecord* rec = g_softImages.slots[slot];
    if (!rec || rec->check != ((uint32_t(handle) >> 16) & 0x7FF)) return -1;
    // The image is part of the record, so its pixels must go before the record does.
    FreeBaseImage(&rec->image);
    TrackedFree(rec);
    g_softImages.slots[slot] = nullptr;
    --g_softImages.liveCount;
    // Freeing the top slot also skips empty ones below it: with slots 0, 1 and 4 in use, freeing 4
    // lowers the mark from 5 to 2.
    if (slot == g_softImages.highWater - 1)
        while (g_softImages.highWater > 0 && !g_softImages.slots[g_softImages.highWater - 1])
            --g_softImages.highWater;
    return 0;
}

int FreeAllSoftImages() {
    for (int slot = 0; slot < g_softImages.highWater; ++slot) {
        SoftImageRecord* rec = g_softImages.slots[slot];
        if (!rec) continue;
        // Rebuilds the handle so that each image goes through the normal checks and counting.
        // Freeing the last live slot drops the high water mark to 0, which also ends the loop.
        FreeSoftImage(int(kSoftImageKind | (rec->check & 0x7FF) << 16 | uint32_t(slot)));
    }
    return 0;
}

int EndSoftImage() { return FreeAllSoftImages(); }

}  // namespace pusher_engine
