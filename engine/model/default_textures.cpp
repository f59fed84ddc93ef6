// default_textures.cpp - the built-in texture images.
#include "engine/model/default_textures.h"

namespace pusher_engine {

namespace {

// TGA header of a run-length-encoded true-colour image (type 10), bottom-up.
#define TGA_RLE_HEADER(w, h, bits, descriptor) \
    0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, (w)&0xFF, (w) >> 8, (h)&0xFF, (h) >> 8, bits, descriptor

// The closing footer of a TGA file: no extension or developer area, then the signature.
#define TGA_FOOTER 0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0

// 8 x 8, 32 bits, every pixel opaque white: one run of 8 pixels per row.
#define WHITE_ROW 0x80 | 7, 0xFF, 0xFF, 0xFF, 0xFF
constexpr uint8_t kWhite[] = {TGA_RLE_HEADER(8, 8, 32, 8), WHITE_ROW, WHITE_ROW, WHITE_ROW, WHITE_ROW,
                              WHITE_ROW, WHITE_ROW, WHITE_ROW, WHITE_ROW, TGA_FOOTER};
static_assert(sizeof kWhite == 84, "the white texture is an 84-byte file");

// 256 x 8, 24 bits: four grey bands of 64 texels (black, dark, light, white), the same in every row.
#define RAMP_ROW 0x80 | 63, 0x00, 0x00, 0x00, 0x80 | 63, 0x55, 0x55, 0x55, 0x80 | 63, 0xAA, 0xAA, 0xAA, \
                 0x80 | 63, 0xFF, 0xFF, 0xFF
constexpr uint8_t kToonRamp[] = {TGA_RLE_HEADER(256, 8, 24, 0), RAMP_ROW, RAMP_ROW, RAMP_ROW, RAMP_ROW,
                                 RAMP_ROW, RAMP_ROW, RAMP_ROW, RAMP_ROW, TGA_FOOTER};
static_assert(sizeof kToonRamp == 172, "a toon ramp is a 172-byte file");

const DefaultTextureImage kImages[kDefaultTextureCount] = {
    {kWhite, sizeof kWhite},
    {kToonRamp, sizeof kToonRamp},
    {kToonRamp, sizeof kToonRamp},
};

int g_graphs[kDefaultTextureCount] = {-1, -1, -1};

}  // namespace

const DefaultTextureImage& GetDefaultTextureImage(int index) { return kImages[index]; }

int GetDefaultTextureGraph(int index) { return g_graphs[index]; }

void SetDefaultTextureGraph(int index, int graph) { g_graphs[index] = graph; }

}  // namespace pusher_engine
