// graphics_placeholder.cpp - graphics entries not built yet: each logs once and fails.
#include "engine/core/not_built_log.h"
#include "engine/graphics/graphics.h"

namespace {
constexpr char kGraphics[] = "graphics";
}

int GetGraphicsMenuMode() { NOT_BUILT(kGraphics, 0); }
