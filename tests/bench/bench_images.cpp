// Image benchmarks: PNG and JPEG through the engine's loaders against the bare
// libraries decoding the same bytes, conversion blits against memcpy of the
// same bytes, and DXT decoding. Ratios above 1 mean the engine is faster.
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "bench/bench_common.h"
#include "engine/core/tracked_heap.h"
#include "engine/image/color_convert.h"
#include "engine/image/image_loader.h"
// The test fixtures' encoders, compiled into this program (benchmarks link no test support).
#include "support/image_fixtures.cpp"

namespace {

using bench::BestNs;

// With the engine's pixel rate beside the times.
void Report(const char *name, const char *baseline, double ours, double base, double pixels) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f MPix/s", pixels / ours * 1e3);
    bench::Report(name, baseline, ours, base, 0, rate);
}

struct PngBytes {
    const Bytes *bytes;
    size_t position;
};

void PngRead(png_structp png, png_bytep data, size_t length) {
    PngBytes *in = static_cast<PngBytes *>(png_get_io_ptr(png));
    if (in->position + length > in->bytes->size()) png_error(png, "short");
    std::memcpy(data, in->bytes->data() + in->position, length);
    in->position += length;
}

void BarePng(const Bytes &file, std::vector<uint8_t> &out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngBytes in = {&file, 0};
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &in, PngRead);
        png_read_info(png, info);
        png_set_bgr(png);
        png_read_update_info(png, info);
        size_t rowBytes = png_get_rowbytes(png, info);
        uint32_t h = png_get_image_height(png, info);
        out.resize(rowBytes * h);
        std::vector<png_bytep> rows(h);
        for (uint32_t y = 0; y < h; ++y) rows[y] = out.data() + y * rowBytes;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

void BareJpeg(const Bytes &file, std::vector<uint8_t> &out) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    size_t pitch = size_t(d.output_width) * 3;
    out.resize(pitch * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + d.output_scanline * pitch;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

void OursLoad(const Bytes &file) {
    BASEIMAGE image;
    if (LoadFromBytes(file, &image) != 0) std::printf("load failed\n");
    FreeBaseImage(&image);
}

Bytes Picture(int w, int h, int channels) {
    Bytes px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) px.push_back(uint8_t((x * (c + 1) + y * 3 + ((x * y) >> 5)) & 255));
    return px;
}

// The baseline copies the smaller of the two images' bytes.
void Conversion(const char *name, const ColorFormatData &src, const ColorFormatData &dst, int w, int h,
                int64_t keyColor = -1) {
    std::vector<uint8_t> s(size_t(w) * h * src.bytesPerPixel), d(size_t(w) * h * dst.bytesPerPixel);
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(i * 2654435761u >> 13);
    std::vector<uint8_t> copy(d.size());
    IntRect r = {0, 0, w, h};
    double ours = BestNs([&] {
        ConvertImageFormatBlt(d.data(), w * dst.bytesPerPixel, &dst, s.data(), w * src.bytesPerPixel, &src, nullptr, 0,
                              nullptr, 0, 0, &r, 0, keyColor >= 0 ? 1 : 0, uint32_t(keyColor), 0, 0, 0, 0, 0);
    }, 20);
    double base = BestNs([&] { std::memcpy(copy.data(), s.data(), copy.size() < s.size() ? copy.size() : s.size()); }, 20);
    Report(name, "memcpy", ours, base, double(w) * h);
}

void Dxt(const char *name, uint32_t kind, int w, int h) {
    Bytes blocks(DxtLevelBytes(kind, w, h));
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 2654435761u >> 11);
    std::vector<uint8_t> copy(size_t(w) * h * 4), from(copy.size());
    double ours = BestNs([&] {
        BASEIMAGE image;
        std::memset(&image, 0, sizeof(image));
        SetFormatARGB8(&image.format);
        image.format.compression = kind;
        image.width = w;
        image.height = h;
        image.pixels = TrackedAlloc(blocks.size(), __FILE__, __LINE__);
        std::memcpy(image.pixels, blocks.data(), blocks.size());
        DecompressDxtBaseImage(&image);
        FreeBaseImage(&image);
    }, 10);
    double base = BestNs([&] { std::memcpy(copy.data(), from.data(), copy.size()); }, 10);
    Report(name, "memcpy of the output", ours, base, double(w) * h);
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
    std::vector<uint8_t> out;
    double ours = BestNs([&] { OursLoad(pngFile); }, 8);
    double bare = BestNs([&] { BarePng(pngFile, out); }, 8);
    Report("png_load", "bare libpng", ours, bare, double(w) * h);
    ours = BestNs([&] { OursLoad(jpegFile); }, 8);
    bare = BestNs([&] { BareJpeg(jpegFile, out); }, 8);
    Report("jpeg_load", "bare libjpeg", ours, bare, double(w) * h);

    ColorFormatData xrgb, argb, rgb24, pal;
    std::memset(&xrgb, 0, sizeof(xrgb));
    std::memset(&argb, 0, sizeof(argb));
    std::memset(&rgb24, 0, sizeof(rgb24));
    std::memset(&pal, 0, sizeof(pal));
    SetFormatXRGB8(&xrgb);
    SetFormatARGB8(&argb);
    SetFormatRGB24(&rgb24);
    SetFormatPal8(&pal);
    for (int i = 0; i < 256; ++i) pal.palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    const ColorFormatData &r565 = *GetColorFormatData(23), &x555 = *GetColorFormatData(24);
    const ColorFormatData &a555 = *GetColorFormatData(25), &a444 = *GetColorFormatData(26);
    Conversion("convert_xrgb8_to_r5g6b5", xrgb, r565, w, h);
    Conversion("convert_argb8_to_a4r4g4b4", argb, a444, w, h);
    Conversion("convert_xrgb8_to_a1r5g5b5_keyed", xrgb, a555, w, h, 0xFF00FF);
    Conversion("convert_r5g6b5_to_xrgb8", r565, xrgb, w, h);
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
    return 0;
}
