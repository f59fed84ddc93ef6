// The sound converter over PCM WAVE streams: blocks, reads, seeks, whole conversion,
// short streams and refused formats.
#include <doctest/doctest.h>

#include <cstring>
#include <vector>

#include <string>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/sound/sound_converter.h"
#include "support/wave_fixtures.h"
#include "support/engine_test_support.h"

using namespace pusher_engine;

using namespace wavefix;


// One block holds a second of PCM, 44100 * 4 = 176400 bytes. The 150 reads of 1000 bytes need only
// 150000, so the first block serves them all and the stream is read once.
TEST_CASE("a second of sound is decoded per block, and small reads share it") {
    const auto pcm = Pcm(200000);
    Opened o(Builder().Fmt(Format{}).Data(pcm).Bytes());
    REQUIRE(o.setup == 0);
    CHECK(o.c.blockSize == 176400);
    std::vector<uint8_t> got(150000);
    for (int i = 0; i < 150; ++i) REQUIRE(ConvertSoundToPcm(&o.c, got.data() + i * 1000, 1000) == 1000);
    CHECK(CountedMemStream::reads == 1);
    CHECK(std::memcmp(got.data(), pcm.data(), got.size()) == 0);
    CHECK(o.c.pcmPosition == 150000);
}

TEST_CASE("reading to the end, seeking near it and back to the start") {
    const auto pcm = Pcm(4000);
    Opened o(Builder().Fmt(Format{}).Data(pcm).Bytes());
    REQUIRE(o.setup == 0);
    std::vector<uint8_t> got(5000);
    // Asking for more than is left is no error: the call returns the bytes it could give, 4000 of
    // the 5000.
    CHECK(ConvertSoundToPcm(&o.c, got.data(), 5000) == 4000);  // what was left
    CHECK(std::memcmp(got.data(), pcm.data(), 4000) == 0);
    const int reads = CountedMemStream::reads;
    CHECK(ConvertSoundToPcm(&o.c, got.data(), 100) == 0);
    CHECK(CountedMemStream::reads == reads);  // the stream is not touched again

    // Frame 997 is byte 3988 of 4000. The seek still returns 0, so the return value does not tell
    // a caller that the position stayed at the end; the ended flag and the empty read below show
    // it.
    CHECK(SeekSoundConverter(&o.c, 1000 - 3) == 0);  // 12 bytes away: not carried out
    CHECK(o.c.ended == 1);
    CHECK(ConvertSoundToPcm(&o.c, got.data(), 100) == 0);

    // A seek that is carried out clears the ended flag, and reads give data again.
    CHECK(SeekSoundConverter(&o.c, 0) == 0);
    CHECK(o.c.ended == 0);
    CHECK(ConvertSoundToPcm(&o.c, got.data(), 100) == 100);
    CHECK(std::memcmp(got.data(), pcm.data(), 100) == 0);

    // Seeks count in frames while pcmPosition counts in bytes: 500 * 4 = 2000.
    CHECK(SeekSoundConverter(&o.c, 500) == 0);
    CHECK(o.c.pcmPosition == 2000);
    CHECK(ConvertSoundToPcm(&o.c, got.data(), 8) == 8);
    CHECK(std::memcmp(got.data(), pcm.data() + 2000, 8) == 0);
}

// The derived depth is blockAlign * 8 / channels = 4 * 8 / 2 = 16. Believing the file's 8 bits
// would describe frames of 2 bytes over data laid out in 4.
TEST_CASE("a 16-byte format takes its bits from the block align") {
    Format f;
    f.bits = 8;  // what the file says; 4 bytes for 2 channels are 16 bits each
    Opened o(Builder().Fmt(f).Data(Pcm(40)).Bytes());
    REQUIRE(o.setup == 0);
    WaveFormat out{};
    REQUIRE(GetSoundConverterFormat(&o.c, &out) == 0);
    // The unary plus gives doctest a plain value, so it does not bind a reference to the struct's
    // member.
    CHECK(+out.bitsPerSample == 16);
    CHECK(+out.extraSize == 0);
    CHECK(+out.channels == 2);
    CHECK(+out.samplesPerSec == 44100);
}

TEST_CASE("a truncated file converts what it has and nothing more") {
    struct Case {
        const char* name;
        size_t present;
        int64_t declared;
        uint32_t expected;
    } cases[] = {{"whole frames", 3000, 10000, 3000}, {"cut mid-frame", 3001, 10000, 3000}, {"honest", 3000, -1, 3000}};
    // With 3001 bytes present, 3001 / 4 gives 750 whole frames, so 3000 bytes count and the last
    // byte is dropped. The declared 10000 must not reach the reported size or either way of
    // converting.
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const auto pcm = Pcm(c.present, 7);
        Opened o(Builder().Fmt(Format{}).Data(pcm, c.declared).Bytes());
        REQUIRE(o.setup == 0);
        CHECK(GetSoundConverterPcmSize(&o.c) == c.expected);

        WaveFormat format{};
        void* data = nullptr;
        uint32_t size = 0;
        // The converter allocates the PCM block and hands it over; the caller frees it with
        // TrackedFree.
        REQUIRE(ConvertWholeSoundToPcm(&o.c, &format, &data, &size) == 0);
        CHECK(size == c.expected);
        CHECK(std::memcmp(data, pcm.data(), size) == 0);
        TrackedFree(data);

        // The whole conversion has used up the stream, so the piecewise read below has to start
        // again from the top.
        SeekSoundConverter(&o.c, 0);
        // The 0xEE filling shows whether the read writes past the bytes it reports: the first byte
        // after them must keep it.
        std::vector<uint8_t> got(20000, 0xEE);
        CHECK(ConvertSoundToPcm(&o.c, got.data(), 20000) == int(c.expected));
        CHECK(std::memcmp(got.data(), pcm.data(), c.expected) == 0);
        CHECK(got[c.expected] == 0xEE);
    }
}

