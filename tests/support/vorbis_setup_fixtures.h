// vorbis_setup_fixtures.h - small Ogg Vorbis files written field by field (libogg's bit
// packer and pager), so a test can put into a setup header exactly what an encoder never
// would: a codebook of dimension 0 that a residue decodes with, a book index out of range.
//
// The file is mono, short blocks only (256 samples), one codebook pair, a floor of type 1
// with no partitions (only its two end posts), one residue, one mapping, one mode. Every
// audio packet is all zero bits but its type and "floor in use" bits, so each decodes entry 0
// of every book: a class word, then a stage book's vector for each of four partitions of 32.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vorbissetup {

struct Setup {
    uint32_t classBookDim = 1;
    uint32_t stageBookDim = 1;  // the vectors of the residue's one stage
    uint32_t residueType = 0;   // 0 is the kind whose decode divides by the stage book's dimension
    uint32_t classifications = 1;
    uint32_t stageBook = 1;  // the book index the residue names for its stage
    uint32_t floorRangeBits = 7;
    uint32_t classBookSecondLength = 1;  // the class book's codeword lengths: 1 and this
    // Codebooks that nothing uses after those two, each of spareBookEntries entries (a power
    // of two: every length the same, in the ordered form, a few bytes however many) of
    // spareBookDim values, with a value table of type 1 when spareBookValues.
    uint32_t spareBooks = 0;
    uint32_t spareBookEntries = 0;
    uint32_t spareBookDim = 1;
    bool spareBookValues = false;
};

namespace detail {

inline std::vector<uint8_t> Packed(oggpack_buffer* b) {
    std::vector<uint8_t> v(oggpack_get_buffer(b), oggpack_get_buffer(b) + oggpack_bytes(b));
    oggpack_writeclear(b);
    return v;
}

// A codebook of two entries of one bit each (the second of `secondLength` bits); with a value
// table (type 2) of one-bit values when `lookup`, entries x dim of them.
inline void Book(oggpack_buffer* b, uint32_t dim, bool lookup, uint32_t secondLength = 1) {
    oggpack_write(b, 0x564342, 24);
    oggpack_write(b, dim, 16);
    oggpack_write(b, 2, 24);
    oggpack_write(b, 0, 1);  // unordered
    oggpack_write(b, 0, 1);  // every entry used
    oggpack_write(b, 0, 5);  // length 1
    oggpack_write(b, secondLength - 1, 5);
    oggpack_write(b, lookup ? 2 : 0, 4);
    if (!lookup) return;
    oggpack_write(b, 0, 32);  // minimum
    oggpack_write(b, 0, 32);  // delta
    oggpack_write(b, 0, 4);   // one bit a value
    oggpack_write(b, 0, 1);
    for (uint32_t i = 0; i < 2 * dim; ++i) oggpack_write(b, 0, 1);
}

}  // namespace detail

inline std::vector<uint8_t> IdentificationPacket(uint32_t rate = 44100) {
    std::vector<uint8_t> p = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 1};
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(rate >> (8 * i)));
    p.resize(p.size() + 12, 0);  // no bit rates
    p.push_back(0xB8);           // blocks of 256 and 2048 samples
    p.push_back(1);
    return p;
}

inline std::vector<uint8_t> CommentPacket() {
    std::vector<uint8_t> p = {3, 'v', 'o', 'r', 'b', 'i', 's', 4, 0, 0, 0, 't', 'e', 's', 't', 0, 0, 0, 0, 1};
    return p;
}

