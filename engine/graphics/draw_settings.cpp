// draw_settings.cpp - the draw settings block and its start values.
#include "engine/graphics/draw_settings.h"

DrawSettings g_drawSettings = {0, 0, 0xFFFFFF, {0, 0, 0, 0}};
