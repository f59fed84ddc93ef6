// Engine LZ: the format's worked examples, encoder round trips, damaged streams, the decoder
// against a plain byte-by-byte decoder, and the optimal levels against an exhaustive search.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file/engine_lz.h"
#include "testing/file/file_testing.h"
#include "support/engine_lz_reference.h"
#include "support/hostile_fixtures.h"

using namespace pusher_engine;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Stream(uint32_t decoded, uint8_t escape, const Bytes& codes) {
    Bytes s(9);
    uint32_t encoded = uint32_t(codes.size() + 9);
    for (int i = 0; i < 4; ++i) {
        s[i] = uint8_t(decoded >> (8 * i));
        s[4 + i] = uint8_t(encoded >> (8 * i));
    }
    s[8] = escape;
    s.insert(s.end(), codes.begin(), codes.end());
    return s;
}

// Decodes into a buffer of exactly the stated size; "<bad>" when rejected.
std::string Decode(const Bytes& stream, uint32_t room = 0xFFFFFFFF) {
    uint32_t size = DecodeEngineLz(stream.data(), uint32_t(stream.size()), nullptr, 0);
    if (size == kEngineLzError) return "<bad>";
    if (room == 0xFFFFFFFF) room = size;
    std::string out(room, '\0');
    uint32_t got = DecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(), room);
    if (got == kEngineLzError) return "<bad>";
    out.resize(got);
    return out;
}

Bytes Encode(const Bytes& data, int level = 0) {
    Bytes out(size_t(EngineLzBound(uint32_t(data.size()))));
    uint32_t size = EncodeEngineLz(data.data(), uint32_t(data.size()), out.data(), uint32_t(out.size()), level);
    REQUIRE(size != kEngineLzError);
    out.resize(size);
    return out;
}

uint32_t g_seed = 12345;
uint32_t Next() {
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

// Text-like data: words from a small vocabulary, so there are matches at every distance.
Bytes Words(size_t size) {
    static const char* words[] = {"coin ", "pusher ", "table ", "the ", "jackpot ", "roulette ", "\r\n", "lamp "};
    Bytes out;
    while (out.size() < size) {
        const char* w = words[Next() % 8];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

Bytes Noise(size_t size) {
    Bytes out(size);
    for (auto& b : out) b = uint8_t(Next());
    return out;
}

// Stand-ins of models and images: model text, vertex floats on a grid, raw pixels with flat
// areas and gradients, then some noise.
Bytes ModelsAndImages() {
    Bytes out;
    const char* words[] = {"Vertex ", "Face ", "Material ", "\"coin.bmp\" ", "1.000 ", "0.500 ", "-2.250 ", "\r\n"};
    while (out.size() < 100000) {
        const char* w = words[Next() % 8];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    for (int i = 0; i < 10000; ++i) {
        float v[3] = {float(i % 97) * 0.25f, float(i / 97) * 0.5f, float(Next() % 8)};
        const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
        out.insert(out.end(), p, p + sizeof v);
    }
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 512; ++x) {
            uint8_t px[4] = {uint8_t(x < 256 ? 30 : x / 2), uint8_t(y), uint8_t(y < 32 ? 200 : x ^ y), 255};
            out.insert(out.end(), px, px + 4);
        }
    Bytes noise = Noise(10000);
    out.insert(out.end(), noise.begin(), noise.end());
    return out;
}

// Noise of a long period (Noise's bytes repeat every 64 KB), one sequence for each seed.
Bytes LongNoise(size_t size, uint64_t seed) {
    Bytes out(size);
    uint64_t x = 0x9E3779B97F4A7C15ull * seed;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x >> 32);
    }
    return out;
}

// The byte value that occurs least often (the first such): the encoder's escape byte.
uint8_t RarestValue(const Bytes& data) {
    uint32_t counts[256] = {};
    for (uint8_t b : data) ++counts[b];
    return uint8_t(std::min_element(counts, counts + 256) - counts);
}

// Every byte value equally often, shuffled: the escape byte (the rarest) is as common as any.
Bytes EveryValueShuffled(int copies) {
    Bytes out;
    for (int r = 0; r < copies; ++r)
        for (int b = 0; b < 256; ++b) out.push_back(uint8_t(b));
    for (size_t i = out.size() - 1; i > 0; --i) std::swap(out[i], out[Next() % (i + 1)]);
    return out;
}

}  // namespace

TEST_CASE("the worked examples decode") {
    SUBCASE("literals") { CHECK(Decode(Stream(3, 0x41, {'a', 'b', 'c'})) == "abc"); }
    SUBCASE("an escaped escape byte is one literal") { CHECK(Decode(Stream(2, 'x', {'x', 'x', 'q'})) == "xq"); }
    SUBCASE("a code above the escape is reduced: seven copies of the byte before") {
        CHECK(Decode(Stream(8, 0x10, {'z', 0x10, 0x19, 0x00})) == "zzzzzzzz");
    }
    SUBCASE("the length extension and a two-byte distance") {
        // 300 literals, then a match of length 40 (bits 36: low 5 = 4, ext 1) at distance 300.
        Bytes codes;
        std::string expected;
        for (int i = 0; i < 300; ++i) {
            uint8_t b = uint8_t('A' + i % 26);
            codes.push_back(b);
            expected += char(b);
        }
        uint32_t bits = 40 - 4, field = 300 - 1;
        uint8_t code = uint8_t((bits & 31) << 3 | 4 | 1);  // ext, 2-byte distance
        codes.insert(codes.end(), {0x01, uint8_t(code + (code >= 1)), uint8_t(bits >> 5), uint8_t(field),
                                   uint8_t(field >> 8)});
        expected += expected.substr(0, 40);
        CHECK(Decode(Stream(340, 0x01, codes)) == expected);
    }
    SUBCASE("a null destination gives the size without reading the codes") {
        Bytes s = Stream(1000, 0, {0, 0xFF});  // codes that would be rejected
        CHECK(DecodeEngineLz(s.data(), uint32_t(s.size()), nullptr, 0) == 1000);
    }
    SUBCASE("no codes") { CHECK(Decode(Stream(0, 7, {})) == ""); }
}

