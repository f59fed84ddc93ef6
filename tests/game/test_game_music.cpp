// The committed stand-in music: each Sound0N.ogg is what the generator
// encodes, decodes (through libvorbisfile itself) as mono Ogg Vorbis of 2 to
// 5 seconds, and carries the tune: decoded, it follows the synthesised
// samples closely.
#include <doctest/doctest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <vorbis/vorbisfile.h>

#include <cstring>

#include "support/whole_files.h"
// The generator's code, built into this test.
#include "tools/make_assets/stand_in_music.cpp"

namespace {

// libvorbisfile reading from memory: the bare library decodes, as an independent reference.
struct MemoryRead {
    const std::vector<uint8_t>& bytes;
    size_t at;
};

ov_callbacks MemoryCallbacks() {
    ov_callbacks callbacks{};
    callbacks.read_func = [](void* out, size_t size, size_t count, void* source) -> size_t {
        auto* m = static_cast<MemoryRead*>(source);
        const size_t n = std::min(size * count, m->bytes.size() - m->at);
        std::memcpy(out, m->bytes.data() + m->at, n);
        m->at += n;
        return size ? n / size : 0;
    };
    callbacks.seek_func = [](void* source, ogg_int64_t offset, int whence) -> int {
        auto* m = static_cast<MemoryRead*>(source);
        const long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (long long)m->at
                                                                           : (long long)m->bytes.size();
        if (base + offset < 0 || base + offset > (long long)m->bytes.size()) return -1;
        m->at = size_t(base + offset);
        return 0;
    };
    callbacks.tell_func = [](void* source) -> long { return long(static_cast<MemoryRead*>(source)->at); };
    return callbacks;
}

// An Ogg Vorbis file decoded: mono at the music's rate, as long as the samples and close to them.
void CarriesTune(const std::vector<uint8_t>& ogg, const std::vector<int16_t>& samples) {
    OggVorbis_File file;
    MemoryRead source{ogg, 0};
    REQUIRE(ov_open_callbacks(&source, &file, nullptr, 0, MemoryCallbacks()) == 0);
    const vorbis_info* info = ov_info(&file, -1);
    CHECK(info->channels == 1);
    CHECK(info->rate == long(kStandInMusicRate));
    std::vector<int16_t> decoded;
    char buffer[8192];
    int section = 0;
    for (long got; (got = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &section)) > 0;) {
        const auto* pcm = reinterpret_cast<const int16_t*>(buffer);
        decoded.insert(decoded.end(), pcm, pcm + got / 2);
    }
    ov_clear(&file);
    const size_t count = decoded.size();
    CHECK(count == samples.size());
    // Lossy, but close: the error's energy is a small share of the tune's.
    double signal = 0, error = 0;
    for (size_t i = 0; i < std::min(count, samples.size()); ++i) {
        signal += double(samples[i]) * samples[i];
        error += (double(decoded[i]) - samples[i]) * (double(decoded[i]) - samples[i]);
    }
    CHECK(signal > 0);
    CHECK(error < signal * 0.1);
}

}  // namespace

TEST_CASE("committed music files are the native generator's Ogg Vorbis encodings, 2 to 5 seconds, carrying the tune") {
    const char* root = std::getenv("PUSHER_SOURCE_DIR");
    REQUIRE(root != nullptr);
    const std::vector<StandInMusic> music = MakeStandInMusic();
    REQUIRE(music.size() == 4);
    for (int k = 0; k < 4; ++k) {
        const std::string name = "Sound0" + std::to_string(k + 1) + ".ogg";
        CAPTURE(name);
        const StandInMusic& tune = music[size_t(k)];
        CHECK(tune.fileName == name);
        const double seconds = double(tune.samples.size()) / kStandInMusicRate;
        CHECK(seconds >= 2.0);
        CHECK(seconds <= 5.0);

        const std::vector<uint8_t> bytes = ReadFileBytes(std::string(root) + "/assets/image/sound/" + name);
        REQUIRE(!bytes.empty());
        const std::vector<uint8_t> encoded = EncodeStandInOgg(tune.samples);
        REQUIRE(!encoded.empty());
#ifndef _WIN32
        // The committed files come from the native generator. The encoder's floating-point analysis
        // differs between compilers and C libraries, so another build makes other (equally good) bytes:
        // there the decoded tune is compared instead.
        CHECK(bytes == encoded);
#endif
        CHECK(bytes.size() < 32 * 1024);

        CarriesTune(bytes, tune.samples);
        CarriesTune(encoded, tune.samples);
    }
}
