// PNG loader over libpng: reads through the loader stream, strips 16-bit
// channels, unpacks small depths, expands grey and transparency, and stores
// colour as B, G, R (and A). Palette images without transparency keep their
// indices and palette.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "engine/core/tracked_heap.h"
#include "engine/image/image_loader.h"
#include "engine/image/loader_stream.h"

namespace pusher_engine {

namespace {

constexpr const char* kFormat = "PNG";
constexpr png_alloc_size_t kPngChunkLimit = 8u << 20;
// Deflate's largest expansion: a longest match (258 bytes) in about two bits, so
// one compressed byte yields at most 1032 bytes of filtered rows.
constexpr uint64_t kDeflateMaxRatio = 1032;

struct PngLoad {
    LoaderStream* stream;
    int64_t end;
    png_bytep* rows = nullptr;
    uint8_t* pixels = nullptr;
    char message[128];
};

void PngReadCallback(png_structp png, png_bytep data, size_t length) {
    PngLoad* load = static_cast<PngLoad*>(png_get_io_ptr(png));
    int64_t here = LoaderTell(load->stream);
    if (here < 0 || uint64_t(load->end - here) < length || !LoaderRead(load->stream, data, length))
        png_error(png, "Read Error");
}

void PngErrorCallback(png_structp png, png_const_charp message) {
    PngLoad* load = static_cast<PngLoad*>(png_get_error_ptr(png));
    std::strncpy(load->message, message ? message : "", sizeof(load->message) - 1);
    load->message[sizeof(load->message) - 1] = 0;
    png_longjmp(png, 1);
}

void PngWarningCallback(png_structp, png_const_charp) {}

void SetPngReadStream(png_structp png, PngLoad* load) {
    load->end = LoaderSize(load->stream);
    png_set_read_fn(png, load, PngReadCallback);
}

bool LooksLikePng(LoaderStream* stream) {
    uint8_t signature[8];
    bool ok = LoaderRead(stream, signature, 8) && png_sig_cmp(signature, 0, 8) == 0;
    stream->functions.seek(stream->handle, 0, 0);
    return ok;
}

// The part that libpng may leave by longjmp: everything it allocates from the
// tracked heap hangs on `load`, which the caller frees.
int Decode(png_structp png, png_infop info, PngLoad* load, BASEIMAGE* image) {
    png_set_sig_bytes(png, 0);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    // The image data is deflated rows of at least width x height x bits a pixel; what is
    // left of the file cannot inflate to more than 1032 times its bytes. A header that
    // claims more is refused before anything is allocated for it, so a few bytes never
    // ask for a large image.
    const uint64_t leastRowBits = uint64_t(width) * height * bitDepth * png_get_channels(png, info);
    const int64_t left = load->end - LoaderTell(load->stream);
    if (left < 0 || leastRowBits / 8 > uint64_t(left) * kDeflateMaxRatio)
        return LogLoaderFailure(kFormat, "image larger than its data can hold");
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_packswap(png);
    bool expanded = false;
    if ((colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) || png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_expand(png);
        expanded = true;
    }
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    int channels = png_get_channels(png, info);
    if (!ImageSizeAcceptable(width, height, int64_t(rowBytes)) || rowBytes < width)
        return LogLoaderFailure(kFormat, "image too large");
    load->pixels = static_cast<uint8_t*>(TrackedAlloc(rowBytes * height + 1, __FILE__, __LINE__));
    load->rows = static_cast<png_bytep*>(TrackedAlloc(sizeof(png_bytep) * height + 1, __FILE__, __LINE__));
    if (!load->pixels || !load->rows) return LogLoaderFailure(kFormat, "out of memory");
    for (png_uint_32 y = 0; y < height; ++y) load->rows[y] = load->pixels + size_t(y) * rowBytes;
    png_read_image(png, load->rows);
    png_read_end(png, nullptr);

    std::memset(image, 0, sizeof(*image));
    ColorFormatData& f = image->format;
    if (colorType == PNG_COLOR_TYPE_PALETTE && !expanded) {
        SetFormatPal8(&f);
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) && palette) {
            for (int i = 0; i < count && i < 256; ++i)
                f.palette[i] = {palette[i].blue, palette[i].green, palette[i].red, 0};
        }
    } else if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        if (rowBytes >= size_t(width) * 2) {
            CreateFormatFromMasks(&f, 16, 0xFF, 0xFF, 0xFF, 0);
            f.spareMask = 0xFF00;
            f.spareShift = 8;
            f.spareWidth = 8;
        } else {
            SetFormatGray8(&f);
        }
    } else {
        SetFormatRGB24(&f);
        if (channels == 4) {
            f.colorBitDepth = 32;
            f.bytesPerPixel = 4;
            f.alphaWidth = 8;
            f.alphaShift = 24;
            f.alphaMask = 0xFF000000;
        }
    }
    image->width = int32_t(width);
    image->height = int32_t(height);
    image->pitch = int32_t(rowBytes);
    image->pixels = load->pixels;
    load->pixels = nullptr;
    return 0;
}

}  // namespace

int LoadPngImage(LoaderStream* stream, BASEIMAGE* image) {
    if (!LooksLikePng(stream)) return -1;
    PngLoad* load = static_cast<PngLoad*>(TrackedCalloc(sizeof(PngLoad), __FILE__, __LINE__));
    if (!load) return -1;
    load->stream = stream;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, load, PngErrorCallback, PngWarningCallback);
    if (!png) {
        TrackedFree(load);
        return LogLoaderFailure(kFormat, "cannot create the decoder");
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        TrackedFree(load);
        return LogLoaderFailure(kFormat, "cannot create the decoder");
    }
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(png, kPngChunkLimit);
    volatile int result = -1;
    if (setjmp(png_jmpbuf(png)) == 0) {
        SetPngReadStream(png, load);
        result = Decode(png, info, load, image);
    } else {
        LogLoaderFailure(kFormat, load->message);
        result = -1;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    TrackedFree(load->rows);
    TrackedFree(load->pixels);
    TrackedFree(load);
    return result;
}

}  // namespace pusher_engine
