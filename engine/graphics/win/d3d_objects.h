// d3d_objects.h - the graphics system's platform objects (internal).
//
// The Direct3D 9 library is loaded at run time; DirectDraw 7 stays beside it
// for vertical-blank waits and display modes. Everything here is released by
// ReleaseDirect3DDevice.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <ddraw.h>

#include "engine/graphics/texture_formats.h"
#include "engine/image/memory_image.h"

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
extern D3DObjects g_d3d;

// The software path's screen and the time of the last vertical blank.
struct SoftwareScreen {
    MEMIMG screen;
    uint32_t lastVBlankTime;
};
extern SoftwareScreen g_softScreen;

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

// Presentation (present.cpp).
int PresentFrame();
int CopyBackBufferToSubBackBuffer();
uint32_t WaitVSync();
int CreatePrimarySurfaceMemImg();
void ReleasePrimarySurfaceMemImg();

// The draw target's surface on the Direct3D path and its size.
IDirect3DSurface9* DrawTargetSurface(int* width, int* height);
