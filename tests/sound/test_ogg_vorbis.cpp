// Ogg Vorbis through the converter, on files the test encodes with libvorbisenc: the
// reported sizes, decoded bytes against vorbisfile's own decode, seeks, holes, refusals,
// and Ogg sounds loaded into sound handles.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/file/file_access.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_converter.h"
#include "testing/core/core_testing.h"
#include "support/fake_sound_device.h"
#include "support/hostile_fixtures.h"
#include "support/theora_fixtures.h"
#include "support/vorbis_fixtures.h"
#include "support/wave_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;

using wavefix::Opened;

namespace {


std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    if (at >= v.size()) return {};
    if (n > v.size() - at) n = v.size() - at;
    return std::vector<uint8_t>(v.begin() + long(at), v.begin() + long(at + n));
}

// The byte offsets of the Ogg pages of a file.
std::vector<size_t> Pages(const std::vector<uint8_t>& file) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= file.size(); ++i)
        if (std::memcmp(file.data() + i, "OggS", 4) == 0) at.push_back(i);
    return at;
}

}  // namespace

TEST_CASE("sizes: the sound's own sample count, whatever the rate") {
    struct Case {
        double seconds;
        int channels;
        uint32_t rate;
        uint32_t reported;  // bytes of 16-bit PCM
    } cases[] = {
        {10.0, 2, 44100, 1764000},  // ten seconds of 176400 bytes
        {1.0, 1, 22050, 44100},     // one second of 44100 bytes
    };
    for (const Case& k : cases) {
        CAPTURE(k.rate);
        Opened o(vorbisfix::Tone(k.seconds, k.channels, k.rate));
        REQUIRE(o.setup == 0);
        CHECK(o.c.kind == kConverterOggVorbis);
        CHECK(o.c.blockSize == 4096);
        WaveFormat f{};
        REQUIRE(GetSoundConverterFormat(&o.c, &f) == 0);
        CHECK(f.formatTag == 1);
        CHECK(f.channels == k.channels);
        CHECK(f.samplesPerSec == k.rate);
        CHECK(f.bitsPerSample == 16);
        CHECK(f.blockAlign == 2 * k.channels);
        CHECK(f.avgBytesPerSec == 2 * k.channels * k.rate);
        CHECK(GetSoundConverterPcmSize(&o.c) == k.reported);
        const uint32_t trueSize = uint32_t(k.seconds * k.rate) * 2 * k.channels;
        CHECK(GetOggPcmByteSize(&o.c) == trueSize);

        // A whole conversion returns that size, byte for byte what vorbisfile itself decodes.
        WaveFormat wf{};
        void* pcm = nullptr;
        uint32_t size = 0;
        REQUIRE(ConvertWholeSoundToPcm(&o.c, &wf, &pcm, &size) == 0);
        CHECK(size == trueSize);
        const auto reference = vorbisfix::ReferenceDecode(o.bytes);
        REQUIRE(reference.size() == trueSize);
        CHECK(std::memcmp(pcm, reference.data(), size) == 0);
        TrackedFree(pcm);
    }
}

TEST_CASE("reads in odd pieces give vorbisfile's bytes; seeks land on the sample asked for") {
    Opened o(vorbisfix::Tone(3.0, 2, 44100, 5));
    REQUIRE(o.setup == 0);
    const auto reference = vorbisfix::ReferenceDecode(o.bytes);
    REQUIRE(reference.size() == 3 * 176400);
    std::vector<uint8_t> got;
    for (uint32_t piece = 1; got.size() < reference.size(); piece = piece * 7 % 10007 + 3) {
        const auto part = o.Read(piece * 4);
        if (part.empty()) break;
        got.insert(got.end(), part.begin(), part.end());
    }
    CHECK(got == reference);
    CHECK(o.Read(4000).empty());  // at the end

    for (uint32_t sample : {0u, 12345u, 88200u, 131000u, 7u}) {
        CAPTURE(sample);
        REQUIRE(SeekSoundConverter(&o.c, sample) == 0);
        CHECK(o.c.pcmPosition == sample * 4);
        const auto from = vorbisfix::ReferenceDecode(o.bytes, sample);
        REQUIRE(from.size() == reference.size() - sample * 4);
        CHECK(from == Slice(reference, sample * 4, from.size()));  // the reference agrees with itself
        CHECK(o.Read(20000) == Slice(reference, sample * 4, 20000));
    }
}

TEST_CASE("8-bit output when the sample bytes say 1") {
    const auto file = vorbisfix::Tone(0.5, 1, 22050);
    SoundOutputSampleBytesRef() = 1;
    Opened o(file);
    SoundOutputSampleBytesRef() = 2;
    REQUIRE(o.setup == 0);
    CHECK(o.c.format.bitsPerSample == 8);
    CHECK(o.c.format.blockAlign == 1);
    const auto bytes = o.Read(11025);
    REQUIRE(bytes.size() == 11025);
    // The same decode at 16 bits: the 8-bit samples are its top bytes, offset by 128.
    const auto wide = vorbisfix::ReferenceDecode(file);
    int far = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int16_t s = int16_t(wide[2 * i] | wide[2 * i + 1] << 8);
        const int expected = (s >> 8) + 128;
        if (std::abs(int(bytes[i]) - expected) > 1) ++far;
    }
    CHECK(far == 0);
}

