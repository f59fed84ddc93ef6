// MPEG audio frames and the compressed converter kind: frame headers against the
// standard's tables, tags, the frame walk, and the converter's blocks, sizes and seeks
// over a stand-in compression manager whose output depends on how far each of its streams
// has converted (so a stream used twice shows).
#include <doctest/doctest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/sound/acm_codec.h"
#include "engine/sound/sound_converter.h"
#include "support/wave_fixtures.h"

using namespace pusher_engine;

using namespace wavefix;

namespace {

// ---------------------------------------------------------------- a stand-in manager
// Each whole source block of B bytes becomes 4 x B bytes of 16-bit stereo PCM: per source
// byte b at index k of the stream's own count, the bytes b, k, k >> 8, 0x5A.
struct FakeAcm {
    std::map<uintptr_t, uint32_t> converted;  // open streams: source bytes converted so far
    uintptr_t next = 1;
    int opened = 0, closed = 0;
    uint16_t sourceAlign(const void* f) const { return GetU16(static_cast<const uint8_t*>(f) + 12); }
};
FakeAcm g_acm;
uint32_t g_blockAlign = 1;  // the source format's block: the stand-in converts whole ones

const AcmCodec kFakeAcm = {
    [] { return 40u; },
    [](const void* source, WaveFormat* pcm) {
        const auto* f = static_cast<const uint8_t*>(source);
        *pcm = WaveFormat{1, 2, GetU32(f + 4), GetU32(f + 4) * 4, 4, 16, 0};
        return 0;
    },
    [](const void*, const WaveFormat*, uintptr_t* stream) {
        *stream = g_acm.next++;
        g_acm.converted[*stream] = 0;
        ++g_acm.opened;
        return 0;
    },
    [](uintptr_t stream) {
        g_acm.converted.erase(stream);
        ++g_acm.closed;
    },
    [](uintptr_t, uint32_t bytes, int fromSource, uint32_t* out) {
        *out = fromSource ? bytes * 4 : bytes / 4;
        return 0;
    },
    [](uintptr_t stream, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room, int, uint32_t* used,
       uint32_t* produced) {
        const uint32_t block = g_blockAlign;
        uint32_t take = n / block * block;
        if (take * 4 > room) take = room / 4 / block * block;
        uint32_t& k = g_acm.converted.at(stream);
        for (uint32_t i = 0; i < take; ++i, ++k) {
            dst[4 * i] = src[i];
            dst[4 * i + 1] = uint8_t(k);
            dst[4 * i + 2] = uint8_t(k >> 8);
            dst[4 * i + 3] = 0x5A;
        }
        *used = take;
        *produced = take * 4;
        return 0;
    },
};

struct UseFakeAcm {
    explicit UseFakeAcm(uint32_t blockAlign = 1) {
        g_acm = FakeAcm{};
        g_blockAlign = blockAlign;
        SetAcmCodec(&kFakeAcm);
    }
    ~UseFakeAcm() { SetAcmCodec(nullptr); }
};

// What the stand-in gives for source bytes [from, from + n) of a stream that started at 0.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& source, uint32_t from, uint32_t n) {
    std::vector<uint8_t> v;
    for (uint32_t k = from; k < from + n; ++k) v.insert(v.end(), {source[k], uint8_t(k), uint8_t(k >> 8), 0x5A});
    return v;
}

// ---------------------------------------------------------------- MPEG audio files
// A frame: its header, then body bytes that never hold a sync.
std::vector<uint8_t> Frame(const uint8_t h[4], uint32_t length, uint32_t seed) {
    std::vector<uint8_t> v(h, h + 4);
    uint32_t x = seed * 2654435761u + 1;
    while (v.size() < length) {
        x = x * 1664525u + 1013904223u;
        v.push_back(uint8_t((x >> 24) & 0x7F));
    }
    return v;
}

const uint8_t kL3_128k_44100[4] = {0xFF, 0xFB, 0x90, 0x00};  // 417 bytes

