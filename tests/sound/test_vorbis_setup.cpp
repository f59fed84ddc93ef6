// Ogg Vorbis setup headers the decoder cannot take: written field by field by the test
// (a residue whose stage book has dimension 0 divides by zero in the decoder's residue
// decode), refused with a log line on every road a Vorbis stream takes (whole sounds, both
// stream modes, a movie's sound track), while every setup a real encoder writes passes.
#include <doctest/doctest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/movie/movie.h"
#include "engine/sound/sound.h"
#include "engine/sound/vorbis_setup.h"
#include "support/engine_test_support.h"
#include "support/fake_sound_device.h"
#include "support/theora_fixtures.h"
#include "support/vorbis_fixtures.h"
#include "support/vorbis_setup_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;

namespace {

// The third packet of the file's first logical stream, taken out by libogg alone.
std::vector<uint8_t> ThirdPacket(const std::vector<uint8_t>& file) {
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, long(file.size()));
    std::vector<uint8_t> found;
    ogg_page page;
    int packets = 0;
    bool started = false;
    while (found.empty() && ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        if (ogg_page_serialno(&page) != stream.serialno) continue;
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (found.empty() && ogg_stream_packetout(&stream, &packet) == 1)
            if (++packets == 3) found.assign(packet.packet, packet.packet + packet.bytes);
    }
    if (started) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return found;
}

const std::string kRefusal = "Ogg Vorbis のセットアップヘッダを受け付けません（";

std::string LogAddedSince(size_t before) {
    const std::string text = ReadFileText("Log.txt");
    return text.size() > before ? text.substr(before) : std::string();
}

// The process's peak resident memory so far, in bytes.
int64_t PeakResidentBytes() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? int64_t(counters.PeakWorkingSetSize)
                                                                                    : -1;
#else
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1) break;
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
#endif
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

vorbissetup::Setup ZeroDimensionStageBook() {
    vorbissetup::Setup s;
    s.stageBookDim = 0;
    return s;
}

}  // namespace

