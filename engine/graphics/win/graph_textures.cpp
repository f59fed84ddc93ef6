// graph_textures.cpp - the textures of a graphic's storage and uploads into
// them (the device table's texture calls).
#include <windows.h>
#include <d3d9.h>

#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/graphics/win/d3d_objects.h"
#include "engine/image/base_image.h"
#include "engine/image/color_convert.h"

namespace pusher_engine {

namespace {

// An index outside the table gives D3DFMT_UNKNOWN, which CreateTileTextures refuses with a log
// entry.
D3DFORMAT StorageFormat(const GraphDrawInfo* info) {
    if (info->formatIndex < 0 || info->formatIndex >= kTextureFormatSlots) return D3DFMT_UNKNOWN;
    return D3DFORMAT(g_renderer.d3d.formats.format[info->formatIndex]);
}

bool IsDxt(D3DFORMAT f) {
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

// The numbers are the ones compared with an image's format.compression when deciding whether its
// blocks can be copied unchanged; 0 stands for an uncompressed format.
uint32_t DxtKind(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_DXT1:
            return 1;
        case D3DFMT_DXT2:
            return 2;
        case D3DFMT_DXT3:
            return 3;
        case D3DFMT_DXT4:
            return 4;
        case D3DFMT_DXT5:
            return 5;
        default:
            return 0;
    }
}

// A compressed image expanded to 32-bit pixels for a plain texture; freed
// with the holder.
class ExpandedImage {
public:
    ExpandedImage() = default;
    // A copied holder would free the same pixels a second time.
    ExpandedImage(const ExpandedImage&) = delete;
    ExpandedImage& operator=(const ExpandedImage&) = delete;
    // When nothing was expanded, image_ is still empty and there is nothing to free.
    ~ExpandedImage() { FreeBaseImage(&image_); }

