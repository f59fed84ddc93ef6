// The platform's audio compression manager behind the compressed converter kind: a μ-law
// WAVE decodes to exactly the standard's expansion of every code, and an MP3 made by a
// Debian encoder decodes to the sound it was made from; both seek back through the spare
// stream to the same bytes.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/sound/acm_codec.h"
#include "engine/sound/sound_converter.h"
#include "support/engine_test_support.h"
#include "support/mp3_fixtures.h"
#include "support/unix_command.h"
#include "support/wave_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;

using namespace wavefix;

namespace {

// The standard μ-law expansion of one code to 16-bit linear.
int16_t MuLawToLinear(uint8_t code) {
    // Codes are stored with all bits inverted. After flipping, bit 7 is the sign, bits 4 to 6 the
    // exponent and bits 0 to 3 the mantissa. Code 0x00 becomes 0xFF and gives -32124; code 0xFF
    // becomes 0 and gives 0.
    const uint8_t u = uint8_t(~code);
    // 0x84 is the code's bias of 132: the implied leading one at bit 7 plus half a mantissa step.
    // It is added before the shift and taken off afterwards, so for 0x00 the sum 120 + 132 = 252
    // shifts by 7 to 32256, and 132 - 32256 = -32124.
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}


// The encoder is started as a Unix command while the tests write their files by relative names, so
// the command needs this folder in Unix form: "Z:\work\out" becomes "/work/out". The drive letter
// is dropped whatever it is, so the folder has to be on the drive that maps to the root.
std::string UnixPathOfCurrentFolder() {
    char here[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof here, here);
    std::string path = here;
    if (path.size() >= 2 && path[1] == ':') path = path.substr(2);  // the root drive maps to /
    for (char& ch : path)
        if (ch == '\\') ch = '/';
    return path;
}


}  // namespace

// The expected bytes come from MuLawToLinear alone, so the codec is compared with an independent
// calculation, first over the whole sound and then after two seeks backwards.
TEST_CASE("a mu-law WAVE decodes to the standard expansion of every code, and seeks back") {
    REQUIRE(PlatformAcmCodec() != nullptr);
    std::vector<uint8_t> codes(8000 * 3);  // three seconds at 8000 Hz, every code many times
    // 97 is odd, so 256 consecutive steps starting at a multiple of 256 reach all 256 codes. The i
    // / 256 term moves each such block on by one, so the data does not repeat every 256 samples
    // and a seek that lands exactly one block off still shows.
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = uint8_t(i * 97 + i / 256);
    Format f;
    // Tag 7 is mu-law. One byte holds one mono sample, so the block align is 1 and the bytes per
    // second equal the sampling rate.
    f.tag = 7;
    f.channels = 1;
    f.rate = 8000;
    f.avgBytes = 8000;
    f.blockAlign = 1;
    f.bits = 8;
    Opened o(Builder().Fmt(f, 18).Data(codes).Bytes());
    REQUIRE(o.setup == 0);
    CHECK(o.c.kind == kConverterAcm);
    CHECK(o.c.format.formatTag == 1);
    CHECK(o.c.format.bitsPerSample == 16);
    CHECK(o.c.format.channels == 1);
    CHECK(o.c.format.samplesPerSec == 8000);
    // Each one-byte code becomes one 16-bit sample: 24000 codes give 48000 bytes.
    CHECK(GetSoundConverterPcmSize(&o.c) == codes.size() * 2);
    std::vector<uint8_t> expected(codes.size() * 2);
    for (size_t i = 0; i < codes.size(); ++i) {
        const int16_t v = MuLawToLinear(codes[i]);
        std::memcpy(&expected[2 * i], &v, 2);
    }
    // Asking for 100 bytes more than the sound holds makes the comparison also prove that reading
    // stops at the end.
    const auto all = o.Read(uint32_t(expected.size() + 100));
    CHECK(all == expected);
    REQUIRE(SeekSoundConverter(&o.c, 1000) == 0);  // back, through the spare stream
    // Seeks count samples and reads count bytes: sample 1000 starts at byte 2000, and 4000 bytes
    // from there end at byte 6000.
    CHECK(o.Read(4000) == std::vector<uint8_t>(expected.begin() + 2000, expected.begin() + 6000));
    REQUIRE(SeekSoundConverter(&o.c, 0) == 0);
    CHECK(o.Read(2000) == std::vector<uint8_t>(expected.begin(), expected.begin() + 2000));
}

