// The engine's raw "BGRA" image: a 16-byte header ("BGRA", channel tag,
// width, height) and top-down rows of blue, green, red, alpha at 8 or 16
// bits a channel. 16-bit channels keep their high byte.
#include <cstring>

#include "engine/core/tracked_heap.h"
#include "engine/image/image_loader.h"
#include "engine/image/loader_stream.h"

namespace pusher_engine {

namespace {

// Checks the 16-byte header and the stream's size before reading the rows, then hands the image
// one tightly packed block of 32-bit pixels. 8-bit data is read in a single block as it lies,
// while 16-bit data passes row by row through a scratch buffer. The image record is written only
// after the last step that can fail, so a failed load leaves it as it was.
constexpr const char* kFormat = "BGRA";
constexpr uint32_t kTag8 = 0x08080808, kTag16 = 0x10101010;

}  // namespace

int LoadBgraImage(LoaderStream* stream, BASEIMAGE* image) {
    uint8_t header[16];
    if (!LoaderRead(stream, header, 16) || std::memcmp(header, "BGRA", 4) != 0) return -1;
    uint32_t tag = LoadLe32(header + 4);
    int64_t width = int32_t(LoadLe32(header + 8)), height = int32_t(LoadLe32(header + 12));
    if (tag != kTag8 && tag != kTag16) return LogLoaderFailure(kFormat, "unknown channel tag");
    // Sizes are read as signed and widened to 64 bits, so a stored 0xFFFFFFFF is refused as -1 and
    // the products below cannot wrap.
    if (width <= 0 || height <= 0 || !ImageSizeAcceptable(width, height, width * 4))
        return LogLoaderFailure(kFormat, "bad image size");
    int64_t size = LoaderSize(stream);
    // A 100 x 50 image with 16-bit channels needs 100 * 50 * 8 = 40000 bytes, so the stream must
    // hold at least 40016; extra bytes at the end are accepted.
    int64_t need = width * height * (tag == kTag8 ? 4 : 8);
    if (size < 16 + need) return LogLoaderFailure(kFormat, "file shorter than the image");

    uint8_t* pixels;
    if (tag == kTag8) {
        pixels = LoaderReadBlock(stream, uint64_t(need));
        if (!pixels) return LogLoaderFailure(kFormat, "cannot read the pixels");
    } else {
        pixels = static_cast<uint8_t*>(TrackedAlloc(size_t(width * height * 4), __FILE__, __LINE__));
        uint8_t* row = static_cast<uint8_t*>(TrackedAlloc(size_t(width * 8), __FILE__, __LINE__));
        // Either allocation may have failed; the loop is then skipped and both blocks go through
        // the common cleanup.
        bool ok = pixels && row;
        for (int64_t y = 0; ok && y < height; ++y) {
            ok = LoaderRead(stream, row, uint64_t(width * 8));
            for (int64_t x = 0; ok && x < width; ++x) {
                const uint8_t* s = row + x * 8;  // little-endian u16 blue, green, red, alpha
                uint8_t* d = pixels + (y * width + x) * 4;
                // The odd bytes are the high halves: blue 0x12F0 is stored as F0 12 and becomes
                // 0x12.
                d[0] = s[1];
                d[1] = s[3];
                d[2] = s[5];
                d[3] = s[7];
            }
        }
        TrackedFree(row);
        if (!ok) {
            TrackedFree(pixels);
            return LogLoaderFailure(kFormat, "cannot read the pixels");
        }
    }
    std::memset(image, 0, sizeof(*image));
    SetFormatARGB8(&image->format);
    image->width = int32_t(width);
    image->height = int32_t(height);
    image->pitch = int32_t(width * 4);
    image->pixels = pixels;
    return 0;
}

}  // namespace pusher_engine
