// graph_create.h - making graphics: the creation settings, the storage of a
// new graphic, texture tiles, and graphics made from images and image files.
//
// On the Direct3D path a graphic's storage is a grid of power-of-two texture
// tiles (SplitTextureSizes cuts each side); on the software path it is one
// memory image. Pixels reach either through TransferImageToGraph. Textures
// are made and filled through the device table (device_calls.h); without a
// device the texture path fails. Results: 0 / -1, or a handle / -1, unless
// stated.
#pragma once

#include <cstdint>

#include "engine/core/numbers.h"
#include "engine/graphics/graph_handles.h"
#include "engine/api/graphics.h"

namespace pusher_engine {

struct BASEIMAGE;

// Settings that graphics made afterwards are created with.
struct GraphCreateSettings {
    uint32_t transColor;         // 0x00RRGGBB
    int32_t noTransAtCreate;     // 1: the transparent colour is not applied when graphics are made
    int32_t leftTopTransColor;   // 1: the image's left-top pixel gives the transparent colour
    int32_t bitDepth;            // 0: the image's own (the screen's for blank graphics)
    int32_t drawTarget;          // 1: render-target textures, no alpha, no mipmaps
    int32_t alphaTest;           // 1: graphics without alpha get the alpha-test format
    int32_t blankGraph;          // alpha flag of MakeBlankGraph
    int32_t defaultPool;         // 1: textures in the default pool
    int32_t movieGraph;          // 1 while a movie's graphic is being made
    int32_t mipLevels;           // -1 full chain, 0 one level, n levels
    int32_t oneTexture;          // 1: one texture per side when it fits (movies)
    int32_t userMaxTextureSize;  // 0: the device's
    // 1: a side that is a power of two within the maximum is one texture of exactly
    // that length, however short (model textures, whose coordinates span the texture).
    int32_t exactTextures;
};

// Back to the defaults of an engine start.
void ResetGraphCreateSettings();

int SetUserMaxTextureSize(int size);  // 0: the device's maximum

// ---------------------------------------------------------------- tile sizes
// Cuts `length` into texture lengths (powers of two, at least 8) under
// `maxSize`. The rule without the engine's globals; `out` holds at least
// SplitTextureCapacity(length, maxSize) entries. Returns the count.
struct TextureSplitRules {
    int32_t maxSize;     // the user's maximum when set, else the device's
    int32_t userMaxSet;  // 1 when the user set a maximum
    int32_t screenWidth;
    int32_t oneTexture;
};
int SplitTextureLengths(int length, const TextureSplitRules& rules, int single, int* out);
int SplitTextureCapacity(int length, int maxSize);
// The same with the engine's settings and device (out: see above).
int SplitTextureSizes(int length, int* out, int single);

// The tiles of a storage from the texture lengths of its columns and rows,
// row by row; with `squareOnly` every non-square tile is cut into squares of
// its shorter side (those wholly past the storage are left out). Writes the
// tiles when `out` is not null; returns their count.
int BuildTileGrid(const int* columns, int columnCount, const int* rows, int rowCount, int width, int height,
                  int squareOnly, GraphTextureTile* out);

// The texture-format index a storage's parameter bytes ask for.
int ChooseTextureFormat(const uint8_t params[kGraphParamCount]);

// The message pump's wait while the window is inactive (through the window
// link: nothing without an application).
void WaitWhileWindowInactive();
// 1: WaitWhileWindowInactive returns at once (graphics' own redraws of an
// inactive window must not wait for an activation); 0 again after.
void SuppressInactiveWait(int flag);

// ---------------------------------------------------------------- graphics
int CreateGraphMemory(int handle, int width, int height, int mipLevels, int alpha, int palette, int dxt);
// The same under the given creation settings instead of the current ones.
int CreateGraphMemoryWith(const GraphCreateSettings& settings, int handle, int width, int height, int mipLevels,
                          int alpha, int palette, int dxt);
int MakeBlankGraph(int width, int height);
// The same under the given creation settings instead of the current ones (as
// are the other *With calls below).
int MakeBlankGraphWith(const GraphCreateSettings& settings, int width, int height);
int CreateGraphFromImageData(const GraphCreateSettings& settings, const BASEIMAGE* image, const BASEIMAGE* alphaImage,
                             int flags);  // a graphic for the image, made under these settings
// The rectangle `source` of the image (and alpha image) into the graphic at
// (destX, destY) of the graphic.
int TransferImageToGraph(int handle, const IntRect& source, int destX, int destY, BASEIMAGE* image,
                         BASEIMAGE* alphaImage, int alphaFromRed, int useTransColor);
// The same from a GDI bitmap (an HBITMAP of any kind, either row order) and an
// optional alpha bitmap. -1 off Windows.
int TransferBitmapToGraph(int handle, const IntRect& source, int destX, int destY, void* bitmap, void* alphaBitmap,
                          int alphaFromRed, int useTransColor);
int MakeGraphFromImage(BASEIMAGE* image, BASEIMAGE* alphaImage, int flags, int reverse, int secondReverse);
int MakeGraphFromImageWith(const GraphCreateSettings& settings, BASEIMAGE* image, BASEIMAGE* alphaImage, int flags,
                           int reverse, int secondReverse);
// New pixels for an existing graphic of the image's size (no key bleeding).
int RewriteGraphFromImage(BASEIMAGE* image, BASEIMAGE* alphaImage, int handle, int flags, int reverse,
                          int secondReverse);
// The same from image files held in memory (an alpha file optional).
int MakeGraphFromMemory(const void* image, uint32_t size, const void* alphaImage, uint32_t alphaSize, int flags,
                        int reverse);
int MakeGraphFromMemoryWith(const GraphCreateSettings& settings, const void* image, uint32_t size,
                            const void* alphaImage, uint32_t alphaSize, int flags, int reverse);
int RewriteGraphFromMemory(const void* image, uint32_t size, int handle, const void* alphaImage, uint32_t alphaSize,
                           int flags, int reverse);
int CreateDivGraphFromGraphImage(BASEIMAGE* image, BASEIMAGE* alphaImage, int total, int columns, int rows,
                                 int cellWidth, int cellHeight, int* handles, int flags, int reverse);
int LoadGraphCore(const char* fileName, int flags, int reverse);

// A 32-bit ARGB copy of the image in which every pixel of `key` (0x00RRGGBB)
// has alpha 0 and takes the colour of an unkeyed neighbour (left, up, right,
// down), so that filtering at the edge of a keyed area shows no key colour.
// Which pixels are keyed is decided on the original pixels only. 0 / -1.
int MakeKeyBleedCopy(const BASEIMAGE* image, uint32_t key, BASEIMAGE* out);

}  // namespace pusher_engine
