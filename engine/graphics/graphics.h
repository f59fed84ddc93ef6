// graphics.h - the graphics system: screen mode, draw target, frame, services.
//
// Start-up creates a Direct3D 9 device (d3d9.dll loaded at run time) for the
// main window, in a window or full screen, or - when Direct3D is not chosen or
// cannot be used - a software screen that is copied to the window with GDI.
// Drawing goes to the draw target: the back screen (-2), the front screen (-4,
// re-presented every 32 ms by a window timer) or a graphic made as a draw
// target. Results: 0 on success, -1 on failure, unless stated.
#pragma once

#include <cstdint>

#include "engine/api/graphics.h"
#include "engine/core/numbers.h"

namespace pusher_engine {

struct BASEIMAGE;

inline constexpr unsigned kFrontScreenTimerId = 32767;

struct DisplayModeRecord {
    int32_t width, height, bitDepth, refreshRate;
};
static_assert(sizeof(DisplayModeRecord) == 16, "a display mode record is 16 bytes");

// ---------------------------------------------------------------- start and end (engine start-up calls these)
int InitializeGraphics();  // 0 when already started
int TerminateGraphics();   // 0

// ---------------------------------------------------------------- screen mode
int ChangeScreenMode(int width, int height, int bitDepth, int flag, int refreshRate);  // -1 keeps a value; restarts graphics; 0
DisplayModeRecord GetDisplayModeData(int index);                                       // all -1 out of range

// ---------------------------------------------------------------- draw target
int ReapplyDrawClipRect();  // the last clip rectangle again
// The draw area the draws read, and on a device its viewport and scissor, leaving the clip
// rectangle last given as it is (an area already ordered and inside the target). 0; -1.
int ApplyDrawArea(const IntRect& area);

// ---------------------------------------------------------------- frame
void SetPresentOverlay(int (*draw)());  // drawn over each frame while the on-screen log is shown
int RedrawScreen();                     // shows the last frame again
int GetMillisecondsSinceFrameShown();   // since the last successful present; -1 before the first

// ---------------------------------------------------------------- services
int LockDrawTarget(const IntRect* rect, BASEIMAGE* image);  // read access to a rectangle of the draw target
int UnlockDrawTarget();
int RestoreGraphSystem();  // the device created again in the same mode, everything put back; 0
// The same with new mode values (-1 keeps one) when takeNewValues is 1; -1
// when the new device fell back to the software renderer (textures are lost).
int ReinitGraphSystem(int width, int height, int bitDepth, int refreshRate, int takeNewValues);
int HasRestoreGraphCallback();           // 1 when a hook of the user is set
void* GetDirectDrawObject();             // IDirectDraw7, or null
int HasDirect3DDevice();                 // 1 while the Direct3D device is used
int EndSceneAndPresent();                // the device's own present (lost-device test); -1 when it failed
int SetDeviceDialogBoxMode(int flag);    // 0
int SetDialogBoxModeEndScene(int flag);  // 0

// The window picture (window_picture.h): drawn over the screen when the
// window's size changes; 0 while the engine ends, -1 without a picture.
int ReactToWindowSizeChange(intptr_t deviceContext);
int HasWindowContentsImage();  // 1 while a picture is set
int FreeWindowContentsImage();

// The engine shows no menu over the full screen, so this is always 0 (the window's
// full-screen cursor and caption handling ask it).
int GetGraphicsMenuMode();

}  // namespace pusher_engine
