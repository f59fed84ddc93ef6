// Uncompressed 24-bit AVI files written by the tests: every frame is given as
// top-down rows of blue, green, red bytes, and stored bottom-up as the format wants.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace avi {

// Builds a one-stream AVI file in memory, as a growing byte vector. Write opens each list or chunk
// with a zero size and keeps the position of that size field, appends the content, then closes it,
// which fills the size in. Because chunks nest, an inner one must be closed before the list around
// it. Numbers go out lowest byte first, as RIFF stores them.
inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
// Patches the size field at `at` to cover everything after it.
inline void CloseChunk(std::vector<uint8_t>& out, size_t at) {
    // The size is taken before the pad byte goes in: RIFF starts chunks on even offsets but leaves
    // the padding out of the stated size. A 5-byte payload states 5 and takes up 6.
    const uint32_t size = uint32_t(out.size() - at - 4);
    std::memcpy(&out[at], &size, 4);
    if (out.size() & 1) out.push_back(0);
}
// Returns the position of the size field, not of the type that follows it, so that the four type
// bytes count towards the list's size.
inline size_t OpenList(std::vector<uint8_t>& out, const char* kind, const char* type) {
    PutTag(out, kind);
    const size_t at = out.size();
    Put32(out, 0);
    PutTag(out, type);
    return at;
}
inline size_t OpenChunk(std::vector<uint8_t>& out, const char* tag) {
    PutTag(out, tag);
    const size_t at = out.size();
    Put32(out, 0);
    return at;
}

struct Movie {
    int width = 64, height = 48;
    // Must not be zero, since Write divides by it.
    int fps = 10;
    // Ignored once codec is set; each frame must then come from coded.
    std::vector<std::vector<uint8_t>> frames;  // top-down BGR rows, width * 3 bytes each
    uint32_t padTo = 0;                        // a JUNK chunk makes the file this long
    // Compressed instead: the codec's four characters and each frame's coded bytes.
    const char* codec = nullptr;
    std::vector<std::vector<uint8_t>> coded;
};

// Bytes of one stored row, rounded up to a multiple of 4 as uncompressed bitmaps require: a width
// of 5 gives 15 bytes of pixels and a pitch of 16, while 64 gives 192 with no padding.
inline uint32_t Pitch(int width) { return (uint32_t(width) * 3 + 3) & ~3u; }

inline std::vector<uint8_t> Write(const Movie& m) {
    const uint32_t pitch = Pitch(m.width), frameBytes = pitch * uint32_t(m.height);
    const size_t frameCount = m.codec ? m.coded.size() : m.frames.size();
    std::vector<uint8_t> out;
    const size_t riff = OpenList(out, "RIFF", "AVI ");
    const size_t hdrl = OpenList(out, "LIST", "hdrl");
    size_t c = OpenChunk(out, "avih");
    // Microseconds per frame: 10 frames a second give 100000.
    Put32(out, uint32_t(1000000 / m.fps));
    Put32(out, frameBytes * uint32_t(m.fps));
    Put32(out, 0);
    Put32(out, 0x10);  // has an index
    Put32(out, uint32_t(frameCount));
    Put32(out, 0);
    Put32(out, 1);
    Put32(out, frameBytes);
    Put32(out, uint32_t(m.width));
    Put32(out, uint32_t(m.height));
    for (int i = 0; i < 4; ++i) Put32(out, 0);
    CloseChunk(out, c);
    const size_t strl = OpenList(out, "LIST", "strl");
    c = OpenChunk(out, "strh");
    PutTag(out, "vids");
    PutTag(out, m.codec ? m.codec : "DIB ");
    Put32(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0);
    // The frame rate is the quotient of two fields, a scale of 1 and then a rate of fps.
    Put32(out, 1);
    Put32(out, uint32_t(m.fps));
    Put32(out, 0);
    Put32(out, uint32_t(frameCount));
    Put32(out, frameBytes);
    Put32(out, 0xFFFFFFFF);
    Put32(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, uint16_t(m.width));
    Put16(out, uint16_t(m.height));
    CloseChunk(out, c);
    c = OpenChunk(out, "strf");
    Put32(out, 40);
    Put32(out, uint32_t(m.width));
    Put32(out, uint32_t(m.height));  // positive: rows stored bottom-up
    Put16(out, 1);
    Put16(out, 24);
    // The compression field: the codec's four characters, or 0 for plain RGB rows.
    if (m.codec)
        PutTag(out, m.codec);
    else
        Put32(out, 0);
    Put32(out, frameBytes);
    for (int i = 0; i < 4; ++i) Put32(out, 0);
    CloseChunk(out, c);
    CloseChunk(out, strl);
    CloseChunk(out, hdrl);
    const size_t movi = OpenList(out, "LIST", "movi");
    std::vector<uint32_t> offsets, sizes;
    for (const auto& coded : m.coded) {
        if (!m.codec) break;
        // Index offsets count from the "movi" type, which sits 4 bytes past the size field, and
        // point at the frame's chunk tag. They are therefore taken before OpenChunk, and the first
        // frame's offset is 4.
        offsets.push_back(uint32_t(out.size() - movi - 4));
        sizes.push_back(uint32_t(coded.size()));
        c = OpenChunk(out, "00dc");
        out.insert(out.end(), coded.begin(), coded.end());
        CloseChunk(out, c);
    }
    for (const auto& frame : m.frames) {
        if (m.codec) break;
        offsets.push_back(uint32_t(out.size() - movi - 4));
        sizes.push_back(frameBytes);
        c = OpenChunk(out, "00db");
        for (int row = m.height - 1; row >= 0; --row) {
            // Source rows are packed without padding, so the step is width * 3 and not the pitch;
            // the frame must hold height such rows.
            const uint8_t* src = frame.data() + size_t(row) * size_t(m.width) * 3;
            out.insert(out.end(), src, src + size_t(m.width) * 3);
            // Zero to three bytes fill the row up to the pitch, which keeps the chunk at exactly
            // frameBytes.
            out.resize(out.size() + (pitch - uint32_t(m.width) * 3), 0);
        }
        CloseChunk(out, c);
    }
    CloseChunk(out, movi);
    c = OpenChunk(out, "idx1");
    for (size_t i = 0; i < offsets.size(); ++i) {
        PutTag(out, m.codec ? "00dc" : "00db");
        Put32(out, 0x10);  // keyframe
        Put32(out, offsets[i]);
        Put32(out, sizes[i]);
    }
    CloseChunk(out, c);
    // The 8 bytes are the JUNK chunk's own header, so a padTo the file has already reached, or
    // that leaves no room past the header, adds nothing. An odd padTo ends one byte longer through
    // CloseChunk's padding.
    if (m.padTo > out.size() + 8) {
        c = OpenChunk(out, "JUNK");
        out.resize(m.padTo, 0);
        CloseChunk(out, c);
    }
    // Closed last, so that the outer size also takes in the index and any JUNK.
    CloseChunk(out, riff);
    return out;
}

// A frame of two flat halves: the top in one colour, the bottom in another (0xRRGGBB).
inline std::vector<uint8_t> Halves(int width, int height, uint32_t top, uint32_t bottom) {
    std::vector<uint8_t> frame(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // With an odd height the middle row goes to the bottom colour: of 5 rows, 0 and 1 are
            // top.
            const uint32_t rgb = y < height / 2 ? top : bottom;
            uint8_t* p = &frame[(size_t(y) * size_t(width) + size_t(x)) * 3];
            p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16);
        }
    return frame;
}

}  // namespace avi
