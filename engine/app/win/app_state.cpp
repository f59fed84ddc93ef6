// core_state.cpp - the engine core's globals and their reset at window creation.
#include "engine/app/win/app_state.h"

#include <cstring>

namespace pusher_engine {

// Holds the application layer's shared state and the helpers that reset it or measure the display
// and timer.
CoreSettings g_coreSettings{};
EngineFlags g_engineFlags{};
CoreState g_core{};

StartupStage g_startupFailureStage = StartupStage::kNone;
int g_desktopBitsOverride = 0;

void ResetCoreState() {
    std::memset(&g_core, 0, sizeof g_core);
    // After the wipe, 0 would read as a cursor already hidden; -1 matches neither state.
    g_core.cursorApplied = -1;
}

int QueryDesktopBits() {
    if (g_desktopBitsOverride != 0) return g_desktopBitsOverride;
    HDC screen = GetDC(nullptr);
    if (!screen) return 0;
    // Depth counts all planes: 32 bits on one plane gives 32.
    int bits = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    ReleaseDC(nullptr, screen);
    return bits;
}

void MeasurePerformanceCounter() {
    LARGE_INTEGER frequency{};
    if (!QueryPerformanceFrequency(&frequency)) frequency.QuadPart = 0;
    g_core.perfFrequency = frequency.QuadPart;
    g_core.perfCounterUsable = frequency.QuadPart != 0;
}

}  // namespace pusher_engine
