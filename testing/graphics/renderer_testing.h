// renderer_testing.h - the renderer's state for tests; only tests include this.
#pragma once

#include "engine/graphics/renderer.h"

using namespace pusher_engine;

// Test hook: the renderer object, to set up or read back the state a test checks.
pusher_engine::Renderer& TestRenderer();
