// The software screen (Direct3D not used) under Wine inside Xvfb: it is a memory
// image presented to the window with GDI. The window's own pixels are read back
// with GDI after each present.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/win/d3d_objects.h"
#include "engine/image/memory_image.h"
#include "support/engine_test_support.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "graphics software screen test";

HWND Window() { return reinterpret_cast<HWND>(GetEngineWindowHandle()); }

// The window's client pixels as 0x00RRGGBB, read through a window DC.
struct WindowPixels {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    // Within `tolerance` per channel (GDI may widen 5- and 6-bit channels its own way).
    bool Near(int x, int y, int red, int green, int blue, int tolerance = 8) const {
        uint32_t p = At(x, y);
        auto close = [&](int have, int want) { return have - want <= tolerance && want - have <= tolerance; };
        return close(int(p >> 16 & 0xFF), red) && close(int(p >> 8 & 0xFF), green) && close(int(p & 0xFF), blue);
    }
    int CountNear(int x0, int y0, int x1, int y1, int red, int green, int blue) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += Near(x, y, red, green, blue);
        return n;
    }
};

WindowPixels ReadWindow() {
    WindowPixels out;
    RECT client{};
    GetClientRect(Window(), &client);
    out.width = client.right;
    out.height = client.bottom;
    out.pixels = ReadDeviceContextPixels(Window(), 0, 0, out.width, out.height);
    return out;
}

// Paints the whole client area black with GDI, so a present has something to replace.
void PaintWindowBlack() {
    HDC dc = GetDC(Window());
    RECT client{};
    GetClientRect(Window(), &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    GdiFlush();
    ReleaseDC(Window(), dc);
}

// Fills part of the software draw target with a colour.
void FillTarget(const IntRect& rect, int red, int green, int blue) {
    MEMIMG* target = TestRenderer().graphicsSettings.softTarget;
    REQUIRE(target != nullptr);
    FillMemImgRect(target, &rect, GetColorInFormat(target->base->format, red, green, blue, 255));
}

}  // namespace

TEST_CASE("the software screen: 16-bit colour values, clear and read back, presented through GDI") {
    SetBackgroundColorForTest(200, 40, 120);
    GraphicsEngine engine(kTitle, 640, 480, 16, false);
    REQUIRE(engine.ok);
    CHECK(HasDirect3DDevice() == 0);
    CHECK(GetUseDirect3DFlag() == 0);
    CHECK(SetUseDirect3DFlag(1) == -1);  // not while the engine runs
    CHECK(GetScreenBitDepth() == 16);    // no device forces the desktop's depth
    CHECK(PackColor(255, 255, 255) == 0xFFFFu);
    CHECK(PackColor(255, 0, 0) == 0xF800u);
    std::string log = ReadFileText("Log.txt");
    CHECK(log.find("IDirect3D9 オブジェクトを取得します") == std::string::npos);
    CHECK(log.find("DirectDraw オブジェクトの取得を行います....  成功") != std::string::npos);

    CHECK(ClearDrawTarget() == 0);
    DrawTargetPixels target = ReadDrawTarget(IntRect{0, 0, 640, 480});
    REQUIRE(target.ok);
    CHECK(target.format.colorBitDepth == 16);
    CHECK(target.CountHolding(200, 40, 120) == 640 * 480);
    CHECK(target.At(0, 0) == PackColor(200, 40, 120));

    RECT client{};
    GetClientRect(Window(), &client);
    CHECK(client.right == 640);
    CHECK(client.bottom == 480);
    PaintWindowBlack();
    WindowPixels before = ReadWindow();
    REQUIRE(before.width == 640);
    CHECK(before.CountNear(0, 0, 640, 480, 0, 0, 0) == 640 * 480);

    CHECK(PresentFrame() == 0);
    WindowPixels after = ReadWindow();
    CHECK(after.CountNear(0, 0, 640, 480, 200, 40, 120) == 640 * 480);

    // A second colour in one corner: the present copies the picture as it is, top row first.
    SetBackgroundColorForTest(20, 240, 16);
    CHECK(ClearDrawTarget() == 0);
    FillTarget(IntRect{0, 0, 64, 32}, 255, 255, 255);
    PaintWindowBlack();
    CHECK(PresentFrame() == 0);
    WindowPixels corner = ReadWindow();
    CHECK(corner.CountNear(0, 0, 64, 32, 255, 255, 255) == 64 * 32);
    CHECK(corner.Near(64, 0, 20, 240, 16));
    CHECK(corner.Near(0, 32, 20, 240, 16));
    CHECK(corner.Near(639, 479, 20, 240, 16));
    SetBackgroundColorForTest(0, 0, 0);
}

