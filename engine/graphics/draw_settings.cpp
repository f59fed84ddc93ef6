// draw_settings.cpp - the draw settings block and its start values.
#include "engine/graphics/draw_settings.h"

DrawSettings pusher_engine::g_drawSettings = kStartDrawSettings;

namespace {

// Graphics draws and the software renderer's draws share the one record.
const bool g_lent = (LendDrawSettings(&g_drawSettings), true);

}  // namespace
