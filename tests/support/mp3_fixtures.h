// mp3_fixtures.h - MPEG audio frames built by the tests, and a stand-in audio compression
// manager whose output depends on how far each of its streams has converted (so a stream
// used twice shows), counting its opens and conversions.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

#include "engine/sound/acm_codec.h"
#include "support/wave_fixtures.h"

namespace mp3fix {

// ---------------------------------------------------------------- a stand-in manager
// Each whole source block of B bytes becomes 4 x B bytes of 16-bit stereo PCM: per source
// byte b at index k of the stream's own count, the bytes b, k, k >> 8, 0x5A.
struct FakeAcm {
    std::map<uintptr_t, uint32_t> converted;  // open streams: source bytes converted so far
    uintptr_t next = 1;
    int opened = 0, closed = 0, suggested = 0, conversions = 0;
};
inline FakeAcm g_acm;
inline uint32_t g_blockAlign = 1;  // the source format's block: the stand-in converts whole ones

inline const AcmCodec kFakeAcm = {
    [] { return 40u; },
    [](const void* source, WaveFormat* pcm) {
        const auto* f = static_cast<const uint8_t*>(source);
        ++g_acm.suggested;
        *pcm = WaveFormat{1, 2, wavefix::GetU32(f + 4), wavefix::GetU32(f + 4) * 4, 4, 16, 0};
        return 0;
    },
    [](const void*, const WaveFormat*, uintptr_t* stream) {
        *stream = g_acm.next++;
        g_acm.converted[*stream] = 0;
        ++g_acm.opened;
        return 0;
    },
    [](uintptr_t stream) {
        g_acm.converted.erase(stream);
        ++g_acm.closed;
    },
    [](uintptr_t, uint32_t bytes, int fromSource, uint32_t* out) {
        *out = fromSource ? bytes * 4 : bytes / 4;
        return 0;
    },
    [](uintptr_t stream, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room, int, uint32_t* used,
       uint32_t* produced) {
        ++g_acm.conversions;
        const uint32_t block = g_blockAlign;
        uint32_t take = n / block * block;
        if (take * 4 > room) take = room / 4 / block * block;
        uint32_t& k = g_acm.converted.at(stream);
        for (uint32_t i = 0; i < take; ++i, ++k) {
            dst[4 * i] = src[i];
            dst[4 * i + 1] = uint8_t(k);
            dst[4 * i + 2] = uint8_t(k >> 8);
            dst[4 * i + 3] = 0x5A;
        }
        *used = take;
        *produced = take * 4;
        return 0;
    },
};

struct UseFakeAcm {
    explicit UseFakeAcm(uint32_t blockAlign = 1) {
        g_acm = FakeAcm{};
        g_blockAlign = blockAlign;
        SetAcmCodec(&kFakeAcm);
    }
    ~UseFakeAcm() { SetAcmCodec(nullptr); }
    UseFakeAcm(const UseFakeAcm&) = delete;
    UseFakeAcm& operator=(const UseFakeAcm&) = delete;
};

// What the stand-in gives for source bytes [from, from + n) of a stream that started at 0.
inline std::vector<uint8_t> Expected(const std::vector<uint8_t>& source, uint32_t from, uint32_t n) {
    std::vector<uint8_t> v;
    for (uint32_t k = from; k < from + n; ++k) v.insert(v.end(), {source[k], uint8_t(k), uint8_t(k >> 8), 0x5A});
    return v;
}

// ---------------------------------------------------------------- MPEG audio files
// A frame: its header, then body bytes that never hold a sync.
inline std::vector<uint8_t> Frame(const uint8_t h[4], uint32_t length, uint32_t seed) {
    std::vector<uint8_t> v(h, h + 4);
    uint32_t x = seed * 2654435761u + 1;
    while (v.size() < length) {
        x = x * 1664525u + 1013904223u;
        v.push_back(uint8_t((x >> 24) & 0x7F));
    }
    return v;
}

inline const uint8_t kL3_128k_44100[4] = {0xFF, 0xFB, 0x90, 0x00};  // 417 bytes
inline const uint8_t kL3_320k_32000[4] = {0xFF, 0xFB, 0xE8, 0x00};  // 1440 bytes

inline std::vector<uint8_t> Frames(int n, const uint8_t h[4] = kL3_128k_44100, uint32_t length = 417) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) {
        const auto f = Frame(h, length, uint32_t(i));
        v.insert(v.end(), f.begin(), f.end());
    }
    return v;
}

// An encoder's info frame (MPEG-1 stereo, 320 kbit/s, 32000 Hz) giving delay and padding.
inline std::vector<uint8_t> InfoFrame(uint32_t delay, uint32_t padding) {
    std::vector<uint8_t> info = Frame(kL3_320k_32000, 1440, 99);
    std::memcpy(&info[36], "Info", 4);
    std::memcpy(&info[40], "\0\0\0\x0F", 4);
    std::memcpy(&info[156], "LAME3.100", 9);
    info[177] = uint8_t(delay >> 4);
    info[178] = uint8_t((delay & 0x0F) << 4 | padding >> 8);
    info[179] = uint8_t(padding);
    return info;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// MPEG audio as the data of a WAVE: a 30-byte MPEGLAYER3WAVEFORMAT of the given fields.
inline std::vector<uint8_t> Mp3Wave(const std::vector<uint8_t>& mp3, const wavefix::Format& f) {
    std::vector<uint8_t> format = wavefix::FormatBody(f, 30);
    const uint8_t extra[12] = {1, 0, 2, 0, 0, 0, 0xA1, 0x01, 1, 0, 0x71, 0x05};  // MPEG, no padding, 417, 1, 1393
    std::memcpy(&format[18], extra, 12);
    return wavefix::Builder().Chunk("fmt ", format).Data(mp3).Bytes();
}

// An IMA ADPCM format of the standard's layout: 4-bit codes after a 4-byte header a channel.
inline std::vector<uint8_t> ImaFormatBody(const wavefix::Format& f, int samplesPerBlock = -1) {
    std::vector<uint8_t> v = wavefix::FormatBody(f, 20);
    const uint32_t spb = samplesPerBlock >= 0 ? uint32_t(samplesPerBlock)
                                              : (f.blockAlign - 4u * f.channels) * 2 / f.channels + 1;
    v[18] = uint8_t(spb);
    v[19] = uint8_t(spb >> 8);
    return v;
}
inline wavefix::Format ImaFormat(uint16_t channels, uint32_t rate, uint16_t blockAlign) {
    wavefix::Format f;
    f.tag = 0x11;
    f.channels = channels;
    f.rate = rate;
    f.blockAlign = blockAlign;
    f.bits = 4;
    const uint32_t spb = (blockAlign - 4u * channels) * 2 / channels + 1;
    f.avgBytes = uint32_t(uint64_t(rate) * blockAlign / spb);
    return f;
}

}  // namespace mp3fix
