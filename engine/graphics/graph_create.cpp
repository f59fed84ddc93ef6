// graph_create.cpp - creation settings, graphic storage and graphics from images.
#include "engine/graphics/graph_create.h"

#include <cstring>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/core/window_link.h"
#include "engine/file/file_access.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/texture_formats.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/base_image.h"
#include "engine/image/color_convert.h"
#include "engine/image/image_loader.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {
// While nonzero, WaitWhileWindowInactive returns at once, so the draws, setters and blank graphics
// that call it run on with an inactive window.
int g_inactiveWaitSuppressed = 0;
}

void WaitWhileWindowInactive() {
    if (!g_inactiveWaitSuppressed) GetWindowLink().waitWhileInactive();
}

void SuppressInactiveWait(int flag) { g_inactiveWaitSuppressed = flag ? 1 : 0; }

void ResetGraphCreateSettings() {
    int32_t oneTexture = g_renderer.graphCreate.oneTexture;  // a movie's request outlives the reset
    // The values fill GraphCreateSettings by position. A field added in the middle of that type
    // shifts the ones after it, oneTexture included.
    g_renderer.graphCreate = GraphCreateSettings{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, oneTexture, 0, 0};
}

// ---------------------------------------------------------------- settings

namespace {

int Store(int32_t& setting, int value) {
    setting = value;
    return 0;
}

}  // namespace

}  // namespace pusher_engine

int SetTransparentColor(int red, int green, int blue) {
    // On an 8-bit screen the call changes nothing and still reports success.
    if (GetScreenBitDepth() == 8) return 0;
    // The channels are masked, not limited: 300 becomes 44, unlike the drawing setters, which
    // would stop at 255.
    g_renderer.graphCreate.transColor = uint32_t(red & 0xFF) << 16 | uint32_t(green & 0xFF) << 8 | uint32_t(blue & 0xFF);
    return 0;
}

int SetCreateWithTransparentColor(int flag) {
    // The stored flag has the opposite sense of the argument, so KeyAtCreation turns it round
    // again.
    g_renderer.graphCreate.noTransAtCreate = flag ? 0 : 1;
    return 0;
}

int SetCreateGraphBitDepth(int depth) { return Store(g_renderer.graphCreate.bitDepth, depth); }
int GetCreateGraphBitDepth() { return g_renderer.graphCreate.bitDepth; }
int SetCreateDrawTargetFlag(int flag) { return Store(g_renderer.graphCreate.drawTarget, flag); }
int GetCreateDrawTargetFlag() { return g_renderer.graphCreate.drawTarget; }
int SetCreateAlphaTestFlag(int flag) { return Store(g_renderer.graphCreate.alphaTest, flag); }
int GetCreateAlphaTestFlag() { return g_renderer.graphCreate.alphaTest; }
int SetBlankGraphFlag(int flag) { return Store(g_renderer.graphCreate.blankGraph, flag); }
int GetBlankGraphFlag() { return g_renderer.graphCreate.blankGraph; }
int SetCreateDefaultPoolFlag(int flag) { return Store(g_renderer.graphCreate.defaultPool, flag); }
int GetCreateDefaultPoolFlag() { return g_renderer.graphCreate.defaultPool; }
int GetMovieGraphFlag() { return g_renderer.graphCreate.movieGraph; }
int SetMipmapLevels(int flag, int levels) {
    // levels counts only when flag is exactly 1. A stored 0 later means one level and a stored -1
    // the full chain down to 1x1.
    g_renderer.graphCreate.mipLevels = flag == 1 ? levels : 0;
    return 0;
}