std::vector<uint8_t> Frames(int n, const uint8_t h[4] = kL3_128k_44100, uint32_t length = 417) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) {
        const auto f = Frame(h, length, uint32_t(i));
        v.insert(v.end(), f.begin(), f.end());
    }
    return v;
}

std::vector<uint8_t> Id3(uint8_t version, uint8_t flags, const uint8_t size[4]) {
    std::vector<uint8_t> v = {'I', 'D', '3', version, 0, flags, size[0], size[1], size[2], size[3]};
    const uint32_t body = size[0] << 21 | size[1] << 14 | size[2] << 7 | size[3];
    v.resize(10 + body + ((version == 4 && (flags & 0x10)) ? 10 : 0), 0x33);
    return v;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}


}  // namespace

TEST_CASE("frame headers: lengths and samples from the standard's tables; reserved fields refused") {
    struct Case {
        uint8_t h[4];
        int result;
        uint32_t length = 0, samples = 0, rate = 0, kbps = 0;
        int channels = 0;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, 0, 417, 1152, 44100, 128, 2},   // MPEG-1 Layer III
        {{0xFF, 0xFB, 0x92, 0x00}, 0, 418, 1152, 44100, 128, 2},   // ... padded
        {{0xFF, 0xF3, 0x80, 0xC0}, 0, 208, 576, 22050, 64, 1},     // MPEG-2 Layer III, one channel
        {{0xFF, 0xE3, 0x18, 0x00}, 0, 72, 576, 8000, 8, 2},        // MPEG-2.5 Layer III
        {{0xFF, 0xFD, 0xA4, 0x40}, 0, 576, 1152, 48000, 192, 2},   // MPEG-1 Layer II
        {{0xFF, 0xFF, 0x10, 0x00}, 0, 32, 384, 44100, 32, 2},      // MPEG-1 Layer I
        {{0xFF, 0xF5, 0xD8, 0x00}, 0, 1296, 1152, 16000, 144, 2},  // MPEG-2 Layer II
        {{0xFE, 0xFB, 0x90, 0x00}, -2},                            // no sync
        {{0xFF, 0x1B, 0x90, 0x00}, -2},
        {{0xFF, 0xF9, 0x90, 0x00}, -1},  // layer bits 00
        {{0xFF, 0xEB, 0x90, 0x00}, -1},  // version bits 01
        {{0xFF, 0xFB, 0xF0, 0x00}, -1},  // bit-rate index 15
        {{0xFF, 0xFB, 0x00, 0x00}, -1},  // free format
        {{0xFF, 0xFB, 0x9C, 0x00}, -1},  // sample-rate index 3
    };
    for (const Case& k : cases) {
        CAPTURE(int(k.h[1]));
        CAPTURE(int(k.h[2]));
        Mp3FrameInfo f{};
        REQUIRE(ParseMp3FrameHeader(k.h, &f) == k.result);
        if (k.result != 0) continue;
        CHECK(f.frameLength == k.length);
        CHECK(f.samplesPerFrame == k.samples);
        CHECK(f.sampleRate == k.rate);
        CHECK(f.bitRate == k.kbps);
        CHECK(f.channels == k.channels);
    }
}