TEST_CASE("damaged streams are rejected, never read or written outside their buffers") {
    struct Case {
        const char* what;
        Bytes stream;
        uint32_t room;
    };
    Bytes header8 = Stream(3, 0, {'a', 'b', 'c'});
    header8.resize(8);
    Bytes encodedTooBig = Stream(3, 0, {'a', 'b', 'c'});
    encodedTooBig[4] = 13;
    Bytes encodedBelowHeader = Stream(0, 0, {});
    encodedBelowHeader[4] = 5;
    const Case cases[] = {
        {"shorter than the header", header8, 3},
        {"encoded size beyond the source", encodedTooBig, 3},
        {"encoded size below 9", encodedBelowHeader, 0},
        {"destination smaller than the decoded size", Stream(3, 0, {'a', 'b', 'c'}), 2},
        {"more literals than the decoded size", Stream(2, 0, {'a', 'b', 'c'}), 2},
        {"fewer bytes than the decoded size", Stream(4, 0, {'a', 'b', 'c'}), 4},
        {"escape at the end of the input", Stream(2, 0, {'a', 0}), 2},
        {"escaped escape past the output", Stream(1, 0, {'a', 0, 0}), 1},
        {"match before the start of the output", Stream(5, 0, {'a', 0, 0x01, 0x01}), 5},
        {"match at distance 1 with nothing written", Stream(4, 0, {0, 0x01, 0x00}), 4},
        {"match longer than the room left", Stream(5, 0, {'a', 0, 0x09, 0x00}), 5},
        {"distance field cut off", Stream(9, 0, {'a', 0, 0x02, 0x00}), 9},
        {"length extension cut off", Stream(40, 0, {'a', 0, 0x05}), 40},
        {"distance size code 3", Stream(5, 0, {'a', 0, 0x04, 0, 0, 0, 0}), 5},
        {"more output than the codes could ever give", Stream(3000, 0, {'a'}), 3000},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        Bytes out(c.room + 1, 0xEE);  // one guard byte
        uint32_t got = DecodeEngineLz(c.stream.data(), uint32_t(c.stream.size()), out.data(), c.room);
        CHECK(got == kEngineLzError);
        CHECK(out[c.room] == 0xEE);
    }
    CHECK(DecodeEngineLz(nullptr, 100, nullptr, 0) == kEngineLzError);
    // A header claiming more than its codes can give is refused before any buffer is sized.
    Bytes boast = Stream(0x7FFFFFFF, 0, {'a', 'b'});
    CHECK(DecodeEngineLz(boast.data(), uint32_t(boast.size()), nullptr, 0) == kEngineLzError);
}

TEST_CASE("every cut and every flipped byte of a real stream is handled") {
    Bytes data = Words(3000);
    Bytes stream = Encode(data);
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        Bytes part(stream.begin(), stream.begin() + cut);
        Bytes out(data.size());
        CHECK(DecodeEngineLz(part.data(), uint32_t(part.size()), out.data(), uint32_t(out.size())) == kEngineLzError);
    }
    for (size_t i = 9; i < stream.size(); i += 7) {
        Bytes bad = stream;
        bad[i] ^= 0x5A;
        Bytes out(data.size());
        uint32_t got = DecodeEngineLz(bad.data(), uint32_t(bad.size()), out.data(), uint32_t(out.size()));
        CHECK((got == kEngineLzError || got == data.size()));
    }
}

// Text with one otherwise absent byte (0x01) put at every offset from 1 to 40 after the last,
// so that it is the rarest byte, the escape, and ends literal runs of every length.
Bytes WithRareByte(Bytes text) {
    for (size_t at = 0, gap = 1; at + gap < text.size(); at += gap, gap = gap % 40 + 1) text[at + gap] = 0x01;
    for (int b = 0; b < 256; ++b)
        if (b != 0x01) text.insert(text.end(), 40, uint8_t(b));  // every other value more often
    return text;
}

TEST_CASE("literal runs of every length between escape codes decode at every offset") {
    // Runs of 0 to 40 literals, each followed by an escaped escape byte, behind a lead of 0
    // to 16 bytes, so that the escapes fall at every place of a wide scan and the last run
    // ends at the very end of both buffers.
    for (int lead = 0; lead <= 16; ++lead) {
        CAPTURE(lead);
        Bytes codes, want;
        for (int i = 0; i < lead; ++i) {
            codes.push_back(uint8_t('A' + i));
            want.push_back(uint8_t('A' + i));
        }
        for (int run = 0; run <= 40; ++run) {
            for (int i = 0; i < run; ++i) {
                codes.push_back(uint8_t('a' + i % 26));
                want.push_back(uint8_t('a' + i % 26));
            }
            codes.insert(codes.end(), {0xE5, 0xE5});
            want.push_back(0xE5);
        }
        for (int i = 0; i < 23; ++i) {  // a final run without an escape after it
            codes.push_back(uint8_t('0' + i % 10));
            want.push_back(uint8_t('0' + i % 10));
        }
        std::string got = Decode(Stream(uint32_t(want.size()), 0xE5, codes));
        CHECK(Bytes(got.begin(), got.end()) == want);
        // One byte of room short: refused, nothing written past the room.
        CHECK(Decode(Stream(uint32_t(want.size()), 0xE5, codes), uint32_t(want.size() - 1)) == "<bad>");
    }
    SUBCASE("a stream of nothing but escaped escape bytes") {
        Bytes codes(2 * 1000, 0x7B);
        CHECK(Decode(Stream(1000, 0x7B, codes)) == std::string(1000, char(0x7B)));
    }
}

