// vorbis_fixtures.h - Ogg Vorbis files encoded by the tests themselves (libvorbisenc), and
// the reference decode: vorbisfile driven directly over the bytes, no engine in between.
// Header-only, so the benchmarks use it too.
#pragma once

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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
    std::vector<uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, long(rate), quality) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1234);
    auto put = [&out](const ogg_page& page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) put(page);

    const size_t frames = samples.size() / size_t(channels);
    size_t at = 0;
    bool done = false;
    while (!done) {
        const size_t n = frames - at < 1024 ? frames - at : 1024;
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, int(n));
            for (size_t i = 0; i < n; ++i)
                for (int ch = 0; ch < channels; ++ch) buffer[ch][i] = samples[(at + i) * channels + ch] / 32768.0f;
            vorbis_analysis_wrote(&vd, int(n));
            at += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) {
                    put(page);
                    if (ogg_page_eos(&page)) done = true;
                }
            }
        }
        if (n == 0 && !done) {
            while (ogg_stream_flush(&os, &page)) put(page);
            done = true;
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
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
    const int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(c->at) : int64_t(c->bytes->size());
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
        if (got == OV_HOLE) continue;   // lost pages: what follows still decodes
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
