// A program's own globals may carry the names of the engine's state, and the program
// still links and runs while it calls into the subsystems that keep that state: the
// engine's state is file-static or inside the engine's namespace, never a plain
// external name. Were one of these an external symbol of the engine, the link would
// fail ("multiple definition").
#include "engine/game_engine.h"

#include <doctest/doctest.h>

int g_blendSelection = 1, g_camera = 2, g_cameraView = 3, g_core = 4, g_coreSettings = 5, g_d3d = 6;
int g_desktopBitsOverride = 7, g_deviceLights = 8, g_draw2D = 9, g_draw3D = 10, g_drawSettings = 11;
int g_engineFlags = 12, g_graphCreate = 13, g_graphHandles = 14, g_graphicsSettings = 15, g_input = 16;
int g_inputSettings = 17, g_lights = 18, g_maskScreen = 19, g_screen = 20, g_softScreen = 21;
int g_startupFailureStage = 22, g_stateCache = 23, g_userShaders = 24, g_vertexBatch = 25;
int SineTable = 26, MemImgGateTable = 27, MemImgScaleTable = 28, MemImgSignedScaleTable = 29;
int MemImgSixBitBlendTable = 30, kCarriedShaderImage = 31, kCarriedShaderImageSize = 32, kVirtualKeyTable = 33;
int g_renderer = 34;

TEST_CASE("a program's globals named like the engine's state link beside the engine and keep their values") {
    // Settings the engine keeps before it starts: lights, device state, blend, screen,
    // creation flags, window and random numbers.
    CHECK(SetLightingSwitch(0) == 0);
    CHECK(SetFogEnable(1) == 0);
    CHECK(SetBlendMode(kBlendModeAlpha, 128) == 0);
    int mode = -1, param = -1;
    CHECK(GetBlendMode(&mode, &param) == 0);
    CHECK(mode == kBlendModeAlpha);
    CHECK(param == 128);
    CHECK(SetCreateGraphBitDepth(32) == 0);
    CHECK(GetCreateGraphBitDepth() == 32);
#ifdef _WIN32  // the application layer is Windows only
    CHECK(SetScreenMode(640, 480, 32, 60) == 0);
    CHECK(SetWindowTitle("clash") == 0);
    CHECK(ChangeWindowMode(kWindowModeWindowed) == 0);
#endif
    CHECK(GetRandomNumber(0) == 0);
    Matrix4x4 identity{};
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
