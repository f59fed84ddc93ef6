// The game's stand-in 2D images: the chance and roulette banners, the roulette
// frame and strip, and the miss lamps. Drawn with integer arithmetic only (flat
// colours, 4x4-sampled edges, a built-in 5x7 font), so every build produces
// the same pixels; written as RGBA PNG through libpng at the highest zlib level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 8-bit RGBA pixels, rows top to bottom.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes: R, G, B, A

    const uint8_t* At(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

struct StandInImage {
    const char* fileName;  // inside the folder image/image
    RgbaImage image;
};

// Tile sizes of the images the game loads in tiles.
constexpr int kStripTileWidth = 1000;
constexpr int kStripTileHeight = 100;
constexpr int kStripTileCount = 4;  // tile k shows roulette outcome k
constexpr int kLampTileSize = 100;
constexpr int kLampTileCount = 4;

RgbaImage MakeBannerImage(int banner);  // 0 chance start, 1 chance end, 2 roulette bonus; 800x300
RgbaImage MakeRouletteFrameImage();     // 1000x250, behind the strip
RgbaImage MakeRouletteStripImage();     // 1000x400: four outcome bands
RgbaImage MakeLampImage();              // 100x400: lit, unlit, tenth lit, tenth unlit

// Every image in the order kaku1, kaku2, kaku3, loo1, loo2, miti.
std::vector<StandInImage> MakeStandInImages();

// The image as an RGBA PNG; empty on failure.
std::vector<uint8_t> EncodeRgbaPng(const RgbaImage& image);

// Writes every image below root/image/image, creating folders as needed.
// False (with a line on stderr) when a folder or file cannot be written.
bool WriteStandInImages(const std::string& root);
