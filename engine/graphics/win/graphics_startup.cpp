// graphics_startup.cpp - starting and ending graphics: d3d9.dll at run time,
// DirectDraw 7, the Direct3D 9 device with its depth buffer and texture
// formats, or the software screen when Direct3D is not used.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "engine/core/fatal_exit.h"
#include "engine/core/window_link.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/device_resources.h"
#include "engine/core/log.h"
#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/display_modes.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_3d.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/shader_declarations.h"
#include "engine/graphics/shader_pack.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/user_shaders.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/graphics/win/d3d_objects.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// The software path changed the display mode (restored when the device goes).
bool g_displayChanged = false;

// A device made without FPU_PRESERVE sets the creating thread's x87 unit to single precision
// (32-bit programs only); the word it found is put back when the device goes, so a program's
// arithmetic after the engine's end is what it was before its start.
#if defined(__i386__)
uint16_t g_fpuControlBeforeDevice = 0;
// True from the first save until the restore, so a device made again in between does not overwrite
// the word taken before the first one.
bool g_fpuControlSaved = false;

// Later calls before a restore store nothing, because by then the control word may be the one a
// device has already changed.
void SaveFpuControl() {
    if (!g_fpuControlSaved) __asm__ volatile("fnstcw %0"
                                             : "=m"(g_fpuControlBeforeDevice));
    g_fpuControlSaved = true;
}

// Without an earlier save this loads nothing, so ReleaseDirect3DDevice can call it after a
// software start or when fpuPreserve kept the word intact. Clearing the flag lets the next start
// save afresh.
void RestoreFpuControl() {
    if (g_fpuControlSaved) __asm__ volatile("fldcw %0"
                                            :
                                            : "m"(g_fpuControlBeforeDevice));
    g_fpuControlSaved = false;
}
#else
void SaveFpuControl() {}
void RestoreFpuControl() {}
#endif

// Takes the pointer by reference and nulls it, so a second release does nothing.
// ReleaseDeviceObjects depends on this: after a failed Direct3D start it runs once in
// CreateScreenAndDevice and again in ReleaseDirect3DDevice.
template <class T>
void SafeRelease(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

bool WindowMode() { return GetWindowLink().windowMode() != 0; }

int Succeeded(HRESULT hr) { return SUCCEEDED(hr) ? 1 : 0; }

// Shader model 2.0 or higher in a version word.
bool AtLeastModel2(DWORD version) { return (version & 0xFFFF) >= 0x0200; }

void AbortHook(const char* message) { AbortWithLog(message); }

// Windows numbers the modes from 0 and fails past the last one, so a return of 0 marks the end of
// the list. The record is written only on success. The null device name means the display the
// calling thread runs on.
int DisplayModeFromPlatform(int index, DisplayModeRecord* mode) {
    DEVMODEA dm;
    std::memset(&dm, 0, sizeof dm);
    // The API reads dmSize to learn which layout of the structure it may fill, so it has to be set
    // before the call.
    dm.dmSize = sizeof dm;
    if (!EnumDisplaySettingsA(nullptr, DWORD(index), &dm)) return 0;
    *mode = DisplayModeRecord{int32_t(dm.dmPelsWidth), int32_t(dm.dmPelsHeight), int32_t(dm.dmBitsPerPel),
                              int32_t(dm.dmDisplayFrequency)};
    return 1;
}

// Installed as a hook by InitializeGraphics, which lets the handle code drop Direct3D textures.
// Missing objects are skipped and released ones nulled, so a tile can pass through here twice; a
// tileCount of 0 releases nothing.
void ReleaseDrawInfoTextures(GraphDrawInfo* info) {
    for (int i = 0; i < info->tileCount; ++i) {
        GraphTextureTile& tile = info->tiles[i];
        SafeRelease(tile.surface);
        SafeRelease(tile.texture);
        SafeRelease(tile.transferTexture);
    }
}

// The device asked through the Direct3D object, on the screen format.
class DeviceFormatSupport final : public FormatSupport {
public:
    explicit DeviceFormatSupport(D3DFORMAT screen) : screen_(screen) {}
    bool Texture(uint32_t format) override { return Check(0, D3DRTYPE_TEXTURE, format); }
    bool RenderTarget(uint32_t format) override { return Check(D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format); }
    // Asks two things: whether the adapter can make such a depth surface, and whether it works
    // together with a render target of the screen format. The second is asked only if the first
    // succeeds.
    bool Depth(uint32_t format) override {
        return Check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format) &&
               Succeeded(g_renderer.d3d.d3d->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, screen_, screen_,
                                                                    D3DFORMAT(format)));
    }

