// renderer_queries.h - what the layers above graphics (fonts, models) learn of
// the renderer's state: values handed out by calls, never the state itself.
#pragma once

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"

namespace pusher_engine {

struct MEMIMG;

bool ScreenIsDirect3D();      // the screen has started and draws through Direct3D
int StartedScreenBitDepth();  // the screen's bit depth; 0 before the screen starts
bool DrawAreaIsEmpty();       // the draw area has no width or height
bool DrawsAreDiscarded();     // a draw now leaves nothing: empty draw area, or a blend image hides all
bool DrawTargetIsFrontScreen();

DrawSettings UserDrawSettings();                // the user's blend, brightness and draw area
GraphCreateSettings UserGraphCreateSettings();  // what the next graphic is made with
MEMIMG* SoftwareDrawTarget();                   // what the software path draws into (null on Direct3D)
MEMIMG* SoftwareBlendImage();                   // the user's blend image on the software path, null none

}  // namespace pusher_engine
