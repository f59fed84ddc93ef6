// MPEG audio frames and the compressed converter kind: frame headers against the
// standard's tables, tags, the frame walk, and the converter's blocks, sizes and seeks
// over a stand-in compression manager whose output depends on how far each of its streams
// has converted (so a stream used twice shows).
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/sound/acm_codec.h"
#include "engine/sound/sound_converter.h"
#include "support/mp3_fixtures.h"
#include "support/wave_fixtures.h"
#include "support/engine_test_support.h"
#include "support/whole_files.h"

using namespace pusher_engine;

using namespace wavefix;
using namespace mp3fix;

namespace {

// Builds a tag from its ten-byte header and filler. The filler byte 0x33 can't start a frame sync,
// so a search that begins too early finds no frame inside the tag.
std::vector<uint8_t> Id3(uint8_t version, uint8_t flags, const uint8_t size[4]) {
    std::vector<uint8_t> v = {'I', 'D', '3', version, 0, flags, size[0], size[1], size[2], size[3]};
    // Each size byte carries seven bits, so the third byte counts in units of 128: {0, 0, 32, 0}
    // means 32 * 128 = 4096 bytes. The ten header bytes are not included.
    const uint32_t body = size[0] << 21 | size[1] << 14 | size[2] << 7 | size[3];
    // The ten extra bytes stand for a footer, which exists only when version 4 and flag 0x10 come
    // together. The size field does not count it.
    v.resize(10 + body + ((version == 4 && (flags & 0x10)) ? 10 : 0), 0x33);
    return v;
}

}  // namespace

TEST_CASE("frame headers: lengths and samples from the standard's tables; reserved fields refused") {
    struct Case {
        uint8_t h[4];
        // The result is -2 when the eleven sync bits are not all set, and -1 when the sync is
        // there but another field can't be used. 0xE3 as the second byte still has its three sync
        // bits; 0x1B does not.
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
        // The cast makes doctest print the byte as a number instead of a character.
        CAPTURE(int(k.h[1]));
        CAPTURE(int(k.h[2]));
        Mp3FrameInfo f{};
        REQUIRE(ParseMp3FrameHeader(k.h, &f) == k.result);
        // On a refusal only the result is checked, so these tests promise nothing about what the
        // structure holds then.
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
        // The rest of the frame stays zero, so a search for the tag in another place finds nothing
        // there.
        std::vector<uint8_t> f(length, 0);
        std::memcpy(f.data(), header.data(), 4);
        std::memcpy(&f[at], id, 4);
        // The flags are a four-byte field with the highest byte first, so the low byte lies at
        // offset 7 of the tag.
        f[at + 7] = uint8_t(flags);
        // The extension follows the fields the flags name: 4 bytes each for flags 1, 2 and 8, and
        // 100 for flag 4. With all four set and the tag at 36 it starts at 36 + 8 + 112 = 156;
        // with flags 3 it starts at 52.
        const uint32_t ext = at + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) +
                             ((flags & 8) ? 4 : 0);
        std::memcpy(&f[ext], encoder, 9);
        // Delay and padding are two 12-bit numbers packed into three bytes: 24 05 7C splits into
        // 0x240 = 576 and 0x57C = 1404.
        f[ext + 21] = 0x24;
        f[ext + 22] = 0x05;
        f[ext + 23] = 0x7C;
        return f;
    };
    // The tag's place is the 4 header bytes plus the side information: 32 bytes for MPEG-1 stereo
    // give 36, and 17 bytes for MPEG-1 with one channel or MPEG-2 stereo give 21. A check word
    // adds 2, which makes 38. A tag elsewhere is not accepted, even though its bytes are intact.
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
        // The fields start at 9, a value no case expects, so a field the reader leaves unwritten
        // fails its check.
        Mp3InfoTag tag{9, 9, 9};
        // The frame length in the header may be larger than the array, as in the last case.
        // Passing the smaller of the two keeps the reader inside the bytes that exist.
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
        // The start is 10 + 4096 = 4106, and 4116 with the version-4 footer. The last case sets
        // the same flag in version 3, where it announces no footer.
        uint8_t version, flags;
        uint32_t start;
    } cases[] = {{3, 0, 4106}, {4, 0x10, 4116}, {4, 0, 4106}, {3, 0x10, 4106}};
    UseFakeAcm acm;
    for (const Case& k : cases) {
        CAPTURE(int(k.version));
        const auto tag = Id3(k.version, k.flags, size);
        // The size passed is 100 bytes larger than the array, so the result has to come from the
        // tag's header without reading on to where the frames would begin.
        CHECK(Mp3SearchStart(tag.data(), uint32_t(tag.size() + 100)) == k.start);
        Opened o(Concat({tag, Frames(60)}));
        REQUIRE(o.setup == 0);
        CHECK(o.c.kind == kConverterAcm);
        CHECK(o.c.dataStart == k.start);
        CHECK(o.c.dataSize == 60 * 417);
        // 60 frames of 1152 sample frames in the suggested format (block align 4).
        CHECK(GetSoundConverterPcmSize(&o.c) == 60 * 1152 * 4);
        // 176400 is the PCM bytes of a second at 44100 Hz with 4 bytes a frame, so the block holds
        // four thirds of a second: 235200 bytes.
        CHECK(o.c.blockSize == 176400 * 4 / 3);
    }
    // The third letter is wrong, so the size bytes behind it must be ignored and the search starts
    // at 0.
    const uint8_t noTag[10] = {'I', 'D', '2', 3, 0, 0, 0, 0, 32, 0};
    CHECK(Mp3SearchStart(noTag, 100) == 0);
}

