// image_fixtures.cpp - image files built by the tests, for loaders and fuzz seeds.
#include "support/image_fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

// Keeps only the low 16 bits of v: 0x12345 is written as 45 23.
void PutLe16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutLe32(Bytes& out, uint32_t v) {
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

// Builds the info header, masks and palette first, because the file header in front needs their
// total size. The fields are written as the fixture states them and not checked against its
// pixels, so a test can describe a file that contradicts itself.
Bytes MakeBmp(const BmpFixture& s) {
    Bytes info;
    PutLe32(info, s.headerSize);
    PutLe32(info, uint32_t(s.width));
    PutLe32(info, uint32_t(s.height));
    PutLe16(info, 1);
    PutLe16(info, s.bitCount);
    PutLe32(info, s.compression);
    PutLe32(info, uint32_t(s.pixels.size()));
    PutLe32(info, 2835);
    PutLe32(info, 2835);
    PutLe32(info, s.colorsUsed);
    PutLe32(info, 0);
    // Exactly 40 bytes are written by now, so the masks start at offset 40 of the header, and the
    // resize then brings it to the stated size.
    if (s.headerSize > 40) {
        for (uint32_t m : s.masks) PutLe32(info, m);  // V4/V5 hold the masks inside the header
        info.resize(s.headerSize, 0);
    } else if (s.compression == 3) {
        // A header of 40 bytes has no room for masks, so they follow it, and only for compression
        // 3 (bit fields).
        for (uint32_t m : s.masks) PutLe32(info, m);
    }
    for (uint32_t c : s.palette) PutLe32(info, c);
    Bytes out = {'B', 'M'};
    // 14 is the file header's own size. With a 40-byte info header, no masks or palette and 12
    // bytes of pixels, the file size is 66 and the pixel offset written below is 54.
    PutLe32(out, uint32_t(14 + info.size() + s.pixels.size()));
    PutLe32(out, 0);
    PutLe32(out, uint32_t(14 + info.size()));
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), s.pixels.begin(), s.pixels.end());
    return out;
}

// Writes the 18-byte header, then the id, colour map and data. Apart from the id length and the
// map flag, the header repeats the fixture's fields, whatever the vectors really hold.
Bytes MakeTga(const TgaFixture& s) {
    Bytes out;
    out.push_back(uint8_t(s.id.size()));
    // A stated map length sets the flag even when no map bytes follow, and map bytes set it even
    // when the stated length is 0.
    out.push_back(s.mapLength || !s.colorMap.empty() ? 1 : 0);
    out.push_back(s.type);
    PutLe16(out, s.mapFirst);
    PutLe16(out, s.mapLength);
    out.push_back(s.mapEntryBits);
    PutLe16(out, s.originX);
    PutLe16(out, s.originY);
    PutLe16(out, s.width);
    PutLe16(out, s.height);
    out.push_back(s.bits);
    out.push_back(s.descriptor);
    out.insert(out.end(), s.id.begin(), s.id.end());
    out.insert(out.end(), s.colorMap.begin(), s.colorMap.end());
    out.insert(out.end(), s.data.begin(), s.data.end());
    // The footer is 26 bytes: two zero offsets (no extension or developer area), then the
    // signature.
    if (s.footer) {
        PutLe32(out, 0);
        PutLe32(out, 0);
        const char sig[] = "TRUEVISION-XFILE.";
        // 18 is the 17 characters and the terminating zero, which belongs to the signature.
        out.insert(out.end(), sig, sig + 18);
    }
    return out;
}

// Packs the first character into the lowest byte, so "DXT1" gives 0x31545844 and is written back
// in reading order by a little-endian store. The uint8_t casts keep a negative char from spreading
// its sign over the higher bytes. The text must have at least four characters.
uint32_t FourCCOf(const char* t) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

