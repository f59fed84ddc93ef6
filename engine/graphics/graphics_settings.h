// graphics_settings.h - the graphics settings that start-up, the draw target
// and presentation read.
//
// Setters store their value whether or not a device exists, so a setting
// holds for whichever renderer is in use. The blend settings and the draw
// area that the software renderer reads live in DrawSettings
// (draw_settings.h); the draw area is written there by SetDrawClipRect.
#pragma once

#include <cstdint>

#include "engine/core/numbers.h"
#include "engine/graphics/graphics.h"

namespace pusher_engine {

struct MEMIMG;

struct GraphicsSettings {
    int32_t drawScreen;   // -2 back screen, -4 front screen, or a graphic handle
    int32_t targetWidth;  // size of the draw screen in pixels
    int32_t targetHeight;
    IntRect requestedClip;   // the clip rectangle as last given
    int32_t drawAreaEmpty;   // 1 while the draw area has no width or height
    float drawAreaF[4];      // the draw area as floats
    int32_t drawFilterMode;  // 0 nearest, 1 bilinear, 2 anisotropic
    int32_t maxAnisotropy;   // at least 1
    int32_t addressU[8];     // D3DTEXTUREADDRESS per stage
    int32_t addressV[8];
    uint32_t vertexColor;  // colour of 2D vertices (ARGB)
    MEMIMG* softTarget;    // what the software renderer draws into

    // Kept across every reset of the draw settings.
    int32_t noVSyncWait;       // 1: do not wait for the vertical blank
    int32_t emulate320;        // 1: draw at 320 x 240, doubled when presented
    int32_t softwareRenderer;  // 1: memory images instead of Direct3D

    // Engine-core settings of start-up.
    uint32_t backgroundColor;  // 0x00RRGGBB, the colour every clear fills with
    int32_t fpuPreserve;       // 1: the device must keep the floating-point state
};


// Back to the defaults of a graphics start, keeping the settings marked above.
void ResetGraphicsSettings();

// SetVSyncWait, GetVSyncWait, Set320x240Emulation, GetUseDirect3DFlag and GetDrawTarget: graphics.h.
int GetDrawFilterMode();

}  // namespace pusher_engine