TEST_CASE("an encoder's info frame: found after the side information, its delays read from the encoder's extension") {
    // A frame of the header's length with the tag at `at`: the fields the flags name, then
    // a 9-byte encoder name and, 21 bytes into the extension, delay 576 and padding 1404.
    auto frame = [](std::vector<uint8_t> header, uint32_t length, uint32_t at, const char* id, uint32_t flags,
                    const char* encoder) {
        std::vector<uint8_t> f(length, 0);
        std::memcpy(f.data(), header.data(), 4);
        std::memcpy(&f[at], id, 4);
        f[at + 7] = uint8_t(flags);
        const uint32_t ext = at + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) +
                             ((flags & 8) ? 4 : 0);
        std::memcpy(&f[ext], encoder, 9);
        f[ext + 21] = 0x24;
        f[ext + 22] = 0x05;
        f[ext + 23] = 0x7C;
        return f;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        int result;
        uint32_t hasDelays;
    } cases[] = {
        {"MPEG-1 stereo, Info, every field", frame({0xFF, 0xFB, 0x90, 0x00}, 417, 36, "Info", 15, "LAME3.100"), 0, 1},
        {"MPEG-1 one channel, Xing", frame({0xFF, 0xFB, 0x90, 0xC0}, 417, 21, "Xing", 15, "LAME3.100"), 0, 1},
        {"MPEG-2 stereo", frame({0xFF, 0xF3, 0x80, 0x00}, 208, 21, "Info", 15, "LAME3.100"), 0, 1},
        {"MPEG-1 with a check word", frame({0xFF, 0xFA, 0x90, 0x00}, 417, 38, "Info", 15, "LAME3.100"), 0, 1},
        {"no table of contents", frame({0xFF, 0xFB, 0x90, 0x00}, 417, 36, "Xing", 3, "Lavc58.13"), 0, 1},
        {"an encoder without delays", frame({0xFF, 0xFB, 0x90, 0x00}, 417, 36, "Xing", 15, "Other 1.0"), 0, 0},
        {"a tag in the wrong place", frame({0xFF, 0xFB, 0x90, 0x00}, 417, 21, "Info", 15, "LAME3.100"), -1, 0},
        {"a frame too short for the tag", std::vector<uint8_t>{0xFF, 0xF3, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         -1, 0},
    };
    for (const auto& c : cases) {
        CAPTURE(std::string(c.name));
        Mp3FrameInfo f{};
        REQUIRE(ParseMp3FrameHeader(c.frame.data(), &f) == 0);
        Mp3InfoTag tag{9, 9, 9};
        const uint32_t length = f.frameLength < c.frame.size() ? f.frameLength : uint32_t(c.frame.size());
        CHECK(ReadMp3InfoTag(c.frame.data(), length, f, &tag) == c.result);
        if (c.result != 0) continue;
        CHECK(tag.hasDelays == c.hasDelays);
        if (c.hasDelays) {
            CHECK(tag.delay == 576);
            CHECK(tag.padding == 1404);
        }
    }
}

TEST_CASE("ID3v2 tags: the frame search starts after the tag, and after a version-4 footer") {
    const uint8_t size[4] = {0, 0, 32, 0};  // 4096 bytes
    struct Case {
        uint8_t version, flags;
        uint32_t start;
    } cases[] = {{3, 0, 4106}, {4, 0x10, 4116}, {4, 0, 4106}, {3, 0x10, 4106}};
    UseFakeAcm acm;
    for (const Case& k : cases) {
        CAPTURE(int(k.version));
        const auto tag = Id3(k.version, k.flags, size);
        CHECK(Mp3SearchStart(tag.data(), uint32_t(tag.size() + 100)) == k.start);
        Opened o(Concat({tag, Frames(60)}));
        REQUIRE(o.setup == 0);
        CHECK(o.c.kind == kConverterAcm);
        CHECK(o.c.dataStart == k.start);
        CHECK(o.c.dataSize == 60 * 417);
        // 60 frames of 1152 sample frames in the suggested format (block align 4).
        CHECK(GetSoundConverterPcmSize(&o.c) == 60 * 1152 * 4);
        CHECK(o.c.blockSize == 176400 * 4 / 3);
    }
    const uint8_t noTag[10] = {'I', 'D', '2', 3, 0, 0, 0, 0, 32, 0};
    CHECK(Mp3SearchStart(noTag, 100) == 0);
}