namespace {

// The power of one frequency in a channel of interleaved 16-bit PCM (Goertzel's filter).
double PowerAt(const int16_t* pcm, size_t frames, int channels, int channel, double hz, double rate) {
    // w is the tone's phase step per frame, about 0.063 radians for 440 Hz at 44100 Hz, and k the
    // filter's feedback factor.
    const double w = 2 * 3.14159265358979 * hz / rate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double s0 = pcm[i * size_t(channels) + size_t(channel)] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // This is the squared magnitude, so the phase of the tone does not matter: the sine on the
    // left and the cosine on the right are measured alike. It grows with the number of frames, so
    // compare results taken over the same length.
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The lag (in frames, -range..range) at which the decoded channel best matches the source.
int BestLag(const int16_t* decoded, const int16_t* source, size_t frames, int channels, int range) {
    // A positive result means the decoded sound is late: with a delay of D frames, decoded frame i
    // + D matches source frame i. Channel 0 of the given pointers is compared, so a caller
    // measures another channel by moving both pointers on.
    int best = 0;
    // The start value lies below any real sum, so the first lag replaces it even when its sum is
    // negative. Ties keep the earlier lag, so pure silence reports -range and cannot pass for a
    // lag of 0.
    double bestSum = -1e300;
    for (int lag = -range; lag <= range; ++lag) {
        double sum = 0;
        // Leaving out `range` frames at both ends keeps i + lag inside the buffer and gives each
        // lag the same number of products. A negative lag wraps when cast to size_t, and the
        // addition wraps it back.
        for (size_t i = size_t(range); i + size_t(range) < frames; ++i)
            sum += double(decoded[(i + size_t(lag)) * size_t(channels)]) * source[i * size_t(channels)];
        if (sum > bestSum) bestSum = sum, best = lag;
    }
    return best;
}

// The longest run of frames in which every channel is within 8 of silence.
size_t LongestQuietRun(const std::vector<int16_t>& pcm, int channels) {
    // A frame counts as quiet when all its channels are, so one sounding channel ends the run. A
    // tone crossing zero can give a quiet frame or so by itself, which is why callers allow a
    // short run.
    size_t run = 0, longest = 0;
    for (size_t i = 0; i + size_t(channels) <= pcm.size(); i += size_t(channels)) {
        bool quiet = true;
        for (int c = 0; c < channels; ++c) quiet = quiet && std::abs(pcm[i + size_t(c)]) <= 8;
        run = quiet ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace

// Each case writes a raw tone, has the encoder turn it into an MP3, decodes that whole and
// compares it with the samples it came from. The `lame` command must be present on the Unix side.
TEST_CASE("MP3s made by an encoder decode to their source's length, tones and channels, loop without a gap, and seek back") {
    REQUIRE(PlatformAcmCodec() != nullptr);
    struct Case {
        const char* name;
        uint32_t rate;
        const char* options;
        // Samples per channel in one MPEG frame, used as the slack allowed at the end of the
        // decoded sound.
        uint32_t frameSamples;
    } cases[] = {
        {"MPEG-1, constant bit rate", 44100, "-b 128", 1152},
        {"MPEG-1, variable bit rate with a Xing frame", 44100, "-V 4", 1152},
        {"MPEG-2, constant bit rate", 22050, "-b 64", 576},
    };
    const std::string here = UnixPathOfCurrentFolder();
    for (const Case& k : cases) {
        CAPTURE(std::string(k.name));
        // One second and a bit of two tones (left 440 Hz, right 660 Hz), so a swap shows.
        const uint32_t frames = k.rate + 1234;
        // Interleaved stereo, two values a frame. The extra 1234 frames keep the length off a
        // frame boundary (45334 / 1152 is about 39.4), so the padding of the last MPEG frame has
        // to be trimmed for the length to come out right.
        std::vector<int16_t> raw(frames * 2);
        for (uint32_t i = 0; i < frames; ++i) {
            raw[2 * i] = int16_t(9000 * std::sin(2 * 3.14159265358979 * 440.0 * i / k.rate));
            raw[2 * i + 1] = int16_t(6000 * std::cos(2 * 3.14159265358979 * 660.0 * i / k.rate));
        }
        REQUIRE(WriteFileBytes("tone.raw", raw.data(), raw.size() * 2));
        // Raw input has no header, so the command must state the rate (in kHz), sample width, sign
        // and byte order itself. The quotes keep a folder name with spaces in one piece.
        const std::string command = std::string("lame --silent -r -s ") + (k.rate == 44100 ? "44.1" : "22.05") +
                                    " --bitwidth 16 --signed --little-endian -m j " + k.options + " '" + here +
                                    "/tone.raw' '" + here + "/tone.mp3'";
        REQUIRE(RunUnixCommand(command, 60000) == 0);
        const auto mp3 = ReadFileBytes("tone.mp3");
        REQUIRE(mp3.size() > 1000);

        Opened o(mp3);
        REQUIRE(o.setup == 0);
        CHECK(o.c.kind == kConverterAcm);
        CHECK(o.c.format.samplesPerSec == k.rate);
        CHECK(o.c.format.channels == 2);
        CHECK(o.c.format.bitsPerSample == 16);
        // The encoder's tag gives the length: exactly the source's.
        CHECK(GetSoundConverterPcmSize(&o.c) == frames * 4);

        WaveFormat format{};
        void* data = nullptr;
        uint32_t size = 0;
        REQUIRE(ConvertWholeSoundToPcm(&o.c, &format, &data, &size) == 0);
        // The samples are copied into a vector so that the converter's buffer can be released at
        // once and a failing REQUIRE further down does not leak it.
        std::vector<int16_t> pcm(static_cast<int16_t*>(data), static_cast<int16_t*>(data) + size / 2);
        TrackedFree(data);
        // The codec may hold back at most its last frame at the very end.
        CHECK(size <= frames * 4);
        // For the 44100 Hz cases this is at least (45334 - 1152) * 4 = 176728 bytes.
        CHECK(size >= (frames - k.frameSamples) * 4);
        const size_t decoded = pcm.size() / 2;
        // This guards the fixed offsets below, since a failed CHECK does not stop the case. Half
        // the lowest rate is 11025 frames, which covers the 256-frame seam, the 10000 frames read
        // back and the seek to frame 5000 with 1000 frames after it.
        REQUIRE(decoded > k.rate / 2);
        // In place: the encoder's and the decoder's delays are gone, on both channels.
        CHECK(BestLag(pcm.data(), raw.data(), decoded, 2, 40) == 0);
        // Moving both pointers on by one sample makes the right channel the one BestLag compares.
        CHECK(BestLag(pcm.data() + 1, raw.data() + 1, decoded, 2, 40) == 0);
        // Each channel carries its own tone.
        const double left440 = PowerAt(pcm.data(), decoded, 2, 0, 440, k.rate);
        const double left660 = PowerAt(pcm.data(), decoded, 2, 0, 660, k.rate);
        const double right440 = PowerAt(pcm.data(), decoded, 2, 1, 440, k.rate);
        const double right660 = PowerAt(pcm.data(), decoded, 2, 1, 660, k.rate);
        // A power ratio of 100 is a factor of 10 in amplitude. Swapped or mixed channels fail
        // these two checks.
        CHECK(left440 > 100 * left660);
        CHECK(right660 > 100 * right440);
        // Looped, the end runs into the start with no silence between.
        std::vector<int16_t> seam(pcm.end() - 2 * 256, pcm.end());
        // The last 256 frames followed by the first 256 are what a looping player would put out.
        // Encoder delay left in place would appear here as a long quiet run.
        seam.insert(seam.end(), pcm.begin(), pcm.begin() + 2 * 256);
        CHECK(LongestQuietRun(seam, 2) <= 3);

        // Back to the start after decoding it all: the same bytes again.
        REQUIRE(SeekSoundConverter(&o.c, 0) == 0);
        const auto again = o.Read(40000);
        CHECK(std::memcmp(again.data(), pcm.data(), again.size()) == 0);
        REQUIRE(SeekSoundConverter(&o.c, 5000) == 0);
        const auto middle = o.Read(4000);
        // The read before ended at frame 10000, so this seek also goes back. Frame 5000 is value
        // 10000 in the interleaved data.
        CHECK(std::memcmp(middle.data(), pcm.data() + 10000, middle.size()) == 0);
    }
}

TEST_CASE("an IMA ADPCM WAVE decodes to the length its fact chunk gives, not to the end of its last block") {
    REQUIRE(PlatformAcmCodec() != nullptr);
    // Mono 22050 Hz in 256-byte blocks of 505 samples. Each block starts at 1000 with the
    // smallest step and holds only zero codes, so every sample decodes to 1000.
    Format f;
    f.tag = 0x11;
    f.channels = 1;
    f.rate = 22050;
    f.blockAlign = 256;
    f.bits = 4;
    // A 256-byte mono block is a 4-byte header holding one sample and 252 bytes of two samples
    // each: 1 + 504 = 505. The rate in bytes is then 22050 * 256 / 505 = 11177, rounded down.
    f.avgBytes = 22050 * 256 / 505;
    std::vector<uint8_t> format = FormatBody(f, 20);
    // The format's extra field, low byte first: 505 is 0x01F9, stored as F9 01.
    format[18] = 505 & 0xFF;  // samples per block
    format[19] = 505 >> 8;
    std::vector<uint8_t> blocks;
    for (int b = 0; b < 3; ++b) {
        // The header is the first sample, low byte first, then the step index and a reserved byte.
        // At step index 0 a zero code adds 7 >> 3 = 0, so the value stays at 1000.
        const uint8_t header[4] = {1000 & 0xFF, 1000 >> 8, 0, 0};
        blocks.insert(blocks.end(), header, header + 4);
        blocks.resize(blocks.size() + 252, 0);
    }
    auto fact = [](uint32_t samples) {
        std::vector<uint8_t> v;
        PutU32(v, samples);
        return v;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        // Three blocks hold 3 * 505 = 1515 samples. The count 1300 ends 290 samples into the third
        // block, while 90000 exceeds the data and is cut to 1515.
        uint32_t samples;
    } cases[] = {
        {"a fact count inside the last block", Builder().Chunk("fmt ", format).Chunk("fact", fact(1300)).Data(blocks).Bytes(), 1300},
        {"no fact chunk: every block whole", Builder().Chunk("fmt ", format).Data(blocks).Bytes(), 1515},
        {"a fact count past the data", Builder().Chunk("fmt ", format).Chunk("fact", fact(90000)).Data(blocks).Bytes(), 1515},
    };
    for (const auto& c : cases) {
        CAPTURE(std::string(c.name));
        Opened o(c.file);
        REQUIRE(o.setup == 0);
        CHECK(o.c.format.bitsPerSample == 16);
        CHECK(GetSoundConverterPcmSize(&o.c) == c.samples * 2);
        // The request is far above the longest result of 3030 bytes, so the size that comes back
        // shows where the converter itself stops.
        const auto pcm = o.Read(100000);
        CHECK(pcm.size() == c.samples * 2);
        bool flat = true;
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) flat = flat && GetU16(&pcm[i]) == 1000;
        CHECK(flat);
        // Read again from the start: the same length.
        REQUIRE(SeekSoundConverter(&o.c, 0) == 0);
        CHECK(o.Read(100000).size() == c.samples * 2);
    }
}

namespace {

// An MP3 the Debian encoder makes of `frames` sample frames of a 440 Hz stereo tone.
std::vector<uint8_t> EncodeTone(uint32_t frames, const char* options) {
    // Each call overwrites tone.raw and tone.mp3 in the current folder. The encoded bytes are
    // returned by value, so an earlier result stays usable.
    std::vector<int16_t> raw(frames * 2);
    for (uint32_t i = 0; i < frames; ++i)
        raw[2 * i] = raw[2 * i + 1] = int16_t(9000 * std::sin(2 * 3.14159265358979 * 440.0 * i / 44100));
    REQUIRE(WriteFileBytes("tone.raw", raw.data(), raw.size() * 2));
    const std::string here = UnixPathOfCurrentFolder();
    const std::string command = std::string("lame --silent -r -s 44.1 --bitwidth 16 --signed --little-endian -m j ") +
                                options + " '" + here + "/tone.raw' '" + here + "/tone.mp3'";
    REQUIRE(RunUnixCommand(command, 60000) == 0);
    return ReadFileBytes("tone.mp3");
}

// The platform's codec with its stream opens and conversions counted.
int g_opens = 0, g_conversions = 0;
// Each entry passes its arguments straight on to the platform's codec, so decoding is unchanged.
// The lambdas capture nothing, which is why the counts live in globals.
const AcmCodec kCountedAcm = {
    [] { return PlatformAcmCodec()->maxFormatSize(); },
    [](const void* source, WaveFormat* pcm) { return PlatformAcmCodec()->suggestPcm(source, pcm); },
    [](const void* source, const WaveFormat* pcm, uintptr_t* stream) {
        // Counted before the call, so an open that fails counts too.
        ++g_opens;
        return PlatformAcmCodec()->open(source, pcm, stream);
    },
    [](uintptr_t stream) { PlatformAcmCodec()->close(stream); },
    [](uintptr_t stream, uint32_t bytes, int fromSource, uint32_t* out) {
        return PlatformAcmCodec()->size(stream, bytes, fromSource, out);
    },
    [](uintptr_t stream, const uint8_t* src, uint32_t srcBytes, uint8_t* dst, uint32_t dstBytes, int end,
       uint32_t* srcUsed, uint32_t* dstUsed) {
        ++g_conversions;
        return PlatformAcmCodec()->convert(stream, src, srcBytes, dst, dstBytes, end, srcUsed, dstUsed);
    },
};

// Declare it before the converter it serves: it is then destroyed after it, and the converter's
// streams are still closed through the counted table.
struct UseCountedAcm {
    UseCountedAcm() {
        g_opens = g_conversions = 0;
        SetAcmCodec(&kCountedAcm);
    }
    ~UseCountedAcm() { SetAcmCodec(nullptr); }
};

// The converter's buffer is copied and released here, so callers can compare whole sounds without
// owning anything.
std::vector<uint8_t> WholePcm(Opened& o) {
    WaveFormat format{};
    void* data = nullptr;
    uint32_t size = 0;
    REQUIRE(ConvertWholeSoundToPcm(&o.c, &format, &data, &size) == 0);
    std::vector<uint8_t> pcm(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    TrackedFree(data);
    return pcm;
}

}  // namespace

TEST_CASE("MP3 and IMA ADPCM WAVEs with a field the codec cannot take are refused by name, and the process lives") {
    REQUIRE(PlatformAcmCodec() != nullptr);
    // The refusals are told apart by the reason they log, so the log has to be open before the
    // first file is.
    SetLogFolder(".");
    OpenLogFile();
    const auto mp3 = EncodeTone(44100, "-b 128");
    // The valid header is 2 channels, 44100 Hz, 16000 bytes a second (128 kbit/s / 8) and block
    // align 1. Each MP3 case below changes one of these over the same encoded data, so the refusal
    // can come from that field alone.
    auto mp3Wave = [&](uint16_t channels, uint32_t rate, uint32_t avgBytes, uint16_t blockAlign) {
        Format f;
        f.tag = 0x55, f.channels = channels, f.rate = rate, f.avgBytes = avgBytes, f.blockAlign = blockAlign, f.bits = 0;
        return mp3fix::Mp3Wave(mp3, f);
    };
    const Format ima = mp3fix::ImaFormat(1, 22050, 256);
    auto imaWave = [&](uint32_t avgBytes, uint16_t blockAlign) {
        Format f = ima;
        f.avgBytes = avgBytes, f.blockAlign = blockAlign;
        return Builder().Chunk("fmt ", mp3fix::ImaFormatBody(f, 505)).Data(std::vector<uint8_t>(2048, 0)).Bytes();
    };
    const char* mp3PerSecond = "秒間バイト数が MPEG オーディオのビットレートの範囲外です";
    const char* imaPerSecond = "秒間バイト数がサンプリングレート×ブロックアライン÷ブロックのサンプル数と違います";
    struct Case {
        std::string name;
        std::vector<uint8_t> file;
        const char* reason;
    };
    std::vector<Case> cases;
    for (uint32_t perSecond = 1; perSecond <= 8; ++perSecond)
        cases.push_back({"MP3: " + std::to_string(perSecond) + " bytes a second", mp3Wave(2, 44100, perSecond, 1), mp3PerSecond});
    cases.push_back({"MP3: 4294967295 bytes a second", mp3Wave(2, 44100, 4294967295u, 1), mp3PerSecond});
    cases.push_back({"MP3: one channel over stereo frames", mp3Wave(1, 44100, 16000, 1),
                     "チャンネル数が MPEG オーディオのフレームと違います"});
    cases.push_back({"MP3: 22050 Hz over 44100 Hz frames", mp3Wave(2, 22050, 16000, 1),
                     "サンプリングレートが MPEG オーディオのフレームと違います"});
    cases.push_back({"MP3: block align 0", mp3Wave(2, 44100, 16000, 0), "ブロックアラインが 0 です"});
    cases.push_back({"IMA: 1 byte a second", imaWave(1, 256), imaPerSecond});
    cases.push_back({"IMA: 4294967295 bytes a second", imaWave(4294967295u, 256), imaPerSecond});
    // One byte cannot hold even the 4-byte block header. The byte rate no longer fits this block
    // align either, yet the reason expected is the one about the block.
    cases.push_back({"IMA: block align 1", imaWave(ima.avgBytes, 1), "ブロックアラインが ADPCM のブロックとして成り立ちません"});
    for (const Case& k : cases) {
        CAPTURE(k.name);
        const std::string before = ReadFileText("Log.txt");
        Opened o(k.file);
        CHECK(o.setup == -1);
        // Several cases share a reason, so the search covers just the text added since this case
        // began.
        const std::string added = ReadFileText("Log.txt").substr(before.size());
        CHECK(added.find(std::string("WAVE フォーマットを受け付けません（") + k.reason + "）") != std::string::npos);
    }
    // The same files with their fields right load.
    Opened good(mp3Wave(2, 44100, 16000, 1));
    // Loading with the valid header shows that the refusals above come from the changed fields and
    // not from the way the files are built.
    CHECK(good.setup == 0);
    Opened goodIma(imaWave(ima.avgBytes, 256));
    CHECK(goodIma.setup == 0);
}

TEST_CASE("an MP3 in a WAVE decodes to the same samples as the same data as an .mp3 file, info frame and delays trimmed") {
    REQUIRE(PlatformAcmCodec() != nullptr);
    const uint32_t frames = 44100;  // one second
    for (const char* options : {"-b 128", "-V 4"}) {
        CAPTURE(std::string(options));
        const auto mp3 = EncodeTone(frames, options);
        Format f;
        f.tag = 0x55, f.channels = 2, f.rate = 44100, f.avgBytes = 16000, f.blockAlign = 1, f.bits = 0;
        Opened file(mp3);
        Opened wave(mp3fix::Mp3Wave(mp3, f));
        REQUIRE(file.setup == 0);
        REQUIRE(wave.setup == 0);
        // Both containers must report the source's length, 44100 * 4 = 176400 bytes, although the
        // encoded data holds whole frames of 1152 samples plus the encoder's delay.
        CHECK(GetSoundConverterPcmSize(&file.c) == frames * 4);
        CHECK(GetSoundConverterPcmSize(&wave.c) == frames * 4);
        const auto fromFile = WholePcm(file);
        const auto fromWave = WholePcm(wave);
        CHECK(fromFile.size() >= (frames - 1152) * 4);
        CHECK(fromWave == fromFile);
    }
}

TEST_CASE("a 7 ms MP3 from the encoder loops 600 times with no codec stream opened and nothing converted again") {
    REQUIRE(PlatformAcmCodec() != nullptr);
    // 309 frames are less than one MPEG frame of 1152 samples, so the whole sound comes out of a
    // handful of frames.
    const auto mp3 = EncodeTone(309, "-b 128");  // 7 ms at 44100 Hz
    UseCountedAcm counted;
    Opened o(mp3);
    REQUIRE(o.setup == 0);
    CHECK(GetSoundConverterPcmSize(&o.c) == 309 * 4);
    const auto first = o.Read(100000);
    REQUIRE(!first.empty());
    // The baseline is taken after one complete read, when the sound has been decoded to its end
    // once. What the 600 wraps add on top is what the last two checks measure.
    const int opens = g_opens, conversions = g_conversions;
    CHECK(opens == 2);
    for (int wrap = 0; wrap < 600; ++wrap) {
        CAPTURE(wrap);
        REQUIRE(SeekSoundConverter(&o.c, 0) == 0);
        // Each wrap must return the whole sound again, byte for byte; REQUIRE stops at the first
        // wrap that differs.
        REQUIRE(o.Read(100000) == first);
    }
    CHECK(g_opens == opens);
    CHECK(g_conversions == conversions);
}
