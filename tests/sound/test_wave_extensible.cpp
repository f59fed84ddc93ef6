// The extensible WAVE format: PCM described by its sub-format loads with the same samples as
// the plain PCM file in every store mode; any other sub-format is refused with a line naming
// it. And sounds shorter than the device's smallest buffer still get one as whole sounds.
#include <doctest/doctest.h>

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

// The sub-format GUIDs as a file holds them: the tag's two bytes, then the audio base GUID.
std::vector<uint8_t> SubFormat(uint16_t tag) {
    return {uint8_t(tag), uint8_t(tag >> 8), 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
}

// An extensible format chunk of 40 bytes over the plain fields of `f`.
std::vector<uint8_t> ExtensibleBody(const Format& f, uint16_t validBits, const std::vector<uint8_t>& subFormat,
                                    uint16_t extraSize = 22) {
    Format e = f;
    e.tag = 0xFFFE;
    std::vector<uint8_t> body = FormatBody(e, 18);
    body[16] = uint8_t(extraSize);
    body[17] = uint8_t(extraSize >> 8);
    PutU16(body, validBits);
    PutU32(body, f.channels == 1 ? 0x4 : 0x3);  // centre; left and right
    body.insert(body.end(), subFormat.begin(), subFormat.end());
    return body;
}

Format PcmFormat(uint16_t channels, uint16_t bits, uint32_t rate = 22050) {
    Format f;
    f.channels = channels;
    f.bits = bits;
    f.rate = rate;
    f.blockAlign = uint16_t(channels * bits / 8);
    f.avgBytes = rate * f.blockAlign;
    return f;
}

// The first `bytes` bytes a sound handle's buffer holds (a whole sound's, or a stream's ring
// after its first fill).
std::vector<uint8_t> BufferBytes(int h, size_t bytes) {
    const SoundHandleRecord* r = GetSoundRecord(h);
    const auto& data = *static_cast<fakesound::Buffer*>(r->buffers[0].deviceBuffer)->data;
    return std::vector<uint8_t>(data.begin(), data.begin() + long(bytes < data.size() ? bytes : data.size()));
}

}  // namespace

TEST_CASE("extensible PCM loads with the same samples as the plain PCM file, in every store mode") {
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    struct Case {
        const char* name;
        Format format;
        uint16_t validBits;
    } cases[] = {
        {"16-bit mono", PcmFormat(1, 16), 16},
        {"16-bit stereo", PcmFormat(2, 16, 44100), 16},
        {"8-bit mono", PcmFormat(1, 8, 11025), 8},
        {"8-bit stereo", PcmFormat(2, 8), 8},
        {"12 valid bits in 16", PcmFormat(1, 16), 12},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const auto pcm = Pcm(c.format.avgBytes, 7);  // a second
        const auto plain = Builder().Fmt(c.format).Data(pcm).Bytes();
        const auto extensible =
            Builder().Chunk("fmt ", ExtensibleBody(c.format, c.validBits, SubFormat(1))).Data(pcm).Bytes();
        REQUIRE(WriteFileBytes("plain.wav", plain.data(), plain.size()));
        REQUIRE(WriteFileBytes("extensible.wav", extensible.data(), extensible.size()));
        for (const int mode : {kSoundStoreWhole, kSoundStoreMemoryStream, kSoundStoreFileStream}) {
            CAPTURE(mode);
            REQUIRE(SetSoundStoreMode(mode) == 0);
            const int a = LoadSoundFile("plain.wav", 1, -1);
            const int b = LoadSoundFile("extensible.wav", 1, -1);
            REQUIRE(a >= 0);
            REQUIRE(b >= 0);
            CHECK(GetSoundTotalSample(b) == int(pcm.size() / c.format.blockAlign));
            CHECK(GetSoundTotalTime(b) == 1000);
            CHECK(std::memcmp(&GetSoundRecord(a)->format, &GetSoundRecord(b)->format, sizeof(WaveFormat)) == 0);
            CHECK(GetSoundRecord(b)->format.formatTag == kWaveFormatPcm);
            // The file's own samples, the same as the plain file's.
            CHECK(BufferBytes(b, pcm.size()) == pcm);
            CHECK(BufferBytes(a, pcm.size()) == pcm);
            DeleteSoundHandle(a);
            DeleteSoundHandle(b);
        }
    }
    SetSoundStoreMode(kSoundStoreWhole);
    TerminateSoundSystem();
}

