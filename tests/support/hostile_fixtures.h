// hostile_fixtures.h - small files whose headers claim far more than their bytes hold: a PNG
// or JPEG frame of a huge image, a JPEG of many scans, an Ogg whose last granule states an
// hour, an engine LZ stream of longest matches. Each is made from a real small file of its
// kind (or by hand where the format is simple) and patched. Header-only, so the benchmarks
// use it too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <ogg/ogg.h>
#include <zlib.h>

#include "engine/file/archive_format.h"
#include "support/file_fixtures.h"

namespace hostile {

using Bytes = std::vector<uint8_t>;

inline void PutBe32(Bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// One PNG chunk: length, type, data, CRC of type and data.
inline void PngChunk(Bytes& out, const char* type, const Bytes& data) {
    PutBe32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// A PNG whose header states width x height (colour type and bit depth as given) and whose
// image data is `dataBytes` zero bytes deflated: rows of filter 0 and black pixels, as many
// as those bytes make.
inline Bytes ClaimingPng(uint32_t width, uint32_t height, uint8_t colorType, uint8_t bitDepth, size_t dataBytes) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutBe32(ihdr, width);
    PutBe32(ihdr, height);
    ihdr.insert(ihdr.end(), {bitDepth, colorType, 0, 0, 0});
    PngChunk(out, "IHDR", ihdr);
    Bytes raw(dataBytes, 0);
    uLongf size = compressBound(uLong(raw.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 9);
    packed.resize(size);
    PngChunk(out, "IDAT", packed);
    PngChunk(out, "IEND", {});
    return out;
}

// Encodes a grey image with libjpeg; `scans` > 0 writes a progressive file of that many
// scans (a DC scan, then single-coefficient AC bands at a point transform of 1, then their
// refinements), `arithmetic` codes it arithmetically.
inline Bytes EncodeGreyJpeg(int width, int height, const Bytes& pixels, int scans = 0, bool arithmetic = false) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.arith_code = arithmetic ? TRUE : FALSE;
    std::vector<jpeg_scan_info> script;
    if (scans > 0) {
        script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});  // DC
        for (int k = 1; k <= 63 && int(script.size()) < scans; ++k) script.push_back({1, {0, 0, 0, 0}, k, k, 0, 1});
        for (int k = 1; k <= 63 && int(script.size()) < scans; ++k) script.push_back({1, {0, 0, 0, 0}, k, k, 1, 0});
        if (int(script.size()) < scans) std::abort();  // at most 127 scans this way
        c.scan_info = script.data();
        c.num_scans = int(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(c.next_scanline) * width);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

// The JPEG with its frame header (SOF0..SOF15 but DHT, JPG and DAC) stating width x height.
inline Bytes WithJpegFrame(Bytes file, uint16_t width, uint16_t height) {
    for (size_t i = 2; i + 9 < file.size();) {
        if (file[i] != 0xFF) std::abort();
        const uint8_t marker = file[i + 1];
        const size_t length = size_t(file[i + 2]) << 8 | file[i + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            file[i + 5] = uint8_t(height >> 8);
            file[i + 6] = uint8_t(height);
            file[i + 7] = uint8_t(width >> 8);
            file[i + 8] = uint8_t(width);
            return file;
        }
        i += 2 + length;
    }
    std::abort();
}

// A grey test picture: a gradient with some texture, so the file is not trivially small.
inline Bytes GreyPicture(int width, int height) {
    Bytes p(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p[size_t(y) * width + x] = uint8_t((x * 3 + y * 5 + (x * y) % 7) & 0xFF);
    return p;
}

// The Ogg file with the granule position of its last page set to `granule`, the page's
// checksum made again.
inline Bytes WithLastGranule(Bytes file, int64_t granule) {
    size_t last = file.size();
    for (size_t i = 0; i + 27 <= file.size(); ++i)
        if (std::memcmp(file.data() + i, "OggS", 4) == 0) last = i;
    if (last == file.size()) std::abort();
    uint8_t* page = file.data() + last;
    for (int i = 0; i < 8; ++i) page[6 + i] = uint8_t(uint64_t(granule) >> (8 * i));
    const int segments = page[26];
    long body = 0;
    for (int i = 0; i < segments; ++i) body += page[27 + i];
    ogg_page og;
    og.header = page;
    og.header_len = 27 + segments;
    og.body = page + og.header_len;
    og.body_len = body;
    ogg_page_checksum_set(&og);
    return file;
}

// An engine LZ stream that decodes to `decodedBytes` ('A' repeated): one literal, then
// longest matches at distance 1, then literals; `padLiterals` more literals at the end
// (they grow both sizes by one byte each, so streams of equal size can decode to very
// different sizes).
inline Bytes LongestMatchLzStream(uint32_t decodedBytes, uint32_t padLiterals = 0) {
    constexpr uint8_t kEscape = 0xFF;
    Bytes out(9, 0);
    out[8] = kEscape;
    const uint32_t body = decodedBytes - padLiterals;
    uint32_t made = 0;
    if (body > 0) {
        out.push_back('A');
        made = 1;
    }
    while (body - made >= 4) {
        const uint32_t length = body - made < 8195 ? body - made : 8195;
        const uint32_t bits = length - 4;
        out.insert(out.end(), {kEscape, uint8_t((bits & 31) << 3 | 4), uint8_t(bits >> 5), 0});
        made += length;
    }
    for (; made < decodedBytes; ++made) out.push_back('A');
    for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(decodedBytes >> (8 * i));
    const uint32_t encoded = uint32_t(out.size());
    for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = uint8_t(encoded >> (8 * i));
    return out;
}

// An archive image (version 3, the default key) whose one member "m.bin" holds `lzStream`
// as its compressed data, its entry stating the size the stream's header does.
inline Bytes ArchiveOfLzMember(const Bytes& lzStream) {
    ArchiveWriteOptions options;
    options.compress = false;
    Bytes plain = fixtures::BuildImage({fixtures::File("m.bin", fixtures::Noise(lzStream.size()))}, options);
    uint8_t key[kArchiveKeySize];
    MakeArchiveKey(nullptr, key);
    ScrambleArchiveData(uint32_t(plain.size()), plain.data(), 0, key);
    OvaArchiveHeader header;
    ReadArchiveHeader(plain.data(), &header);
    uint8_t* directory = plain.data() + header.directoryOffset;
    OvaFolderRecord root;
    ReadArchiveFolder(directory + header.folderTableOffset, &root);
    uint8_t* entry = directory + header.fileTableOffset + root.firstEntry;
    const uint32_t dataOffset = LoadLe32(entry + 32);
    StoreLe32(entry + 36, LoadLe32(lzStream.data()));  // the expanded size
    StoreLe32(entry + 40, uint32_t(lzStream.size()));  // compressed
    std::memcpy(plain.data() + header.dataStart + dataOffset, lzStream.data(), lzStream.size());
    ScrambleArchiveData(uint32_t(plain.size()), plain.data(), 0, key);
    return plain;
}

}  // namespace hostile