TEST_CASE("escape bytes inside codes are not taken for codes") {
    // Codes whose length extension or distance bytes equal the escape byte, and escaped
    // escape bytes, between literal runs of 0 to 3 bytes, behind a lead of 0 to 70 literals,
    // so that such bytes fall at every place of a 64-byte scan, across its ends as well.
    const uint8_t escape = 0x05;
    struct Match {
        uint32_t length;
        Bytes field;  // the distance field, little-endian (wider than it need be is valid)
    };
    const Match matches[] = {
        {7, {escape}},                 // distance 6
        {9, {escape, 0x00}},           // distance 6 in two bytes
        {12, {escape, escape}},        // distance 0x0506
        {5, {escape, escape, 0x00}},   // distance 0x0506 in three bytes
        {30, {0x00, escape, 0x00}},    // distance 0x0501
        {4 + (5 << 5) + 3, {escape}},  // extension byte equal to the escape
        {4 + (5 << 5) + 31, {0x10, escape}},
    };
    for (uint32_t lead = 0; lead <= 70; ++lead) {
        CAPTURE(lead);
        Bytes codes, want;
        auto literal = [&](uint8_t b) {
            codes.push_back(b);
            if (b == escape) codes.push_back(escape);
            want.push_back(b);
        };
        for (uint32_t i = 0; i < 0x600 + lead; ++i) literal(uint8_t(0x20 + (i * 7 + i / 13) % 0x50));
        for (int round = 0; round < 12; ++round)
            for (const Match& m : matches) {
                const uint32_t bits = m.length - 4;
                const uint32_t code = (bits & 31) << 3 | (bits >= 32 ? 4u : 0u) | uint32_t(m.field.size() - 1);
                codes.push_back(escape);
                codes.push_back(uint8_t(code >= escape ? code + 1 : code));
                if (bits >= 32) codes.push_back(uint8_t(bits >> 5));
                codes.insert(codes.end(), m.field.begin(), m.field.end());
                uint32_t distance = 0;
                for (size_t i = 0; i < m.field.size(); ++i) distance |= uint32_t(m.field[i]) << (8 * i);
                distance += 1;
                for (uint32_t i = 0; i < m.length; ++i) want.push_back(want[want.size() - distance]);
                for (int i = 0; i < round % 4; ++i) literal(uint8_t(0x61 + i));
                literal(escape);
            }
        for (int i = 0; i < 9; ++i) literal(uint8_t(0x30 + i));
        const Bytes stream = Stream(uint32_t(want.size()), escape, codes);
        for (const auto decode : {DecodeEngineLz, DecodeEngineLzWordsForTest}) {
            Bytes got(want.size() + 16, 0xEE);
            REQUIRE(decode(stream.data(), uint32_t(stream.size()), got.data(), uint32_t(want.size())) == want.size());
            CHECK(std::equal(want.begin(), want.end(), got.begin()));
            CHECK(std::all_of(got.begin() + std::ptrdiff_t(want.size()), got.end(), [](uint8_t b) { return b == 0xEE; }));
        }
    }
}

TEST_CASE("matches at every distance length and overlap copy exactly") {
    // A 40-byte pattern, then for each distance 1 to 40 a match of every length 4 to 70
    // copying from that far back: overlapping copies of every period. The pattern's last
    // few bytes may follow an escaped escape byte (a short literal run before the match), and
    // literals after the match leave the fast loops room to decode it too.
    const uint8_t escape = 0x00;
    for (uint32_t run : {0u, 1u, 3u, 8u})
        for (uint32_t after : {0u, 160u})
            for (uint32_t distance = 1; distance <= 40; ++distance)
                for (uint32_t length = 4; length <= 70; ++length) {
                    Bytes codes, want;
                    for (uint32_t i = 0; i < 40; ++i) {
                        const uint8_t b = run && i == 39 - run ? escape : uint8_t(0x20 + i);
                        if (b == escape) codes.push_back(escape);
                        codes.push_back(b);
                        want.push_back(b);
                    }
                    const uint32_t bits = length - 4;
                    codes.push_back(escape);
                    codes.push_back(uint8_t(((bits & 31) << 3 | (bits >= 32 ? 4 : 0)) + 1));  // one distance byte, above the escape
                    if (bits >= 32) codes.push_back(uint8_t(bits >> 5));
                    codes.push_back(uint8_t(distance - 1));
                    for (uint32_t i = 0; i < length; ++i) want.push_back(want[want.size() - distance]);
                    for (uint32_t i = 0; i < after; ++i) {
                        codes.push_back(uint8_t(0x80 + i % 64));
                        want.push_back(uint8_t(0x80 + i % 64));
                    }
                    const Bytes stream = Stream(uint32_t(want.size()), escape, codes);
                    for (const auto decode : {DecodeEngineLz, DecodeEngineLzWordsForTest}) {
                        CAPTURE(run);
                        CAPTURE(after);
                        CAPTURE(distance);
                        CAPTURE(length);
                        Bytes got(want.size());
                        REQUIRE(decode(stream.data(), uint32_t(stream.size()), got.data(), uint32_t(got.size())) == want.size());
                        REQUIRE(got == want);
                    }
                }
}