TEST_CASE("the software screen at window scale 0.5 is presented shrunk into the smaller window") {
    SetBackgroundColorForTest(0, 0, 255);
    GraphicsEngine engine(kTitle, 640, 480, 32, false, 0.5);
    REQUIRE(engine.ok);
    CHECK(HasDirect3DDevice() == 0);
    CHECK(GetScreenBitDepth() == 32);
    CHECK(PackColor(255, 255, 255) == (0x00FFFFFFu | GetScreenColorFormat()->spareMask));
    RECT client{};
    GetClientRect(Window(), &client);
    REQUIRE(client.right == 320);
    REQUIRE(client.bottom == 240);
    CHECK(ClearDrawTarget() == 0);
    FillTarget(IntRect{0, 0, 320, 480}, 255, 0, 0);  // the left half red, the right half blue
    PaintWindowBlack();
    CHECK(PresentFrame() == 0);
    WindowPixels shown = ReadWindow();
    CHECK(shown.CountNear(0, 0, 158, 240, 255, 0, 0) == 158 * 240);
    CHECK(shown.CountNear(162, 0, 320, 240, 0, 0, 255) == 158 * 240);
    SetBackgroundColorForTest(0, 0, 0);
}

TEST_CASE("320 x 240 doubling: the top-left 320 x 240 of the screen fills the 640 x 480 window") {
    SetBackgroundColorForTest(0, 200, 0);
    Set320x240Emulation(1);
    GraphicsEngine engine(kTitle, 640, 480, 32, false);
    REQUIRE(engine.ok);
    int w = 0, h = 0, depth = 0;
    GetScreenSizeAndDepth(&w, &h, &depth);
    CHECK(w == 320);
    CHECK(h == 240);
    CHECK(ClearDrawTarget() == 0);
    FillTarget(IntRect{0, 0, 160, 240}, 255, 255, 0);  // left half of the small picture yellow
    PaintWindowBlack();
    CHECK(PresentFrame() == 0);
    WindowPixels shown = ReadWindow();
    REQUIRE(shown.width == 640);
    CHECK(shown.CountNear(0, 0, 318, 480, 255, 255, 0) == 318 * 480);
    CHECK(shown.CountNear(322, 0, 640, 480, 0, 200, 0) == 318 * 480);
    SetBackgroundColorForTest(0, 0, 0);
}

TEST_CASE("the front screen is presented by the window timer every 32 ms; the back screen only by PresentFrame") {
    SetBackgroundColorForTest(90, 180, 30);
    GraphicsEngine engine(kTitle, 640, 480, 32, false);
    REQUIRE(engine.ok);
    CHECK(GetDrawTarget() == kDrawScreenFront);  // where every start leaves drawing
    auto pumpFor = [](DWORD ms) {
        for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(5)) ProcessEngineMessages();
    };

    REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
    pumpFor(100);  // a timer started before may still be due once
    CHECK(ClearDrawTarget() == 0);
    PaintWindowBlack();
    pumpFor(150);
    CHECK(ReadWindow().CountNear(0, 0, 640, 480, 0, 0, 0) == 640 * 480);

    REQUIRE(SetDrawTarget(kDrawScreenFront) == 0);
    CHECK(ClearDrawTarget() == 0);
    PaintWindowBlack();
    pumpFor(150);
    CHECK(ReadWindow().CountNear(0, 0, 640, 480, 90, 180, 30) == 640 * 480);
    // It keeps going: black again, and the timer puts the picture back.
    PaintWindowBlack();
    pumpFor(150);
    CHECK(ReadWindow().CountNear(0, 0, 640, 480, 90, 180, 30) == 640 * 480);
    SetBackgroundColorForTest(0, 0, 0);
}
