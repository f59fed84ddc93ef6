// graphics_testing_win.cpp - the Windows-only test hooks of graphics (graphics_testing.h).
#include "engine/api/graphics.h"
#include "testing/graphics/graphics_testing.h"

using namespace pusher_engine;

uint64_t GetDeviceDrawCallCountForTest() { return GetDrawCallCount(); }
