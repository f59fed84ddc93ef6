// stand_in_music.cpp - the game's stand-in looping music as Ogg Vorbis.
#include "tools/make_assets/stand_in_music.h"

#include "tools/make_assets/asset_files.h"

#include "tools/make_assets/vorbis_encoder.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// Notes as tenths of a hertz: C4 to C6 of the equal scale, rounded.
enum Note : uint32_t {
    kRest = 0,
    C4 = 2616,
    D4 = 2937,
    E4 = 3296,
    F4 = 3492,
    G4 = 3920,
    A4 = 4400,
    B4 = 4939,
    C5 = 5233,
    D5 = 5873,
    E5 = 6593,
    F5 = 6985,
    G5 = 7840,
    A5 = 8800,
    C6 = 10465,
};

struct Tune {
    const char* fileName;
    uint32_t noteMilliseconds;
    std::vector<uint32_t> melody;  // each note also sounds an octave lower, softly
};

const Tune kTunes[kStandInMusicCount] = {
    // The main music: a calm arpeggio, 4 s.
    {"Sound01.ogg", 250, {C5, E5, G5, E5, F5, A5, C6, A5, G5, E5, C5, E5, D5, F5, B4, G4}},
    // The coin-drop event: quick and busy, 3 s.
    {"Sound02.ogg", 125, {C5, G5, C5, G5, D5, A5, D5, A5, E5, C6, E5, C6, G5, E5, D5, C5, C5, G5, C5, G5, D5, A5, D5, A5}},
    // The jackpot: a fanfare, 4.8 s.
    {"Sound03.ogg", 300, {G4, C5, E5, G5, kRest, E5, G5, kRest, C6, C6, A5, F5, G5, E5, C5, kRest}},
    // The roulette bonus: a ticking run, 2.4 s.
    {"Sound04.ogg", 100, {C5, kRest, D5, kRest, E5, kRest, F5, kRest, G5, kRest, A5, kRest, G5, kRest, F5, kRest, E5, kRest, D5, kRest, C5, kRest, G4, kRest}},
};

// -32768..32767 over one period of the 32-bit phase.
int32_t Triangle(uint32_t phase) {
    const int32_t p = int32_t(phase >> 16);  // 0..65535
    return p < 32768 ? p * 2 - 32768 : 98303 - p * 2;
}

std::vector<int16_t> Synthesise(const Tune& tune) {
    const uint32_t noteSamples = kStandInMusicRate * tune.noteMilliseconds / 1000;
    std::vector<int16_t> samples;
    samples.reserve(noteSamples * tune.melody.size());
    uint32_t high = 0, low = 0;
    for (uint32_t note : tune.melody) {
        // Phase steps of a 32-bit turn per sample, from tenths of a hertz.
        const uint32_t step = uint32_t((uint64_t(note) << 32) / (uint64_t(kStandInMusicRate) * 10));
        for (uint32_t i = 0; i < noteSamples; ++i) {
            // A quick attack, then a decay to half, ending before the next note.
            const int32_t attack = int32_t(i < 200 ? i : 200);
            const int32_t decay = 200 - int32_t(uint64_t(i) * 100 / noteSamples);
            const int32_t level = attack * decay / 200;  // 0..200
            const int32_t mixed = note == kRest ? 0 : (Triangle(high) * 3 + Triangle(low)) / 4;
            samples.push_back(int16_t(mixed * level / 200 / 3));
            high += step;
            low += step / 2;
        }
    }
    return samples;
}

}  // namespace

std::vector<StandInMusic> MakeStandInMusic() {
    std::vector<StandInMusic> music;
    for (const Tune& tune : kTunes) music.push_back({tune.fileName, Synthesise(tune)});
    return music;
}

std::vector<uint8_t> EncodeStandInOgg(const std::vector<int16_t>& samples) {
    return EncodeOggVorbis(samples, 1, kStandInMusicRate, 0.1f, 0x50555348, "stand-in music");
}

bool WriteStandInMusic(const std::string& root) {
    const std::filesystem::path folder = MakeAssetFolder(root, "sound");
    if (folder.empty()) return false;
    for (const StandInMusic& tune : MakeStandInMusic()) {
        const std::vector<uint8_t> bytes = EncodeStandInOgg(tune.samples);
        if (!WriteAssetFile(folder, tune.fileName, bytes.data(), bytes.size())) return false;
    }
    return true;
}