private:
    // Uses the Direct3D object without testing it. CreateDirect3DDevice9, which builds this class,
    // has returned already if that object is missing.
    bool Check(DWORD usage, D3DRESOURCETYPE type, uint32_t format) {
        return Succeeded(g_renderer.d3d.d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, screen_, usage, type,
                                                               D3DFORMAT(format)));
    }
    D3DFORMAT screen_;
};

// Takes the device apart from the inside out: the scene ends, locks are undone, surfaces and
// declarations go, then the device, and last the Direct3D object that made it. Null pointers are
// skipped, so it also cleans up a creation that stopped halfway.
void ReleaseDeviceObjects() {
    EndDeviceScene();
    ForgetDeviceScene();
    // This pointer is only unlocked and cleared, with no Release, while lockCopy below is unlocked
    // and also released.
    if (g_renderer.d3d.lockedSurface) g_renderer.d3d.lockedSurface->UnlockRect();
    g_renderer.d3d.lockedSurface = nullptr;
    if (g_renderer.d3d.lockCopy) g_renderer.d3d.lockCopy->UnlockRect();
    SafeRelease(g_renderer.d3d.lockCopy);
    g_renderer.d3d.locked = 0;
    SafeRelease(g_renderer.d3d.depthBuffer);
    SafeRelease(g_renderer.d3d.subBackBuffer);
    SafeRelease(g_renderer.d3d.backBuffer);
    SafeRelease(g_renderer.d3d.swapChain);
    ReleaseShaderVertexDeclarations();
    // The call layer lets go of the device before the pointer is released, the same order
    // CreateDirect3DDevice9 uses when it replaces a device.
    InstallDeviceCalls(nullptr);
    SafeRelease(g_renderer.d3d.device);
    SafeRelease(g_renderer.d3d.d3d);
}

// The software path in full screen takes the display mode itself.
int ChangeDisplayForSoftwarePath() {
    // Asks for the mode afresh instead of reading g_renderer.screen.mode, which InitializeGraphics
    // may already have raised from 320x240 to 640x480. The 320x240 test further down works on this
    // local copy.
    ScreenMode m = EffectiveScreenMode();
    LogPrintf("画面モードの変更処理を開始します %u x %u  %u bit ", unsigned(m.width), unsigned(m.height),
              unsigned(m.bitDepth));
    IncreaseLogIndent();
    // The destructor takes the log indent back on whichever return is reached.
    struct Unindent {
        ~Unindent() { DecreaseLogIndent(); }
    } unindent;
    // Other depths are refused before the display has been touched.
    if (m.bitDepth != 16 && m.bitDepth != 32) return -1;
    LogAdd("画面解像度を変更します... ");
    // Windows looks only at the members named in dmFields. A refresh rate of 0 therefore leaves
    // the frequency out, and the system picks one. Any result but DISP_CHANGE_SUCCESSFUL, such as
    // one asking for a restart, counts as failure.
    auto change = [](int width, int height, int depth, int refresh, DWORD flags) {
        DEVMODEA dm;
        std::memset(&dm, 0, sizeof dm);
        dm.dmSize = sizeof dm;
        dm.dmBitsPerPel = DWORD(depth);
        dm.dmPelsWidth = DWORD(width);
        dm.dmPelsHeight = DWORD(height);
        dm.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
        if (refresh != 0) {
            dm.dmFields |= DM_DISPLAYFREQUENCY;
            dm.dmDisplayFrequency = DWORD(refresh);
        }
        return ChangeDisplaySettingsA(&dm, flags) == DISP_CHANGE_SUCCESSFUL;
    };
    // The second attempt drops the refresh rate and the full screen flag. For example, 800x600 at
    // 75 Hz is tried first, and if it is refused, 800x600 with no stated frequency.
    bool ok = change(m.width, m.height, m.bitDepth, m.refreshRate, CDS_FULLSCREEN) ||
              change(m.width, m.height, m.bitDepth, 0, 0);
    // Many displays have no 320x240 mode, so that size falls back to a 640x480 display with
    // emulation turned on. The shared screen mode is rewritten too, because later code takes its
    // sizes from there.
    if (!ok && m.width == 320 && m.height == 240) {
        g_renderer.screen.mode.width = 640;
        g_renderer.screen.mode.height = 480;
        Set320x240Emulation(1);
        if (change(640, 480, m.bitDepth, 0, 0)) {
            g_displayChanged = true;
            GetWindowLink().applyWindowStyle();
            LogAdd("成功しました\n");
            return 0;
        }
    }
    if (!ok) {
        LogAdd("画面モードの変更に失敗しました\n");
        return -1;
    }
    // Tells ReleaseDirect3DDevice that there is a display mode to put back.
    g_displayChanged = true;
    LogAdd("成功しました\n");
    return 0;
}

}  // namespace