TEST_CASE("the frame walk: junk, false syncs, a trailer, a frame cut at the end, broken headers") {
    UseFakeAcm acm;
    // The last three bytes join the first 0xFF of the real audio into a valid header at offset 4.
    // It claims 417 bytes, so the next header would have to be at 421, but the real second frame
    // is at 7 + 417 = 424. The sync is dropped and the audio starts at 7.
    const std::vector<uint8_t> junk = {0x12, 0xFF, 0x00, 0x55, 0xFF, 0xFB, 0x90};  // a sync with no frame after it
    std::vector<uint8_t> trailer(128, 0x20);
    std::memcpy(trailer.data(), "TAG", 3);
    // The sync bits are intact here but the header is not usable. Between frames this refuses the
    // whole file, whereas plain junk such as 1, 2, 3 is skipped.
    const std::vector<uint8_t> badHeader = {0xFF, 0xF9, 0x90, 0x00};  // layer bits 00
    const auto one = Frames(1);
    // The header survives but 217 of the 417 bytes are gone. The frame still counts 1152 samples,
    // while only its 200 bytes count as data; the 128-byte trailer behind it counts as neither.
    const std::vector<uint8_t> cutFrame(one.begin(), one.begin() + 200);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int setup;
        // Size and samples are counted separately. Three junk bytes between frames add 3 to the
        // size, since the data is one continuous range, but add no samples.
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
        // The inner block has ended, so the converter is gone. The count must be back where it was
        // for refused files too, where setup stopped half way.
        CHECK(GetTrackedAllocCount() == before);
    }
}

