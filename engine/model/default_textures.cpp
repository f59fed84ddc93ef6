// default_textures.cpp - the built-in texture images.
#include "engine/model/default_textures.h"

namespace {

// TGA header of a run-length-encoded true-colour image (type 10), bottom-up.
#define TGA_RLE_HEADER(w, h, bits, descriptor) \
    0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, (w) & 0xFF, (w) >> 8, (h) & 0xFF, (h) >> 8, bits, descriptor

// 8 x 8, 32 bits, every pixel opaque white: one run of 64 pixels.
constexpr uint8_t kWhite[] = {TGA_RLE_HEADER(8, 8, 32, 8), 0x80 | 63, 0xFF, 0xFF, 0xFF, 0xFF};

// 256 x 8, 24 bits: a two-step light ramp, the darker half at grey 0x99 (runs
// of 128 pixels per half, eight rows).
#define RAMP_ROW(dark) 0x80 | 127, dark, dark, dark, 0x80 | 127, 0xFF, 0xFF, 0xFF
#define RAMP(dark) TGA_RLE_HEADER(256, 8, 24, 0), RAMP_ROW(dark), RAMP_ROW(dark), RAMP_ROW(dark), RAMP_ROW(dark), \
                   RAMP_ROW(dark), RAMP_ROW(dark), RAMP_ROW(dark), RAMP_ROW(dark)
constexpr uint8_t kToonRamp[] = {RAMP(0x99)};
// The specular toon ramp: black in its darker half.
constexpr uint8_t kToonSpecularRamp[] = {RAMP(0x00)};

const DefaultTextureImage kImages[kDefaultTextureCount] = {
    {kWhite, sizeof kWhite},
    {kToonRamp, sizeof kToonRamp},
    {kToonSpecularRamp, sizeof kToonSpecularRamp},
};

int g_graphs[kDefaultTextureCount] = {-1, -1, -1};

}  // namespace

const DefaultTextureImage& GetDefaultTextureImage(int index) { return kImages[index]; }

int GetDefaultTextureGraph(int index) { return g_graphs[index]; }

void SetDefaultTextureGraph(int index, int graph) { g_graphs[index] = graph; }