TEST_CASE("setup headers: what the decoder could not decode is refused with its reason, the rest passes") {
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        const char* reason;  // null: passes
    };
    auto with = [](auto change) {
        vorbissetup::Setup s;
        change(s);
        return vorbissetup::SetupPacket(s);
    };
    const char* dimension = "次元 0 のコードブックがあります";
    auto cut = vorbissetup::SetupPacket({});
    cut.resize(cut.size() - 3);
    const Case cases[] = {
        {"the fixture as written", vorbissetup::SetupPacket({}), nullptr},
        {"a stage book of dimension 2", with([](auto& s) { s.stageBookDim = 2; }), nullptr},
        {"a stage book of dimension 0", with([](auto& s) { s.stageBookDim = 0; }), dimension},
        {"a stage book of dimension 0 in a residue of type 2", with([](auto& s) { s.stageBookDim = 0, s.residueType = 2; }),
         dimension},
        {"a class book of dimension 0", with([](auto& s) { s.classBookDim = 0; }), dimension},
        {"three classes for a class book of two entries", with([](auto& s) { s.classifications = 3; }),
         "残差の分類コードブックのエントリが分類の組み合わせに足りません"},
        {"a stage book past the last book", with([](auto& s) { s.stageBook = 2; }), "存在しないコードブックを使っています"},
        {"a stage book without values", with([](auto& s) { s.stageBook = 0; }),
         "値表のないコードブックで残差を復号しようとしています"},
        {"a residue of type 3", with([](auto& s) { s.residueType = 3; }), "残差の種類が不明です"},
        {"a class book whose code lengths 1 and 2 leave a quarter of the tree empty",
         with([](auto& s) { s.classBookSecondLength = 2; }), "コードブックの符号長が符号木になりません"},
        {"an unused book of 65,536 entries", with([](auto& s) { s.spareBooks = 1, s.spareBookEntries = 1u << 16; }),
         nullptr},
        {"an unused book of 131,072 entries", with([](auto& s) { s.spareBooks = 1, s.spareBookEntries = 1u << 17; }),
         "コードブックのエントリが 65536 を越えます"},
        {"three books of 65,536 entries", with([](auto& s) { s.spareBooks = 3, s.spareBookEntries = 1u << 16; }),
         nullptr},
        {"four books of 65,536 entries", with([](auto& s) { s.spareBooks = 4, s.spareBookEntries = 1u << 16; }),
         "コードブックのエントリが合わせて 262144 を越えます"},
        {"a book of 65,536 vectors of 31 values",
         with([](auto& s) { s.spareBooks = 1, s.spareBookEntries = 1u << 16, s.spareBookDim = 31, s.spareBookValues = true; }),
         nullptr},
        {"two books of 65,536 vectors of 31 values",
         with([](auto& s) { s.spareBooks = 2, s.spareBookEntries = 1u << 16, s.spareBookDim = 31, s.spareBookValues = true; }),
         "コードブックの値が合わせて 2097152 を越えます"},
        {"cut short", cut, "セットアップヘッダが途中で切れています"},
        {"the comment header", vorbissetup::CommentPacket(), "セットアップヘッダではありません"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        const char* reason = CheckVorbisSetupHeader(c.packet.data(), c.packet.size(), 1);
        if (!c.reason)
            CHECK(reason == nullptr);
        else
            CHECK(std::string(reason ? reason : "(passed)") == c.reason);
    }

    // Every setup the encoder writes passes: channels, rates and qualities that choose
    // other books, floors and residues.
    struct Encoded {
        int channels;
        uint32_t rate;
        float quality;
    } encoded[] = {{1, 8000, 0.0f}, {1, 22050, -0.1f}, {2, 44100, 0.3f}, {2, 48000, 1.0f}, {1, 96000, 0.5f}};
    for (const Encoded& e : encoded) {
        CAPTURE(e.rate);
        CAPTURE(e.quality);
        const auto file = vorbisfix::Encode(vorbisfix::Signal(e.rate / 4, e.channels, e.rate), e.channels, e.rate, e.quality);
        const auto setup = ThirdPacket(file);
        REQUIRE(!setup.empty());
        const char* reason = CheckVorbisSetupHeader(setup.data(), setup.size(), e.channels);
        CHECK(std::string(reason ? reason : "") == "");
    }
}