// The mask screen's textures live on the device: they go and come back with it.
constexpr DeviceResourceOwner kMaskScreenOwner{"mask screen", ReleaseMaskScreen, RestoreMaskScreen};

// The handle can be null, which TerminateGraphics tests before it uses it.
HWND MainWindow() { return reinterpret_cast<HWND>(GetWindowLink().windowHandle()); }

// ---------------------------------------------------------------- start and end

int InitializeGraphics() {
    // A repeated start succeeds without doing anything until TerminateGraphics clears the flag.
    if (g_renderer.screen.started) return 0;
    AddDeviceResourceOwner(&kMaskScreenOwner);
    ResetGraphHandleCounts();
    SetGraphHandleHooks(GraphHandleHooks{AbortHook, ReleaseDrawInfoTextures});
    SetBatchWindowClosedQuery([] { return GetWindowLink().windowClosed(); });
    SetDisplayModeSource(DisplayModeFromPlatform);

    g_renderer.screen.mode = EffectiveScreenMode();
    g_renderer.screen.emulate320 = 0;
    // Only full screen enlarges 320x240; a window keeps the small size. It has to happen before
    // CreateScreenAndDevice, because the back buffer and depth buffer are sized from screen.mode.
    if (!WindowMode() && g_renderer.screen.mode.width == 320 && g_renderer.screen.mode.height == 240) {
        g_renderer.screen.emulate320 = 1;
        g_renderer.screen.mode.width = 640;
        g_renderer.screen.mode.height = 480;
    }
    if (CreateScreenAndDevice() == -1) {
        // What the failed creation left (the library, DirectDraw) goes too.
        ReleaseDirect3DDevice();
        TerminateGraphics();
        return -1;
    }
    // Set only once creation has succeeded. TerminateGraphics returns at once while this is 0, so
    // the failure path above releases the device by its own call.
    g_renderer.screen.started = 1;
    if (g_renderer.screen.direct3D)
        InitDeviceDrawState();
    else
        CreatePrimarySurfaceMemImg();
    // Runs after the device state or the software screen image has been set up, since it also
    // selects a draw target.
    ResetDrawSettings();
    InitMemImgTables();
    return 0;
}

// Graphs, lights and other objects go while the device still exists, and the device goes after
// them. A call without a started engine, or a second call, returns 0 and does nothing.
int TerminateGraphics() {
    if (!g_renderer.screen.started) return 0;
    // KillTimer with a null window would address a thread timer instead of the window's own, so
    // the call is left out when there is no window.
    if (HWND window = MainWindow()) KillTimer(window, kFrontScreenTimerId);
    TerminateMaskScreen();
    // Pairs with the registration in InitializeGraphics, which adds the owner again on the next
    // start.
    RemoveDeviceResourceOwner(&kMaskScreenOwner);
    ReleaseSoftBlendImage();
    FreeAllGraphs();
    DeleteAllGraphicsObjects();
    TerminateLights();
    ReleaseDirect3DDevice();
    EndShaderPack();
    ReleasePrimarySurfaceMemImg();
    FreeDisplayModes();
    g_renderer.graphicsSettings.softTarget = nullptr;
    g_renderer.screen.started = 0;
    return 0;
}