TEST_CASE("decoding offers at most 2048 source bytes; a seek back restarts on the spare stream") {
    UseFakeAcm acm;
    const auto file = Frames(200);  // 83400 source bytes
    Opened o(file);
    REQUIRE(o.setup == 0);
    // Setup opens two streams: one to decode with and a spare that has converted nothing yet.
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
    // Two streams came from setup and one replaces the spare that the seek put to use. With the
    // used one closed, two remain alive.
    CHECK(g_acm.opened == 3);
    CHECK(g_acm.closed == 1);
    CHECK(g_acm.converted.size() == 2);
    CHECK(o.Read(8000) == Expected(source, 0, 2000));
    // Forward seeks decode on; within the block they only skip.
    REQUIRE(SeekSoundConverter(&o.c, 30000) == 0);
    // Seeks count in sample frames and the position in bytes: 30000 * 4 = 120000.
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
    // The literal holds zero bytes, so the length is given explicitly. The value 15 announces all
    // four optional fields, which puts the encoder's name at 36 + 8 + 112 = 156 and the delays 21
    // bytes later, at 177.
    std::memcpy(&info[40], "\0\0\0\x0F", 4);
    std::memcpy(&info[156], "LAME3.100", 9);
    info[177] = 0x24;  // delay 576, padding 1404
    info[178] = 0x05;
    info[179] = 0x7C;
    const auto audio = Frames(6, header, 1440);
    Opened o(Concat({info, audio}));
    REQUIRE(o.setup == 0);
    // 6 * 1152 = 6912 samples less 576 + 1404 leaves 4932. The info frame's own 1152 samples are
    // not part of the count.
    const uint32_t samples = 6 * 1152 - 576 - 1404;
    CHECK(GetSoundConverterPcmSize(&o.c) == samples * 4);
    CHECK(o.c.dataSize == audio.size());  // the info frame is no source data
    // More is skipped at the start than the tag says, because the decoder adds a delay of its own.
    // Only the tag's two numbers shorten the length.
    const uint32_t skip = 576 + kMp3DecoderDelay;
    const auto all = o.Read(100000);
    CHECK(all == Expected(audio, skip, samples));
    REQUIRE(SeekSoundConverter(&o.c, 0) == 0);
    CHECK(o.Read(4000) == Expected(audio, skip, 1000));
    // Positions count from the first sample that is heard. Frame 3000 is therefore the decoder's
    // frame skip + 3000, and 4932 - 3000 = 1932 frames are left to read.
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
        const Format f = ImaFormat(1, 22050, k.blockAlign);
        const auto data = Pcm(k.dataBytes, 7);
        Opened o(Builder().Chunk("fmt ", ImaFormatBody(f)).Data(data, k.declared).Bytes());
        REQUIRE(o.setup == 0);
        CHECK(o.c.kind == kConverterAcm);
        // The third case declares 1 << 30 bytes but carries 4096. The data size must follow the
        // bytes present, or the PCM size derived from it would be far too large.
        CHECK(o.c.dataSize == k.dataBytes);
        CHECK(GetSoundConverterPcmSize(&o.c) == k.pcm);
        WaveFormat wf{};
        void* pcm = nullptr;
        uint32_t size = 0;
        REQUIRE(ConvertWholeSoundToPcm(&o.c, &wf, &pcm, &size) == 0);
        CHECK(size == k.pcm);
        CHECK(std::memcmp(pcm, Expected(data, 0, k.dataBytes).data(), size) == 0);
        // The buffer belongs to the caller after a successful conversion and comes from the
        // tracked heap, so it is released there.
        TrackedFree(pcm);
    }
}

// The three rounds fail one step later each time: no suggested format, no first stream, then no
// spare stream. The last is the hardest to undo, since one stream is already open and has to be
// closed.
TEST_CASE("a manager that suggests no PCM format, or opens no stream, leaves nothing held") {
    for (int refuse = 0; refuse < 3; ++refuse) {
        CAPTURE(refuse);
        AcmCodec codec = kFakeAcm;
        if (refuse == 0) codec.suggestPcm = [](const void*, WaveFormat*) { return -1; };
        if (refuse == 1) codec.open = [](const void*, const WaveFormat*, uintptr_t*) { return -1; };
        // The replacement functions are lambdas without captures, as a plain function pointer
        // requires. A static variable can be used in them without being captured.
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
        // The MPEG attempt has already counted its opens. Without this reset the second open of
        // the WAVE attempt would not be number 2 and the spare would not fail.
        opens = 0;
        {
            Opened wave(Builder().Chunk("fmt ", ImaFormatBody(ImaFormat(2, 44100, 2048))).Data(Pcm(1000)).Bytes());
            CHECK(wave.setup == -1);
        }
        CHECK(GetTrackedAllocCount() == before);
        CHECK(g_acm.converted.empty());  // every stream opened was closed
        // The codec is a local of this round, so it is taken out of use before it goes out of
        // scope.
        SetAcmCodec(nullptr);
    }
}

