// stand_in_sounds.cpp - the game's stand-in sound effects as 8-bit WAVE files.
#include "tools/make_assets/stand_in_sounds.h"

#include "tools/make_assets/asset_files.h"

#include <cstdio>
#include <filesystem>

namespace {

// Lengths: the suspense sound (se07) and the result fanfare (se08) are the ones the
// lottery waits for, so they last longest.
constexpr uint32_t kMilliseconds[kStandInSoundCount] = {150, 80, 400, 120, 500, 90, 1200,
                                                        1500, 250, 250, 120, 300, 200};

void PutU32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void PutU16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

// A triangle wave of the given pitch whose loudness falls linearly to nothing.
std::vector<uint8_t> Tone(uint32_t hertz, uint32_t milliseconds) {
    const uint32_t count = kStandInSoundRate * milliseconds / 1000;
    std::vector<uint8_t> samples(count);
    uint32_t phase = 0;  // 16.16 fraction of one period
    const uint32_t step = uint32_t((uint64_t(hertz) << 16) / kStandInSoundRate);
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t p = int32_t(phase & 0xFFFF);                        // 0..65535
        const int32_t tri = p < 32768 ? p * 2 - 32768 : 98303 - p * 2;    // -32768..32767
        const int32_t level = int32_t(int64_t(count - i) * 100 / count);  // 100 down to 1
        samples[i] = uint8_t(128 + tri * level / 100 / 300);              // peak about +-109
        phase += step;
    }
    return samples;
}

}  // namespace

uint32_t StandInSoundMilliseconds(int k) { return kMilliseconds[k]; }

std::vector<StandInSound> MakeStandInSounds() {
    std::vector<StandInSound> sounds;
    for (int k = 0; k < kStandInSoundCount; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "se%02d.wav", k + 1);
        sounds.push_back({name, Tone(330 + 55 * uint32_t(k), kMilliseconds[k])});
    }
    return sounds;
}

std::vector<uint8_t> EncodeStandInWave(const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
    PutU32(v, 0);  // the RIFF size, set at the end
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutU32(v, 16);
    PutU16(v, 1);  // PCM
    PutU16(v, 1);  // mono
    PutU32(v, kStandInSoundRate);
    PutU32(v, kStandInSoundRate);  // bytes a second
    PutU16(v, 1);                  // block align
    PutU16(v, 8);                  // bits
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    PutU32(v, uint32_t(samples.size()));
    v.insert(v.end(), samples.begin(), samples.end());
    if (samples.size() & 1) v.push_back(0);  // chunk bodies are padded to even length
    const uint32_t riff = uint32_t(v.size() - 8);
    for (int i = 0; i < 4; ++i) v[4 + i] = uint8_t(riff >> (8 * i));
    return v;
}

bool WriteStandInSounds(const std::string& root) {
    const std::filesystem::path folder = MakeAssetFolder(root, "SE");
    if (folder.empty()) return false;
    for (const StandInSound& s : MakeStandInSounds()) {
        const std::vector<uint8_t> bytes = EncodeStandInWave(s.samples);
        if (!WriteAssetFile(folder, s.fileName, bytes.data(), bytes.size())) return false;
    }
    return true;
}
