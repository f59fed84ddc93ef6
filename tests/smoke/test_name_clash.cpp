// A program's own globals and functions may carry the names of the engine's state and
// helpers, and its own types and constants the names of the public ones, and the program
// still compiles, links and runs while it calls into the subsystems that use them: the
// engine's internals are file-static or inside the engine's namespace, never a plain
// external name, and its public types and constants are in that namespace too. Were one of
// these an external symbol of the engine, the link would fail ("multiple definition") or
// the engine's calls would reach the program's function.
#include "engine/game_engine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <doctest/doctest.h>

int g_blendSelection = 1, g_camera = 2, g_cameraView = 3, g_core = 4, g_coreSettings = 5, g_d3d = 6;
int g_desktopBitsOverride = 7, g_deviceLights = 8, g_draw2D = 9, g_draw3D = 10, g_drawSettings = 11;
int g_engineFlags = 12, g_graphCreate = 13, g_graphHandles = 14, g_graphicsSettings = 15, g_input = 16;
int g_inputSettings = 17, g_lights = 18, g_maskScreen = 19, g_screen = 20, g_softScreen = 21;
int g_startupFailureStage = 22, g_stateCache = 23, g_userShaders = 24, g_vertexBatch = 25;
int SineTable = 26, MemImgGateTable = 27, MemImgScaleTable = 28, MemImgSignedScaleTable = 29;
int MemImgSixBitBlendTable = 30, kCarriedShaderImage = 31, kCarriedShaderImageSize = 32, kVirtualKeyTable = 33;
int g_renderer = 34;

// The program's own types and constants named like the public ones (no clash: those are
// pusher_engine's), and its own helpers named like the engine's, with the engine's own
// parameter lists (the same symbols, were the engine's global).
struct Vec3 {
    double x, y, z;
};
struct Matrix4x4 {
    double m[4][4];
};
enum BlendMode { kBlendModeAlpha = 7 };
const int kKeyEscape = 27;

int g_ownCalls = 0;
void SeedRandom(uint32_t) { ++g_ownCalls; }
int AbsInt(int value) { return ++g_ownCalls, 1000 + (value < 0 ? -value : value); }
float SqrtF(float value) { return ++g_ownCalls, 1000.0f + std::sqrt(value); }
void MemCopy(void* dst, const void* src, std::size_t n) { ++g_ownCalls, std::memmove(dst, src, n); }
int StrCopy(char*, std::size_t, const char*) { return ++g_ownCalls, 7; }
int Vec3Add(Vec3* out, const Vec3* a, const Vec3* b) {
    *out = {a->x + b->x, a->y + b->y, a->z + b->z};
    return ++g_ownCalls, 7;
}
float Vec3Dot(const Vec3* a, const Vec3* b) { return ++g_ownCalls, float(a->x * b->x + a->y * b->y + a->z * b->z); }
int MultiplyMatrix(Matrix4x4*, const Matrix4x4*, const Matrix4x4*) { return ++g_ownCalls, 7; }
int MakeIdentityMatrix(Matrix4x4*) { return ++g_ownCalls, 7; }
int LogAdd(const char*) { return ++g_ownCalls, 7; }

TEST_CASE("a program's globals named like the engine's state link beside the engine and keep their values") {
    // Settings the engine keeps before it starts: lights, device state, blend, screen,
    // creation flags, window and random numbers.
    CHECK(SetLightingSwitch(0) == 0);
    CHECK(SetFogEnable(1) == 0);
    CHECK(SetBlendMode(pusher_engine::kBlendModeAlpha, 128) == 0);
    int mode = -1, param = -1;
    CHECK(GetBlendMode(&mode, &param) == 0);
    CHECK(mode == pusher_engine::kBlendModeAlpha);
    CHECK(param == 128);
    CHECK(SetCreateGraphBitDepth(32) == 0);
    CHECK(GetCreateGraphBitDepth() == 32);
#ifdef _WIN32  // the application layer is Windows only
    CHECK(SetScreenMode(640, 480, 32, 60) == 0);
    CHECK(SetWindowTitle("clash") == 0);
    CHECK(ChangeWindowMode(pusher_engine::kWindowModeWindowed) == 0);
#endif
    CHECK(GetRandomNumber(0) == 0);
    pusher_engine::Matrix4x4 identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
    SetViewMatrix(&identity);

    const int values[] = {g_blendSelection, g_camera, g_cameraView, g_core, g_coreSettings, g_d3d,
                          g_desktopBitsOverride, g_deviceLights, g_draw2D, g_draw3D, g_drawSettings,
                          g_engineFlags, g_graphCreate, g_graphHandles, g_graphicsSettings, g_input,
                          g_inputSettings, g_lights, g_maskScreen, g_screen, g_softScreen,
                          g_startupFailureStage, g_stateCache, g_userShaders, g_vertexBatch, SineTable,
                          MemImgGateTable, MemImgScaleTable, MemImgSignedScaleTable, MemImgSixBitBlendTable,
                          kCarriedShaderImage, kCarriedShaderImageSize, kVirtualKeyTable, g_renderer};
    for (int i = 0; i < int(sizeof values / sizeof values[0]); ++i) {
        CAPTURE(i);
        CHECK(values[i] == i + 1);
    }
}

TEST_CASE("a program's functions named like the engine's helpers are the ones its calls reach, and the engine's calls reach none") {
    // Engine calls whose work uses the engine's own random numbers, maths and log.
    CHECK(GetRandomNumber(100) <= 100);
    CHECK(LogPrintf("a line through the engine's own log") == -1);
    pusher_engine::Matrix4x4 view{};
    for (int i = 0; i < 4; ++i) view.m[i][i] = 1.0f;
    CHECK(SetViewMatrix(&view) == 0);
    CHECK(g_ownCalls == 0);

    SeedRandom(1);
    Vec3 a{1, 2, 3}, b{4, 5, 6}, sum{};
    Matrix4x4 m{};
    char text[4];
    MemCopy(text, "abc", 4);
    CHECK(AbsInt(-3) == 1003);
    CHECK(SqrtF(16.0f) == 1004.0f);
    CHECK(StrCopy(text, sizeof text, "x") == 7);
    CHECK(Vec3Add(&sum, &a, &b) == 7);
    CHECK(sum.z == 9.0);
    CHECK(Vec3Dot(&a, &b) == 32.0f);
    CHECK(MultiplyMatrix(&m, &m, &m) == 7);
    CHECK(MakeIdentityMatrix(&m) == 7);
    CHECK(LogAdd("x") == 7);
    CHECK(g_ownCalls == 10);
    CHECK(kKeyEscape == 27);
    CHECK(pusher_engine::kKeyEscape == 0x01);
    CHECK(int(kBlendModeAlpha) == 7);
    CHECK(sizeof(Vec3) == 3 * sizeof(double));
    CHECK(sizeof(pusher_engine::Vec3) == 3 * sizeof(float));
}
