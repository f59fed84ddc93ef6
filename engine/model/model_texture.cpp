// model_texture.cpp - model textures: decoding their kept file images, making
// their graphics, and making them again after the device was lost.
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/numbers.h"
#include "engine/core/strings.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/file_access.h"
#include "engine/file/paths.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/renderer_queries.h"
#include "engine/image/base_image.h"
#include "engine/image/image_loader.h"
#include "engine/model/default_textures.h"
#include "engine/model/model.h"

namespace pusher_engine {

namespace {

// The next power of two of a side (a side of 1 or less stays 1).
int TextureSide(int n) {
    int p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Stretches the image to power-of-two sides in its own format (bilinear), so that
// it fills the texture it is made into, exactly its size; a device of square
// textures only gets both sides the longer one, or the image would be cut into
// tiles the model coordinates cannot span. -1 (the image kept) when the new
// image cannot be made.
int StretchToTextureSize(BASEIMAGE* image) {
    int width = TextureSide(image->width), height = TextureSide(image->height);
    if (DeviceSquareTexturesOnly()) width = height = width > height ? width : height;
    if (width == image->width && height == image->height) return 0;
    BASEIMAGE stretched;
    if (CreateBaseImageWithFormat(width, height, &image->format, &stretched) != 0) return -1;
    if (CopyBaseImageRect(0, 0, image->width, image->height, image, 0, 0, width, height, &stretched, 1) != 0) {
        FreeBaseImage(&stretched);
        return -1;
    }
    FreeBaseImage(image);
    *image = stretched;
    return 0;
}

// The height map's red channel turned into a normal map (slopes scaled by bumpScale).
int MakeNormalMap(BASEIMAGE* heightMap, float bumpScale, BASEIMAGE* out) {
    const float s = bumpScale < 1e-6f ? 1e-6f : bumpScale;
    const int w = heightMap->width, h = heightMap->height;
    if (CreateXRGB8BaseImage(w, h, out) != 0) return -1;
    auto red = [heightMap](int x, int y) {
        int r = 0;
        GetBaseImagePixel(heightMap, x, y, &r, nullptr, nullptr, nullptr);
        return float(r);
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float h0 = red(x, y);
            const float dx = (red(x + 1 == w ? 0 : x + 1, y) - h0) / 255.0f;
            const float dy = (red(x, y + 1 == h ? 0 : y + 1) - h0) / 255.0f;
            Vec3 n;
            Vec3NormalizeXYZ(&n, -dx * s, -dy * s, s * s);
            SetBaseImagePixel(out, x, y, FloatToIntTruncate((n.x + 1.0f) * 127.5f),
                              FloatToIntTruncate((n.y + 1.0f) * 127.5f), FloatToIntTruncate((n.z + 1.0f) * 127.5f), 0);
        }
    }
    return 0;
}

bool HasTranslucentPixel(BASEIMAGE* image) {
    if (image->format.alphaWidth == 0) return false;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            int alpha = 255;
            GetBaseImagePixel(image, x, y, nullptr, nullptr, nullptr, &alpha);
            if (alpha != 255) return true;
        }
    }
    return false;
}

// A tracked copy of path made relative to the model folder (the path itself
// when it cannot be made relative); null when the heap fails.
char* CopyRelativePath(const char* path, const char* modelFolder) {
    char relative[kModelPathAreaBytes] = "";
    if (path[0] && MakeRelativePath(path, modelFolder, relative, sizeof relative) != 0 &&
        StrCopy(relative, sizeof relative, path) != 0)
        relative[0] = 0;
    const size_t length = std::strlen(relative);
    auto* copy = static_cast<char*>(TrackedAlloc(length + 1, __FILE__, __LINE__));
    if (copy) std::memcpy(copy, relative, length + 1);
    return copy;
}

bool CanOpen(const char* path) {
    FileAccessHandle file = FileAccessOpen(path, 0, 1, 0);
    if (!file) return false;
    FileAccessClose(file);
    return true;
}

// Where a texture file is. The path as the model names it (made full against the
// model's folder, its folder part kept) comes first, so that an unrelated file of the
// same bare name elsewhere is never taken while the named one exists. Only when it is
// missing: the bare name in the model's folder, then in the current folder (what
// older exporters' absolute paths from another machine lead to), each logged. When
// none opens, the path as named (its read then fails and the stand-in is drawn).
void FindTextureFile(const char* path, const char* modelFolder, char* out, size_t outSize) {
    if (StrCopy(out, outSize, path) != 0) out[0] = 0;
    if (!path[0] || CanOpen(path)) return;
    char bare[kModelPathAreaBytes], inFolder[kModelPathAreaBytes];
    if (SplitDirAndFileName(path, bare, sizeof bare, nullptr, 0) != 0 || !bare[0] || StrCmp(bare, path) == 0) return;
    if (modelFolder && MakeFullPath(bare, inFolder, sizeof inFolder, modelFolder) == 0 && StrCmp(inFolder, path) != 0 &&
        CanOpen(inFolder)) {
        LogPrintf("Load Texture : テクスチャファイル %s が無いため、モデルのフォルダの %s を使います\n", path, inFolder);
        StrCopy(out, outSize, inFolder);
        return;
    }
    if (CanOpen(bare)) {
        LogPrintf("Load Texture : テクスチャファイル %s が無いため、カレントフォルダの %s を使います\n", path, bare);
        StrCopy(out, outSize, bare);
    }
}

