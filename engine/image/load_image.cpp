// The loader table and the top entries: load from a file or a memory block,
// mirror, DIB description and the "_a" alpha image beside an image.
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/image/color_convert.h"
#include "engine/image/image_loader.h"
#include "engine/image/loader_stream.h"

namespace pusher_engine {

// ---------------------------------------------------------------- stream helpers

int64_t LoaderTell(LoaderStream* stream) { return stream->functions.tell(stream->handle); }

// Offsets above INT32_MAX are refused because the stream's seek takes 32 bits. The position is
// read back, so a seek that reports success but lands elsewhere still counts as a failure.
bool LoaderSeek(LoaderStream* stream, int64_t offset) {
    if (offset < 0 || offset > INT32_MAX) return false;
    return stream->functions.seek(stream->handle, int32_t(offset), 0) == 0 && LoaderTell(stream) == offset;
}

// Finds the size by seeking to the end and reading the position, then goes back to where the
// stream stood, because LoaderReadBlock and the decoders read on from there. Gives -1 when the
// position or the end cannot be had.
int64_t LoaderSize(LoaderStream* stream) {
    int32_t here = stream->functions.tell(stream->handle);
    if (here < 0 || stream->functions.seek(stream->handle, 0, 2) != 0) return -1;
    int32_t size = stream->functions.tell(stream->handle);
    stream->functions.seek(stream->handle, here, 0);
    return size;
}

// Reads in pieces of at most 1 GiB to keep each count within 32 bits. A short piece fails the
// whole read, though earlier bytes are already in the buffer; zero bytes succeed without touching
// the stream.
bool LoaderRead(LoaderStream* stream, void* buffer, uint64_t bytes) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (bytes > 0) {
        uint32_t chunk = bytes > 0x40000000u ? 0x40000000u : uint32_t(bytes);
        if (stream->functions.read(out, 1, chunk, stream->handle) != chunk) return false;
        out += chunk;
        bytes -= chunk;
    }
    return true;
}

// The caller owns the block and releases it with TrackedFree.
uint8_t* LoaderReadBlock(LoaderStream* stream, uint64_t bytes) {
    int64_t size = LoaderSize(stream), here = LoaderTell(stream);
    // Checked against what is left in the stream before allocating, so a header that claims more
    // pixels than the file holds costs no memory.
    if (size < 0 || here < 0 || bytes > uint64_t(size - here) || bytes > kMaxImageBytes) return nullptr;
    // A request for zero bytes still allocates one, which keeps null as the sign of failure.
    auto* block = static_cast<uint8_t*>(TrackedAlloc(bytes ? size_t(bytes) : 1, __FILE__, __LINE__));
    if (block && !LoaderRead(stream, block, bytes)) {
        TrackedFree(block);
        return nullptr;
    }
    return block;
}

// ---------------------------------------------------------------- loader table

namespace {

constexpr int kMaxUserLoaders = 10;
ImageLoaderFunction g_userLoaders[kMaxUserLoaders];
int g_userLoaderCount = 0;

// Tried from top to bottom until one returns 0. The null entry ends the loop in
// LoadImageFromStream and has to stay last.
const ImageLoaderFunction kImageLoaderTable[] = {
    LoadBmpImage,
    LoadJpegImage,
    LoadPngImage,
    LoadBgraImage,
    LoadTgaImage,
    LoadDdsImage,
    nullptr,
};

// Rewinds first because the loader before it may have consumed part of the stream. The image is
// cleared again after a failure so that half-filled fields do not reach the next loader or the
// caller.
bool TryLoader(ImageLoaderFunction loader, LoaderStream* stream, BASEIMAGE* image) {
    stream->functions.seek(stream->handle, 0, 0);
    std::memset(image, 0, sizeof(*image));
    if (loader(stream, image) == 0) return true;
    std::memset(image, 0, sizeof(*image));
    return false;
}

}  // namespace

// User loaders run first and can therefore take over a format the built-in table also reads. When
// no loader accepts the stream, the result is -1 and the image is all zero.
int LoadImageFromStream(LoaderStream* stream, BASEIMAGE* image) {
    std::memset(image, 0, sizeof(*image));
    for (int i = 0; i < g_userLoaderCount; ++i)
        if (TryLoader(g_userLoaders[i], stream, image)) return 0;
    for (const ImageLoaderFunction* loader = kImageLoaderTable; *loader; ++loader)
        if (TryLoader(*loader, stream, image)) return 0;
    return -1;
}

// ---------------------------------------------------------------- DIB