namespace pusher_engine {

int SetUserMaxTextureSize(int size) {
    // A stored 0 means no limit set by the user, and CurrentSplitRules then asks the device.
    g_renderer.graphCreate.userMaxTextureSize = size > 0 ? size : 0;
    return 0;
}

// ---------------------------------------------------------------- tile sizes

int SplitTextureCapacity(int length, int maxSize) {
    // An upper bound for the array SplitTextureLengths fills: the full-size tiles plus room for
    // the shrinking ones at the end. A length of 5000 with maximum 2048 gives 2 + 34 = 36.
    if (maxSize < 8) maxSize = 8;
    return (length > 0 ? length / maxSize : 0) + 34;
}

// Covers a length with texture sizes halved down from the maximum and returns their count; the sum
// may exceed the length. The caller must provide room for SplitTextureCapacity entries.
int SplitTextureLengths(int length, const TextureSplitRules& rules, int single, int* out) {
    if (length <= 8) {
        out[0] = 8;
        return 1;
    }
    // From the maximum, p is halved until it no longer exceeds the length, but not below 8. For
    // length 640 and maximum 2048 it ends at 512.
    int max = rules.maxSize < 8 ? 8 : rules.maxSize;
    int p = max;
    while (p > 8 && p > length) p >>= 1;
    // One texture is tried when it is asked for, or when no user maximum is set and the length is
    // below the screen width. Length 640 then takes 2 * 512 = 1024. If 2 * p is above the maximum,
    // the splitting below takes over.
    if (single || rules.oneTexture || (!rules.userMaxSet && length < rules.screenWidth)) {
        if (2 * p <= max) {
            out[0] = p >= length ? p : 2 * p;
            return 1;
        }
    }
    int count = 0;
    int remaining = length;
    // Each round places one size and shrinks p to fit the rest. Length 640 gives 512 and 128.
    // Length 3000 with maximum 2048 gives 2048, then 512 with 440 left; that is more than 384, so
    // the 512 is doubled and the result is 2048 and 1024.
    for (;;) {
        out[count++] = p;
        remaining -= p;
        if (remaining <= 0) break;
        // When more than three quarters of p is still uncovered, doubling the size just placed
        // covers the rest, since the halving above has made p larger than what remains. At the
        // maximum there is no larger size, so the loop goes on.
        if (remaining > 3 * p / 4 && p < max) {
            out[count - 1] = 2 * p;
            break;
        }
        while (remaining < p && p > 8) p >>= 1;
    }
    // Two equal sizes at the end become one of twice the size if the maximum allows it. Length 12
    // yields 8 and 8, which become a single 16.
    if (count >= 2 && out[count - 1] == out[count - 2] && 2 * out[count - 1] <= max) {
        out[count - 2] *= 2;
        --count;
    }
    return count;
}

namespace {

TextureSplitRules CurrentSplitRules() {
    TextureSplitRules rules{};
    rules.userMaxSet = g_renderer.graphCreate.userMaxTextureSize > 0 ? 1 : 0;
    rules.maxSize = rules.userMaxSet ? g_renderer.graphCreate.userMaxTextureSize : DeviceMaxTextureSize();
    // A maximum is needed even when the device reports none, as the halving starts from it.
    if (rules.maxSize <= 0) rules.maxSize = 2048;
    int height = 0;
    GetScreenModeSize(&rules.screenWidth, &height);
    rules.oneTexture = g_renderer.graphCreate.oneTexture;
    return rules;
}

std::vector<int> SplitLengths(int length, int single, bool exact) {
    TextureSplitRules rules = CurrentSplitRules();
    // A number with a single bit set gives zero when ANDed with itself minus one. Such a length is
    // kept as it is, so 4 stays 4 instead of being raised to the minimum of 8.
    if (exact && length > 0 && (length & (length - 1)) == 0 && length <= rules.maxSize) return {length};
    // The buffer is made large enough for the worst case before the call, then cut to the number
    // of sizes written.
    std::vector<int> out(size_t(SplitTextureCapacity(length, rules.maxSize)));
    out.resize(size_t(SplitTextureLengths(length, rules, single, out.data())));
    return out;
}

// Counts the levels until both sides are 1, with the shorter side staying at 1 once it gets there.
// 64x16 gives 64, 32, 16, 8, 4, 2 and 1, so 7 levels.
int FullMipChain(int width, int height) {
    int levels = 1;
    while (width > 1 || height > 1) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        ++levels;
    }
    return levels;
}

}  // namespace

// out has no length argument; the caller sizes it with SplitTextureCapacity.
int SplitTextureSizes(int length, int* out, int single) {
    TextureSplitRules rules = CurrentSplitRules();
    return SplitTextureLengths(length, rules, single, out);
}

// Called twice with the same arguments: with a null out to count the tiles, then with the
// allocated array to fill it. Both passes must take the same path, or the array would not match
// the count.
int BuildTileGrid(const int* columns, int columnCount, const int* rows, int rowCount, int width, int height,
                  int squareOnly, GraphTextureTile* out) {
    int n = 0, y = 0;
    for (int r = 0; r < rowCount; ++r) {
        int x = 0;
        for (int c = 0; c < columnCount; ++c) {
            int tw = columns[c], th = rows[r];
            // On a device that needs square textures a tile is cut into squares of its shorter
            // side: 512x128 becomes four of 128. Zero means the tile stays whole.
            int side = squareOnly && tw != th ? (tw < th ? tw : th) : 0;
            int stepX = side ? side : tw, stepY = side ? side : th;
            for (int sy = 0; sy < th; sy += stepY) {
                for (int sx = 0; sx < tw; sx += stepX) {
                    int tx = x + sx, ty = y + sy;
                    // Squares that lie wholly outside the image are left out. With a width of 300
                    // a 512x128 tile keeps the squares at 0, 128 and 256 and drops the one at 384.
                    if (tx >= width || ty >= height) continue;
                    if (out) {
                        GraphTextureTile& t = out[n];
                        t = GraphTextureTile{};
                        t.x = tx;
                        t.y = ty;
                        // The last tile is often only partly filled: the square at 256 of an image
                        // 300 wide uses 44 of its 128 columns.
                        t.usedWidth = width - tx < stepX ? width - tx : stepX;
                        t.usedHeight = height - ty < stepY ? height - ty : stepY;
                        t.textureWidth = stepX;
                        t.textureHeight = stepY;
                    }
                    ++n;
                }
            }
            x += tw;
        }
        y += rows[r];
    }
    return n;
}