// Loads d3d9.dll and makes the DirectDraw object on both paths, then tries Direct3D unless the
// software renderer was asked for. A Direct3D failure is not fatal: it ends in the software path,
// and screen.direct3D records which path won.
int CreateScreenAndDevice() {
    g_renderer.d3d.d3d9Module = LoadLibraryA("d3d9.dll");
    // The value LogAdd returns becomes the result here, and InitializeGraphics treats exactly -1
    // as failure. The same pattern is used in the creation functions below.
    if (!g_renderer.d3d.d3d9Module) return LogAdd("d3d9.dll の読み込みに失敗しました\n");
    if (CreateDirectDrawObject() != 0) {
        FreeLibrary(g_renderer.d3d.d3d9Module);
        g_renderer.d3d.d3d9Module = nullptr;
        return -1;
    }
    // Stays 0 until the object, device and depth buffer all exist, so HasDirect3DDevice answers no
    // while creation is still under way.
    g_renderer.screen.direct3D = 0;
    if (!g_renderer.graphicsSettings.softwareRenderer) {
        // The order matters: the device is made by the object, and CreateZBuffer uses the depth
        // format that CreateDirect3DDevice9 chose. The first nonzero result stops the chain.
        if (CreateDirect3D9Object() == 0 && CreateDirect3DDevice9() == 0 && CreateZBuffer() == 0) {
            g_renderer.screen.direct3D = 1;
            SetupShaders();
            CreateShaderVertexDeclarations();
            return 0;
        }
        // Drops whatever the broken chain left, so that the software path does not run beside a
        // half-made device. DirectDraw and the loaded library stay until ReleaseDirect3DDevice.
        ReleaseDeviceObjects();
    }
    // A window uses the desktop's mode as it is, so the software path has nothing to change and
    // this counts as success.
    if (WindowMode()) return 0;
    return ChangeDisplayForSoftwarePath();
}

int CreateDirectDrawObject() {
    SafeRelease(g_renderer.d3d.directDraw);
    LogAdd("DirectDraw オブジェクトの取得を行います....  ");
    // DirectDrawCreateEx gets and initialises the object in one call, without COM.
    void* object = nullptr;
    if (FAILED(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr)) || !object)
        return LogAdd("オブジェクトの取得に失敗しました\n");
    g_renderer.d3d.directDraw = static_cast<IDirectDraw7*>(object);
    LogAdd("成功\n");
    LogAdd("引き続き初期化処理... ");
    LogAdd("初期化に成功しました\n");
    // Asks DirectDraw to leave the x87 control word alone under the same setting that adds
    // D3DCREATE_FPU_PRESERVE to the Direct3D device.
    DWORD level = DDSCL_NORMAL | (g_renderer.graphicsSettings.fpuPreserve ? DDSCL_FPUPRESERVE : 0);
    // No window (allowed at the normal level): this object only waits for the vertical blank and
    // lists modes. Bound to the main window it gives the window a presentation format of its own,
    // which under Wine the Direct3D 9 device then sets back and restores around every draw call
    // (a few milliseconds each).
    g_renderer.d3d.directDraw->SetCooperativeLevel(nullptr, level);
    return 0;
}

// Needs the module CreateScreenAndDevice loaded. Looking the entry point up by name means the call
// does not rely on a link-time import of it.
int CreateDirect3D9Object() {
    SafeRelease(g_renderer.d3d.d3d);
    LogAdd("IDirect3D9 オブジェクトを取得します.... ");
    using Create = IDirect3D9*(WINAPI*)(UINT);
    auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(g_renderer.d3d.d3d9Module, "Direct3DCreate9")));
    if (!create) return LogAdd("Direct3DCreate9 APIのアドレス取得に失敗しました\n");
    // Direct3DCreate9 returns null if the installed runtime does not support the header version
    // passed here.
    g_renderer.d3d.d3d = create(D3D_SDK_VERSION);
    if (!g_renderer.d3d.d3d) return LogAdd("IDirect3D9 オブジェクトの取得に失敗しました\n");
    LogAdd("成功\n");
    return 0;
}

