// Image benchmarks, each line against a baseline doing the same work in the same run:
//   PNG and JPEG loads  against the bare libraries decoding the same bytes (the pixels of
//                       both compared first)
//   conversions         against pixman's SRC composite where pixman converts the same
//                       formats, else against memcpy of the smaller image's bytes (the
//                       bandwidth limit); the fast loops' output compared first with the
//                       general per-pixel rule, pixman's with its own arithmetic. The
//                       16/32-bit pairs also run against a plain loop written for the
//                       pair in this file (same flags, vectorised by the compiler as it
//                       can), whose bytes must equal the engine's
//   DXT decoding        against memcpy of the output (the bandwidth limit), the output
//                       compared first with a plain decoder of the block format
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <pixman.h>

#include "bench/bench_common.h"
#include "bench/bench_pixman.h"
#include "engine/core/tracked_heap.h"
#include "engine/image/color_convert.h"
#include "engine/image/image_loader.h"
// The test fixtures' encoders, compiled into this program (benchmarks link no test support).
#include "support/image_fixtures.cpp"

using namespace pusher_engine;

namespace {

using namespace bench;

// With the engine's pixel rate beside the times.
void ReportRate(const char* name, const char* baseline, const Ratio& r, double pixels) {
    char rate[64];
    // Pixels per nanosecond are thousands of MPix/s, hence the factor 1e3: 786,432 pixels in
    // 1,000,000 ns print as 786 MPix/s.
    std::snprintf(rate, sizeof rate, "%.0f MPix/s vs %.0f MPix/s", pixels / r.oursNs * 1e3, pixels / r.baseNs * 1e3);
    Report(name, baseline, r, rate);
}

// Read cursor that libpng hands back to PngRead. It borrows the file's bytes, so both must outlive
// the decode.
struct PngBytes {
    const Bytes* bytes;
    size_t position;
};

// Copies the next `length` bytes and advances. png_error does not return: a read past the end
// jumps to the setjmp in BarePng, so the copy below it runs only when all the bytes are there.
void PngRead(png_structp png, png_bytep data, size_t length) {
    PngBytes* in = static_cast<PngBytes*>(png_get_io_ptr(png));
    if (in->position + length > in->bytes->size()) png_error(png, "short");
    std::memcpy(data, in->bytes->data() + in->position, length);
    in->position += length;
}

// Decodes into `out` as BGR rows without padding, the layout OursLoad packs the engine's image
// into, so the two vectors can be compared whole. The size comes from the file's header, and
// repeated calls with the same file reuse the vector's storage.
void BarePng(const Bytes& file, std::vector<uint8_t>& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngBytes in = {&file, 0};
    // setjmp gives 0 on the first pass. Errors inside libpng come back here with another value and
    // go straight to the destroy call, which both paths share.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &in, PngRead);
        png_read_info(png, info);
        // The transformation has to be requested before png_read_update_info, and the row size
        // asked for after it, so that the size describes the rows as they will be delivered.
        png_set_bgr(png);
        png_read_update_info(png, info);
        size_t rowBytes = png_get_rowbytes(png, info);
        uint32_t h = png_get_image_height(png, info);
        out.resize(rowBytes * h);
        std::vector<png_bytep> rows(h);
        // png_read_image wants one pointer per row. Spacing them by exactly rowBytes is what
        // leaves no gaps in `out`.
        for (uint32_t y = 0; y < h; ++y) rows[y] = out.data() + y * rowBytes;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

// The JPEG counterpart of BarePng. The standard error manager ends the process on a fatal error,
// so there is no error path here.
void BareJpeg(const Bytes& file, std::vector<uint8_t>& out) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    // Reading the header sets the default output colour space, so the override must come after it
    // and before the decompressor starts. JCS_EXT_BGR is an extension of libjpeg-turbo.
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    // The output dimensions are read after jpeg_start_decompress has settled them. At a width of
    // 1024 the pitch is 3072 bytes.
    size_t pitch = size_t(d.output_width) * 3;
    out.resize(pitch * d.output_height);
    // The library advances output_scanline itself, so it serves as both loop counter and row
    // index. All rows must be read before jpeg_finish_decompress.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + d.output_scanline * pitch;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

// The loaded image's rows packed without padding, for the comparison with the bare decode.
std::vector<uint8_t> OursLoad(const Bytes& file, bool keep) {
    BASEIMAGE image;
    std::vector<uint8_t> rows;
    // A failed load gives an empty vector, which cannot equal a non-empty bare decode, so the
    // comparison in BenchLoad reports it.
    if (LoadFromBytes(file, &image) != 0) return rows;
    // The timed runs pass false: the packing exists only for the comparison and must not count as
    // load time.
    if (keep) {
        size_t rowBytes = size_t(image.width) * image.format.bytesPerPixel;
        for (int y = 0; y < image.height; ++y) {
            // Rows are found by the image's pitch but only width * bytesPerPixel bytes are taken,
            // so padding at a row's end never reaches the comparison.
            const uint8_t* row = static_cast<const uint8_t*>(image.pixels) + size_t(y) * size_t(image.pitch);
            rows.insert(rows.end(), row, row + rowBytes);
        }
    }
    FreeBaseImage(&image);
    return rows;
}

// Compares once, then times. The bare decoder writes into the same `out` each round, while the
// engine's side makes and frees an image per load.
void BenchLoad(const char* name, const char* baseline, const Bytes& file, void (*bare)(const Bytes&, std::vector<uint8_t>&),
               double pixels) {
    std::vector<uint8_t> out;
    bare(file, out);
    if (!Check(OursLoad(file, true) == out, name, "the engine's pixels differ from the bare library's")) return;
    ReportRate(name, baseline, Interleave([&] { OursLoad(file, false); }, [&] { bare(file, out); }, 9, 60), pixels);
}

// Interleaved samples of a smooth gradient plus a slow x * y term, wrapped to a byte. At x = 100,
// y = 50, c = 1: 200 + 150 + 156 = 506, stored as 250.
Bytes Picture(int w, int h, int channels) {
    Bytes px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) px.push_back(uint8_t((x * (c + 1) + y * 3 + ((x * y) >> 5)) & 255));
    return px;
}

// Repeatable bytes, bits 13 to 20 of a multiple of the index, so every run converts the same
// input: v[0] is 0 and v[1] is 187.
std::vector<uint8_t> Noise(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 2654435761u >> 13);
    return v;
}

