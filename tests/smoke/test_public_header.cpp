// A game sees the engine only through engine/game_engine.h: its public calls
// are there with their types, and the engine's internal names are not, so a
// game may use any of them for its own things. Were one of the names below
// visible through the header, this file would not compile (a variable cannot
// share its name with a function or a variable of another type).
#include "engine/game_engine.h"

#include <doctest/doctest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

using namespace pusher_engine;

// Internal globals, device-layer and start-up entries, window internals and test hooks.
int g_vertexBatch = 1;
int g_graphCreate = 2;
int g_drawSettings = 3;
int g_core = 4;
int CreateGraphTexture = 5;
int CreateMainWindow = 6;
int InitializeGraphics = 7;
int TerminateGraphics = 8;
int InitializeInputSystem = 9;
int PumpWindowMessages = 10;
int GetWindowLink = 11;
int LogAdd = 12;
int TrackedMalloc = 13;
int AddDeviceResourceOwner = 14;
int CreateOnScreenLogFont = 15;
int InitializeSoundSystem = 16;
int SetStartupFailureForTest = 17;
int FailTrackedHeapForTest = 18;
int GetInputBackendForTest = 19;
int SetBackgroundColorForTest = 20;
// Internal halves of public calls, and what only the engine's own layers call.
int g_draw3D = 21;
int g_camera = 22;
int g_lights = 23;
int g_stateCache = 24;
int SetDrawBrightnessColor = 25;
int SetLightingEnable = 26;
int SetUseZBuffer = 27;
int SetRenderStateCached = 28;
int ChangeScreenMode = 29;
int GetDisplayModeData = 30;
int RedrawScreen = 31;
int MakeBlankGraph = 32;
int CreateGraphMemory = 33;
int GetGraphData = 34;
int LoadGraphCore = 35;
int FileAccessOpen = 36;
int OpenMemStream = 37;
int PutInputChar = 38;
int ApplyWindowStyle = 39;
int LogSystemInfo = 40;
int GetSseUsableFlag = 41;
int HandleSocketMessage = 42;
int GetFontRecord = 43;
int GetModelRecord = 44;
int InitializeModelSystem = 45;
int AddSoundData = 46;
int ProcessAllStreamSounds = 47;

#if defined(NOT_BUILT)
#error "the placeholder macro leaks into the public header"
#endif

// The public calls, with the types a game codes against.
static_assert(std::is_same_v<decltype(&InitEngine), int (*)()>);
static_assert(std::is_same_v<decltype(&ProcessEngineMessages), int (*)()>);
static_assert(std::is_same_v<decltype(&SetWindowScale), int (*)(double, double)>);
static_assert(std::is_same_v<decltype(&GetMilliCount), uint32_t (*)()>);
static_assert(std::is_same_v<decltype(&GetAllKeyStates), int (*)(uint8_t*)>);
static_assert(std::is_same_v<decltype(&GetRandomNumber), int (*)(int)>);
static_assert(std::is_same_v<decltype(&LoadGraphFile), int (*)(const char*, int)>);
static_assert(std::is_same_v<decltype(&DrawGraphRotated), int (*)(int, int, double, double, int, int, int)>);
static_assert(std::is_same_v<decltype(&PackColor), uint32_t (*)(int, int, int)>);
static_assert(std::is_same_v<decltype(&CreateFontToHandle), int (*)(const char*, int, int, int, int, int, int, int, int)>);
static_assert(std::is_same_v<decltype(&StartMusic), int (*)(const char*, int)>);
static_assert(std::is_same_v<decltype(&GetMousePosition), int (*)(int*, int*)>);
static_assert(std::is_same_v<decltype(&GetWindowScale), double (*)(double*, double*)>);
static_assert(std::is_same_v<decltype(&GetLocalDateTime), int (*)(FileDate*)>);
static_assert(std::is_same_v<decltype(&GetHighResCount), uint64_t (*)(int)>);
static_assert(std::is_same_v<decltype(&CheckKeyDown), int (*)(int)>);
static_assert(std::is_same_v<decltype(&ReadClipboardText), int (*)(char*, size_t)>);
static_assert(std::is_same_v<decltype(&GetInputChar), int (*)(char*, int)>);
static_assert(std::is_same_v<decltype(&SetViewMatrix), int (*)(const Matrix4x4*)>);
static_assert(std::is_same_v<decltype(&QueryGraphSize), int (*)(int, int*, int*)>);
static_assert(std::is_same_v<decltype(&GetFileStreamFunctions), const StreamFunctions* (*)()>);
static_assert(std::is_same_v<decltype(&GetMmxUsableFlag), int (*)()>);
// The date record is whole in the public header: a game reads its fields.
static_assert(sizeof(FileDate) == 6 * sizeof(int));

TEST_CASE("a game's own globals may carry the engine's internal names") {
    CHECK(g_vertexBatch + g_graphCreate + g_drawSettings + g_core == 10);
    CHECK(CreateMainWindow == 6);
    CHECK(SetBackgroundColorForTest == 20);
    CHECK(g_draw3D + g_camera + g_lights + g_stateCache == 90);
    CHECK(SetLightingEnable + SetUseZBuffer + ChangeScreenMode + FileAccessOpen == 118);
    CHECK(AddSoundData + ProcessAllStreamSounds == 93);
}
