// The whole-sound bound counted in bytes of PCM (180 s of 44.1 kHz 16-bit stereo), not only in
// seconds: a few kilobytes of Ogg stating three minutes at 192 kHz take the stream road
// without a block for what they state, and a sound within the bound decodes into one block
// of its stated size. Measured by the tracked heap's peak.
#include <doctest/doctest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/sound/sound.h"
#include "testing/core/core_testing.h"
#include "support/fake_sound_device.h"
#include "support/hostile_fixtures.h"
#include "support/vorbis_fixtures.h"

using namespace pusher_engine;

namespace {

constexpr uint32_t kRate = 192000;
constexpr uint32_t kFrameBytes = 4;  // 16-bit stereo
// 180 s of 44.1 kHz 16-bit stereo, worked out here from the bound's definition.
constexpr uint64_t kBoundBytes = 180ull * 44100 * 4;

// Stereo silence at 192 kHz, encoded a piece at a time (179 s of it is 137 MB of PCM).
std::vector<uint8_t> Silence(uint32_t frames) {
    auto zero = [](float** buffer, size_t, size_t n) {
        for (int ch = 0; ch < 2; ++ch) std::fill(buffer[ch], buffer[ch] + n, 0.0f);
    };
    return EncodeOggVorbisFrom(zero, frames, 2, kRate, -0.1f);
}

}  // namespace

TEST_CASE("whole sounds are bounded in bytes: past the bound a stream without a block for the stated length, within it one block") {
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    REQUIRE(kWholeSoundMaxBytes == kBoundBytes);
    // A second of sound over several pages, whose last page's granule the cases rewrite.
    const auto second = vorbisfix::Tone(1.0, 2, kRate, 4);
    REQUIRE(vorbisfix::ReferenceFrames(second) == kRate);
    const auto twentyFive = Silence(25 * kRate);  // 19.2 MB of PCM, more than a first block of 16 MB
    const int64_t boundFrames = int64_t(kBoundBytes / kFrameBytes);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t type;
        int64_t frames;     // what the sound's length reports
        int64_t peakUnder;  // the load's tracked heap peak above what was live before
    } cases[] = {
        // The whole file is the sound: 137 MB of PCM in about 39 KB.
        {"179 s of silence", Silence(179 * kRate), kSoundStream, int64_t(179) * kRate, 1 << 20},
        // 137 MB stated: streamed from the file's copy; the decoder's state and the ring's
        // refill only (the ring itself is the device's).
        {"1 s stating 179 s", hostile::WithLastGranule(second, int64_t(179) * kRate), kSoundStream, int64_t(179) * kRate,
         1 << 20},
        {"1 s stating one frame past the bound", hostile::WithLastGranule(second, boundFrames + 1), kSoundStream,
         boundFrames + 1, 1 << 20},
        // At the bound: whole, in one block of the stated size, cut to the second it holds.
        {"1 s stating the bound", hostile::WithLastGranule(second, boundFrames), kSoundWhole, kRate,
         int64_t(kBoundBytes) + (2 << 20)},
        // Real PCM past 16 MB: one block of its size, not a first block and a grown one.
        {"25 s", twentyFive, kSoundWhole, 25 * kRate, int64_t(25) * kRate * kFrameBytes + (2 << 20)},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        CAPTURE(c.file.size());
        TakeTrackedAllocPeakForTest();
        const int64_t live = GetTrackedAllocSize();
        const int h = LoadSoundFromImage(c.file.data(), uint32_t(c.file.size()), 1, -1);
        REQUIRE(h >= 0);
        const int64_t peak = TakeTrackedAllocPeakForTest() - live;
        MESSAGE(std::string(c.name), ": ", c.file.size(), " bytes, peak ", peak, " bytes");
        CHECK(GetSoundRecord(h)->type == c.type);
        CHECK(GetSoundTotalSample(h) == c.frames);
        CHECK(peak < c.peakUnder);
        // What the sound keeps is its own size, whatever the file stated.
        CHECK(GetTrackedAllocSize() - live < (c.type == kSoundWhole ? int64_t(c.frames) * kFrameBytes : 0) + (1 << 20));
        DeleteSoundHandle(h);
    }
    TerminateSoundSystem();
}
