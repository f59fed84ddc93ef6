// Image files built byte by byte (BMP, TGA, DDS, BGRA) or encoded with the
// linked libraries (PNG, JPEG), for loader tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/image_loader.h"

using namespace pusher_engine;

using Bytes = std::vector<uint8_t>;

void PutLe16(Bytes& out, uint32_t v);
void PutLe32(Bytes& out, uint32_t v);

// BMP: `pixels` is the stored pixel data (rows as the file holds them).
struct BmpFixture {
    int32_t width = 1, height = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> palette;  // 0x00RRGGBB entries written as B, G, R, 0
    uint32_t masks[3] = {0, 0, 0};  // written after a 40-byte header for bit fields
    Bytes pixels;
};
Bytes MakeBmp(const BmpFixture& fixture);

struct TgaFixture {
    uint8_t type = 2;
    uint16_t width = 1, height = 1;
    uint8_t bits = 24;
    uint8_t descriptor = 0x20;  // top-down
    uint16_t originX = 0, originY = 0;
    uint16_t mapFirst = 0, mapLength = 0;
    uint8_t mapEntryBits = 0;
    Bytes id;
    Bytes colorMap;
    Bytes data;
    bool footer = false;
};
Bytes MakeTga(const TgaFixture& fixture);

struct DdsFixture {
    uint32_t flags = 0x1007;
    uint32_t width = 4, height = 4;
    uint32_t pitchOrSize = 0;
    uint32_t mipCount = 0;
    uint32_t pfFlags = 0x41;
    uint32_t fourCC = 0;
    uint32_t bitCount = 32;
    uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    uint32_t caps = 0x1000;
    Bytes data;
};
Bytes MakeDds(const DdsFixture& fixture);
uint32_t FourCCOf(const char* text);

Bytes MakeBgra(uint32_t tag, uint32_t width, uint32_t height, const Bytes& data);

// PNG through libpng: rows of the PNG's own sample layout.
struct PngFixture {
    uint32_t width = 1, height = 1;
    int colorType = 2;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    Bytes trns;                     // palette alphas
    Bytes rows;                     // height rows, packed, no filter byte
};
Bytes EncodePng(const PngFixture& fixture);
// An 8-bit RGB PNG whose pixel (x, y) is colour(x, y) as 0x00RRGGBB.
Bytes PatternPng(int width, int height, uint32_t (*color)(int, int));

// JPEG through libjpeg: components 1 (grey) or 3 (R, G, B order).
Bytes EncodeJpeg(int width, int height, int components, const Bytes& pixels, int quality = 95);

// Loads through a memory stream and the loader dispatcher.
int LoadFromBytes(const Bytes& bytes, BASEIMAGE* image);

// The whole file as bytes, or empty.
Bytes ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const Bytes& bytes);
