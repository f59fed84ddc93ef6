// renderer_testing.cpp - the renderer's state for tests (renderer_testing.h).
#include "testing/graphics/renderer_testing.h"

using namespace pusher_engine;

pusher_engine::Renderer& TestRenderer() { return g_renderer; }
