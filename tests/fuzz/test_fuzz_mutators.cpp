// The fuzz targets' custom mutators (fuzz_checksums.h) on generated seeds: a seed that the
// mutation changes still passes its container's checksums, so the codec's header parser is
// handed the changed bytes: libogg gives every page and Vorbis's header parser the changed
// setup packet; libpng reads the changed IHDR; the archive reader finds a member under its
// changed name. libFuzzer's own mutation is stood in for by
// the flip of one chosen byte. The one mutation in 16 that keeps its broken checksums must
// still be refused by the container.
#include <doctest/doctest.h>
#include <png.h>
#include <vorbis/codec.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file/archive.h"
#include "engine/file/archive_writer.h"
#include "fuzz/fuzz_checksums.h"
#include "support/image_fixtures.h"
#include "support/vorbis_fixtures.h"

namespace {

size_t g_flipAt = 0;
uint8_t g_flipMask = 0;

size_t Find(const Bytes& bytes, const std::string& pattern, size_t from = 0) {
    for (size_t at = from; at + pattern.size() <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, pattern.data(), pattern.size()) == 0) return at;
    }
    return std::string::npos;
}

// What libogg and Vorbis's header parser make of a file.
struct OggReading {
    int holes = 0;           // pages lost to a checksum (or any other damage)
    bool setupSeen = false;  // a third packet reached the header parser
    Bytes setup;             // its bytes
    int setupResult = 1;     // vorbis_synthesis_headerin's answer to it
};

OggReading ReadOggHeaders(const Bytes& file) {
    OggReading r;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, long(file.size()));
    ogg_stream_state stream;
    bool streamStarted = false;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    int headers = 0;
    ogg_page page;
    for (int got; (got = ogg_sync_pageout(&sync, &page)) != 0;) {
        if (got < 0) {
            ++r.holes;
            continue;
        }
        if (!streamStarted) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            streamStarted = true;
        }
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        for (int out; headers < 3 && (out = ogg_stream_packetout(&stream, &packet)) != 0;) {
            if (out < 0) {
                ++r.holes;
                continue;
            }
            const int result = vorbis_synthesis_headerin(&info, &comment, &packet);
            if (headers == 2) {
                r.setupSeen = true;
                r.setup.assign(packet.packet, packet.packet + packet.bytes);
                r.setupResult = result;
            }
            ++headers;
        }
    }
    if (streamStarted) ogg_stream_clear(&stream);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_sync_clear(&sync);
    return r;
}

// What libpng's header parsing makes of a PNG at `at` in the bytes.
struct PngReading {
    bool read = false;  // png_read_info came back
    uint32_t width = 0, height = 0;
    std::string error;
};

struct PngSource {
    const Bytes* bytes;
    size_t at;
};

PngReading ReadPngHeader(const Bytes& bytes, size_t at) {
    PngReading r;
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, &r,
        [](png_structp p, png_const_charp message) {
            static_cast<PngReading*>(png_get_error_ptr(p))->error = message;
            png_longjmp(p, 1);
        },
        [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    PngSource source{&bytes, at};
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t n) {
        auto* s = static_cast<PngSource*>(png_get_io_ptr(p));
        if (s->at + n > s->bytes->size()) png_error(p, "read past the end");
        std::memcpy(out, s->bytes->data() + s->at, n);
        s->at += n;
    });
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_read_info(png, info);
        r.read = true;
        r.width = png_get_image_width(png, info);
        r.height = png_get_image_height(png, info);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return r;
}

uint32_t Pattern(int x, int y) { return uint32_t(x * 40) << 16 | uint32_t(y * 60) << 8 | 0x80; }

}  // namespace

// libFuzzer's mutation, stood in for: one byte flipped where the case says.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t) {
    if (g_flipAt < size) data[g_flipAt] ^= g_flipMask;
    return size;
}

