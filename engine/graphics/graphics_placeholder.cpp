// graphics_placeholder.cpp - graphics entries not built yet: each logs once and fails.
#include "engine/core/not_built_log.h"
#include "engine/graphics/graphics.h"

namespace {
constexpr char kGraphics[] = "graphics";
}

int RestoreGraphSystem() { NOT_BUILT(kGraphics, -1); }
int ReactToWindowSizeChange(intptr_t) { NOT_BUILT(kGraphics, -1); }
int HasWindowContentsImage() { NOT_BUILT(kGraphics, 0); }
int FreeWindowContentsImage() { NOT_BUILT(kGraphics, -1); }
int GetGraphicsMenuMode() { NOT_BUILT(kGraphics, 0); }
int AddPointLight(float, float, float, float, float, float, float) { NOT_BUILT(kGraphics, -1); }
int EnableDefaultLight(int) { NOT_BUILT(kGraphics, -1); }
