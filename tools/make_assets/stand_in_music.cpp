#include "tools/make_assets/stand_in_music.h"

#include "tools/make_assets/vorbis_encoder.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

constexpr double kTau = 6.283185307179586;

struct Tune {
    double root;           // Hz of the drone
    double beat;           // seconds a note
    int notes[8];          // semitones above the root
};
// Main music, coin drop, jackpot, roulette.
constexpr Tune kTunes[kStandInMusicCount] = {
    {220.0, 0.25, {0, 4, 7, 12, 7, 4, 0, 7}},
    {262.0, 0.125, {0, 7, 12, 7, 0, 7, 12, 16}},
    {196.0, 0.20, {0, 3, 7, 10, 12, 10, 7, 3}},
    {294.0, 0.1, {0, 2, 4, 7, 9, 7, 4, 2}},
};
constexpr double kSeconds = 8.0;   // a whole number of bars of every tune: the loop is seamless

}  // namespace

std::vector<int16_t> MakeStandInMusicSamples(int k) {
    const Tune& t = kTunes[k];
    const uint32_t n = uint32_t(kSeconds * kStandInMusicRate);
    std::vector<int16_t> v(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double s = double(i) / kStandInMusicRate;
        const int step = int(s / t.beat);
        const double inNote = s - step * t.beat;
        const double pitch = t.root * 2 * std::pow(2.0, t.notes[step % 8] / 12.0);
        const double envelope = std::exp(-6.0 * inNote / t.beat);
        const double value = 0.12 * std::sin(kTau * t.root * s) + 0.3 * envelope * std::sin(kTau * pitch * s);
        v[i] = int16_t(std::lround(value * 32767.0));
    }
    return v;
}

std::vector<uint8_t> EncodeStandInMusic(const std::vector<int16_t>& samples) {
    return EncodeOggVorbis(samples, 1, kStandInMusicRate, 0.0f);
}

bool WriteStandInMusic(const std::string& root) {
    const std::filesystem::path folder = std::filesystem::path(root) / "image" / "sound";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "make_assets: cannot create %s\n", folder.string().c_str());
        return false;
    }
    for (int k = 0; k < kStandInMusicCount; ++k) {
        const std::vector<uint8_t> bytes = EncodeStandInMusic(MakeStandInMusicSamples(k));
        char name[32];
        std::snprintf(name, sizeof name, "Sound%02d.ogg", k + 1);
        const std::string path = (folder / name).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const bool ok = !bytes.empty() && f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f && std::fclose(f) != 0) f = nullptr;
        if (!ok || !f) {
            std::fprintf(stderr, "make_assets: cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}
