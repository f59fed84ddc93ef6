// present.cpp - showing the frame: the swap chain on the Direct3D path, GDI
// for the software screen; scaled to the window, or a 320 x 240 picture doubled.
#include <windows.h>

#include "engine/core/fatal_exit.h"
#include "engine/core/platform.h"
#include "engine/core/window_link.h"
#include "engine/core/log.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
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

// Brings the finished picture to the window and remembers when that last worked. PresentFrame
// draws the overlay, works out source and destination rectangles, then takes the GDI path or the
// device path. Both end in NoteFrameShown, whose time stamp GetMillisecondsSinceFrameShown reads.
// On the device path CopyBackBufferToSubBackBuffer moves screen drawing to a second surface, and
// once that surface exists PresentDevice copies it to the back buffer before presenting.
bool g_frameShown = false;
uint32_t g_frameShownTime = 0;

// Hands the result through so that callers can return it directly; a failed present leaves the
// earlier time in place.
int NoteFrameShown(int result) {
    if (result == 0) {
        g_frameShown = true;
        g_frameShownTime = PlatformMilliCount();
    }
    return result;
}

struct FrameRects {
    RECT source;
    RECT dest;
    bool doubling;
};

FrameRects PresentRects() {
    FrameRects r;
    ScreenMode m = EffectiveScreenMode();
    // Doubling needs an effective mode of exactly 640 x 480: the upper left 320 x 240 pixels are
    // then the source and fill the whole mode size in a window.
    r.doubling = (g_renderer.graphicsSettings.emulate320 || g_renderer.screen.emulate320) && m.width == 640 && m.height == 480;
    r.source = RECT{0, 0, r.doubling ? 320 : m.width, r.doubling ? 240 : m.height};
    if (!GetWindowLink().windowMode()) {
        r.dest = r.source;
    } else if (r.doubling) {
        r.dest = RECT{0, 0, m.width, m.height};
    } else {
        double sx = 1.0, sy = 1.0;
        GetWindowLink().windowScale(&sx, &sy);
        // A 800 x 600 mode at a window scale of 1.25 gives a destination of 1000 x 750; fractions
        // are cut off.
        r.dest = RECT{0, 0, DoubleToIntTruncate(m.width * sx), DoubleToIntTruncate(m.height * sy)};
    }
    return r;
}

// The software screen to the window through GDI.
int PresentSoftwareScreen(const FrameRects& r) {
    MEMIMG& screen = g_renderer.softScreen.screen;
    // Without a usable screen image there is nothing to show: this counts as success, but the
    // frame time is not updated.
    if (!CheckValidMemImg(&screen)) return 0;
    if (!g_renderer.graphicsSettings.noVSyncWait) WaitVSync();
    const ColorFormatData* format = screen.base->format;
    // BI_BITFIELDS expects three channel masks right after the header, and BITMAPINFO itself has
    // room for one colour entry only, hence this larger struct.
    struct {
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } info{};
    int width = int(screen.width), height = int(screen.height);
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    // The store's rows may be longer than the screen: the bitmap is as wide as a row.
    info.header.biWidth = screen.base->pitch / format->bytesPerPixel;
    // A negative height tells GDI that the first row in memory is the top one.
    info.header.biHeight = -height;
    info.header.biPlanes = 1;
    info.header.biBitCount = WORD(format->bytesPerPixel * 8);
    info.header.biCompression = BI_BITFIELDS;
    info.masks[0] = format->redMask;
    info.masks[1] = format->greenMask;
    info.masks[2] = format->blueMask;
    auto* bitmap = reinterpret_cast<BITMAPINFO*>(&info);

    HWND window = MainWindow();
    HDC dc = GetDC(window);
    if (!dc) return -1;
    int destWidth = r.dest.right - r.dest.left, destHeight = r.dest.bottom - r.dest.top;
    if (!r.doubling && destWidth == width && destHeight == height) {
        SetDIBitsToDevice(dc, 0, 0, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), screen.pixels, bitmap,
                          DIB_RGB_COLORS);
    } else {
        // A top-down bitmap's source rows count from its bottom.
        int sourceWidth = r.doubling ? 320 : width, sourceHeight = r.doubling ? 240 : height;
        int y0 = r.doubling ? height - 240 : 0;
        // This mode drops or repeats pixels instead of combining them, so colours stay unmixed.
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, 0, 0, destWidth, destHeight, 0, y0, sourceWidth, sourceHeight, screen.pixels, bitmap,
                      DIB_RGB_COLORS, SRCCOPY);
    }
    ReleaseDC(window, dc);
    return NoteFrameShown(0);
}

