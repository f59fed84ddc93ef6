// mask_screen_win.cpp - the mask screen on the Direct3D device: a
// render-target texture that draws go into, and the mask as the alpha of a
// second texture that gates the copy back.
#include <windows.h>
#include <d3d9.h>

#include <cstring>

#include "engine/core/fatal_exit.h"
#include "engine/core/window_link.h"
#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/graphics/win/d3d_objects.h"

namespace pusher_engine {

namespace {

// The pointers start out null. The two textures and the surface each hold a reference that
// MaskDeviceRelease gives back, and screenSurface is the top level of screenTexture.
struct MaskDevice {
    IDirect3DTexture9* maskTexture;    // the mask bytes as alpha
    IDirect3DTexture9* screenTexture;  // what draws go into while the mask is in effect
    IDirect3DSurface9* screenSurface;
    // Borrowed from DrawTargetSurface, so it is cleared but not released here.
    IDirect3DSurface9* savedTarget;  // the draw target the mask screen stands in for
};
MaskDevice g_mask;

template <typename T>
void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Asks for the format as a texture beside the current back buffer format, so that format must
// already be known. Without a Direct3D object the answer is no.
bool Usable(D3DFORMAT format, DWORD usage) {
    return g_renderer.d3d.d3d && SUCCEEDED(g_renderer.d3d.d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g_renderer.d3d.backBufferFormat,
                                                                                 usage, D3DRTYPE_TEXTURE, format));
}

// Setting a render target in Direct3D 9 resets the viewport and scissor to the whole surface, so
// this follows each target change in the functions below.
void ReapplyArea() {
    const IntRect& a = g_renderer.drawSettings.drawArea;
    SetViewportFromRect(a.left, a.top, a.right, a.bottom);
    SetScissorRectState(&a);
}

}  // namespace

