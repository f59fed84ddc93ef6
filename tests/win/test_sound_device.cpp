// Sound through the platform's DirectSound, on the sound server the test runner starts
// (a null sink whose play cursor runs in real time).
#include <doctest/doctest.h>

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/sound/sound.h"
#include "testing/sound/sound_testing.h"
#include "support/engine_test_support.h"
#include "support/wave_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;

using namespace wavefix;

namespace {

struct SoundRun {
    SoundRun() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        SetSoundDevice(nullptr);
        SetSoftwareSoundBufferMode(0);
        SetLogFolder(".");
        OpenLogFile();
        started = InitializeSoundSystem();
    }
    ~SoundRun() {
        TerminateSoundSystem();
        CoUninitialize();
    }
    int started = -1;
};

// The real-time checks need the runner's sound server: without it the device plays
// several times too fast and the timing would prove nothing.
bool HaveRealTimeServer() { return std::getenv("PULSE_SERVER") != nullptr; }

int LoadFile(const char* name, const std::vector<uint8_t>& file, int buffers) {
    REQUIRE(WriteFileBytes(name, file.data(), file.size()));
    return LoadSoundFile(name, buffers, -1);
}

// Waits until the sound is no longer reported playing, or its position has stood still for
// 30 s (a stalled device; a loaded machine only plays slower). True when it went silent.
bool WaitUntilSilent(int h) {
    int last = GetSoundPositionMs(h);
    for (DWORD moved = GetTickCount(); CheckSoundPlaying(h) == 1; Sleep(5)) {
        const int now = GetSoundPositionMs(h);
        if (now != last) {
            last = now;
            moved = GetTickCount();
        } else if (GetTickCount() - moved > 30000) {
            return false;
        }
    }
    return true;
}

// A message pump that gives up after a minute, so a blocking play that never ends fails the
// test instead of hanging it.
DWORD g_pumpDeadline = 0;
bool g_pumpGaveUp = false;
int PumpWithDeadline() {
    if (GetTickCount() <= g_pumpDeadline) return 0;
    g_pumpGaveUp = true;
    return -1;
}

}  // namespace

TEST_CASE("DirectSound starts once and ends once") {
    SoundRun run;
    REQUIRE(run.started == 0);
    CHECK(InitializeSoundSystem() == -1);
    CHECK(TerminateSoundSystem() == 0);
    CHECK(TerminateSoundSystem() == -1);
    CHECK(InitializeSoundSystem() == 0);  // and can start again
}

TEST_CASE("DirectSound receives the file's samples, and duplicates share them") {
    SoundRun run;
    REQUIRE(run.started == 0);
    const auto pcm = Pcm(44100 * 4 / 5, 21);
    const int h = LoadFile("samples.wav", Builder().Fmt(Format{}).Chunk("LIST", Pcm(7)).Data(pcm).Bytes(), 3);
    REQUIRE(h >= 0);
    SoundHandleRecord* r = GetSoundRecord(h);
    REQUIRE(r->bufferCount == 3);
    for (int i = 0; i < 3; ++i) {
        CAPTURE(i);
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        REQUIRE(SoundBufferLock(&r->buffers[i], 0, uint32_t(pcm.size()), &p1, &n1, &p2, &n2) == 0);
        REQUIRE(n1 + n2 == pcm.size());
        CHECK(std::memcmp(p1, pcm.data(), n1) == 0);
        SoundBufferUnlock(&r->buffers[i], p1, n1, p2, n2);
    }
    // Bytes written through the first buffer are there in its duplicates.
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    REQUIRE(SoundBufferLock(&r->buffers[0], 0, 400, &p1, &n1, &p2, &n2) == 0);
    std::memset(p1, 0x3C, n1);
    SoundBufferUnlock(&r->buffers[0], p1, n1, p2, n2);
    REQUIRE(SoundBufferLock(&r->buffers[2], 0, 400, &p1, &n1, &p2, &n2) == 0);
    CHECK(static_cast<uint8_t*>(p1)[399] == 0x3C);
    SoundBufferUnlock(&r->buffers[2], p1, n1, p2, n2);
    CHECK(GetSoundTotalTime(h) == 200);
}

