// Sound handles: the table, loading into buffers, the long-sound rule, round-robin play,
// blocking play and deletion, over a device the test controls.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/sound/sound.h"
#include "support/engine_test_support.h"
#include "support/fake_sound_device.h"
#include "support/wave_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;

using namespace wavefix;

namespace {

// The fresh device has to be in place before the sound system is initialised over it. Pass 1 to
// get software buffers, whose positions move only when a test sets them.
void Start(int software = 0) {
    fakesound::UseFreshDevice(software);
    REQUIRE(InitializeSoundSystem() == 0);
}

// Loads straight from memory, so a test that is not about files needs none on disk.
int Load(const std::vector<uint8_t>& file, int buffers) {
    return LoadSoundFromImage(file.data(), uint32_t(file.size()), buffers, -1);
}

// A mono 8-bit file at 1000 Hz: one byte a millisecond, so long sounds stay small.
std::vector<uint8_t> Slow(uint32_t milliseconds) {
    // With one byte a frame, 181000 ms take 181000 bytes. The same length in 44100 Hz stereo would
    // need about 32 MB.
    Format f;
    f.channels = 1;
    f.rate = 1000;
    f.avgBytes = 1000;
    f.blockAlign = 1;
    f.bits = 8;
    return Builder().Fmt(f).Data(Pcm(milliseconds, 3)).Bytes();
}

// Reads the whole log each time. A test that must see only new lines has to compare against what
// was there before.
std::string Log() { return ReadFileText("Log.txt"); }

}  // namespace

TEST_CASE("the table holds 4096 sounds and reuses freed slots") {
    Start();
    std::vector<int> handles;
    // AddSoundData takes a slot without loading anything, which makes filling the whole table
    // cheap.
    for (int i = 0; i < kSoundHandleSlots; ++i) {
        const int h = AddSoundData(-1);
        REQUIRE(h >= 0);
        handles.push_back(h);
    }
    // A handle packs three parts: the kind in bits 27 to 30, a check value in bits 16 to 26 and
    // the slot number in the low 16 bits.
    CHECK((handles[0] & 0x78000000) == kSoundHandleKind);
    CHECK((handles[4095] & 0xFFFF) == 4095);
    CHECK(AddSoundData(-1) == -1);
    CHECK(Log().find("サウンドの数が許容量を越えました") != std::string::npos);
    // Slot 1234 is now the only free one, so the next sound has to land there. Only the check
    // value then tells the old handle from the new one.
    REQUIRE(DeleteSoundHandle(handles[1234]) == 0);
    CHECK(GetSoundRecord(handles[1234]) == nullptr);
    const int again = AddSoundData(-1);
    CHECK((again & 0xFFFF) == 1234);
    CHECK(again != handles[1234]);  // a new check value: the old handle stays dead
    CHECK(GetSoundRecord(handles[1234]) == nullptr);
    CHECK(DeleteAllSoundHandles() == 0);
    CHECK(GetSoundRecord(handles[7]) == nullptr);
    CHECK(GetTrackedAllocCount() >= 0);
    TerminateSoundSystem();
}

TEST_CASE("check values count to 2047 and wrap") {
    Start();
    const int first = AddSoundData(-1);
    const int firstCheck = (first >> 16) & 0x7FF;
    DeleteSoundHandle(first);
    int h = -1;
    // The check value goes up by one for each sound made, so the 2049th is 2048 steps after the
    // first, and 2048 wraps to 0 in 11 bits. A stale handle is therefore told apart only until the
    // count comes round again.
    for (int i = 2; i <= 2049; ++i) {
        h = AddSoundData(-1);
        REQUIRE(h >= 0);
        if (i == 2) CHECK(((h >> 16) & 0x7FF) == (firstCheck + 1) % 2048);
        DeleteSoundHandle(h);
    }
    CHECK(((h >> 16) & 0x7FF) == firstCheck);  // the 2049th
    TerminateSoundSystem();
}