int ChooseTextureFormat(const uint8_t params[kGraphParamCount]) {
    bool deep = params[kGraphParamBitDepth] == 32;
    // The order of the tests is the priority: compression, then draw target, alpha, alpha test and
    // plain colour. The five DXT formats must follow one another in the enumeration, as 3 is
    // turned into kTexFormatDxt1 + 2.
    if (params[kGraphParamDxt] >= 1 && params[kGraphParamDxt] <= 5) return kTexFormatDxt1 + params[kGraphParamDxt] - 1;
    if (params[kGraphParamDrawTarget]) {
        // A draw target with alpha is 32-bit whatever depth was asked for.
        if (params[kGraphParamAlpha] || params[kGraphParamAlphaTest]) return kTexFormatTargetAlpha32;
        return deep ? kTexFormatTarget32 : kTexFormatTarget16;
    }
    if (params[kGraphParamAlpha]) return deep ? kTexFormatAlpha32 : kTexFormatAlpha16;
    if (params[kGraphParamAlphaTest]) return deep ? kTexFormatAlphaTest32 : kTexFormatAlphaTest16;
    return deep ? kTexFormat32 : kTexFormat16;
}

// ---------------------------------------------------------------- storage

int CreateGraphMemory(int handle, int width, int height, int mipLevels, int alpha, int palette, int dxt) {
    return CreateGraphMemoryWith(g_renderer.graphCreate, handle, width, height, mipLevels, alpha, palette, dxt);
}

