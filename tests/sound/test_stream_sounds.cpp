// Stream sounds over a device whose play cursor the test moves: the first fill, refills
// that keep about three seconds ahead, the guard, the end, loops, shared rings and the
// limits on sources. Every byte the ring gets is checked against the file's samples.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/sound/sound.h"
#include "support/engine_test_support.h"
#include "support/fake_sound_device.h"
#include "support/mp3_fixtures.h"
#include "support/wave_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;

using namespace wavefix;

namespace {

constexpr uint32_t kAvg = 176400;  // 44100 Hz, 16-bit stereo
constexpr uint32_t kRing = 6 * kAvg;
constexpr uint32_t kUnit = 22048;  // an eighth of a second in whole frames
constexpr uint32_t kFirstFill = 4 * kAvg;

void Start() {
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
}

// A stream sound of the file through store mode 2 (a memory copy).
int Stream(const std::vector<uint8_t>& file, int link = -1) {
    REQUIRE(WriteFileBytes("stream.wav", file.data(), file.size()));
    SetSoundStoreMode(2);
    const int h = LoadSoundFile("stream.wav", 1, link);
    SetSoundStoreMode(0);
    return h;
}

fakesound::Buffer& Ring(int h) {
    SoundHandleRecord* r = GetSoundRecord(h);
    if (r->linkedHandle != -1) r = GetSoundRecord(r->linkedHandle);
    return *static_cast<fakesound::Buffer*>(r->buffers[0].deviceBuffer);
}

// The ring's bytes from `at`, `n` of them, wrapping at its end.
std::vector<uint8_t> RingBytes(int h, uint32_t at, uint32_t n) {
    const auto& d = *Ring(h).data;
    std::vector<uint8_t> out(n);
    for (uint32_t i = 0; i < n; ++i) out[i] = d[(at + i) % d.size()];
    return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + long(at), v.begin() + long(at + n));
}

std::string Log() { return ReadFileText("Log.txt"); }

}  // namespace

TEST_CASE("a stream is prepared with four seconds at the start of a six-second ring") {
    Start();
    const auto pcm = Pcm(10 * kAvg, 31);
    const int h = Stream(Builder().Fmt(Format{}).Data(pcm).Bytes());
    REQUIRE(h >= 0);
    SoundHandleRecord* r = GetSoundRecord(h);
    CHECK(r->type == kSoundStream);
    CHECK(r->ringSize == kRing);
    CHECK(Ring(h).data->size() == kRing);
    CHECK(Ring(h).flags == 0x180E2);
    CHECK(r->writeCursor == int(kFirstFill));
    CHECK(RingBytes(h, 0, kFirstFill) == Slice(pcm, 0, kFirstFill));
    CHECK(GetSoundTotalSample(h) == int(10 * 44100));
    CHECK(GetSoundTotalTime(h) == 10000);
    TerminateSoundSystem();
}

TEST_CASE("refills follow the cursor about three seconds ahead with the file's next bytes") {
    Start();
    const auto pcm = Pcm(30 * kAvg, 32);
    const int h = Stream(Builder().Fmt(Format{}).Data(pcm).Bytes());
    REQUIRE(h >= 0);
    SoundHandleRecord* r = GetSoundRecord(h);
    REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
    CHECK(CheckSoundPlaying(h) == 1);

    // The cursor moves a fifth of a second a pass, for twenty seconds of sound (the ring
    // wraps three times); each pass writes exactly what follows in the file.
    uint32_t fileAt = kFirstFill;
    uint32_t cursor = 0;
    for (int pass = 0; pass < 100; ++pass) {
        CAPTURE(pass);
        cursor = (cursor + kAvg / 5) % kRing;
        Ring(h).cursor = cursor;
        const uint32_t before = uint32_t(r->writeCursor);
        REQUIRE(ProcessAllStreamSounds() == 0);
        const uint32_t after = uint32_t(r->writeCursor);
        const uint32_t written = (after + kRing - before) % kRing;
        REQUIRE(written > 0);
        REQUIRE(RingBytes(h, before, written) == Slice(pcm, fileAt, written));
        fileAt += written;
        const uint32_t lead = (after + kRing - cursor) % kRing;
        // Never under three seconds (to the 1/128 s the writer counts in), and from the four
        // of the first fill it comes down to three and an eighth at most.
        CHECK(lead >= 3 * kAvg - kAvg / 128);
        CHECK(lead <= 4 * kAvg);
        if (pass > 20) CHECK(lead <= 3 * kAvg + kUnit);
    }
    // Played twenty seconds (the cursor's own count, one fifth a pass).
    CHECK(GetSoundPositionMs(h) == 20000);
    TerminateSoundSystem();
}

