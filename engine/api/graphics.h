// graphics.h - graphics: what a game calls.
//
// Every call is made on the thread that called InitEngine. Settings (screen
// mode, creation flags, renderer choice) may be made before InitEngine and are
// kept; drawing, loading and device state need the started engine.
//
// Handles: a graphic or light handle is -1 for none (every failed load or make).
// Draws go to the back screen (kDrawScreenBack) until SetDrawTarget chooses another;
// PresentFrame shows it. Colours: PackColor packs for the screen's pixel format, which
// before InitEngine is the 16-bit default, so pack colours after the start (a red
// packed before it draws green on a 32-bit screen). Angles are in radians; a positive
// angle turns a 2D draw clockwise on the screen (y grows downwards).
//
// While the window is inactive, the loads and draws of graphics, SetDrawTarget,
// SetBlendMode and SetBlendImage wait until it is active again, as ProcessEngineMessages
// does (app.h).
#pragma once

#include <cstdint>

#include "engine/api/types.h"  // Matrix4x4, PackedColor

namespace pusher_engine {
// Screens SetDrawTarget takes besides a draw-target graphic (-3 and -5 are
// accepted as the back and the front too); QueryGraphSize takes them as well.
enum DrawScreen : int {
    kDrawScreenBack = -2,
    kDrawScreenFront = -4,
};

// SetBlendMode's modes (the parameter, 0..255, weighs the ones that blend).
enum BlendMode : int {
    kBlendModeNone = 0,               // copy
    kBlendModeAlpha = 1,              // alpha blend by the parameter
    kBlendModeAdd = 2,                // add
    kBlendModeSubtract = 3,           // subtract
    kBlendModeMultiply = 4,           // multiply
    kBlendModeAddSource = 5,          // add (the second step of a subtract without reverse subtraction)
    kBlendModeOpaque = 6,             // the device's factors, blending off
    kBlendModeKeepFactors = 7,        // the device's factors, blending on
    kBlendModeDestination = 8,        // leaves the target's colour
    kBlendModeInvert = 9,             // inverts the target
    kBlendModeInvertedAlpha = 10,     // alpha blend of the inverted colour
    kBlendModeMultiplyWeighted = 11,  // multiply weighted by the parameter
    kBlendModeReverseSubtract = 12,   // subtract by the device's reverse subtraction
};

// SetFogMode's modes.
enum FogMode : int {
    kFogModeNone = 0,
    kFogModeExp = 1,
    kFogModeExp2 = 2,
    kFogModeLinear = 3,
};

// SetCullMode's modes: which winding is not drawn.
enum CullMode : int {
    kCullModeNone = 0,
    kCullModeCounterClockwise = 1,
    kCullModeClockwise = 2,
};

// SetShadeMode's modes.
enum ShadeMode : int {
    kShadeModeFlat = 1,
    kShadeModeGouraud = 2,
};

// SetDrawFilterModeSetting's modes: how 2D draws sample their graphic.
enum DrawFilterMode : int {
    kDrawFilterPoint = 0,
    kDrawFilterLinear = 1,
    kDrawFilterAnisotropic = 2,
};

// SetTextureFilter: which filter of a stage, and its value.
enum TextureFilterKind : int {
    kTextureFilterMagnify = 16,
    kTextureFilterMinify = 17,
    kTextureFilterMip = 18,
};
enum TextureFilter : int {
    kTextureFilterNone = 0,  // mip filter only: no mip maps
    kTextureFilterPoint = 1,
    kTextureFilterLinear = 2,
    kTextureFilterAnisotropic = 3,
};

// SetTextureAddressModeUV's modes.
enum TextureAddressMode : int {
    kTextureAddressWrap = 1,
    kTextureAddressMirror = 2,
    kTextureAddressClamp = 3,
    kTextureAddressBorder = 4,
    kTextureAddressMirrorOnce = 5,
};
inline constexpr int kAllTextureStages = -1;  // the stage argument meaning every stage
}  // namespace pusher_engine

// Camera, lights and fog (angles in radians; a positive vertical angle looks down).
int PlaceCameraByAngles(float x, float y, float z, float vertical, float horizontal, float twist);  // 0
int SetProjectionNearFar(float nearZ, float farZ);                                                  // 0; -1 for an unusable pair
int SetProjectionFov(float fieldOfView);                                                            // perspective with this field of view; 0
int AddPointLight(float x, float y, float z, float range, float attenuation0, float attenuation1,
                  float attenuation2);                       // light handle, enabled; -1
int AddDirectionalLight(float x, float y, float z);          // light handle, enabled; -1
int EnableLightHandle(int handle, int flag);                 // 0; -1 for a bad handle
int MoveLightHandle(int handle, float x, float y, float z);  // 0; -1 for a bad handle
int DeleteLightHandle(int handle);                           // 0; -1 for a bad handle
int EnableDefaultLight(int flag);                            // 1 on, 0 off; 0; -1
int SetLightingSwitch(int flag);                             // 0 switches lighting off for every 3D draw; 0
int SetFogEnable(int flag);                                  // 0
int SetFogMode(int mode);                                    // a FogMode (0 none, 1 exp, 2 exp2, 3 linear); 0
int SetFogColor(int red, int green, int blue);               // 0
int SetFogStartEnd(float start, float end);                  // 0