TEST_CASE("setups the decoder would crash on are refused before the first decode in every store mode; the sound file beside them loads") {
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    SetLogFolder(".");
    OpenLogFile();
    vorbissetup::Setup huge;
    huge.spareBooks = 1, huge.spareBookEntries = 1u << 22;  // its set-up would take about 50 MB of stack
    vorbissetup::Setup largest;
    largest.spareBooks = 1, largest.spareBookEntries = 1u << 16;
    const struct Damaged {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    } damaged[] = {
        {"a stage book of dimension 0", vorbissetup::File(ZeroDimensionStageBook()), "次元 0 のコードブックがあります"},
        {"a book of 2^22 entries", vorbissetup::File(huge), "コードブックのエントリが 65536 を越えます"},
        // A chain: the damaged setup is the second link's, which a read reaches at the first's end.
        {"a second link with a stage book of dimension 0",
         Concat(vorbissetup::File({}), vorbissetup::File(ZeroDimensionStageBook(), 40, 0x5E8)),
         "次元 0 のコードブックがあります"},
    };
    const auto good = vorbissetup::File({});
    const int64_t goodFrames = vorbisfix::ReferenceFrames(good);
    REQUIRE(goodFrames > 0);
    REQUIRE(int64_t(vorbisfix::ReferenceDecode(good).size()) == goodFrames * 2);
    REQUIRE(WriteFileBytes("good.ogg", good.data(), good.size()));
    // The largest book allowed, beside the same sound: loads.
    const auto large = vorbissetup::File(largest);
    REQUIRE(WriteFileBytes("largest.ogg", large.data(), large.size()));

    for (const Damaged& d : damaged) {
        CAPTURE(std::string(d.name));
        // The damaged file gets past the Ogg layer and vorbisfile's own open: pages and header
        // parse, and only decoding would meet what is wrong.
        REQUIRE(vorbisfix::ReferenceFrames(d.file) > 0);
        REQUIRE(WriteFileBytes("damaged.ogg", d.file.data(), d.file.size()));
        for (const int mode : {kSoundStoreWhole, kSoundStoreMemoryStream, kSoundStoreFileStream}) {
            CAPTURE(mode);
            REQUIRE(SetSoundStoreMode(mode) == 0);
            const int allocations = GetTrackedAllocCount();
            const size_t before = ReadFileText("Log.txt").size();
            CHECK(LoadSoundFile("damaged.ogg", 1, -1) == -1);
            CHECK(GetTrackedAllocCount() == allocations);
            CHECK(LogAddedSince(before).find(kRefusal + d.reason + "）") != std::string::npos);
            // From memory too (the image road of whole and stream sounds).
            CHECK(LoadSoundFromImage(d.file.data(), uint32_t(d.file.size()), 1, -1) == -1);

            // The sound without the damage loads, plays and has vorbisfile's length.
            for (const char* name : {"good.ogg", "largest.ogg"}) {
                CAPTURE(std::string(name));
                const int h = LoadSoundFile(name, 1, -1);
                REQUIRE(h >= 0);
                CHECK(GetSoundTotalSample(h) == goodFrames);
                CHECK(PlaySoundHandle(h, kPlayTypeLoop, 1) == 0);
                ProcessAllStreamSounds();
                CHECK(DeleteSoundHandle(h) == 0);
            }
        }
    }
    SetSoundStoreMode(kSoundStoreWhole);
    TerminateSoundSystem();
}

TEST_CASE("a movie whose Vorbis track has a stage book of dimension 0 opens without its sound, with the refusal logged") {
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    SetLogFolder(".");
    OpenLogFile();
    TheoraFixture fx;
    fx.frames = 4;
    const auto video = EncodeTheoraMovie(fx);
    REQUIRE(!video.empty());
    struct Case {
        const char* name;
        vorbissetup::Setup setup;
        bool soundLoads;
    } cases[] = {
        {"a track of dimension 1", {}, true},
        {"a track of dimension 0", ZeroDimensionStageBook(), false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        const auto movie = vorbissetup::BesideVorbis(video, vorbissetup::File(c.setup));
        REQUIRE(WriteFileBytes("track.ogv", movie.data(), movie.size()));
        const size_t before = ReadFileText("Log.txt").size();
        const int h = OpenMovie("track.ogv", nullptr, nullptr, 0);
        REQUIRE(h != -1);
        const int sound = GetMovieData(h)->audioSound;
        CHECK((sound != -1) == c.soundLoads);
        CHECK((LogAddedSince(before).find(kRefusal) != std::string::npos) == !c.soundLoads);
        if (sound != -1) {
            // The track plays: its first fill decodes.
            CHECK(PlaySoundHandle(sound, kPlayTypeBack, 1) == 0);
            ProcessAllStreamSounds();
        }
        CHECK(CloseMovieHandle(h) == 0);
    }
    TerminateSoundSystem();
}

namespace {

// The file's stream again with its third packet replaced, paged by libogg (checksums right).
std::vector<uint8_t> WithSetup(const std::vector<uint8_t>& file, const std::vector<uint8_t>& setup) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, long(file.size()));
    ogg_stream_state in, out;
    bool started = false;
    std::vector<uint8_t> bytes;
    auto put = [&bytes](const ogg_page& page) {
        bytes.insert(bytes.end(), page.header, page.header + page.header_len);
        bytes.insert(bytes.end(), page.body, page.body + page.body_len);
    };
    ogg_page page;
    int64_t packetNo = 0;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            ogg_stream_init(&in, ogg_page_serialno(&page));
            ogg_stream_init(&out, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&in, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&in, &packet) == 1) {
            ogg_packet copy = packet;
            if (packetNo == 2) {
                copy.packet = const_cast<unsigned char*>(setup.data());
                copy.bytes = long(setup.size());
            }
            ogg_stream_packetin(&out, &copy);
            // The headers end their pages, as an encoder writes them.
            if (packetNo == 0 || packetNo == 2)
                while (ogg_stream_flush(&out, &page)) put(page);
            ++packetNo;
        }
        while (ogg_stream_pageout(&out, &page)) put(page);
    }
    while (ogg_stream_flush(&out, &page)) put(page);
    if (started) {
        ogg_stream_clear(&in);
        ogg_stream_clear(&out);
    }
    ogg_sync_clear(&sync);
    return bytes;
}

}  // namespace