// Builds only what is missing, so a repeated call keeps the existing textures with their size and
// contents. A new size takes effect only after MaskDeviceRelease.
int MaskDeviceBuild(int textureWidth, int textureHeight, int screenWidth, int screenHeight) {
    if (!g_renderer.d3d.device) return -1;
    if (!g_mask.maskTexture) {
        // One byte per pixel is preferred, and four bytes serve otherwise; both formats carry the
        // alpha that MaskDeviceApply tests.
        D3DFORMAT alpha = Usable(D3DFMT_A8, 0) ? D3DFMT_A8 : Usable(D3DFMT_A8R8G8B8, 0) ? D3DFMT_A8R8G8B8
                                                                                        : D3DFMT_UNKNOWN;
        if (alpha == D3DFMT_UNKNOWN) AbortWithLog("マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
        if (FAILED(g_renderer.d3d.device->CreateTexture(UINT(textureWidth), UINT(textureHeight), 1, 0, alpha, D3DPOOL_MANAGED,
                                                        &g_mask.maskTexture, nullptr)))
            AbortWithLog("マスク用イメージテクスチャの作成に失敗しました");
        D3DLOCKED_RECT locked{};
        RECT area{0, 0, screenWidth, screenHeight};
        if (SUCCEEDED(g_mask.maskTexture->LockRect(0, &locked, &area, 0))) {
            int bytes = alpha == D3DFMT_A8 ? 1 : 4;
            // Cleared row by row, because the pitch can be wider than the row. A 640 pixel row
            // takes 640 bytes in A8 and 2560 in A8R8G8B8.
            for (int y = 0; y < screenHeight; ++y)
                std::memset(static_cast<uint8_t*>(locked.pBits) + int64_t(y) * locked.Pitch, 0, size_t(screenWidth) * bytes);
            g_mask.maskTexture->UnlockRect(0);
        }
    }
    if (!g_mask.screenTexture) {
        if (!Usable(g_renderer.d3d.backBufferFormat, D3DUSAGE_RENDERTARGET))
            AbortWithLog("マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
        // Render targets have to live in the default pool, which is lost on a device reset, unlike
        // the managed mask texture above.
        if (FAILED(g_renderer.d3d.device->CreateTexture(UINT(textureWidth), UINT(textureHeight), 1, D3DUSAGE_RENDERTARGET,
                                                        g_renderer.d3d.backBufferFormat, D3DPOOL_DEFAULT, &g_mask.screenTexture, nullptr)))
            AbortWithLog("マスク用スクリーンテクスチャの作成に失敗しました");
        g_mask.screenTexture->GetSurfaceLevel(0, &g_mask.screenSurface);
    }
    return 0;
}

void MaskDeviceRelease() {
    Release(g_mask.maskTexture);
    Release(g_mask.screenSurface);
    Release(g_mask.screenTexture);
    g_mask.savedTarget = nullptr;
}

// The waiting vertices are drawn before the switch, so they land on the target they were meant
// for. Without a mask surface the normal target is bound even when inEffect is set.
int MaskDeviceRedirect(int inEffect) {
    if (!g_renderer.d3d.device) return -1;
    RenderVertexBatch();
    int width = 0, height = 0;
    IDirect3DSurface9* target = DrawTargetSurface(&width, &height);
    if (inEffect && g_mask.screenSurface) {
        g_mask.savedTarget = target;
        SetRenderTargetSurface(g_mask.screenSurface, g_renderer.maskScreen.textureWidth, g_renderer.maskScreen.textureHeight);
    } else {
        g_mask.savedTarget = nullptr;
        SetRenderTargetSurface(target, width, height);
    }
    ReapplyArea();
    return 0;
}

// Copies the current picture into the mask screen, so later draws go on top of it. The same
// rectangle on both sides means no scaling, and the flush first brings pending draws into the
// copy.
int MaskDevicePrepare(const IntRect& rect) {
    if (!g_renderer.d3d.device || !g_mask.screenSurface) return -1;
    RenderVertexBatch();
    g_mask.savedTarget = DrawTargetSurface(nullptr, nullptr);
    RECT r{rect.left, rect.top, rect.right, rect.bottom};
    g_renderer.d3d.device->StretchRect(g_mask.savedTarget, &r, g_mask.screenSurface, &r, D3DTEXF_NONE);
    return 0;
}

// Binds the real target, draws the mask screen over it through the mask, then binds the mask
// screen again so that drawing goes on there.
int MaskDeviceApply(const IntRect& rect, int reverse) {
    DeviceCalls* device = GetDeviceCalls();
    if (!g_renderer.d3d.device || !device || !g_mask.screenSurface) return -1;
    RenderVertexBatch();
    int width = 0, height = 0;
    IDirect3DSurface9* target = DrawTargetSurface(&width, &height);
    SetRenderTargetSurface(target, width, height);
    ReapplyArea();

    BlendStateRecord record{};
    // The alpha test does the masking: with a reference of 0, pixels whose mask is 0 are copied,
    // and with reverse those that are not 0. A newly built mask is all 0, so it lets the whole
    // rectangle through unless reverse is set.
    record.alphaTestEnable = 1;
    record.alphaRef = 0;
    record.alphaFunc = reverse ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL;
    record.alphaBlendEnable = 0;
    record.textureFactor = 0xFFFFFFFF;
    record.srcBlend = record.destBlend = record.blendOp = -1;
    record.stageCount = 3;
    auto stage = [](IDirect3DBaseTexture9* texture, uint16_t colorOp, uint16_t colorArg, uint16_t alphaOp,
                    uint16_t alphaArg) {
        BlendStageRecord s{};
        s.texture = reinterpret_cast<uintptr_t>(texture);
        // Both textures have the same size, so one set of coordinates serves both stages.
        s.texCoordIndex = 0;
        s.colorOp = colorOp;
        s.colorArg1 = colorArg;
        s.colorArg2 = 0xFFFF;
        s.alphaOp = alphaOp;
        s.alphaArg1 = alphaArg;
        s.alphaArg2 = 0xFFFF;
        return s;
    };
    // Stage 0 takes the colour from the mask screen, stage 1 passes it on and takes alpha from the
    // mask, and stage 2 ends the chain.
    record.stages[0] = stage(g_mask.screenTexture, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_CURRENT);
    record.stages[1] = stage(g_mask.maskTexture, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
    record.stages[2] = stage(nullptr, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTOP_DISABLE, D3DTA_TEXTURE);
    record.stages[2].colorArg2 = record.stages[2].alphaArg2 = D3DTA_DIFFUSE;
    SetDeviceBlendState(&record, 0, 0);
    // Point sampling keeps the mask bytes exact; a blend with a neighbour could turn a 0 into
    // another value and change the test at the edges.
    SetTextureFilter(0, 16, D3DTEXF_POINT);
    SetTextureFilter(0, 17, D3DTEXF_POINT);
    SetTextureFilter(1, 16, D3DTEXF_POINT);
    SetTextureFilter(1, 17, D3DTEXF_POINT);

    float tw = float(g_renderer.maskScreen.textureWidth), th = float(g_renderer.maskScreen.textureHeight);
    float l = float(rect.left), t = float(rect.top), r = float(rect.right), b = float(rect.bottom);
    // Direct3D 9 puts pixel centres on whole coordinates, so the half pixel shift lines texels up
    // with pixels. Texture coordinates divide by the texture size, not the screen size: a right
    // edge of 640 in a 1024 wide texture gives x 639.5 and u 0.625.
    Vertex2DTex quad[4] = {
        {l - 0.5f, t - 0.5f, 0, 1, 0xFFFFFFFF, l / tw, t / th},
        {r - 0.5f, t - 0.5f, 0, 1, 0xFFFFFFFF, r / tw, t / th},
        {l - 0.5f, b - 0.5f, 0, 1, 0xFFFFFFFF, l / tw, b / th},
        {r - 0.5f, b - 0.5f, 0, 1, 0xFFFFFFFF, r / tw, b / th},
    };
    BeginDeviceScene();
    SetFVFCached(d3d::kFvfXyzRhw | d3d::kFvfDiffuse | d3d::kFvfTex1);
    SendLightConstantsIfDirty();
    device->DrawPrimitiveUP(d3d::kPtTriangleStrip, 2, quad, sizeof(Vertex2DTex));
    // The 2D draws rebuild their own state; the filter follows the settings again.
    g_renderer.stateCache.drawFilterMode = -1;
    SetRenderTargetSurface(g_mask.screenSurface, g_renderer.maskScreen.textureWidth, g_renderer.maskScreen.textureHeight);
    ReapplyArea();
    return 0;
}

}  // namespace pusher_engine
