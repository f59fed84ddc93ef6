// The sound system's start and end over a device the test controls.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/sound/sound.h"
#include "testing/sound/sound_testing.h"
#include "support/engine_test_support.h"
#include "support/fake_sound_device.h"
#include "support/wave_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;

namespace {

// Starts and ends the sound system over a fake device and checks what reached that device and what
// was written to Log.txt. Each case takes a fresh device, sets its capabilities or the step it
// refuses, and only then calls InitializeSoundSystem, because the start is what meets those
// settings. The fake's global record then shows the call counts, the live buffers and the primary
// format. The music mode is shared engine state as well, so the case that turns it on sets it back
// to 0.
void Fresh() { fakesound::UseFreshDevice(); }

}  // namespace

TEST_CASE("start and end happen once each") {
    Fresh();
    CHECK(InitializeSoundSystem() == 0);
    // A second start is refused before it reaches the device, so the create count below stays at
    // 1.
    CHECK(InitializeSoundSystem() == -1);
    CHECK(fakesound::g.calls["create"] == 1);
    CHECK(TerminateSoundSystem() == 0);
    CHECK(TerminateSoundSystem() == -1);
    CHECK(fakesound::g.calls["release"] == 1);
    CHECK(fakesound::g.live.empty());
    const std::string log = ReadFileText("Log.txt");
    CHECK(FindInOrder(log, {"DirectSound の初期化を行います", "成功", "モジュール名:", "fake.drv",
                            "最大サンプリングレート:48.00KHz", "DirectSound の初期化は正常に終了しました",
                            "DirectSound の終了処理は正常に終了しました"}) >= 0);
}

// The rate is the device's maximum capped at 44100: 48000 gives 44100, while 22050 stays as it is.
// Without the 16-bit flag the samples are 8-bit, so stereo has a block of 2 * 8 / 8 = 2 bytes.
TEST_CASE("the primary format follows the device's capabilities") {
    struct Case {
        uint32_t flags, maxRate;
        uint16_t channels, bits, blockAlign;
        uint32_t rate;
    } cases[] = {
        {kSoundCapsPrimaryStereo | kSoundCapsPrimary16Bit, 48000, 2, 16, 4, 44100},
        {kSoundCapsPrimaryStereo | kSoundCapsPrimary16Bit, 22050, 2, 16, 4, 22050},
        {kSoundCapsPrimaryMono | kSoundCapsPrimary8Bit, 44100, 1, 8, 1, 44100},
        {kSoundCapsPrimaryStereo, 11025, 2, 8, 2, 11025},
    };
    for (const auto& c : cases) {
        CAPTURE(c.maxRate);
        Fresh();
        fakesound::g.caps.flags = c.flags;
        fakesound::g.caps.maxSecondaryRate = c.maxRate;
        REQUIRE(InitializeSoundSystem() == 0);
        REQUIRE(fakesound::g.primaryFormatSet);
        const WaveFormat& f = fakesound::g.primaryFormat;
        CHECK(+f.formatTag == 1);
        CHECK(+f.channels == c.channels);
        CHECK(+f.bitsPerSample == c.bits);
        CHECK(+f.blockAlign == c.blockAlign);
        CHECK(+f.samplesPerSec == c.rate);
        CHECK(+f.avgBytesPerSec == c.rate * c.blockAlign);
        // Ends inside the loop, since a start while the system is already on returns -1 and would
        // fail the next row's REQUIRE.
        TerminateSoundSystem();
    }
}

TEST_CASE("a silent buffer loops for the whole run") {
    Fresh();
    REQUIRE(InitializeSoundSystem() == 0);
    // The silent buffer is the only one counted as live after a start. REQUIRE stops the case
    // here, before live[0] could index an empty list.
    REQUIRE(fakesound::g.live.size() == 1);
    const fakesound::Buffer& b = *fakesound::g.live[0];
    CHECK(b.flags == 0x8002);
    // 400 bytes at 4 bytes a frame are 100 frames, about 2.3 ms at 44100 Hz, so it has to loop to
    // last.
    CHECK(b.data->size() == 400);
    CHECK(*b.data == std::vector<uint8_t>(400, 0));
    CHECK(+b.format.samplesPerSec == 44100);
    CHECK(+b.format.blockAlign == 4);
    CHECK(b.playing);
    CHECK(b.looping);
    TerminateSoundSystem();
    CHECK(fakesound::g.live.empty());

    // Without it the start still succeeds.
    Fresh();
    fakesound::g.refuseBuffers = true;
    CHECK(InitializeSoundSystem() == 0);
    CHECK(ReadFileText("Log.txt").find("無音バッファの作成に失敗しました") != std::string::npos);
    TerminateSoundSystem();
}