TEST_CASE("the Ogg mutator keeps every page whole, so the Vorbis setup parser sees the mutated header") {
    const Bytes plain = vorbisfix::Encode(vorbisfix::Signal(4000, 1, 8000), 1, 8000);
    // The setup header packet: type 5, "vorbis", the codebook count, then the first codebook
    // ("BCV", its 16-bit dimension, its 24-bit entry count, ...).
    const size_t setup = Find(plain, std::string("\x05vorbis", 7));
    REQUIRE(setup != std::string::npos);
    REQUIRE(Find(plain, "BCV", setup) == setup + 8);
    const OggReading unmutated = ReadOggHeaders(plain);
    REQUIRE(unmutated.holes == 0);
    REQUIRE(unmutated.setupSeen);
    REQUIRE(unmutated.setupResult == 0);

    struct Case {
        const char* name;
        size_t prefix;  // bytes in front of the file (a target's mode bytes)
        size_t offset;  // of the flipped byte from the setup header's start
        uint8_t mask;
        unsigned seed;  // the mutator's: 16 keeps broken checksums
        int refused;    // 1: the header parser must refuse the setup; -1: either answer
    };
    const Case cases[] = {
        {"codebook count", 0, 7, 0x40, 1, 1},  // 64 more codebooks than the packet holds
        {"codebook sync pattern", 0, 9, 0x01, 2, 1},
        {"first codebook's dimension", 0, 11, 0x10, 3, -1},
        {"first codebook's entry count", 0, 14, 0x01, 5, -1},
        {"behind one mode byte (the stream target)", 1, 9, 0x01, 7, 1},
        {"behind two mode bytes (the Theora target)", 2, 7, 0x40, 9, 1},
    };
    for (const Case& c : cases) {
        for (const bool keepBroken : {false, true}) {
            CAPTURE(c.name);
            CAPTURE(keepBroken);
            Bytes input(c.prefix, 0x11);
            input.insert(input.end(), plain.begin(), plain.end());
            Bytes mutated = input;
            g_flipAt = c.prefix + setup + c.offset;
            g_flipMask = c.mask;
            const unsigned seed = keepBroken ? 16 : c.seed;
            const size_t size = fuzz_checksums::MutateOgg(mutated.data(), mutated.size(), mutated.size(), seed);
            REQUIRE(size == mutated.size());
            REQUIRE(mutated != input);
            const OggReading r = ReadOggHeaders(Bytes(mutated.begin() + long(c.prefix), mutated.end()));
            Bytes changedSetup = unmutated.setup;
            changedSetup[c.offset] ^= c.mask;
            if (keepBroken) {
                // The page is dropped: what reaches the parser third is no setup of this file.
                CHECK(r.holes > 0);
                CHECK(r.setup != changedSetup);
                CHECK(r.setupResult != 0);
                continue;
            }
            CHECK(r.holes == 0);
            REQUIRE(r.setupSeen);
            // The parser was handed the flipped byte, and answered for it.
            CHECK(r.setup == changedSetup);
            if (c.refused == 1) CHECK(r.setupResult != 0);
        }
    }
}

TEST_CASE("the PNG mutators keep every chunk whole, so libpng parses the mutated IHDR") {
    const Bytes plain = PatternPng(4, 3, Pattern);
    // The signature, IHDR's length and type, then its width and height (big-endian).
    REQUIRE(std::memcmp(plain.data() + 12, "IHDR", 4) == 0);
    const PngReading unmutated = ReadPngHeader(plain, 0);
    REQUIRE(unmutated.read);
    REQUIRE(unmutated.width == 4);
    REQUIRE(unmutated.height == 3);

    enum Road { kFile,
                kSecondOfTwo };
    struct Case {
        const char* name;
        Road road;      // the PNG target's whole file, or the second image of the road targets' input
        size_t offset;  // of the flipped byte in the PNG
        uint8_t mask;
        unsigned seed;
        uint32_t width, height;  // what IHDR then says (0: refused for a bad value)
    };
    const Case cases[] = {
        {"width", kFile, 19, 0x01, 1, 5, 3},
        {"height", kFile, 23, 0x02, 2, 4, 1},
        {"width's high byte", kFile, 16, 0x80, 3, 0, 0},  // past libpng's limit
        {"bit depth", kFile, 24, 0x04, 5, 0, 0},          // 12 bits: no such depth
        {"second image's width", kSecondOfTwo, 19, 0x02, 7, 6, 3},
        {"second image's colour type", kSecondOfTwo, 25, 0x01, 9, 0, 0},  // 3 at 8 bits needs a palette later
    };
    for (const Case& c : cases) {
        for (const bool keepBroken : {false, true}) {
            CAPTURE(c.name);
            CAPTURE(keepBroken);
            // The road targets' input: three bytes of switches and lengths, an image, then its alpha image.
            Bytes input;
            size_t at = 0;
            if (c.road == kSecondOfTwo) {
                input = {0x01, 0x02, 0x03};
                input.insert(input.end(), plain.begin(), plain.end());
                at = input.size();
            }
            input.insert(input.end(), plain.begin(), plain.end());
            Bytes mutated = input;
            g_flipAt = at + c.offset;
            g_flipMask = c.mask;
            const unsigned seed = keepBroken ? 16 : c.seed;
            const size_t size =
                c.road == kFile ? fuzz_checksums::MutatePngFile(mutated.data(), mutated.size(), mutated.size(), seed)
                                : fuzz_checksums::MutateWithPngs(mutated.data(), mutated.size(), mutated.size(), seed);
            REQUIRE(size == mutated.size());
            REQUIRE(mutated != input);
            const PngReading r = ReadPngHeader(mutated, at);
            if (keepBroken) {
                CHECK_FALSE(r.read);
                CHECK(r.error.find("CRC error") != std::string::npos);
                continue;
            }
            CHECK(r.error.find("CRC") == std::string::npos);
            if (c.width != 0) {
                CHECK(r.read);
                CHECK(r.width == c.width);
                CHECK(r.height == c.height);
            } else {
                CHECK_FALSE(r.error.empty());
            }
        }
    }
}

