// draw_settings.h - graphics' draw settings, which every later draw obeys.
//
// Only the fields the software renderer reads so far; the graphics setters
// (SetBlendMode, SetDrawBrightness, SetDrawClipRect, ...) fill them and extend
// this block with the rest of the settings. The software renderer reads the
// same record, lent to it at the program's start.
#pragma once

#include "engine/software/draw_settings.h"
namespace pusher_engine {

}  // namespace pusher_engine