TEST_CASE("a cursor that caught up with the writer stops the writing") {
    Start();
    const int h = Stream(StereoWave(20 * kAvg, 33));
    REQUIRE(h >= 0);
    SoundHandleRecord* r = GetSoundRecord(h);
    REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
    const std::vector<uint8_t> before = *Ring(h).data;
    Ring(h).cursor = kFirstFill + kAvg;  // a second past the write cursor: inside the guard
    CHECK(ProcessStreamSound(h) == -1);
    CHECK(r->writeCursor == int(kFirstFill));
    CHECK(*Ring(h).data == before);
    TerminateSoundSystem();
}

TEST_CASE("a stream ends in silence and stops once the cursor passes its end") {
    Start();
    const auto pcm = Pcm(kAvg, 34);  // one second
    const int h = Stream(Builder().Fmt(Format{}).Data(pcm).Bytes());
    REQUIRE(h >= 0);
    REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
    CHECK(RingBytes(h, 0, kAvg) == Slice(pcm, 0, kAvg));
    CHECK(RingBytes(h, kAvg, kUnit) == std::vector<uint8_t>(kUnit, 0));  // silence follows
    Ring(h).cursor = kAvg / 2;
    ProcessAllStreamSounds();
    CHECK(CheckSoundPlaying(h) == 1);
    Ring(h).cursor = kAvg + 400;
    ProcessAllStreamSounds();
    CHECK(CheckSoundPlaying(h) == 0);
    CHECK(GetSoundPositionMs(h) == 1000);  // never past the sound's length

    // Continued after its end (top flag 0, same play type), it has nothing more to give:
    // silence, then it stops.
    REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 0) == 0);
    for (int pass = 0; pass < 60 && CheckSoundPlaying(h) == 1; ++pass) {
        Ring(h).cursor = (Ring(h).cursor + kAvg / 4) % kRing;
        ProcessAllStreamSounds();
    }
    CHECK(CheckSoundPlaying(h) == 0);

    // Started again from the top, it plays the same bytes again.
    REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
    CHECK(CheckSoundPlaying(h) == 1);
    CHECK(RingBytes(h, 0, kAvg) == Slice(pcm, 0, kAvg));
    TerminateSoundSystem();
}

TEST_CASE("a looped stream wraps to its start without a gap, and its position starts again") {
    Start();
    const auto pcm = Pcm(kAvg, 35);  // one second, shorter than a fill
    const int h = Stream(Builder().Fmt(Format{}).Data(pcm).Bytes());
    REQUIRE(h >= 0);
    REQUIRE(PlaySoundHandle(h, kPlayTypeLoop, 1) == 0);
    SoundHandleRecord* r = GetSoundRecord(h);
    uint32_t written = uint32_t(r->writeCursor);
    REQUIRE(written >= 2 * kAvg);
    for (uint32_t at = 0; at + kAvg <= written; at += kAvg) CHECK(RingBytes(h, at, kAvg) == Slice(pcm, 0, kAvg));
    // Passes while the cursor runs: every byte written continues the loop.
    uint32_t cursor = 0;
    for (int pass = 0; pass < 40; ++pass) {
        CAPTURE(pass);
        cursor = (cursor + kAvg / 4) % kRing;
        Ring(h).cursor = cursor;
        const uint32_t before = uint32_t(r->writeCursor);
        ProcessAllStreamSounds();
        const uint32_t after = uint32_t(r->writeCursor);
        const uint32_t n = (after + kRing - before) % kRing;
        const uint32_t phase = (written) % kAvg;
        std::vector<uint8_t> expected(n);
        for (uint32_t i = 0; i < n; ++i) expected[i] = pcm[(phase + i) % kAvg];
        REQUIRE(RingBytes(h, before, n) == expected);
        written += n;
        const int ms = GetSoundPositionMs(h);
        CHECK(ms >= 0);
        CHECK(ms < 1000);  // the count starts again at each wrap
    }
    CHECK(CheckSoundPlaying(h) == 1);
    CHECK(StopSoundHandle(h) == 0);
    CHECK(CheckSoundPlaying(h) == 0);
    TerminateSoundSystem();
}