int MakeDibFromBaseImage(BASEIMAGE* image, DibInfo* info, void** dibPixels, int copy, int force24) {
    // Results: -1 is failure, 0 means *dibPixels is the image's own pixel block, 1 means it is a
    // new block. After 0 the image's pixels must outlive the DIB.
    if (!image->pixels || image->width <= 0 || image->height <= 0) return -1;
    if (image->format.compression != kCompressionNone && DecompressDxtBaseImage(image) != 0) return -1;
    std::memset(info, 0, sizeof(*info));
    info->header.size = 40;
    info->header.width = image->width;
    // A negative height marks a DIB whose first row is the top one.
    info->header.height = -image->height;
    info->header.planes = 1;
    int w = image->width, h = image->height;
    const ColorFormatData& f = image->format;
    bool eightBit = f.bytesPerPixel == 1 && !force24;
    // DIB rows are padded to a multiple of 4 bytes: a width of 5 takes 8 bytes at 8 bits and 16
    // bytes at 24 bits.
    int64_t rowSize = eightBit ? (int64_t(w) + 3) / 4 * 4 : (int64_t(w) * 3 + 3) / 4 * 4;
    info->header.bitCount = eightBit ? 8 : 24;
    if (eightBit) std::memcpy(info->colors, f.palette, sizeof(info->colors));
    // These masks put blue first in memory, the order a 24-bit DIB uses, so such rows need no
    // conversion.
    bool rgb24 = f.bytesPerPixel == 3 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF;
    if (copy != 1 && image->pitch == rowSize && (eightBit || rgb24)) {
        *dibPixels = image->pixels;
        return 0;
    }
    if (!ImageSizeAcceptable(w, h, rowSize)) return -1;
    // Zeroed memory, since the row copies below leave the padding bytes unwritten.
    auto* out = static_cast<uint8_t*>(TrackedCalloc(size_t(rowSize * h), __FILE__, __LINE__));
    if (!out) return -1;
    if (eightBit || rgb24) {
        for (int y = 0; y < h; ++y)
            std::memcpy(out + y * rowSize, static_cast<uint8_t*>(image->pixels) + int64_t(y) * image->pitch,
                        size_t(w) * f.bytesPerPixel);
    } else {
        // Whatever is neither kept at 8 bits nor already in B, G, R order is converted to 24 bits,
        // including one-byte images when force24 is set.
        ColorFormatData rgb;
        std::memset(&rgb, 0, sizeof(rgb));
        SetFormatRGB24(&rgb);
        IntRect r = {0, 0, w, h};
        ConvertImageFormatBlt(out, int(rowSize), &rgb, image->pixels, image->pitch, &f, nullptr, 0, nullptr, 0, 0, &r,
                              0, 0, 0, 0, 0, 0, 0, 0);
    }
    *dibPixels = out;
    return 1;
}

// ---------------------------------------------------------------- top entries

namespace {

// On failure the image is freed: the caller has nothing to give back.
int MirrorImage(BASEIMAGE* image) {
    // The copy below works on rows of a given pitch, and compressed DDS images arrive with a pitch
    // of 0, so they are decompressed first.
    if (image->format.compression != kCompressionNone && DecompressDxtBaseImage(image) != 0) {
        FreeBaseImage(image);
        return -1;
    }
    uint64_t bytes = uint64_t(image->pitch) * uint64_t(image->height);
    void* mirrored = TrackedAlloc(bytes ? size_t(bytes) : 1, __FILE__, __LINE__);
    if (!mirrored) {
        FreeBaseImage(image);
        return -1;
    }
    IntRect r = {0, 0, image->width, image->height};
    if (ConvertImageFormatBlt(mirrored, image->pitch, &image->format, image->pixels, image->pitch, &image->format,
                              nullptr, 0, nullptr, 0, 0, &r, 1, 0, 0, 0, 0, 0, 0, 0) < 0) {
        TrackedFree(mirrored);
        FreeBaseImage(image);
        return -1;
    }
    // The old pixels are the source of the copy and are released only once it has succeeded.
    TrackedFree(image->pixels);
    image->pixels = mirrored;
    return 0;
}

}  // namespace

