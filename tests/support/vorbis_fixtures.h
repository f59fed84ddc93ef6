// vorbis_fixtures.h - Ogg Vorbis files encoded by the tests themselves (libvorbisenc), and
// the reference decode: vorbisfile driven directly over the bytes, no engine in between.
// Header-only, so the benchmarks use it too.
#pragma once

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/make_assets/vorbis_encoder.h"

namespace vorbisfix {

// Signal: a deterministic signal of `frames` sample frames (a few tones and a little noise,
// so the encoder has real work), interleaved 16-bit. Encode: the signal at quality
// `quality` (-0.1 .. 1.0) as a complete Ogg Vorbis file. ReferenceDecode: the whole file
// decoded by vorbisfile alone to 16-bit little-endian PCM from sample frame `from` (empty
// when vorbisfile refuses the bytes). ReferenceFrames: vorbisfile's own total (-1 refused).


inline constexpr double kPi = 3.14159265358979323846;

inline std::vector<int16_t> Signal(uint32_t frames, int channels, uint32_t rate, uint32_t seed = 1) {
    std::vector<int16_t> v(size_t(frames) * channels);
    uint32_t x = seed * 2654435761u + 7;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        for (int ch = 0; ch < channels; ++ch) {
            x = x * 1664525u + 1013904223u;
            const double noise = (double(x >> 16) / 65536.0 - 0.5) * 0.02;
            const double tone = 0.3 * std::sin(2 * kPi * (220.0 + 110.0 * ch + seed) * t) +
                                0.15 * std::sin(2 * kPi * 1375.0 * t + seed);
            v[size_t(i) * channels + ch] = int16_t(std::lround((tone + noise) * 32767.0));
        }
    }
    return v;
}

inline std::vector<uint8_t> Encode(const std::vector<int16_t>& samples, int channels, uint32_t rate,
                                   float quality = 0.3f) {
    return EncodeOggVorbis(samples, channels, rate, quality);
}

namespace detail {

struct Cursor {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

inline size_t Read(void* p, size_t size, size_t n, void* s) {
    auto* c = static_cast<Cursor*>(s);
    const size_t want = size * n, left = c->bytes->size() - c->at;
    const size_t k = want < left ? want : left;
    std::memcpy(p, c->bytes->data() + c->at, k);
    c->at += k;
    return size ? k / size : 0;
}

inline int Seek(void* s, ogg_int64_t offset, int whence) {
    auto* c = static_cast<Cursor*>(s);
    const int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(c->at)
                                                       : int64_t(c->bytes->size());
    const int64_t to = base + offset;
    if (to < 0 || to > int64_t(c->bytes->size())) return -1;
    c->at = size_t(to);
    return 0;
}

inline long Tell(void* s) { return long(static_cast<Cursor*>(s)->at); }

inline bool Open(Cursor* cursor, OggVorbis_File* vf) {
    const ov_callbacks cb = {Read, Seek, nullptr, Tell};
    return ov_open_callbacks(cursor, vf, nullptr, 0, cb) == 0;
}

}  // namespace detail

inline std::vector<uint8_t> ReferenceDecode(const std::vector<uint8_t>& file, int64_t from = 0) {
    std::vector<uint8_t> out;
    detail::Cursor cursor{&file, 0};
    OggVorbis_File vf;
    if (!detail::Open(&cursor, &vf)) return out;
    if (from > 0) ov_pcm_seek(&vf, from);
    char buffer[4096];
    int link = 0;
    for (long got; (got = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &link)) != 0;) {
        if (got == OV_HOLE) continue;  // lost pages: what follows still decodes
        if (got < 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    ov_clear(&vf);
    return out;
}

// The whole file decoded front to back by vorbisfile opened without seeks (the way it
// reads a pipe): no bisection and no start position worked out from page granules.
inline std::vector<uint8_t> StreamedReferenceDecode(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> out;
    detail::Cursor cursor{&file, 0};
    OggVorbis_File vf;
    const ov_callbacks cb = {detail::Read, nullptr, nullptr, nullptr};
    if (ov_open_callbacks(&cursor, &vf, nullptr, 0, cb) != 0) return out;
    char buffer[4096];
    int link = 0;
    for (long got; (got = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &link)) != 0;) {
        if (got == OV_HOLE) continue;
        if (got < 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    ov_clear(&vf);
    return out;
}

inline int64_t ReferenceFrames(const std::vector<uint8_t>& file) {
    detail::Cursor cursor{&file, 0};
    OggVorbis_File vf;
    if (!detail::Open(&cursor, &vf)) return -1;
    const int64_t n = ov_pcm_total(&vf, -1);
    ov_clear(&vf);
    return n;
}


inline std::vector<uint8_t> Tone(double seconds, int channels, uint32_t rate, uint32_t seed = 1) {
    return Encode(Signal(uint32_t(seconds * rate), channels, rate, seed), channels, rate);
}

}  // namespace vorbisfix