// Fills the presentation parameters from the screen mode, creates the device with one retry, shows
// the background colour, then reads the capabilities and picks the depth and texture formats. It
// needs CreateDirect3D9Object first. A nonzero result sends CreateScreenAndDevice to the software
// path.
int CreateDirect3DDevice9() {
    if (!g_renderer.d3d.d3d) return -1;
    InstallDeviceCalls(nullptr);
    SafeRelease(g_renderer.d3d.device);
    LogAdd("IDirect3DDevice9 オブジェクトを取得します.... ");

    // A reference, so the bit depth found in window mode is written back to the shared screen mode
    // and is also what ChooseTextureFormats gets at the end.
    ScreenMode& mode = g_renderer.screen.mode;
    D3DPRESENT_PARAMETERS pp;
    std::memset(&pp, 0, sizeof pp);
    pp.BackBufferWidth = UINT(mode.width);
    pp.BackBufferHeight = UINT(mode.height);
    pp.BackBufferCount = 1;
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    // No automatic depth buffer, because CreateZBuffer makes one with its own size and format.
    pp.EnableAutoDepthStencil = FALSE;
    // Direct3D 9 refuses to lock a back buffer that was created without this flag.
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    // The copy effect keeps the back buffer's contents after Present, and it allows no more than
    // one back buffer.
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.hDeviceWindow = MainWindow();
    pp.PresentationInterval = g_renderer.graphicsSettings.noVSyncWait ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
    // A window takes the desktop's format, and the bit depth follows it: R5G6B5 gives 16 whatever
    // depth was requested. With a format outside those listed, the depth stays as it was.
    if (WindowMode()) {
        pp.Windowed = TRUE;
        D3DDISPLAYMODE desktop;
        g_renderer.d3d.d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop);
        pp.BackBufferFormat = desktop.Format;
        if (desktop.Format == D3DFMT_X8R8G8B8)
            mode.bitDepth = 32;
        else if (desktop.Format == D3DFMT_R5G6B5 || desktop.Format == D3DFMT_X1R5G5B5 || desktop.Format == D3DFMT_A1R5G5B5)
            mode.bitDepth = 16;
    } else {
        pp.Windowed = FALSE;
        // At 16 bits the adapter is asked whether it has a mode in R5G6B5, and X1R5G5B5 is used if
        // it has none. A depth such as 24 ends the attempt before a device is made.
        if (mode.bitDepth == 16)
            pp.BackBufferFormat = g_renderer.d3d.d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT, D3DFMT_R5G6B5) > 0 ? D3DFMT_R5G6B5
                                                                                                                 : D3DFMT_X1R5G5B5;
        else if (mode.bitDepth == 32)
            pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        else
            return LogAdd("非対応のバックバッファービット深度が指定されました\n");
        // A rate of 0 lets Direct3D choose. In a window the field has to be 0, which the memset
        // above takes care of.
        pp.FullScreen_RefreshRateInHz = UINT(mode.refreshRate);
    }

    D3DCAPS9 adapterCaps;
    std::memset(&adapterCaps, 0, sizeof adapterCaps);
    // The adapter is asked before a device exists, because the creation flags depend on the
    // answer.
    g_renderer.d3d.d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &adapterCaps);
    // Both shader kinds must reach model 2.0. A version word of 0xFFFE0300 is masked to 0x0300 and
    // passes, while 0xFFFF0104 becomes 0x0104 and fails.
    g_renderer.d3d.programmableShaders = AtLeastModel2(ShaderCapsVersion(0, adapterCaps.VertexShaderVersion)) &&
                                                 AtLeastModel2(ShaderCapsVersion(1, adapterCaps.PixelShaderVersion))
                                             ? 1
                                             : 0;
    DWORD preserve = g_renderer.graphicsSettings.fpuPreserve ? D3DCREATE_FPU_PRESERVE : 0;
    DWORD behaviour = (g_renderer.d3d.programmableShaders ? D3DCREATE_MIXED_VERTEXPROCESSING
                                                          : D3DCREATE_SOFTWARE_VERTEXPROCESSING) |
                      preserve;
    // Has to come before CreateDevice, which changes the control word. With the preserve flag
    // there is nothing to save, and the later restore does nothing.
    if (!preserve) SaveFpuControl();
    // CreateDevice may write to the parameters it is given, so the first attempt gets a copy and
    // the retry starts from the untouched values.
    D3DPRESENT_PARAMETERS first = pp;
    if (SUCCEEDED(g_renderer.d3d.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow, behaviour, &first,
                                                   &g_renderer.d3d.device))) {
        LogAdd("ハードウエア頂点演算を使用します\n");
    } else {
        // The retry uses software vertex processing and gives up shaders, which also forces both
        // usable flags below to 0.
        g_renderer.d3d.programmableShaders = 0;
        g_renderer.d3d.device = nullptr;
        if (FAILED(g_renderer.d3d.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                                    D3DCREATE_SOFTWARE_VERTEXPROCESSING | preserve, &pp, &g_renderer.d3d.device))) {
            g_renderer.d3d.device = nullptr;
            return LogAdd("Direct3DDevice9 の作成に失敗しました\n");
        }
        LogAdd("ソフトウエア頂点演算を使用します\n");
    }
    InstallDeviceCalls(g_renderer.d3d.device);

    // A fresh device: nothing of its state is known.
    InvalidateDeviceStateCache();
    ForgetDeviceLights();
    SetRenderStateCached(d3d::kRsZEnable, TRUE, false);
    D3DCOLOR background = g_renderer.graphicsSettings.backgroundColor & 0x00FFFFFF;
    // Three presented frames put the background colour on the screen; the fourth clear is not
    // presented and leaves the back buffer ready for drawing.
    for (int i = 0; i < 4; ++i) {
        g_renderer.d3d.device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
        if (i < 3) g_renderer.d3d.device->Present(nullptr, nullptr, MainWindow(), nullptr);
    }

    // This call and the next one add a reference to what they return, and ReleaseDeviceObjects
    // gives both back.
    g_renderer.d3d.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &g_renderer.d3d.backBuffer);
    g_renderer.d3d.device->GetSwapChain(0, &g_renderer.d3d.swapChain);
    LogAdd("成功\n");
    D3DCAPS9& caps = g_renderer.d3d.caps;
    g_renderer.d3d.device->GetDeviceCaps(&caps);
    g_renderer.d3d.vertexShaderUsable =
        g_renderer.d3d.programmableShaders && AtLeastModel2(ShaderCapsVersion(0, caps.VertexShaderVersion)) ? 1 : 0;
    g_renderer.d3d.pixelShaderUsable =
        g_renderer.d3d.programmableShaders && AtLeastModel2(ShaderCapsVersion(1, caps.PixelShaderVersion)) ? 1 : 0;
    g_renderer.d3d.blendOpUsable = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) ? 1 : 0;
    // A reported size of 0 is taken as 256. The smaller side is kept, since one limit has to hold
    // for both: 4096 by 2048 gives 2048.
    int maxWidth = caps.MaxTextureWidth ? int(caps.MaxTextureWidth) : 256;
    int maxHeight = caps.MaxTextureHeight ? int(caps.MaxTextureHeight) : 256;
    g_renderer.d3d.maxTextureSize = maxWidth < maxHeight ? maxWidth : maxHeight;
    g_renderer.stateCache.maxAnisotropyLimit = caps.MaxAnisotropy > 1 ? int32_t(caps.MaxAnisotropy) : 1;

    D3DADAPTER_IDENTIFIER9 adapter;
    std::memset(&adapter, 0, sizeof adapter);
    g_renderer.d3d.d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &adapter);
    LogPrintf("Driver:%s  Description:%s", adapter.Driver, adapter.Description);
    D3DSURFACE_DESC desc;
    // Zeroed, so that without a back buffer the format reads as D3DFMT_UNKNOWN.
    std::memset(&desc, 0, sizeof desc);
    if (g_renderer.d3d.backBuffer) g_renderer.d3d.backBuffer->GetDesc(&desc);
    g_renderer.d3d.backBufferFormat = desc.Format;
    if (const char* name = ScreenFormatName(desc.Format))
        LogPrintf("画面のフォーマットは %s です", name);
    else
        LogPrintf("バックバッファが対応していないフォーマット %d です", int(desc.Format));

    // The formats are checked against what the back buffer really has, not what was requested. The
    // depth format stored here is read by CreateZBuffer.
    DeviceFormatSupport support(desc.Format);
    if (ChooseDepthFormat(support, &g_renderer.d3d.formats) != 0) return -1;
    if (ChooseTextureFormats(support, desc.Format, mode.bitDepth, &g_renderer.d3d.formats) != 0) return -1;
    return 0;
}

