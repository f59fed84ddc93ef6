// The game's stand-in music Sound01.ogg to Sound04.ogg: short looping tunes (a few notes
// over a drone, each piece its own key and tempo), 22050 Hz mono, encoded with libvorbisenc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kStandInMusicCount = 4;
inline constexpr uint32_t kStandInMusicRate = 22050;

// Piece k (0 = Sound01) as 16-bit samples, and as a complete Ogg Vorbis file.
std::vector<int16_t> MakeStandInMusicSamples(int k);
std::vector<uint8_t> EncodeStandInMusic(const std::vector<int16_t>& samples);
// Writes every piece below root/image/sound, creating folders as needed. False (with a
// line on stderr) when a folder or file cannot be written.
bool WriteStandInMusic(const std::string& root);