// Gives an existing handle its storage: the parameters are settled first, then the info block is
// allocated, then the textures or the memory image are made. Once the handle is found, each
// failure frees it, so callers just return -1 and must not use the handle again.
int CreateGraphMemoryWith(const GraphCreateSettings& cs, int handle, int width, int height, int mipLevels, int alpha,
                          int palette, int dxt) {
    GraphicHandleRecord* r = GetGraphData(handle);
    if (!r) return -1;
    // A size no image can have would only make a storage that cannot be used.
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
        FreeGraph(handle);
        return -1;
    }
    bool direct3D = g_renderer.screen.direct3D != 0;
    uint8_t p[kGraphParamCount] = {};
    p[kGraphParamTextures] = direct3D ? 1 : 0;
    p[kGraphParamDefaultPool] = uint8_t(cs.defaultPool ? 1 : 0);
    p[kGraphParamDxt] = uint8_t(dxt);
    int levels = mipLevels;
    // A negative count leaves the choice to the settings. The result is kept in a byte, hence the
    // limits of 1 and 255.
    if (levels < 0) levels = cs.mipLevels == -1 ? FullMipChain(width, height) : cs.mipLevels == 0 ? 1
                                                                                                  : cs.mipLevels;
    if (levels < 1) levels = 1;
    p[kGraphParamMipLevels] = uint8_t(levels > 255 ? 255 : levels);
    if (cs.drawTarget) {
        p[kGraphParamDrawTarget] = 1;
        p[kGraphParamDefaultPool] = 1;
        // A draw target gives up alpha, compression, mip levels and alpha test, whatever the
        // caller asked for. The zero in the mip field is read as one level when mipCount is set.
        p[kGraphParamAlpha] = p[kGraphParamDxt] = p[kGraphParamMipLevels] = p[kGraphParamAlphaTest] = 0;
    } else {
        p[kGraphParamAlpha] = uint8_t(alpha ? 1 : 0);
        p[kGraphParamAlphaTest] = uint8_t(cs.alphaTest ? 1 : 0);
    }
    int screenDepth = GetScreenBitDepth() == 32 ? 32 : 16;
    if (direct3D) {
        // An explicit depth wins, then alpha asks for 32 bits, and otherwise the screen decides
        // between 32 and 16.
        p[kGraphParamBitDepth] = uint8_t(cs.bitDepth ? cs.bitDepth : alpha == 1 ? 32
                                                                                : screenDepth);
        // Alpha and alpha test exclude each other, and alpha wins.
        if (p[kGraphParamAlpha]) p[kGraphParamAlphaTest] = 0;
    } else {
        // These lines come after the draw target block on purpose and override it: a memory image
        // is uncompressed and counts as a draw target whatever the settings say.
        p[kGraphParamDxt] = 0;
        p[kGraphParamBitDepth] = uint8_t(cs.bitDepth ? cs.bitDepth : screenDepth);
        p[kGraphParamPalette] = uint8_t(palette ? 1 : 0);
        p[kGraphParamSoftware] = 1;
        p[kGraphParamDrawTarget] = 1;
        p[kGraphParamDefaultPool] = p[kGraphParamMipLevels] = p[kGraphParamAlphaTest] = 0;
    }
    // Just two depths exist from here on; a request for 24 becomes 16.
    if (p[kGraphParamBitDepth] != 32) p[kGraphParamBitDepth] = 16;
    // A compressed image on a device without its DXT format goes into a plain
    // 32-bit alpha texture; the transfer expands it.
    if (direct3D && p[kGraphParamDxt] && !DeviceHasTextureFormat(ChooseTextureFormat(p))) {
        p[kGraphParamDxt] = 0;
        p[kGraphParamAlpha] = 1;
        p[kGraphParamAlphaTest] = 0;
        p[kGraphParamBitDepth] = 32;
    }

    std::vector<int> columns, rows;
    if (direct3D) {
        columns = SplitLengths(width, 0, cs.exactTextures != 0);
        rows = SplitLengths(height, 0, cs.exactTextures != 0);
    }
    int square = direct3D ? DeviceSquareTexturesOnly() : 0;
    // The counting pass: the info block is allocated with its tiles, so their number must be known
    // first. A memory image has none.
    int tileCount = direct3D ? BuildTileGrid(columns.data(), int(columns.size()), rows.data(), int(rows.size()), width,
                                             height, square, nullptr)
                             : 0;
    GraphDrawInfo* info = AllocGraphDrawInfo(tileCount);
    if (!info) {
        LogAdd("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        FreeGraph(handle);
        return -1;
    }
    std::memcpy(info->params, p, sizeof p);
    info->transColor = cs.transColor;
    info->width = width;
    info->height = height;
    // Attached to the record before the textures or the memory image are made, so the failure
    // paths that follow need nothing beyond FreeGraph(handle).
    r->drawInfo = info;
    r->width = width;
    r->height = height;

    if (direct3D) {
        info->formatIndex = ChooseTextureFormat(p);
        info->mipCount = p[kGraphParamMipLevels] ? p[kGraphParamMipLevels] : 1;
        BuildTileGrid(columns.data(), int(columns.size()), rows.data(), int(rows.size()), width, height, square,
                      info->tiles);
        DeviceCalls* device = GetDeviceCalls();
        if (!device || device->CreateGraphTextures(info) != 0) {
            FreeGraph(handle);
            return -1;
        }
    } else {
        int deep = p[kGraphParamBitDepth] == 32;
        info->formatIndex = (deep ? 17 : 15) + (p[kGraphParamAlpha] ? 1 : 0);
        const ColorFormatData* format = GetStandardMemImgFormat(deep, p[kGraphParamAlpha], 0);
        // The key is converted to the pixel format of the new image, because the 0xRRGGBB value
        // from the settings would not match 16-bit pixels. A palette image takes the fixed value
        // 65535 instead.
        uint32_t key = palette ? 65535u
                               : GetColorInFormat(format, int(cs.transColor >> 16 & 0xFF), int(cs.transColor >> 8 & 0xFF),
                                                  int(cs.transColor & 0xFF), 255);
        if (CreateMemImg(&info->memImg, width, height, -1, key, deep, palette ? 1 : 0, p[kGraphParamAlpha], 0, nullptr) !=
            0) {
            LogAdd("メモリイメージの作成に失敗しました\n");
            FreeGraph(handle);
            return -1;
        }
    }
    if (CreateGraphDrawInfo(handle) != 0) {
        FreeGraph(handle);
        return -1;
    }
    return 0;
}

int MakeBlankGraph(int width, int height) { return MakeBlankGraphWith(g_renderer.graphCreate, width, height); }