TEST_CASE("a device that refuses a start step leaves the sound system off") {
    // steps and messages are read with the same index, and the loop's bound of 4 must match the
    // length of both.
    const char* steps[] = {"create", "initialize", "cooperative", "primary"};
    const char* messages[] = {"DirectSoundインターフェースの作成に失敗しました", "初期化に失敗しました",
                              "DirectSoundの協調レベルの設定に失敗しました",
                              "DirectSoundのプライマリサウンドバッファの作成に失敗しました"};
    const auto wave = wavefix::StereoWave(400);
    // The file exists and is well formed, so the -1 from LoadSoundFile below comes from the system
    // being off.
    REQUIRE(WriteFileBytes("refused.wav", wave.data(), wave.size()));
    for (int i = 0; i < 4; ++i) {
        CAPTURE(steps[i]);
        Fresh();
        fakesound::g.refuseStep = steps[i];
        CHECK(InitializeSoundSystem() == -1);
        CHECK_FALSE(fakesound::g.objectAlive);
        CHECK_FALSE(SoundSystemStarted());
        CHECK(ReadFileText("Log.txt").find(messages[i]) != std::string::npos);
        // Measured after the failed start has logged its own message, so any growth would come
        // from the two calls below.
        const size_t logSize = ReadFileText("Log.txt").size();
        CHECK(LoadSoundFile("refused.wav", 1, -1) == -1);
        CHECK(PlaySoundHandle(0x10000000, kPlayTypeBack, 1) == -1);
        CHECK(ReadFileText("Log.txt").size() == logSize);  // no lines from those
        CHECK(TerminateSoundSystem() == -1);
    }
}

TEST_CASE("finishing a WAVE output writes its 46-byte header") {
    Fresh();
    REQUIRE(InitializeSoundSystem() == 0);
    CHECK(FinishWaveFileOutput() == -1);
    // The count of 1000 becomes 4000 data bytes in the header, at 4 bytes a frame. No samples are
    // written, so the finished file is the 46-byte header alone.
    REQUIRE(StartWaveFileOutputForTest("output.wav", 1000) == 0);
    CHECK(FinishWaveFileOutput() == 0);
    CHECK(FinishWaveFileOutput() == -1);
    const auto h = ReadFileBytes("output.wav");
    REQUIRE(h.size() == 46);
    using wavefix::GetU16;
    using wavefix::GetU32;
    CHECK(std::string(h.begin(), h.begin() + 4) == "RIFF");
    // The RIFF size leaves out its own tag and size field: 46 - 8 = 38 header bytes, plus the
    // data.
    CHECK(GetU32(&h[4]) == 4000 + 38);
    CHECK(std::string(h.begin() + 8, h.begin() + 16) == "WAVEfmt ");
    // An 18-byte format chunk carries a two-byte extension size after the 16 basic bytes, checked
    // as 0 at offset 36. That makes the header 12 + 8 + 18 + 8 = 46.
    CHECK(GetU32(&h[16]) == 18);
    CHECK(GetU16(&h[20]) == 1);
    CHECK(GetU16(&h[22]) == 2);
    CHECK(GetU32(&h[24]) == 44100);
    CHECK(GetU32(&h[28]) == 176400);
    CHECK(GetU16(&h[32]) == 4);
    CHECK(GetU16(&h[34]) == 16);
    CHECK(GetU16(&h[36]) == 0);
    CHECK(std::string(h.begin() + 38, h.begin() + 42) == "data");
    CHECK(GetU32(&h[42]) == 4000);
    // Ending the system finishes an open output too.
    REQUIRE(StartWaveFileOutputForTest("output2.wav", 5) == 0);
    TerminateSoundSystem();
    CHECK(ReadFileBytes("output2.wav").size() == 46);
}

// Only a refused loader falls back: the start succeeds and the mode drops to 0. A refusal at a
// later step fails the start and leaves the mode at 1.
TEST_CASE("the start through the music performance, its failures and its fall-back") {
    struct Case {
        const char* refuse;
        int result;
        int modeAfter;
        const char* message;
    } cases[] = {
        {"", 0, 1, "出力ポート  Device0:Fake synth"},
        {"musicLoader", 0, 0, "前バージョンでの初期化処理に移ります"},
        {"musicPerformance", -1, 1, "DirectMusicPerformance オブジェクトの作成に失敗しました"},
        {"musicObject", -1, 1, "DirectMusic オブジェクトの取得に失敗しました"},
        {"music8", -1, 1, "DirectMusic8 オブジェクトの取得に失敗しました"},
        {"musicAudio", -1, 1, "DirectMusicPerformanceオブジェクトの初期化に失敗しました"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.refuse);
        Fresh();
        SetMusicModeForTest(1);
        fakesound::g.refuseStep = c.refuse;
        CHECK(InitializeSoundSystem() == c.result);
        CHECK(GetMusicMode() == c.modeAfter);
        CHECK(ReadFileText("Log.txt").find(c.message) != std::string::npos);
        if (c.result == 0) {
            CHECK(fakesound::g.objectAlive);
            CHECK(SoundSystemStarted());
            CHECK(TerminateSoundSystem() == 0);
        } else {
            CHECK(fakesound::g.calls["releaseMusic"] == 1);  // everything made so far let go
            CHECK_FALSE(fakesound::g.objectAlive);
            CHECK_FALSE(SoundSystemStarted());
        }
        CHECK_FALSE(fakesound::g.objectAlive);
        // Needed after the rows that leave the mode at 1, or later starts would take the music
        // path, which makes no primary buffer.
        SetMusicModeForTest(0);
    }
    // The performance's own start: no primary buffer of ours, a 44100 Hz mix, ports listed.
    Fresh();
    SetMusicModeForTest(1);
    REQUIRE(InitializeSoundSystem() == 0);
    CHECK(fakesound::g.musicRate == 44100);
    CHECK(fakesound::g.calls["primary"] == 0);
    CHECK(ReadFileText("Log.txt").find("入力ポート  Device1:Fake input") != std::string::npos);
    TerminateSoundSystem();
    CHECK(fakesound::g.calls["releaseMusic"] == 1);
    SetMusicModeForTest(0);
}