// One call over the whole image with tightly packed rows on both sides. The key is 64 bits wide so
// that a negative value can mean "no key" while every 32-bit colour, 0 included, remains usable as
// one.
int Convert(bool reference, std::vector<uint8_t>& d, const ColorFormatData& dst, const std::vector<uint8_t>& s,
            const ColorFormatData& src, int w, int h, int64_t keyColor) {
    IntRect r = {0, 0, w, h};
    // Both functions take the same arguments, so the fast and the general path differ in nothing
    // but the routine called.
    auto fn = reference ? ConvertImageFormatBltReference : ConvertImageFormatBlt;
    return fn(d.data(), w * dst.bytesPerPixel, &dst, s.data(), w * src.bytesPerPixel, &src, nullptr, 0, nullptr, 0, 0, &r,
              0, keyColor >= 0 ? 1 : 0, uint32_t(keyColor), 0, 0, 0, 0, 0);
}

// The fast loops' output against the general rule's, from the same bytes.
bool CheckConversion(const char* name, const ColorFormatData& src, const ColorFormatData& dst, const std::vector<uint8_t>& s,
                     int w, int h, int64_t keyColor) {
    // Both buffers start at zero, so bytes that neither routine writes compare equal.
    std::vector<uint8_t> fast(size_t(w) * h * dst.bytesPerPixel, 0), rule(fast.size(), 0);
    Convert(false, fast, dst, s, src, w, h, keyColor);
    Convert(true, rule, dst, s, src, w, h, keyColor);
    return Check(fast == rule, name, "the fast loop's pixels differ from the general rule's");
}

// Against memcpy of the smaller of the two images' bytes.
void Conversion(const char* name, const ColorFormatData& src, const ColorFormatData& dst, int w, int h,
                int64_t keyColor = -1) {
    std::vector<uint8_t> s = Noise(size_t(w) * h * src.bytesPerPixel), d(size_t(w) * h * dst.bytesPerPixel);
    // The smaller side is the least data the conversion must move: for xrgb8 to a1r5g5b5 at 1024 x
    // 768, 3,145,728 bytes are read but 1,572,864 written, and the copy is of 1,572,864.
    std::vector<uint8_t> copy(std::min(d.size(), s.size()));
    if (!CheckConversion(name, src, dst, s, w, h, keyColor)) return;
    ReportRate(name, "memcpy of the smaller image's bytes",
               Interleave([&] { Convert(false, d, dst, s, src, w, h, keyColor); },
                          [&] {
                              std::memcpy(copy.data(), s.data(), copy.size());
                              // Emits no instruction, but tells the compiler that the copied bytes
                              // may be read here; otherwise it could drop a memcpy whose result
                              // nobody uses.
                              asm volatile(""
                                           :
                                           : "r"(copy.data())
                                           : "memory");
                          }),
               double(w) * h);
}

