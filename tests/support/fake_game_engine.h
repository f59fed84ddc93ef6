// A fake engine for stepping the game's rules frame by frame: keys are
// scripted, random numbers come from a fixed seed, the clock is the test's,
// and every call (but the per-frame queries of the clocks, the draw count, the
// keys and the colour) is recorded as one text, such as "SetScreenMode(1800,1000,32,60)".
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "game/rules/game_services.h"

// Records every call of the list as its name and arguments, such as
// "SetWindowScale(1.5,0)" (integers in decimal, floating point as %g, texts as
// they are), and returns zero. Made from the list, so a new call is recorded
// with no edit here; FakeGameEngine overrides the calls that need more.
class RecordingGameServices : public GameServices {
public:
    std::vector<std::string> calls;

#define RECORD_GAME_SERVICE(result, name, parameters, arguments) \
    result name parameters override {                            \
        calls.push_back(CallText(#name) arguments);              \
        return result();                                         \
    }
    GAME_SERVICE_CALLS(RECORD_GAME_SERVICE)
#undef RECORD_GAME_SERVICE

protected:
    // CallText("Name")(a, b) is the text "Name(a,b)".
    struct CallText {
        const char* name;
        explicit CallText(const char* callName) : name(callName) {}
        template <typename... Arguments>
        std::string operator()(const Arguments&... arguments) const {
            std::string text = std::string(name) + "(";
            bool first = true;
            (void)first;  // unread when there are no arguments
            ((text += first ? "" : ",", first = false, Append(text, arguments)), ...);
            return text + ")";
        }
        static void Append(std::string& text, int value) { text += std::to_string(value); }
        static void Append(std::string& text, uint32_t value) { text += std::to_string(value); }
        static void Append(std::string& text, double value);
        static void Append(std::string& text, const char* value) { text += value ? value : "(null)"; }
        static void Append(std::string& text, const void* value);
    };
};

class FakeGameEngine final : public RecordingGameServices {
public:
    explicit FakeGameEngine(uint32_t seed = 20240601) : random_(seed) {}

    // The record (calls: see RecordingGameServices).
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
    // GetHighResCount: microseconds; by default the millisecond clock's `now` in microseconds, so the
    // frame costs follow Sleep; a test may script its readings instead (each is consumed).
    std::deque<uint64_t> highResReadings;
    // GetDrawCallCount: one a draw of a model, a graphic or a text, as if each were one device call.
    uint64_t drawCalls = 0;
    int initEngineResult = 0;
    int setDrawTargetResult = 0;
    int clearResult = 0;
    std::set<std::string> missingFiles;  // image files that fail to load
    // Handles the fake gives out for loaded images: 0x30000000 upwards, in load order.
    static constexpr int kFirstGraphHandle = 0x30000000;
    static constexpr int kFirstSoundHandle = 0x10000000;
    std::deque<int> messageResults;  // next ProcessEngineMessages results; 0 once empty
    // Scripted random numbers: when set, each GetRandomNumber(max) result comes from it (kept to
    // 0..max) in place of the seeded generator.
    std::function<int(int max)> randomSource;
    // Sound effects: a handle played reads as playing (1) for soundFrames[handle] ticks, none when
    // absent; TickSounds counts one tick off every sound. A handle below 0 reads -1, as the
    // engine's answer for a sound that never loaded.
    std::map<int, int> soundFrames;
    std::map<int, int> soundsLeft;
    void TickSounds();

    // Models: handles 0x40000000 upwards, in load and copy order; a copy of -1 is -1, and a draw
    // or placement of -1 fails. Each handle's file (a copy has its base's) and placement.
    static constexpr int kFirstModelHandle = 0x40000000;
    struct ModelPlace {
        float x = 0, y = 0, z = 0;     // SetModelPosition
        float rx = 0, ry = 0, rz = 0;  // SetModelRotation
    };
    struct DrawnModel {
        int model;
        int frame;  // -1: DrawModel, the whole model
        std::string file;
        ModelPlace place;  // as placed when drawn
    };
    std::map<int, std::string> modelFiles;
    std::map<int, ModelPlace> modelPlaces;
    std::vector<DrawnModel> drawnModels;  // every draw of a valid handle, in order

    int InitEngine() override;
    int SetDrawTarget(int target) override;
    int ProcessEngineMessages() override;
    int ClearDrawTarget() override;
    int GetAllKeyStates(uint8_t keys[256]) override;
    uint32_t GetMilliCount() override;
    uint64_t GetHighResCount(int useTimeStampCounter) override;
    uint64_t GetDrawCallCount() override { return drawCalls; }
    void Sleep(uint32_t milliseconds) override;
    int GetRandomNumber(int max) override;
    int LogLine(const char* text) override;
    int LoadGraphFile(const char* fileName, int flag) override;
    int LoadSoundFile(const char* path, int bufferCount, int linkedHandle) override;
    int LoadGraphTiles(const char* fileName, int total, int columns, int rows, int cellWidth, int cellHeight,
                       int* handles, int flag) override;
    int DrawGraphAt(int x, int y, int handle, int transparent) override;
    int DrawGraphRotated(int x, int y, double rate, double angle, int handle, int transparent, int turn) override;
    uint32_t PackColor(int red, int green, int blue) override;
    int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charSet, int edgeSize,
                           int italic, int slot, int spare) override;
    int DrawTextWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor,
                         int vertical) override;
    int AddPointLight(float x, float y, float z, float range, float attenuation0, float attenuation1,
                      float attenuation2) override;
    int CheckKeyDown(int keyCode) override;
    int PlaySoundHandle(int handle, int playType, int topFlag) override;
    int CheckSoundPlaying(int handle) override;
    int LoadModel(const char* path) override;
    int DuplicateModel(int model) override;
    int SetModelPosition(int model, float x, float y, float z) override;
    int SetModelRotation(int model, float x, float y, float z) override;
    int DrawModel(int model) override;
    int DrawModelFrame(int model, int frame) override;

private:
#if defined(__clang__)
    void Record(const char* format, ...) __attribute__((format(printf, 2, 3)));
#else
    void Record(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
#endif
    int Draw(int model, int frame);
    std::mt19937 random_;
    int fonts_ = 0;
    int lights_ = 0;
    int graphs_ = 0;
    int sounds_ = 0;
    int models_ = 0;
};
