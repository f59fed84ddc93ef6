// d3d_objects.h - the graphics system's platform objects (internal).
//
// The Direct3D 9 library is loaded at run time; DirectDraw 7 stays beside it
// for vertical-blank waits and display modes. Everything here is released by
// ReleaseDirect3DDevice.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <ddraw.h>

#include "engine/api/graphics.h"
#include "engine/core/numbers.h"
#include "engine/graphics/texture_formats.h"
#include "engine/image/memory_image.h"

namespace pusher_engine {

struct BASEIMAGE;
struct GraphDrawInfo;

struct D3DObjects {
    HMODULE d3d9Module;
    IDirectDraw7* directDraw;
    IDirect3D9* d3d;
    IDirect3DDevice9* device;
    IDirect3DSwapChain9* swapChain;
    IDirect3DSurface9* backBuffer;
    IDirect3DSurface9* subBackBuffer;  // created on demand, screen size
    IDirect3DSurface9* depthBuffer;
    int depthWidth, depthHeight;  // powers of two covering the screen
    D3DFORMAT backBufferFormat;
    D3DCAPS9 caps;

    // Derived from the capabilities.
    int vertexShaderUsable;
    int pixelShaderUsable;
    int programmableShaders;
    int blendOpUsable;
    int maxTextureSize;

    TextureFormatTable formats;

    // LockDrawTarget's state.
    IDirect3DSurface9* lockedSurface;  // locked directly
    IDirect3DSurface9* lockCopy;       // system-memory copy, locked
    int locked;

    int texturesCreated;  // graphic textures made on this process's devices (a statistic)
    int textureLocks;     // graphic texture locks for zero fills and image transfers (a statistic)
};

// The software path's screen and the time of the last vertical blank.
struct SoftwareScreen {
    MEMIMG screen;
    uint32_t lastVBlankTime;
};

HWND MainWindow();

// Device pieces (graphics_startup.cpp).
int CreateScreenAndDevice();
int CreateDirectDrawObject();
int CreateDirect3D9Object();
int CreateDirect3DDevice9();
int CreateZBuffer();
int CreateSubBackBuffer();
int ReleaseDirect3DDevice();
int InitDeviceDrawState();
int SetupShaders();    // shader_pack_win.cpp
void EndShaderPack();  // shader objects, their owner entry and the pack go
int ResetShaders();
int ResetDrawSettings();

// The DeviceCalls over the live device (d3d_device_calls.cpp).
void InstallDeviceCalls(IDirect3DDevice9* device);  // null removes them

// Presentation (present.cpp; PresentFrame and WaitVSync are the public calls of engine/api/graphics.h).
int CopyBackBufferToSubBackBuffer();
int CreatePrimarySurfaceMemImg();
void ReleasePrimarySurfaceMemImg();

// The textures of a graphic's storage (graph_textures.cpp), for the device table.
int CreateTileTextures(GraphDrawInfo* info);
int TransferImageToTiles(GraphDrawInfo* info, const IntRect& source, int storageX, int storageY, BASEIMAGE* image,
                         BASEIMAGE* alphaImage, int alphaFromRed, int useTransColor);
int FillTileTextures(GraphDrawInfo* info, uint32_t argb);
int CopySurfaceToFirstTile(GraphDrawInfo* info, IDirect3DSurface9* surface, int width, int height);
// While on, CreateTileTextures leaves the zero fill of its lockable tiles to the
// first transfer into them (one lock where there were two); a refill that may
// not cover them ends with ZeroFillPendingGraphTextures.
void DeferGraphTextureZeroFill(int defer);
int ZeroFillPendingGraphTextures();  // the tiles still waiting: zero-filled now; 0

// The mask screen's textures (mask_screen_win.cpp), for the device table.
int MaskDeviceBuild(int textureWidth, int textureHeight, int screenWidth, int screenHeight);
void MaskDeviceRelease();
int MaskDeviceRedirect(int inEffect);
int MaskDevicePrepare(const IntRect& rect);
int MaskDeviceApply(const IntRect& rect, int reverse);

// The shader pack's vertex declarations (shader_declarations_win.cpp): made
// with each device, released with it; the device table hands them out.
int CreateShaderVertexDeclarations();
void ReleaseShaderVertexDeclarations();
IDirect3DVertexDeclaration9* DeviceShaderDeclaration(int index);  // null out of range or not made

// The draw target's surface on the Direct3D path and its size.
IDirect3DSurface9* DrawTargetSurface(int* width, int* height);

}  // namespace pusher_engine
