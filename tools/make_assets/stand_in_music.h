// The game's stand-in music Sound01.ogg to Sound04.ogg: short looping tunes of
// triangle-wave notes, synthesised with integer arithmetic (so the samples are
// exact) and encoded as mono Ogg Vorbis through libvorbisenc with a fixed
// stream serial number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kStandInMusicCount = 4;
inline constexpr uint32_t kStandInMusicRate = 22050;

struct StandInMusic {
    std::string fileName;          // inside the folder image/sound
    std::vector<int16_t> samples;  // mono
};

// Every tune: the main music, the coin-drop event, the jackpot, the roulette bonus.
std::vector<StandInMusic> MakeStandInMusic();
// The samples as an Ogg Vorbis file; empty when the encoder fails.
std::vector<uint8_t> EncodeStandInOgg(const std::vector<int16_t>& samples);
// Writes every tune below root/image/sound, creating folders as needed.
bool WriteStandInMusic(const std::string& root);
