// Music: the music sound that StartMusic replaces piece by piece (Ogg pieces encoded by the
// test), and the MIDI music handles' bookkeeping over a music device that records what
// the sequencer and the performance were asked.
#include <doctest/doctest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/core/window_link.h"
#include "engine/sound/music_device.h"
#include "engine/sound/sound.h"
#include "testing/sound/sound_testing.h"
#include "support/fake_sound_device.h"
#include "support/vorbis_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;

namespace {

void Start(int mode = 0) {
    fakesound::UseFreshDevice();
    SetMusicModeForTest(mode);
    REQUIRE(InitializeSoundSystem() == 0);
}

fakesound::Buffer& FirstBuffer(int h) {
    return *static_cast<fakesound::Buffer*>(GetSoundRecord(h)->buffers[0].deviceBuffer);
}

void WriteOgg(const char* path, double seconds, uint32_t rate, uint32_t seed) {
    const auto file = vorbisfix::Tone(seconds, 1, rate, seed);
    REQUIRE(WriteFileBytes(path, file.data(), file.size()));
}

// What the fake sequencer and performance were asked, in order.
struct MusicCalls {
    std::vector<std::string> log;
    intptr_t notifyWindow = -1;
    int playingAnswer = 0;
};
MusicCalls g_calls;

const MusicDevice kRecordingMusic = {
    [](uint32_t id, intptr_t window) {
        g_calls.log.push_back("play " + std::to_string(id));
        g_calls.notifyWindow = window;
    },
    [](uint32_t id) { g_calls.log.push_back("close " + std::to_string(id)); },
    [](void*) {
        g_calls.log.push_back("isPlaying");
        return g_calls.playingAnswer;
    },
    [](void*) { g_calls.log.push_back("stopSegment"); },
    [](void*) { g_calls.log.push_back("releaseSegment"); },
    [](const char* path) { g_calls.log.push_back(std::string("delete ") + path); },
};

int g_pumps = 0;
int CountingPump() {
    ++g_pumps;
    return 0;
}

void StartMidi(int mode) {
    Start(mode);
    g_calls = MusicCalls{};
    SetMusicDevice(&kRecordingMusic);
    g_pumps = 0;
    SetSoundMessagePump(CountingPump);
}

void EndMidi() {
    TerminateSoundSystem();
    SetMusicDevice(nullptr);
    SetSoundMessagePump(nullptr);
    SetMusicModeForTest(0);
    MciMidiStateForTest() = MciMidiState{};
}

}  // namespace

TEST_CASE("the music sound: stop before any music, replacement, a missing file, a failed start") {
    CHECK(StopMusicPlayback() == -1);  // no sound system
    Start();
    CHECK(StopMusicPlayback() == 0);
    WriteOgg("first.ogg", 1.0, 22050, 1);
    WriteOgg("second.ogg", 1.5, 22050, 2);

    REQUIRE(StartMusic("first.ogg", kPlayTypeLoop) == 0);
    const int first = GetMusicSoundHandle();
    REQUIRE(first >= 0);
    CHECK(CheckSoundPlaying(first) == 1);
    CHECK(StopMusicPlayback() == 0);
    CHECK(CheckSoundPlaying(first) == 0);
    CHECK(GetSoundRecord(first) != nullptr);  // stopped, not deleted

    const int before = GetTrackedAllocCount();
    REQUIRE(StartMusic("second.ogg", kPlayTypeLoop) == 0);
    const int second = GetMusicSoundHandle();
    CHECK(second != first);
    CHECK(GetSoundRecord(first) == nullptr);  // the first piece was deleted
    CHECK(GetSoundTotalTime(second) == 1500);
    CHECK(GetTrackedAllocCount() == before);  // one piece's blocks replaced another's

    CHECK(StartMusic("missing.ogg", kPlayTypeLoop) == -1);
    CHECK(GetMusicSoundHandle() == -1);
    CHECK(GetSoundRecord(second) == nullptr);
    CHECK(StopMusicPlayback() == 0);

    // Loaded, but the device will not start it: the caller hears of it.
    fakesound::g.refusePlay = true;
    CHECK(StartMusic("first.ogg", kPlayTypeLoop) == -1);
    fakesound::g.refusePlay = false;
    TerminateSoundSystem();
    CHECK(GetMusicSoundHandle() == -1);
}