TEST_CASE("16 MB distances: the farthest match decodes, one further is refused, the encoder uses it") {
    const uint32_t kFar = kEngineLzMaxDistance;  // 16,777,216
    SUBCASE("decoder") {
        Bytes codes(kFar, 'q');
        codes[0] = 'w';
        for (uint8_t b : {0x00, 0x03, 0xFF, 0xFF, 0xFF}) codes.push_back(b);  // escape, length 4, 3-byte field 0xFFFFFF (code 2, above the escape)
        std::string got = Decode(Stream(kFar + 4, 0x00, codes));
        REQUIRE(got.size() == kFar + 4);
        CHECK(got.substr(kFar) == "wqqq");
        // The same code one byte earlier in the output reaches before its start.
        Bytes shorter(codes.begin() + 1, codes.end());
        CHECK(Decode(Stream(kFar + 3, 0x00, shorter)) == "<bad>");
    }
    SUBCASE("encoder") {
        // A 4 KB block of noise that recurs exactly 16 MB later, with one repeated byte
        // between (whose positions all share one hash chain, so that the block's chains hold
        // only the block): found, the repeat saves about 4 KB; a different block in its place
        // does not.
        Bytes data(kFar + 4096, 'A'), withoutRepeat;
        uint64_t x = 0x9E3779B97F4A7C15ull;
        auto noise = [&x] {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return uint8_t(x >> 32);
        };
        for (size_t i = 0; i < 4096; ++i) data[i] = noise();
        withoutRepeat = data;
        for (size_t i = 0; i < 4096; ++i) {
            data[kFar + i] = data[i];
            withoutRepeat[kFar + i] = noise();
        }
        for (int level : {1, 9}) {  // the chains and the optimal levels' trees
            CAPTURE(level);
            const Bytes stream = Encode(data, level);
            Bytes out(data.size());
            REQUIRE(DecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size())) == data.size());
            CHECK(out == data);
            CHECK(stream.size() + 4000 < Encode(withoutRepeat, level).size());
        }
    }
    SUBCASE("encoder: a hash chain that runs on past the farthest distance is cut there") {
        // A 4 KB block of noise at 0 recurs one byte beyond the farthest distance; its first
        // 16 bytes also stand half way, so the recurrence's chain leads to the half-way copy
        // (near enough) and from it to the block at 0 (near enough to the half-way copy, not
        // to the recurrence). The block at 0 must not be taken: its distance does not fit.
        Bytes data(kFar + 1 + 4096 + 64, 'A');
        uint64_t x = 0x2545F4914F6CDD1Dull;
        for (size_t i = 0; i < 4096; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            data[i] = uint8_t(x >> 32);
        }
        std::copy(data.begin(), data.begin() + 16, data.begin() + kFar / 2);
        std::copy(data.begin(), data.begin() + 4096, data.begin() + kFar + 1);
        for (int level : {0, 1, 6}) {  // the hash-chain levels
            CAPTURE(level);
            const Bytes stream = Encode(data, level);
            Bytes out(data.size());
            REQUIRE(DecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size())) == data.size());
            CHECK(out == data);
        }
    }
    SUBCASE("encoder on an input past 16 MB: no match from further back than that") {
        // An 8 KB block of noise at the start, its first 20 bytes 8 MB later (a match shorter
        // than level 1's nice length, so the chain goes on past it) and the whole block again
        // 20 MB in: the chain from there reaches the start only over more than 16 MB, which no
        // code can state. The stream must still decode to the input, at every chain level.
        Bytes data(kFar + (8u << 20), 'A');
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < 8192; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            data[i] = uint8_t(x >> 32);
        }
        std::copy(data.begin(), data.begin() + 20, data.begin() + (8u << 20));
        std::copy(data.begin(), data.begin() + 8192, data.begin() + kFar + (4u << 20));
        for (int level : {1, 0}) {
            CAPTURE(level);
            const Bytes stream = Encode(data, level);
            Bytes out(data.size());
            REQUIRE(DecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size())) == data.size());
            CHECK(out == data);
        }
    }
}

TEST_CASE("encoder round trips") {
    struct Case {
        const char* what;
        Bytes data;
    };
    Bytes all256;
    for (int r = 0; r < 40; ++r)
        for (int b = 0; b < 256; ++b) all256.push_back(uint8_t(b));
    Bytes longRepeat(50000, 'r');
    Bytes farMatch = Noise(70000);  // a block repeated beyond 65536 bytes: 3-byte distances
    Bytes head(farMatch.begin(), farMatch.begin() + 2000);
    farMatch.insert(farMatch.end(), head.begin(), head.end());
    Bytes mixed = Words(20000);
    Bytes noise = Noise(5000);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {'x'}},
        {"three bytes", {1, 2, 3}},
        {"every byte value (the escape byte occurs)", all256},
        {"one byte repeated past the longest match", longRepeat},
        {"text", Words(100000)},
        {"noise", Noise(10000)},
        {"a repeat beyond 64 KB", farMatch},
        {"text then noise", mixed},
        {"models and images", ModelsAndImages()},
        {"every byte value equally often, shuffled", EveryValueShuffled(64)},
        {"text with the escape byte in every run", WithRareByte(Words(30000))},
    };
    for (const Case& c : cases) {
        for (int level : {1, 0, 8, 9}) {
            CAPTURE(c.what);
            CAPTURE(level);
            Bytes stream = Encode(c.data, level);
            Bytes out(c.data.size() + 1);
            uint32_t got = DecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(c.data.size()));
            REQUIRE(got == c.data.size());
            out.resize(got);
            CHECK(out == c.data);
        }
    }
}

TEST_CASE("every level round trips around the sizes where the encoder's tables change") {
    // 64 KB: the chains' window, beyond which a table of farther positions serves; 1 MB and
    // a little more: that table's first growth; levels 8 and 9 up to a little past 64 KB.
    // Each input is noise with long literal runs (where the search skips and the far table
    // is thinned), repeats of its own blocks near and far, and text.
    auto mixture = [](size_t size) {
        Bytes out = LongNoise(size, size);
        for (size_t at = 40000; at + 3000 < size; at += 50000) {
            const size_t from = at > 200000 ? at - 200000 + 17 : at / 3;
            std::copy(out.begin() + long(from), out.begin() + long(from + 2500), out.begin() + long(at));
            const Bytes text = Words(400);
            std::copy(text.begin(), text.end(), out.begin() + long(at + 2500));
        }
        return out;
    };
    struct Case {
        const char* what;
        Bytes (*make)(size_t);
    };
    const Case kinds[] = {
        {"noise with repeats and text", +mixture},
        {"text", [](size_t size) { return Words(size); }},
        {"models and images", [](size_t size) {
             Bytes out;
             while (out.size() < size) {
                 const Bytes part = ModelsAndImages();
                 out.insert(out.end(), part.begin(), part.end());
             }
             out.resize(size);
             return out;
         }},
    };
    const size_t sizes[] = {65535, 65536, 65537, 70001, 1u << 20, (1u << 20) + 1024};
    for (const Case& kind : kinds) {
        for (size_t size : sizes) {
            const Bytes data = kind.make(size);
            for (int level = 0; level <= 9; ++level) {
                if (level >= 8 && size > 70001) continue;  // the optimal parse is slow under the sanitizers
                CAPTURE(kind.what);
                CAPTURE(size);
                CAPTURE(level);
                const Bytes stream = Encode(data, level);
                Bytes out(data.size());
                REQUIRE(ReferenceDecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(),
                                                uint32_t(out.size())) == data.size());
                CHECK(out == data);
            }
        }
    }
}