TEST_CASE("a lost page is skipped and decoding goes on after it") {
    const auto whole = vorbisfix::Tone(4.0, 2, 44100, 9);
    const auto pages = Pages(whole);
    REQUIRE(pages.size() > 8);
    // Drop one page in the middle.
    const size_t cut = pages.size() / 2;
    std::vector<uint8_t> holed(whole.begin(), whole.begin() + long(pages[cut]));
    holed.insert(holed.end(), whole.begin() + long(pages[cut + 1]), whole.end());
    Opened o(holed);
    REQUIRE(o.setup == 0);
    WaveFormat f{};
    void* pcm = nullptr;
    uint32_t size = 0;
    REQUIRE(ConvertWholeSoundToPcm(&o.c, &f, &pcm, &size) == 0);
    const auto reference = vorbisfix::ReferenceDecode(holed);
    CHECK(reference.size() < 4u * 176400);
    CHECK(reference.size() > 3u * 176400);  // only the lost page's sound is missing
    REQUIRE(size == reference.size());
    CHECK(std::memcmp(pcm, reference.data(), size) == 0);
    TrackedFree(pcm);
}

TEST_CASE("streams that are not Ogg Vorbis are refused with nothing held; callbacks without a source fail") {
    const int before = GetTrackedAllocCount();
    const auto good = vorbisfix::Tone(1.0, 2, 44100);
    const std::vector<std::vector<uint8_t>> refused = {
        {},
        std::vector<uint8_t>(good.begin(), good.begin() + 60),  // cut inside the headers
        std::vector<uint8_t>(5000, 0x4F),
    };
    for (const auto& bytes : refused) {
        Opened o(bytes);
        CHECK(o.setup == -1);
    }
    CHECK(GetTrackedAllocCount() == before);
    char buffer[4];
    CHECK(OggReadCallback(buffer, 1, 4, nullptr) == size_t(-1));
    CHECK(OggSeekCallback(nullptr, 0, 0) == -1);
    CHECK(OggTellCallback(nullptr) == -1);
    CHECK(OggCloseCallback(nullptr) == 0);
}

TEST_CASE("the engine file stays open after the converter closes") {
    const auto file = vorbisfix::Tone(1.0, 2, 44100);
    REQUIRE(WriteFileBytes("tone.ogg", file.data(), file.size()));
    const FileAccessHandle f = FileAccessOpen("tone.ogg", 0, 1, 0);
    REQUIRE(f != 0);
    const StreamDescriptor s{*GetFileStreamFunctions(), f};
    SoundConverter c{};
    REQUIRE(SetupSoundConverter(&s, &c) == 0);
    std::vector<uint8_t> first(40000);
    REQUIRE(ConvertSoundToPcm(&c, first.data(), 40000) == 40000);
    CHECK(first == Slice(vorbisfix::ReferenceDecode(file), 0, 40000));
    REQUIRE(TerminateSoundConverter(&c) == 0);
    CHECK(TerminateSoundConverter(&c) == -1);
    REQUIRE(s.functions.seek(s.handle, 0, 0) == 0);
    char magic[4] = {};
    CHECK(s.functions.read(magic, 1, 4, s.handle) == 4);
    CHECK(std::memcmp(magic, "OggS", 4) == 0);
    FileAccessClose(f);
}

TEST_CASE("an Ogg file loads as a whole sound, and as a stream sound") {
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    const auto file = vorbisfix::Tone(2.0, 2, 44100, 3);
    const auto reference = vorbisfix::ReferenceDecode(file);
    REQUIRE(WriteFileBytes("music.ogg", file.data(), file.size()));

    const int whole = LoadSoundFile("music.ogg", 3, -1);
    REQUIRE(whole >= 0);
    SoundHandleRecord* r = GetSoundRecord(whole);
    CHECK(r->type == kSoundWhole);
    CHECK(r->bufferCount == 3);
    CHECK(GetSoundTotalSample(whole) == 88200);
    CHECK(GetSoundTotalTime(whole) == 2000);
    const auto& data = *static_cast<fakesound::Buffer*>(r->buffers[0].deviceBuffer)->data;
    CHECK(std::vector<uint8_t>(data.begin(), data.end()) == reference);

    SetSoundStoreMode(2);
    const int stream = LoadSoundFile("music.ogg", 1, -1);
    SetSoundStoreMode(0);
    REQUIRE(stream >= 0);
    r = GetSoundRecord(stream);
    CHECK(r->type == kSoundStream);
    CHECK(GetSoundTotalSample(stream) == 88200);  // the same length as the whole sound
    CHECK(GetSoundTotalTime(stream) == 2000);
    const auto& ring = *static_cast<fakesound::Buffer*>(r->buffers[0].deviceBuffer)->data;
    CHECK(std::vector<uint8_t>(ring.begin(), ring.begin() + long(reference.size())) == reference);
    // What follows the sound's end in the first fill is silence.
    CHECK(std::vector<uint8_t>(ring.begin() + long(reference.size()), ring.begin() + long(reference.size()) + 22048) ==
          std::vector<uint8_t>(22048, 0));
    TerminateSoundSystem();
}