TEST_CASE("a played sound plays for its length, then stops") {
    REQUIRE_MESSAGE(HaveRealTimeServer(), "run under tools/wine-ctest.sh, which starts the sound server");
    SoundRun run;
    REQUIRE(run.started == 0);
    const int h = LoadFile("half.wav", StereoWave(176400 / 2, 4), 3);  // 500 ms
    REQUIRE(h >= 0);
    CHECK(CheckSoundPlaying(h) == 0);
    const DWORD start = GetTickCount();
    REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
    CHECK(CheckSoundPlaying(h) == 1);
    Sleep(200);
    // The position moves on, never ahead of the time that passed (a loaded machine may play
    // slower than the wall clock, never faster). The play cursor runs up to a mixing period or
    // so ahead of what is heard, hence the 100 ms of slack both ways.
    int position = GetSoundPositionMs(h);
    for (int i = 0; i < 3000 && position == 0; ++i, Sleep(10)) position = GetSoundPositionMs(h);
    CHECK(position > 0);
    CHECK(position <= int(GetTickCount() - start) + 100);
    CHECK(position < 500);
    CHECK(WaitUntilSilent(h));
    CHECK(GetTickCount() - start >= 400);  // never silent long before its length has played
    CHECK(CheckSoundPlaying(h) == 0);

    // Looped, it keeps playing past its length until stopped.
    REQUIRE(PlaySoundHandle(h, kPlayTypeLoop, 1) == 0);
    Sleep(800);
    CHECK(CheckSoundPlaying(h) == 1);
    CHECK(StopSoundHandle(h) == 0);
    CHECK(CheckSoundPlaying(h) == 0);
}

TEST_CASE("the normal play type returns when the sound has ended") {
    REQUIRE_MESSAGE(HaveRealTimeServer(), "run under tools/wine-ctest.sh, which starts the sound server");
    SoundRun run;
    REQUIRE(run.started == 0);
    const int h = LoadFile("short.wav", StereoWave(176400 * 3 / 10, 6), 1);  // 300 ms
    REQUIRE(h >= 0);
    g_pumpDeadline = GetTickCount() + 60000;
    g_pumpGaveUp = false;
    SetSoundMessagePump(PumpWithDeadline);
    const DWORD start = GetTickCount();
    CHECK(PlaySoundHandle(h, kPlayTypeNormal, 1) == 0);
    const DWORD took = GetTickCount() - start;
    SetSoundMessagePump(nullptr);
    CHECK(took >= 250);
    CHECK_FALSE(g_pumpGaveUp);  // it returned because the sound ended
    CHECK(CheckSoundPlaying(h) == 0);
}