TEST_CASE("every level gives the same stream whatever inputs, of other sizes, were encoded before") {
    // The tables are kept from call to call and sized by each input: entries an earlier
    // call left, in a larger or a smaller table, must change nothing.
    // Noise in which blocks recur near and far: the earlier inputs are the same bytes, cut
    // shorter or longer, so that what they left would point at bytes alike.
    Bytes data = LongNoise(300000, 9);
    for (size_t at = 5000; at + 3000 < data.size(); at += 23000)
        std::copy(data.begin() + long(at / 2), data.begin() + long(at / 2 + 3000), data.begin() + long(at));
    const size_t sizes[] = {70000, 300000};
    const size_t before[] = {1000, 70000, 300000};
    for (size_t size : sizes) {
        const Bytes input(data.begin(), data.begin() + long(size));
        for (int level = 0; level <= 9; ++level) {
            CAPTURE(size);
            CAPTURE(level);
            const Bytes first = Encode(input, level);
            for (size_t other : before) {
                CAPTURE(other);
                Encode(Bytes(data.begin() + 1, data.begin() + long(other)), level);
                CHECK(Encode(input, level) == first);
            }
        }
    }
}

TEST_CASE("a far copy of data that does not compress is found at every greedy level, after any run of literals") {
    // Noise, then other noise, then a copy of the first block: the copy lies beyond the
    // chains' reach after a literal run of the given length, where the search skips and the
    // far table holds few of the source's positions. Found, it costs one match code of at
    // most 6 bytes for every longest match (8195 bytes) it takes; missed, its bytes again.
    struct Case {
        size_t block, between;
    };
    const Case cases[] = {{3000, 70000}, {300000, 1000}, {20000, 400000}, {600, 100000}};
    for (const Case& c : cases) {
        Bytes data = LongNoise(c.block + c.between, 3);
        data.insert(data.end(), data.begin(), data.begin() + long(c.block));
        const uint8_t escape = RarestValue(data);
        size_t literals = 9;
        for (size_t i = 0; i < c.block + c.between; ++i) literals += data[i] == escape ? 2 : 1;
        for (int level = 0; level <= 7; ++level) {
            CAPTURE(c.block);
            CAPTURE(c.between);
            CAPTURE(level);
            const Bytes stream = Encode(data, level);
            CHECK(stream.size() <= literals + 6 * (c.block / kEngineLzMaxMatch + 1));
            Bytes out(data.size());
            REQUIRE(DecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size())) == data.size());
            CHECK(out == data);
        }
    }
}

TEST_CASE("the encoder finds matches") {
    Bytes text = Words(100000);
    CHECK(Encode(text).size() < text.size() / 3);
    Bytes repeat(50000, 'r');
    CHECK(Encode(repeat).size() < 50);
    Bytes noise = Noise(10000);  // incompressible: little more than the input
    CHECK(Encode(noise).size() < noise.size() + noise.size() / 64 + 16);

    SUBCASE("a destination too small is refused") {
        Bytes out(20);
        CHECK(EncodeEngineLz(noise.data(), uint32_t(noise.size()), out.data(), uint32_t(out.size())) == kEngineLzError);
    }
}

TEST_CASE("the default level on inputs past 1 MB: round trips, and the same stream whatever came before") {
    // Past 1 MB the default level searches near chains and a table of earlier positions.
    struct Case {
        const char* what;
        Bytes data;
    };
    // Noise blocks, each repeated from 100 KB to 1 MB back from sources at odd and even
    // places, with text between: matches beyond the chains' reach, found inside and extended.
    Bytes farRepeats;
    for (int block = 0; block < 24; ++block) {
        Bytes fresh = LongNoise(40000 + 7 * block, uint64_t(block) + 1), text = Words(20000 + block);
        farRepeats.insert(farRepeats.end(), fresh.begin(), fresh.end());
        farRepeats.insert(farRepeats.end(), text.begin(), text.end());
        if (block >= 2) {
            const size_t from = size_t(block) * 997 + (block % 2), length = 300 + size_t(block) * 211;
            const Bytes copy(farRepeats.begin() + long(from), farRepeats.begin() + long(from + length));
            farRepeats.insert(farRepeats.end(), copy.begin(), copy.end());
        }
    }
    Bytes models;
    while (models.size() < (1500u << 10)) {
        const Bytes part = ModelsAndImages();
        models.insert(models.end(), part.begin(), part.end());
    }
    const Case cases[] = {
        {"text", Words(1300u << 10)},
        {"noise with far repeats", farRepeats},
        {"models and images, repeated", models},
        {"one byte repeated", Bytes(3u << 20, 'r')},
        {"every byte value equally often, shuffled", EveryValueShuffled(5000)},
        {"text with the escape byte in every run", WithRareByte(Words(1100u << 10))},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        REQUIRE(c.data.size() > (1u << 20));
        const Bytes stream = Encode(c.data);
        Bytes out(c.data.size());
        REQUIRE(ReferenceDecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size())) ==
                c.data.size());
        CHECK(out == c.data);
        // The tables an earlier call left (here a different input's) change nothing.
        Encode(Words(1200u << 10));
        CHECK(Encode(c.data) == stream);
    }
    // 3 MB of one byte: a literal, then longest matches at distance 1 (4 bytes each: escape,
    // code, length byte, distance byte), 384 of them, the last 7042 bytes long.
    CHECK(Encode(Bytes(3u << 20, 'r')).size() == 9 + 1 + 384 * 4);
}

TEST_CASE("the default level past 1 MB takes a repeat beyond the chains' reach from its first byte") {
    // 1.2 MB of noise (no repeat of 6 bytes or more by chance) in which a 4 KB block recurs,
    // 100 KB or 600 KB after its source, which starts at an odd or an even place. The best
    // stream is every other byte a literal (two bytes for the escape, the rarest value) and
    // the block one match of 6 bytes (escape, code, length byte, 3 distance bytes). The byte
    // before the copy and the one after it differ from those around the source.
    struct Case {
        size_t source, copy;
    };
    const Case cases[] = {{1001, 101001}, {1000, 101000}, {5001, 605000}, {70000, 670003}};
    for (const Case& c : cases) {
        CAPTURE(c.source);
        CAPTURE(c.copy);
        constexpr size_t kBlock = 4096;
        Bytes data = LongNoise(1200u << 10, 1);
        std::copy(data.begin() + long(c.source), data.begin() + long(c.source + kBlock), data.begin() + long(c.copy));
        data[c.copy - 1] = uint8_t(data[c.source - 1] ^ 0x55);
        data[c.copy + kBlock] = uint8_t(data[c.source + kBlock] ^ 0x55);
        const uint8_t escape = RarestValue(data);
        size_t expected = 9 + 6;
        for (size_t i = 0; i < data.size(); ++i)
            if (i < c.copy || i >= c.copy + kBlock) expected += data[i] == escape ? 2 : 1;
        const Bytes stream = Encode(data);
        CHECK(stream[8] == escape);
        CHECK(stream.size() == expected);
        Bytes out(data.size());
        REQUIRE(ReferenceDecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size())) ==
                data.size());
        CHECK(out == data);
    }
}