int MakeBlankGraphWith(const GraphCreateSettings& settings, int width, int height) {
    if (!g_renderer.screen.started) return -1;
    WaitWhileWindowInactive();
    int handle = AddGraphHandle();
    // The blankGraph setting is passed as the alpha flag, and -1 leaves the mip levels to the
    // settings. A failure has already freed the handle inside the call.
    if (CreateGraphMemoryWith(settings, handle, width, height, -1, settings.blankGraph, 0, 0) != 0) return -1;
    return handle;
}

// Makes storage that fits the image but copies no pixels; TransferImageToGraph has to follow. An
// alpha image of another size is refused before a handle is taken.
int CreateGraphFromImageData(const GraphCreateSettings& settings, const BASEIMAGE* image, const BASEIMAGE* alphaImage,
                             int) {
    if (!g_renderer.screen.started || !image) return -1;
    if (alphaImage && (alphaImage->width != image->width || alphaImage->height != image->height)) return -1;
    int alpha = image->format.alphaWidth != 0 || alphaImage ? 1 : 0;
    // A one-byte image becomes a palette graphic unless alpha is wanted, from its own channel or
    // from an alpha image.
    int palette = image->format.bytesPerPixel == 1 && !alpha ? 1 : 0;
    int handle = AddGraphHandle();
    // An image with mip levels of its own sets the count; otherwise -1 hands the choice to the
    // settings.
    int mips = image->mipCount > 0 ? image->mipCount : -1;
    if (CreateGraphMemoryWith(settings, handle, image->width, image->height, mips, alpha, palette,
                              int(image->format.compression)) != 0)
        return -1;
    return handle;
}

int TransferImageToGraph(int handle, const IntRect& source, int destX, int destY, BASEIMAGE* image,
                         BASEIMAGE* alphaImage, int alphaFromRed, int useTransColor) {
    GraphicHandleRecord* r = GetGraphData(handle);
    if (!g_renderer.screen.started || !r || !r->drawInfo || !image) return -1;
    // Draws still waiting in the batch may use this graphic with its old pixels, so they are sent
    // out before the pixels change.
    RenderVertexBatch();
    int width = source.right - source.left, height = source.bottom - source.top;
    // An empty source rectangle is a success with nothing to copy.
    if (width < 1 || height < 1) return 0;
    GraphDrawInfo* info = r->drawInfo;
    if (info->params[kGraphParamTextures]) {
        DeviceCalls* device = GetDeviceCalls();
        // The record's own x and y are added, so a graphic derived from a larger one writes into
        // its place in that storage. With r->x = 64 and destX = 5 the first column written is 69.
        return device ? device->TransferImageToTextures(info, source, r->x + destX, r->y + destY, image, alphaImage,
                                                        alphaFromRed, useTransColor)
                      : -1;
    }
    return BltMemImgScaled(image, alphaImage, &info->memImg, source.left, source.top, width, height, r->x + destX,
                           r->y + destY, useTransColor) < 0
               ? -1
               : 0;
}

// ---------------------------------------------------------------- from images

int MakeKeyBleedCopy(const BASEIMAGE* image, uint32_t key, BASEIMAGE* out) {
    *out = BASEIMAGE{};
    if (!image || image->width <= 0 || image->height <= 0) return -1;
    if (CreateARGB8BaseImage(image->width, image->height, out) != 0) return -1;
    int w = image->width, h = image->height;
    // The mask remembers which pixels had the key colour originally. The second pass changes
    // colours, so by then the pixels themselves can no longer tell.
    std::vector<uint8_t> keyed(size_t(w) * size_t(h));
    bool hasAlpha = image->format.alphaWidth != 0;
    auto row = [&](int y) { return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out->pixels) + int64_t(y) * out->pitch); };
    // The whole image converted at once (compressed images pixel by pixel),
    // then keyed in place.
    const IntRect whole{0, 0, w, h};
    const bool converted = image->format.compression == 0 &&
                           ConvertImageFormatBlt(out->pixels, out->pitch, &out->format, image->pixels, image->pitch,
                                                 &image->format, nullptr, 0, nullptr, 0, 0, &whole, 0, 0, 0, 0, 0, 0,
                                                 0, 0) >= 0;
    const uint32_t keyColor = key & 0x00FFFFFF;
    for (int y = 0; y < h; ++y) {
        uint32_t* d = row(y);
        uint8_t* k = &keyed[size_t(y) * size_t(w)];
        for (int x = 0; x < w; ++x) {
            // If the conversion was skipped or failed, the pixel is read from the source one at a
            // time, so both ways continue with the same ARGB value.
            uint32_t argb = converted ? d[x] : GetBaseImagePixelARGB(image, x, y);
            // Alpha takes no part in the comparison. A keyed pixel gets alpha 0, and any other
            // pixel of an image without alpha is made opaque, as its top byte can't be relied on.
            k[x] = (argb & 0x00FFFFFF) == keyColor ? 1 : 0;
            if (k[x])
                argb &= 0x00FFFFFF;
            else if (!hasAlpha)
                argb |= 0xFF000000u;
            d[x] = argb;
        }
    }
    // Only originally keyed pixels take a neighbour's colour; a pixel rewritten
    // here never spreads further. Every unkeyed pixel, in rows from the top,
    // paints its keyed neighbours, so the last painter wins: of the neighbours
    // below, right, left and above, the first unkeyed one.
    auto unkeyed = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && !keyed[size_t(y) * size_t(w) + size_t(x)]; };
    for (int y = 0; y < h; ++y) {
        const uint8_t* k = &keyed[size_t(y) * size_t(w)];
        for (int x = 0; x < w; ++x) {
            if (!k[x]) continue;
            const int from[4][2] = {{x, y + 1}, {x + 1, y}, {x - 1, y}, {x, y - 1}};
            for (const auto& n : from) {
                if (!unkeyed(n[0], n[1])) continue;
                // The colour is taken over while alpha stays 0, so texture filtering at the edge
                // mixes in the neighbour's colour and not the key. A magenta key pixel beside red
                // 0xFFFF0000 becomes 0x00FF0000. Without an unkeyed neighbour it keeps the key
                // colour.
                row(y)[x] = row(n[1])[n[0]] & 0x00FFFFFF;
                break;
            }
        }
    }
    return 0;
}

