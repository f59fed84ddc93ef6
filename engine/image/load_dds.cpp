// DDS loader: DXT1 to DXT5 (kept compressed, with their mip chain) and
// uncompressed surfaces described by masks or by a Direct3D format code.
// One-byte surfaces and luminance come back as 32-bit colours.
#include <cstring>

#include "engine/core/tracked_heap.h"
#include "engine/image/image_loader.h"
#include "engine/image/loader_stream.h"

namespace pusher_engine {

namespace {

constexpr const char* kFormat = "DDS";

enum : uint32_t {
    kDdsdPitch = 0x8,
    kDdsdMipMapCount = 0x20000,
    kDdpfAlphaPixels = 0x1,
    kDdpfFourCC = 0x4,
    kDdpfRgb = 0x40,
    kDdpfLuminance = 0x20000,
    kDdsCapsComplex = 0x8,
    kDdsCapsMipMap = 0x400000,
};

uint32_t FourCC(const char* s) { return LoadLe32(reinterpret_cast<const uint8_t*>(s)); }

uint32_t DxtKind(uint32_t fourCC) {
    const char* names[] = {"DXT1", "DXT2", "DXT3", "DXT4", "DXT5"};
    for (uint32_t i = 0; i < 5; ++i)
        if (fourCC == FourCC(names[i])) return i + 1;
    return 0;
}

// Surfaces of one byte a pixel (R3G3B2, alpha-only, luminance) and luminance
// of two would read as palette indices or as red: they become 32-bit pixels
// holding their real colours. Every stored byte group, row padding and later
// mip levels included, maps to one 32-bit pixel in the same place, so the
// layout keeps its shape at the wider pitch. Null when out of memory.
uint8_t* ExpandToArgb(const uint8_t* pixels, uint64_t bytes, const ColorFormatData& from, ColorFormatData* to) {
    const uint32_t unit = from.bytesPerPixel;
    const bool hasAlpha = from.alphaMask != 0;
    if (hasAlpha)
        SetFormatARGB8(to);
    else
        SetFormatXRGB8(to);
    auto* out = static_cast<uint8_t*>(TrackedAlloc(size_t(bytes / unit * 4), __FILE__, __LINE__));
    if (!out) return nullptr;
    for (uint64_t i = 0, o = 0; i + unit <= bytes; i += unit, o += 4) {
        uint32_t value = unit == 1 ? pixels[i] : LoadLe16(pixels + i);
        int r, g, b, a;
        GetColorFromFormatValue(&from, value, &r, &g, &b, &a);
        out[o] = uint8_t(b);
        out[o + 1] = uint8_t(g);
        out[o + 2] = uint8_t(r);
        out[o + 3] = hasAlpha ? uint8_t(a) : 0xFF;
    }
    return out;
}

}  // namespace

int LoadDdsImage(LoaderStream* stream, BASEIMAGE* image) {
    uint8_t magic[4], d[124];
    if (!LoaderRead(stream, magic, 4) || std::memcmp(magic, "DDS", 3) != 0) return -1;
    if (!LoaderRead(stream, d, 124)) return LogLoaderFailure(kFormat, "file shorter than its header");
    uint32_t flags = LoadLe32(d + 4), height = LoadLe32(d + 8), width = LoadLe32(d + 12);
    uint32_t pitchOrSize = LoadLe32(d + 16), mipCount = LoadLe32(d + 24);
    uint32_t pfFlags = LoadLe32(d + 76), fourCC = LoadLe32(d + 80), bitCount = LoadLe32(d + 84);
    uint32_t masks[4] = {LoadLe32(d + 88), LoadLe32(d + 92), LoadLe32(d + 96), LoadLe32(d + 100)};
    uint32_t caps = LoadLe32(d + 104);
    if (width == 0 || height == 0 || width > uint32_t(kMaxImageSide) || height > uint32_t(kMaxImageSide))
        return LogLoaderFailure(kFormat, "bad image size");

    ColorFormatData format;
    std::memset(&format, 0, sizeof(format));
    uint32_t kind = 0;
    const ColorFormatData* coded = pfFlags == kDdpfFourCC ? GetColorFormatData(fourCC) : nullptr;
    if (coded) {
        format = *coded;
    } else if (pfFlags & kDdpfFourCC) {
        kind = DxtKind(fourCC);
        if (!kind) return LogLoaderFailure(kFormat, "unsupported FourCC");
        SetFormatARGB8(&format);
    } else if ((pfFlags & kDdpfRgb) && !(pfFlags & kDdpfAlphaPixels)) {
        return LogLoaderFailure(kFormat, "RGB surfaces without alpha pixels are not read");
    } else {
        if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
            return LogLoaderFailure(kFormat, "bad bit count");
        if ((masks[0] | masks[1] | masks[2] | masks[3]) == 0) return LogLoaderFailure(kFormat, "no channel masks");
        // Luminance is stored in the red mask and stands for all three colours.
        if (pfFlags & kDdpfLuminance) masks[1] = masks[2] = masks[0];
        CreateFormatFromMasks(&format, int(bitCount), masks[0], masks[1], masks[2], masks[3]);
    }
    const bool expand =
        !kind && (format.bytesPerPixel == 1 || (format.bytesPerPixel == 2 && (pfFlags & kDdpfLuminance)));

    uint32_t levels = 0;
    if ((flags & kDdsdMipMapCount) && (caps & kDdsCapsMipMap) && (caps & kDdsCapsComplex)) levels = mipCount;
    uint32_t fullChain = 1;
    for (uint32_t s = width > height ? width : height; s > 1; s >>= 1) ++fullChain;
    if (levels > fullChain) return LogLoaderFailure(kFormat, "more mip levels than the image has");

    uint64_t total = 0;
    int64_t pitch = 0;
    if (kind) {
        for (uint32_t level = 0; level < (levels ? levels : 1); ++level)
            total += DxtLevelBytes(kind, width >> level, height >> level);
    } else {
        int64_t rowBytes = int64_t(width) * format.bytesPerPixel;
        pitch = (flags & kDdsdPitch) ? int64_t(pitchOrSize) : rowBytes;
        if (pitch < rowBytes) return LogLoaderFailure(kFormat, "bad pitch");
        uint64_t levelBytes = uint64_t(pitch) * height;
        for (uint32_t level = 0; level < (levels ? levels : 1); ++level, levelBytes /= 4) total += levelBytes;
    }
    const uint32_t widen = expand ? 4 / format.bytesPerPixel : 1;
    if (total * widen > kMaxImageBytes || pitch * widen > INT32_MAX) return LogLoaderFailure(kFormat, "image too large");
    uint8_t* pixels = LoaderReadBlock(stream, total);
    if (!pixels) return LogLoaderFailure(kFormat, "file shorter than its pixel data");
    if (expand) {
        ColorFormatData wide;
        std::memset(&wide, 0, sizeof(wide));
        uint8_t* expanded = ExpandToArgb(pixels, total, format, &wide);
        TrackedFree(pixels);
        if (!expanded) return LogLoaderFailure(kFormat, "out of memory");
        pixels = expanded;
        format = wide;
        pitch *= widen;
    }

    std::memset(image, 0, sizeof(*image));
    image->format = format;
    if (kind) {
        image->format.compression = kind;
        image->format.colorBitDepth = kind == 1 ? 4 : 8;
    }
    image->width = int32_t(width);
    image->height = int32_t(height);
    image->pitch = int32_t(pitch);
    image->pixels = pixels;
    image->mipCount = int32_t(levels);
    return 0;
}

}  // namespace pusher_engine