int PresentDevice(const FrameRects& r) {
    // Pending vertices belong to this frame, so they are drawn before the scene is closed, and the
    // scene is closed before the surface copies and Present.
    RenderVertexBatch();
    EndDeviceScene();
    // StretchRect cannot enlarge a surface onto itself, so doubling needs the sub back buffer as a
    // separate source. Once it exists this call returns 0 at once.
    if (r.doubling && CopyBackBufferToSubBackBuffer() != 0) return -1;
    IDirect3DDevice9* device = g_renderer.d3d.device;
    if (g_renderer.d3d.subBackBuffer) {
        HRESULT hr;
        if (!r.doubling) {
            hr = device->StretchRect(g_renderer.d3d.subBackBuffer, nullptr, g_renderer.d3d.backBuffer, nullptr, D3DTEXF_NONE);
        } else {
            RECT dest{0, 0, 640, 480};
            // Point sampling is asked for first to keep the doubled pixels sharp; if the device
            // refuses, the same copy is tried without naming a filter.
            hr = device->StretchRect(g_renderer.d3d.subBackBuffer, &r.source, g_renderer.d3d.backBuffer, &dest, D3DTEXF_POINT);
            if (FAILED(hr))
                hr = device->StretchRect(g_renderer.d3d.subBackBuffer, &r.source, g_renderer.d3d.backBuffer, &dest, D3DTEXF_NONE);
        }
        if (FAILED(hr)) return -1;
    }
    HRESULT hr;
    // Only an undoubled window leaves the scaling to Present. A doubled picture already fills the
    // back buffer, so the whole buffer is shown.
    if (GetWindowLink().windowMode() && !r.doubling)
        hr = g_renderer.d3d.swapChain->Present(&r.source, &r.dest, MainWindow(), nullptr, 0);
    else
        hr = g_renderer.d3d.swapChain->Present(nullptr, nullptr, MainWindow(), nullptr, 0);
    return NoteFrameShown(FAILED(hr) ? -1 : 0);
}

}  // namespace

namespace {
int (*g_overlay)() = nullptr;

// The on-screen log over the whole screen, unblended, at full brightness.
void DrawOverlay() {
    if (!g_overlay || !GetOnScreenLogFlag()) return;
    // The settings the overlay changes are saved here and put back after it, so the program's own
    // drawing goes on with its clip area, blending and brightness.
    IntRect area = g_renderer.drawSettings.drawArea;
    int mode = g_renderer.drawSettings.blendMode, param = g_renderer.drawSettings.blendParam;
    uint32_t bright = g_renderer.drawSettings.drawBrightness;
    SetDrawClipRect(0, 0, g_renderer.screen.mode.width, g_renderer.screen.mode.height);
    SetBlendMode(0, 0);
    SetDrawBrightness(255, 255, 255);
    g_overlay();
    SetDrawClipRect(area.left, area.top, area.right, area.bottom);
    SetBlendMode(mode, param);
    SetDrawBrightnessColor(bright);
}
}  // namespace

void SetPresentOverlay(int (*draw)()) { g_overlay = draw; }

}  // namespace pusher_engine

int PresentFrame() {
    if (!GetWindowLink().engineInitialized() || GetWindowLink().engineEnding() || !g_renderer.screen.started) return -1;
    // The overlay comes before either path runs so that it is part of the frame being shown.
    DrawOverlay();
    FrameRects rects = PresentRects();
    if (!g_renderer.screen.direct3D) return PresentSoftwareScreen(rects);
    if (!g_renderer.d3d.device || !g_renderer.d3d.swapChain) return -1;
    return PresentDevice(rects);
}

