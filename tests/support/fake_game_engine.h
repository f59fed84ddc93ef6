// A fake engine for stepping the game's rules frame by frame: keys are
// scripted, random numbers come from a fixed seed, the clock is the test's,
// and every call (but the per-frame queries of the clock, the keys and the
// colour) is recorded as one text, such as "SetScreenMode(1800,1000,32,60)".
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "game/rules/game_services.h"

class FakeGameEngine final : public GameServices {
public:
    explicit FakeGameEngine(uint32_t seed = 20240601) : random_(seed) {}

    // The record.
    std::vector<std::string> calls;
    struct DrawnText {
        int x, y;
        std::string text;
        uint32_t color;
        int font;
    };
    std::vector<DrawnText> texts;
    std::vector<std::string> logLines;
    std::vector<uint32_t> sleeps;
    // Calls whose text starts with the prefix.
    std::size_t Count(const std::string& prefix) const;
    // The index of the first call starting with the prefix at or after from, or -1.
    int Find(const std::string& prefix, int from = 0) const;

    // Scripted input.
    std::set<int> keysDown;               // DirectInput codes that read as down
    std::deque<std::set<int>> keyScript;  // per key reading, the keys down (each also sets keysDown)
    uint32_t now = 100000;                // the clock; Sleep advances it
    std::deque<uint32_t> clockReadings;   // next GetMilliCount results (each also sets now)
    int initEngineResult = 0;
    int setDrawTargetResult = 0;
    int clearResult = 0;
    std::set<std::string> missingFiles;   // image files that fail to load
    // Handles the fake gives out for loaded images: 0x30000000 upwards, in load order.
    static constexpr int kFirstGraphHandle = 0x30000000;
    std::deque<int> messageResults;       // next ProcessEngineMessages results; 0 once empty

    int SetScreenMode(int width, int height, int bitDepth, int refreshRate) override;
    int SetWindowScale(double x, double y) override;
    int ChangeWindowMode(int windowed) override;
    int SetWindowResizeFlag(int resizable, int keepAspect) override;
    int SetWindowTitle(const char* title) override;
    int SetLogFileOutput(int flag) override;
    int SetMainWindowIcon(int resourceId) override;
    int InitEngine() override;
    int EndEngine() override;
    int SetDrawTarget(int target) override;
    int SetArchiveExtension(const char* extension) override;
    int ProcessEngineMessages() override;
    int ClearDrawTarget() override;
    int PresentFrame() override;
    int GetAllKeyStates(uint8_t keys[256]) override;
    uint32_t GetMilliCount() override;
    void Sleep(uint32_t milliseconds) override;
    int GetRandomNumber(int max) override;
    int LogLine(const char* text) override;
    int LoadGraphFile(const char* fileName, int flag) override;
    int LoadGraphTiles(const char* fileName, int total, int columns, int rows, int cellWidth, int cellHeight,
                       int* handles, int flag) override;
    int DrawGraphAt(int x, int y, int handle, int transparent) override;
    int DrawGraphRotated(int x, int y, double rate, double angle, int handle, int transparent, int turn) override;
    int SetDrawClipRect(int x1, int y1, int x2, int y2) override;
    uint32_t PackColor(int red, int green, int blue) override;
    int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charSet, int edgeSize,
                           int italic, int slot, int spare) override;
    int DrawTextWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor,
                         int vertical) override;
    int AddPointLight(float x, float y, float z, float range, float attenuation0, float attenuation1,
                      float attenuation2) override;
    int EnableDefaultLight(int flag) override;
    int StopMusicPlayback() override;
    int StartMusic(const char* path, int playType) override;

private:
#if defined(__clang__)
    void Record(const char* format, ...) __attribute__((format(printf, 2, 3)));
#else
    void Record(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
#endif
    std::mt19937 random_;
    int fonts_ = 0;
    int lights_ = 0;
    int graphs_ = 0;
};
