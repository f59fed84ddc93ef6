// software_engine.h - the graphics state of the software path after start-up,
// without a display: a 640 x 480 screen memory image as the draw target.
#pragma once

#include <doctest/doctest.h>

#include <cstdint>
#include <cstring>

#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/screen_mode.h"
#include "engine/image/memory_image.h"
#include "testing/graphics/renderer_testing.h"

using namespace pusher_engine;

// The engine as the software path has it after start-up: a 640 x 480 screen
// and a memory image as the draw target.
struct SoftwareEngine {
    MEMIMG screen{};
    SoftwareEngine(int depth = 32) {
        InitMemImgTables();
        TestRenderer().screen.started = 1;
        TestRenderer().screen.direct3D = 0;
        TestRenderer().screen.mode = ScreenMode{640, 480, depth, 0};
        TestRenderer().graphicsSettings.drawScreen = -2;
        TestRenderer().graphicsSettings.drawAreaEmpty = 0;
        ResetGraphCreateSettings();
        TestRenderer().graphCreate.noTransAtCreate = 1;
        REQUIRE(CreateMemImg(&screen, 640, 480, -1, 0, depth == 32 ? 1 : 0, 0, 0, 0, nullptr) == 0);
        TestRenderer().graphicsSettings.softTarget = &screen;
        SetDrawClipRect(0, 0, 640, 480);
        SetBlendMode(0, 0);
        SetDrawBrightness(255, 255, 255);
    }
    ~SoftwareEngine() {
        FreeAllGraphs();
        TerminateMemImg(&screen);
        TestRenderer().graphicsSettings.softTarget = nullptr;
        TestRenderer().screen.started = 0;
    }
    uint32_t Pixel(int x, int y) const {
        const uint8_t* row = static_cast<const uint8_t*>(screen.pixels) + int64_t(y) * screen.base->pitch;
        uint32_t v = 0;
        std::memcpy(&v, row + x * 4, 4);
        return v & 0x00FFFFFF;
    }
};