TEST_CASE("an extensible format that is not playable PCM is refused with a line naming what it is") {
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    const Format mono = PcmFormat(1, 16);
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        const char* logged;
    } cases[] = {
        {"IEEE float samples", ExtensibleBody(PcmFormat(1, 32), 32, SubFormat(3)),
         "拡張形式の副形式 {00000003-0000-0010-8000-00AA00389B71} は PCM ではありません"},
        {"A-law", ExtensibleBody(PcmFormat(1, 8), 8, SubFormat(6)),
         "拡張形式の副形式 {00000006-0000-0010-8000-00AA00389B71} は PCM ではありません"},
        {"a sub-format outside the audio family",
         ExtensibleBody(mono, 16, {0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8}),
         "拡張形式の副形式 {9ABCDEF0-5678-1234-0102-030405060708} は PCM ではありません"},
        {"PCM of six channels", ExtensibleBody(PcmFormat(6, 16), 16, SubFormat(1)),
         "チャンネル数は 1 か 2 でなければなりません"},
        {"PCM of 24-bit samples", ExtensibleBody(PcmFormat(2, 24), 24, SubFormat(1)),
         "ビット数は 8 か 16 でなければなりません"},
        {"more valid bits than the container", ExtensibleBody(mono, 20, SubFormat(1)), "有効ビット数 20 がビット数を越えます"},
        {"an extra size too short for a sub-format", ExtensibleBody(mono, 16, SubFormat(1), 0), "拡張形式の副形式がありません"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const auto file = Builder().Chunk("fmt ", c.body).Data(Pcm(4000)).Bytes();
        for (const int mode : {kSoundStoreWhole, kSoundStoreFileStream}) {
            CAPTURE(mode);
            REQUIRE(SetSoundStoreMode(mode) == 0);
            REQUIRE(WriteFileBytes("refused.wav", file.data(), file.size()));
            const std::string before = ReadFileText("Log.txt");
            const int allocations = GetTrackedAllocCount();
            CHECK(LoadSoundFile("refused.wav", 1, -1) == -1);
            CHECK(GetTrackedAllocCount() == allocations);
            const std::string added = ReadFileText("Log.txt").substr(before.size());
            CHECK(added.find(std::string("WAVE フォーマットを受け付けません（") + c.logged + "）") != std::string::npos);
        }
    }
    SetSoundStoreMode(kSoundStoreWhole);
    TerminateSoundSystem();
}

TEST_CASE("a whole sound shorter than the device's smallest buffer gets a buffer of it: its samples, then silence") {
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    struct Case {
        const char* name;
        Format format;
        std::vector<uint8_t> pcm;
        std::vector<uint8_t> buffer;  // what the device's buffer holds
    } cases[] = {
        {"one 16-bit mono sample", PcmFormat(1, 16), {0x34, 0x12}, {0x34, 0x12, 0, 0}},
        {"one 8-bit stereo sample", PcmFormat(2, 8), {0x10, 0xF0}, {0x10, 0xF0, 0x80, 0x80}},
        {"three 8-bit mono samples", PcmFormat(1, 8), {1, 2, 3}, {1, 2, 3, 0x80}},
        {"one 16-bit stereo sample", PcmFormat(2, 16), {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const auto file = Builder().Fmt(c.format).Data(c.pcm).Bytes();
        REQUIRE(WriteFileBytes("tiny.wav", file.data(), file.size()));
        const int h = LoadSoundFile("tiny.wav", 2, -1);
        REQUIRE(h >= 0);
        const SoundHandleRecord* r = GetSoundRecord(h);
        CHECK(r->type == kSoundWhole);
        CHECK(r->bufferCount == 2);
        CHECK(GetSoundTotalSample(h) == int(c.pcm.size() / c.format.blockAlign));
        const auto* device = static_cast<fakesound::Buffer*>(r->buffers[0].deviceBuffer);
        REQUIRE(device != nullptr);
        CHECK(*device->data == c.buffer);
        CHECK(PlaySoundHandle(h, kPlayTypeBack, 1) == 0);
        CHECK(DeleteSoundHandle(h) == 0);
    }
    TerminateSoundSystem();
}