TEST_CASE("the default level past 1 MB finds a repeat of a block that was itself a long match") {
    // 1.2 MB of noise in which a 4 KB block at 1000 recurs 29 KB later, within the chains'
    // reach (one match of 5 bytes: escape, code, length byte, 2 distance bytes), and a part
    // of it recurs again about 870 KB later, beyond it. A part from the block's middle is one
    // more match of 6 bytes (3 distance bytes), whichever copy it is taken from. A part
    // running on past the copy's end (its last 1000 bytes and the 1000 after it) is one
    // match from the copy, or two: the first half from the block's first place, the rest
    // from the bytes after the copy. The bytes around every copy differ from those around
    // its source.
    struct Case {
        const char* what;
        size_t from, length;
        size_t most;  // the matches' bytes at most
    };
    const Case cases[] = {
        {"a part from the middle", 2000, 2000, 11},
        {"a part running past the copy's end", 30000 + 3096, 2000, 17},
    };
    constexpr size_t kSource = 1000, kCopy = 30000, kBlock = 4096, kAgain = 900000;
    for (const Case& c : cases) {
        CAPTURE(c.what);
        Bytes data = LongNoise(1200u << 10, 1);
        std::copy(data.begin() + long(kSource), data.begin() + long(kSource + kBlock), data.begin() + long(kCopy));
        data[kCopy - 1] = uint8_t(data[kSource - 1] ^ 0x55);
        data[kCopy + kBlock] = uint8_t(data[kSource + kBlock] ^ 0x55);
        std::copy(data.begin() + long(c.from), data.begin() + long(c.from + c.length), data.begin() + long(kAgain));
        data[kAgain - 1] = uint8_t(data[c.from - 1] ^ 0x55);
        data[kAgain + c.length] = uint8_t(data[c.from + c.length] ^ 0x55);
        const uint8_t escape = RarestValue(data);
        size_t literals = 9;
        for (size_t i = 0; i < data.size(); ++i) {
            const bool copied = (i >= kCopy && i < kCopy + kBlock) || (i >= kAgain && i < kAgain + c.length);
            if (!copied) literals += data[i] == escape ? 2 : 1;
        }
        const Bytes stream = Encode(data);
        CHECK(stream.size() >= literals + 11);
        CHECK(stream.size() <= literals + c.most);
        Bytes out(data.size());
        REQUIRE(ReferenceDecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size())) ==
                data.size());
        CHECK(out == data);
    }
}

TEST_CASE("the default level takes only matches that save at least 3 bytes; the other levels any that saves one") {
    // 100 distinct bytes, a copy of the first `length` of them 100 bytes back (one match code
    // of 3 bytes: escape, code, one distance byte), then 20 more distinct bytes. No byte value
    // occurs twice otherwise and some never occur, so the escape is never a literal: the stream
    // is the header plus one byte per literal, less (length - 3) when the match is taken.
    struct Case {
        int level;
        uint32_t length;
        bool taken;
    };
    const Case cases[] = {
        {0, 4, false},
        {0, 5, false},
        {0, 6, true},
        {0, 7, true},
        {6, 4, true},
        {6, 5, true},
        {1, 4, true},
        {9, 4, true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.level);
        CAPTURE(c.length);
        Bytes data;
        for (int i = 0; i < 100; ++i) data.push_back(uint8_t(i));
        for (uint32_t i = 0; i < c.length; ++i) data.push_back(uint8_t(i));
        for (int i = 0; i < 20; ++i) data.push_back(uint8_t(150 + i));
        const Bytes stream = Encode(data, c.level);
        const size_t literalsOnly = 9 + data.size();
        CHECK(stream.size() == (c.taken ? literalsOnly - (c.length - 3) : literalsOnly));
        Bytes out(data.size());
        REQUIRE(DecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size())) == data.size());
        CHECK(out == data);
    }
}

TEST_CASE("a match is priced with the escape bytes it covers, and only those") {
    // A copy of `length` bytes 256 bytes or more after its source costs 4 bytes (escape, code,
    // two distance bytes): it saves nothing at the default level's hashed length (6, least
    // gain 3) or level 1's (4, least gain 1) unless one of its bytes is the escape, which as a
    // literal costs 2. Every value but 0 occurs at least twice, so 0 is the escape. Layout: 510
    // bytes with no repeated pair, the source, a 250-byte repeat of the first (one code of 5
    // bytes: it resets the run of literals, whose positions are searched sparser past 128),
    // 30 bytes, the copy, one byte after it, 20 more bytes.
    enum Escape { kNone,
                  kLastOfCopy,
                  kAfterCopy };
    struct Case {
        int level;
        uint32_t length;
        Escape escape;
    };
    const Case cases[] = {
        {0, 6, kNone},
        {0, 6, kLastOfCopy},
        {0, 6, kAfterCopy},
        {1, 4, kNone},
        {1, 4, kLastOfCopy},
        {1, 4, kAfterCopy},
    };
    for (const Case& c : cases) {
        CAPTURE(c.level);
        CAPTURE(int(c.escape));
        Bytes data, copy;
        for (uint32_t i = 0; i < 255; ++i) data.push_back(uint8_t(1 + i));
        for (uint32_t i = 0; i < 255; ++i) data.push_back(uint8_t(1 + i * 2 % 255));
        for (uint32_t i = 0; i < c.length; ++i) copy.push_back(uint8_t(20 + 13 * i));
        if (c.escape == kLastOfCopy) copy.back() = 0;
        data.insert(data.end(), copy.begin(), copy.end());
        for (uint32_t i = 0; i < 250; ++i) data.push_back(data[i]);
        for (uint32_t i = 0; i < 30; ++i) data.push_back(uint8_t(1 + i * 7));
        data.insert(data.end(), copy.begin(), copy.end());
        data.push_back(c.escape == kAfterCopy ? 0 : 100);
        for (uint32_t i = 0; i < 20; ++i) data.push_back(uint8_t(3 + i * 11));
        const bool taken = c.escape == kLastOfCopy;
        // The source's escape, or the one after the copy, is an escaped literal; the copy's own
        // goes with the copy.
        const size_t escapedLiterals = c.escape == kNone ? 0 : 1;
        const size_t expected = 9 + 510 + c.length + 5 + 30 + (taken ? 4 : c.length) + 1 + 20 + escapedLiterals;
        const Bytes stream = Encode(data, c.level);
        REQUIRE(stream.size() > 8);
        CHECK(stream[8] == 0);
        CHECK(stream.size() == expected);
        Bytes out(data.size());
        REQUIRE(DecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size())) == data.size());
        CHECK(out == data);
    }
}

