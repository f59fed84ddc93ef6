// graphics_win_support.h - helpers of the Windows graphics tests and benchmarks:
// the engine started for one case, and the draw target read back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/app/app_testing.h"
#include "engine/app/engine.h"
#include "engine/app/engine_settings.h"
#include "engine/core/log.h"
#include "engine/app/main_window.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/pack_color.h"
#include "engine/image/base_image.h"

using namespace pusher_engine;

// Settings of a graphics test run: a window of scale 1 at the given mode.
inline void ConfigureGraphicsEngine(const char* title, int width, int height, int depth, bool direct3D = true,
                                    double scale = 1.0) {
    SetWindowTitle(title);
    ChangeWindowMode(1);
    SetWindowScale(scale, scale);
    SetLogFileOutput(1);
    SetStartupFailureForTest(StartupStage::kNone);
    SetDesktopBitsForTest(0);
    SetUseDirect3DFlag(direct3D ? 1 : 0);
    SetScreenMode(width, height, depth, 0);
}

// The engine for one test case, ended however the case leaves.
struct GraphicsEngine {
    GraphicsEngine(const char* title, int width, int height, int depth, bool direct3D = true, double scale = 1.0) {
        ConfigureGraphicsEngine(title, width, height, depth, direct3D, scale);
        ok = InitEngine() == 0;
    }
    ~GraphicsEngine() {
        EndEngine();
        SetUseDirect3DFlag(1);
        Set320x240Emulation(0);
    }
    bool ok = false;
};

// The engine in full screen at the given mode for one test case, back in
// window mode however the case leaves.
struct FullScreenEngine {
    FullScreenEngine(const char* title, int width, int height, int depth) {
        ConfigureGraphicsEngine(title, width, height, depth);
        ChangeWindowMode(0);
        ok = InitEngine() == 0;
    }
    ~FullScreenEngine() {
        EndEngine();
        ChangeWindowMode(1);
    }
    bool ok = false;
};

// A rectangle of the draw target read through LockDrawTarget: raw pixels in the
// target's format.
struct DrawTargetPixels {
    bool ok = false;
    int width = 0, height = 0;
    ColorFormatData format{};
    std::vector<uint32_t> raw;
    uint32_t At(int x, int y) const { return raw[size_t(y) * size_t(width) + size_t(x)]; }
    uint32_t ColorBits(uint32_t value) const { return value & (format.redMask | format.greenMask | format.blueMask); }
    // The pixel holds red, green, blue as the format stores them.
    bool Holds(int x, int y, int red, int green, int blue) const {
        return ColorBits(At(x, y)) == ColorBits(PackColorInFormat(&format, red, green, blue));
    }
    int CountHolding(int red, int green, int blue) const {
        int n = 0;
        uint32_t want = ColorBits(PackColorInFormat(&format, red, green, blue));
        for (uint32_t v : raw) n += ColorBits(v) == want;
        return n;
    }
};

inline DrawTargetPixels ReadDrawTarget(const IntRect& rect) {
    DrawTargetPixels out;
    BASEIMAGE image{};
    if (LockDrawTarget(&rect, &image) != 0) return out;
    out.width = image.width;
    out.height = image.height;
    out.format = image.format;
    out.raw.reserve(size_t(image.width) * size_t(image.height));
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(image.pixels) + int64_t(y) * image.pitch;
        for (int x = 0; x < image.width; ++x) {
            uint32_t value = 0;
            std::memcpy(&value, row + x * image.format.bytesPerPixel, image.format.bytesPerPixel);
            out.raw.push_back(value);
        }
    }
    UnlockDrawTarget();
    out.ok = true;
    return out;
}

// Pixel (x, y) of a read-back as 0x00RRGGBB.
inline uint32_t Rgb(const DrawTargetPixels& p, int x, int y) {
    int r = 0, g = 0, b = 0;
    GetColorFromFormatValue(&p.format, p.At(x, y), &r, &g, &b, nullptr);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// A rectangle of what a device context shows (a window's, or the screen's for
// null), 0x00RRGGBB row by row; empty when it cannot be read.
inline std::vector<uint32_t> ReadDeviceContextPixels(HWND window, int x, int y, int width, int height) {
    std::vector<uint32_t> out;
    if (width < 1 || height < 1) return out;
    HDC dc = GetDC(window);
    HDC memory = CreateCompatibleDC(dc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, dc, x, y, SRCCOPY)) {
            GdiFlush();
            const auto* first = static_cast<const uint32_t*>(bits);
            out.assign(first, first + size_t(width) * size_t(height));
            for (uint32_t& v : out) v &= 0x00FFFFFF;
        }
        SelectObject(memory, old);
    }
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, dc);
    return out;
}

inline int CountOccurrences(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}