TEST_CASE("bad handles are refused without a log line") {
    Start();
    const int h = Load(StereoWave(400), 1);
    REQUIRE(h >= 0);
    const size_t logSize = Log().size();
    // Each value breaks one part of the handle: a negative number, a check value with its lowest
    // bit flipped, another kind, the first slot past the table, and a neighbouring slot that holds
    // no sound.
    const int bad[] = {-1, h ^ 0x00010000, (h & ~0x78000000) | 0x08000000, (h & ~0xFFFF) | 4096, h + 1};
    for (int b : bad) {
        CAPTURE(b);
        CHECK(PlaySoundHandle(b, kPlayTypeBack, 1) == -1);
        CHECK(StopSoundHandle(b) == -1);
        CHECK(CheckSoundPlaying(b) == -1);
        CHECK(GetSoundPositionMs(b) == -1);
        CHECK(GetSoundTotalSample(b) == -1);
        CHECK(GetSoundTotalTime(b) == -1);
        CHECK(DeleteSoundHandle(b) == -1);
    }
    CHECK(Log().size() == logSize);
    TerminateSoundSystem();
    CHECK(PlaySoundHandle(h, kPlayTypeBack, 1) == -1);  // after the end
}

TEST_CASE("a loaded sound's buffers hold exactly the file's samples") {
    for (int software : {0, 1}) {
        CAPTURE(software);
        Start(software);
        const auto pcm = Pcm(8820 * 4, 11);
        // An odd-length LIST chunk stands before the data, so the loader must step over it to find
        // the samples. The data is 8820 frames of 4 bytes, and 8820 / 44100 s is the 200 ms
        // checked below.
        const int h = Load(Builder().Fmt(Format{}).Chunk("LIST", Pcm(5)).Data(pcm).Bytes(), 3);
        REQUIRE(h >= 0);
        SoundHandleRecord* r = GetSoundRecord(h);
        REQUIRE(r);
        CHECK(r->bufferCount == 3);
        CHECK(r->pcmSize == int(pcm.size()));
        for (int i = 0; i < 3; ++i) {
            void *p1, *p2;
            uint32_t n1, n2;
            REQUIRE(SoundBufferLock(&r->buffers[i], 0, uint32_t(pcm.size()), &p1, &n1, &p2, &n2) == 0);
            REQUIRE(n1 == pcm.size());
            // The software duplicates are separate blocks, filled one by one like the first.
            CHECK(std::memcmp(p1, pcm.data(), n1) == 0);
            SoundBufferUnlock(&r->buffers[i], p1, n1, p2, n2);
        }
        CHECK(GetSoundTotalSample(h) == 8820);
        CHECK(GetSoundTotalTime(h) == 200);
        TerminateSoundSystem();
    }
}

TEST_CASE("buffer counts: up to ten, and a refused duplicate leaves fewer") {
    Start();
    const auto file = StereoWave(400);
    REQUIRE(WriteFileBytes("count.wav", file.data(), file.size()));
    // The two loaders treat too large a count differently: loading by file name cuts 12 down to
    // 10, while loading from an image refuses 11 outright.
    const int ten = LoadSoundFile("count.wav", 12, -1);
    REQUIRE(ten >= 0);
    CHECK(GetSoundRecord(ten)->bufferCount == 10);
    CHECK(Load(file, 11) == -1);
    // The first buffer is created and each duplicate is refused. The load still succeeds, with the
    // count lowered to the buffers that exist, so round-robin play cannot step onto an empty
    // record.
    fakesound::g.duplicatesLeft = 0;
    const int one = Load(file, 3);
    REQUIRE(one >= 0);
    CHECK(GetSoundRecord(one)->bufferCount == 1);
    // With a count of 1 the next buffer is again the same one, so the second call restarts a
    // buffer that is still playing.
    CHECK(PlaySoundHandle(one, kPlayTypeBack, 1) == 0);
    CHECK(PlaySoundHandle(one, kPlayTypeBack, 1) == 0);
    TerminateSoundSystem();
}