int CreateZBuffer() {
    if (!g_renderer.d3d.device) return -1;
    SafeRelease(g_renderer.d3d.depthBuffer);
    LogAdd("Ｚバッファを作成します.... ");
    // Direct3D 9 needs a depth buffer at least as large as the render target it is used with, so
    // its sides are worked out from the screen size and kept apart from it.
    g_renderer.d3d.depthWidth = DepthBufferSide(g_renderer.screen.mode.width);
    g_renderer.d3d.depthHeight = DepthBufferSide(g_renderer.screen.mode.height);
    if (FAILED(g_renderer.d3d.device->CreateDepthStencilSurface(UINT(g_renderer.d3d.depthWidth), UINT(g_renderer.d3d.depthHeight),
                                                                D3DFORMAT(g_renderer.d3d.formats.depthFormat), D3DMULTISAMPLE_NONE, 0,
                                                                TRUE, &g_renderer.d3d.depthBuffer, nullptr))) {
        g_renderer.d3d.depthBuffer = nullptr;
        return LogAdd("Ｚバッファの作成に失敗しました\n");
    }
    // The buffer has to be bound before the clear, which acts on the current depth surface. 1.0 is
    // the farthest depth, so the first drawing is not hidden.
    g_renderer.d3d.device->SetDepthStencilSurface(g_renderer.d3d.depthBuffer);
    g_renderer.d3d.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    LogAdd("成功\n");
    return 0;
}

