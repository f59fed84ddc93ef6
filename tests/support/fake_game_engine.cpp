// fake_game_engine.cpp - the scripted stand-in engine the game's rules are stepped against.
#include "support/fake_game_engine.h"

#include <cstdarg>
#include <cstdio>

// Answers the game's engine calls from values a test sets up beforehand, and writes many of them
// as text into calls, which Count and Find search by prefix. Queued scripts are used up one entry
// per call, with a fallback once empty. Time moves only through Sleep or a queued clock reading.
// Loads hand out handles from running counters, and the model calls accept only handles found in
// modelFiles.
void RecordingGameServices::CallText::Append(std::string& text, double value) {
    char number[32];
    // %g keeps six significant digits, so 0.1234567 is written as 0.123457.
    std::snprintf(number, sizeof number, "%g", value);
    text += number;
}

void RecordingGameServices::CallText::Append(std::string& text, const void* value) {
    char number[32];
    std::snprintf(number, sizeof number, "%p", value);
    text += number;
}

std::size_t FakeGameEngine::Count(const std::string& prefix) const {
    std::size_t count = 0;
    // rfind from position 0 can match only at the start. "Sleep(1" counts both Sleep(1) and
    // Sleep(16), so close the bracket for an exact call.
    for (const std::string& call : calls) count += call.rfind(prefix, 0) == 0;
    return count;
}

// Returns an index into calls; passing that index plus one as `from` finds the next match, which
// lets a test check the order of calls.
int FakeGameEngine::Find(const std::string& prefix, int from) const {
    for (int i = from; i < static_cast<int>(calls.size()); ++i) {
        if (calls[i].rfind(prefix, 0) == 0) return i;
    }
    return -1;
}

void FakeGameEngine::Record(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // Cuts a call's text to 511 characters.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    calls.emplace_back(text);
}

