// The platform's audio compression manager behind the compressed converter kind: a μ-law
// WAVE decodes to exactly the standard's expansion of every code, and an MP3 made by a
// Debian encoder decodes to the sound it was made from; both seek back through the spare
// stream to the same bytes.
#include <doctest/doctest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/sound/acm_codec.h"
#include "engine/sound/sound_converter.h"
#include "support/unix_command.h"
#include "support/wave_fixtures.h"
#include "support/whole_files.h"

using namespace wavefix;

namespace {

// The standard μ-law expansion of one code to 16-bit linear.
int16_t MuLawToLinear(uint8_t code) {
    const uint8_t u = uint8_t(~code);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}


std::string UnixPathOfCurrentFolder() {
    char here[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof here, here);
    std::string path = here;
    if (path.size() >= 2 && path[1] == ':') path = path.substr(2);  // the root drive maps to /
    for (char& ch : path)
        if (ch == '\\') ch = '/';
    return path;
}

double Rms(const int16_t* s, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

}  // namespace

TEST_CASE("a mu-law WAVE decodes to the standard expansion of every code, and seeks back") {
    REQUIRE(PlatformAcmCodec() != nullptr);
    std::vector<uint8_t> codes(8000 * 3);  // three seconds at 8000 Hz, every code many times
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = uint8_t(i * 97 + i / 256);
    Format f;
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
    CHECK(GetSoundConverterPcmSize(&o.c) == codes.size() * 2);
    std::vector<uint8_t> expected(codes.size() * 2);
    for (size_t i = 0; i < codes.size(); ++i) {
        const int16_t v = MuLawToLinear(codes[i]);
        std::memcpy(&expected[2 * i], &v, 2);
    }
    const auto all = o.Read(uint32_t(expected.size() + 100));
    CHECK(all == expected);
    REQUIRE(SeekSoundConverter(&o.c, 1000) == 0);  // back, through the spare stream
    CHECK(o.Read(4000) == std::vector<uint8_t>(expected.begin() + 2000, expected.begin() + 6000));
    REQUIRE(SeekSoundConverter(&o.c, 0) == 0);
    CHECK(o.Read(2000) == std::vector<uint8_t>(expected.begin(), expected.begin() + 2000));
}

TEST_CASE("an MP3 decodes through the platform's codec to the sound it was made from, and seeks back") {
    REQUIRE(PlatformAcmCodec() != nullptr);
    // Four seconds of two tones, 44100 Hz stereo, encoded at 128 kbit/s.
    const uint32_t frames = 4 * 44100;
    std::vector<int16_t> raw(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        raw[2 * i] = int16_t(9000 * std::sin(2 * 3.14159265358979 * 440.0 * i / 44100));
        raw[2 * i + 1] = int16_t(6000 * std::sin(2 * 3.14159265358979 * 660.0 * i / 44100));
    }
    REQUIRE(WriteFileBytes("tone.raw", raw.data(), raw.size() * 2));
    const std::string here = UnixPathOfCurrentFolder();
    REQUIRE(RunUnixCommand("lame --silent -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128 '" + here +
                               "/tone.raw' '" + here + "/tone.mp3'",
                           60000) == 0);
    const auto mp3 = ReadFileBytes("tone.mp3");
    REQUIRE(mp3.size() > 4 * 16000 * 9 / 10);

    Opened o(mp3);
    REQUIRE(o.setup == 0);
    CHECK(o.c.kind == kConverterAcm);
    CHECK(o.c.format.samplesPerSec == 44100);
    CHECK(o.c.format.channels == 2);
    CHECK(o.c.format.bitsPerSample == 16);
    CHECK(o.c.blockSize == 176400 * 4 / 3);
    const uint32_t reported = GetSoundConverterPcmSize(&o.c);
    // Every frame walked: the encoder adds a frame or two of lead-in and padding.
    CHECK(reported % (1152 * 4) == 0);
    CHECK(reported >= frames * 4);
    CHECK(reported <= (frames + 4 * 1152) * 4);

    const auto first = o.Read(reported);
    CHECK(first.size() >= frames * 4 * 9 / 10);
    CHECK(first.size() <= reported);
    // The decoded tones carry the input's loudness (the codec's delay aside).
    const auto* pcm = reinterpret_cast<const int16_t*>(first.data());
    const size_t middle = 44100 * 2;  // a second in, a second long
    const double in = Rms(raw.data() + middle, 44100 * 2), out = Rms(pcm + middle, 44100 * 2);
    CHECK(out > in * 0.9);
    CHECK(out < in * 1.1);

    // Back to the start after decoding it all: the same bytes again, at once.
    REQUIRE(SeekSoundConverter(&o.c, 0) == 0);
    CHECK(o.Read(200000) == std::vector<uint8_t>(first.begin(), first.begin() + 200000));
    REQUIRE(SeekSoundConverter(&o.c, 100000) == 0);
    CHECK(o.Read(40000) == std::vector<uint8_t>(first.begin() + 400000, first.begin() + 440000));
    REQUIRE(SeekSoundConverter(&o.c, 10) == 0);
    CHECK(o.Read(4000) == std::vector<uint8_t>(first.begin() + 40, first.begin() + 4040));
}