namespace {

// A file the converter must refuse with the reason logged, having asked the codec nothing.
void CheckRefusedBeforeTheCodec(const std::vector<uint8_t>& file, const char* reason) {
    // The log keeps growing over the cases, so its length before the attempt marks where the new
    // text begins. The caller has to open the log first. Searching the whole file could find the
    // same reason left by an earlier case.
    const std::string before = ReadFileText("Log.txt");
    const int allocations = GetTrackedAllocCount();
    g_acm = FakeAcm{};
    {
        Opened o(file);
        CHECK(o.setup == -1);
    }
    CHECK(GetTrackedAllocCount() == allocations);
    // No format was asked for and no stream was opened, so the refusal came from checks made ahead
    // of the codec.
    CHECK(g_acm.suggested == 0);
    CHECK(g_acm.opened == 0);
    const std::string added = ReadFileText("Log.txt").substr(before.size());
    CHECK(added.find(std::string("WAVE フォーマットを受け付けません（") + reason + "）") != std::string::npos);
}

// Tag 0x55 marks MPEG Layer III in a WAVE. The sample size is 0, as compressed frames have no
// fixed number of bits a sample.
Format Mp3Fields(uint16_t channels, uint32_t rate, uint32_t avgBytes, uint16_t blockAlign) {
    Format f;
    f.tag = 0x55;
    f.channels = channels;
    f.rate = rate;
    f.avgBytes = avgBytes;
    f.blockAlign = blockAlign;
    f.bits = 0;
    return f;
}

}  // namespace

TEST_CASE("MPEG audio in a WAVE: a field that disagrees with its frames is refused by name before the codec sees it") {
    SetLogFolder(".");
    OpenLogFile();
    UseFakeAcm acm;
    const auto mpeg1 = Frames(20);                            // MPEG-1, stereo, 44100 Hz
    const uint8_t mpeg2Header[4] = {0xFF, 0xF3, 0x80, 0x00};  // MPEG-2, stereo, 22050 Hz
    const auto mpeg2 = Frames(20, mpeg2Header, 208);
    const char* channels = "チャンネル数が MPEG オーディオのフレームと違います";
    const char* rate = "サンプリングレートが MPEG オーディオのフレームと違います";
    // The range comes from the lowest and highest Layer III bit rates divided by 8. MPEG-1 has 32
    // to 320 kbit/s, or 4000 to 40000 bytes a second; MPEG-2 has 8 to 160 kbit/s, or 1000 to
    // 20000. The cases use the limits themselves and values one outside them.
    const char* perSecond = "秒間バイト数が MPEG オーディオのビットレートの範囲外です";
    const char* alignZero = "ブロックアラインが 0 です";
    // The largest Layer III frame is 144 * 320000 / 32000 = 1440 bytes, plus one padding byte. The
    // refused 1442 is one more than that.
    const char* alignBig = "ブロックアラインが MPEG オーディオのフレームより大きいです";
    const struct {
        const char* name;
        // A reference avoids copying the shared frame data. The temporary in the case without
        // frames lives as long as the array, because brace initialization of an aggregate extends
        // it; giving this struct a constructor would end that.
        const std::vector<uint8_t>& data;
        Format f;
        const char* reason;  // null: accepted
    } cases[] = {
        {"one channel over stereo frames", mpeg1, Mp3Fields(1, 44100, 16000, 1), channels},
        {"48000 Hz over 44100 Hz frames", mpeg1, Mp3Fields(2, 48000, 16000, 1), rate},
        {"1 byte a second", mpeg1, Mp3Fields(2, 44100, 1, 1), perSecond},
        {"8 bytes a second", mpeg1, Mp3Fields(2, 44100, 8, 1), perSecond},
        {"below MPEG-1's lowest bit rate", mpeg1, Mp3Fields(2, 44100, 3999, 1), perSecond},
        {"above MPEG-1's highest bit rate", mpeg1, Mp3Fields(2, 44100, 40001, 1), perSecond},
        {"4294967295 bytes a second", mpeg1, Mp3Fields(2, 44100, 4294967295u, 1), perSecond},
        {"above MPEG-2's highest bit rate", mpeg2, Mp3Fields(2, 22050, 20001, 1), perSecond},
        {"block align 0", mpeg1, Mp3Fields(2, 44100, 16000, 0), alignZero},
        {"block align past the largest frame", mpeg1, Mp3Fields(2, 44100, 16000, 1442), alignBig},
        {"no frames in the data", std::vector<uint8_t>(5000, 0x11), Mp3Fields(2, 44100, 16000, 1),
         "データに MPEG オーディオのフレームがありません"},
        {"block align 1, the frames' bit rate", mpeg1, Mp3Fields(2, 44100, 16000, 1), nullptr},
        {"block align a frame's samples", mpeg1, Mp3Fields(2, 44100, 16000, 1152), nullptr},
        {"MPEG-1's lowest and highest bit rates", mpeg1, Mp3Fields(2, 44100, 4000, 417), nullptr},
        {"MPEG-1's highest bit rate", mpeg1, Mp3Fields(2, 44100, 40000, 1), nullptr},
        {"MPEG-2's lowest bit rate", mpeg2, Mp3Fields(2, 22050, 1000, 1), nullptr},
    };
    for (const auto& k : cases) {
        CAPTURE(std::string(k.name));
        const auto file = Mp3Wave(k.data, k.f);
        if (k.reason) {
            CheckRefusedBeforeTheCodec(file, k.reason);
            continue;
        }
        Opened o(file);
        REQUIRE(o.setup == 0);
        CHECK(o.c.format.samplesPerSec == k.f.rate);
        // The length comes from the frames, whatever the header's bytes a second.
        CHECK(GetSoundConverterPcmSize(&o.c) == 20 * (k.f.rate == 44100 ? 1152u : 576u) * 4);
    }
}