// Against pixman's SRC composite between the matching formats; `expect` is pixman's
// arithmetic on one source pixel, `mask` the destination bits pixman defines.
void PixmanConversion(const char* name, const ColorFormatData& src, const ColorFormatData& dst, pixman_format_code_t ps,
                      pixman_format_code_t pd, uint32_t (*expect)(uint32_t), uint32_t mask, int w, int h) {
    // Two separate checks precede the timing: the engine against its own general rule, and pixman
    // against `expect`. The two outputs are not compared with each other, so their rounding may
    // differ.
    std::vector<uint8_t> s = Noise(size_t(w) * h * src.bytesPerPixel), d(size_t(w) * h * dst.bytesPerPixel);
    std::vector<uint8_t> theirs(d.size());
    if (!CheckConversion(name, src, dst, s, w, h, -1)) return;
    // The pixman images use the vectors' memory in place, so the vectors must outlive them. Pixman
    // requires a stride that is a multiple of 4 bytes; 16-bit rows of 1024 pixels take 2048, but
    // an odd width would not do.
    pixman_image_t* from = pixman_image_create_bits(ps, w, h, reinterpret_cast<uint32_t*>(s.data()), w * src.bytesPerPixel);
    pixman_image_t* to = pixman_image_create_bits(pd, w, h, reinterpret_cast<uint32_t*>(theirs.data()), w * dst.bytesPerPixel);
    auto pixmanSrc = [&] { pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, w, h); };
    // Fills `theirs` once before the comparison; the same lambda is timed later.
    pixmanSrc();
    bool ok = true;
    for (size_t i = 0; i < size_t(w) * h && ok; ++i) {
        // Cleared for each pixel because a 16-bit format fills only two of the four bytes; on a
        // little-endian machine these are the low half.
        uint32_t in = 0, out = 0;
        std::memcpy(&in, &s[i * src.bytesPerPixel], src.bytesPerPixel);
        std::memcpy(&out, &theirs[i * dst.bytesPerPixel], dst.bytesPerPixel);
        // The XOR leaves the differing bits and the mask drops those pixman leaves undefined, such
        // as the top byte of x8r8g8b8 with mask 0xFFFFFF.
        ok = ((out ^ expect(in)) & mask) == 0;
    }
    if (Check(ok, name, "pixman's pixels differ from the scalar form of its conversion"))
        ReportRate(name, "pixman SRC composite", Interleave([&] { Convert(false, d, dst, s, src, w, h, -1); }, pixmanSrc), double(w) * h);
    pixman_image_unref(from);
    pixman_image_unref(to);
}

// Keeps the top bit of alpha and the top five of each colour, without rounding: 0xFF8040C0 gives
// 0x8000 | 0x4000 | 0x0100 | 0x0018 = 0xC118. Alpha 127 becomes 0 and 128 becomes 1. It serves as
// pixman's expected arithmetic and as the body of Plain8888To1555.
uint32_t To1555(uint32_t p) { return (p >> 16 & 0x8000) | (p >> 9 & 0x7C00) | (p >> 6 & 0x03E0) | (p >> 3 & 0x001F); }

// Against a plain loop written for the pair: `row(s, d, n)` converts n pixels.
template <class Row>
void PlainConversion(const char* name, const ColorFormatData& src, const ColorFormatData& dst, int w, int h,
                     int64_t keyColor, Row row) {
    std::vector<uint8_t> s = Noise(size_t(w) * h * src.bytesPerPixel), d(size_t(w) * h * dst.bytesPerPixel),
                         theirs(d.size());
    if (!CheckConversion(name, src, dst, s, w, h, keyColor)) return;
    // The image is passed as a single run of w * h pixels, which works because the rows have no
    // padding.
    auto plain = [&] { row(s.data(), theirs.data(), w * h); };
    // `d` and `theirs` are still zero here, as CheckConversion works in buffers of its own; both
    // must be filled before they are compared.
    Convert(false, d, dst, s, src, w, h, keyColor);
    plain();
    if (!Check(d == theirs, name, "the engine's pixels differ from the plain loop's")) return;
    ReportRate(name, "plain loop, same flags", Interleave([&] { Convert(false, d, dst, s, src, w, h, keyColor); }, plain),
               double(w) * h);
}