// The file whole, or a copy of the built-in fallback image when it cannot be read.
bool ReadTextureFile(const char* path, const char* failMessage, void** image, int* size) {
    if (LoadModelFileToMemory(path, image, size) == 0) return true;
    LogPrintf(failMessage, path);
    const DefaultTextureImage& fallback = GetDefaultTextureImage(0);
    *image = TrackedAlloc(fallback.size, __FILE__, __LINE__);
    if (!*image) {
        LogAdd("Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました");
        return false;
    }
    std::memcpy(*image, fallback.bytes, fallback.size);
    *size = int(fallback.size);
    return true;
}

}  // namespace

int LoadModelTextureImages(BASEIMAGE* colorImage, BASEIMAGE* alphaImage, const void* colorFile, int colorSize,
                           const void* alphaFile, int alphaSize, int normalMap, float bumpScale) {
    bool haveColor = false, haveAlpha = false;
    if (colorFile) {
        if (LoadImageConverted(nullptr, colorFile, uint32_t(colorSize), 1, colorImage, 0) != 0) return -1;
        haveColor = true;
    }
    if (alphaFile) {
        if (LoadImageConverted(nullptr, alphaFile, uint32_t(alphaSize), 1, alphaImage, 0) != 0) {
            if (haveColor) FreeBaseImage(colorImage);
            return -1;
        }
        haveAlpha = true;
    }
    if (!haveColor) {
        if (!haveAlpha || CreateXRGB8BaseImage(alphaImage->width, alphaImage->height, colorImage) != 0) {
            if (haveAlpha) FreeBaseImage(alphaImage);
            return -1;
        }
        std::memset(colorImage->pixels, 0xFF, size_t(colorImage->pitch) * size_t(colorImage->height));
    }
    auto fail = [&]() {
        FreeBaseImage(colorImage);
        if (haveAlpha) FreeBaseImage(alphaImage);
        return -1;
    };
    if (normalMap) {
        BASEIMAGE normals;
        if (MakeNormalMap(colorImage, bumpScale, &normals) != 0) return fail();
        FreeBaseImage(colorImage);
        *colorImage = normals;
    }
    if (haveColor && StretchToTextureSize(colorImage) != 0) return fail();
    if (haveAlpha && StretchToTextureSize(alphaImage) != 0) return fail();
    return 0;
}