// Makes a render target with the size and format of the back buffer, so it needs the format
// CreateDirect3DDevice9 recorded. It cannot be locked. On failure the pointer is left null.
int CreateSubBackBuffer() {
    if (!g_renderer.d3d.device) return -1;
    SafeRelease(g_renderer.d3d.subBackBuffer);
    if (FAILED(g_renderer.d3d.device->CreateRenderTarget(UINT(g_renderer.screen.mode.width), UINT(g_renderer.screen.mode.height),
                                                         g_renderer.d3d.backBufferFormat, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                         &g_renderer.d3d.subBackBuffer, nullptr))) {
        g_renderer.d3d.subBackBuffer = nullptr;
        return LogAdd("サブバックバッファの作成に失敗しました\n");
    }
    return 0;
}

// Also called after a failed start, so each part copes with objects that were not made. The
// library is unloaded last, because the code behind the Direct3D objects lives in it.
int ReleaseDirect3DDevice() {
    ResetShaders();
    ReleaseShaderPackShaders();
    if (g_displayChanged) {
        // A null mode returns the display to the settings stored in the registry.
        ChangeDisplaySettingsA(nullptr, 0);
        g_displayChanged = false;
    }
    ReleaseDeviceObjects();
    RestoreFpuControl();
    SafeRelease(g_renderer.d3d.directDraw);
    if (g_renderer.d3d.d3d9Module) FreeLibrary(g_renderer.d3d.d3d9Module);
    g_renderer.d3d.d3d9Module = nullptr;
    g_renderer.screen.direct3D = 0;
    return 0;
}

// ---------------------------------------------------------------- first state of a device