// Opens a stream on the file or memory, loads, mirrors if asked, then hands over either the image
// or a DIB. Output pointers for the form not requested are left alone and may be null.
int CreateImageFromFileOrMemory(const char* fileName, const void* memory, uint32_t memorySize, int fromMemory,
                                int dibRequest, int mirror, BASEIMAGE* imageOut, DibInfo** dibInfoOut,
                                void** dibPixelsOut) {
    LoaderStream stream;
    FileAccessHandle file = 0;
    if (fromMemory) {
        if (!memory) return -1;
        MemStreamData* mem = OpenMemStream(memory, memorySize);
        if (!mem) return -1;
        stream.functions = *GetMemStreamFunctions();
        stream.handle = reinterpret_cast<uintptr_t>(mem);
    } else {
        if (!fileName) return -1;
        file = FileAccessOpen(fileName, 0, 1, 0);
        if (!file) return -1;
        stream.functions = *GetFileStreamFunctions();
        stream.handle = file;
    }
    BASEIMAGE image;
    int result = LoadImageFromStream(&stream, &image);
    if (fromMemory) stream.functions.close(stream.handle);
    // MirrorImage frees the image when it fails, so this path needs no cleanup of its own.
    if (result == 0 && mirror == 1) result = MirrorImage(&image);
    if (result == 0) {
        if (!dibRequest) {
            *imageOut = image;
        } else {
            if (image.format.compression != kCompressionNone) DecompressDxtBaseImage(&image);
            auto* info = static_cast<DibInfo*>(TrackedAlloc(sizeof(DibInfo), __FILE__, __LINE__));
            int made = info ? MakeDibFromBaseImage(&image, info, dibPixelsOut, 0, 0) : -1;
            if (made < 0) {
                TrackedFree(info);
                FreeBaseImage(&image);
                result = -1;
            } else {
                *dibInfoOut = info;
                // With 1 the DIB has its own pixels and the image must go. With 0 the DIB uses the
                // image's block, which now belongs to the caller.
                if (made == 1) FreeBaseImage(&image);
            }
        }
    }
    if (file) FileAccessClose(file);
    return result;
}

int LoadImageConverted(const char* fileName, const void* memory, uint32_t memorySize, int fromMemory,
                       BASEIMAGE* imageOut, int mirror) {
    return CreateImageFromFileOrMemory(fileName, memory, memorySize, fromMemory, 0, mirror, imageOut, nullptr,
                                       nullptr);
}

// Puts "_a" before the last dot, or at the end without one: "hero.png" becomes "hero_a.png".
int MakeAlphaFileName(const char* fileName, char* buffer, int bufferSize) {
    size_t length = std::strlen(fileName);
    const char* dot = std::strrchr(fileName, '.');
    size_t stem = dot ? size_t(dot - fileName) : length;
    // The 3 covers "_a" and the terminator, so a 260-byte buffer takes names of up to 257
    // characters.
    if (length + 3 > size_t(bufferSize)) return -1;
    std::memcpy(buffer, fileName, stem);
    std::memcpy(buffer + stem, "_a", 2);
    std::memcpy(buffer + stem + 2, fileName + stem, length - stem + 1);
    return 0;
}

// Returns -1 when the main image fails, 0 when both load, and 1 when only the main image did;
// after 1 the caller still owns imageOut. An alphaSource of 0 looks for the "_a" file, even if the
// main image came from memory, and 1 uses alphaMemory.
int LoadImageWithAlphaFile(const char* fileName, const void* memory, uint32_t memorySize, int fromMemory,
                           const void* alphaMemory, uint32_t alphaMemorySize, int alphaSource, BASEIMAGE* imageOut,
                           BASEIMAGE* alphaImageOut, int mirror) {
    if (CreateImageFromFileOrMemory(fileName, memory, memorySize, fromMemory, 0, mirror, imageOut, nullptr,
                                    nullptr) != 0)
        return -1;
    if (alphaSource == 1 && !alphaMemory) return 1;
    if (alphaSource != 0 && alphaSource != 1) return 1;
    char alphaName[260];
    const char* name = nullptr;
    if (fileName && alphaSource == 0) {
        // A name too long for the buffer has no alpha image rather than a cut one.
        if (MakeAlphaFileName(fileName, alphaName, int(sizeof(alphaName))) != 0) return 1;
        name = alphaName;
    }
    if (alphaSource == 0 && !name) return 1;
    // alphaSource serves directly as the fromMemory flag here. The same mirror value is passed so
    // that the alpha image matches the main one.
    return CreateImageFromFileOrMemory(name, alphaMemory, alphaMemorySize, alphaSource, 0, mirror, alphaImageOut,
                                       nullptr, nullptr) == 0
               ? 0
               : 1;
}

// Loaders return this value as their own result, and TryLoader takes only 0 as success.
int LogLoaderFailure(const char* format, const char* reason) {
    return LogPrintf("%s load error : %s", format, reason);
}

}  // namespace pusher_engine