Bytes MakeDds(const DdsFixture& s) {
    Bytes out = {'D', 'D', 'S', ' '};
    // Offsets below count from after the 4-byte magic, so offset 8 here is byte 12 of the file.
    // Fields not put stay zero.
    Bytes h(124, 0);
    auto put = [&](int offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[size_t(offset + i)] = uint8_t(v >> (8 * i));
    };
    put(0, 124);
    put(4, s.flags);
    put(8, s.height);
    put(12, s.width);
    put(16, s.pitchOrSize);
    put(24, s.mipCount);
    put(72, 32);
    put(76, s.pfFlags);
    put(80, s.fourCC);
    put(84, s.bitCount);
    // The four masks fill offsets 88 to 103, right up to the caps at 104.
    for (int i = 0; i < 4; ++i) put(88 + 4 * i, s.masks[i]);
    put(104, s.caps);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), s.data.begin(), s.data.end());
    return out;
}

Bytes MakeBgra(uint32_t tag, uint32_t width, uint32_t height, const Bytes& data) {
    Bytes out = {'B', 'G', 'R', 'A'};
    PutLe32(out, tag);
    PutLe32(out, width);
    PutLe32(out, height);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

namespace {

// Called by libpng for each piece of output; the io pointer is the vector that EncodePng
// registered.
void PngWrite(png_structp png, png_bytep data, size_t length) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Memory needs no flush, but the function must exist: given null, libpng falls back to its own
// flush, which treats the io pointer as a FILE.
void PngFlush(png_structp) {}

}  // namespace

// Asks color for each pixel, row by row from the top, as 0xRRGGBB; the top byte is ignored. Colour
// type 2 is RGB without alpha, hence three bytes a pixel.
Bytes PatternPng(int width, int height, uint32_t (*color)(int, int)) {
    PngFixture fixture;
    fixture.width = uint32_t(width);
    fixture.height = uint32_t(height);
    fixture.colorType = 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t c = color(x, y);
            fixture.rows.push_back(uint8_t(c >> 16));
            fixture.rows.push_back(uint8_t(c >> 8));
            fixture.rows.push_back(uint8_t(c));
        }
    return EncodePng(fixture);
}

Bytes EncodePng(const PngFixture& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so a fixture it rejects gives an empty result
    // instead of a file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (uint32_t c : s.palette) palette.push_back({uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
    png_write_info(png, info);
    // The row length comes from the data, not from width and depth: 24 bytes over 2 rows make 12 a
    // row. The rows must therefore be equally long and packed without gaps.
    size_t rowBytes = s.rows.size() / s.height;
    std::vector<png_bytep> rows;
    for (uint32_t y = 0; y < s.height; ++y) rows.push_back(const_cast<png_bytep>(s.rows.data() + y * rowBytes));
    // Takes the whole image at once, so libpng can make the Adam7 passes itself when interlacing
    // is on.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes EncodeJpeg(int width, int height, int components, const Bytes& pixels, int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard handler ends the process on a fatal error, so this function has no failure
    // result.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the output itself and grows it as needed; the caller
    // must free it.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality then
    // replaces the default tables.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(c.next_scanline) * width * components);
        // Advances next_scanline, which ends the loop.
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // Copied only after the finish call, which writes the last bytes and sets the final size.
    // Destroying the compressor doesn't free the buffer, hence the free below.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

// Runs the loader on bytes in memory through the stream interface it uses. Returns -1 when the
// stream can't be opened, otherwise the loader's own result.
int LoadFromBytes(const Bytes& bytes, BASEIMAGE* image) {
    MemStreamData* mem = OpenMemStream(bytes.data(), uint32_t(bytes.size()));
    if (!mem) return -1;
    LoaderStream stream;
    stream.functions = *GetMemStreamFunctions();
    stream.handle = reinterpret_cast<uintptr_t>(mem);
    int result = LoadImageFromStream(&stream, image);
    // Closes the stream whether or not the load succeeded.
    stream.functions.close(stream.handle);
    return result;
}

// Returns no bytes when the file can't be opened, so a caller can't tell that from an empty file.
Bytes ReadWholeFile(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

bool WriteWholeFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first so that it happens even after a short write; its failure counts too,
    // since buffered bytes may only reach the disk then.
    return std::fclose(f) == 0 && ok;
}
