// graphics_services.cpp - clearing and reading back the draw target, and the
// device's dialog-box mode.
#include <windows.h>

#include <cstring>

#include "engine/core/log.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/graphics/win/d3d_objects.h"
#include "engine/image/base_image.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// The memory image the software renderer draws into for the draw screen.
MEMIMG* SoftwareTarget() {
    if (GraphicHandleRecord* graph = GetGraphData(g_renderer.graphicsSettings.drawScreen)) return &graph->view;
    return &g_renderer.softScreen.screen;
}

// Gives the bounds against which LockDrawTarget checks its rectangle.
void TargetSize(int* width, int* height) {
    if (GraphicHandleRecord* graph = GetGraphData(g_renderer.graphicsSettings.drawScreen)) {
        *width = graph->width;
        *height = graph->height;
    } else {
        GetScreenModeSize(width, height);
    }
}

// Accepts null and clears the caller's pointer, so a second call does nothing.
void Release(IDirect3DSurface9*& surface) {
    if (surface) surface->Release();
    surface = nullptr;
}

// A copy of the rectangle in system memory, locked (for surfaces that cannot be locked).
bool LockThroughCopy(IDirect3DSurface9* surface, const RECT& rect, D3DLOCKED_RECT* locked) {
    // Goes in two steps because GetRenderTargetData copies only whole surfaces of equal size and
    // format. The rectangle is first cut out into a temporary render target of its own size, then
    // brought to system memory; a 100x50 rectangle moves 100x50 pixels, not the full screen.
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    UINT width = UINT(rect.right - rect.left), height = UINT(rect.bottom - rect.top);
    IDirect3DSurface9* target = nullptr;
    if (FAILED(g_renderer.d3d.device->CreateRenderTarget(width, height, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                                         nullptr))) {
        LogAdd("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
        return false;
    }
    IDirect3DSurface9* copy = nullptr;
    if (FAILED(g_renderer.d3d.device->CreateOffscreenPlainSurface(width, height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                                  nullptr))) {
        Release(target);
        LogAdd("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
        return false;
    }
    bool ok = SUCCEEDED(g_renderer.d3d.device->StretchRect(surface, &rect, target, nullptr, D3DTEXF_NONE)) &&
              SUCCEEDED(g_renderer.d3d.device->GetRenderTargetData(target, copy)) &&
              SUCCEEDED(copy->LockRect(locked, nullptr, D3DLOCK_READONLY));
    // The temporary target is finished with on success and failure alike.
    Release(target);
    if (!ok) {
        Release(copy);
        return false;
    }
    // Ownership passes to the renderer; UnlockDrawTarget unlocks and releases the copy.
    g_renderer.d3d.lockCopy = copy;
    return true;
}

}  // namespace

}  // namespace pusher_engine

// Clears the complete target whatever the draw area is, and returns 0 even if there was nothing to
// clear.
int ClearDrawTarget() {
    // Dropping the top byte makes the device fill use alpha 0, while the software path passes 255
    // explicitly.
    uint32_t bg = g_renderer.graphicsSettings.backgroundColor & 0x00FFFFFF;
    if (!g_renderer.screen.direct3D) {
        MEMIMG* target = SoftwareTarget();
        if (!CheckValidMemImg(target)) return 0;
        FillMemImgRect(target, nullptr,
                       GetColorInFormat(target->base->format, int(bg >> 16), int(bg >> 8 & 0xFF), int(bg & 0xFF), 255));
        return 0;
    }
    if (!g_renderer.d3d.device) return 0;
    // Vertices still in the batch would otherwise be drawn after the clear and show up on the
    // empty target.
    RenderVertexBatch();
    EndDeviceScene();
    int width = 0, height = 0;
    IDirect3DSurface9* surface = DrawTargetSurface(&width, &height);
    if (surface) g_renderer.d3d.device->ColorFill(surface, nullptr, bg);
    if (g_renderer.d3d.depthBuffer) {
        const IntRect& area = g_renderer.drawSettings.drawArea;
        // Clear is limited to the viewport, unlike ColorFill, so the viewport is opened to the
        // full target for the depth buffer and then put back to the draw area.
        SetViewportFromRect(0, 0, width, height);
        g_renderer.d3d.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        SetViewportFromRect(area.left, area.top, area.right, area.bottom);
    }
    return 0;
}

