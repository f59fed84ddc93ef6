// Sounds shorter than DirectSound's smallest buffer, on the platform's device: each loads as
// a whole sound with a buffer of its own (its samples, then silence), plays and ends.
#include <doctest/doctest.h>

#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/sound/sound.h"
#include "support/engine_test_support.h"
#include "support/wave_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;
using namespace wavefix;

TEST_CASE("a one-sample sound gets a device buffer, plays and ends") {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetSoundDevice(nullptr);
    SetSoftwareSoundBufferMode(0);
    SetLogFolder(".");
    OpenLogFile();
    REQUIRE(InitializeSoundSystem() == 0);
    Format mono16;
    mono16.channels = 1, mono16.blockAlign = 2, mono16.avgBytes = 88200;
    Format stereo8;
    stereo8.bits = 8, stereo8.blockAlign = 2, stereo8.avgBytes = 88200;
    Format mono8;
    mono8.channels = 1, mono8.bits = 8, mono8.blockAlign = 1, mono8.avgBytes = 44100;
    struct Case {
        const char* name;
        Format format;
        std::vector<uint8_t> pcm;
        std::vector<uint8_t> buffer;  // the device buffer's bytes
    } cases[] = {
        {"one 16-bit mono sample", mono16, {0x34, 0x12}, {0x34, 0x12, 0, 0}},
        {"one 8-bit stereo sample", stereo8, {0x10, 0xF0}, {0x10, 0xF0, 0x80, 0x80}},
        {"one 8-bit mono sample", mono8, {0x42}, {0x42, 0x80, 0x80, 0x80}},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        const auto file = Builder().Fmt(c.format).Data(c.pcm).Bytes();
        REQUIRE(WriteFileBytes("tiny.wav", file.data(), file.size()));
        const std::string before = ReadFileText("Log.txt");
        const int h = LoadSoundFile("tiny.wav", 2, -1);
        REQUIRE(h >= 0);
        CHECK(ReadFileText("Log.txt").substr(before.size()).find("の作成に失敗しました") == std::string::npos);
        SoundHandleRecord* r = GetSoundRecord(h);
        CHECK(r->type == kSoundWhole);
        REQUIRE(r->bufferCount == 2);
        CHECK(GetSoundTotalSample(h) == 1);
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        REQUIRE(SoundBufferLock(&r->buffers[1], 0, 4, &p1, &n1, &p2, &n2) == 0);
        REQUIRE(n1 == 4);
        CHECK(std::vector<uint8_t>(static_cast<uint8_t*>(p1), static_cast<uint8_t*>(p1) + 4) == c.buffer);
        SoundBufferUnlock(&r->buffers[1], p1, n1, p2, n2);

        REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
        // Four bytes play out at once; the device's own state says when (a stalled device
        // fails after a minute of wall time, a slow one only takes longer).
        const DWORD start = GetTickCount();
        while (CheckSoundPlaying(h) == 1 && GetTickCount() - start < 60000) Sleep(1);
        CHECK(CheckSoundPlaying(h) == 0);
        CHECK(DeleteSoundHandle(h) == 0);
    }
    TerminateSoundSystem();
    CoUninitialize();
}
