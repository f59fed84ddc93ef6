// The game's frame count, shared between a game program built for tests and
// the tests that run it: the program publishes the frames its loop has run in
// a named memory block of its own process id, the test reads it, so a test
// waits for game frames rather than for wall time (a loaded machine runs
// fewer frames a second, which makes a test slower, not red).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace game_frames {

inline std::string CounterName(DWORD processId) { return "CoinPusherFrames." + std::to_string(processId); }

// The program's side: one block, counted up after every frame of the loop.
class Publisher {
public:
    Publisher() {
        mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG64),
                                      CounterName(GetCurrentProcessId()).c_str());
        if (mapping_) count_ = static_cast<volatile LONG64*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
    }
    ~Publisher() {
        if (count_) UnmapViewOfFile(const_cast<LONG64*>(count_));
        if (mapping_) CloseHandle(mapping_);
    }
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
    void FrameDone() {
        if (count_) InterlockedIncrement64(count_);
    }

private:
    HANDLE mapping_ = nullptr;
    volatile LONG64* count_ = nullptr;
};

// The test's side: the frames the program has run so far, -1 while it has published none.
class Reader {
public:
    Reader() = default;
    void Attach(DWORD processId) { processId_ = processId; }
    ~Reader() {
        if (count_) UnmapViewOfFile(const_cast<LONG64*>(count_));
        if (mapping_) CloseHandle(mapping_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    long long Frames() {
        if (!count_ && processId_ != 0) {
            mapping_ = OpenFileMappingA(FILE_MAP_READ, FALSE, CounterName(processId_).c_str());
            if (mapping_) count_ = static_cast<volatile LONG64*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
        }
        return count_ ? static_cast<long long>(*count_) : -1;
    }

private:
    DWORD processId_ = 0;
    HANDLE mapping_ = nullptr;
    volatile LONG64* count_ = nullptr;
};

}  // namespace game_frames