TEST_CASE("streams sharing a ring: one plays at a time, and the ring outlives its owner") {
    Start();
    const size_t silent = fakesound::g.live.size();
    const int owner = Stream(StereoWave(10 * kAvg, 36));
    const int user = Stream(StereoWave(10 * kAvg, 37), owner);
    REQUIRE(owner >= 0);
    REQUIRE(user >= 0);
    CHECK(GetSoundRecord(user)->linkedHandle == owner);
    CHECK(fakesound::g.live.size() == silent + 1);  // one ring for both
    REQUIRE(PlaySoundHandle(owner, kPlayTypeBack, 1) == 0);
    CHECK(CheckSoundPlaying(owner) == 1);
    REQUIRE(PlaySoundHandle(user, kPlayTypeBack, 1) == 0);
    CHECK(CheckSoundPlaying(user) == 1);
    CHECK(CheckSoundPlaying(owner) == 0);

    CHECK(DeleteSoundHandle(owner) == 0);
    CHECK(GetSoundRecord(owner) != nullptr);  // kept for its user
    CHECK(fakesound::g.live.size() == silent + 1);
    CHECK(CheckSoundPlaying(user) == 1);
    const int before = GetTrackedAllocCount();
    CHECK(DeleteSoundHandle(user) == 0);
    CHECK(GetSoundRecord(owner) == nullptr);
    CHECK(GetSoundRecord(user) == nullptr);
    CHECK(fakesound::g.live.size() == silent);
    CHECK(GetTrackedAllocCount() < before);
    TerminateSoundSystem();
}

TEST_CASE("sources: at most three, of one format, never added while playing") {
    Start();
    const auto a = StereoWave(kAvg, 38);
    const int h = AddSoundData(-1);
    REQUIRE(h >= 0);
    for (int i = 0; i < 3; ++i) REQUIRE(AddStreamSoundWaveImage(a.data(), uint32_t(a.size()), 0, h, 2, -1) == 0);
    CHECK(GetSoundTotalSample(h) == 3 * 44100);
    CHECK(AddStreamSoundWaveImage(a.data(), uint32_t(a.size()), 0, h, 2, -1) == -1);
    CHECK(Log().find("ストリーム風サウンドの制御データ領域がいっぱいです") != std::string::npos);

    const int g = AddSoundData(-1);
    REQUIRE(AddStreamSoundWaveImage(a.data(), uint32_t(a.size()), 0, g, 2, -1) == 0);
    Format mono;
    mono.channels = 1;
    mono.avgBytes = 88200;
    mono.blockAlign = 2;
    const auto b = Builder().Fmt(mono).Data(Pcm(8820)).Bytes();
    CHECK(AddStreamSoundWaveImage(b.data(), uint32_t(b.size()), 0, g, 2, -1) == -1);
    CHECK(Log().find("フォーマットの違う音声データは同時に使うことは出来ません") != std::string::npos);
    PrepareStreamSound(g);
    REQUIRE(PlaySoundHandle(g, kPlayTypeBack, 1) == 0);
    CHECK(AddStreamSoundWaveImage(a.data(), uint32_t(a.size()), 0, g, 2, -1) == -1);
    CHECK(Log().find("既に再生中のストリームサウンドデータにデータを追加しようとしました") != std::string::npos);

    // Three sources play one after another.
    const int three = AddSoundData(-1);
    const auto p1 = Pcm(kAvg / 2, 1), p2 = Pcm(kAvg / 2, 2), p3 = Pcm(kAvg / 2, 3);
    for (const auto* p : {&p1, &p2, &p3}) {
        const auto file = Builder().Fmt(Format{}).Data(*p).Bytes();
        REQUIRE(AddStreamSoundWaveImage(file.data(), uint32_t(file.size()), 0, three, 0, -1) == 0);
    }
    PrepareStreamSound(three);
    CHECK(RingBytes(three, 0, kAvg / 2) == p1);
    CHECK(RingBytes(three, kAvg / 2, kAvg / 2) == p2);
    CHECK(RingBytes(three, kAvg, kAvg / 2) == p3);
    TerminateSoundSystem();
}

