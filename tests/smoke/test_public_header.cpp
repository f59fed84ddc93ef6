// A game sees the engine only through engine/game_engine.h: its public calls
// are there with their types, and the engine's internal names are not, so a
// game may use any of them for its own things. Were one of the names below
// visible through the header, this file would not compile (a variable cannot
// share its name with a function or a variable of another type).
#include "engine/game_engine.h"

#include <doctest/doctest.h>

#include <cstdint>
#include <type_traits>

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

TEST_CASE("a game's own globals may carry the engine's internal names") {
    CHECK(g_vertexBatch + g_graphCreate + g_drawSettings + g_core == 10);
    CHECK(CreateMainWindow == 6);
    CHECK(SetBackgroundColorForTest == 20);
}
