// game_services.h - the engine calls the game's rules make, as one interface.
//
// The rules reach the engine only through this interface: the program passes
// one that forwards every call to the engine (game/win), tests pass a fake
// with scripted keys, a fixed random seed and a record of every call. Each
// function has the engine function's name, arguments and result; LogLine is
// the log's printf with a text of its own ("%s").
//
// GAME_SERVICE_CALLS is the one list of these calls: the interface, the
// program's forwarder and the tests' recorder are all made from it, so a new
// engine call the game uses is one line here (and the engine function of the
// same name). X(result, name, (parameters), (arguments)).
#pragma once

#include <cstdint>

#define GAME_SERVICE_CALLS(X)                                                                                             \
    /* Settings stored before the engine starts, start and end. */                                                        \
    X(int, SetScreenMode, (int width, int height, int bitDepth, int refreshRate), (width, height, bitDepth, refreshRate)) \
    X(int, SetWindowScale, (double x, double y), (x, y)) /* y of 0 or below: the same as x */                             \
    X(int, ChangeWindowMode, (int windowed), (windowed)) /* 1 a window, 0 full screen */                                  \
    X(int, SetWindowResizeFlag, (int resizable, int keepAspect), (resizable, keepAspect))                                 \
    X(int, SetWindowTitle, (const char* title), (title))                                                                  \
    X(int, SetLogFileOutput, (int flag), (flag))                                                                          \
    X(int, SetMainWindowIcon, (int resourceId), (resourceId))                                                             \
    X(int, InitEngine, (), ()) /* 0; -1 when the engine cannot start */                                                   \
    X(int, EndEngine, (), ())                                                                                             \
    X(int, SetDrawTarget, (int target), (target)) /* -2 the back screen */                                                \
    X(int, SetArchiveExtension, (const char* extension), (extension))                                                     \
    /* The frame. */                                                                                                      \
    X(int, ProcessEngineMessages, (), ()) /* 0 to go on; nonzero once closed */                                           \
    X(int, ClearDrawTarget, (), ())                                                                                       \
    X(int, PresentFrame, (), ())                                                                                          \
    X(int, GetAllKeyStates, (uint8_t keys[256]), (keys)) /* 1 down, 0 up, by DirectInput key code */                      \
    X(int, CheckKeyDown, (int keyCode), (keyCode))       /* 1 while down, by DirectInput key code */                      \
    X(uint32_t, GetMilliCount, (), ())                   /* milliseconds, 31 bits */                                      \
    X(void, Sleep, (uint32_t milliseconds), (milliseconds))                                                               \
    X(uint64_t, GetHighResCount, (int useTimeStampCounter), (useTimeStampCounter)) /* microseconds */                     \
    X(uint64_t, GetDrawCallCount, (), ())                                          /* device draws so far */              \
    X(int, GetRandomNumber, (int max), (max))                                      /* 0..max inclusive */                 \
    X(int, LogLine, (const char* text), (text))                                    /* one log line; -1 */                 \
    /* Images: loading (-1 when the file cannot be loaded) and 2D drawing; a draw of handle -1 fails. */                  \
    X(int, LoadGraphFile, (const char* fileName, int flag), (fileName, flag))                                             \
    X(int, LoadGraphTiles,                                                                                                \
      (const char* fileName, int total, int columns, int rows, int cellWidth, int cellHeight, int* handles, int flag),    \
      (fileName, total, columns, rows, cellWidth, cellHeight, handles, flag)) /* 0; -1 */                                 \
    X(int, DrawGraphAt, (int x, int y, int handle, int transparent), (x, y, handle, transparent))                         \
    X(int, DrawGraphRotated, (int x, int y, double rate, double angle, int handle, int transparent, int turn),            \
      (x, y, rate, angle, handle, transparent, turn)) /* about (x, y); angle in radians */                                \
    X(int, SetDrawClipRect, (int x1, int y1, int x2, int y2), (x1, y1, x2, y2))                                           \
    /* Text and lights. */                                                                                                \
    X(uint32_t, PackColor, (int red, int green, int blue), (red, green, blue))                                            \
    X(int, CreateFontToHandle,                                                                                            \
      (const char* face, int size, int thickness, int fontType, int charSet, int edgeSize, int italic, int slot,          \
       int spare),                                                                                                        \
      (face, size, thickness, fontType, charSet, edgeSize, italic, slot, spare))                                          \
    X(int, DrawTextWithFont,                                                                                              \
      (int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor, int vertical),                       \
      (x, y, text, color, font, edgeColor, vertical))                                                                     \
    X(int, AddPointLight,                                                                                                 \
      (float x, float y, float z, float range, float attenuation0, float attenuation1, float attenuation2),               \
      (x, y, z, range, attenuation0, attenuation1, attenuation2))                                                         \
    X(int, EnableDefaultLight, (int flag), (flag))                                                                        \
    X(int, EnableLightHandle, (int light, int flag), (light, flag))                                                       \
    X(int, MoveLightHandle, (int light, float x, float y, float z), (light, x, y, z))                                     \
    X(int, PlaceCameraByAngles, (float x, float y, float z, float vertical, float horizontal, float twist),               \
      (x, y, z, vertical, horizontal, twist)) /* angles in radians; positive looks down */                                \
    /* 3D models. */                                                                                                      \
    X(int, LoadModel, (const char* path), (path)) /* model handle or -1 */                                                \
    X(int, DuplicateModel, (int model), (model))                                                                          \
    X(int, DeleteModel, (int model), (model))                                                                             \
    X(int, SetModelPosition, (int model, float x, float y, float z), (model, x, y, z))                                    \
    X(int, SetModelRotation, (int model, float x, float y, float z), (model, x, y, z))                                    \
    X(int, DrawModel, (int model), (model))                                                                               \
    X(int, DrawModelFrame, (int model, int frame), (model, frame)) /* one frame (object) of the model */                  \
    /* Sound effects and music. */                                                                                        \
    X(int, LoadSoundFile, (const char* path, int bufferCount, int linkedHandle), (path, bufferCount, linkedHandle))       \
    X(int, PlaySoundHandle, (int handle, int playType, int topFlag), (handle, playType, topFlag))                         \
    X(int, CheckSoundPlaying, (int handle), (handle)) /* 1 playing, 0 not, -1 bad handle */                               \
    X(int, StopMusicPlayback, (), ())                                                                                     \
    X(int, StartMusic, (const char* path, int playType), (path, playType))

class GameServices {
public:
    virtual ~GameServices() = default;

    static constexpr int kPlayTypeBack = 1;  // PlaySoundHandle: return at once
    static constexpr int kPlayTypeLoop = 3;  // StartMusic: play again and again

#define GAME_SERVICE_DECLARE(result, name, parameters, arguments) virtual result name parameters = 0;
    GAME_SERVICE_CALLS(GAME_SERVICE_DECLARE)
#undef GAME_SERVICE_DECLARE
};