int FakeGameEngine::InitEngine() {
    Record("InitEngine()");
    return initEngineResult;
}
int FakeGameEngine::SetDrawTarget(int target) {
    Record("SetDrawTarget(%d)", target);
    return setDrawTargetResult;
}
int FakeGameEngine::ProcessEngineMessages() {
    Record("ProcessEngineMessages()");
    if (messageResults.empty()) return 0;
    const int result = messageResults.front();
    messageResults.pop_front();
    return result;
}
int FakeGameEngine::ClearDrawTarget() {
    Record("ClearDrawTarget()");
    return clearResult;
}
int FakeGameEngine::GetAllKeyStates(uint8_t keys[256]) {
    // Each call moves one step along the script. When it runs out, the last set of keys stays
    // held; CheckKeyDown reads the same set without advancing it.
    if (!keyScript.empty()) {
        keysDown = keyScript.front();
        keyScript.pop_front();
    }
    for (int k = 0; k < 256; ++k) keys[k] = keysDown.count(k) ? 1 : 0;
    return 0;
}
uint32_t FakeGameEngine::GetMilliCount() {
    if (!clockReadings.empty()) {
        now = clockReadings.front();
        clockReadings.pop_front();
    }
    return now;
}
uint64_t FakeGameEngine::GetHighResCount(int) {
    // Without queued readings this follows the millisecond clock in microseconds: now = 16 gives
    // 16000. A queued reading leaves now as it is.
    if (highResReadings.empty()) return uint64_t{now} * 1000;
    const uint64_t reading = highResReadings.front();
    highResReadings.pop_front();
    return reading;
}
void FakeGameEngine::Sleep(uint32_t milliseconds) {
    Record("Sleep(%u)", milliseconds);
    sleeps.push_back(milliseconds);
    now += milliseconds;
}
int FakeGameEngine::GetRandomNumber(int max) {
    int result = 0;
    if (randomSource) {
        result = randomSource(max);
        // Holds whatever the test's source returns within 0..max; a negative max gives 0.
        result = result < 0 || max < 0 ? 0 : result > max ? max
                                                          : result;
    } else {
        const uint64_t word = random_();
        // Scales a word below 2^32 to 0..max by multiplying and keeping the high part: with max 9,
        // the word 0x80000000 gives 5. The 64-bit product leaves room for the largest int max.
        result = max < 0 ? 0 : static_cast<int>((word * (static_cast<uint64_t>(max) + 1)) >> 32);
    }
    Record("GetRandomNumber(%d)=%d", max, result);
    return result;
}
int FakeGameEngine::LogLine(const char* text) {
    Record("LogLine(%s)", text);
    // Keeps the whole line, even where the copy in calls is cut.
    logLines.emplace_back(text);
    return -1;
}
int FakeGameEngine::LoadGraphFile(const char* fileName, int flag) {
    // A missing file uses up no number, so the handles of later loads do not depend on it.
    const int handle = missingFiles.count(fileName) ? -1 : kFirstGraphHandle + graphs_++;
    Record("LoadGraphFile(%s,%d)=%d", fileName, flag, handle);
    return handle;
}
int FakeGameEngine::LoadSoundFile(const char* path, int bufferCount, int linkedHandle) {
    const int handle = missingFiles.count(path) ? -1 : kFirstSoundHandle + sounds_++;
    Record("LoadSoundFile(%s,%d,%d)=%d", path, bufferCount, linkedHandle, handle);
    return handle;
}
int FakeGameEngine::LoadGraphTiles(const char* fileName, int total, int columns, int rows, int cellWidth,
                                   int cellHeight, int* handles, int flag) {
    const bool missing = missingFiles.count(fileName) != 0;
    Record("LoadGraphTiles(%s,%d,%d,%d,%d,%d,%d)=%d", fileName, total, columns, rows, cellWidth, cellHeight, flag,
           missing ? -1 : 0);
    if (missing) {
        // What the engine leaves behind a failed split: handles that are no longer valid.
        for (int i = 0; i < total; ++i) handles[i] = 0x7FFF0000 + i;
        return -1;
    }
    // Tiles share LoadGraphFile's counter, so their handles are consecutive: after one loaded
    // graph, four tiles get kFirstGraphHandle + 1 to + 4.
    for (int i = 0; i < total; ++i) handles[i] = kFirstGraphHandle + graphs_++;
    return 0;
}
int FakeGameEngine::DrawGraphAt(int x, int y, int handle, int transparent) {
    Record("DrawGraphAt(%d,%d,%d,%d)", x, y, handle, transparent);
    // Counted even when the handle is -1 and the draw reports failure, unlike model draws.
    ++drawCalls;
    return handle == -1 ? -1 : 0;
}
int FakeGameEngine::DrawGraphRotated(int x, int y, double rate, double angle, int handle, int transparent,
                                     int turn) {
    // 17 significant digits tell any two doubles apart, so the slightest change in rate or angle
    // shows in the recorded call.
    Record("DrawGraphRotated(%d,%d,%.17g,%.17g,%d,%d,%d)", x, y, rate, angle, handle, transparent, turn);
    ++drawCalls;
    return handle == -1 ? -1 : 0;
}
uint32_t FakeGameEngine::PackColor(int red, int green, int blue) {
    // Only the low 8 bits of each part count: 255, 128, 0 packs to 0xFF8000, and 256 wraps to 0.
    return (static_cast<uint32_t>(red & 255) << 16) | (static_cast<uint32_t>(green & 255) << 8) |
           static_cast<uint32_t>(blue & 255);
}
int FakeGameEngine::CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charSet,
                                       int edgeSize, int italic, int slot, int spare) {
    Record("CreateFontToHandle(%s,%d,%d,%d,%d,%d,%d,%d,%d)", face, size, thickness, fontType, charSet, edgeSize,
           italic, slot, spare);
    return 0x20000000 + fonts_++;
}
int FakeGameEngine::DrawTextWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor,
                                     int vertical) {
    Record("DrawTextWithFont(%d,%d,%s,%06x,%d,%u,%d)", x, y, text, color, font, edgeColor, vertical);
    texts.push_back({x, y, text, color, font});
    ++drawCalls;
    return 0;
}
int FakeGameEngine::AddPointLight(float x, float y, float z, float range, float attenuation0, float attenuation1,
                                  float attenuation2) {
    Record("AddPointLight(%g,%g,%g,%g,%g,%g,%g)", x, y, z, range, attenuation0, attenuation1, attenuation2);
    return 0x60000000 + lights_++;
}
int FakeGameEngine::CheckKeyDown(int keyCode) { return keysDown.count(keyCode) ? 1 : 0; }
int FakeGameEngine::PlaySoundHandle(int handle, int playType, int topFlag) {
    Record("PlaySoundHandle(%d,%d,%d)", handle, playType, topFlag);
    if (handle < 0) return -1;
    const auto length = soundFrames.find(handle);
    // Playing again restarts the countdown at the full length. A handle without an entry in
    // soundFrames gets 0 and so counts as finished at once.
    soundsLeft[handle] = length == soundFrames.end() ? 0 : length->second;
    return 0;
}
int FakeGameEngine::CheckSoundPlaying(int handle) {
    const auto left = soundsLeft.find(handle);
    // A negative handle is an error, -1; a sound never played reads as 0, like one that has ended.
    const int playing = handle < 0 ? -1 : left != soundsLeft.end() && left->second > 0 ? 1
                                                                                       : 0;
    Record("CheckSoundPlaying(%d)=%d", handle, playing);
    return playing;
}
void FakeGameEngine::TickSounds() {
    for (auto& sound : soundsLeft) {
        // One step of playing time: a sound of length 2 still plays after the first tick and has
        // stopped after the second. Stopping at zero keeps the count from going negative.
        if (sound.second > 0) --sound.second;
    }
}
int FakeGameEngine::LoadModel(const char* path) {
    const int handle = missingFiles.count(path) ? -1 : kFirstModelHandle + models_++;
    Record("LoadModel(%s)=%d", path, handle);
    if (handle != -1) modelFiles[handle] = path;
    return handle;
}
int FakeGameEngine::DuplicateModel(int model) {
    const auto base = modelFiles.find(model);
    const int handle = base == modelFiles.end() ? -1 : kFirstModelHandle + models_++;
    Record("DuplicateModel(%d)=%d", model, handle);
    // The copy carries the base's file name, so its draws are listed under the same file and it
    // can be duplicated in turn. The base's position and rotation are not carried over.
    if (handle != -1) modelFiles[handle] = base->second;
    return handle;
}
int FakeGameEngine::SetModelPosition(int model, float x, float y, float z) {
    Record("SetModelPosition(%d,%g,%g,%g)", model, x, y, z);
    // The call is recorded before this check, so a refused one still appears in calls but changes
    // no placement.
    if (!modelFiles.count(model)) return -1;
    ModelPlace& place = modelPlaces[model];
    place.x = x;
    place.y = y;
    place.z = z;
    return 0;
}
int FakeGameEngine::SetModelRotation(int model, float x, float y, float z) {
    Record("SetModelRotation(%d,%.9g,%.9g,%.9g)", model, x, y, z);
    if (!modelFiles.count(model)) return -1;
    ModelPlace& place = modelPlaces[model];
    place.rx = x;
    place.ry = y;
    place.rz = z;
    return 0;
}
int FakeGameEngine::DrawModel(int model) {
    Record("DrawModel(%d)", model);
    return Draw(model, -1);
}
int FakeGameEngine::DrawModelFrame(int model, int frame) {
    Record("DrawModelFrame(%d,%d)", model, frame);
    // Negative frames are refused because -1 is what DrawModel passes to Draw for the whole model.
    return frame < 0 ? -1 : Draw(model, frame);
}
int FakeGameEngine::Draw(int model, int frame) {
    const auto file = modelFiles.find(model);
    if (file == modelFiles.end()) return -1;
    // A model that was never placed gets a default entry in modelPlaces here.
    drawnModels.push_back({model, frame, file->second, modelPlaces[model]});
    ++drawCalls;
    return 0;
}
