// renderer_testing.cpp - the renderer's state for tests (renderer_testing.h).
#include "testing/graphics/renderer_testing.h"

pusher_engine::Renderer& TestRenderer() { return g_renderer; }