// Screen, draw target and frame.
int SetScreenMode(int width, int height, int bitDepth, int refreshRate);  // before start: stored; after: 0, -1, or -2 (fell back to 640 x 480 x 16)
// SetDrawTarget: a DrawScreen (-2 back, -4 front) or a draw-target graphic; resets the
// camera and keeps the clip rectangle unless the new target's size differs (then the
// whole target). 0; -1 before InitEngine, for a graphic made without SetCreateDrawTargetFlag
// or for a target the device cannot take.
// SetDrawClipRect: the draw area, ordered and clamped to the target; an empty one makes the
// draws draw nothing (and return 0). 0; -1 when the target graphic is gone or the Direct3D
// renderer has no device.
// ClearDrawTarget: fills the whole draw target, whatever the clip rectangle, with the
// background colour and clears the depth buffer; always 0.
int SetDrawTarget(int screen);
int SetDrawClipRect(int x1, int y1, int x2, int y2);
int ClearDrawTarget();
int PresentFrame();                                                  // shows the frame; -1 before start or when the device refused
pusher_engine::PackedColor PackColor(int red, int green, int blue);  // a colour value in the screen's pixel format
uint64_t GetDrawCallCount();                                         // draw calls handed to the Direct3D device since the process started (0 with the software renderer)

// Graphic handles: loading (-1 when the file cannot be loaded) and 2D drawing.
// LoadGraphFile reads BMP, JPEG, PNG, TGA, DDS and the engine's raw BGRA image, known by
// their bytes, not their name; an image "<name>_a.<ext>" beside the file, when there, gives
// the graphic its alpha channel. A file that holds no image but a movie the movie layer
// plays gives a movie graphic (movie.h).
int LoadGraphFile(const char* fileName, int flag = 0);  // graphic handle; -1. flag: kept for callers, changes nothing
// One image cut into `total` tiles of cellWidth x cellHeight, row by row (columns a row):
// their graphic handles go to handles[0..total-1]; returns 0, or -1 (no handle is left then).
// flag as LoadGraphFile's: changes nothing.
int LoadGraphTiles(const char* fileName, int total, int columns, int rows, int cellWidth, int cellHeight,
                   int* handles, int flag = 0);
// The draws: transparent 1 leaves the graphic's transparent pixels out (those of the
// transparent colour it was made with, SetTransparentColor, and its alpha channel), 0 draws
// every pixel opaque; turn 1 mirrors the graphic left to right. Each returns 0 when drawn,
// also when the clip rectangle is empty and nothing is drawn; -1 before InitEngine, for a
// bad handle, a blend image smaller than the graphic, a rate of 0, a stretch to no width or
// height (the device), or when the device refused the draw.
int DrawGraphAt(int x, int y, int handle, int transparent);                                                     // top-left at (x, y); 0; -1 for a refused draw
int DrawGraphRotated(int x, int y, double rate, double angle, int handle, int transparent, int turn = 0);       // centred on (x, y), scaled by rate, angle in radians
int DrawGraphStretched(int x1, int y1, int x2, int y2, int handle, int transparent);                            // onto the rectangle (x1, y1)-(x2, y2)
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int handle, int transparent);                   // the same with float corners
int DrawGraphRotatedF(float x, float y, double rate, double angle, int handle, int transparent, int turn = 0);  // DrawGraphRotated with a float centre
int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                   int transparent);                                                                                    // corners top-left, top-right, bottom-right, bottom-left
int DrawGraphTurned(int x, int y, int handle, int transparent);                                                         // mirrored left to right
int DrawGraphPart(int x, int y, int srcX, int srcY, int width, int height, int handle, int transparent, int turn = 0);  // a rectangle of the graphic at (x, y)
int DrawFilledBox(int x1, int y1, int x2, int y2, pusher_engine::PackedColor color);                                    // untextured, current blend mode; colour from PackColor; 0; -1 before InitEngine
int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int handle);                                                  // right, bottom exclusive; exactly the graphic's size

// Graphic handles: queries, freeing, filling.
int IsValidGraphHandle(int handle);                                      // 1 or 0
int QueryGraphSize(int handle, int* width, int* height);                 // also -2 / -4: the screen size
int FreeGraph(int handle, int reserved = 0);                             // 0; -1 for a bad handle; reserved: unused, pass 0
int FreeAllGraphs(int reserved = 0);                                     // every graphic; 0; reserved: unused, pass 0
int DeriveGraph(int x, int y, int width, int height, int sourceHandle);  // a view of part of a graphic; new handle
// SetGraphLostFlag: *flag becomes 0 now and 1 when the graphic is freed (FreeGraph,
// FreeAllGraphs, EndEngine): the int32_t must stay valid until then, or until the handle is
// given another pointer or null. 0; -1 for a bad handle.
// SetGraphRestoreHook: called after a lost device came back, to make the graphics' contents
// again; with null (the default) the engine reloads them from their files, but in full
// screen a program without a hook is closed when its window loses the focus. 0.
int SetGraphLostFlag(int handle, int32_t* flag);
int SetGraphRestoreHook(void (*hook)());
int ClearGraphToColor(int handle, int red, int green, int blue, int alpha);  // draw targets and memory images; 0..255 each; -1
int GetMovieGraphFlag();                                                     // 1 while the graphic being made is a movie's