int LoadModelTexture(void** colorFile, int* colorSize, void** alphaFile, int* alphaSize, int* graph,
                     int* transparent, char** colorPathCopy, char** alphaPathCopy, const char* colorPath,
                     const char* alphaPath, const char* modelFolder, int normalMap, float bumpScale) {
    if (colorFile) *colorFile = nullptr;
    if (colorSize) *colorSize = 0;
    if (alphaFile) *alphaFile = nullptr;
    if (alphaSize) *alphaSize = 0;
    if (graph) *graph = -1;
    if (transparent) *transparent = 0;
    if (colorPathCopy) *colorPathCopy = nullptr;
    if (alphaPathCopy) *alphaPathCopy = nullptr;

    char* colorCopy = nullptr;
    char* alphaCopy = nullptr;
    void* colorBytes = nullptr;
    void* alphaBytes = nullptr;
    int colorBytesSize = 0, alphaBytesSize = 0;
    int handle = -1;
    auto fail = [&]() {
        TrackedFree(colorCopy);
        TrackedFree(alphaCopy);
        TrackedFree(colorBytes);
        TrackedFree(alphaBytes);
        if (handle >= 0) FreeGraph(handle);
        return -1;
    };

    char colorFound[kModelPathAreaBytes], alphaFound[kModelPathAreaBytes];
    if (colorPath) FindTextureFile(colorPath, modelFolder, colorFound, sizeof colorFound), colorPath = colorFound;
    if (alphaPath) FindTextureFile(alphaPath, modelFolder, alphaFound, sizeof alphaFound), alphaPath = alphaFound;
    if (colorPath && colorPathCopy && !(colorCopy = CopyRelativePath(colorPath, modelFolder))) {
        LogAdd("Load Texture Error : テクスチャ用のカラー画像ファイルパスを保存するメモリ領域の確保に失敗しました\n");
        return fail();
    }
    if (alphaPath && alphaPathCopy && !(alphaCopy = CopyRelativePath(alphaPath, modelFolder))) {
        LogAdd("Load Texture Error : テクスチャ用のアルファ画像ファイルパスを保存するメモリ領域の確保に失敗しました\n");
        return fail();
    }
    if (StartedScreenBitDepth() == 0) {
        // No screen, so no graphic (a tool packing models without a display): the
        // names are what a model file stores of its textures.
        if (colorPathCopy) *colorPathCopy = colorCopy;
        if (alphaPathCopy) *alphaPathCopy = alphaCopy;
        return 0;
    }
    if (colorPath && !ReadTextureFile(colorPath, "Load Texture Error : カラーチャンネル画像ファイル %s の読み込みに失敗しました",
                                      &colorBytes, &colorBytesSize))
        return fail();
    if (alphaPath && !ReadTextureFile(alphaPath,
                                      "Load Texture Error : アルファチャンネル用テクスチャファイル %s の読み込みに失敗しました",
                                      &alphaBytes, &alphaBytesSize))
        return fail();

    BASEIMAGE colorImage{}, alphaImage{};
    if (LoadModelTextureImages(&colorImage, &alphaImage, colorBytes, colorBytesSize, alphaBytes, alphaBytesSize,
                               normalMap, bumpScale) != 0) {
        LogAdd("Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました\n");
        return fail();
    }
    SetMipmapLevels(1, -1);
    const int keyed = UserGraphCreateSettings().noTransAtCreate ? 0 : 1;
    SetCreateWithTransparentColor(0);
    // One texture of the image's own size: the model's coordinates span it whole.
    GraphCreateSettings settings = UserGraphCreateSettings();
    settings.exactTextures = 1;
    handle = MakeGraphFromImageWith(settings, &colorImage, alphaBytes ? &alphaImage : nullptr, 1, 0, 1);
    SetCreateWithTransparentColor(keyed);
    SetMipmapLevels(0, -1);
    const int isTransparent = alphaBytes ? 1 : HasTranslucentPixel(&colorImage) ? 1
                                                                                : 0;
    FreeBaseImage(&colorImage);
    if (alphaBytes) FreeBaseImage(&alphaImage);
    if (handle < 0) return fail();

    if (transparent) *transparent = isTransparent;
    if (graph) *graph = handle;
    if (colorFile)
        *colorFile = colorBytes;
    else
        TrackedFree(colorBytes);
    if (colorSize) *colorSize = colorBytesSize;
    if (alphaFile)
        *alphaFile = alphaBytes;
    else
        TrackedFree(alphaBytes);
    if (alphaSize) *alphaSize = alphaBytesSize;
    if (colorPathCopy) *colorPathCopy = colorCopy;
    if (alphaPathCopy) *alphaPathCopy = alphaCopy;
    return 0;
}

namespace {

void RewriteTexture(const void* colorFile, int colorSize, const void* alphaFile, int alphaSize, int normalMap,
                    float bumpScale, int graph) {
    if (graph < 0) return;
    BASEIMAGE colorImage{}, alphaImage{};
    if (LoadModelTextureImages(&colorImage, &alphaImage, colorFile, colorSize, alphaFile, alphaSize, normalMap,
                               bumpScale) != 0)
        return;
    RewriteGraphFromImage(&colorImage, alphaFile ? &alphaImage : nullptr, graph, 1, 0, 1);
    FreeBaseImage(&colorImage);
    if (alphaFile) FreeBaseImage(&alphaImage);
}

int RestoreBaseTextures(ModelBaseRecord* base, void*) {
    for (int i = 0; i < base->textureCount; ++i) {
        const ModelBaseTexture& t = base->textures[i];
        RewriteTexture(t.colorFileImage, t.colorFileSize, t.alphaFileImage, t.alphaFileSize, t.normalMap, t.bumpScale,
                       t.graph);
    }
    return 0;
}

int RestoreModelOwnTextures(ModelHandleRecord* model, int, void*) {
    for (int i = 0; i < model->base->textureCount; ++i) {
        const ModelTextureState& t = model->textures[i];
        if (!t.inUse) continue;
        RewriteTexture(t.colorFileImage, t.colorFileSize, t.alphaFileImage, t.alphaFileSize, t.normalMap, t.bumpScale,
                       t.graph);
    }
    return 0;
}

}  // namespace

int RestoreModelTextures() {
    for (int i = 0; i < kDefaultTextureCount; ++i) {
        const int graph = GetDefaultTextureGraph(i);
        const DefaultTextureImage& image = GetDefaultTextureImage(i);
        if (graph >= 0) RewriteGraphFromMemory(image.bytes, image.size, graph, nullptr, 0, 1, 0);
    }
    ForEachModelBase(RestoreBaseTextures, nullptr);
    ForEachModel(RestoreModelOwnTextures, nullptr);
    return 0;
}

}  // namespace pusher_engine