// Plain loops of the pairs: each channel c of w bits widened as c * max / (2^w - 1), narrowed by its top bits.
template <class In, class Out, class Fn>
void PlainRow(const uint8_t* s, uint8_t* d, int n, Fn fn) {
    // The memcpy calls load and store pixels without any demand on alignment or aliasing, and a
    // compiler turns them into plain moves it can vectorise.
    for (int i = 0; i < n; ++i) {
        In v;
        std::memcpy(&v, s + i * sizeof(In), sizeof(In));
        Out o = Out(fn(uint32_t(v)));
        std::memcpy(d + i * sizeof(Out), &o, sizeof(Out));
    }
}
void Plain565To8888(const uint8_t* s, uint8_t* d, int n) {
    PlainRow<uint16_t, uint32_t>(s, d, n, [](uint32_t c) {
        // The division truncates, so 0x8410 (16, 32, 16) becomes 131, 129, 131, that is
        // 0xFF838183; repeating the top bits would give 132 for 16. The top byte is 0xFF even for
        // an xrgb8 destination, since whole bytes are compared.
        return 0xFF000000u | ((c >> 11) * 255 / 31) << 16 | (((c >> 5) & 63) * 255 / 63) << 8 | (c & 31) * 255 / 31;
    });
}
void Plain1555To8888(const uint8_t* s, uint8_t* d, int n) {
    PlainRow<uint16_t, uint32_t>(s, d, n, [](uint32_t c) {
        // Multiplying the single alpha bit by 0xFF000000 gives alpha 0 or 255 without a branch.
        return (c >> 15) * 0xFF000000u | ((c >> 10 & 31) * 255 / 31) << 16 | ((c >> 5 & 31) * 255 / 31) << 8 |
               (c & 31) * 255 / 31;
    });
}
void Plain8888To565(const uint8_t* s, uint8_t* d, int n) {
    // Green keeps six bits, red and blue five: 0x8040C0 becomes 0x8000 | 0x0200 | 0x0018 = 0x8218.
    PlainRow<uint32_t, uint16_t>(s, d, n, [](uint32_t p) { return (p >> 8 & 0xF800) | (p >> 5 & 0x07E0) | (p >> 3 & 0x001F); });
}
void Plain8888To1555(const uint8_t* s, uint8_t* d, int n) {
    PlainRow<uint32_t, uint16_t>(s, d, n, To1555);
}
void Plain8888To1555Keyed(const uint8_t* s, uint8_t* d, int n) {
    PlainRow<uint32_t, uint16_t>(s, d, n, [](uint32_t p) {
        // The key is matched on the low 24 bits, so the source's top byte has no say. A match
        // clears only the alpha bit and keeps the colour: 0xFF00FF becomes 0x7C1F. The constant
        // must equal the key main passes with this loop.
        return ((p & 0xFFFFFF) == 0xFF00FF ? 0 : 0x8000) | (p >> 9 & 0x7C00) | (p >> 6 & 0x03E0) | (p >> 3 & 0x001F);
    });
}

// ---------------------------------------------------------------- DXT