namespace {

// Palette, 24-bit RGB and 32-bit XRGB or ARGB images (and compressed ones)
// are taken as they are; any other layout is made 32-bit first.
bool IsStandardImageFormat(const ColorFormatData& f) {
    if (f.compression != 0 || f.bytesPerPixel == 1) return true;
    ColorFormatData standard{};
    if (f.bytesPerPixel == 3)
        SetFormatRGB24(&standard);
    else if (f.bytesPerPixel == 4 && f.alphaWidth != 0)
        SetFormatARGB8(&standard);
    else if (f.bytesPerPixel == 4)
        SetFormatXRGB8(&standard);
    else
        return false;
    // Equal pixel size is not enough: the channel masks must match too, so a 32-bit image with red
    // and blue exchanged is converted.
    return f.redMask == standard.redMask && f.greenMask == standard.greenMask && f.blueMask == standard.blueMask &&
           f.alphaMask == standard.alphaMask;
}

// `*use` is the image itself or, for a layout of its own (16-bit, masked,
// other channel widths), a 32-bit copy in `copy`: the conversion widens every
// channel to full 8 bits, so the colour key and the key bleeding compare the
// colours the image shows (a 5-bit 31 is 255, not 248).
int NormalizeGraphImage(BASEIMAGE* image, BASEIMAGE* copy, BASEIMAGE** use) {
    *copy = BASEIMAGE{};
    *use = image;
    // A null image counts as success and leaves *use null, so a missing alpha image needs no
    // special case in NormalizedImages.
    if (!image || IsStandardImageFormat(image->format)) return 0;
    bool alpha = image->format.alphaWidth != 0;
    int made = alpha ? CreateARGB8BaseImage(image->width, image->height, copy)
                     : CreateXRGB8BaseImage(image->width, image->height, copy);
    if (made != 0) {
        FreeBaseImage(copy);
        return -1;
    }
    IntRect whole{0, 0, image->width, image->height};
    ConvertImageFormatBlt(copy->pixels, copy->pitch, &copy->format, image->pixels, image->pitch, &image->format,
                          nullptr, 0, nullptr, 0, 0, &whole, 0, 0, 0, 0, 0, 0, 0, 0);
    *use = copy;
    return 0;
}

// The image and alpha image of one creation in standard formats, freed at
// the end of the creation.
struct NormalizedImages {
    BASEIMAGE imageCopy{}, alphaCopy{};
    // Points at the caller's image or at imageCopy inside this same object. Copying the object
    // would leave the pointer aimed at the old one and free the pixels twice, hence the deleted
    // copy operations.
    BASEIMAGE* image = nullptr;
    BASEIMAGE* alpha = nullptr;
    bool ok = false;
    NormalizedImages(BASEIMAGE* source, BASEIMAGE* sourceAlpha) {
        // The alpha image is not tried once the main image fails. The user of the object has to
        // check ok before using the pointers.
        ok = NormalizeGraphImage(source, &imageCopy, &image) == 0 &&
             NormalizeGraphImage(sourceAlpha, &alphaCopy, &alpha) == 0;
    }
    ~NormalizedImages() {
        FreeBaseImage(&imageCopy);
        FreeBaseImage(&alphaCopy);
    }
    NormalizedImages(const NormalizedImages&) = delete;
    NormalizedImages& operator=(const NormalizedImages&) = delete;
};

// With the transparent colour switched off at creation, pixels of that
// colour stay opaque in textures that have alpha too.
int KeyAtCreation(const GraphCreateSettings& settings) { return settings.noTransAtCreate ? 0 : 1; }

}  // namespace

