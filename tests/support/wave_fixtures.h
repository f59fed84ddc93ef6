// wave_fixtures.h - RIFF/WAVE bytes built by the tests themselves, chunk by chunk, so a
// test can lay out exactly the file it needs (odd chunks, short formats, lies in sizes).
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/sound/sound_converter.h"
#include "engine/sound/wave_file.h"
#include <string>
#include <vector>

using namespace pusher_engine;

namespace wavefix {

inline void PutU16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
inline void PutU32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
inline uint32_t GetU32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

struct Format {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint32_t avgBytes = 176400;
    uint16_t blockAlign = 4;
    uint16_t bits = 16;
};

// The format chunk's body: 16 bytes, or 18 with an extra-size field (and padding bytes
// up to `size` when larger).
inline std::vector<uint8_t> FormatBody(const Format& f, uint32_t size = 16) {
    std::vector<uint8_t> v;
    PutU16(v, f.tag);
    PutU16(v, f.channels);
    PutU32(v, f.rate);
    PutU32(v, f.avgBytes);
    PutU16(v, f.blockAlign);
    PutU16(v, f.bits);
    if (size >= 18) PutU16(v, uint16_t(size - 18));
    v.resize(size, 0);
    return v;
}

// WAVE headers that do not hold together, each with the reason its refusal logs.
struct BadHeader {
    const char* name;
    Format format;
    const char* reason;
};
inline std::vector<BadHeader> InconsistentHeaders() {
    auto with = [](auto change) {
        Format f;
        change(f);
        return f;
    };
    const char* channels = "チャンネル数は 1 か 2 でなければなりません";
    const char* bits = "ビット数は 8 か 16 でなければなりません";
    const char* align = "ブロックアラインがチャンネル数×ビット数÷8 と違います";
    const char* perSecond = "秒間バイト数がサンプリングレート×ブロックアラインと違います";
    const char* rate = "サンプリングレートが 100 から 200000 Hz の外です";
    return {
        {"a rate of millions", with([](Format& f) { f.rate = 4000000, f.avgBytes = 16000000; }), rate},
        {"a rate below the device's", with([](Format& f) { f.rate = 50, f.avgBytes = 200; }), rate},
        {"block align 3 for 16-bit stereo", with([](Format& f) { f.blockAlign = 3; }), align},
        {"block align 65535", with([](Format& f) { f.blockAlign = 65535; }), align},
        {"block align 0", with([](Format& f) { f.blockAlign = 0; }), align},
        {"24-bit samples", with([](Format& f) { f.bits = 24, f.blockAlign = 6, f.avgBytes = 264600; }), bits},
        {"4-bit samples", with([](Format& f) { f.bits = 4, f.blockAlign = 1, f.avgBytes = 44100; }), bits},
        {"65535 channels", with([](Format& f) { f.channels = 65535; }), channels},
        {"6 channels", with([](Format& f) { f.channels = 6, f.blockAlign = 12, f.avgBytes = 529200; }), channels},
        {"no channels", with([](Format& f) { f.channels = 0; }), channels},
        {"bytes a second twice the rate's", with([](Format& f) { f.avgBytes = 352800; }), perSecond},
        {"bytes a second 0", with([](Format& f) { f.avgBytes = 0; }), perSecond},
    };
}

// A RIFF file of the given chunks; the RIFF size field is the file's size - 8.
class Builder {
public:
    Builder() { bytes_ = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}; }
    // A chunk with its body padded to even length; `declared` overrides the size field.
    Builder& Chunk(const char id[4], const std::vector<uint8_t>& body, int64_t declared = -1, bool pad = true) {
        bytes_.insert(bytes_.end(), id, id + 4);
        PutU32(bytes_, declared >= 0 ? uint32_t(declared) : uint32_t(body.size()));
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        if (pad && (body.size() & 1)) bytes_.push_back(0);
        return *this;
    }
    Builder& Fmt(const Format& f, uint32_t size = 16) { return Chunk("fmt ", FormatBody(f, size)); }
    Builder& Data(const std::vector<uint8_t>& pcm, int64_t declared = -1) { return Chunk("data", pcm, declared, false); }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> v = bytes_;
        const uint32_t riff = uint32_t(v.size() - 8);
        std::memcpy(v.data() + 4, &riff, 4);  // little-endian hosts only (x86)
        return v;
    }

private:
    std::vector<uint8_t> bytes_;
};

// Bytes that differ from one position to the next (not a repeating short pattern), so a
// misplaced copy shows.
inline std::vector<uint8_t> Pcm(size_t bytes, uint32_t seed = 1) {
    std::vector<uint8_t> v(bytes);
    uint32_t x = seed * 2654435761u + 12345;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return v;
}

// A plain 16-bit stereo 44100 Hz PCM file of `bytes` data bytes.
inline std::vector<uint8_t> StereoWave(size_t bytes, uint32_t seed = 1) {
    return Builder().Fmt(Format{}).Data(Pcm(bytes, seed)).Bytes();
}

// A memory stream over the bytes whose reads are counted (reads), so a walk that spins or
// a converter that decodes too often shows.
class CountedMemStream {
public:
    explicit CountedMemStream(const std::vector<uint8_t>& bytes) {
        descriptor.functions = *GetMemStreamFunctions();
        descriptor.functions.read = Read;
        descriptor.handle = reinterpret_cast<uintptr_t>(OpenMemStream(bytes.data(), uint32_t(bytes.size())));
        reads = 0;
    }
    ~CountedMemStream() { CloseMemStream(descriptor.handle); }
    CountedMemStream(const CountedMemStream&) = delete;
    CountedMemStream& operator=(const CountedMemStream&) = delete;

    StreamDescriptor descriptor{};
    static inline int reads = 0;

private:
    static uint32_t Read(void* buffer, uint32_t size, uint32_t count, uintptr_t stream) {
        ++reads;
        return MemStreamRead(buffer, size, count, stream);
    }
};

// A converter set up over a file image in memory (the stream's reads counted from after
// the set-up), terminated with it.
struct Opened {
    std::vector<uint8_t> bytes;
    CountedMemStream stream;
    SoundConverter c{};
    int setup = -1;
    explicit Opened(std::vector<uint8_t> file) : bytes(std::move(file)), stream(bytes) {
        setup = SetupSoundConverter(&stream.descriptor, &c);
        CountedMemStream::reads = 0;
    }
    ~Opened() {
        if (setup == 0) TerminateSoundConverter(&c);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    // Up to n bytes of PCM from where the converter stands.
    std::vector<uint8_t> Read(uint32_t n) {
        std::vector<uint8_t> out(n);
        const int got = ConvertSoundToPcm(&c, out.data(), n);
        out.resize(got > 0 ? size_t(got) : 0);
        return out;
    }
};

}  // namespace wavefix