TEST_CASE("sounds up to 180 seconds stay whole; longer ones become streams") {
    Start();
    struct Case {
        // The limit works in whole seconds: 180999 ms still counts as 180, and 181000 ms is the
        // first length that streams.
        uint32_t ms;
        uint32_t type;
    } cases[] = {{180000, kSoundWhole}, {180999, kSoundWhole}, {181000, kSoundStream}};
    for (int mode : {0}) {
        for (const Case& c : cases) {
            CAPTURE(c.ms);
            REQUIRE(SetSoundStoreMode(mode) == 0);
            const int h = Load(Slow(c.ms), 3);
            REQUIRE(h >= 0);
            CHECK(GetSoundRecord(h)->type == c.type);
            // Turning a long sound into a stream must not change the mode that later loads use.
            CHECK(GetSoundStoreMode() == mode);
            CHECK(GetSoundTotalSample(h) == int(c.ms));
            CHECK(GetSoundTotalTime(h) == int(c.ms));
            DeleteSoundHandle(h);
        }
    }
    TerminateSoundSystem();
}

TEST_CASE("store modes") {
    Start();
    // Mode 1 is accepted but reads back as 0, so a caller cannot rely on getting the same number
    // back.
    CHECK(SetSoundStoreMode(1) == 0);
    CHECK(GetSoundStoreMode() == 0);
    CHECK(SetSoundStoreMode(2) == 0);
    // A refused mode leaves the one before it in force, which is why 2 is still read back.
    CHECK(SetSoundStoreMode(4) == -1);
    CHECK(SetSoundStoreMode(-1) == -1);
    CHECK(GetSoundStoreMode() == 2);
    SetSoundStoreMode(0);
    TerminateSoundSystem();
}

TEST_CASE("three buffers play round robin; top flag 0 leaves a playing one alone") {
    // Software buffers stand still while playing, so the positions compared below are exactly
    // those the test or the play call set.
    Start(1);
    const int h = Load(StereoWave(4000), 3);
    REQUIRE(h >= 0);
    SoundHandleRecord* r = GetSoundRecord(h);
    // The index moves on before the buffer is started. It begins at 0, so the first play uses
    // buffer 1 and buffer 0 comes third.
    const int expected[] = {1, 2, 0, 1};
    for (int i = 0; i < 4; ++i) {
        CAPTURE(i);
        if (i == 3) SoundBufferSetCurrentPosition(&r->buffers[1], 400);  // the oldest copy is under way
        REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
        CHECK(r->currentBuffer == expected[i]);
        CHECK(r->buffers[expected[i]].playing == 1);
        CHECK(SoundBufferGetCurrentPosition(&r->buffers[expected[i]]) == 0);  // restarted from the top
    }
    CHECK(CheckSoundPlaying(h) == 1);

    // Top flag 0 on a playing buffer: nothing changes.
    SoundBufferSetCurrentPosition(&r->buffers[2], 800);
    // The index still advances, from 1 to 2. Buffer 2 has been playing since the second call, so
    // it is neither restarted nor moved.
    REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 0) == 0);
    CHECK(r->currentBuffer == 2);
    CHECK(SoundBufferGetCurrentPosition(&r->buffers[2]) == 800);

    // On a stopped buffer it resumes where the last started copy stands.
    REQUIRE(StopSoundHandle(h) == 0);
    CHECK(CheckSoundPlaying(h) == 0);
    // The index goes from 2 to 0, and buffer 0 takes over the position 800 at which buffer 2
    // stood. Without that hand-over each resume would jump to wherever the next copy last stopped.
    REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 0) == 0);
    CHECK(r->currentBuffer == 0);
    CHECK(SoundBufferGetCurrentPosition(&r->buffers[0]) == 800);
    // Byte 800 is frame 200, and 200 * 1000 / 44100 is 4 ms in whole numbers.
    CHECK(GetSoundPositionMs(h) == 800 / 4 * 1000 / 44100);

    // Only play type 3 loops; 2 plays once.
    StopSoundHandle(h);
    // The index keeps going round: this play lands on buffer 1 and the next one on buffer 2, so
    // the two loop flags are read from different buffers.
    PlaySoundHandle(h, kPlayTypeLoop, 1);
    CHECK(r->buffers[1].playFlags != 0);
    PlaySoundHandle(h, 2, 1);
    CHECK(r->buffers[2].playFlags == 0);
    TerminateSoundSystem();
}

TEST_CASE("positions and lengths in milliseconds") {
    Start();
    const int h = Load(StereoWave(2 * 176400), 1);
    REQUIRE(h >= 0);
    CHECK(GetSoundTotalTime(h) == 2000);
    CHECK(GetSoundTotalSample(h) == 88200);
    PlaySoundHandle(h, kPlayTypeBack, 1);
    // The newest live buffer is this sound's only one. Half of its 352800 bytes is 44100 frames,
    // or 1000 ms.
    fakesound::g.live.back()->cursor = 176400;
    CHECK(GetSoundPositionMs(h) == 1000);
    TerminateSoundSystem();
}

