// TGA loader: true-colour and colour-mapped images (8-bit indices), plain or
// run-length encoded, 16/24/32 bits, any of the four orientations.
#include <cstring>
#include <utility>

#include "engine/core/tracked_heap.h"
#include "engine/image/image_loader.h"
#include "engine/image/loader_stream.h"
#include "engine/image/run_length_bound.h"

namespace pusher_engine {

namespace {

// Loads a TGA file in one pass: it checks the 18-byte header, reads or skips the colour map, reads
// or unpacks the pixel data, widens indices to colours, and reorders the result so the top-left
// pixel comes first. The stream position carries state between steps, so the seeks and reads must
// keep their order. Each buffer hangs on a local owner that frees it on every exit, and the
// caller's image is written only once nothing can fail any more. Files that are not of a supported
// kind give a silent -1, while damaged ones also write a reason to the log.
constexpr const char* kFormat = "TGA";
constexpr int kTgaMaxSide = 8192;

// Owns the working buffers of one load, so each early return frees them. A buffer that is to
// outlive the load must have its pointer cleared here first.
struct TgaLoad {
    uint8_t* data = nullptr;
    uint8_t* pixels = nullptr;
    uint8_t* flipped = nullptr;
    ~TgaLoad() {
        TrackedFree(data);
        TrackedFree(pixels);
        TrackedFree(flipped);
    }
};

// Decodes packets into count items of itemBytes; false when the data ends first.
bool DecodeRle(const uint8_t* d, int64_t n, uint8_t* out, int64_t count, int itemBytes) {
    int64_t i = 0, done = 0;
    while (done < count) {
        if (i >= n) return false;
        uint8_t c = d[i++];
        // The low seven bits hold the length minus one and the top bit picks the packet kind: 0x83
        // repeats one item 4 times, 0x03 is followed by 4 separate items.
        int64_t run = (c & 127) + 1;
        // The last packet may run past the image, so it is cut to the items still wanted, which
        // keeps the writes inside out.
        if (run > count - done) run = count - done;
        if (c & 128) {
            if (i + itemBytes > n) return false;
            for (int64_t k = 0; k < run; ++k) std::memcpy(out + (done + k) * itemBytes, d + i, size_t(itemBytes));
            i += itemBytes;
        } else {
            if (i + run * itemBytes > n) return false;
            std::memcpy(out + done * itemBytes, d + i, size_t(run * itemBytes));
            i += run * itemBytes;
        }
        done += run;
    }
    return true;
}

}  // namespace

int LoadTgaImage(LoaderStream* stream, BASEIMAGE* image) {
    int64_t size = LoaderSize(stream);
    if (size < 18) return -1;
    int64_t end = size;
    if (size >= 26) {
        uint8_t footer[26];
        // A footer whose first field is zero is kept out of the pixel data range. If the probe
        // fails, the range simply runs to the end of the file.
        if (LoaderSeek(stream, size - 26) && LoaderRead(stream, footer, 26) &&
            std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0 && LoadLe32(footer) == 0)
            end = size - 26;
    }
    uint8_t h[18];
    if (!LoaderSeek(stream, 0) || !LoaderRead(stream, h, 18)) return -1;
    int type = h[2];
    bool mapped = type == 1 || type == 9, rle = type == 9 || type == 10;
    int bits = mapped ? h[7] : h[16];
    int width = LoadLe16(h + 12), height = LoadLe16(h + 14);
    // Anything else is not a TGA this loader reads: refused without a message.
    if (!(type == 1 || type == 2 || type == 9 || type == 10)) return -1;
    // The side limit bounds the later allocation: 8192 x 8192 at 4 bytes is 256 MiB.
    if (LoadLe16(h + 8) != 0 || LoadLe16(h + 10) != 0 || width > kTgaMaxSide || height > kTgaMaxSide) return -1;
    if (bits != 16 && bits != 24 && bits != 32) return -1;
    if (width == 0 || height == 0) return -1;
    int mapFirst = LoadLe16(h + 3), mapLength = LoadLe16(h + 5), mapEntryBits = h[7];
    if (mapped && (h[1] != 1 || h[16] != 8)) return LogLoaderFailure(kFormat, "unsupported colour map");
    // Keeps the read into palette in bounds, as the map is stored starting at entry mapFirst.
    if (mapped && mapFirst + mapLength > 256) return LogLoaderFailure(kFormat, "colour map beyond 256 entries");

    int bytes = bits / 8;
    int64_t pitch = int64_t(width) * bytes;
    TgaLoad load;
    uint8_t palette[256 * 4];
    // Indices outside the range the file supplies then give zero pixels instead of stack contents.
    std::memset(palette, 0, sizeof(palette));
    if (!LoaderSeek(stream, 18 + h[0])) return LogLoaderFailure(kFormat, "file shorter than its header");
    if (h[1] == 1) {
        int64_t mapBytes = int64_t(mapLength) * ((mapEntryBits + 7) / 8);
        if (mapped) {
            if (!LoaderRead(stream, palette + mapFirst * bytes, uint64_t(mapBytes)))
                return LogLoaderFailure(kFormat, "colour map missing");
        } else if (!LoaderSeek(stream, 18 + h[0] + mapBytes)) {
            // A true-colour file may still carry a map; it is stepped over to reach the pixels.
            return LogLoaderFailure(kFormat, "colour map missing");
        }
    }
    int64_t itemBytes = mapped ? 1 : bytes;
    int64_t items = int64_t(width) * height;
    // The data must be able to hold the image before the image is allocated:
    // plain data item for item, run-length data by the rule of run_length_bound.h.
    int64_t here = LoaderTell(stream);
    if (here < 0 || here > end) return LogLoaderFailure(kFormat, "pixel data missing");
    // For example, 100 x 100 run-length pixels of 24 bits need 79 packets of at least 4 bytes, so
    // under 316 bytes is refused.
    const bool fits = rle ? RunLengthDataCanFill(end - here, items, kTgaPacketItems, 1 + itemBytes)
                          : end - here >= items * itemBytes;
    if (!fits) return LogLoaderFailure(kFormat, "pixel data shorter than the image");
    load.pixels = static_cast<uint8_t*>(TrackedAlloc(size_t(pitch * height), __FILE__, __LINE__));
    if (!load.pixels) return LogLoaderFailure(kFormat, "out of memory");
    uint8_t* indices = load.pixels;  // indices are decoded in place, then widened from the end
    if (rle) {
        load.data = LoaderReadBlock(stream, uint64_t(end - here));
        if (!load.data || !DecodeRle(load.data, end - here, indices, items, int(itemBytes)))
            return LogLoaderFailure(kFormat, "run-length data ends early");
    } else if (!LoaderRead(stream, indices, uint64_t(items * itemBytes))) {
        return LogLoaderFailure(kFormat, "pixel data ends early");
    }
    if (mapped) {
        // Going backwards, pixel i lands at byte i * bytes, at or beyond index i, so no unread
        // index is overwritten. With 3 bytes, pixel 5 covers bytes 15 to 17, whose indices are
        // already used.
        for (int64_t i = items - 1; i >= 0; --i)
            std::memcpy(load.pixels + i * bytes, palette + indices[i] * bytes, size_t(bytes));
    }

    bool bottomUp = !(h[17] & 0x20), rightToLeft = (h[17] & 0x10) != 0;
    if (bottomUp || rightToLeft) {
        load.flipped = static_cast<uint8_t*>(TrackedAlloc(size_t(pitch * height), __FILE__, __LINE__));
        if (!load.flipped) return LogLoaderFailure(kFormat, "out of memory");
        for (int y = 0; y < height; ++y) {
            // With bottom-up data and a height of 4, output row 0 comes from stored row 3.
            const uint8_t* s = load.pixels + int64_t(bottomUp ? height - 1 - y : y) * pitch;
            uint8_t* d = load.flipped + int64_t(y) * pitch;
            if (!rightToLeft) {
                std::memcpy(d, s, size_t(pitch));
            } else {
                for (int x = 0; x < width; ++x) std::memcpy(d + x * bytes, s + (width - 1 - x) * bytes, size_t(bytes));
            }
        }
        // The reordered copy becomes the result, and the old buffer is left for the destructor.
        std::swap(load.pixels, load.flipped);
    }
    std::memset(image, 0, sizeof(*image));
    if (bits == 16)
        CreateFormatFromMasks(&image->format, 16, 0x7C00, 0x3E0, 0x1F, 0);
    else if (bits == 24)
        SetFormatRGB24(&image->format);
    else
        SetFormatARGB8(&image->format);
    image->width = width;
    image->height = height;
    image->pitch = int32_t(pitch);
    image->pixels = load.pixels;
    // Ownership has passed to the image, so the destructor must not free the pixels.
    load.pixels = nullptr;
    return 0;
}

}  // namespace pusher_engine