inline std::vector<uint8_t> SetupPacket(const Setup& s) {
    oggpack_buffer b;
    oggpack_writeinit(&b);
    for (const char c : {'\x05', 'v', 'o', 'r', 'b', 'i', 's'}) oggpack_write(&b, uint8_t(c), 8);
    oggpack_write(&b, 1 + s.spareBooks, 8);  // the class book, the stage book, the spares
    detail::Book(&b, s.classBookDim, false, s.classBookSecondLength);
    detail::Book(&b, s.stageBookDim, true);
    for (uint32_t k = 0; k < s.spareBooks; ++k) {
        int length = 0;
        while ((1u << length) < s.spareBookEntries) ++length;
        oggpack_write(&b, 0x564342, 24);
        oggpack_write(&b, s.spareBookDim, 16);
        oggpack_write(&b, s.spareBookEntries, 24);
        oggpack_write(&b, 1, 1);  // ordered: one run of `length`
        oggpack_write(&b, uint32_t(length - 1), 5);
        int bits = 0;
        while ((s.spareBookEntries >> bits) != 0) ++bits;
        oggpack_write(&b, s.spareBookEntries, bits);
        oggpack_write(&b, s.spareBookValues ? 1 : 0, 4);
        if (!s.spareBookValues) continue;
        // Type 1: the largest v with v^dim <= entries values, one bit each.
        uint64_t v = 1;
        for (;; ++v) {
            uint64_t power = 1;
            for (uint32_t d = 0; d < s.spareBookDim && power <= s.spareBookEntries; ++d) power *= v + 1;
            if (power > s.spareBookEntries) break;
        }
        oggpack_write(&b, 0, 32);
        oggpack_write(&b, 0, 32);
        oggpack_write(&b, 0, 4);
        oggpack_write(&b, 0, 1);
        for (uint64_t i = 0; i < v; ++i) oggpack_write(&b, 0, 1);
    }
    oggpack_write(&b, 0, 6);  // one time slot
    oggpack_write(&b, 0, 16);
    oggpack_write(&b, 0, 6);   // one floor
    oggpack_write(&b, 1, 16);  // of type 1
    oggpack_write(&b, 0, 5);   // no partitions
    oggpack_write(&b, 0, 2);   // multiplier 1
    oggpack_write(&b, s.floorRangeBits, 4);
    oggpack_write(&b, 0, 6);  // one residue
    oggpack_write(&b, s.residueType, 16);
    oggpack_write(&b, 0, 24);    // begin
    oggpack_write(&b, 128, 24);  // end
    oggpack_write(&b, 31, 24);   // partitions of 32
    oggpack_write(&b, s.classifications - 1, 6);
    oggpack_write(&b, 0, 8);  // class book
    for (uint32_t c = 0; c < s.classifications; ++c) {
        oggpack_write(&b, 1, 3);  // first stage only
        oggpack_write(&b, 0, 1);
    }
    for (uint32_t c = 0; c < s.classifications; ++c) oggpack_write(&b, s.stageBook, 8);
    oggpack_write(&b, 0, 6);  // one mapping
    oggpack_write(&b, 0, 16);
    oggpack_write(&b, 0, 1);  // one submap
    oggpack_write(&b, 0, 1);  // no coupling
    oggpack_write(&b, 0, 2);
    oggpack_write(&b, 0, 8);  // submap: time, floor 0, residue 0
    oggpack_write(&b, 0, 8);
    oggpack_write(&b, 0, 8);
    oggpack_write(&b, 0, 6);  // one mode
    oggpack_write(&b, 0, 1);  // short blocks
    oggpack_write(&b, 0, 16);
    oggpack_write(&b, 0, 16);
    oggpack_write(&b, 0, 8);
    oggpack_write(&b, 1, 1);  // framing
    return detail::Packed(&b);
}

// Audio packets: type 0, mode 0 (no bits), floor in use, then zero bits.
inline std::vector<uint8_t> AudioPacket() {
    std::vector<uint8_t> p(24, 0);
    p[0] = 0x02;
    return p;
}

// The Ogg pages of one logical stream of the given packets: each header on its own page,
// the audio `perPage` packets a page.
inline std::vector<uint8_t> Paged(const std::vector<std::vector<uint8_t>>& headers, int audioPackets, int serial,
                                  int perPage = 8) {
    std::vector<uint8_t> out;
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    auto drain = [&](bool flush) {
        ogg_page page;
        while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    int64_t packetNo = 0;
    for (size_t i = 0; i < headers.size(); ++i) {
        std::vector<uint8_t> bytes = headers[i];
        ogg_packet op{bytes.data(), long(bytes.size()), i == 0 ? 1 : 0, 0, 0, packetNo++};
        ogg_stream_packetin(&os, &op);
        if (i == 0 || i + 1 == headers.size()) drain(true);
    }
    for (int k = 0; k < audioPackets; ++k) {
        std::vector<uint8_t> bytes = AudioPacket();
        ogg_packet op{bytes.data(), long(bytes.size()), 0, k + 1 == audioPackets ? 1 : 0, int64_t(k) * 128, packetNo++};
        ogg_stream_packetin(&os, &op);
        if ((k + 1) % perPage == 0) drain(true);
    }
    drain(true);
    ogg_stream_clear(&os);
    return out;
}

// A whole Ogg Vorbis file of `audioPackets` short blocks with the given setup.
inline std::vector<uint8_t> File(const Setup& s, int audioPackets = 40, int serial = 0x5E7) {
    return Paged({IdentificationPacket(), CommentPacket(), SetupPacket(s)}, audioPackets, serial);
}

// The pages of an Ogg file (each a copy), in file order.
inline std::vector<std::vector<uint8_t>> Pages(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> pages;
    size_t at = 0;
    while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
        const size_t segments = file[at + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += file[at + 27 + i];
        const size_t size = 27 + segments + body;
        pages.emplace_back(file.begin() + long(at), file.begin() + long(at + size));
        at += size;
    }
    return pages;
}

// Another file's streams (a movie's video) with this Vorbis stream beside them: both
// beginning pages first, then the other file's pages, then the Vorbis stream's.
inline std::vector<uint8_t> BesideVorbis(const std::vector<uint8_t>& other, const std::vector<uint8_t>& vorbis) {
    const auto a = Pages(other), v = Pages(vorbis);
    std::vector<uint8_t> out;
    auto put = [&out](const std::vector<uint8_t>& page) { out.insert(out.end(), page.begin(), page.end()); };
    put(a.front());
    put(v.front());
    for (size_t i = 1; i < a.size(); ++i) put(a[i]);
    for (size_t i = 1; i < v.size(); ++i) put(v[i]);
    return out;
}

}  // namespace vorbissetup
