// vorbis_fixtures.h - Ogg Vorbis files encoded by the tests themselves (libvorbisenc), and
// the reference decode: vorbisfile driven directly over the bytes, no engine in between.
#pragma once

#include <cstdint>
#include <vector>

namespace vorbisfix {

// A deterministic signal of `frames` sample frames (a few tones and a little noise, so the
// encoder has real work), interleaved 16-bit.
std::vector<int16_t> Signal(uint32_t frames, int channels, uint32_t rate, uint32_t seed = 1);

// The signal encoded at quality `quality` (-0.1 .. 1.0): a complete Ogg Vorbis file.
std::vector<uint8_t> Encode(const std::vector<int16_t>& samples, int channels, uint32_t rate, float quality = 0.3f);
inline std::vector<uint8_t> Tone(double seconds, int channels, uint32_t rate, uint32_t seed = 1) {
    return Encode(Signal(uint32_t(seconds * rate), channels, rate, seed), channels, rate);
}

// The whole file decoded by vorbisfile alone to 16-bit little-endian PCM, starting at
// sample frame `from`. Empty when vorbisfile refuses the bytes.
std::vector<uint8_t> ReferenceDecode(const std::vector<uint8_t>& file, int64_t from = 0);
// vorbisfile's own total of sample frames (-1 when refused).
int64_t ReferenceFrames(const std::vector<uint8_t>& file);

}  // namespace vorbisfix
