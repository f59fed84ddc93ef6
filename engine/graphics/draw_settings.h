// draw_settings.h - graphics' draw settings, which every later draw obeys.
//
// Only the fields the software renderer reads so far; the graphics setters
// (SetBlendMode, SetDrawBrightness, SetDrawClipRect, ...) fill them and extend
// this block with the rest of the settings. Graphics passes the record to each
// software draw it makes; the software renderer holds no pointer to it.
#pragma once

#include "engine/software/draw_settings.h"
namespace pusher_engine {

}  // namespace pusher_engine