TEST_CASE("an Ogg whose last page states more than 180 seconds becomes a stream sound without being decoded whole") {
    // Its length is the granule position of its last page: a few kilobytes can state an
    // hour of silence. Before the check, 58 KB of silence stating 600 s decoded to 165 MB.
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    const auto tone = vorbisfix::Tone(1.0, 2, 44100, 3);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t type;
        int64_t statedFrames;
    } cases[] = {
        {"1 s as it is", tone, kSoundWhole, 44100},
        {"1 s stating 180 s", hostile::WithLastGranule(tone, int64_t(180) * 44100), kSoundWhole, 180 * 44100},
        {"1 s stating 181 s", hostile::WithLastGranule(tone, int64_t(181) * 44100), kSoundStream, 181 * 44100},
        {"1 s stating 3000 s", hostile::WithLastGranule(tone, int64_t(3000) * 44100), kSoundStream, 3000 * 44100},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        TakeTrackedAllocPeakForTest();
        const int64_t live = GetTrackedAllocSize();
        const int h = LoadSoundFromImage(c.file.data(), uint32_t(c.file.size()), 1, -1);
        REQUIRE(h >= 0);
        const int64_t peak = TakeTrackedAllocPeakForTest() - live;
        CHECK(GetSoundRecord(h)->type == c.type);
        MESSAGE(std::string(c.name), ": peak ", peak, " bytes");
        if (c.type == kSoundStream) {
            // The file's copy and the decoder's state: no block for the stated length (a
            // whole decode starts with one of up to 16 MB).
            CHECK(peak < 1024 * 1024);
            CHECK(GetSoundTotalSample(h) == c.statedFrames);
        }
        DeleteSoundHandle(h);
    }
    TerminateSoundSystem();
}

TEST_CASE("an Ogg file whose audio pages lie among another stream's decodes from its start, seeks, and streams") {
    // A movie's layout: the Vorbis headers, then video pages, then the audio. vorbisfile
    // read front to back without seeks is the reference.
    TheoraFixture fx;
    fx.frames = 24;
    fx.keyframeEvery = 8;
    fx.audioSeconds = 2.4;
    const auto file = EncodeTheoraMovie(fx);
    const auto reference = vorbisfix::StreamedReferenceDecode(file);
    REQUIRE(reference.size() == 52920 * 2);  // 2.4 s of mono 16-bit at 22050 Hz

    struct Case {
        const char* name;
        int64_t seekTo;  // -1: read straight after the open
        bool readFirst;  // some bytes read before the seek
    } cases[] = {
        {"after the open", -1, false},
        {"back to the start", 0, true},
        {"to the middle", 26460, true},
        {"to the middle before any read", 11025, false},
    };
    for (const Case& k : cases) {
        CAPTURE(k.name);
        Opened o(file);
        REQUIRE(o.setup == 0);
        if (k.readFirst) CHECK(o.Read(10000) == Slice(reference, 0, 10000));
        if (k.seekTo >= 0) REQUIRE(SeekSoundConverter(&o.c, uint32_t(k.seekTo)) == 0);
        const size_t from = k.seekTo > 0 ? size_t(k.seekTo) * 2 : 0;
        CHECK(o.Read(uint32_t(reference.size())) == Slice(reference, from, reference.size()));
    }

    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    REQUIRE(WriteFileBytes("movie.ogv", file.data(), file.size()));
    SetSoundStoreMode(3);
    const int stream = LoadSoundFile("movie.ogv", 1, -1);
    SetSoundStoreMode(0);
    REQUIRE(stream >= 0);
    SoundHandleRecord* r = GetSoundRecord(stream);
    REQUIRE(r->type == kSoundStream);
    // A movie's track, read while it plays, has the track's own length.
    CHECK(GetSoundTotalSample(stream) == 52920);
    CHECK(GetSoundTotalTime(stream) == 2400);
    REQUIRE(PlaySoundHandle(stream, kPlayTypeBack, 0) == 0);
    // The first fill holds the whole track.
    const auto& ring = *static_cast<fakesound::Buffer*>(r->buffers[0].deviceBuffer)->data;
    CHECK(std::vector<uint8_t>(ring.begin(), ring.begin() + long(reference.size())) == reference);
    TerminateSoundSystem();
}