TEST_CASE("IMA ADPCM, μ-law and codec-only WAVE formats: each field that breaks its kind's rules is refused by name") {
    SetLogFolder(".");
    OpenLogFile();
    UseFakeAcm acm;
    // A block begins with 4 bytes for each channel, which also hold its first sample. The other
    // 1016 bytes hold 4-bit codes for two channels, so 1016 more samples: 1017 in all.
    const Format ima = ImaFormat(2, 22050, 1024);  // 1017 samples a block: 22201.8 bytes a second
    // The cases below are placed around this number. The exact rate lies between 22201 and 22202,
    // so both roundings are accepted and 22203 is refused. Another start value would shift what
    // they test.
    REQUIRE(ima.avgBytes == 22201);
    auto imaWith = [&](auto change, int samplesPerBlock = -1, uint32_t formatSize = 20) {
        Format f = ima;
        change(f);
        std::vector<uint8_t> body = ImaFormatBody(f, samplesPerBlock);
        // A size of 18 cuts off the two-byte samples-a-block field at the end of the 20 bytes.
        body.resize(formatSize);
        // Bytes 16 and 17 give the number of extra bytes that follow. With the field cut off this
        // must be 0, or the chunk would promise bytes it does not have.
        if (formatSize == 18) body[16] = body[17] = 0;
        return Builder().Chunk("fmt ", body).Data(Pcm(4096)).Bytes();
    };
    Format mulaw;
    mulaw.tag = 7, mulaw.channels = 1, mulaw.rate = 8000, mulaw.avgBytes = 8000, mulaw.blockAlign = 1, mulaw.bits = 8;
    auto mulawWith = [&](auto change) {
        Format f = mulaw;
        change(f);
        return Builder().Fmt(f, 18).Data(Pcm(4096)).Bytes();
    };
    const char* imaPerSecond = "秒間バイト数がサンプリングレート×ブロックアライン÷ブロックのサンプル数と違います";
    // After the 8 header bytes a stereo block consists of 8-byte groups, 4 bytes for each channel.
    // A block align of 1028 leaves 1020 bytes, or 127.5 groups.
    const char* imaAlign = "ブロックアラインが ADPCM のブロックとして成り立ちません";
    const char* imaSamples = "ブロックのサンプル数がブロックアラインと合いません";
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    } cases[] = {
        {"IMA: 1 byte a second", imaWith([](Format& f) { f.avgBytes = 1; }), imaPerSecond},
        {"IMA: 4294967295 bytes a second", imaWith([](Format& f) { f.avgBytes = 4294967295u; }), imaPerSecond},
        {"IMA: 2 bytes a second too many", imaWith([](Format& f) { f.avgBytes = 22203; }), imaPerSecond},
        {"IMA: 0 bytes a second", imaWith([](Format& f) { f.avgBytes = 0; }), "秒間バイト数が 0 です"},
        {"IMA: block align 1", imaWith([](Format& f) { f.blockAlign = 1; }, 1017), imaAlign},
        {"IMA: block align not whole 8-byte groups", imaWith([](Format& f) { f.blockAlign = 1028; }, 1025), imaAlign},
        {"IMA: block align 0", imaWith([](Format& f) { f.blockAlign = 0; }, 1017), "ブロックアラインが 0 です"},
        {"IMA: 3-bit codes", imaWith([](Format& f) { f.bits = 3; }), "ビット数は 4 でなければなりません"},
        {"IMA: samples a block not the block's", imaWith([](Format&) {}, 1000), imaSamples},
        {"IMA: no samples-a-block field", imaWith([](Format&) {}, -1, 18), imaSamples},
        {"IMA: three channels", imaWith([](Format& f) { f.channels = 3; }), "チャンネル数は 1 か 2 でなければなりません"},
        {"IMA: 50 Hz", imaWith([](Format& f) { f.rate = 50; }), "サンプリングレートが 100 から 200000 Hz の外です"},
        {"μ-law: 16-bit", mulawWith([](Format& f) { f.bits = 16; }), "ビット数は 8 でなければなりません"},
        {"μ-law: block align 2 for one channel", mulawWith([](Format& f) { f.blockAlign = 2; }),
         "ブロックアラインがチャンネル数と違います"},
        {"μ-law: bytes a second twice the rate's", mulawWith([](Format& f) { f.avgBytes = 16000; }),
         "秒間バイト数がサンプリングレート×ブロックアラインと違います"},
        {"IMA: as written", imaWith([](Format&) {}), nullptr},
        {"IMA: bytes a second rounded up", imaWith([](Format& f) { f.avgBytes = 22202; }), nullptr},
        {"μ-law: as written", mulawWith([](Format&) {}), nullptr},
    };
    for (const auto& k : cases) {
        CAPTURE(std::string(k.name));
        if (k.reason) {
            CheckRefusedBeforeTheCodec(k.file, k.reason);
            continue;
        }
        Opened o(k.file);
        CHECK(o.setup == 0);
    }

    // A kind without rules of ours is held against what the codec suggests for it (the
    // stand-in suggests stereo at the source's rate, 4 bytes a frame).
    Format gsm;
    // The suggested PCM is 8000 * 4 = 32000 bytes a second, so the refused 32001 is just one above
    // what uncompressed sound would need.
    gsm.tag = 0x31, gsm.channels = 2, gsm.rate = 8000, gsm.avgBytes = 3250, gsm.blockAlign = 130, gsm.bits = 0;
    const struct {
        const char* name;
        uint16_t channels;
        uint32_t avgBytes;
        const char* reason;
    } suggested[] = {
        {"one channel where the codec gives two", 1, 1625, "チャンネル数が音声圧縮マネージャの示す PCM と違います"},
        {"more bytes a second than its PCM", 2, 32001, "秒間バイト数が音声圧縮マネージャの示す PCM より多いです"},
        {"as the codec has it", 2, 3250, nullptr},
    };
    for (const auto& k : suggested) {
        CAPTURE(std::string(k.name));
        Format f = gsm;
        f.channels = k.channels, f.avgBytes = k.avgBytes;
        // The counts start again for each case, so the check for opened streams sees only this
        // file.
        g_acm = FakeAcm{};
        const std::string before = ReadFileText("Log.txt");
        Opened o(Builder().Fmt(f, 20).Data(Pcm(1300)).Bytes());
        CHECK(o.setup == (k.reason ? -1 : 0));
        if (!k.reason) continue;
        // The codec has to be asked for its format here, since the refusal is based on the answer.
        // That is why these cases do not go through CheckRefusedBeforeTheCodec, which expects no
        // question at all.
        CHECK(g_acm.opened == 0);  // refused before any stream
        const std::string added = ReadFileText("Log.txt").substr(before.size());
        CHECK(added.find(std::string("WAVE フォーマットを受け付けません（") + k.reason + "）") != std::string::npos);
    }
}

