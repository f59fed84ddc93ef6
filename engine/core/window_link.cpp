// window_link.cpp - the table through which lower layers reach the main window.
#include "engine/core/window_link.h"

namespace pusher_engine {

namespace {

// Keeps the pointer to the current window table, which starts at built-in answers for having no
// window, so callers need no null check.
intptr_t NoWindow() { return 0; }
int One() { return 1; }
int Zero() { return 0; }
int Closed() { return -1; }
double UnitScale(double* x, double* y) {
    if (x) *x = 1.0;
    if (y) *y = 1.0;
    return 1.0;
}
void NoWait() {}
intptr_t NoDefault(intptr_t, uint32_t, uintptr_t, intptr_t) { return 0; }

// Entries are positional and many share one signature, so a swapped pair would still compile.
constexpr WindowLink kNoApplication = {
    NoWindow,
    One,
    Zero,
    One,
    Zero,
    Zero,
    UnitScale,
    Closed,
    NoWait,
    Zero,
    Zero,
    Zero,
    Zero,
    NoDefault,
};

const WindowLink* g_link = &kNoApplication;

}  // namespace

// Stores the pointer without copying, so the table must outlive its use.
void SetWindowLink(const WindowLink* link) { g_link = link ? link : &kNoApplication; }

const WindowLink& GetWindowLink() { return *g_link; }

}  // namespace pusher_engine
