// BMP loader: 1, 4, 8, 16, 24 and 32 bits, RLE4 and RLE8, bit fields, and the
// 40-, 52-, 56-, 108- and 124-byte information headers. Palette and
// 8/24-bit images keep their pixels; 1-, 16- and 32-bit images become 24-bit.
#include <cstring>

#include "engine/core/tracked_heap.h"
#include "engine/image/color_convert.h"
#include "engine/image/image_loader.h"
#include "engine/image/loader_stream.h"
#include "engine/image/run_length_bound.h"

namespace pusher_engine {

namespace {

// Reads and checks the headers, loads the stored pixel bytes in one block, and unpacks them into a
// zero-filled, top-down image whose rows are padded to 4 bytes. ReadHeader settles the sizes,
// palette and channel masks that the later steps rely on, so it has to run first. Indexed images
// of 4 and 8 bits end up as 8-bit palette images, the others as 24-bit. The result is built in a
// local record and copied to the caller only at the end, so a failure leaves the caller's image
// alone.
constexpr const char* kFormat = "BMP";

struct BmpHeader {
    uint32_t dataOffset;
    uint32_t headerSize;
    int32_t width;
    int32_t height;  // positive: rows stored bottom-up
    uint16_t bitCount;
    uint32_t compression;
    uint32_t colorsUsed;
    // Set only for 16 and 32 bits, from the file or from defaults; zero for the other bit counts.
    uint32_t masks[3];
    int rows;  // |height|
    bool bottomUp;
    int64_t rowSize;  // bytes of one stored row, a multiple of 4
};

enum : uint32_t { kBmpRgb = 0,
                  kBmpRle8 = 1,
                  kBmpRle4 = 2,
                  kBmpBitFields = 3 };

// Owns the blocks of one load until they move into the image.
struct BmpLoad {
    // The stored bytes as read from the file; they are freed on every way out, while the pixels
    // block is freed only if it was not handed to the image.
    uint8_t* data = nullptr;
    uint8_t* pixels = nullptr;
    ~BmpLoad() {
        TrackedFree(data);
        TrackedFree(pixels);
    }
};

int Fail(const char* reason) { return LogLoaderFailure(kFormat, reason); }

// Returns 0 on success, 1 without logging when the signature does not match, or the logged
// failure's result; the caller turns anything but 0 into -1. The stream is left wherever the last
// read ended, so the caller must seek to the pixel data.
int ReadHeader(LoaderStream* stream, BmpHeader* h, PaletteEntry palette[256]) {
    uint8_t file[14], info[52];
    if (!LoaderRead(stream, file, 14) || file[0] != 'B' || file[1] != 'M') return 1;  // not a BMP
    std::memset(info, 0, sizeof(info));
    if (!LoaderRead(stream, info, 40)) return Fail("file shorter than its headers");
    h->dataOffset = LoadLe32(file + 10);
    h->headerSize = LoadLe32(info);
    h->width = int32_t(LoadLe32(info + 4));
    h->height = int32_t(LoadLe32(info + 8));
    h->bitCount = LoadLe16(info + 14);
    h->compression = LoadLe32(info + 16);
    h->colorsUsed = LoadLe32(info + 32);
    if (h->headerSize < 40 || h->headerSize > 0x10000) return Fail("unsupported information header");
    // INT32_MIN is refused because negating it for the row count below would overflow.
    if (h->width <= 0 || h->height == 0 || h->height == INT32_MIN) return Fail("bad image size");
    h->bottomUp = h->height > 0;
    h->rows = h->bottomUp ? h->height : -h->height;
    if (h->width > kMaxImageSide || h->rows > kMaxImageSide) return Fail("image too large");
    // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31)
    // / 32 = 4 words, so 16 bytes.
    h->rowSize = (int64_t(h->bitCount) * h->width + 31) / 32 * 4;

    bool known = false;
    switch (h->bitCount) {
        case 1:
        case 8:
            known = h->compression == kBmpRgb || (h->bitCount == 8 && h->compression == kBmpRle8);
            break;
        case 4:
            known = h->compression == kBmpRgb || h->compression == kBmpRle4;
            break;
        case 24:
            known = h->compression == kBmpRgb;
            break;
        case 16:
        case 32:
            known = h->compression == kBmpRgb || h->compression == kBmpBitFields;
            break;
    }
    if (!known) return Fail("unsupported bit count or compression");

    std::memset(palette, 0, 256 * sizeof(PaletteEntry));
    if (h->bitCount <= 8) {
        uint32_t most = 1u << h->bitCount;
        // Zero means a full table, such as 16 entries for 4 bits. The limit below also keeps the
        // read inside the 256-entry palette.
        uint32_t count = h->colorsUsed ? h->colorsUsed : most;
        if (count > most) return Fail("bad palette size");
        // The colour table follows the information header, whatever its size.
        if (!LoaderSeek(stream, 14 + int64_t(h->headerSize)) || !LoaderRead(stream, palette, count * 4))
            return Fail("colour table missing");
        for (uint32_t i = 0; i < count; ++i) palette[i].reserved = 0;
    }
    h->masks[0] = 0;
    h->masks[1] = 0;
    h->masks[2] = 0;
    if (h->compression == kBmpBitFields) {
        uint8_t m[12];
        // Offset 54 is right after the first 40 header bytes, which is where the masks lie whether
        // they follow a 40-byte header or belong to a longer one.
        if (!LoaderSeek(stream, 14 + 40) || !LoaderRead(stream, m, 12)) return Fail("bit field masks missing");
        for (int i = 0; i < 3; ++i) h->masks[i] = LoadLe32(m + 4 * i);
    } else if (h->bitCount == 16) {
        h->masks[0] = 0x7C00;
        h->masks[1] = 0x3E0;
        h->masks[2] = 0x1F;
    } else if (h->bitCount == 32) {
        h->masks[0] = 0xFF0000;
        h->masks[1] = 0xFF00;
        h->masks[2] = 0xFF;
    }
    return 0;
}

// Run-length data: pairs (count, value) and escapes 0 0 (end of line),
// 0 1 (end of image), 0 2 dx dy (move) and 0 n (n literal pixels, padded to
// a whole word). Every read stays inside the data and every write inside the
// image; a run that leaves either is an error. Encoders write each row at its
// stored width (the row padded to 4 bytes), so a run may cover the padding
// pixels: those are dropped, and only a run past the stored row is refused.
// Data that ends before its end-of-image code gives the rows decoded so far;
// the pixels it never reached keep colour index 0.
bool DecodeRle(const BmpHeader& h, const uint8_t* d, int64_t n, uint8_t* out, int64_t pitch, bool nibbles) {
    // A 4-bit row 5 pixels wide takes 4 bytes, so its stored width is 8: a run of 8 is accepted
    // and its last 3 pixels are dropped.
    const int64_t storedWidth = nibbles ? h.rowSize * 2 : h.rowSize;
    int64_t x = 0, y = 0, i = 0;
    // Takes one pixel in stored order and flips the row for bottom-up files. It is the only place
    // that writes, so its checks cover runs and literals alike.
    auto put = [&](uint8_t v) {
        if (x >= storedWidth || y >= h.rows) return false;
        int64_t row = h.bottomUp ? h.rows - 1 - y : y;
        if (x < h.width) out[row * pitch + x] = v;
        ++x;
        return true;
    };
    while (i + 1 < n) {
        uint8_t c = d[i], v = d[i + 1];
        i += 2;
        if (c > 0) {
            // In 4-bit data the two halves of the value alternate, high half first: count 5 with
            // value 0x3A gives 3, 10, 3, 10, 3.
            for (int k = 0; k < c; ++k)
                if (!put(nibbles ? uint8_t((k & 1) ? v & 15 : v >> 4) : v)) return false;
        } else if (v == 0) {
            x = 0;
            ++y;
        } else if (v == 1) {
            return true;
        } else if (v == 2) {
            if (i + 1 >= n) return false;
            // A move is unsigned, so it only goes right and onward in row order. It may leave the
            // image here; the next pixel written is what gets refused.
            x += d[i];
            y += d[i + 1];
            i += 2;
        } else {
            // Five 4-bit literals take 3 bytes plus 1 of padding, so the position advances by 4.
            // The bounds check leaves the padding out, so data may end without it.
            int64_t bytes = nibbles ? (v + 1) / 2 : v;
            if (i + bytes > n) return false;
            for (int k = 0; k < v; ++k) {
                uint8_t p = nibbles ? uint8_t((k & 1) ? d[i + k / 2] & 15 : d[i + k / 2] >> 4) : d[i + k];
                if (!put(p)) return false;
            }
            i += bytes + (bytes & 1);
        }
    }
    return true;
}

// Maps a top-down row number to its stored row: in a bottom-up image of 10 rows, row 0 is stored
// row 9.
const uint8_t* StoredRow(const BmpHeader& h, const uint8_t* data, int y) {
    return data + (h.bottomUp ? int64_t(h.rows - 1 - y) : int64_t(y)) * h.rowSize;
}

}  // namespace

int LoadBmpImage(LoaderStream* stream, BASEIMAGE* image) {
    int64_t size = LoaderSize(stream);
    BmpHeader h{};
    PaletteEntry palette[256];
    int header = ReadHeader(stream, &h, palette);
    if (header != 0) return -1;
    if (size < 0 || h.dataOffset > size || !LoaderSeek(stream, h.dataOffset)) return Fail("pixel data missing");
    BmpLoad load;
    int64_t available = size - h.dataOffset;
    bool rle = h.compression == kBmpRle8 || h.compression == kBmpRle4;
    // Uncompressed data has an exact size to compare with. Run-length data has none, so it is
    // instead tested for whether that many bytes could cover the pixel count, before the image is
    // allocated.
    if (!rle && h.rowSize * h.rows > available) return Fail("pixel data shorter than the image");
    if (rle && !RunLengthDataCanFill(available, int64_t(h.width) * h.rows, kBmpRunPixels, kBmpRunBytes))
        return Fail("run-length data too short to fill the image");
    int64_t dataBytes = rle ? available : h.rowSize * h.rows;
    if (uint64_t(dataBytes) > kMaxImageBytes) return Fail("pixel data too large");
    load.data = LoaderReadBlock(stream, uint64_t(dataBytes));
    if (!load.data) return Fail("cannot read the pixel data");

    BASEIMAGE out;
    std::memset(&out, 0, sizeof(out));
    out.width = h.width;
    out.height = h.rows;
    std::memcpy(out.format.palette, palette, sizeof(palette));
    int64_t pitch;
    if (h.bitCount == 1 || h.bitCount == 16 || h.bitCount == 32) {
        SetFormatRGB24(&out.format);
        pitch = (int64_t(h.width) * 3 + 3) / 4 * 4;
    } else if (h.bitCount == 24) {
        SetFormatRGB24(&out.format);
        pitch = h.rowSize;
    } else {
        SetFormatPal8(&out.format);
        // For 8-bit images this equals rowSize, as the 24-bit pitch does above, so the plain copy
        // below can move whole stored rows, padding included.
        pitch = (int64_t(h.width) + 3) / 4 * 4;
    }
    if (!ImageSizeAcceptable(h.width, h.rows, pitch)) return Fail("image too large");
    // The zero fill matters for run-length images: pixels skipped by moves, early line ends or
    // missing data keep index 0.
    load.pixels = static_cast<uint8_t*>(TrackedCalloc(size_t(pitch * h.rows), __FILE__, __LINE__));
    if (!load.pixels) return Fail("out of memory");
    out.pitch = int32_t(pitch);

    if (rle) {
        if (!DecodeRle(h, load.data, dataBytes, load.pixels, pitch, h.compression == kBmpRle4))
            return Fail("run-length data runs outside the image");
    } else if (h.bitCount == 8 || h.bitCount == 24) {
        for (int y = 0; y < h.rows; ++y)
            std::memcpy(load.pixels + y * pitch, StoredRow(h, load.data, y), size_t(h.rowSize));
    } else if (h.bitCount == 4) {
        for (int y = 0; y < h.rows; ++y) {
            const uint8_t* s = StoredRow(h, load.data, y);
            for (int x = 0; x < h.width; ++x) load.pixels[y * pitch + x] = (x & 1) ? s[x / 2] & 15 : s[x / 2] >> 4;
        }
    } else if (h.bitCount == 1) {
        for (int y = 0; y < h.rows; ++y) {
            const uint8_t* s = StoredRow(h, load.data, y);
            for (int x = 0; x < h.width; ++x) {
                // The highest bit is the leftmost pixel: x = 10 is byte 1, shifted right by 5. The
                // palette is applied here because the output is 24-bit.
                const PaletteEntry& e = palette[(s[x / 8] >> (7 - (x & 7))) & 1];
                uint8_t* d = load.pixels + y * pitch + x * 3;
                d[0] = e.blue;
                d[1] = e.green;
                d[2] = e.red;
            }
        }
    } else {
        ColorFormatData source;
        std::memset(&source, 0, sizeof(source));
        CreateFormatFromMasks(&source, h.bitCount, h.masks[0], h.masks[1], h.masks[2], 0);
        IntRect r = {0, 0, h.width, h.rows};
        // Starts at the top row of the picture and lets a negative pitch undo the bottom-up order:
        // with 3 rows of 8 bytes, the source starts at byte 16 and steps back by 8.
        const uint8_t* first = StoredRow(h, load.data, 0);
        int srcPitch = int(h.bottomUp ? -h.rowSize : h.rowSize);
        ConvertImageFormatBlt(load.pixels, int(pitch), &out.format, first, srcPitch, &source, nullptr, 0, nullptr, 0,
                              0, &r, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    out.pixels = load.pixels;
    // The image owns the block from here on; without this reset the destructor would free it on
    // return.
    load.pixels = nullptr;
    *image = out;
    return 0;
}

}  // namespace pusher_engine