int InitDeviceDrawState() {
    PrefillVertexBatchBuffers();
    // Stays raised for the filter, address and render states below and is lowered after them, as a
    // new device holds none of what was set on an earlier one.
    g_renderer.stateCache.forceStateResend = 1;
    GraphicsSettings& s = g_renderer.graphicsSettings;
    // Mag, min and mip filter per draw filter setting; the anisotropic setting
    // keeps a mip filter the device accepts.
    static const uint32_t kFilters[3][3] = {
        {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT},
        {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
        {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
    };
    // Values outside 0 to 2 fall back to point filtering, so 5 acts like 0. Setting 2 gives linear
    // magnification, anisotropic minification and a linear mip filter.
    int mode = s.drawFilterMode >= 0 && s.drawFilterMode <= 2 ? s.drawFilterMode : 0;
    for (int stage = 0; stage < kTextureStages; ++stage) {
        // Direct3D's address modes start at 1, so 0 means not chosen. The clamp default is written
        // back into the settings as well as sent to the device.
        if (s.addressU[stage] == 0) s.addressU[stage] = D3DTADDRESS_CLAMP;
        if (s.addressV[stage] == 0) s.addressV[stage] = D3DTADDRESS_CLAMP;
        SetTextureAddressU(s.addressU[stage], stage);
        SetTextureAddressV(s.addressV[stage], stage);
        SetSamplerStateCached(stage, D3DSAMP_MAGFILTER, kFilters[mode][0]);
        SetSamplerStateCached(stage, D3DSAMP_MINFILTER, kFilters[mode][1]);
        SetSamplerStateCached(stage, D3DSAMP_MIPFILTER, kFilters[mode][2]);
    }
    SetCullMode(0);
    SetLightingEnable(1);
    SetShadeMode(D3DSHADE_FLAT);
    SetRenderStateCached(D3DRS_DITHERENABLE, FALSE, true);
    SetSpecularEnable(1);
    SetRenderStateCached(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL, true);
    g_renderer.stateCache.forceStateResend = 0;

    ResetTextureStageCache();
    g_renderer.graphicsSettings.vertexColor = 0xFFFFFFFF;
    // Direct3D binds the back buffer as render target when it creates the device, so the cache is
    // told this without another device call.
    g_renderer.stateCache.renderTarget = g_renderer.d3d.backBuffer;
    BeginDeviceScene();
    SetStageTexture(0, nullptr);
    RenderVertexBatch();
    return 0;
}

// ---------------------------------------------------------------- shaders

int ResetShaders() {
    // The cached pointers are cleared even without a device. ReleaseDirect3DDevice calls this
    // before it releases the shader pack, so the shaders are no longer bound when they go.
    if (g_renderer.d3d.device) {
        g_renderer.d3d.device->SetVertexShader(nullptr);
        g_renderer.d3d.device->SetPixelShader(nullptr);
    }
    g_renderer.stateCache.vertexShader = nullptr;
    g_renderer.stateCache.pixelShader = nullptr;
    g_renderer.stateCache.declaration = nullptr;
    return 0;
}

// ---------------------------------------------------------------- settings

int ResetDrawSettings() {
    // Comes first, because the lines below write their own values over some of these settings.
    ResetGraphicsSettings();
    g_renderer.drawSettings.blendMode = 0;
    g_renderer.drawSettings.blendParam = 0;
    g_renderer.drawSettings.drawBrightness = 0xFFFFFF;
    g_renderer.drawSettings.drawArea = IntRect{0, 0, 0, 0};
    ResetDraw2DSettings();
    ResetCameraTransforms();
    g_renderer.graphicsSettings.drawScreen = -2;
    SetDrawTarget(-4);
    Reset3DDrawSettings();
    return 0;
}

}  // namespace pusher_engine

// Stores the opposite of the flag: 0 asks for the software renderer, any other value for Direct3D.
// It is refused once the engine is initialised, since CreateScreenAndDevice reads the setting
// during startup.
int SetUseDirect3DFlag(int flag) {
    if (GetWindowLink().engineInitialized()) return -1;
    g_renderer.graphicsSettings.softwareRenderer = flag == 0 ? 1 : 0;
    return 0;
}

int GetFullScreenFlag() { return WindowMode() ? 0 : 1; }

namespace pusher_engine {

// The pointer alone is not enough: it is already set while creation is still running, before the
// depth buffer exists.
int HasDirect3DDevice() { return g_renderer.d3d.device && g_renderer.screen.direct3D ? 1 : 0; }

// Hands out the pointer without adding a reference. It is null before creation and no longer valid
// after ReleaseDirect3DDevice.
void* GetDirectDrawObject() { return g_renderer.d3d.directDraw; }

}  // namespace pusher_engine
