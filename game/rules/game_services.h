// game_services.h - the engine calls the game's rules make, as one interface.
//
// The rules reach the engine only through this interface: the program passes
// one that forwards every call to the engine (game/win), tests pass a fake
// with scripted keys, a fixed random seed and a record of every call. Each
// function has the engine function's name, arguments and result; LogLine is
// the log's printf with a text of its own ("%s").
#pragma once

#include <cstdint>

class GameServices {
public:
    virtual ~GameServices() = default;

    // Settings stored before the engine starts, start and end.
    virtual int SetScreenMode(int width, int height, int bitDepth, int refreshRate) = 0;
    virtual int SetWindowScale(double x, double y) = 0;          // y of 0 or below: the same as x
    virtual int ChangeWindowMode(int windowed) = 0;              // 1 a window, 0 full screen
    virtual int SetWindowResizeFlag(int resizable, int keepAspect) = 0;
    virtual int SetWindowTitle(const char* title) = 0;
    virtual int SetLogFileOutput(int flag) = 0;
    virtual int SetMainWindowIcon(int resourceId) = 0;
    virtual int InitEngine() = 0;                                // 0; -1 when the engine cannot start
    virtual int EndEngine() = 0;
    virtual int SetDrawTarget(int target) = 0;                   // -2 the back screen
    virtual int SetArchiveExtension(const char* extension) = 0;

    // The frame.
    virtual int ProcessEngineMessages() = 0;                     // 0 to go on; nonzero once the window has closed
    virtual int ClearDrawTarget() = 0;
    virtual int PresentFrame() = 0;
    virtual int GetAllKeyStates(uint8_t keys[256]) = 0;          // 1 down, 0 up, by DirectInput key code
    virtual uint32_t GetMilliCount() = 0;                        // milliseconds, 31 bits
    virtual void Sleep(uint32_t milliseconds) = 0;
    virtual int GetRandomNumber(int max) = 0;                    // 0..max inclusive
    virtual int LogLine(const char* text) = 0;                   // one log line; -1

    // Images: loading (-1 when the file cannot be loaded) and 2D drawing. A
    // draw of a -1 handle fails without effect.
    virtual int LoadGraphFile(const char* fileName, int flag) = 0;
    virtual int LoadGraphTiles(const char* fileName, int total, int columns, int rows, int cellWidth, int cellHeight,
                               int* handles, int flag) = 0;                  // 0; -1
    virtual int DrawGraphAt(int x, int y, int handle, int transparent) = 0;
    virtual int DrawGraphRotated(int x, int y, double rate, double angle, int handle, int transparent,
                                 int turn) = 0;                             // about (x, y); angle in radians
    virtual int SetDrawClipRect(int x1, int y1, int x2, int y2) = 0;

    // Text and lights.
    virtual uint32_t PackColor(int red, int green, int blue) = 0;
    virtual int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charSet,
                                   int edgeSize, int italic, int slot, int spare) = 0;
    virtual int DrawTextWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor,
                                 int vertical) = 0;
    virtual int AddPointLight(float x, float y, float z, float range, float attenuation0, float attenuation1,
                              float attenuation2) = 0;
    virtual int EnableDefaultLight(int flag) = 0;

    // Music.
    static constexpr int kPlayTypeLoop = 3;
    virtual int StopMusicPlayback() = 0;
    virtual int StartMusic(const char* path, int playType) = 0;
};