TEST_CASE("single bit flips across a real setup header, checksums right: each loads or is refused, none stops the process") {
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    for (const int channels : {1, 2}) {
        CAPTURE(channels);
        const auto file = vorbisfix::Tone(0.25, channels, 22050, 6);
        const auto setup = ThirdPacket(file);
        REQUIRE(!setup.empty());
        // The repaged file unchanged decodes as the original.
        REQUIRE(vorbisfix::ReferenceDecode(WithSetup(file, setup)) == vorbisfix::ReferenceDecode(file));
        int loaded = 0, refused = 0;
        const size_t bits = (setup.size() - 7) * 8;
        // About 400 of them, spread over every field (each of the 54,000 was tried once).
        for (size_t bit = 0; bit < bits; bit += 1 + bits / 400) {
            CAPTURE(bit);
            auto damaged = setup;
            damaged[7 + bit / 8] ^= uint8_t(1u << (bit % 8));
            const auto bytes = WithSetup(file, damaged);
            const int h = LoadSoundFromImage(bytes.data(), uint32_t(bytes.size()), 1, -1);
            if (h >= 0) {
                ++loaded;
                DeleteSoundHandle(h);
            } else {
                ++refused;
            }
        }
        MESSAGE(channels, " channels: ", loaded, " loaded, ", refused, " refused");
        CHECK(loaded + refused > 300);
    }
    TerminateSoundSystem();
}

TEST_CASE("a setup stating more codebook entries than a setup may hold is refused before the decoder's open parses it") {
    // 100 books of 2^22 entries in a few hundred bytes: the decoder's parse of the header alone
    // would take 400 MB (a byte an entry), before anything is decoded.
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    SetLogFolder(".");
    OpenLogFile();
    vorbissetup::Setup s;
    s.spareBooks = 100;
    s.spareBookEntries = 1u << 22;
    const auto file = vorbissetup::File(s);
    REQUIRE(file.size() < 8192);
    const int64_t peakBefore = PeakResidentBytes();
    REQUIRE(peakBefore > 0);
    for (const int mode : {kSoundStoreWhole, kSoundStoreMemoryStream, kSoundStoreFileStream}) {
        CAPTURE(mode);
        REQUIRE(SetSoundStoreMode(mode) == 0);
        REQUIRE(WriteFileBytes("many-books.ogg", file.data(), file.size()));
        const size_t before = ReadFileText("Log.txt").size();
        CHECK(LoadSoundFile("many-books.ogg", 1, -1) == -1);
        CHECK(LogAddedSince(before).find(kRefusal + "コードブックのエントリが 65536 を越えます）") != std::string::npos);
    }
    const int64_t grown = PeakResidentBytes() - peakBefore;
    MESSAGE("peak resident memory grew by ", grown, " bytes");
    CHECK(grown < (64 << 20));
    SetSoundStoreMode(kSoundStoreWhole);
    TerminateSoundSystem();
}