TEST_CASE("the frame walk: junk, false syncs, a trailer, a frame cut at the end, broken headers") {
    UseFakeAcm acm;
    const std::vector<uint8_t> junk = {0x12, 0xFF, 0x00, 0x55, 0xFF, 0xFB, 0x90};  // a sync with no frame after it
    std::vector<uint8_t> trailer(128, 0x20);
    std::memcpy(trailer.data(), "TAG", 3);
    const std::vector<uint8_t> badHeader = {0xFF, 0xF9, 0x90, 0x00};  // layer bits 00
    const auto one = Frames(1);
    const std::vector<uint8_t> cutFrame(one.begin(), one.begin() + 200);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int setup;
        uint32_t first = 0, size = 0, samples = 0;
    } cases[] = {
        {"junk before the audio", Concat({junk, Frames(10)}), 0, 7, 4170, 11520},
        {"junk between frames", Concat({Frames(3), {1, 2, 3}, Frames(4)}), 0, 0, 7 * 417 + 3, 7 * 1152},
        {"a trailer", Concat({Frames(5), trailer}), 0, 0, 5 * 417, 5 * 1152},
        {"the last frame runs into the trailer",
         Concat({Frames(5), cutFrame, trailer}), 0, 0,
         5 * 417 + 200, 6 * 1152},
        {"one frame alone, ending where the data ends", Frames(1), 0, 0, 417, 1152},
        {"a lone false sync in other data", Concat({std::vector<uint8_t>(300, 0x11), {0xFF, 0xFB, 0x90, 0x00}, std::vector<uint8_t>(1000, 0x22)}),
         -1},
        {"a broken header between frames", Concat({Frames(3), badHeader, Frames(2)}), -1},
        {"nothing", {}, -1},
    };
    for (const Case& k : cases) {
        CAPTURE(k.name);
        const int before = GetTrackedAllocCount();
        {
            Opened o(k.file);
            REQUIRE(o.setup == k.setup);
            if (k.setup == 0) {
                CHECK(o.c.dataStart == k.first);
                CHECK(o.c.dataSize == k.size);
                CHECK(GetSoundConverterPcmSize(&o.c) == k.samples * 4);
            }
        }
        CHECK(GetTrackedAllocCount() == before);
    }
}

TEST_CASE("decoding offers at most 2048 source bytes; a seek back restarts on the spare stream") {
    UseFakeAcm acm;
    const auto file = Frames(200);  // 83400 source bytes
    Opened o(file);
    REQUIRE(o.setup == 0);
    CHECK(g_acm.opened == 2);
    const std::vector<uint8_t> source(file.begin(), file.end());
    // The first read decodes one offer: 2048 source bytes.
    auto first = o.Read(100);
    CHECK(first == Expected(source, 0, 25));
    CHECK(o.c.blockFill == 2048 * 4 - 100);
    // Read far on, then back to the start: the bytes are those of a stream that starts
    // fresh (its own count from 0), the used stream is closed and a new spare opened.
    auto far = o.Read(60000 * 4);
    CHECK(far == Expected(source, 25, 60000));
    REQUIRE(SeekSoundConverter(&o.c, 0) == 0);
    CHECK(g_acm.opened == 3);
    CHECK(g_acm.closed == 1);
    CHECK(g_acm.converted.size() == 2);
    CHECK(o.Read(8000) == Expected(source, 0, 2000));
    // Forward seeks decode on; within the block they only skip.
    REQUIRE(SeekSoundConverter(&o.c, 30000) == 0);
    CHECK(o.c.pcmPosition == 120000);
    CHECK(o.Read(400) == Expected(source, 30000, 100));
    // Past the end: the converter stands at the end, and reads give nothing.
    REQUIRE(SeekSoundConverter(&o.c, 500000) == 0);
    CHECK(o.Read(400).empty());
}