namespace {

// A random stream of the format's codes: literal runs (some holding escaped escape bytes),
// matches of every distance size and length class (short periods, overlaps, long copies,
// fields wider than they need be), and now and then a fault: a distance reaching before the
// start, distance-size value 3, a length past the end, a stated size one off, a cut.
Bytes GeneratedStream(uint32_t* statedOut) {
    const uint8_t escape = uint8_t(Next());
    Bytes codes;
    uint32_t produced = 0;
    const int count = 1 + int(Next() % 120);
    for (int i = 0; i < count; ++i) {
        const uint32_t kind = Next() % 16;
        if (kind < 6 || produced == 0) {
            const uint32_t run = Next() % 8 == 0 ? 64 + Next() % 200 : Next() % 20;
            for (uint32_t j = 0; j < run; ++j) {
                uint8_t b = uint8_t(Next());
                if (b == escape) codes.push_back(escape);  // escaped
                codes.push_back(b);
                ++produced;
            }
            continue;
        }
        uint32_t distance;
        switch (Next() % 4) {
            case 0:
                distance = 1 + Next() % 15;
                break;
            case 1:
                distance = 16 + Next() % 48;
                break;
            default:
                distance = 1 + Next() % produced;
                break;
        }
        if (distance > produced) distance = produced;
        uint32_t length;
        switch (Next() % 5) {
            case 0:
                length = 36 + Next() % 200;
                break;
            case 1:
                length = 4 + Next() % 8192;
                break;
            default:
                length = 4 + Next() % 32;
                break;
        }
        if (Next() % 60 == 0) distance = produced + 1 + Next() % 3;  // before the start
        uint32_t distBytes = distance - 1 < 0x100 ? 1 : distance - 1 < 0x10000 ? 2
                                                                               : 3;
        if (Next() % 6 == 0 && distBytes < 3) ++distBytes;  // wider than it need be: still valid
        const uint32_t bits = length - 4;
        const bool ext = bits >= 32 || Next() % 10 == 0;
        uint32_t code = (bits & 31) << 3 | (ext ? 4u : 0u) | (distBytes - 1);
        if (Next() % 80 == 0) code |= 3;  // not a code of the format
        codes.push_back(escape);
        codes.push_back(uint8_t(code >= escape ? code + 1 : code));
        if (ext) codes.push_back(uint8_t(bits >> 5));
        for (uint32_t j = 0; j < distBytes; ++j) codes.push_back(uint8_t((distance - 1) >> (8 * j)));
        produced += length;
    }
    uint32_t stated = produced;
    if (Next() % 20 == 0) stated += Next() % 3 == 0 ? uint32_t(-1) : 1;
    Bytes stream = Stream(stated, escape, codes);
    if (Next() % 20 == 0) stream.resize(9 + Next() % (stream.size() - 8));  // cut: the header then says more
    *statedOut = stated;
    return stream;
}

// The smallest stream the format allows for data with the given escape byte, by trying every
// distance at every position (only for inputs of a few kilobytes).
size_t SmallestStream(const Bytes& data, uint8_t escape) {
    const size_t n = data.size();
    std::vector<size_t> cost(n + 1, SIZE_MAX);
    cost[0] = 9;
    for (size_t i = 0; i < n; ++i) {
        cost[i + 1] = std::min(cost[i + 1], cost[i] + (data[i] == escape ? 2 : 1));
        size_t longest[3] = {0, 0, 0};  // with a distance field of 1, 2, 3 bytes or fewer
        for (size_t distance = 1; distance <= i; ++distance) {
            size_t l = 0;
            while (i + l < n && l < 8195 && data[i + l] == data[i + l - distance]) ++l;
            for (size_t field = distance <= 256 ? 0 : distance <= 65536 ? 1
                                                                        : 2;
                 field < 3; ++field)
                longest[field] = std::max(longest[field], l);
        }
        for (size_t l = 4; l <= longest[2]; ++l) {
            const size_t field = l <= longest[0] ? 1 : l <= longest[1] ? 2
                                                                       : 3;
            cost[i + l] = std::min(cost[i + l], cost[i] + 2 + (l >= 36 ? 1 : 0) + field);
        }
    }
    return cost[n];
}

}  // namespace

// The decoder as the machine runs it, and with the fast loop of machines without SSE2.
struct DecoderCase {
    const char* name;
    uint32_t (*decode)(const void*, uint32_t, void*, uint32_t);
};
const DecoderCase kDecoders[] = {{"decoder", DecodeEngineLz}, {"word-at-a-time decoder", DecodeEngineLzWordsForTest}};