// Draw settings.
int SetBlendMode(int mode, int param);                            // a BlendMode 0..12 (else -1), param clamped to 0..255; 0
int GetBlendMode(int* mode, int* param);                          // the current pair; 0
int SetDrawBrightness(int red, int green, int blue);              // each 0..255 multiplies the drawn colour; 0
int SetBlendImage(int handle, int borderParam, int borderRange);  // the graphic a blend draw reads (-1 none); 0; -1
int SetDrawFilterModeSetting(int mode);                           // a DrawFilterMode (0 point, 1 linear, 2 anisotropic); 0; -1 otherwise
int GetDrawTarget();                                              // the draw screen or graphic of SetDrawTarget

// How graphics are created.
int SetTransparentColor(int red, int green, int blue);  // ignored (0) on an 8-bit screen
int SetCreateWithTransparentColor(int flag);            // 0 makes graphics without the transparent colour; 0
int SetCreateGraphBitDepth(int depth);                  // colour depth of new graphics; 0
int GetCreateGraphBitDepth();                           // the stored depth
int SetCreateDrawTargetFlag(int flag);                  // 1 makes new graphics usable as draw targets; 0
int GetCreateDrawTargetFlag();                          // the stored flag
int SetCreateAlphaTestFlag(int flag);                   // 1 makes new graphics with alpha test; 0
int GetCreateAlphaTestFlag();                           // the stored flag
int SetBlankGraphFlag(int flag);                        // the alpha flag of blank graphics; 0
int GetBlankGraphFlag();                                // the stored flag
int SetCreateDefaultPoolFlag(int flag);                 // 1 puts new textures in the device's default pool; 0
int GetCreateDefaultPoolFlag();                         // the stored flag
int SetMipmapLevels(int flag, int levels);              // flag exactly 1 stores levels, else 0

// Screen mode, renderer and frame timing.
int GetScreenModeSize(int* width, int* height);                                             // 640 x 480 while unset
int GetScreenBitDepth();                                                                    // 16 while unset
int GetScreenSizeAndDepth(int* width, int* height, int* bitDepth);                          // 320 x 240 while emulated
int GetFullScreenFlag();                                                                    // 1 in full screen
int SetUseDirect3DFlag(int flag);                                                           // 0 chooses the software renderer; -1 once the engine runs
int GetUseDirect3DFlag();                                                                   // 1 Direct3D, 0 the software renderer
int CountDisplayModes();                                                                    // modes of 16 bits or more, enumerated on first use
int HasDisplayMode(int width, int height, int bitDepth);                                    // 1 or 0
uint32_t WaitVSync();                                                                       // waits for the vertical blank; the time (ms)
int SetVSyncWait(int flag);                                                                 // 1 (default) waits for the vertical blank when presenting
int GetVSyncWait();                                                                         // the stored flag
int Set320x240Emulation(int flag);                                                          // draw at 320 x 240, doubled onto a 640 x 480 screen
int GetColorComponents(pusher_engine::PackedColor value, int* red, int* green, int* blue);  // a PackColor value back to 0..255 channels; 0

// 3D device state and matrices.
int SetUserWorldMatrix(const pusher_engine::Matrix4x4* matrix);                             // the world matrix of 3D draws; 0
int SetViewMatrix(const pusher_engine::Matrix4x4* matrix);                                  // replaces the camera's view; 0
int SetProjectionMatrix(const pusher_engine::Matrix4x4* matrix);                            // replaces the projection; 0
int SetViewportMatrix(const pusher_engine::Matrix4x4* matrix);                              // the viewport matrix under the projection; 0
int SetWorldMatrix(const pusher_engine::Matrix4x4* matrix);                                 // sent to the device at once; 0
int SetTextureTransformMatrix(int use, const pusher_engine::Matrix4x4* matrix, int stage);  // use 1 transforms the stage's texture coordinates; stage -1: 0 to 3
int SetSpecularEnable(int flag);                                                            // 0
int SetVertexSpecularSource(int flag);                                                      // non-zero: colour 2, else the material
int SetShadeMode(int mode);                                                                 // a ShadeMode (1 flat, 2 Gouraud); 0
int SetCullMode(int mode);                                                                  // a CullMode (0 none, 1 counter-clockwise, 2 clockwise); -1 for another value
int SetTextureFilter(int stage, int which, int value);                                      // which a TextureFilterKind, value a TextureFilter; stage 8 or more: 0
int SetMaxAnisotropy(int stage, int value);                                                 // stage 0-7, value 1 to the device's maximum
int SetTextureAddressModeUV(int modeU, int modeV, int stage);                               // TextureAddressModes; stage -1 (kAllTextureStages): all eight samplers; 0; -1