TEST_CASE("MPEG audio in a WAVE decodes to the same samples as the same data as an .mp3 file") {
    UseFakeAcm acm;
    const auto audio = Frames(6, kL3_320k_32000, 1440);
    const struct {
        const char* name;
        std::vector<uint8_t> mp3;
        // The tagged length is 6912 - 1980 = 4932 samples. The skip is where the audible part
        // starts in the decoder's output, as in the test of the info frame.
        uint32_t samples, skip;
    } cases[] = {
        {"an encoder's info frame with delay and padding", Concat({InfoFrame(576, 1404), audio}), 6 * 1152 - 1980,
         576 + kMp3DecoderDelay},
        {"frames alone", audio, 6 * 1152, 0},
    };
    for (const auto& k : cases) {
        CAPTURE(std::string(k.name));
        Opened file(k.mp3);
        // The fields agree with the frames: 320 kbit/s is 40000 bytes a second, at 32000 Hz with
        // two channels. A mismatch would refuse the WAVE before anything could be compared.
        Opened wave(Mp3Wave(k.mp3, Mp3Fields(2, 32000, 40000, 1)));
        REQUIRE(file.setup == 0);
        REQUIRE(wave.setup == 0);
        CHECK(GetSoundConverterPcmSize(&wave.c) == k.samples * 4);
        CHECK(GetSoundConverterPcmSize(&file.c) == k.samples * 4);
        const auto fromFile = file.Read(100000);
        const auto fromWave = wave.Read(100000);
        const uint32_t produced = k.skip ? k.samples : uint32_t(audio.size());  // untagged: all the stand-in gives
        CHECK(fromFile == Expected(audio, k.skip, produced));
        // Both converters are open at the same time, so this also needs each to keep its own
        // streams and position.
        CHECK(fromWave == fromFile);
    }
}