namespace {
// The pump takes no argument, so the callbacks keep their count in globals. Each part of the test
// has to set them again before it plays.
int g_pumps = 0;
int g_pumpLimit = 0;
// The pump of a blocking play: the device ends the sound after a few passes.
int PumpThatEndsTheSound() {
    // The sound ends during the third pass. If the wait failed to notice, the pump would return -1
    // once the limit is passed, and the pass count would no longer be 3.
    if (++g_pumps == 3) fakesound::FinishPlaying();
    return g_pumps > g_pumpLimit ? -1 : 0;  // a safety net: never wait for ever
}
int PumpOfAClosedWindow() {
    ++g_pumps;
    return -1;
}
}  // namespace

TEST_CASE("the normal play type waits until the sound has ended, or the window closes") {
    Start();
    const int h = Load(StereoWave(4000), 1);
    REQUIRE(h >= 0);
    g_pumps = 0;
    g_pumpLimit = 100;
    SetSoundMessagePump(PumpThatEndsTheSound);
    CHECK(PlaySoundHandle(h, kPlayTypeNormal, 1) == 0);
    // The wait looks at the sound after each pass, so it ends with the third and does not pump a
    // fourth time.
    CHECK(g_pumps == 3);
    CHECK(CheckSoundPlaying(h) == 0);

    g_pumps = 0;
    SetSoundMessagePump(PumpOfAClosedWindow);
    // A pump that returns -1 ends the wait at once, but the play call still reports 0, as the
    // sound did start.
    CHECK(PlaySoundHandle(h, kPlayTypeNormal, 1) == 0);
    CHECK(g_pumps == 1);
    CHECK(CheckSoundPlaying(h) == 1);  // still sounding: only the wait ended
    // The pump is global and would otherwise stay set for the tests that follow.
    SetSoundMessagePump(nullptr);
    TerminateSoundSystem();
}

TEST_CASE("broken files fail at once and leave nothing behind") {
    Start();
    const int before = GetTrackedAllocCount();
    // The file has a valid format but no data chunk, so it opens and then fails at the conversion.
    const auto noData = Builder().Fmt(Format{}).Chunk("LIST", Pcm(9)).Bytes();
    CHECK(Load(noData, 1) == -1);
    CHECK(Log().find("音声ファイルのＰＣＭへの変換に失敗しました") != std::string::npos);
    REQUIRE(WriteFileBytes("nodata.wav", noData.data(), noData.size()));
    CHECK(LoadSoundFile("nodata.wav", 1, -1) == -1);
    // The number in the message tells the stages apart: _1 for a file that cannot be opened, _2
    // for one that opened but could not be made into a sound.
    CHECK(Log().find("右記の音声ファイルのロードに失敗しました_2：nodata.wav") != std::string::npos);
    CHECK(LoadSoundFile("missing.wav", 1, -1) == -1);
    CHECK(Log().find("右記の音声ファイルのロードに失敗しました_1：missing.wav") != std::string::npos);
    CHECK(GetTrackedAllocCount() == before);
    TerminateSoundSystem();
}

// The header declares 100000 bytes and 3000 are there. The buffer is sized from what is present
// (3000 / 4 = 750 frames), so no stretch of silence follows the sound.
TEST_CASE("a truncated file plays what it has") {
    Start();
    const auto pcm = Pcm(3000, 5);
    const int h = Load(Builder().Fmt(Format{}).Data(pcm, 100000).Bytes(), 1);
    REQUIRE(h >= 0);
    SoundHandleRecord* r = GetSoundRecord(h);
    CHECK(r->pcmSize == 3000);
    const fakesound::Buffer& b = *fakesound::g.live.back();
    REQUIRE(b.data->size() == 3000);
    CHECK(std::memcmp(b.data->data(), pcm.data(), 3000) == 0);
    CHECK(GetSoundTotalSample(h) == 750);
    TerminateSoundSystem();
}