TEST_CASE("an info frame is not decoded; its encoder delays are dropped at the start and the end, also after a seek back") {
    UseFakeAcm acm;
    // 320 kbit/s at 32000 Hz: 1440-byte frames of 1152 samples, so the stand-in's PCM (a
    // sample frame per source byte) runs past the tagged length and the end is cut.
    const uint8_t header[4] = {0xFF, 0xFB, 0xE8, 0x00};
    std::vector<uint8_t> info = Frame(header, 1440, 99);
    std::memcpy(&info[36], "Info", 4);
    std::memcpy(&info[40], "\0\0\0\x0F", 4);
    std::memcpy(&info[156], "LAME3.100", 9);
    info[177] = 0x24;  // delay 576, padding 1404
    info[178] = 0x05;
    info[179] = 0x7C;
    const auto audio = Frames(6, header, 1440);
    Opened o(Concat({info, audio}));
    REQUIRE(o.setup == 0);
    const uint32_t samples = 6 * 1152 - 576 - 1404;
    CHECK(GetSoundConverterPcmSize(&o.c) == samples * 4);
    CHECK(o.c.dataSize == audio.size());  // the info frame is no source data
    const uint32_t skip = 576 + kMp3DecoderDelay;
    const auto all = o.Read(100000);
    CHECK(all == Expected(audio, skip, samples));
    REQUIRE(SeekSoundConverter(&o.c, 0) == 0);
    CHECK(o.Read(4000) == Expected(audio, skip, 1000));
    REQUIRE(SeekSoundConverter(&o.c, 3000) == 0);
    CHECK(o.Read(100000) == Expected(audio, skip + 3000, samples - 3000));

    // Without the encoder's extension the frame is still skipped, and nothing is trimmed.
    std::memcpy(&info[156], "Other 1.0", 9);
    Opened plain(Concat({info, audio}));
    REQUIRE(plain.setup == 0);
    CHECK(GetSoundConverterPcmSize(&plain.c) == 6 * 1152 * 4);
    CHECK(plain.Read(100000) == Expected(audio, 0, uint32_t(audio.size())));
}

TEST_CASE("compressed WAVE: sizes from the manager, a block align above 2048 still converts, data cut to the file") {
    struct Case {
        uint16_t blockAlign;
        uint32_t dataBytes;
        int64_t declared;
        uint32_t pcm;
    } cases[] = {
        {256, 8192, -1, 8192 * 4},
        {4096, 16384, -1, 16384 * 4},    // one source block is more than an offer
        {512, 4096, 1 << 30, 4096 * 4},  // a data size larger than the file
    };
    for (const Case& k : cases) {
        CAPTURE(k.blockAlign);
        UseFakeAcm acm(k.blockAlign);
        Format f;
        f.tag = 0x11;
        f.channels = 1;
        f.rate = 22050;
        f.avgBytes = 11100;
        f.blockAlign = k.blockAlign;
        f.bits = 4;
        const auto data = Pcm(k.dataBytes, 7);
        Opened o(Builder().Fmt(f, 20).Data(data, k.declared).Bytes());
        REQUIRE(o.setup == 0);
        CHECK(o.c.kind == kConverterAcm);
        CHECK(o.c.dataSize == k.dataBytes);
        CHECK(GetSoundConverterPcmSize(&o.c) == k.pcm);
        WaveFormat wf{};
        void* pcm = nullptr;
        uint32_t size = 0;
        REQUIRE(ConvertWholeSoundToPcm(&o.c, &wf, &pcm, &size) == 0);
        CHECK(size == k.pcm);
        CHECK(std::memcmp(pcm, Expected(data, 0, k.dataBytes).data(), size) == 0);
        TrackedFree(pcm);
    }
}

TEST_CASE("a manager that suggests no PCM format, or opens no stream, leaves nothing held") {
    for (int refuse = 0; refuse < 3; ++refuse) {
        CAPTURE(refuse);
        AcmCodec codec = kFakeAcm;
        if (refuse == 0) codec.suggestPcm = [](const void*, WaveFormat*) { return -1; };
        if (refuse == 1) codec.open = [](const void*, const WaveFormat*, uintptr_t*) { return -1; };
        static int opens;
        opens = 0;
        if (refuse == 2)  // the spare stream fails
            codec.open = [](const void* f, const WaveFormat* p, uintptr_t* s) { return ++opens == 2 ? -1 : kFakeAcm.open(f, p, s); };
        g_acm = FakeAcm{};
        SetAcmCodec(&codec);
        const int before = GetTrackedAllocCount();
        {
            Opened mp3(Frames(20));
            CHECK(mp3.setup == -1);
        }
        opens = 0;
        {
            Format f;
            f.tag = 0x11;
            Opened wave(Builder().Fmt(f, 20).Data(Pcm(1000)).Bytes());
            CHECK(wave.setup == -1);
        }
        CHECK(GetTrackedAllocCount() == before);
        CHECK(g_acm.converted.empty());  // every stream opened was closed
        SetAcmCodec(nullptr);
    }
}