TEST_CASE("the start through the music performance gives a device whose buffers play") {
    SetMusicModeForTest(1);
    SoundRun run;
    CHECK(run.started == 0);
    CHECK(GetMusicMode() == 1);
    const std::string log = ReadFileText("Log.txt");
    CHECK(FindInOrder(log, {"DirectSound8 の初期化を行います", "出力ポート  Device0:"}) >= 0);
    CHECK(log.find("前バージョンでの初期化処理に移ります") == std::string::npos);
    const int h = LoadFile("music_mode.wav", StereoWave(17640, 9), 1);
    REQUIRE(h >= 0);
    CHECK(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
    CHECK(CheckSoundPlaying(h) == 1);
    CHECK(TerminateSoundSystem() == 0);
    CHECK(GetMusicMode() == 1);
    CHECK(ReadFileText("Log.txt").find("DirectSound の終了処理は正常に終了しました") != std::string::npos);
    SetMusicModeForTest(0);
}

TEST_CASE("a stream sound refilled from the pump plays for its length, then stops") {
    REQUIRE_MESSAGE(HaveRealTimeServer(), "run under tools/wine-ctest.sh, which starts the sound server");
    SoundRun run;
    REQUIRE(run.started == 0);
    const auto pcm = Pcm(176400 * 3 / 2, 12);  // 1.5 s
    REQUIRE(SetSoundStoreMode(2) == 0);
    const int h = LoadFile("stream.wav", Builder().Fmt(Format{}).Data(pcm).Bytes(), 1);
    SetSoundStoreMode(0);
    REQUIRE(h >= 0);
    SoundHandleRecord* r = GetSoundRecord(h);
    REQUIRE(r->type == kSoundStream);
    // The ring holds the whole sound, then silence.
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    REQUIRE(SoundBufferLock(&r->buffers[0], 0, uint32_t(pcm.size()) + 4000, &p1, &n1, &p2, &n2) == 0);
    REQUIRE(n1 == pcm.size() + 4000);
    CHECK(std::memcmp(p1, pcm.data(), pcm.size()) == 0);
    CHECK(std::vector<uint8_t>(static_cast<uint8_t*>(p1) + pcm.size(), static_cast<uint8_t*>(p1) + n1) ==
          std::vector<uint8_t>(4000, 0));
    SoundBufferUnlock(&r->buffers[0], p1, n1, p2, n2);

    REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
    const DWORD start = GetTickCount();
    // The stop is seen at a pump: a loaded machine's late pump sees it late, so the bound on
    // when it stops allows the longest gap between two pumps on top.
    DWORD longestGap = 0, lastPump = start;
    while (CheckSoundPlaying(h) == 1 && GetTickCount() - start < 6000) {
        ProcessAllStreamSounds();  // what the message pump does every pass
        Sleep(20);
        const DWORD now = GetTickCount();
        longestGap = std::max(longestGap, now - lastPump);
        lastPump = now;
    }
    const DWORD took = GetTickCount() - start;
    CHECK(took >= 1400);
    CHECK(took <= 2500 + longestGap);
    CHECK(GetSoundPositionMs(h) == 1500);
}

TEST_CASE("WAVE headers that do not hold together are refused with their reason before the device sees them") {
    SoundRun run;
    REQUIRE(run.started == 0);
    struct Case {
        std::string name;
        Format format;
        const char* reason;
    };
    std::vector<Case> cases;
    for (const BadHeader& bad : InconsistentHeaders()) cases.push_back({bad.name, bad.format, bad.reason});
    // Compressed formats go to the platform's codec, which divides by these fields.
    Format muLaw;
    muLaw.tag = 7, muLaw.channels = 1, muLaw.rate = 8000, muLaw.avgBytes = 8000, muLaw.blockAlign = 1, muLaw.bits = 8;
    Format wide = muLaw, fast = muLaw, adpcm = muLaw;
    wide.channels = 65535;
    fast.rate = 3000000, fast.avgBytes = 3000000;
    adpcm.tag = 0x11, adpcm.blockAlign = 0, adpcm.bits = 4;
    cases.push_back({"mu-law, 65535 channels", wide, "チャンネル数は 1 か 2 でなければなりません"});
    cases.push_back({"mu-law, a rate of millions", fast, "サンプリングレートが 100 から 200000 Hz の外です"});
    cases.push_back({"IMA ADPCM, block align 0", adpcm, "ブロックアラインが 0 です"});
    for (const Case& c : cases)
        for (int storeMode : {0, 2}) {
            CAPTURE(c.name);
            CAPTURE(storeMode);
            const size_t before = ReadFileText("Log.txt").size();
            REQUIRE(SetSoundStoreMode(storeMode) == 0);
            const int h = LoadFile("bad.wav", Builder().Fmt(c.format, 18).Data(Pcm(8820, 3)).Bytes(), 2);
            SetSoundStoreMode(0);
            CHECK(h == -1);
            CHECK(PlaySoundHandle(h, kPlayTypeBack, 1) == -1);
            const std::string added = ReadFileText("Log.txt").substr(before);
            const std::string line = std::string("WAVE フォーマットを受け付けません（") + c.reason + "）";
            CHECK_MESSAGE(added.find(line) != std::string::npos, added);
            CHECK(added.find(line) == added.rfind(line));  // one line
        }
    // The device still plays a good sound afterwards.
    const int h = LoadFile("good.wav", StereoWave(17640, 5), 1);
    REQUIRE(h >= 0);
    CHECK(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
    CHECK(CheckSoundPlaying(h) == 1);
}