namespace pusher_engine {

int RedrawScreen() {
    // Present may leave the back buffer's contents undefined; a copy in the sub back buffer lets
    // the picture outlive it.
    if (g_renderer.screen.direct3D && !GetWindowLink().windowMode()) CopyBackBufferToSubBackBuffer();
    return PresentFrame();
}

int CopyBackBufferToSubBackBuffer() {
    // The copy is made once, when the surface is created. Later calls must not repeat it, because
    // screen drawing then lives in the sub back buffer.
    if (g_renderer.d3d.subBackBuffer) return 0;
    if (!g_renderer.d3d.device) return -1;
    RenderVertexBatch();
    EndDeviceScene();
    if (CreateSubBackBuffer() != 0) return -1;
    g_renderer.d3d.device->StretchRect(g_renderer.d3d.backBuffer, nullptr, g_renderer.d3d.subBackBuffer, nullptr, D3DTEXF_NONE);
    // Drawing on a screen goes on in the sub back buffer from now on.
    if (GetDrawTarget() < 0) {
        // A negative draw target stands for a screen. While a graph is the target, the device
        // keeps drawing to that graph.
        g_renderer.stateCache.stageTexturesResend = 1;
        SetRenderTargetSurface(g_renderer.d3d.subBackBuffer, g_renderer.screen.mode.width, g_renderer.screen.mode.height);
    }
    return 0;
}

}  // namespace pusher_engine

uint32_t WaitVSync() {
    Sleep(0);
    if (g_renderer.d3d.directDraw) {
        BOOL inBlank = FALSE;
        g_renderer.d3d.directDraw->GetVerticalBlankStatus(&inBlank);
        // When the blank is already running there is no wait: waiting for the next beginning would
        // cost almost a whole refresh, about 16 ms at 60 Hz.
        if (!inBlank) g_renderer.d3d.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    }
    g_renderer.softScreen.lastVBlankTime = PlatformMilliCount();
    return g_renderer.softScreen.lastVBlankTime;
}

namespace pusher_engine {

int CreatePrimarySurfaceMemImg() {
    MEMIMG& screen = g_renderer.softScreen.screen;
    TerminateMemImg(&screen);
    ScreenMode m = EffectiveScreenMode();
    int kind = m.bitDepth == 16 ? kMemImgKindR5G6B5 : kMemImgKindXRGB8;
    if (CreateMemImg(&screen, m.width, m.height, -1, 0, kind, 0, 0, 0, nullptr) != 0)
        AbortWithLog("プライマリサーフェス用の MEMIMG の作成に失敗しました\n");
    // The background is packed as 0xRRGGBB: 0x204060 gives red 32, green 64 and blue 96.
    uint32_t bg = g_renderer.graphicsSettings.backgroundColor;
    FillMemImgRect(&screen, nullptr,
                   GetColorInFormat(screen.base->format, int(bg >> 16 & 0xFF), int(bg >> 8 & 0xFF), int(bg & 0xFF), 255));
    g_renderer.graphicsSettings.softTarget = &screen;
    return 0;
}

void ReleasePrimarySurfaceMemImg() { TerminateMemImg(&g_renderer.softScreen.screen); }

int EndSceneAndPresent() {
    DeviceCalls* device = GetDeviceCalls();
    if (!g_renderer.d3d.device || !device) return -1;
    RenderVertexBatch();
    EndDeviceScene();
    return NoteFrameShown(device->Present() < 0 ? -1 : 0);
}

int GetMillisecondsSinceFrameShown() {
    if (!g_frameShown) return -1;
    // The mask keeps the difference right across the clock's wrap: shown at 0x7FFFFFF0 and asked
    // at 0x10, it gives 0x20, or 32 ms.
    return int((PlatformMilliCount() - g_frameShownTime) & 0x7FFFFFFF);  // the clock has 31 bits
}

}  // namespace pusher_engine