TEST_CASE("the archive mutator writes name check values again, so a member under a mutated name is found") {
    using namespace pusher_engine;
    ArchiveSourceNode root;
    root.folder = true;
    ArchiveSourceNode folder;
    folder.name = "dir";
    folder.folder = true;
    ArchiveSourceNode member;
    member.name = "name.txt";
    member.data = {'h', 'e', 'l', 'l', 'o'};
    folder.children.push_back(member);
    ArchiveSourceNode top;
    top.name = "top.bin";
    top.data = Bytes(300, 7);
    root.children = {folder, top};

    struct Case {
        const char* name;
        bool fallbackKey;  // the archive scrambled with the fallback key
        uint16_t version;
        const char* upperName;  // whose first letter is flipped
        const char* before;     // the member's path before the flip
        const char* after;      // and after it
        uint32_t bytes;
    };
    const Case cases[] = {
        {"a member's name", false, 3, "NAME.TXT", "dir\\name.txt", "dir\\oame.txt", 5},
        {"a folder's name", false, 3, "DIR", "dir\\name.txt", "eir\\name.txt", 5},
        {"under the fallback key, version 1", true, 1, "TOP.BIN", "top.bin", "uop.bin", 300},
    };
    for (const Case& c : cases) {
        for (const bool keepBroken : {false, true}) {
            CAPTURE(c.name);
            CAPTURE(keepBroken);
            ArchiveWriteOptions options;
            options.version = c.version;
            options.fallbackKey = c.fallbackKey;
            Bytes image;
            std::string error;
            REQUIRE(BuildArchiveImage(root, options, &image, &error));
            // Where the upper-case name lies: the scrambling is a XOR, so the flip of a scrambled
            // byte flips the plain one alike.
            uint8_t key[kArchiveKeySize];
            if (c.fallbackKey)
                MakeFallbackArchiveKey(key);
            else
                MakeArchiveKey(nullptr, key);
            Bytes plain = image;
            ScrambleArchiveData(uint32_t(plain.size()), plain.data(), 0, key);
            const size_t at = Find(plain, std::string(c.upperName, std::strlen(c.upperName) + 1));
            REQUIRE(at != std::string::npos);
            Bytes mutated = image;
            g_flipAt = at;
            g_flipMask = 0x01;
            const size_t size =
                fuzz_checksums::MutateArchive(mutated.data(), mutated.size(), mutated.size(), keepBroken ? 16 : 1);
            REQUIRE(size == mutated.size());
            REQUIRE(mutated != image);
            OvaArchive archive;
            InitOvaArchive(&archive);
            REQUIRE(OpenMemArchive(&archive, mutated.data(), uint32_t(mutated.size()), nullptr) == 0);
            uint32_t offset = 0, bytes = 0, stored = 0;
            CHECK(GetMemArchiveFileInfo(&archive, c.before, &offset, &bytes, &stored) == -1);
            const int found = GetMemArchiveFileInfo(&archive, c.after, &offset, &bytes, &stored);
            if (keepBroken) {
                CHECK(found == -1);
            } else {
                CHECK(found == 0);
                CHECK(bytes == c.bytes);
            }
            CloseMemArchive(&archive);
        }
    }
}
