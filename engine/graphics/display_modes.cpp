// display_modes.cpp - the display-mode list.
#include "engine/graphics/display_modes.h"

#include "engine/core/platform.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

DisplayModeSource g_source = nullptr;
DisplayModeRecord* g_modes = nullptr;
int g_modeCount = 0;
bool g_enumerated = false;

}  // namespace

void SetDisplayModeSource(DisplayModeSource source) { g_source = source; }

void FreeDisplayModes() {
    PlatformHeapFree(g_modes);
    g_modes = nullptr;
    g_modeCount = 0;
    g_enumerated = false;
}

int EnumDisplayModes(int* count, DisplayModeRecord** table) {
    FreeDisplayModes();
    int n = 0;
    DisplayModeRecord mode;
    for (int i = 0; g_source && g_source(i, &mode); ++i)
        if (mode.bitDepth >= 16) ++n;
    if (n > 0) g_modes = static_cast<DisplayModeRecord*>(PlatformHeapAlloc(sizeof(DisplayModeRecord) * size_t(n)));
    int filled = 0;
    if (g_modes) {
        // The list may have grown since the count (a display attached meanwhile):
        // the fill stops at the count.
        for (int i = 0; filled < n && g_source(i, &mode); ++i)
            if (mode.bitDepth >= 16) g_modes[filled++] = mode;
    }
    g_modeCount = filled;
    // Asked before graphics installed the platform's list: ask again next time.
    g_enumerated = g_source != nullptr;
    if (count) *count = g_modeCount;
    if (table) *table = g_modes;
    return 0;
}

}  // namespace pusher_engine

int CountDisplayModes() {
    if (!g_enumerated) EnumDisplayModes(nullptr, nullptr);
    return g_modeCount;
}

namespace pusher_engine {

DisplayModeRecord GetDisplayModeData(int index) {
    if (index < 0 || index >= CountDisplayModes()) return DisplayModeRecord{-1, -1, -1, -1};
    return g_modes[index];
}

}  // namespace pusher_engine

int HasDisplayMode(int width, int height, int bitDepth) {
    int n = CountDisplayModes();
    for (int i = 0; i < n; ++i)
        if (g_modes[i].width == width && g_modes[i].height == height && g_modes[i].bitDepth == bitDepth) return 1;
    return 0;
}