TEST_CASE("a short sound keeps its first pass: seeks back read it again with no codec work; a long one reopens a stream") {
    UseFakeAcm acm;
    // Four seconds are 4 * 176400 = 705600 PCM bytes. By its frames this sound has 20 * 1152 * 4 =
    // 92160, which is also below that limit.
    const auto shortFile = Frames(20);  // 20 x 417 source bytes: 33360 PCM bytes, under 4 s
    Opened o(shortFile);
    REQUIRE(o.setup == 0);
    const auto first = o.Read(200000);
    // The read has to reach the end, so that the whole sound has been decoded once before the
    // counts are taken. The comparisons below also slice this buffer, up to byte 12400.
    REQUIRE(first.size() == 20 * 417 * 4);
    const int opened = g_acm.opened, conversions = g_acm.conversions;
    for (int pass = 0; pass < 50; ++pass) {
        CAPTURE(pass);
        REQUIRE(SeekSoundConverter(&o.c, 0) == 0);
        REQUIRE(o.Read(200000) == first);
        REQUIRE(SeekSoundConverter(&o.c, 3000) == 0);  // forward too
        // Frame 3000 is byte 12000 of the first pass, and 400 bytes follow from there.
        REQUIRE(o.Read(400) == std::vector<uint8_t>(first.begin() + 12000, first.begin() + 12400));
    }
    // Fifty rounds of seeking and reading have neither opened a stream nor converted anything, so
    // all of it came from the kept PCM.
    CHECK(g_acm.opened == opened);
    CHECK(g_acm.conversions == conversions);

    Opened longer(Frames(200));  // 921600 PCM bytes by its frames: more than 4 s
    REQUIRE(longer.setup == 0);
    // This moves the converter away from the start, so the first seek to 0 really goes back. The
    // read at the end of each round does the same for the next one.
    longer.Read(4000);
    const int before = g_acm.opened;
    for (int pass = 0; pass < 3; ++pass) {
        REQUIRE(SeekSoundConverter(&longer.c, 0) == 0);
        CHECK(longer.Read(400) == Expected(Frames(200), 0, 100));
        longer.Read(4000);
    }
    // Each seek back uses up the spare stream and opens another in its place, three for three
    // rounds.
    CHECK(g_acm.opened == before + 3);  // one new spare a wrap
}