TEST_CASE("Ogg music loops: a short piece on a looping buffer, a long one as a looping stream") {
    Start();
    WriteOgg("short.ogg", 2.0, 22050, 3);
    REQUIRE(StartMusic("short.ogg", kPlayTypeLoop) == 0);
    const int h = GetMusicSoundHandle();
    CHECK(GetSoundRecord(h)->type == kSoundWhole);
    CHECK(FirstBuffer(h).playing);
    CHECK(FirstBuffer(h).looping);
    CHECK(FirstBuffer(h).data->size() == 2u * 22050 * 2);

    // Over 180 seconds: a stream sound of the file's memory copy, played looping, whose
    // refills wrap from its end to its start.
    WriteOgg("long.ogg", 181.0, 8000, 4);
    REQUIRE(StartMusic("long.ogg", kPlayTypeLoop) == 0);
    const int s = GetMusicSoundHandle();
    SoundHandleRecord* r = GetSoundRecord(s);
    REQUIRE(r->type == kSoundStream);
    CHECK(r->entries[0].dataKind == 2);
    CHECK(GetSoundStoreMode() == 0);
    CHECK(CheckSoundPlaying(s) == 1);
    CHECK(FirstBuffer(s).looping);
    // Run the cursor through the whole piece and past its end: it keeps playing.
    const uint32_t ring = r->ringSize, avg = r->format.avgBytesPerSec;
    uint32_t cursor = 0;
    for (int pass = 0; pass < 200 * 4; ++pass) {
        cursor = (cursor + avg / 4) % ring;
        FirstBuffer(s).cursor = cursor;
        ProcessAllStreamSounds();
    }
    CHECK(CheckSoundPlaying(s) == 1);
    CHECK(r->finished == 1);               // it went past its end once
    CHECK(GetSoundPositionMs(s) < 25000);  // and counts from its start again
    TerminateSoundSystem();
}

TEST_CASE("MIDI through MCI: replay while looping, close once stopped, and the bookkeeping of a stop") {
    StartMidi(0);
    MciMidiState& mci = MciMidiStateForTest();
    // Nothing open: nothing to do.
    CHECK(ReplayOrCloseMciMidi() == 0);
    CHECK(g_calls.log.empty());

    mci.deviceId = 7;
    mci.loop = 1;
    CHECK(ReplayOrCloseMciMidi() == 0);  // the end of a looping piece: again from 0
    CHECK(g_calls.log == std::vector<std::string>{"play 7"});
    CHECK(mci.playing == 1);
    CHECK(g_calls.notifyWindow == GetWindowLink().windowHandle());

    auto* data = static_cast<uint8_t*>(TrackedAlloc(64));
    const int h = AddMusicHandleForTest(nullptr, 0, data, 64);
    REQUIRE(h >= 0);
    CHECK((h & 0x78000000) == 0x58000000);
    CHECK(GetMusicPlayState(h) == 1);  // MCI mode: the sequencer's flag
    std::snprintf(mci.tempFilePath, sizeof mci.tempFilePath, "temp.mid");
    mci.tempFileWritten = 1;
    CHECK(StopMusicHandle(h) == 0);
    CHECK(g_calls.log == std::vector<std::string>{"play 7", "close 7", "delete temp.mid"});
    CHECK(mci.loop == 0);
    CHECK(mci.playing == 0);
    CHECK(mci.tempFileWritten == 0);
    CHECK(g_pumps == 5);
    CHECK(GetMusicPlayState(h) == 0);

    const int before = GetTrackedAllocCount();
    CHECK(DeleteMusicHandle(h) == 0);
    CHECK(GetTrackedAllocCount() == before - 2);  // the record and its MIDI data
    CHECK(GetMusicPlayState(h) == -1);
    CHECK(DeleteMusicHandle(h) == -1);
    CHECK(StopMusicHandle(h) == -1);
    EndMidi();
}

