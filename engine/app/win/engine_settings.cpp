// engine_settings.cpp - settings stored before start-up, state getters, mouse
// and time.
#include "engine/app/engine_settings.h"

#include <windows.h>
#include <mmsystem.h>
#include <x86intrin.h>

#include <cstring>

#include "engine/app/engine.h"
#include "engine/core/numbers.h"
#include "engine/font/font.h"
#include "engine/graphics/graphics.h"
#include "engine/input/text_input.h"
#include "engine/model/model.h"
#include "engine/movie/movie.h"
#include "engine/network/network.h"
#include "engine/sound/sound.h"
#include "engine/file/archive_access.h"
#include "engine/core/strings.h"
#include "engine/core/system_info.h"
#include "engine/app/win/app_state.h"
#include "engine/core/window_geometry.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names
// Serves the calls that store window settings and report window, mouse and time state. Setters
// write g_coreSettings, so they work with no window, and also update a live window at once.
// Getters read g_core or ask Windows, and the time calls reduce whichever clock is usable to one
// unit. A null title is stored as an empty one.
int SetWindowTitle(const char* title) {
    if (!title) title = "";
    if (g_core.window) SetWindowTextA(g_core.window, title);
    StrNCopy(g_coreSettings.title, sizeof g_coreSettings.title, title, kWindowTextBytes - 1);
    return 0;
}

int SetMainWindowIcon(int resourceId) {
    g_coreSettings.iconId = resourceId;
    if (g_core.window) {
        HICON icon = resourceId ? LoadIconA(g_core.instance, MAKEINTRESOURCEA(resourceId)) : nullptr;
        // Reached for id 0 and also when the program has no icon under that id, so the class does
        // not end up without one.
        if (!icon) icon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));  // IDI_APPLICATION
        SetClassLongPtrA(g_core.window, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
    }
    return 0;
}

int SetArchiveExtension(const char* extension) { return StoreArchiveExtension(extension); }

int CheckWindowClosed() { return g_core.endFlag; }
intptr_t GetEngineWindowHandle() { return reinterpret_cast<intptr_t>(g_core.window); }
int CheckWindowMode() { return g_coreSettings.windowMode; }
int GetWindowStateFlag() { return g_core.active; }
int GetWindowInputFlag() { return g_core.closePosted; }

int GetDesktopSize(int* width, int* height, int* bits) {
    // Once the engine runs, the figures noted in g_core are returned rather than the current
    // display mode; before that the desktop is measured on each call.
    bool noted = IsEngineInitialized() != 0;
    if (width) *width = noted ? g_core.desktopWidth : GetSystemMetrics(SM_CXSCREEN);
    if (height) *height = noted ? g_core.desktopHeight : GetSystemMetrics(SM_CYSCREEN);
    if (bits) *bits = noted ? g_core.desktopBits : QueryDesktopBits();
    return 0;
}

int GetMousePosition(int* x, int* y) {
    POINT cursor{};
    GetCursorPos(&cursor);
    int px = cursor.x, py = cursor.y;
    // The cursor arrives in desktop coordinates. A window needs its client origin and scale taken
    // out; in full screen the position passes through unchanged.
    if (g_coreSettings.windowMode) {
        double scaleX = 1.0, scaleY = 1.0;
        GetWindowScale(&scaleX, &scaleY);
        px = ClientToScreenBuffer(cursor.x, g_core.clientRect.left, scaleX);
        py = ClientToScreenBuffer(cursor.y, g_core.clientRect.top, scaleY);
    }
    if (x) *x = px;
    if (y) *y = py;
    return 0;
}

namespace pusher_engine {

namespace {

void SystemTimeToRecord(const SYSTEMTIME& time, FileDate* record) {
    record->year = time.wYear;
    record->month = time.wMonth;
    record->day = time.wDay;
    record->hour = time.wHour;
    record->minute = time.wMinute;
    record->second = time.wSecond;
}

// value x 1000000 / perSecond without overflowing 64 bits.
uint64_t ToMicroseconds(uint64_t value, uint64_t perSecond) {
    // The product needs 128 bits: at 10,000,000 ticks a second it would pass 64 bits after about
    // 21 days. 25,000,000 ticks at that rate give 2,500,000. perSecond must not be 0, which the
    // callers check.
    UInt128 product{};
    Mul64(value, 1000000, &product);
    return Div128By64(&product, perSecond);
}

}  // namespace

}  // namespace pusher_engine

int GetLocalDateTime(FileDate* record) {
    if (!record) return -1;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    SystemTimeToRecord(now, record);
    return 0;
}

int FileTimeToDateRecord(uint64_t fileTime, FileDate* record) {
    if (!record) return -1;
    FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    FILETIME local{};
    SYSTEMTIME time{};
    // Shifts UTC to local time before splitting it into fields; if either step fails, record is
    // left untouched.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time)) return -1;
    SystemTimeToRecord(time, record);
    return 0;
}

// Wraps to 0 after 2^32 ms, about 49.7 days, so compare times by unsigned subtraction.
uint32_t GetMilliCount() { return timeGetTime(); }

uint64_t GetHighResCount(int useTimeStampCounter) {
    // The three sources count from different starting points, so subtract only values read from
    // the same one.
    if (useTimeStampCounter == 1 && IsEngineInitialized() && GetTimeStampTicksPerSecond() != 0)
        return ToMicroseconds(__rdtsc(), GetTimeStampTicksPerSecond());
    // Widening before the multiplication keeps 5,000,000 ms x 1000 from overflowing 32 bits; this
    // fallback advances in steps of at least 1000.
    if (!g_core.perfCounterUsable || g_core.perfFrequency <= 0) return static_cast<uint64_t>(timeGetTime()) * 1000;
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return ToMicroseconds(static_cast<uint64_t>(counter.QuadPart), static_cast<uint64_t>(g_core.perfFrequency));
}