namespace pusher_engine {

// Gives a read-only view of the rectangle, with image pointing at borrowed pixels that the caller
// must not free. Only one lock can exist at a time, and each success needs an UnlockDrawTarget
// before the next.
int LockDrawTarget(const IntRect* rect, BASEIMAGE* image) {
    if (!g_renderer.screen.started || !rect || !image || g_renderer.d3d.locked) return -1;
    RenderVertexBatch();
    EndDeviceScene();
    int width = 0, height = 0;
    TargetSize(&width, &height);
    if (rect->left < 0 || rect->left >= rect->right || rect->right > width || rect->top < 0 ||
        rect->top >= rect->bottom || rect->bottom > height)
        return -1;

    std::memset(image, 0, sizeof *image);
    image->width = rect->right - rect->left;
    image->height = rect->bottom - rect->top;
    if (!g_renderer.screen.direct3D) {
        MEMIMG* target = SoftwareTarget();
        if (!CheckValidMemImg(target)) return -1;
        const ColorFormatData* format = target->base->format;
        image->format = *format;
        image->pitch = target->base->pitch;
        // The pointer is moved to the rectangle's corner: left 10, top 2 with a pitch of 2560 and
        // 4 bytes per pixel is 5160 bytes in. The pitch stays that of the whole image.
        image->pixels = static_cast<uint8_t*>(target->pixels) + int64_t(rect->top) * image->pitch +
                        int64_t(rect->left) * format->bytesPerPixel;
        g_renderer.d3d.locked = 1;
        return 0;
    }

    if (!g_renderer.d3d.device) return -1;
    IDirect3DSurface9* surface = DrawTargetSurface(nullptr, nullptr);
    if (!surface) return -1;
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    const ColorFormatData* format = GetColorFormatData(desc.Format);
    if (!format) return -1;
    RECT area{rect->left, rect->top, rect->right, rect->bottom};
    D3DLOCKED_RECT locked{};
    // The direct lock is tried first because it needs no copy. Either way the returned pointer
    // begins at the rectangle's corner, so callers need not know which was used.
    if (SUCCEEDED(surface->LockRect(&locked, &area, D3DLOCK_READONLY))) {
        g_renderer.d3d.lockedSurface = surface;
    } else if (!LockThroughCopy(surface, area, &locked)) {
        return -1;
    }
    image->format = *format;
    image->pitch = locked.Pitch;
    image->pixels = locked.pBits;
    // Set only once everything has succeeded, so a failed attempt does not block later locks.
    g_renderer.d3d.locked = 1;
    return 0;
}

// Tells by the stored pointers which kind of lock to undo; a software lock has neither and only
// clears the flag. Pixels obtained from the lock are invalid afterwards.
int UnlockDrawTarget() {
    if (g_renderer.d3d.lockCopy) {
        g_renderer.d3d.lockCopy->UnlockRect();
        Release(g_renderer.d3d.lockCopy);
    } else if (g_renderer.d3d.lockedSurface) {
        g_renderer.d3d.lockedSurface->UnlockRect();
    }
    // The surface is only forgotten, not released, since DrawTargetSurface added no reference.
    g_renderer.d3d.lockedSurface = nullptr;
    g_renderer.d3d.locked = 0;
    return 0;
}

int SetDeviceDialogBoxMode(int flag) {
    if (!g_renderer.screen.direct3D || !g_renderer.d3d.device) return 0;
    // The mode is switched off first in both cases, so turning it on starts from the off state.
    g_renderer.d3d.device->SetDialogBoxMode(FALSE);
    if (flag) g_renderer.d3d.device->SetDialogBoxMode(TRUE);
    return 0;
}

// Unlike SetDeviceDialogBoxMode, this closes an open scene first and sets the requested mode in a
// single call.
int SetDialogBoxModeEndScene(int flag) {
    if (!g_renderer.d3d.device) return 0;
    EndDeviceScene();
    g_renderer.d3d.device->SetDialogBoxMode(flag ? TRUE : FALSE);
    return 0;
}

}  // namespace pusher_engine