    // The image itself when it is not compressed (or null); null when it cannot be expanded.
    BASEIMAGE* Of(BASEIMAGE* in) {
        if (!in || in->format.compression == 0) return in;
        // Only the top level is measured and copied; mipCount is set to 0 below to match, since
        // the lower levels can be rebuilt from the expanded one.
        const uint64_t bytes = DxtLevelBytes(in->format.compression, in->width, in->height);
        // The copy briefly shares the caller's pixel pointer. The allocation result replaces it at
        // once, even when null, so the destructor never frees the caller's pixels.
        image_ = *in;
        image_.mipCount = 0;
        image_.pixels = TrackedAlloc(bytes, __FILE__, __LINE__);
        if (!image_.pixels) return nullptr;
        std::memcpy(image_.pixels, in->pixels, size_t(bytes));
        // The expansion replaces the copied blocks inside image_, leaving the input image
        // untouched. The returned pointer lives only as long as this holder.
        return DecompressDxtBaseImage(&image_) == 0 ? &image_ : nullptr;
    }

private:
    BASEIMAGE image_{};
};

// Every level after the first made again from the one above it.
int RebuildMipLevels(IDirect3DTexture9* texture, int levels, const ColorFormatData* format) {
    int width = 0, height = 0;
    D3DSURFACE_DESC desc{};
    if (FAILED(texture->GetLevelDesc(0, &desc))) return -1;
    width = int(desc.Width);
    height = int(desc.Height);
    // The order matters: each level is read back as the source of the next, so level 0 must
    // already hold its final pixels.
    for (int level = 1; level < levels; ++level) {
        D3DLOCKED_RECT src{}, dst{};
        if (FAILED(texture->LockRect(UINT(level - 1), &src, nullptr, D3DLOCK_READONLY))) {
            LogAdd("ミップマップテクスチャのロックに失敗しました\n");
            return -1;
        }
        // Both levels are locked at the same time, so a failure here has to give back the upper
        // one first.
        if (FAILED(texture->LockRect(UINT(level), &dst, nullptr, 0))) {
            texture->UnlockRect(UINT(level - 1));
            LogAdd("ミップマップテクスチャのロックに失敗しました\n");
            return -1;
        }
        ShrinkBaseImageHalf(format, dst.pBits, dst.Pitch, src.pBits, src.Pitch, 0, 0, 0, 0, width, height);
        texture->UnlockRect(UINT(level));
        texture->UnlockRect(UINT(level - 1));
        // Each side halves down to 1 and stays there: 8x2 becomes 4x1, then 2x1, then 1x1.
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return 0;
}

// The compressed levels of a DXT image straight into a tile of the same kind.
// Each level is a quarter of the one before, at least 8 bytes.
int CopyDxtLevels(GraphTextureTile& tile, int levels, const BASEIMAGE* image) {
    const uint8_t* data = static_cast<const uint8_t*>(image->pixels);
    // The size is computed in 64 bits from the bits per pixel. At 4 bits, a 256x256 image starts
    // with 32768 bytes, followed by 8192 and 2048.
    uint64_t size = uint64_t(image->width) * uint64_t(image->height) * image->format.colorBitDepth / 8;
    int imageLevels = image->mipCount > 0 ? image->mipCount : 1;
    uint64_t offset = 0;
    // The smaller of the two level counts ends the copy, so data is not read for levels the image
    // lacks; the texture's remaining levels are not written.
    for (int level = 0; level < levels && level < imageLevels; ++level) {
        uint64_t bytes = size < 8 ? 8 : size;
        D3DLOCKED_RECT locked{};
        if (FAILED(tile.texture->LockRect(UINT(level), &locked, nullptr, 0))) {
            LogAdd("テクスチャのロックに失敗しました\n");
            return -1;
        }
        std::memcpy(locked.pBits, data + offset, size_t(bytes));
        tile.texture->UnlockRect(UINT(level));
        offset += bytes;
        size /= 4;
    }
    return 0;
}

// Render-target tiles cannot be locked: the rectangle goes through a
// system-memory surface and UpdateSurface.
int TransferIntoTargetTiles(GraphDrawInfo* info, D3DFORMAT format, const ColorFormatData* dstFormat,
                            const IntRect& source, int storageX, int storageY, BASEIMAGE* src, BASEIMAGE* srcAlpha,
                            int alphaFromRed, int useTransColor) {
    int width = source.right - source.left, height = source.bottom - source.top;
    IDirect3DSurface9* staging = nullptr;
    // UpdateSurface needs a system-memory source in the same format as the target, so conversion
    // happens in this staging surface. It covers just the transferred rectangle, and its origin
    // corresponds to storageX, storageY.
    if (!dstFormat || FAILED(g_renderer.d3d.device->CreateOffscreenPlainSurface(UINT(width), UINT(height), format,
                                                                                D3DPOOL_SYSTEMMEM, &staging, nullptr)))
        return LogAdd("画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
    D3DLOCKED_RECT locked{};
    if (FAILED(staging->LockRect(&locked, nullptr, 0))) {
        staging->Release();
        return LogAdd("画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
    }
    // The transparent colour is turned into alpha only if the texture has an alpha channel and no
    // alpha image already supplies the values.
    bool keyToAlpha = useTransColor && dstFormat->alphaWidth != 0 && !srcAlpha;
    ConvertImageFormatBlt(locked.pBits, locked.Pitch, dstFormat, src->pixels, src->pitch, &src->format,
                          srcAlpha ? srcAlpha->pixels : nullptr, srcAlpha ? srcAlpha->pitch : 0,
                          srcAlpha ? &srcAlpha->format : nullptr, 0, 0, &source, 0, keyToAlpha ? 1 : 0,
                          info->transColor, 0, 0, alphaFromRed, 0, 0);
    staging->UnlockRect();
    int result = 0;
    // The rectangle is clipped against each tile's used area. A transfer covering x 200 to 300
    // meets a tile at x = 256 from 256 to 300: that is 56 to 100 in the staging surface, written
    // from 0 in the tile.
    for (int i = 0; i < info->tileCount; ++i) {
        GraphTextureTile& t = info->tiles[i];
        int left = storageX > t.x ? storageX : t.x;
        int top = storageY > t.y ? storageY : t.y;
        int right = storageX + width < t.x + t.usedWidth ? storageX + width : t.x + t.usedWidth;
        int bottom = storageY + height < t.y + t.usedHeight ? storageY + height : t.y + t.usedHeight;
        if (left >= right || top >= bottom) continue;
        RECT from{left - storageX, top - storageY, right - storageX, bottom - storageY};
        POINT to{left - t.x, top - t.y};
        // One failed tile does not stop the others; the failure is kept in the result.
        if (FAILED(g_renderer.d3d.device->UpdateSurface(staging, &from, t.surface, &to)))
            result = LogAdd("描画可能テクスチャへの画像の転送に失敗しました\n");
    }
    staging->Release();
    return result;
}

// The levels from `first` on of a lockable tile zero-filled (each level's height halves).
void ZeroFillTile(GraphTextureTile& t, int mipCount, int first = 0) {
    int height = t.textureHeight;
    // The loop also passes through levels before first, because their halvings are needed to
    // arrive at the right height for the levels that are filled.
    for (int level = 0; level < mipCount; ++level) {
        D3DLOCKED_RECT locked{};
        if (level >= first) {
            ++g_renderer.d3d.textureLocks;
            if (SUCCEEDED(t.texture->LockRect(UINT(level), &locked, nullptr, 0))) {
                // Pitch can be larger than the visible row, so whole rows including their padding
                // are cleared.
                std::memset(locked.pBits, 0, size_t(locked.Pitch) * size_t(height));
                t.texture->UnlockRect(UINT(level));
            }
        }
        height = height > 1 ? height / 2 : 1;
    }
    t.zeroPending = 0;
}

// Read by CreateTileTextures for each new tile. While it is set, textures are left with undefined
// pixels and marked zeroPending, so whoever sets it must clear it again and later call
// ZeroFillPendingGraphTextures.
bool g_deferZeroFill = false;

}  // namespace

void DeferGraphTextureZeroFill(int defer) { g_deferZeroFill = defer != 0; }

// Meant to run after the refill: a tile that received an image has lost its mark in
// TransferImageToTiles and keeps its picture, while one that no transfer reached is cleared now on
// all levels.
int ZeroFillPendingGraphTextures() {
    GraphHandleTable& table = g_renderer.graphHandles;
    for (int slot = 0; slot < table.highWater; ++slot) {
        GraphicHandleRecord* r = table.slots[slot];
        // Slots below highWater can be empty, and a graphic need not have texture storage.
        if (!r || !r->drawInfo) continue;
        for (int i = 0; i < r->drawInfo->tileCount; ++i) {
            GraphTextureTile& t = r->drawInfo->tiles[i];
            if (t.zeroPending && t.texture) ZeroFillTile(t, r->drawInfo->mipCount);
            t.zeroPending = 0;
        }
    }
    return 0;
}

int FillTileTextures(GraphDrawInfo* info, uint32_t argb) {
    if (!g_renderer.d3d.device) return -1;
    // Queued vertices may still refer to these textures and must be drawn with the old contents.
    RenderVertexBatch();
    int result = 0;
    for (int i = 0; i < info->tileCount; ++i) {
        GraphTextureTile& t = info->tiles[i];
        if (!t.surface) continue;
        // The fill covers only the used part of the tile's top level; padding and lower levels
        // stay as they are.
        RECT rect{0, 0, t.usedWidth, t.usedHeight};
        if (FAILED(g_renderer.d3d.device->ColorFill(t.surface, &rect, D3DCOLOR(argb)))) result = -1;
    }
    return result;
}

// Tiles that already have a texture are skipped, so a repeated call makes only the missing ones.
// On failure the tiles made so far stay in place, and their release is left to the caller.
int CreateTileTextures(GraphDrawInfo* info) {
    if (!g_renderer.d3d.device) return -1;
    if (!info->params[kGraphParamTextures]) return 0;
    D3DFORMAT format = StorageFormat(info);
    if (format == D3DFMT_UNKNOWN) {
        LogAdd("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    bool target = info->params[kGraphParamDrawTarget] != 0;
    // Direct3D 9 allows render targets only in the default pool, so a target forces that pool
    // whatever the parameter says.
    bool defaultPool = info->params[kGraphParamDefaultPool] != 0 || target;
    for (int i = 0; i < info->tileCount; ++i) {
        GraphTextureTile& t = info->tiles[i];
        if (t.texture) continue;
        if (FAILED(g_renderer.d3d.device->CreateTexture(UINT(t.textureWidth), UINT(t.textureHeight), UINT(info->mipCount),
                                                        target ? D3DUSAGE_RENDERTARGET : 0, format,
                                                        defaultPool ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &t.texture, nullptr))) {
            t.texture = nullptr;
            LogAdd("テクスチャの作成に失敗しました\n");
            return -1;
        }
        ++g_renderer.d3d.texturesCreated;
        // GetSurfaceLevel adds a reference, so the surface has to be released as well as the
        // texture.
        if (FAILED(t.texture->GetSurfaceLevel(0, &t.surface))) {
            t.surface = nullptr;
            LogAdd("テクスチャのサーフェスアドレスの取得に失敗しました\n");
            return -1;
        }
        t.zeroPending = 0;
        // A target is cleared by the device, since it cannot be locked. Plain managed textures are
        // cleared through a lock, now or later. DXT textures are left out: their pitch counts a
        // row of 4x4 blocks, so pitch times pixel height would run far past the level's memory.
        if (target) {
            g_renderer.d3d.device->ColorFill(t.surface, nullptr, 0);
        } else if (!defaultPool && !IsDxt(format)) {
            // Each lock waits for the device's queue (under Wine a round trip to its
            // worker thread): a refill to come does the zero fill in its own lock.
            if (g_deferZeroFill)
                t.zeroPending = 1;
            else
                ZeroFillTile(t, info->mipCount);
        }
    }
    return 0;
}

// Copies without scaling, clipped to the first tile's used area: a 640x480 request into a tile
// using 512x512 copies 512x480. Further tiles are not touched, and an empty rectangle is an error.
int CopySurfaceToFirstTile(GraphDrawInfo* info, IDirect3DSurface9* surface, int width, int height) {
    if (!g_renderer.d3d.device || !info || !surface || info->tileCount < 1 || !info->tiles[0].surface) return -1;
    const GraphTextureTile& tile = info->tiles[0];
    RECT rect{0, 0, width < tile.usedWidth ? width : tile.usedWidth, height < tile.usedHeight ? height : tile.usedHeight};
    if (rect.right < 1 || rect.bottom < 1) return -1;
    // Draws that still use the tile's old contents must go out before it is overwritten.
    RenderVertexBatch();
    return SUCCEEDED(g_renderer.d3d.device->StretchRect(surface, &rect, tile.surface, &rect, D3DTEXF_NONE)) ? 0 : -1;
}

// Works in three coordinate systems: source lies in the image, storageX and storageY in the
// graphic's whole storage, and each lock in its own tile. The caller must make sure that an alpha
// image covers the source rectangle, as only the colour image is measured here.
int TransferImageToTiles(GraphDrawInfo* info, const IntRect& source, int storageX, int storageY, BASEIMAGE* image,
                         BASEIMAGE* alphaImage, int alphaFromRed, int useTransColor) {
    if (!g_renderer.d3d.device || !info || !image) return -1;
    int width = source.right - source.left, height = source.bottom - source.top;
    // An empty rectangle counts as success with nothing to do, unlike one reaching outside the
    // image, which is an error.
    if (width < 1 || height < 1) return 0;
    if (source.left < 0 || source.top < 0 || source.right > image->width || source.bottom > image->height) return -1;
    D3DFORMAT format = StorageFormat(info);
    const ColorFormatData* dstFormat = GetColorFormatData(uint32_t(format));
    bool dxtTexture = IsDxt(format);

    // A plain texture takes a compressed image (and alpha image) expanded first.
    ExpandedImage expandedImage, expandedAlpha;
    BASEIMAGE* src = image;
    BASEIMAGE* srcAlpha = alphaImage && alphaImage->format.compression == 0 ? alphaImage : nullptr;
    if (!dxtTexture) {
        src = expandedImage.Of(image);
        srcAlpha = expandedAlpha.Of(alphaImage);
        // A null alpha is an error only if an alpha image was passed in.
        if (!src || (alphaImage && !srcAlpha)) return LogAdd("標準イメージ用のメモリ確保に失敗しました\n");
    }
    if (info->params[kGraphParamDrawTarget])
        return TransferIntoTargetTiles(info, format, dstFormat, source, storageX, storageY, src, srcAlpha,
                                       alphaFromRed, useTransColor);
    bool keyToAlpha = useTransColor && dstFormat && dstFormat->alphaWidth != 0 && !srcAlpha;
    int result = 0;
    // The first failing tile ends the loop, leaving earlier tiles written.
    for (int i = 0; i < info->tileCount && result == 0; ++i) {
        GraphTextureTile& t = info->tiles[i];
        int left = storageX > t.x ? storageX : t.x;
        int top = storageY > t.y ? storageY : t.y;
        int right = storageX + width < t.x + t.usedWidth ? storageX + width : t.x + t.usedWidth;
        int bottom = storageY + height < t.y + t.usedHeight ? storageY + height : t.y + t.usedHeight;
        if (left >= right || top >= bottom) continue;
        if (dxtTexture) {
            // DXT blocks are copied as they are, without clipping or conversion, so the image must
            // be of the same DXT kind and the transfer must start at the tile's corner and fill
            // its full texture size.
            bool whole = image->format.compression == DxtKind(format) && storageX == t.x && storageY == t.y &&
                         width == t.textureWidth && height == t.textureHeight && source.left == 0 && source.top == 0;
            if (!whole) {
                LogAdd("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
                continue;
            }
            result = CopyDxtLevels(t, info->mipCount, image);
            continue;
        }
        if (!dstFormat) {
            result = -1;
            break;
        }
        RECT lockRect{left - t.x, top - t.y, right - t.x, bottom - t.y};
        D3DLOCKED_RECT locked{};
        // A tile still to be zero-filled is locked whole once: zeroed, then written.
        const bool zeroFirst = t.zeroPending && dstFormat->bytesPerPixel > 0;
        ++g_renderer.d3d.textureLocks;
        // Locking only the rectangle would leave the rest of a pending tile undefined, hence the
        // lock of the whole level in that case.
        if (FAILED(t.texture->LockRect(0, &locked, zeroFirst ? nullptr : &lockRect, 0))) {
            result = LogAdd("テクスチャのロックに失敗しました\n");
            break;
        }
        if (zeroFirst) {
            std::memset(locked.pBits, 0, size_t(locked.Pitch) * size_t(t.textureHeight));
            // Moves from the texture's corner to the point where a partial lock would have
            // started. With top 10, left 20, a pitch of 1024 and 4 bytes per pixel, that is 10 *
            // 1024 + 80 = 10320 bytes on.
            locked.pBits = static_cast<uint8_t*>(locked.pBits) + ptrdiff_t(lockRect.top) * locked.Pitch +
                           ptrdiff_t(lockRect.left) * dstFormat->bytesPerPixel;
        }
        // Turns the clipped storage rectangle back into image coordinates. With storageX 200,
        // source.left 30 and a tile starting at 256, reading begins at 30 + 56 = 86.
        IntRect part{source.left + (left - storageX), source.top + (top - storageY), source.left + (right - storageX),
                     source.top + (bottom - storageY)};
        ConvertImageFormatBlt(locked.pBits, locked.Pitch, dstFormat, src->pixels, src->pitch, &src->format,
                              srcAlpha ? srcAlpha->pixels : nullptr, srcAlpha ? srcAlpha->pitch : 0,
                              srcAlpha ? &srcAlpha->format : nullptr, 0, 0, &part, 0, keyToAlpha ? 1 : 0,
                              info->transColor, 0, 0, alphaFromRed, 0, 0);
        t.texture->UnlockRect(0);
        // The levels below: zeroed as they would have been (the rebuild then overwrites them).
        if (zeroFirst) ZeroFillTile(t, info->mipCount, 1);
        // The lower levels still show the old picture, so they are rebuilt after each write to
        // level 0.
        if (info->mipCount > 1) result = RebuildMipLevels(t.texture, info->mipCount, dstFormat);
    }
    return result;
}

}  // namespace pusher_engine
