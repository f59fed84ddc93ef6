// small_engine_window.h - the engine started in a small window (320 x 240 at
// 32 bits) for tests that need its window procedure and pump; ended at scope exit.
#pragma once

#include <windows.h>

#include "engine/app/engine.h"
#include "engine/app/engine_settings.h"
#include "engine/app/main_window.h"
#include "engine/graphics/graphics.h"

using namespace pusher_engine;

struct SmallEngineWindow {
    explicit SmallEngineWindow(const char* title) {
        SetWindowTitle(title);
        ChangeWindowMode(1);
        SetScreenMode(320, 240, 32, 60);
        started = InitEngine() == 0;
        window = reinterpret_cast<HWND>(GetEngineWindowHandle());
    }
    ~SmallEngineWindow() { EndEngine(); }
    SmallEngineWindow(const SmallEngineWindow&) = delete;
    SmallEngineWindow& operator=(const SmallEngineWindow&) = delete;
    bool started = false;
    HWND window = nullptr;
};
