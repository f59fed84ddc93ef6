// Base images and colour formats.
//
// BASEIMAGE is the plain in-memory image that every loader fills and every
// consumer (texture upload, memory images, conversion) reads: a pixel format
// (ColorFormatData), the size, the row pitch and one tracked block of pixels.
// Formats are described by channel masks and shifts, so pixel access needs no
// per-format code. Portable: no platform headers.
#pragma once

#include <cstdint>

namespace pusher_engine {

// One palette entry, in the byte order of a Windows RGBQUAD.
struct PaletteEntry {
    uint8_t blue, green, red, reserved;
};

// A pixel format. Compared and copied as a whole record (palette included), so
// it has no implicit padding: every byte is a named field.
struct ColorFormatData {
    uint16_t colorBitDepth;  // 8/16/24/32; DXT: 4 (DXT1) or 8 (DXT2-5)
    uint16_t bytesPerPixel;  // 1..4; 1 means palette indices
    uint8_t redWidth, greenWidth, blueWidth, alphaWidth;
    uint8_t redShift, greenShift, blueShift, alphaShift;
    uint32_t redMask, greenMask, blueMask, alphaMask;
    uint32_t spareMask;  // bits inside the depth that no channel uses
    PaletteEntry palette[256];
    uint8_t spareShift, spareWidth;
    uint8_t padding[2];    // always zero
    uint32_t compression;  // 0 plain; 1..5 DXT1..DXT5
};

enum : uint32_t {
    kCompressionNone = 0,
    kCompressionDxt1 = 1,
    kCompressionDxt5 = 5,
};

struct BASEIMAGE {
    ColorFormatData format;
    int32_t width;
    int32_t height;
    int32_t pitch;     // bytes from one row to the next
    void* pixels;      // tracked block owned by the record, or null
    int32_t mipCount;  // 0 for one level, else levels stored one after another
};

// Limits that keep every size computation and allocation sane for untrusted
// files: a side longer than this or an image bigger than this is refused.
constexpr int32_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 28;

// True when a width x height image of the given bytes per row fits the limits.
bool ImageSizeAcceptable(int64_t width, int64_t height, int64_t rowBytes);

// Format presets: each writes its fields and leaves the palette alone.
void SetFormatPal8(ColorFormatData* format);
void SetFormatXRGB8(ColorFormatData* format);
void SetFormatARGB8(ColorFormatData* format);
void SetFormatRGB24(ColorFormatData* format);
void SetFormatGray8(ColorFormatData* format);  // also writes a grey-ramp palette

// Shared read-only format for a Direct3D 9 format code (20..35), or null.
const ColorFormatData* GetColorFormatData(uint32_t d3dFormat);

int CreateFormatFromMasks(ColorFormatData* format, int depth, uint32_t redMask, uint32_t greenMask,
                          uint32_t blueMask, uint32_t alphaMask);  // always 0
int UpdateFormatSpareMask(ColorFormatData* format);                // recomputes the spare mask
uint32_t GetColorInFormat(const ColorFormatData* format, int red, int green, int blue, int alpha);
int GetColorFromFormatValue(const ColorFormatData* format, uint32_t value, int* red, int* green,
                            int* blue, int* alpha);  // outs may be null

int CreateBaseImageWithFormat(int width, int height, const ColorFormatData* format, BASEIMAGE* image);
int CreateXRGB8BaseImage(int width, int height, BASEIMAGE* image);
int CreateARGB8BaseImage(int width, int height, BASEIMAGE* image);
int FreeBaseImage(BASEIMAGE* image);  // always 0

int SetBaseImagePixel(BASEIMAGE* image, int x, int y, int red, int green, int blue, int alpha);
int GetBaseImagePixel(BASEIMAGE* image, int x, int y, int* red, int* green, int* blue, int* alpha);
uint32_t GetBaseImagePixelARGB(const BASEIMAGE* image, int x, int y);  // no bounds check

int ReverseBaseImage(BASEIMAGE* image);  // mirror rows in place
int ClearRectBaseImage(BASEIMAGE* image, int x, int y, int width, int height);
int ShrinkBaseImageHalf(const ColorFormatData* format, void* dstPixels, int dstPitch,
                        const void* srcPixels, int srcPitch, int dstX, int reserved, int srcX,
                        int firstRow, int width, int height);
int CopyBaseImageRect(int srcX1, int srcY1, int srcX2, int srcY2, BASEIMAGE* src, int dstX1,
                      int dstY1, int dstX2, int dstY2, BASEIMAGE* dst, int filter);

// DXT: bytes of one level (whole 4x4 blocks, edges rounded up) and decoding.
int DxtBlockBytes(uint32_t compression);  // 8, 16, or 0
uint64_t DxtLevelBytes(uint32_t compression, int64_t width, int64_t height);
int DecompressDxtBaseImage(BASEIMAGE* image);

// Soft images: a handle table of images that engine end frees.
int FreeSoftImage(int handle);
int FreeAllSoftImages();
int EndSoftImage();

}  // namespace pusher_engine