int MakeGraphFromImage(BASEIMAGE* originalImage, BASEIMAGE* originalAlpha, int flags, int reverse, int secondReverse) {
    return MakeGraphFromImageWith(g_renderer.graphCreate, originalImage, originalAlpha, flags, reverse, secondReverse);
}

// Runs the whole creation: standard formats, key colour, key bleeding, mirroring, storage, then
// the pixel transfer. The working copies are freed at the end, so the graphic alone remains.
int MakeGraphFromImageWith(const GraphCreateSettings& given, BASEIMAGE* originalImage, BASEIMAGE* originalAlpha,
                           int flags, int reverse, int secondReverse) {
    if (!originalImage) return -1;
    NormalizedImages normalized(originalImage, originalAlpha);
    if (!normalized.ok) return -1;
    BASEIMAGE* image = normalized.image;
    BASEIMAGE* alphaImage = normalized.alpha;
    // The key of this graphic only: the left-top pixel's colour when asked for.
    GraphCreateSettings settings = given;
    // Read from the normalized image and before the mirroring, so the key is an 8-bit colour and
    // really comes from the left-top pixel.
    if (settings.leftTopTransColor) settings.transColor = GetBaseImagePixelARGB(image, 0, 0) & 0x00FFFFFF;
    BASEIMAGE bleed{};
    BASEIMAGE* source = image;
    // Bleeding needs readable pixels and a key that is in use. With an alpha image the
    // transparency comes from there, and no copy is made.
    if (!settings.noTransAtCreate && image->format.compression == 0 && !alphaImage) {
        if (MakeKeyBleedCopy(image, settings.transColor, &bleed) != 0) return -1;
        source = &bleed;
    }
    // Mirroring takes both flags. MakeGraphFromMemoryWith passes 0 for the second one because its
    // loader was already given the reverse flag.
    bool mirror = reverse == 1 && secondReverse == 1;
    if (mirror) {
        ReverseBaseImage(source);
        if (alphaImage) ReverseBaseImage(alphaImage);
    }
    int handle = CreateGraphFromImageData(settings, source, alphaImage, flags);
    if (handle != -1) {
        IntRect whole{0, 0, source->width, source->height};
        // A graphic whose pixels could not be transferred is freed, so the caller gets either a
        // filled graphic or -1.
        if (TransferImageToGraph(handle, whole, 0, 0, source, alphaImage, 0, KeyAtCreation(settings)) != 0) {
            FreeGraph(handle);
            handle = -1;
        }
    }
    // Only the caller's own images are mirrored back; copies are dropped.
    if (mirror) {
        if (source == originalImage) ReverseBaseImage(originalImage);
        if (alphaImage && alphaImage == originalAlpha) ReverseBaseImage(originalAlpha);
    }
    FreeBaseImage(&bleed);
    return handle;
}

int RewriteGraphFromImage(BASEIMAGE* originalImage, BASEIMAGE* originalAlpha, int handle, int, int reverse,
                          int secondReverse) {
    GraphicHandleRecord* r = GetGraphData(handle);
    if (!r || !originalImage) return -1;
    // The existing storage is reused, so the new image must have exactly the graphic's size;
    // nothing is scaled or cut.
    if (r->width != originalImage->width || r->height != originalImage->height) return -1;
    if (originalAlpha && (originalAlpha->width != originalImage->width || originalAlpha->height != originalImage->height))
        return -1;
    NormalizedImages normalized(originalImage, originalAlpha);
    if (!normalized.ok) return -1;
    BASEIMAGE* image = normalized.image;
    BASEIMAGE* alphaImage = normalized.alpha;
    // The storage keeps the key it was made with: the pixels are keyed with it.
    bool mirror = reverse == 1 && secondReverse == 1;
    if (mirror) {
        ReverseBaseImage(image);
        if (alphaImage) ReverseBaseImage(alphaImage);
    }
    IntRect whole{0, 0, image->width, image->height};
    int result = TransferImageToGraph(handle, whole, 0, 0, image, alphaImage, 0, KeyAtCreation(g_renderer.graphCreate));
    if (mirror) {
        // The mirroring was done in place. When no copy was made it changed the caller's image,
        // and a second reversal restores it.
        if (image == originalImage) ReverseBaseImage(image);
        if (alphaImage && alphaImage == originalAlpha) ReverseBaseImage(alphaImage);
    }
    return result;
}