TEST_CASE("a stream read from its file while it plays closes the file when deleted") {
    Start();
    const auto pcm = Pcm(5 * kAvg, 39);
    REQUIRE(WriteFileBytes("live.wav", Builder().Fmt(Format{}).Data(pcm).Bytes().data(),
                           Builder().Fmt(Format{}).Data(pcm).Bytes().size()));
    const int before = GetTrackedAllocCount();
    SetSoundStoreMode(3);
    const int h = LoadSoundFile("live.wav", 1, -1);
    SetSoundStoreMode(0);
    REQUIRE(h >= 0);
    CHECK(GetSoundRecord(h)->entries[0].dataKind == 3);
    CHECK(RingBytes(h, 0, kFirstFill) == Slice(pcm, 0, kFirstFill));
    REQUIRE(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
    Ring(h).cursor = kAvg;
    ProcessAllStreamSounds();
    CHECK(RingBytes(h, kFirstFill, kUnit) == Slice(pcm, kFirstFill, kUnit));
    CHECK(DeleteSoundHandle(h) == 0);
    CHECK(GetTrackedAllocCount() == before);  // the file's record went with it
    TerminateSoundSystem();
}

namespace {

// The software block under a stream: the test is the mixer, moving the play cursor.
struct SoftwareStream {
    int h = -1;
    SoundHandleRecord* r = nullptr;
    SoundBuffer* ring = nullptr;
    explicit SoftwareStream(const std::vector<uint8_t>& file) {
        fakesound::UseFreshDevice(1);
        REQUIRE(InitializeSoundSystem() == 0);
        h = Stream(file);
        REQUIRE(h >= 0);
        r = GetSoundRecord(h);
        ring = &r->buffers[0];
        REQUIRE(ring->softwareData != nullptr);
    }
    ~SoftwareStream() { TerminateSoundSystem(); }
    void Cursor(uint32_t at) { SoundBufferSetCurrentPosition(ring, at % kRing); }
    uint32_t CursorNow() { return SoundBufferGetCurrentPosition(ring); }
    std::vector<uint8_t> Bytes(uint32_t at, uint32_t n) {
        std::vector<uint8_t> out(n);
        for (uint32_t i = 0; i < n; ++i) out[i] = ring->softwareData[(at + i) % kRing];
        return out;
    }
};

}  // namespace

TEST_CASE("the ring's numbers at 44100 Hz, 16-bit stereo, on the software block") {
    SoftwareStream s(Builder().Fmt(Format{}).Data(Pcm(20 * kAvg, 40)).Bytes());
    CHECK(s.r->ringSize == 1058400);
    CHECK(s.ring->length * 4 == 1058400);
    CHECK(s.r->writeCursor == 705600);  // the first fill: four seconds at offset 0
    CHECK(s.r->guardOffset == 0);
    REQUIRE(PlaySoundHandle(s.h, kPlayTypeBack, 1) == 0);
    // A pass with the cursor an eighth of a second on writes what brings the lead back
    // to three seconds: nothing beyond four, so here nothing at all.
    s.Cursor(kUnit);
    const uint32_t before = uint32_t(s.r->writeCursor);
    CHECK(ProcessStreamSound(s.h) == 0);
    CHECK(uint32_t(s.r->writeCursor) == before + kUnit);  // never less than one unit
    // In the guard (inside the two seconds after the write cursor): nothing, and -1.
    s.Cursor(uint32_t(s.r->writeCursor) + kAvg);
    const auto ringBefore = s.Bytes(0, kRing);
    CHECK(ProcessStreamSound(s.h) == -1);
    CHECK(s.Bytes(0, kRing) == ringBefore);
}

TEST_CASE("a one-second stream played looping goes round ten times without hanging, and counts from each start") {
    const auto pcm = Pcm(kAvg, 41);
    SoftwareStream s(Builder().Fmt(Format{}).Data(pcm).Bytes());
    REQUIRE(PlaySoundHandle(s.h, kPlayTypeLoop, 1) == 0);
    // The first fill is four whole loops.
    CHECK(s.r->writeCursor == int(kFirstFill));
    for (uint32_t at = 0; at < kFirstFill; at += kAvg) CHECK(s.Bytes(at, kAvg) == pcm);
    uint64_t played = 0, written = kFirstFill;
    uint32_t cursor = 0;
    for (int pass = 0; pass < 40; ++pass) {  // a quarter of a second a pass: ten loops
        CAPTURE(pass);
        cursor = (cursor + kAvg / 4) % kRing;
        s.Cursor(cursor);
        played += kAvg / 4;
        const uint32_t from = uint32_t(s.r->writeCursor);
        REQUIRE(ProcessAllStreamSounds() == 0);
        const uint32_t n = (uint32_t(s.r->writeCursor) + kRing - from) % kRing;
        CHECK(n > 0);
        std::vector<uint8_t> expected(n);
        for (uint32_t i = 0; i < n; ++i) expected[i] = pcm[(written + i) % kAvg];
        REQUIRE(s.Bytes(from, n) == expected);
        written += n;
        CHECK(written - played >= 3 * kAvg - kAvg / 128);  // the lead stays at three seconds
        CHECK(GetSoundPositionMs(s.h) == int(played % kAvg * 1000 / kAvg));
    }
    CHECK(played == 10 * kAvg);
    CHECK(CheckSoundPlaying(s.h) == 1);
}

TEST_CASE("a cursor landing exactly on a loop jump has passed it") {
    const auto pcm = Pcm(kAvg, 42);
    SoftwareStream s(Builder().Fmt(Format{}).Data(pcm).Bytes());
    REQUIRE(PlaySoundHandle(s.h, kPlayTypeLoop, 1) == 0);
    REQUIRE(s.r->loopJumpPending == 1);
    CHECK(s.r->jumpOffset == kAvg);  // the first loop's end
    s.Cursor(kAvg - 4);
    CHECK(GetSoundPositionMs(s.h) == 999);
    s.Cursor(kAvg);  // on the jump
    CHECK(GetSoundPositionMs(s.h) == 0);
    CHECK(s.r->jumpOffset == 2 * kAvg);  // the next one is now the first ahead
}

TEST_CASE("the end is seen as soon as the cursor passes it, even when the cursor wrapped below where it was") {
    // Eight seconds: the end is written with the cursor about three seconds before it.
    const auto pcm = Pcm(8 * kAvg, 43);
    SoftwareStream s(Builder().Fmt(Format{}).Data(pcm).Bytes());
    REQUIRE(PlaySoundHandle(s.h, kPlayTypeBack, 1) == 0);
    uint32_t cursor = 0;
    while (!s.r->endWritten) {
        cursor = (cursor + kUnit) % kRing;
        s.Cursor(cursor);
        ProcessAllStreamSounds();
    }
    const uint32_t c = s.r->cursorAtEnd, e = s.r->endOffset;
    REQUIRE(e == 8 * kAvg % kRing);  // two seconds into the ring's second round
    REQUIRE(c > e);
    // Round the ring's end and just short of the end: still playing.
    s.Cursor(e - 4);
    ProcessAllStreamSounds();
    CHECK(CheckSoundPlaying(s.h) == 1);
    // Just past it: stopped at once.
    s.Cursor(e + 4);
    ProcessAllStreamSounds();
    CHECK(CheckSoundPlaying(s.h) == 0);
    CHECK(GetSoundPositionMs(s.h) == 8000);

    // The case a comparison of ring offsets misses: the end written with the cursor
    // before it in the ring (c < e: five seconds, the end at five), and the next pass
    // finding the cursor past the end and round the ring's end, below c.
    SoftwareStream t(Builder().Fmt(Format{}).Data(Pcm(5 * kAvg, 44)).Bytes());
    REQUIRE(PlaySoundHandle(t.h, kPlayTypeBack, 1) == 0);
    cursor = 0;
    uint32_t step = kUnit;
    while (!t.r->endWritten) {
        cursor = (cursor + step) % kRing;
        t.Cursor(cursor);
        ProcessAllStreamSounds();
    }
    const uint32_t c2 = t.r->cursorAtEnd, e2 = t.r->endOffset;
    CAPTURE(c2);
    CAPTURE(e2);
    REQUIRE(c2 < e2);
    t.Cursor(c2 - 8);  // past e2 and the ring's end: nearly a whole round on
    ProcessAllStreamSounds();
    CHECK(CheckSoundPlaying(t.h) == 0);
}

TEST_CASE("a 7 ms MP3 looped as a stream: loading, playing and every pump open no codec stream and convert no more than one pass") {
    // 224 sample frames at 32000 Hz (7 ms) after the encoder's delay and padding: the
    // first fill of four seconds wraps 571 times.
    const auto audio = mp3fix::Frames(2, mp3fix::kL3_320k_32000, 1440);
    const auto file = mp3fix::Concat({mp3fix::InfoFrame(576, 2 * 1152 - 576 - 224), audio});
    const auto loop = mp3fix::Expected(audio, 576 + kMp3DecoderDelay, 224);
    REQUIRE(WriteFileBytes("loop.mp3", file.data(), file.size()));
    constexpr uint32_t kAvg32k = 128000, kRing32k = 6 * kAvg32k;
    // One pass of the sound: its 2880 source bytes in offers of at most 2048.
    constexpr int kPassConversions = 2;
    for (int mode : {2, 3}) {
        CAPTURE(mode);
        Start();
        mp3fix::UseFakeAcm acm;
        SetSoundStoreMode(mode);
        const int h = LoadSoundFile("loop.mp3", 1, -1);
        SetSoundStoreMode(0);
        REQUIRE(h >= 0);
        CHECK(GetSoundTotalSample(h) == 224);
        SoundHandleRecord* r = GetSoundRecord(h);
        REQUIRE(r->type == kSoundStream);
        // The load's first fill: the converter's two streams and one pass, whatever the wraps.
        CHECK(mp3fix::g_acm.opened == 2);
        CHECK(mp3fix::g_acm.conversions <= kPassConversions);
        for (int round = 0; round < 2; ++round) {
            CAPTURE(round);
            // The play from the top fills four seconds of the loop from the ring's start
            // (the load's fill was of a sound played once): no codec work.
            const int opened = mp3fix::g_acm.opened, conversions = mp3fix::g_acm.conversions;
            REQUIRE(PlaySoundHandle(h, kPlayTypeLoop, 1) == 0);
            CHECK(mp3fix::g_acm.opened == opened);
            CHECK(mp3fix::g_acm.conversions == conversions);
            uint64_t written = uint32_t(r->writeCursor);
            REQUIRE(written >= 4 * kAvg32k - 4);
            const auto filled = RingBytes(h, 0, uint32_t(written));
            bool looped = true;
            for (size_t i = 0; i < filled.size(); ++i) looped = looped && filled[i] == loop[i % loop.size()];
            CHECK(looped);
            uint32_t cursor = 0;
            for (int pump = 0; pump < 12; ++pump) {
                CAPTURE(pump);
                cursor = (cursor + kAvg32k / 4) % kRing32k;
                Ring(h).cursor = cursor;
                const uint32_t from = uint32_t(r->writeCursor);
                REQUIRE(ProcessAllStreamSounds() == 0);
                const uint32_t n = (uint32_t(r->writeCursor) + kRing32k - from) % kRing32k;
                CHECK(n > 0);
                const auto got = RingBytes(h, from, n);
                bool continues = true;
                for (uint32_t i = 0; i < n; ++i) continues = continues && got[i] == loop[(written + i) % loop.size()];
                CHECK(continues);
                written += n;
                CHECK(mp3fix::g_acm.opened == opened);
                CHECK(mp3fix::g_acm.conversions == conversions);
            }
            CHECK(StopSoundHandle(h) == 0);
        }
        CHECK(DeleteSoundHandle(h) == 0);
        TerminateSoundSystem();
    }
}