TEST_CASE("formats the PCM road cannot play safely are refused") {
    struct Case {
        const char* name;
        Format f;
        uint32_t formatSize;
    };
    Format unknownTag;  // a tag no decoder and no platform codec knows
    unknownTag.tag = 0x7A7A;
    Format noAlign;
    noAlign.blockAlign = 0;
    Format noRate;
    noRate.avgBytes = 0;
    Format noChannels;
    noChannels.channels = 0;
    // The block size follows the average bytes a second, so a believed value here would ask for a
    // huge block. This rate and block align give 44100 * 4 = 176400.
    Format gigabytes;  // bytes a second that no rate and block align give
    gigabytes.avgBytes = 0x45564157;
    const Case cases[] = {
        {"a format nothing decodes", unknownTag, 16},
        {"block align 0", noAlign, 18},
        {"average bytes 0", noRate, 18},
        {"16-byte format with no channels", noChannels, 16},
        {"gigabytes a second", gigabytes, 18},
        {"PCM format over 18 bytes", Format{}, 20},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        // Counted before the converter is opened, so anything a refused setup leaves allocated
        // shows as more than one extra block.
        const int before = GetTrackedAllocCount();
        Opened o(Builder().Fmt(c.f, c.formatSize).Data(Pcm(40)).Bytes());
        CHECK(o.setup == -1);
        CHECK(o.c.open == 0);
        CHECK(GetTrackedAllocCount() == before + 1);  // the stream record only
    }
    // The same format and data with an 18-byte header is accepted, so in the 20-byte case above it
    // is the header's size that causes the refusal.
    Opened ok(Builder().Fmt(Format{}, 18).Data(Pcm(40)).Bytes());
    CHECK(ok.setup == 0);
}

TEST_CASE("a PCM WAVE whose header does not hold together is refused with its reason, and no other kind guesses") {
    SetLogFolder(".");
    OpenLogFile();
    for (const wavefix::BadHeader& bad : wavefix::InconsistentHeaders()) {
        CAPTURE(bad.name);
        // The log keeps growing over the loop. Cutting off the text that was there before makes
        // sure the reason found belongs to this header and not to an earlier one.
        const std::string before = ReadFileText("Log.txt");
        const int allocations = GetTrackedAllocCount();
        // Data full of frame syncs: a kind tried after the refusal would take it for MPEG audio.
        std::vector<uint8_t> syncs;
        for (int i = 0; i < 400; ++i) syncs.insert(syncs.end(), {0xFF, 0xFB, 0x90, 0x00});
        Opened o(Builder().Fmt(bad.format, 18).Data(syncs).Bytes());
        CHECK(o.setup == -1);
        CHECK(GetTrackedAllocCount() == allocations + 1);  // the stream record only
        const std::string added = ReadFileText("Log.txt").substr(before.size());
        CHECK(added.find(std::string("WAVE フォーマットを受け付けません（") + bad.reason + "）") != std::string::npos);
    }
    const std::vector<uint8_t> quiet(400, 0);
    Format mono8;
    mono8.channels = 1, mono8.bits = 8, mono8.blockAlign = 1, mono8.avgBytes = 44100;
    // The counterpart to the refusals: both headers hold together, as 2 channels of 16 bits give
    // 4-byte frames and 1 channel of 8 bits gives 1-byte frames at 44100 bytes a second.
    for (const Format& good : {Format{}, mono8}) {
        Opened o(Builder().Fmt(good, 18).Data(quiet).Bytes());
        CHECK(o.setup == 0);
    }
}

TEST_CASE("terminate closes once; a closed converter refuses reads") {
    Opened o(Builder().Fmt(Format{}).Data(Pcm(40)).Bytes());
    REQUIRE(o.setup == 0);
    CHECK(TerminateSoundConverter(&o.c) == 0);
    CHECK(TerminateSoundConverter(&o.c) == -1);
    uint8_t b[4];
    CHECK(ConvertSoundToPcm(&o.c, b, 4) == -1);
    // The converter was already terminated by hand, so the fixture is marked as not set up.
    o.setup = -1;
}

TEST_CASE("a short sound gets a block no larger than its data") {
    const auto pcm = Pcm(400);
    Opened o(Builder().Fmt(Format{}).Data(pcm).Bytes());
    REQUIRE(o.setup == 0);
    // The block is the smaller of one second (176400 bytes) and the data, here 400.
    CHECK(o.c.blockSize == 400);
    std::vector<uint8_t> got(400);
    CHECK(ConvertSoundToPcm(&o.c, got.data(), 400) == 400);
    CHECK(got == pcm);
}
