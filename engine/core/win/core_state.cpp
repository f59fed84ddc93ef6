// core_state.cpp - the engine core's globals and their reset at window creation.
#include "engine/core/win/core_state.h"

#include <mmsystem.h>

#include <cstring>

// Holds the core's shared globals and fills in what Windows reports about colour depth, the
// performance counter and the timer period. The counter's figures live in the state that the reset
// zeroes, so measuring must follow the reset.
CoreSettings g_coreSettings{};
EngineFlags g_engineFlags{};
CoreState g_core{};

int g_startupFailureStep = 0;
int g_desktopBitsOverride = 0;

void ResetCoreState() {
    std::memset(&g_core, 0, sizeof g_core);
    // Has to follow the memset, which would otherwise turn this -1 back into 0.
    g_core.cursorApplied = -1;
}

int QueryDesktopBits() {
    if (g_desktopBitsOverride != 0) return g_desktopBitsOverride;
    HDC screen = GetDC(nullptr);
    if (!screen) return 0;
    // Bits per plane times planes: 32 bits on 1 plane give 32.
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

namespace {
UINT g_timerPeriod;   // the period begun, 0 when none
}

UINT MinimumTimerPeriod() {
    TIMECAPS caps{};
    return timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR ? caps.wPeriodMin : 1;
}

void BeginMinimumTimerPeriod() {
    if (g_timerPeriod) return;
    UINT period = MinimumTimerPeriod();
    // Recorded only on success, so EndMinimumTimerPeriod ends just a period that was begun.
    if (timeBeginPeriod(period) == TIMERR_NOERROR) g_timerPeriod = period;
}

void EndMinimumTimerPeriod() {
    if (g_timerPeriod) timeEndPeriod(g_timerPeriod);
    g_timerPeriod = 0;
}
