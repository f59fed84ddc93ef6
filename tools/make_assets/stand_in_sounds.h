// The game's stand-in sound effects se01.wav to se13.wav: short 8-bit mono tones at
// 11025 Hz, each its own pitch and length, drawn with integer arithmetic only so every
// build writes the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kStandInSoundCount = 13;
inline constexpr uint32_t kStandInSoundRate = 11025;

struct StandInSound {
    std::string fileName;          // inside the folder image/SE
    std::vector<uint8_t> samples;  // unsigned 8-bit, 128 = silence
};

// Effect k (0 = se01): its length in milliseconds.
uint32_t StandInSoundMilliseconds(int k);
// Every effect, se01 first.
std::vector<StandInSound> MakeStandInSounds();
// A complete RIFF/WAVE file of the samples (PCM, mono, 8 bits, 11025 Hz).
std::vector<uint8_t> EncodeStandInWave(const std::vector<uint8_t>& samples);
// Writes every effect below root/image/SE, creating folders as needed. False (with a line
// on stderr) when a folder or file cannot be written.
bool WriteStandInSounds(const std::string& root);