namespace {

// The image (and alpha image) of files in memory; false when the image fails.
bool LoadFromMemory(const void* image, uint32_t size, const void* alphaImage, uint32_t alphaSize, int reverse,
                    BASEIMAGE* out, BASEIMAGE* alphaOut, bool* hasAlpha) {
    // The result has three meanings: negative for failure, 0 for an image with its alpha image,
    // and positive for an image without one. hasAlpha therefore tests for exactly 0.
    int loaded = LoadImageWithAlphaFile(nullptr, image, size, 1, alphaImage, alphaSize, 1, out, alphaOut,
                                        reverse == 1 ? 1 : 0);
    *hasAlpha = loaded == 0;
    return loaded >= 0;
}

}  // namespace

int MakeGraphFromMemory(const void* image, uint32_t size, const void* alphaImage, uint32_t alphaSize, int flags,
                        int reverse) {
    return MakeGraphFromMemoryWith(g_renderer.graphCreate, image, size, alphaImage, alphaSize, flags, reverse);
}

int MakeGraphFromMemoryWith(const GraphCreateSettings& settings, const void* image, uint32_t size,
                            const void* alphaImage, uint32_t alphaSize, int flags, int reverse) {
    if (!g_renderer.screen.started || !image) return -1;
    BASEIMAGE picture{}, alpha{};
    bool hasAlpha = false;
    if (!LoadFromMemory(image, size, alphaImage, alphaSize, reverse, &picture, &alpha, &hasAlpha)) return -1;
    // The alpha image is passed only when one was loaded, since the local variable exists either
    // way. Both images can be freed afterwards, as the graphic has storage of its own.
    int handle = MakeGraphFromImageWith(settings, &picture, hasAlpha ? &alpha : nullptr, flags, reverse, 0);
    FreeBaseImage(&picture);
    FreeBaseImage(&alpha);
    return handle;
}

int RewriteGraphFromMemory(const void* image, uint32_t size, int handle, const void* alphaImage, uint32_t alphaSize,
                           int flags, int reverse) {
    if (!g_renderer.screen.started || !image || !GetGraphData(handle)) return -1;
    BASEIMAGE picture{}, alpha{};
    bool hasAlpha = false;
    if (!LoadFromMemory(image, size, alphaImage, alphaSize, reverse, &picture, &alpha, &hasAlpha)) return -1;
    // secondReverse is 0 here as well, so an image the loader has mirrored is not mirrored again.
    int result = RewriteGraphFromImage(&picture, hasAlpha ? &alpha : nullptr, handle, flags, reverse, 0);
    FreeBaseImage(&picture);
    FreeBaseImage(&alpha);
    return result;
}

// Makes one graphic of the whole image and derives the cells from it, row by row. handles needs
// room for total entries, or for columns * rows if that is smaller.
int CreateDivGraphFromGraphImage(BASEIMAGE* image, BASEIMAGE* alphaImage, int total, int columns, int rows,
                                 int cellWidth, int cellHeight, int* handles, int flags, int reverse) {
    if (!handles || total <= 0 || columns <= 0 || rows <= 0) return -1;
    int whole = MakeGraphFromImage(image, alphaImage, flags, 0, 0);
    if (whole == -1) return -1;
    int made = 0;
    bool failed = false;
    // Stops at total even inside a row: with 4 columns, 3 rows and total 10 the last two cells are
    // not derived.
    for (int row = 0; row < rows && made < total && !failed; ++row) {
        for (int column = 0; column < columns && made < total; ++column) {
            // In reverse the cells of a row are taken from the right: with 4 columns the first
            // handle gets column 3 and the fourth gets column 0.
            int c = reverse == 1 ? columns - 1 - column : column;
            int cell = DeriveGraph(c * cellWidth, row * cellHeight, cellWidth, cellHeight, whole);
            if (cell == -1) {
                LogAdd("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
                failed = true;
                break;
            }
            handles[made++] = cell;
        }
    }
    // One failed cell undoes the whole call, so the cells already derived are freed and no partial
    // set remains.
    if (failed)
        for (int i = 0; i < made; ++i) FreeGraph(handles[i]);
    // The caller never learns this handle, so it is given up on success as well as on failure.
    FreeGraph(whole);
    return failed ? -1 : 0;
}

}  // namespace pusher_engine