TEST_CASE("the decoder agrees with a plain byte-by-byte decoder on generated streams") {
    // Each stream into a buffer of exactly its stated size, and into one with room to spare
    // whose bytes past the stated size must stay untouched; the results and the bytes
    // written must be the reference's.
    g_seed = 777;
    int accepted = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        uint32_t stated = 0;
        const Bytes stream = GeneratedStream(&stated);
        CAPTURE(round);
        Bytes want(size_t(stated) + 1);
        const uint32_t expected =
            stated > (1u << 24) ? kEngineLzError
                                : ReferenceDecodeEngineLz(stream.data(), uint32_t(stream.size()), want.data(), stated);
        if (stated > (1u << 24)) continue;  // a size of -1: refused by both before any output
        for (const DecoderCase& decoder : kDecoders)
            for (uint32_t spare : {0u, 40u}) {
                const std::string name = decoder.name;
                CAPTURE(name);
                Bytes got(size_t(stated) + spare, 0xEE);
                const uint32_t result = decoder.decode(stream.data(), uint32_t(stream.size()), got.data(), stated + spare);
                REQUIRE(result == expected);
                if (result == kEngineLzError) continue;
                CHECK(std::equal(got.begin(), got.begin() + stated, want.begin()));
                CHECK(std::all_of(got.begin() + stated, got.end(), [](uint8_t b) { return b == 0xEE; }));
            }
        (expected == kEngineLzError ? refused : accepted) += 1;
    }
    // Both outcomes were exercised.
    CHECK(accepted > 1000);
    CHECK(refused > 100);

    SUBCASE("a match of every length at every place near the end of the output") {
        // Where the decoder leaves its wide stores for its checked ones depends on the room
        // left in both buffers: literals, one match, then escaped escape bytes (two bytes of
        // input for one of output, so that the output ends while input is still left), swept;
        // each also with a stated size short of the codes' output, which must be refused
        // without a byte written past it.
        const uint8_t escape = 0xF0;
        for (uint32_t lead = 16; lead < 144; ++lead)
            for (uint32_t distance : {1u, 3u, 16u, 40u})
                for (uint32_t length = 4; length <= 70; ++length)
                    for (uint32_t tail : {0u, 7u, 40u, 64u}) {
                        if (distance > lead) continue;
                        Bytes codes;
                        for (uint32_t i = 0; i < lead; ++i) codes.push_back(uint8_t(i * 7));
                        const uint32_t bits = length - 4;
                        const uint32_t code = (bits & 31) << 3 | (bits >= 32 ? 4u : 0u);
                        codes.push_back(escape);
                        codes.push_back(uint8_t(code >= escape ? code + 1 : code));
                        if (bits >= 32) codes.push_back(uint8_t(bits >> 5));
                        codes.push_back(uint8_t(distance - 1));
                        for (uint32_t i = 0; i < tail; ++i) codes.insert(codes.end(), {escape, escape});
                        for (uint32_t cut : {0u, 9u, tail + 9}) {  // the last: the match itself too long
                            const uint32_t size = lead + length + tail - cut;
                            const Bytes stream = Stream(size, escape, codes);
                            Bytes want(size);
                            const uint32_t expected =
                                ReferenceDecodeEngineLz(stream.data(), uint32_t(stream.size()), want.data(), size);
                            REQUIRE(expected == (cut ? kEngineLzError : size));
                            for (const DecoderCase& decoder : kDecoders) {
                                Bytes got(size);  // exactly: a write past it is caught
                                REQUIRE(decoder.decode(stream.data(), uint32_t(stream.size()), got.data(), size) == expected);
                                if (!cut) REQUIRE(got == want);
                            }
                        }
                    }
    }
}

TEST_CASE("the most thorough level finds the smallest stream the format allows") {
    // An exhaustive search over every distance gives the smallest size for the escape byte
    // the encoder picks (the rarest value; here absent, so no literal needs escaping).
    // Matches stay below the level's nice length, so that none is taken whole.
    struct Case {
        const char* what;
        Bytes data;
    };
    g_seed = 4242;
    Bytes sprinkled = Words(4000);
    for (size_t i = 0; i < sprinkled.size(); i += 37) sprinkled[i] = uint8_t(Next() % 200);
    Bytes farRepeats = Noise(600);  // blocks recurring at 2-byte distances, with short periods between
    while (farRepeats.size() < 9000) {
        const size_t at = Next() % (farRepeats.size() - 120);
        farRepeats.insert(farRepeats.end(), farRepeats.begin() + long(at), farRepeats.begin() + long(at + 20 + Next() % 100));
        const uint8_t a = uint8_t(Next()), b = uint8_t(Next());
        for (uint32_t j = Next() % 30; j > 0; --j) farRepeats.insert(farRepeats.end(), {a, b, a});
    }
    for (uint8_t& b : farRepeats) b = uint8_t(b % 251);  // leaves values absent
    const Case cases[] = {
        {"text", Words(3000)},
        {"text with other bytes sprinkled", sprinkled},
        {"repeats at far and near distances, short periods", farRepeats},
    };
    for (const Case& c : cases) {
        const std::string what = c.what;
        CAPTURE(what);
        const uint8_t escape = RarestValue(c.data);
        REQUIRE(std::count(c.data.begin(), c.data.end(), escape) == 0);
        const Bytes stream = Encode(c.data, 9);
        CHECK(stream.size() == SmallestStream(c.data, escape));
        Bytes out(c.data.size());
        REQUIRE(DecodeEngineLz(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size())) == out.size());
        CHECK(out == c.data);
    }
}

TEST_CASE("a stream stating more than 256 MB is refused by its header; 256 MB itself passes the header check") {
    // Longest matches at a one-byte distance: about 2048 bytes a stream byte.
    const std::vector<uint8_t> at = hostile::LongestMatchLzStream(kEngineLzMaxDecodedBytes);
    const std::vector<uint8_t> past = hostile::LongestMatchLzStream(kEngineLzMaxDecodedBytes + 1);
    CHECK(at.size() < 140000);
    CHECK(DecodeEngineLz(at.data(), uint32_t(at.size()), nullptr, 0) == kEngineLzMaxDecodedBytes);
    CHECK(DecodeEngineLz(past.data(), uint32_t(past.size()), nullptr, 0) == kEngineLzError);
    // A small stream of the same kind decodes to its bytes.
    const std::vector<uint8_t> small = hostile::LongestMatchLzStream(100000, 3);
    std::vector<uint8_t> out(100000);
    REQUIRE(DecodeEngineLz(small.data(), uint32_t(small.size()), out.data(), uint32_t(out.size())) == 100000);
    CHECK(std::count(out.begin(), out.end(), uint8_t('A')) == 100000);
}