TEST_CASE("a device that refuses every buffer fails the load, not the program") {
    Start();
    // Switched on only after start-up, so the refusals fall on the loads and not on the
    // initialisation.
    fakesound::g.refuseBuffers = true;
    const int before = GetTrackedAllocCount();
    CHECK(Load(StereoWave(400), 3) == -1);
    CHECK(Load(Slow(181000), 3) == -1);  // the ring of the stream road is refused too
    // The first message comes from the whole sound and the second from the stream, in the order of
    // the two loads.
    CHECK(FindInOrder(Log(), {"DirectSoundBuffer の作成に失敗しました", "ストリーム風サウンドバッファの作成に失敗しました"}) >= 0);
    CHECK(GetTrackedAllocCount() == before);
    fakesound::g.refuseBuffers = false;
    // The fallback flags are tried before giving up.
    fakesound::g.refuseFlags = 0x8000;
    // Buffers that ask for flag 0x8000 are now refused. The load still succeeds because it tries
    // again with flags that leave that bit out, as the 0xC2 below shows.
    const int h = Load(StereoWave(400), 1);
    REQUIRE(h >= 0);
    CHECK(fakesound::g.live.back()->flags == 0xC2);
    TerminateSoundSystem();
}

TEST_CASE("deleting releases every buffer and block") {
    Start();
    // Taken after start-up and before any load, so whatever the sound system itself keeps alive is
    // not counted as left behind.
    const size_t silent = fakesound::g.live.size();
    const int before = GetTrackedAllocCount();
    const int a = Load(StereoWave(400), 3);
    const int b = Load(Slow(181000), 1);
    REQUIRE(a >= 0);
    REQUIRE(b >= 0);
    // Three buffers for the whole sound and one ring for the stream.
    CHECK(fakesound::g.live.size() == silent + 4);
    CHECK(DeleteSoundHandle(a) == 0);
    CHECK(DeleteSoundHandle(b) == 0);
    CHECK(fakesound::g.live.size() == silent);
    CHECK(GetTrackedAllocCount() == before);
    CHECK(DeleteSoundHandle(a) == -1);
    TerminateSoundSystem();
}

TEST_CASE("the music sound: one piece at a time, replaced by the next") {
    Start();
    CHECK(StopMusicPlayback() == 0);  // nothing yet
    const auto file = StereoWave(8000);
    REQUIRE(WriteFileBytes("music1.wav", file.data(), file.size()));
    REQUIRE(WriteFileBytes("music2.wav", file.data(), file.size()));
    REQUIRE(StartMusic("music1.wav", kPlayTypeLoop) == 0);
    const int first = GetMusicSoundHandle();
    REQUIRE(first >= 0);
    // A piece of music is never layered over itself, so it gets a single buffer.
    CHECK(GetSoundRecord(first)->bufferCount == 1);
    CHECK(CheckSoundPlaying(first) == 1);
    CHECK(fakesound::g.live.back()->looping);
    REQUIRE(StartMusic("music2.wav", kPlayTypeLoop) == 0);
    CHECK(GetSoundRecord(first) == nullptr);  // deleted, not just stopped
    const int second = GetMusicSoundHandle();
    CHECK(CheckSoundPlaying(second) == 1);
    CHECK(StopMusicPlayback() == 0);
    CHECK(CheckSoundPlaying(second) == 0);
    // Stopping keeps the record, so the handle stays usable. Starting the next piece is what
    // deletes it.
    CHECK(GetSoundRecord(second) != nullptr);  // kept until the next piece

    CHECK(StartMusic("missing.wav", kPlayTypeLoop) == -1);
    // A failed start leaves no current piece, and stopping then is harmless and returns 0.
    CHECK(GetMusicSoundHandle() == -1);
    CHECK(StopMusicPlayback() == 0);
    REQUIRE(StartMusic("music1.wav", kPlayTypeLoop) == 0);
    DeleteAllSoundHandles();
    // Deleting all sounds takes the music with it, so its remembered handle must be cleared too,
    // or it would name a sound that is gone.
    CHECK(GetMusicSoundHandle() == -1);
    TerminateSoundSystem();
    // Stopping with no music returns 0 while the system is running; -1 means the system itself has
    // been shut down.
    CHECK(StopMusicPlayback() == -1);
}
