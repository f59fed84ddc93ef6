// draw_2d.h - the draw settings of blending and brightness, and drawing
// graphics in 2D.
//
// A graphic backed by textures is drawn through the vertex batch (one quad per
// texture tile, device state brought into line first); a graphic backed by a
// memory image is drawn by the software renderer into the draw target's
// memory image. Results: 0 when drawn or when nothing is to be drawn, -1 on a
// refused draw, unless stated.
#pragma once

#include <cstdint>

#include "engine/graphics/graph_handles.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/api/graphics.h"

struct IDirect3DBaseTexture9;

namespace pusher_engine {

struct DrawSettings;
struct GraphDrawInfo;

// The draw settings this part adds to DrawSettings (draw_settings.h).
struct Draw2DSettings {
    int32_t blendImage;   // graphic handle, -1 none
    int32_t borderParam;  // 0..255
    int32_t borderRange;  // 0..255
    int32_t blendOffsetX, blendOffsetY;
    float blendTexWidth, blendTexHeight;
    float blendTexScaleU, blendTexScaleV;
    float depth2D;      // z of every 2D vertex
    MEMIMG* softBlend;  // the blend image's memory image on the software path
};

// ---------------------------------------------------------------- settings
// The settings of this part and of graphic creation back to their defaults,
// the blend image none (graphics start: every graphic is gone).
void ResetDraw2DSettings();
// Frees the one-channel copy that the software path reads a colour blend
// graphic through (graphics end).
void ReleaseSoftBlendImage();
void SetDrawBrightnessColor(uint32_t color);
uint32_t PackBatchVertexColor();  // 0xAARRGGBB of 2D vertices
// 1 when the blend image is narrower or lower than the graphic, 0 when not, -1
// when the blend-image handle is not valid.
int BlendImageSmaller(const GraphicHandleRecord* graph);

// ---------------------------------------------------------------- draws under the caller's settings
// The blend image a draw reads: the user's (SetBlendImage), or none.
enum class BlendImageUse { kUser,
                           kNone };

// The public draws of the same names under settings of the caller's own (a font's glyph
// colour and cell clip) and with the blend image it names: they hold for that one draw, and
// the user's blend, brightness, draw area and the clip rectangle they gave (with the device's
// viewport and scissor) are as they were afterwards. The user's blend image setting is never
// touched: a draw without it leaves only the device's blend texture out, for that draw.
int DrawGraphPartWith(const DrawSettings& settings, BlendImageUse blendImage, int x, int y, int srcX, int srcY,
                      int width, int height, int handle, int transparent);
int DrawGraphStretchedFWith(const DrawSettings& settings, BlendImageUse blendImage, float x1, float y1, float x2,
                            float y2, int handle, int transparent);
int DrawGraphQuadFWith(const DrawSettings& settings, BlendImageUse blendImage, float x1, float y1, float x2, float y2,
                       float x3, float y3, float x4, float y4, int handle, int transparent);

// Over a run of draws that read no blend image (a font's glyphs), the device's blend texture
// stays left out from the first draw to the last, so that their vertices batch together;
// afterwards the device reads the user's blend image again. Only device state changes: a
// blend image the user sets during the run is the one in use after it.
class BlendTextureLeftOutRun {
public:
    BlendTextureLeftOutRun();
    ~BlendTextureLeftOutRun();
    BlendTextureLeftOutRun(const BlendTextureLeftOutRun&) = delete;
    BlendTextureLeftOutRun& operator=(const BlendTextureLeftOutRun&) = delete;

private:
    bool leftOut_;
    int32_t handle_, borderParam_, borderRange_;  // the user's setting when the run began
};

// ---------------------------------------------------------------- Direct3D side
// PrepareDrawState flag bits.
enum : int {
    kPrepTransparent = 0x1,
    kPrepExact = 0x2,
    kPrepGouraud = 0x8,
    kPrepBrightness = 0x20,
    kPrepAlpha = 0x40,
    kPrepUserFog = 0x80,
    kPrepKeepBlend = 0x100,
    kPrepLighting = 0x200,
    kPrepSpecular = 0x400,
    kPrep3DDepth = 0x800,
    kPrepUserAddress = 0x1000,
    kPrepKeepShaders = 0x2000,
};
int PrepareDrawState(const GraphDrawInfo* info, IDirect3DBaseTexture9* texture, int flags);
int DrawGraphD3D(int x, int y, const GraphicHandleRecord* graph, float fx, float fy, int transparent, int exact);
int DrawGraphStretchedD3D(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                          const GraphicHandleRecord* graph, int transparent, int exact);
int DrawGraphRotatedD3D(float x, float y, double rate, double angle, const GraphicHandleRecord* graph, int transparent,
                        int turn);
// One tile onto a free quadrangle (a top-left, b top-right, c bottom-left, d bottom-right).
int DrawGraphQuadTileD3D(const float a[2], const float b[2], const float c[2], const float d[2], const GraphTilePart& tile);
// A grid of columns x rows kind-1 vertices as joined triangle strips (at
// least 2 x 2, else -1).
int DrawGridStrips(const Vertex2DTex* vertices, int columns, int rows);
// blendImage: the draw reads the user's blend image (which takes the whole-pixel form below when set).
int DrawGraphQuadDevice(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                        const GraphicHandleRecord* graph, int transparent, bool blendImage);
// With a blend image: whole-pixel corners (left-top, right-top, right-bottom,
// left-bottom), each tile corner mapped through the triangle it lies in.
int DrawGraphQuadDeviceInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                           const GraphicHandleRecord* graph, int transparent);
int DrawFilledBoxD3D(int x1, int y1, int x2, int y2, uint32_t color);
// Sends the draw state the cache holds again, unchanged values included (a
// device's default state, the restore after a lost device).
int ResendDrawStates();
// The blend mode 3 stand-in of devices without reverse subtraction.
int FillRectWhiteBlend3(const IntRect& rect);
int FillRectWhiteBlend5(const IntRect& rect);

}  // namespace pusher_engine
