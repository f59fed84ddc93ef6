// Stream loops far shorter than a fill (4 samples: a four-second fill wraps 44,100 times), in
// every format and both stream modes: the play call and each pump cost a bounded number of
// converter calls and decode at most one pass of the loop, and every byte the ring gets
// continues the loop.
#include <doctest/doctest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/sound/sound.h"
#include "testing/sound/sound_testing.h"
#include "support/fake_sound_device.h"
#include "support/mp3_fixtures.h"
#include "support/vorbis_fixtures.h"
#include "support/wave_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;
using namespace wavefix;

namespace {

// The work bound: converter calls (reads, decodes and seeks together) for one play call or
// one pump, whatever the loop's length.
constexpr uint64_t kCallsMax = 8;

uint64_t Calls(const SoundConverterWork& a, const SoundConverterWork& b) {
    return (b.reads - a.reads) + (b.decodes - a.decodes) + (b.seeks - a.seeks);
}

struct Loop {
    const char* name;
    const char* file;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> pcm;  // one pass as the device gets it, from an independent reference
    uint32_t avg;              // bytes a second of that PCM
    bool fakeAcm;
};

std::vector<Loop> Loops() {
    // Ogg: vorbisfile's own decode of the file is the reference.
    const auto ogg = vorbisfix::Encode(vorbisfix::Signal(4, 2, 44100, 5), 2, 44100);
    // MP3: 4 sample frames at 32000 Hz after the encoder's delay and padding, through the
    // stand-in codec whose output is known byte for byte.
    const auto audio = mp3fix::Frames(2, mp3fix::kL3_320k_32000, 1440);
    const auto mp3 = mp3fix::Concat({mp3fix::InfoFrame(576, 2 * 1152 - 576 - 4), audio});
    const auto pcm = Pcm(16, 9);
    const auto longer = Pcm(176400 * 3 / 10 / 4 * 4, 10);  // 0.3 s
    return {
        {"Ogg Vorbis, 4 samples", "loop.ogg", ogg, vorbisfix::ReferenceDecode(ogg), 176400, false},
        {"PCM WAVE, 4 samples", "loop.wav", Builder().Fmt(Format{}).Data(pcm).Bytes(), pcm, 176400, false},
        {"MP3, 4 samples", "loop.mp3", mp3, mp3fix::Expected(audio, 576 + kMp3DecoderDelay, 4), 128000, true},
        {"PCM WAVE, 0.3 s", "longer.wav", Builder().Fmt(Format{}).Data(longer).Bytes(), longer, 176400, false},
    };
}

fakesound::Buffer& Ring(const SoundHandleRecord* r) { return *static_cast<fakesound::Buffer*>(r->buffers[0].deviceBuffer); }

// True when the ring's n bytes from `at` continue the loop from byte `phase` of it.
bool ContinuesLoop(const SoundHandleRecord* r, uint32_t at, uint32_t n, uint64_t phase, const std::vector<uint8_t>& loop) {
    const auto& d = *Ring(r).data;
    for (uint32_t i = 0; i < n; ++i)
        if (d[(at + i) % d.size()] != loop[(phase + i) % loop.size()]) return false;
    return true;
}

}  // namespace

TEST_CASE("short loops in stream modes 2 and 3: the play call and every pump within the work bound, the ring the loop") {
    for (const Loop& loop : Loops()) {
        CAPTURE(std::string(loop.name));
        REQUIRE(loop.pcm.size() >= 4);
        REQUIRE(WriteFileBytes(loop.file, loop.bytes.data(), loop.bytes.size()));
        for (const int mode : {kSoundStoreMemoryStream, kSoundStoreFileStream}) {
            CAPTURE(mode);
            fakesound::UseFreshDevice();
            REQUIRE(InitializeSoundSystem() == 0);
            std::unique_ptr<mp3fix::UseFakeAcm> acm;
            if (loop.fakeAcm) acm = std::make_unique<mp3fix::UseFakeAcm>();
            REQUIRE(SetSoundStoreMode(mode) == 0);
            const int allocations = GetTrackedAllocCount();
            const SoundConverterWork beforeLoad = SoundConverterWorkForTest();
            const int h = LoadSoundFile(loop.file, 1, -1);
            REQUIRE(h >= 0);
            SetSoundStoreMode(kSoundStoreWhole);
            const SoundConverterWork loaded = SoundConverterWorkForTest();
            const SoundHandleRecord* r = GetSoundRecord(h);
            REQUIRE(r->type == kSoundStream);
            CHECK(GetSoundTotalSample(h) == int(loop.pcm.size() / r->format.blockAlign));
            CHECK(Calls(beforeLoad, loaded) <= kCallsMax);
            MESSAGE("load: ", Calls(beforeLoad, loaded), " converter calls");

            for (int round = 0; round < 2; ++round) {
                CAPTURE(round);
                const SoundConverterWork before = SoundConverterWorkForTest();
                REQUIRE(PlaySoundHandle(h, kPlayTypeLoop, 1) == 0);
                const SoundConverterWork played = SoundConverterWorkForTest();
                MESSAGE("play: ", Calls(before, played), " converter calls, ", played.decodedBytes - before.decodedBytes,
                        " bytes decoded");
                CHECK(Calls(before, played) <= kCallsMax);
                CHECK(played.decodedBytes - before.decodedBytes <= loop.pcm.size());
                uint64_t written = uint32_t(r->writeCursor);
                REQUIRE(written >= 4 * uint64_t(loop.avg) - 4);
                CHECK(ContinuesLoop(r, 0, uint32_t(written), 0, loop.pcm));

                const uint32_t ring = r->ringSize;
                uint32_t cursor = 0;
                uint64_t playedBytes = 0;
                // A quarter of a second and a frame a pump: the last place is inside the loop,
                // so the next play from the top starts the ring again.
                const uint32_t step = loop.avg / 4 + r->format.blockAlign;
                for (int pump = 0; pump < 11; ++pump) {
                    CAPTURE(pump);
                    cursor = (cursor + step) % ring;
                    playedBytes += step;
                    Ring(r).cursor = cursor;
                    const uint32_t from = uint32_t(r->writeCursor);
                    const SoundConverterWork w0 = SoundConverterWorkForTest();
                    REQUIRE(ProcessAllStreamSounds() == 0);
                    const SoundConverterWork w1 = SoundConverterWorkForTest();
                    CHECK(Calls(w0, w1) <= kCallsMax);
                    CHECK(w1.decodedBytes - w0.decodedBytes <= loop.pcm.size());
                    const uint32_t n = (uint32_t(r->writeCursor) + ring - from) % ring;
                    CHECK(n > 0);
                    CHECK(ContinuesLoop(r, from, n, written, loop.pcm));
                    written += n;
                    // The position counts from the loop's start at every wrap.
                    const uint64_t inLoop = playedBytes % loop.pcm.size() / r->format.blockAlign;
                    CHECK(GetSoundPositionMs(h) == int(inLoop * 1000 / r->format.samplesPerSec));
                }
                CHECK(StopSoundHandle(h) == 0);
            }
            CHECK(DeleteSoundHandle(h) == 0);
            CHECK(GetTrackedAllocCount() == allocations);  // the held loop went with the sound
            TerminateSoundSystem();
        }
    }
}