TEST_CASE("MIDI through the performance: the end counts only after the segment was seen playing") {
    StartMidi(1);
    REQUIRE(GetMusicMode() == 1);
    int segment = 0;
    const int h = AddMusicHandleForTest(&segment, 1, nullptr, 0);
    REQUIRE(h >= 0);
    MusicHandleRecord* r = GetMusicRecord(h);
    struct Pass {
        int performanceSays;
        uint32_t playing, seen;
    } passes[] = {
        {0, 1, 0},  // not begun yet: still playing, not seen
        {1, 1, 1},  // seen playing
        {1, 1, 1},
        {0, 0, 1},  // ended
        {1, 0, 1},  // an ended record is no longer polled
    };
    for (const Pass& p : passes) {
        g_calls.playingAnswer = p.performanceSays;
        CHECK(ProcessMusicPlayback() == 0);
        CHECK(r->playing == p.playing);
        CHECK(r->seenPlaying == p.seen);
    }
    CHECK(GetMusicPlayState(h) == 0);
    r->playing = 1;
    CHECK(StopMusicHandle(h) == 0);
    CHECK(g_calls.log.back() == "stopSegment");
    CHECK(r->playing == 0);
    CHECK(r->seenPlaying == 0);
    CHECK(DeleteMusicHandle(h) == 0);
    CHECK(g_calls.log.back() == "releaseSegment");
    EndMidi();
}

TEST_CASE("music handles: the bound follows the highest slot; deleting all; the engine end's stop") {
    StartMidi(0);
    CHECK(ProcessMusicPlayback() == 0);  // empty table
    CHECK(DeleteAllMusicHandles() == 0);
    CHECK(StopMidiMusic() == 0);
    CHECK(g_calls.log.empty());

    const int a = AddMusicHandleForTest(nullptr, 0, nullptr, 0);
    const int b = AddMusicHandleForTest(nullptr, 0, nullptr, 0);
    const int c = AddMusicHandleForTest(nullptr, 0, nullptr, 0);
    CHECK(MusicHandleBoundForTest() == 3);
    CHECK(DeleteMusicHandle(b) == 0);
    CHECK(MusicHandleBoundForTest() == 3);
    CHECK(DeleteMusicHandle(c) == 0);
    CHECK(MusicHandleBoundForTest() == 1);  // down past the empty slot too
    CHECK(DeleteMusicHandle(b) == -1);
    // A handle of another kind, or of a freed slot's old check value, is refused.
    CHECK(GetMusicPlayState(a ^ 0x08000000) == -1);
    CHECK(GetMusicPlayState(b) == -1);

    // The engine's end stops and deletes the current MIDI music: here a music handle...
    CurrentMidiMusic& current = CurrentMidiMusicForTest();
    current = {1, 0, a};
    CHECK(StopMidiMusic() == 0);
    CHECK(GetMusicRecord(a) == nullptr);
    CHECK(current.set == 0);
    CHECK(MusicHandleBoundForTest() == 0);

    // ...there a sound handle.
    WriteOgg("midi-stand-in.ogg", 0.5, 22050, 5);
    const int s = LoadSoundFile("midi-stand-in.ogg", 1, -1);
    REQUIRE(s >= 0);
    REQUIRE(PlaySoundHandle(s, kPlayTypeLoop, 1) == 0);
    current = {1, 1, s};
    CHECK(StopMidiMusic() == 0);
    CHECK(GetSoundRecord(s) == nullptr);

    // The sound system's end deletes every music handle left.
    const int left = AddMusicHandleForTest(nullptr, 0, static_cast<uint8_t*>(TrackedAlloc(16)), 16);
    REQUIRE(left >= 0);
    const int blocks = GetTrackedAllocCount();
    EndMidi();
    CHECK(GetTrackedAllocCount() < blocks);
    CHECK(GetMusicPlayState(left) == -1);
    CHECK(ProcessMusicPlayback() == -1);
    CHECK(DeleteAllMusicHandles() == -1);
}
