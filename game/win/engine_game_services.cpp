// engine_game_services.cpp - the game's services, forwarded to the engine.
//
// One line per call: the rules decide, the engine acts.
#include "game/win/engine_game_services.h"

#include <windows.h>

#include "engine/game_engine.h"
#include "game/win/engine_pending.h"

namespace {

class EngineGameServices final : public GameServices {
public:
    int SetScreenMode(int width, int height, int bitDepth, int refreshRate) override {
        return ::SetScreenMode(width, height, bitDepth, refreshRate);
    }
    int SetWindowScale(double x, double y) override { return ::SetWindowScale(x, y); }
    int ChangeWindowMode(int windowed) override { return ::ChangeWindowMode(windowed); }
    int SetWindowResizeFlag(int resizable, int keepAspect) override {
        return ::SetWindowResizeFlag(resizable, keepAspect);
    }
    int SetWindowTitle(const char* title) override { return ::SetWindowTitle(title); }
    int SetLogFileOutput(int flag) override { return ::SetLogFileOutput(flag); }
    int SetMainWindowIcon(int resourceId) override { return ::SetMainWindowIcon(resourceId); }
    int InitEngine() override { return ::InitEngine(); }
    int EndEngine() override { return ::EndEngine(); }
    int SetDrawTarget(int target) override { return ::SetDrawTarget(target); }
    int SetArchiveExtension(const char* extension) override { return ::SetArchiveExtension(extension); }

    int ProcessEngineMessages() override { return ::ProcessEngineMessages(); }
    int ClearDrawTarget() override { return ::ClearDrawTarget(); }
    int PresentFrame() override { return ::PresentFrame(); }
    int GetAllKeyStates(uint8_t keys[256]) override { return ::GetAllKeyStates(keys); }
    uint32_t GetMilliCount() override { return ::GetMilliCount(); }
    void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }
    int GetRandomNumber(int max) override { return ::GetRandomNumber(max); }
    int LogLine(const char* text) override { return ::LogPrintf("%s", text); }

    int LoadGraphFile(const char* fileName, int flag) override { return ::LoadGraphFile(fileName, flag); }
    int LoadGraphTiles(const char* fileName, int total, int columns, int rows, int cellWidth, int cellHeight,
                       int* handles, int flag) override {
        return ::LoadGraphTiles(fileName, total, columns, rows, cellWidth, cellHeight, handles, flag);
    }
    int DrawGraphAt(int x, int y, int handle, int transparent) override {
        return ::DrawGraphAt(x, y, handle, transparent);
    }
    int DrawGraphRotated(int x, int y, double rate, double angle, int handle, int transparent, int turn) override {
        return ::DrawGraphRotated(x, y, rate, angle, handle, transparent, turn);
    }
    int SetDrawClipRect(int x1, int y1, int x2, int y2) override { return ::SetDrawClipRect(x1, y1, x2, y2); }

    uint32_t PackColor(int red, int green, int blue) override { return ::PackColor(red, green, blue); }
    int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charSet, int edgeSize,
                           int italic, int slot, int spare) override {
        return ::CreateFontToHandle(face, size, thickness, fontType, charSet, edgeSize, italic, slot, spare);
    }
    int DrawTextWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor,
                         int vertical) override {
        return ::DrawTextWithFont(x, y, text, color, font, edgeColor, vertical);
    }
    int AddPointLight(float x, float y, float z, float range, float attenuation0, float attenuation1,
                      float attenuation2) override {
        return ::AddPointLight(x, y, z, range, attenuation0, attenuation1, attenuation2);
    }
    int EnableDefaultLight(int flag) override { return ::EnableDefaultLight(flag); }

    int StopMusicPlayback() override { return ::StopMusicPlayback(); }
    int StartMusic(const char* path, int playType) override { return ::StartMusic(path, playType); }
};

}  // namespace

GameServices& GetEngineGameServices() {
    static EngineGameServices services;
    return services;
}
