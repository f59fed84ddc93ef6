// renderer.cpp - the one renderer object.
#include "engine/graphics/renderer.h"

pusher_engine::Renderer pusher_engine::g_renderer;

namespace {

// Graphics draws and the software renderer's draws share the one draw settings record.
const bool g_lent = (LendDrawSettings(&g_renderer.drawSettings), true);

}  // namespace
