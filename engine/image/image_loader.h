// Image loaders: BMP, JPEG, PNG, the engine's raw "BGRA" format, TGA and DDS
// into a BASEIMAGE, through one stream interface so that files and memory
// blocks read alike. Every loader returns 0 with a complete image or -1 with
// the record untouched (zero-filled) and nothing left allocated. A loader
// that recognises its format but cannot decode the file writes the reason to
// the log; a file of another format is refused silently.
#pragma once

#include <cstdint>

#include "engine/file/file_access.h"
#include "engine/image/base_image.h"

namespace pusher_engine {

// The stream a loader reads: the six stream operations and the handle.
struct LoaderStream {
    StreamFunctions functions;
    uintptr_t handle;
};

using ImageLoaderFunction = int (*)(LoaderStream* stream, BASEIMAGE* image);

int LoadBmpImage(LoaderStream* stream, BASEIMAGE* image);
int LoadJpegImage(LoaderStream* stream, BASEIMAGE* image);
int LoadPngImage(LoaderStream* stream, BASEIMAGE* image);
int LoadBgraImage(LoaderStream* stream, BASEIMAGE* image);
int LoadTgaImage(LoaderStream* stream, BASEIMAGE* image);
int LoadDdsImage(LoaderStream* stream, BASEIMAGE* image);

// Tries every loader in turn (user loaders first, none registered by default).
int LoadImageFromStream(LoaderStream* stream, BASEIMAGE* image);

// The BITMAPINFO block of a device-independent bitmap, laid out as Windows has it.
struct DibInfoHeader {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
};
static_assert(sizeof(DibInfoHeader) == 40, "BITMAPINFOHEADER layout");
struct DibInfo {
    DibInfoHeader header;
    PaletteEntry colors[256];
    uint8_t spare[4];
};
static_assert(sizeof(DibInfo) == 1068, "bitmap info block size");

// Fills a top-down DIB description of the image: 8 bits with its palette, else
// 24 bits. -1 on failure, 0 when dibPixels is the image's own block, 1 when
// it is a new tracked block the caller frees.
int MakeDibFromBaseImage(BASEIMAGE* image, DibInfo* info, void** dibPixels, int copy, int force24);

// From a file (through the file-access layer) or a memory block; optional
// left-right mirror; optionally a DIB instead of the image.
int CreateImageFromFileOrMemory(const char* fileName, const void* memory, uint32_t memorySize, int fromMemory,
                                int dibRequest, int mirror, BASEIMAGE* imageOut, DibInfo** dibInfoOut,
                                void** dibPixelsOut);
int LoadImageConverted(const char* fileName, const void* memory, uint32_t memorySize, int fromMemory,
                       BASEIMAGE* imageOut, int mirror);

// The alpha image's file name: "_a" before the last "." of the name (appended
// when there is none). -1 when the result does not fit in bufferSize bytes.
int MakeAlphaFileName(const char* fileName, char* buffer, int bufferSize);

// The image and its alpha image ("_a" file, or a memory block): -1 when the
// image fails, 0 when the alpha image loaded too, 1 when there is none.
int LoadImageWithAlphaFile(const char* fileName, const void* memory, uint32_t memorySize, int fromMemory,
                           const void* alphaMemory, uint32_t alphaMemorySize, int alphaSource,
                           BASEIMAGE* imageOut, BASEIMAGE* alphaImageOut, int mirror);

}  // namespace pusher_engine
