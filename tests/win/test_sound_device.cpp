// Sound through the platform's DirectSound, on the sound server the test runner starts
// (a null sink whose play cursor runs in real time).
#include <doctest/doctest.h>

#include <windows.h>
#include <objbase.h>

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

// How long after its length a sound may still be reported playing, in samples played at
// 44.1 kHz: the device mixes a period or two ahead of its play cursor and the status follows the
// mixer, and a poll lands anywhere in a period. A device that reports the end seconds late is
// far past it.
constexpr int kEndSlackSamples = 11025;
constexpr int kEndSlackMs = kEndSlackSamples * 1000 / 44100;

// A clock in samples the device has played: a quiet sound looped on the same device, whose
// play cursor moves only as the device plays (a loaded machine that plays slower slows it too).
// It goes on after the sound under test has stopped, so that sound's end is bounded by played
// samples, not by the wall's time.
class DeviceClock {
public:
    DeviceClock() {
        handle_ = LoadFile("clock.wav", Builder().Fmt(Format{}).Data(std::vector<uint8_t>(kLoopBytes, 0)).Bytes(), 1);
        running = handle_ >= 0 && PlaySoundHandle(handle_, kPlayTypeLoop, 1) == 0;
        moved_ = GetTickCount();
        while (running && Ms() == 0 && !Stalled()) Sleep(5);  // the device has started playing
    }
    ~DeviceClock() {
        if (handle_ >= 0) StopSoundHandle(handle_);
    }
    // Milliseconds played since the start (the loop's wraps added; polls come far more often
    // than once a loop).
    int Ms() {
        const int now = GetSoundPositionMs(handle_);
        if (now < last_) wraps_ += kLoopMs;
        if (now != last_) moved_ = GetTickCount();
        last_ = now;
        return wraps_ + now;
    }
    // The device stopped playing altogether: half a minute without a move is a net against a hang,
    // not a bound on time (a loaded machine only plays slower).
    bool Stalled() const { return GetTickCount() - moved_ > 30000; }
    bool running = false;

private:
    static constexpr int kLoopMs = 10000;
    static constexpr size_t kLoopBytes = 176400 * kLoopMs / 1000;
    int handle_ = -1;
    int last_ = 0;
    int wraps_ = 0;
    DWORD moved_ = 0;
};

// Polls the sound until it is no longer reported playing and returns the device clock's
// milliseconds since `from` at the poll that saw it silent (the clock read after the query), or
// -1 when it was still reported playing once `limitMs` had been played since `playing` (the
// clock read before the query), or the device stalled. `poll` runs before each query.
template <typename Poll>
int PlayedUntilSilent(DeviceClock& clock, int h, int from, int playing, int limitMs, Poll poll, DWORD pause) {
    for (;;) {
        const int before = clock.Ms();
        poll();
        const bool on = CheckSoundPlaying(h) == 1;
        const int after = clock.Ms();
        if (!on) return after - from;
        if (before - playing > limitMs || clock.Stalled()) {
            MESSAGE("still reported playing after ", before - playing, " ms played (", limitMs, " allowed)");
            return -1;
        }
        Sleep(pause);
    }
}

// The normal play type's message pump, watching the sound on the device clock: it gives up (and
// so ends the blocking play) once the sound is still reported playing past its length and the
// slack, or when the play goes on pumping after the pump has seen the sound silent.
struct PumpWatch {
    DeviceClock* clock = nullptr;
    int sound = -1;
    int lengthMs = 0;
    int start = -1;  // the clock at the first pump, which comes after the play began
    int silentPumps = 0;
    bool gaveUp = false;
};
PumpWatch g_pumpWatch;

int PumpOnDeviceClock() {
    PumpWatch& w = g_pumpWatch;
    const int now = w.clock->Ms();
    if (w.start < 0) w.start = now;
    const bool playing = CheckSoundPlaying(w.sound) == 1;
    if (!playing) ++w.silentPumps;
    if ((now - w.start > w.lengthMs + kEndSlackMs && (playing || w.silentPumps > 1)) || w.clock->Stalled()) {
        w.gaveUp = true;
        return -1;
    }
    return 0;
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
    DeviceClock clock;
    REQUIRE(clock.running);
    const int h = LoadFile("half.wav", StereoWave(176400 / 2, 4), 3);  // 500 ms
    REQUIRE(h >= 0);
    CHECK(CheckSoundPlaying(h) == 0);
    const int before = clock.Ms();
    REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
    const int started = clock.Ms();
    CHECK(CheckSoundPlaying(h) == 1);
    // Its position moves on with the device's: never ahead of what the device has played since
    // the start, nor far behind it. The play cursor runs up to a mixing period or so ahead of
    // what is heard, hence the slack both ways.
    while (clock.Ms() - started < 200 && !clock.Stalled()) Sleep(5);
    const int clockBefore = clock.Ms();
    const int position = GetSoundPositionMs(h);
    const int clockAfter = clock.Ms();
    CHECK(position > 0);
    CHECK(position <= clockAfter - before + 100);
    CHECK(position >= clockBefore - started - 100);
    CHECK(position < 500);
    // Silent once its 500 ms have played, give or take the slack, measured in played samples.
    const int silentAt = PlayedUntilSilent(
        clock, h, before, started, 500 + kEndSlackMs, [] {}, 5);
    if (silentAt >= 0) MESSAGE("reported silent after ", silentAt, " ms played");
    CHECK(silentAt >= 500 - kEndSlackMs);
    CHECK(CheckSoundPlaying(h) == 0);

    // Looped, it keeps playing past its length until stopped.
    REQUIRE(PlaySoundHandle(h, kPlayTypeLoop, 1) == 0);
    for (const int from = clock.Ms(); clock.Ms() - from < 800 && !clock.Stalled();) Sleep(5);
    CHECK(CheckSoundPlaying(h) == 1);
    CHECK(StopSoundHandle(h) == 0);
    CHECK(CheckSoundPlaying(h) == 0);
}

TEST_CASE("the normal play type returns when the sound has ended") {
    REQUIRE_MESSAGE(HaveRealTimeServer(), "run under tools/wine-ctest.sh, which starts the sound server");
    SoundRun run;
    REQUIRE(run.started == 0);
    DeviceClock clock;
    REQUIRE(clock.running);
    const int h = LoadFile("short.wav", StereoWave(176400 * 3 / 10, 6), 1);  // 300 ms
    REQUIRE(h >= 0);
    g_pumpWatch = PumpWatch{&clock, h, 300};
    SetSoundMessagePump(PumpOnDeviceClock);
    const int before = clock.Ms();
    CHECK(PlaySoundHandle(h, kPlayTypeNormal, 1) == 0);
    const int returned = clock.Ms() - before;
    SetSoundMessagePump(nullptr);
    MESSAGE("returned after ", returned, " ms played");
    CHECK_FALSE(g_pumpWatch.gaveUp);      // it returned because the sound ended, and on time
    CHECK(g_pumpWatch.silentPumps <= 1);  // at the first pump that found it silent
    CHECK(returned >= 300 - kEndSlackMs);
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

    DeviceClock clock;
    REQUIRE(clock.running);
    const int before = clock.Ms();
    REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
    const int started = clock.Ms();
    // The stop is seen at a pump, so the bound is on the pump that comes once its length and the
    // slack have played.
    const int silentAt =
        PlayedUntilSilent(
            clock, h, before, started, 1500 + kEndSlackMs, [] { ProcessAllStreamSounds(); }, 20);
    if (silentAt >= 0) MESSAGE("reported silent after ", silentAt, " ms played");
    CHECK(silentAt >= 1500 - kEndSlackMs);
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
