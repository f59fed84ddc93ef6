// RIFF/WAVE walking and building, whole loads, sample arithmetic.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/file/file_access.h"
#include "engine/sound/wave_file.h"
#include "support/wave_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;

using namespace wavefix;

namespace {

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

}  // namespace

TEST_CASE("wave headers are walked to the data, and broken ones refused without hanging") {
    const Format f;
    const auto pcm = Pcm(400);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        uint32_t dataStart, dataSize;
    };
    std::vector<uint8_t> notRiff = Builder().Fmt(f).Data(pcm).Bytes();
    notRiff[0] = 'X';
    std::vector<uint8_t> notWave = Builder().Fmt(f).Data(pcm).Bytes();
    notWave[8] = 'X';
    const Case cases[] = {
        {"plain", Builder().Fmt(f).Data(pcm).Bytes(), 0, 44, 400},
        {"odd LIST of 5 bytes skips 6", Builder().Fmt(f).Chunk("LIST", {1, 2, 3, 4, 5}).Data(pcm).Bytes(), 0,
         44 + 14, 400},
        {"two chunks before data", Builder().Fmt(f).Chunk("fact", {0, 0, 0, 0}).Chunk("LIST", Pcm(10)).Data(pcm).Bytes(),
         0, 44 + 12 + 18, 400},
        {"18-byte format", Builder().Fmt(f, 18).Data(pcm).Bytes(), 0, 46, 400},
        {"data size past the end is cut", Builder().Fmt(f).Data(pcm, 100000).Bytes(), 0, 44, 400},
        {"LIST before fmt", Builder().Chunk("LIST", {1, 2, 3, 4}).Fmt(f).Data(pcm).Bytes(), -1, 0, 0},
        {"no data chunk", Builder().Fmt(f).Chunk("LIST", Pcm(8)).Bytes(), -1, 0, 0},
        {"no chunk after fmt", Builder().Fmt(f).Bytes(), -1, 0, 0},
        {"chunk size past the end", Builder().Fmt(f).Chunk("LIST", Pcm(8), 0xFFFFFFFF).Bytes(), -1, 0, 0},
        {"format chunk under 16 bytes", Builder().Chunk("fmt ", FormatBody(f, 16), 14).Data(pcm).Bytes(), -1, 0, 0},
        {"format cut short", Cut(Builder().Fmt(f).Bytes(), 30), -1, 0, 0},
        {"not RIFF", notRiff, -1, 0, 0},
        {"not WAVE", notWave, -1, 0, 0},
        {"empty", {}, -1, 0, 0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const int before = GetTrackedAllocCount();
        CountedMemStream s(c.bytes);
        WaveHeaderInfo info{};
        REQUIRE(ParseWaveHeader(&s.descriptor, &info) == c.result);
        CHECK(CountedMemStream::reads < 12);  // each step reads once; a spinning walk would read on and on
        if (c.result == 0) {
            CHECK(info.dataStart == c.dataStart);
            CHECK(info.dataSize == c.dataSize);
            CHECK(std::memcmp(c.bytes.data() + info.dataStart, pcm.data(), info.dataSize) == 0);
            TrackedFree(info.format);
        }
        CHECK(GetTrackedAllocCount() == before + 1);  // only the stream's own record is left
    }
}

TEST_CASE("a wave image holds its format and data behind a 28-byte frame") {
    const auto format = FormatBody(Format{}, 18);
    const std::vector<uint8_t> data = {9, 8, 7, 6};
    void* image = nullptr;
    uint32_t size = 0;
    REQUIRE(CreateWaveImage(&image, &size, format.data(), 18, data.data(), 4) == 0);
    const auto* p = static_cast<const uint8_t*>(image);
    CHECK(size == 50);
    CHECK(GetU32(p + 4) == 42);
    CHECK(std::memcmp(p, "RIFF", 4) == 0);
    CHECK(std::memcmp(p + 8, "WAVEfmt ", 8) == 0);
    CHECK(GetU32(p + 16) == 18);
    CHECK(std::memcmp(p + 20, format.data(), 18) == 0);
    CHECK(std::memcmp(p + 38, "data", 4) == 0);
    CHECK(GetU32(p + 42) == 4);
    CHECK(std::memcmp(p + 46, data.data(), 4) == 0);
    TrackedFree(image);
}

TEST_CASE("sample counts become milliseconds without overflow") {
    struct Case {
        int samples, rate, ms;
    } cases[] = {{44100, 44100, 1000}, {1, 44100, 0}, {22050, 44100, 500}, {10000000, 44100, 226757}, {88200, 44100, 2000}, {5, 0, 0}};
    for (const Case& c : cases) {
        CAPTURE(c.samples);
        CHECK(SamplesToMilliseconds(c.samples, c.rate) == c.ms);
    }
}

TEST_CASE("whole files and streams load into one block") {
    SetFileAccessTable(nullptr);
    const auto bytes = StereoWave(1000);
    REQUIRE(WriteFileBytes("whole.wav", bytes.data(), bytes.size()));
    REQUIRE(WriteFileBytes("empty.wav", "", 0));
    void* data = nullptr;
    uint32_t size = 0;

    REQUIRE(LoadSoundFileToMemory("whole.wav", &data, &size) == 0);
    CHECK(size == bytes.size());
    CHECK(std::memcmp(data, bytes.data(), size) == 0);
    TrackedFree(data);

    REQUIRE(LoadSoundFileToMemory("empty.wav", &data, &size) == 0);
    CHECK(size == 0);
    TrackedFree(data);

    data = nullptr;
    CHECK(LoadSoundFileToMemory("missing.wav", &data, &size) == -1);
    CHECK(data == nullptr);

    CountedMemStream s(bytes);
    s.descriptor.functions.seek(s.descriptor.handle, 100, 0);  // loads from the start wherever it stands
    REQUIRE(LoadStreamToMemory(&s.descriptor, &data, &size) == 0);
    CHECK(size == bytes.size());
    CHECK(std::memcmp(data, bytes.data(), size) == 0);
    TrackedFree(data);
}