// The block format written out plainly: colours widened by c * 255 / max, the two middle
// colours at thirds (or the half and transparent black for a DXT1 block with c0 <= c1),
// alpha at sevenths or fifths with 0 and 255.
uint32_t Widen565(uint32_t c) {
    // The top byte stays 0; PlainDxt adds the alpha.
    return ((c >> 11) * 255 / 31) << 16 | (((c >> 5) & 63) * 255 / 63) << 8 | (c & 31) * 255 / 31;
}
// Weighted mean of each colour byte, truncated: 255 and 0 give 170 at 2:1, 85 at 1:2 and 127 at
// 1:1. The loop stops before the top byte, so the result has no alpha.
uint32_t Mix(uint32_t a, uint32_t b, int wa, int wb) {
    uint32_t out = 0;
    for (int sh = 0; sh < 24; sh += 8) out |= ((((a >> sh) & 255) * wa + ((b >> sh) & 255) * wb) / (wa + wb)) << sh;
    return out;
}
std::vector<uint32_t> PlainDxt(uint32_t kind, const Bytes& blocks, int w, int h) {
    std::vector<uint32_t> out(size_t(w) * h);
    // Partial blocks at the right edge count as whole ones: a width of 5 takes two.
    const int bw = (w + 3) / 4, bytes = kind == 1 ? 8 : 16;
    for (int by = 0; by < (h + 3) / 4; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const uint8_t* b = &blocks[size_t(by * bw + bx) * bytes];
            // A 16-byte block holds its alpha half first and its colour half second; a DXT1 block
            // is the colour half alone.
            const uint8_t* c = kind == 1 ? b : b + 8;
            uint32_t c0 = c[0] | c[1] << 8, c1 = c[2] | c[3] << 8, e0 = Widen565(c0), e1 = Widen565(c1), pal[4];
            pal[0] = 0xFF000000 | e0;
            pal[1] = 0xFF000000 | e1;
            // The order of the raw 565 values selects the palette only for DXT1; the other kinds
            // have four opaque colours whatever the order.
            if (kind != 1 || c0 > c1) {
                pal[2] = 0xFF000000 | Mix(e0, e1, 2, 1);
                pal[3] = 0xFF000000 | Mix(e0, e1, 1, 2);
            } else {
                pal[2] = 0xFF000000 | Mix(e0, e1, 1, 1);
                // The fourth entry keeps the RGB of the half colour and clears only its alpha.
                pal[3] = pal[2] & 0xFFFFFF;
            }
            // Built for every block but used only for kind 5. With 200 and 60 the sevenths run
            // from 180 at index 2 to 80 at index 7; with 50 and 200 the fifths run from 80 at
            // index 2 to 170 at index 5.
            uint32_t alpha[8] = {b[0], b[1]};
            if (b[0] > b[1])
                for (int i = 2; i < 8; ++i) alpha[i] = ((8 - i) * b[0] + (i - 1) * b[1]) / 7;
            else {
                for (int i = 2; i < 6; ++i) alpha[i] = ((6 - i) * b[0] + (i - 1) * b[1]) / 5;
                alpha[6] = 0;
                alpha[7] = 255;
            }
            // Sixteen 3-bit indices in 48 bits, low byte first. They are gathered in one integer
            // because some straddle bytes: texel 5 uses bits 15 to 17.
            uint64_t abits = 0;
            for (int i = 0; i < 6; ++i) abits |= uint64_t(b[2 + i]) << (8 * i);
            // The last byte is made unsigned before its shift, since as an int a value of 128 or
            // more would move into the sign bit.
            uint32_t cbits = c[4] | c[5] << 8 | c[6] << 16 | uint32_t(c[7]) << 24;
            for (int i = 0; i < 16; ++i) {
                int x = bx * 4 + i % 4, y = by * 4 + i / 4;
                // Edge blocks carry texels beyond the image when a side is not a multiple of 4;
                // those have no place in `out`.
                if (x >= w || y >= h) continue;
                uint32_t t = pal[(cbits >> (2 * i)) & 3];
                if (kind == 5) t = (t & 0xFFFFFF) | alpha[(abits >> (3 * i)) & 7] << 24;
                out[size_t(y) * w + x] = t;
            }
        }
    return out;
}

void Dxt(const char* name, uint32_t kind, int w, int h) {
    // The size must cover the block grid that PlainDxt walks, rounded up to whole blocks in both
    // directions.
    Bytes blocks(DxtLevelBytes(kind, w, h));
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 2654435761u >> 11);
    std::vector<uint8_t> copy(size_t(w) * h * 4), from(copy.size());
    std::vector<uint32_t> decoded;
    // Every run starts from a fresh compressed image, because decompression turns the image into
    // plain pixels. The timed work therefore includes allocating and copying the blocks as well as
    // freeing the result.
    auto decode = [&](bool keep) {
        BASEIMAGE image;
        std::memset(&image, 0, sizeof(image));
        SetFormatARGB8(&image.format);
        // Set after SetFormatARGB8 has filled the format, so that the call cannot overwrite it.
        image.format.compression = kind;
        image.width = w;
        image.height = h;
        image.pixels = TrackedAlloc(blocks.size(), __FILE__, __LINE__);
        std::memcpy(image.pixels, blocks.data(), blocks.size());
        DecompressDxtBaseImage(&image);
        // Rows are appended to `decoded`, so `keep` may be true for one run only; the timed runs
        // pass false.
        if (keep)
            for (int y = 0; y < h; ++y) {
                const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(image.pixels) + size_t(y) * size_t(image.pitch));
                decoded.insert(decoded.end(), row, row + w);
            }
        FreeBaseImage(&image);
    };
    decode(true);
    if (!Check(decoded == PlainDxt(kind, blocks, w, h), name, "the decoded texels differ from the plain decoder's")) return;
    ReportRate(name, "memcpy of the output",
               Interleave([&] { decode(false); },
                          [&] {
                              std::memcpy(copy.data(), from.data(), copy.size());
                              asm volatile(""
                                           :
                                           : "r"(copy.data())
                                           : "memory");
                          }),
               double(w) * h);
}

}  // namespace

int main() {
    const int w = 1024, h = 768;
    PngFixture png;
    png.width = w;
    png.height = h;
    png.rows = Picture(w, h, 3);
    Bytes pngFile = EncodePng(png);
    Bytes jpegFile = EncodeJpeg(w, h, 3, Picture(w, h, 3), 90);
    BenchLoad("png_load", "bare libpng", pngFile, BarePng, double(w) * h);
    BenchLoad("jpeg_load", "bare libjpeg", jpegFile, BareJpeg, double(w) * h);

    ColorFormatData xrgb, argb, rgb24, pal;
    std::memset(&xrgb, 0, sizeof(xrgb));
    std::memset(&argb, 0, sizeof(argb));
    std::memset(&rgb24, 0, sizeof(rgb24));
    std::memset(&pal, 0, sizeof(pal));
    SetFormatXRGB8(&xrgb);
    SetFormatARGB8(&argb);
    SetFormatRGB24(&rgb24);
    SetFormatPal8(&pal);
    // Noise uses bytes over the whole range as indices, so all 256 entries are filled. Entry 100
    // is {100, 155, 188, 0}, as 700 wraps to 188.
    for (int i = 0; i < 256; ++i) pal.palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    const ColorFormatData &r565 = *GetColorFormatData(23), &x555 = *GetColorFormatData(24);
    const ColorFormatData &a555 = *GetColorFormatData(25), &a444 = *GetColorFormatData(26);
    PixmanConversion("convert_xrgb8_to_r5g6b5", xrgb, r565, PIXMAN_x8r8g8b8, PIXMAN_r5g6b5, Pack565, 0xFFFF, w, h);
    // The mask leaves out the top byte, which an x8r8g8b8 destination does not define; the 16-bit
    // destinations are compared in full.
    PixmanConversion("convert_r5g6b5_to_xrgb8", r565, xrgb, PIXMAN_r5g6b5, PIXMAN_x8r8g8b8, Expand565, 0xFFFFFF, w, h);
    PixmanConversion("convert_argb8_to_a1r5g5b5", argb, a555, PIXMAN_a8r8g8b8, PIXMAN_a1r5g5b5, To1555, 0xFFFF, w, h);
    // Some names appear twice in the output, once per baseline, and are told apart by the
    // baseline's text.
    PlainConversion("convert_xrgb8_to_r5g6b5", xrgb, r565, w, h, -1, Plain8888To565);
    PlainConversion("convert_r5g6b5_to_xrgb8", r565, xrgb, w, h, -1, Plain565To8888);
    PlainConversion("convert_argb8_to_a1r5g5b5", argb, a555, w, h, -1, Plain8888To1555);
    PlainConversion("convert_xrgb8_to_a1r5g5b5_keyed", xrgb, a555, w, h, 0xFF00FF, Plain8888To1555Keyed);
    PlainConversion("convert_a1r5g5b5_to_argb8", a555, argb, w, h, -1, Plain1555To8888);
    Conversion("convert_argb8_to_a4r4g4b4", argb, a444, w, h);
    Conversion("convert_xrgb8_to_a1r5g5b5_keyed", xrgb, a555, w, h, 0xFF00FF);
    Conversion("convert_a1r5g5b5_to_argb8", a555, argb, w, h);
    Conversion("convert_a4r4g4b4_to_argb8", a444, argb, w, h);
    Conversion("convert_rgb24_to_xrgb8", rgb24, xrgb, w, h);
    Conversion("convert_rgb24_to_r5g6b5", rgb24, r565, w, h);
    Conversion("convert_argb8_to_xrgb8", argb, xrgb, w, h);
    Conversion("convert_pal8_to_r5g6b5", pal, r565, w, h);
    Conversion("convert_r5g6b5_to_x1r5g5b5", r565, x555, w, h);
    Conversion("convert_xrgb8_to_xrgb8", xrgb, xrgb, w, h);
    Dxt("dxt1_decode", 1, w, h);
    Dxt("dxt5_decode", 5, w, h);
    // A failed check skips only its own timing, so the remaining lines still run before the exit
    // code is taken.
    return ExitCode();
}
