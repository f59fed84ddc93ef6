// File-layer benchmarks, each line against a baseline doing the same work in the same run:
//
//   engine LZ         against LZ4 (Debian's liblz4) on four real corpora collected here:
//                     the project's own sources, the licence texts the system carries
//                     (/usr/share/common-licenses), the game's raw assets (assets/ less
//                     the files already compressed: PNG, Ogg) and a mixed binary file
//                     (this program). Each format at its best encoder (engine level 9,
//                     LZ4 HC 12) and at its default (engine level 0, LZ4's default
//                     encoder); zlib is listed beside. Decode speed against LZ4's
//                     bounds-checked decoder of the matching stream, encoded size against
//                     LZ4 HC 12's and LZ4 HC's default level, level-9 encoder speed
//                     against LZ4 HC 12's encoder
//   encode sizes      the default level and levels 1, 6 and 9 on 64 KB to 8 MB of a program,
//                     text and compressed data against zlib -6, -1, -6 and -9 on the same
//                     bytes: times per MB, sizes, and the spread of the times over the sizes
//   file reads        plain files through the public calls (10- and 64-byte reads, a folder
//                     of small files in 64-byte pieces, read whole, opened and closed, and the
//                     bare system calls such an open and close needs), archive
//                     members and 64-byte reads of a stored member against the C library's
//                     buffered stdio doing the same with the same bytes; opens of plain files two folders deep
//                     (each probing for an archive) against fopen, and the bare system calls
//                     such a lookup needs against fopen (the floor under that line)
//
// Every decoded and read buffer is compared with the original before timing. Runs natively:
// file reads go through the Linux stand-ins (read(2) in place of ReadFile).
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <lz4.h>
#include <lz4hc.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/api/file.h"
#include "engine/file/archive_access.h"
#include "engine/file/archive_writer.h"
#include "engine/file/engine_lz.h"
#include "engine/file/file_access.h"
#include "engine/file/file_system.h"
#include "engine/file/plain_file.h"
#include "support/file_fixtures.h"

using namespace pusher_engine;

namespace {

using Bytes = std::vector<uint8_t>;
using namespace bench;

uint32_t g_seed = 2024;
uint32_t Next() {
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

// Stand-ins for the game's assets: model text, vertex data (floats on a grid, repeated
// structure), an uncompressed image with flat areas and gradients, and some noise.
Bytes GeneratedAssets() {
    Bytes out;
    const char* words[] = {"Vertex ", "Face ", "Material ", "\"coin.bmp\" ", "1.000 ", "0.500 ", "-2.250 ", "\r\n"};
    while (out.size() < 400000) {
        const char* w = words[Next() % 8];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    for (int i = 0; i < 40000; ++i) {
        float v[3] = {float(i % 97) * 0.25f, float(i / 97) * 0.5f, float(Next() % 8)};
        const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
        out.insert(out.end(), p, p + sizeof v);
    }
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x) {
            uint8_t px[4] = {uint8_t(x < 256 ? 30 : x / 2), uint8_t(y), uint8_t(y < 128 ? 200 : x ^ y), 255};
            out.insert(out.end(), px, px + 4);
        }
    for (int i = 0; i < 60000; ++i) out.push_back(uint8_t(Next()));
    return out;
}

void WriteFile(const char* path, const Bytes& data) { fixtures::WriteFileBytes(path, data); }

// The project's folder, as the build states it (benchmarks run from anywhere).
std::string SourceRoot() { return PUSHER_SOURCE_ROOT; }

// Every regular file under path whose name ends in one of the suffixes, in name order.
void Collect(const std::string& path, const std::vector<std::string>& suffixes, std::vector<std::string>* out) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string full = path + "/" + n;
        struct stat st;
        if (stat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            Collect(full, suffixes, out);
            continue;
        }
        for (const std::string& suffix : suffixes)
            if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
                out->push_back(full);
                break;
            }
    }
}

// Every file's bytes, concatenated in order, up to `cap` bytes in all.
Bytes Concatenated(const std::vector<std::string>& files, size_t cap) {
    Bytes out;
    for (const std::string& f : files) {
        if (out.size() >= cap) break;
        // Only the bytes wanted: a program may be a hundred megabytes.
        FILE* file = std::fopen(f.c_str(), "rb");
        if (!file) continue;
        const size_t at = out.size();
        out.resize(cap);
        out.resize(at + std::fread(out.data() + at, 1, cap - at, file));
        std::fclose(file);
    }
    return out;
}

// The corpora are capped so that the level-9 encoder's rounds stay short in the bounded sweep.
size_t CorpusCap() { return Sized<size_t>(1 << 20, 256 << 10); }

// Text: the project's own sources (engine, game, tools, tests), concatenated.
Bytes SourceText() {
    std::vector<std::string> files;
    for (const char* folder : {"/engine", "/game", "/tools", "/tests"})
        Collect(SourceRoot() + folder, {".cpp", ".h", ".sh", ".md"}, &files);
    return Concatenated(files, CorpusCap());
}

// Text: the licence texts every Debian system carries.
Bytes LicenceText() {
    std::vector<std::string> files;
    Collect("/usr/share/common-licenses", {""}, &files);
    return Concatenated(files, CorpusCap());
}

// The game's raw assets as they lie in assets/ (models, sounds, text), less the files
// whose own format is already compressed.
Bytes RawAssets() {
    std::vector<std::string> files, raw;
    Collect(SourceRoot() + "/assets", {""}, &files);
    for (const std::string& f : files) {
        std::string ext = f.substr(f.find_last_of('.') + 1);
        if (ext != "png" && ext != "ogg" && ext != "jpg" && ext != "pack") raw.push_back(f);
    }
    return Concatenated(raw, CorpusCap());
}

// A mixed binary file: this program (code, tables, strings, symbols).
Bytes MixedBinary() { return Concatenated({"/proc/self/exe"}, CorpusCap()); }

struct Codec {
    Bytes stream;
    double decodeMbps = 0, encodeMbps = 0;
};

double MbPerSecond(size_t bytes, double ns) { return bytes / 1e6 / (ns * 1e-9); }

void BenchCodecs(const char* corpus, const Bytes& data) {
    const int n = int(data.size());
    char name[128];
    Bytes out(data.size());
    // Engine LZ at its most thorough level.
    Bytes lz(static_cast<size_t>(EngineLzBound(uint32_t(n))));
    uint32_t lzSize = 0;
    auto engineEncode = [&] { lzSize = EncodeEngineLz(data.data(), uint32_t(n), lz.data(), uint32_t(lz.size()), 9); };
    engineEncode();
    lz.resize(lzSize == kEngineLzError ? 0 : lzSize);
    // And at its default level, what the pack tool and the model writer use unless told.
    Bytes lz0(lz.capacity());
    uint32_t lz0Size = EncodeEngineLz(data.data(), uint32_t(n), lz0.data(), uint32_t(lz0.size()), 0);
    lz0.resize(lz0Size == kEngineLzError ? 0 : lz0Size);
    // LZ4 default and HC at its top level.
    Bytes lz4(size_t(LZ4_compressBound(n))), hc(lz4.size()), hcDefault(lz4.size());
    int lz4Size = 0, hcSize = 0;
    auto lz4Encode = [&] { lz4Size = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(lz4.data()), n, int(lz4.size())); };
    auto hcEncode = [&] { hcSize = LZ4_compress_HC(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(hc.data()), n, int(hc.size()), LZ4HC_CLEVEL_MAX); };
    lz4Encode();
    hcEncode();
    lz4.resize(size_t(std::max(lz4Size, 0)));
    hc.resize(size_t(std::max(hcSize, 0)));
    hcDefault.resize(size_t(std::max(LZ4_compress_HC(reinterpret_cast<const char*>(data.data()),
                                                     reinterpret_cast<char*>(hcDefault.data()), n,
                                                     int(hcDefault.size()), LZ4HC_CLEVEL_DEFAULT),
                                     0)));
    // zlib 6 and 9, for reference.
    uLongf z6Size = compressBound(uLong(n)), z9Size = z6Size;
    Bytes z6(z6Size), z9(z9Size);
    compress2(z6.data(), &z6Size, data.data(), uLong(n), 6);
    compress2(z9.data(), &z9Size, data.data(), uLong(n), 9);
    z6.resize(z6Size);
    z9.resize(z9Size);

    auto engineDecode = [&] { return DecodeEngineLz(lz.data(), uint32_t(lz.size()), out.data(), uint32_t(n)); };
    auto engineDecode0 = [&] { return DecodeEngineLz(lz0.data(), uint32_t(lz0.size()), out.data(), uint32_t(n)); };
    auto lz4Decode = [&](const Bytes& s) {
        return LZ4_decompress_safe(reinterpret_cast<const char*>(s.data()), reinterpret_cast<char*>(out.data()), int(s.size()), n);
    };
    auto inflate = [&](const Bytes& s) {
        uLongf size = uLongf(n);
        return uncompress(out.data(), &size, s.data(), uLong(s.size()));
    };
    std::snprintf(name, sizeof name, "lz decode level 9 %s", corpus);
    std::fill(out.begin(), out.end(), 0);
    bool ok = Check(engineDecode() == uint32_t(n) && out == data, name, "the engine LZ stream does not decode to the input");
    std::fill(out.begin(), out.end(), 0);
    ok = Check(engineDecode0() == uint32_t(n) && out == data, name, "the default-level engine LZ stream does not decode to the input") && ok;
    std::fill(out.begin(), out.end(), 0);
    ok = Check(lz4Decode(hc) == n && out == data, name, "the LZ4 HC stream does not decode to the input") && ok;
    std::fill(out.begin(), out.end(), 0);
    ok = Check(lz4Decode(hcDefault) == n && out == data, name, "the default LZ4 HC stream does not decode to the input") && ok;
    std::fill(out.begin(), out.end(), 0);
    ok = Check(lz4Decode(lz4) == n && out == data, name, "the LZ4 stream does not decode to the input") && ok;
    std::fill(out.begin(), out.end(), 0);
    ok = Check(inflate(z6) == Z_OK && out == data, name, "the zlib stream does not inflate to the input") && ok;
    if (!ok) return;

    // Speeds of the other codecs, listed beside the ratio lines.
    const double lz4DecNs = AverageNs([&] { lz4Decode(lz4); }, 100), z6DecNs = AverageNs([&] { inflate(z6); }, 100);
    const double lz4EncNs = AverageNs(lz4Encode, 100);
    const double z9EncNs = AverageNs([&] {
        uLongf size = compressBound(uLong(n));
        Bytes z(size);
        compress2(z.data(), &size, data.data(), uLong(n), 9);
    },
                                     100);
    const double memcpyNs = AverageNs([&] {
        std::memcpy(out.data(), data.data(), data.size());
        asm volatile(""
                     :
                     : "r"(out.data())
                     : "memory");
    },
                                      100);
    std::printf("# corpus %s: %d bytes; memcpy %.0f MB/s\n", corpus, n, MbPerSecond(data.size(), memcpyNs));
    std::printf("#   engine LZ 9  %9zu bytes (%5.1f%%)\n", lz.size(), 100.0 * lz.size() / n);
    std::printf("#   engine LZ 0  %9zu bytes (%5.1f%%) (the default level)\n", lz0.size(), 100.0 * lz0.size() / n);
    std::printf("#   LZ4 HC 12    %9zu bytes (%5.1f%%)\n", hc.size(), 100.0 * hc.size() / n);
    std::printf("#   LZ4 default  %9zu bytes (%5.1f%%), decode %.0f MB/s, encode %.0f MB/s\n", lz4.size(),
                100.0 * lz4.size() / n, MbPerSecond(data.size(), lz4DecNs), MbPerSecond(data.size(), lz4EncNs));
    std::printf("#   zlib 6 / 9   %9zu / %zu bytes (%5.1f%%), inflate %.0f MB/s, deflate-9 %.0f MB/s\n", z6.size(),
                z9.size(), 100.0 * z9.size() / n, MbPerSecond(data.size(), z6DecNs), MbPerSecond(data.size(), z9EncNs));
    std::fflush(stdout);

    char note[128];
    Ratio r = Interleave(
        engineDecode, [&] { lz4Decode(hc); }, 9, 40);
    std::snprintf(note, sizeof note, "%.0f MB/s vs %.0f MB/s", MbPerSecond(data.size(), r.oursNs), MbPerSecond(data.size(), r.baseNs));
    Report(name, "LZ4 decode (bounds-checked) of its HC stream", r, note);

    std::snprintf(name, sizeof name, "lz decode default level %s", corpus);
    r = Interleave(
        engineDecode0, [&] { lz4Decode(lz4); }, 9, 40);
    std::snprintf(note, sizeof note, "%.0f MB/s vs %.0f MB/s", MbPerSecond(data.size(), r.oursNs), MbPerSecond(data.size(), r.baseNs));
    Report(name, "LZ4 decode (bounds-checked) of its default stream", r, note);

    std::snprintf(name, sizeof name, "lz encode level 9 %s", corpus);
    r = Interleave(engineEncode, hcEncode, 5, 100);
    std::snprintf(note, sizeof note, "%.1f MB/s vs %.1f MB/s", MbPerSecond(data.size(), r.oursNs), MbPerSecond(data.size(), r.baseNs));
    Report(name, "LZ4 HC 12 encode", r, note);

    // Sizes are exact: no rounds.
    std::printf("bench lz size %s: %.3fx vs LZ4 HC 12 [exact: %s] (ours %zu bytes, LZ4 HC %zu bytes)\n", corpus,
                double(hc.size()) / double(lz.size()), lz.size() <= hc.size() ? "no larger" : "larger", lz.size(), hc.size());
    std::printf("bench lz size %s: %.3fx vs LZ4 HC %d (its default level) [exact: %s] (ours %zu bytes, LZ4 HC %zu bytes)\n",
                corpus, double(hcDefault.size()) / double(lz.size()), LZ4HC_CLEVEL_DEFAULT,
                lz.size() <= hcDefault.size() ? "no larger" : "larger", lz.size(), hcDefault.size());
    std::fflush(stdout);
}

// Plain files read through the public calls (OpenFileToRead, ReadFromFile, SeekFile,
// TellFile, GetFileLength, CloseFileHandle) against fopen, fread, fseek, ftell and fclose of
// the same bytes, in the patterns a program meets: a file read field by field (10 and 64
// bytes a call), a folder of small files read in 64-byte pieces, the same files read whole
// (their length asked first) and opened and closed alone.
constexpr int kFolderFiles = 326;

void BenchPublicReads(const Bytes& data) {
    const size_t total = std::min<size_t>(data.size(), 256 << 10);
    const Bytes big(data.begin(), data.begin() + long(total));
    WriteFile("public_reads.bin", big);
    for (uint32_t piece : {10u, 64u}) {
        char name[64];
        std::snprintf(name, sizeof name, "plain file reads %u B, public calls", piece);
        const size_t whole = total / piece * piece;
        Bytes a(whole), b(whole);
        auto ours = [&] {
            FileHandle f = OpenFileToRead("public_reads.bin");
            for (size_t at = 0; at < whole; at += piece) ReadFromFile(f, a.data() + at, piece);
            CloseFileHandle(f);
        };
        auto theirs = [&] {
            FILE* f = std::fopen("public_reads.bin", "rb");
            for (size_t at = 0; at < whole; at += piece) std::fread(b.data() + at, 1, piece, f);
            std::fclose(f);
        };
        ours();
        theirs();
        const Bytes want(big.begin(), big.begin() + long(whole));
        if (Check(a == want, name, "the public calls' reads differ from the file") &&
            Check(b == want, name, "fread's reads differ from the file")) {
            char baseline[64];
            std::snprintf(baseline, sizeof baseline, "fopen + fread of %u B + fclose", piece);
            Report(name, baseline, Interleave(ours, theirs, 9, 60));
        }
    }

    // A folder of small files, 64 bytes to 16 KB each, as a game's data folder holds them.
    mkdir("folder", 0755);
    std::vector<Bytes> files(kFolderFiles);
    std::vector<std::string> paths(kFolderFiles);
    uint32_t seed = 7;
    for (int i = 0; i < kFolderFiles; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const size_t size = 64 + (seed >> 8) % 16384, from = (seed >> 4) % (data.size() - size);
        files[size_t(i)].assign(data.begin() + long(from), data.begin() + long(from + size));
        char path[64];
        std::snprintf(path, sizeof path, "folder/f%03d.bin", i);
        paths[size_t(i)] = path;
        WriteFile(path, files[size_t(i)]);
    }
    // As a game's folders are: unchanged for a while (see BenchPlainFolderLookups).
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
    for (const char* folder : {".", "folder"}) std::filesystem::last_write_time(folder, past);
    std::vector<Bytes> ours(kFolderFiles), theirs(kFolderFiles);
    auto clear = [&] {
        for (int i = 0; i < kFolderFiles; ++i) {
            ours[size_t(i)].assign(files[size_t(i)].size() + 64, 0);
            theirs[size_t(i)].assign(files[size_t(i)].size() + 64, 0);
        }
    };
    auto same = [&] {
        bool ok = true;
        for (int i = 0; i < kFolderFiles; ++i) {
            const Bytes& f = files[size_t(i)];
            ok = ok && std::equal(f.begin(), f.end(), ours[size_t(i)].begin()) &&
                 std::equal(f.begin(), f.end(), theirs[size_t(i)].begin());
        }
        return ok;
    };
    clear();
    auto oursPieces = [&] {
        for (int i = 0; i < kFolderFiles; ++i) {
            FileHandle f = OpenFileToRead(paths[size_t(i)].c_str());
            uint8_t* to = ours[size_t(i)].data();
            while (ReadFromFile(f, to, 64) == 64) to += 64;
            CloseFileHandle(f);
        }
    };
    auto theirsPieces = [&] {
        for (int i = 0; i < kFolderFiles; ++i) {
            FILE* f = std::fopen(paths[size_t(i)].c_str(), "rb");
            uint8_t* to = theirs[size_t(i)].data();
            while (std::fread(to, 1, 64, f) == 64) to += 64;
            std::fclose(f);
        }
    };
    oursPieces();
    theirsPieces();
    const char* name = "a folder of 326 small files read in 64 B pieces, public calls";
    if (Check(same(), name, "a file read in pieces differs from its bytes"))
        Report(name, "fopen + fread of 64 B + fclose", Interleave(oursPieces, theirsPieces, 9, 60));

    clear();
    auto oursWhole = [&] {
        for (int i = 0; i < kFolderFiles; ++i) {
            FileHandle f = OpenFileToRead(paths[size_t(i)].c_str());
            const int32_t length = GetFileLength(f);
            ReadFromFile(f, ours[size_t(i)].data(), uint32_t(length));
            CloseFileHandle(f);
        }
    };
    auto theirsWhole = [&] {
        for (int i = 0; i < kFolderFiles; ++i) {
            FILE* f = std::fopen(paths[size_t(i)].c_str(), "rb");
            std::fseek(f, 0, SEEK_END);
            const long length = std::ftell(f);
            std::fseek(f, 0, SEEK_SET);
            std::fread(theirs[size_t(i)].data(), 1, size_t(length), f);
            std::fclose(f);
        }
    };
    oursWhole();
    theirsWhole();
    name = "a folder of 326 small files read whole (length first), public calls";
    if (Check(same(), name, "a file read whole differs from its bytes"))
        Report(name, "fopen + fseek/ftell + fread + fclose", Interleave(oursWhole, theirsWhole, 9, 60));

    int oursOpened = 0, theirsOpened = 0;
    auto oursOpen = [&] {
        oursOpened = 0;
        for (int i = 0; i < kFolderFiles; ++i) {
            FileHandle f = OpenFileToRead(paths[size_t(i)].c_str());
            oursOpened += f != 0;
            CloseFileHandle(f);
        }
    };
    auto theirsOpen = [&] {
        theirsOpened = 0;
        for (int i = 0; i < kFolderFiles; ++i) {
            FILE* f = std::fopen(paths[size_t(i)].c_str(), "rb");
            theirsOpened += f != nullptr;
            if (f) std::fclose(f);
        }
    };
    oursOpen();
    theirsOpen();
    name = "a folder of 326 small files opened and closed, public calls";
    if (Check(oursOpened == kFolderFiles && theirsOpened == kFolderFiles, name, "a file did not open"))
        Report(name, "fopen + fclose", Interleave(oursOpen, theirsOpen, 9, 60));

    // The floor under that line: the system calls such an open cannot do without (see
    // BenchPlainFolderLookups), alone. (After a file closed unread the next open asks for the
    // size instead of reading.)
    const int queue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    name = "a folder of 326 small files opened and closed, system calls alone (getcwd, queue poll, open, fstat, close)";
    if (!Check(queue >= 0 && inotify_add_watch(queue, ".", IN_CREATE) >= 0, name, "no change queue")) return;
    int callsOpened = 0;
    auto callsOpen = [&] {
        callsOpened = 0;
        char folder[4096];
        alignas(inotify_event) char events[4096];
        for (int i = 0; i < kFolderFiles; ++i) {
            if (!getcwd(folder, sizeof folder) || read(queue, events, sizeof events) > 0) break;
            const int fd = open(paths[size_t(i)].c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            callsOpened += fd >= 0 && fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
            if (fd >= 0) close(fd);
        }
    };
    callsOpen();
    if (Check(callsOpened == kFolderFiles, name, "a file did not open"))
        Report(name, "fopen + fclose", Interleave(callsOpen, theirsOpen, 9, 60));
    close(queue);
}

// 64 members of 16 KB, stored and compressed, against fopen + fread + fclose of the same bytes
// as plain files.
void BenchMembers(const Bytes& data) {
    ArchiveSourceNode root, folder;
    root.folder = folder.folder = true;
    folder.name = "members";
    mkdir("plain", 0755);
    for (int i = 0; i < 64; ++i) {
        ArchiveSourceNode file;
        char name[16];
        std::snprintf(name, sizeof name, "m%d.bin", i);
        file.name = name;
        file.data.assign(data.begin() + i * 5000, data.begin() + i * 5000 + 16384);
        WriteFile(("plain/" + file.name).c_str(), file.data);
        folder.children.push_back(file);
    }
    root.children.push_back(folder);
    for (bool compress : {false, true}) {
        const char* name = compress ? "archive member 16 KB, compressed" : "archive member 16 KB, stored";
        ArchiveWriteOptions options;
        options.compress = compress;
        Bytes image;
        std::string error;
        BuildArchiveImage(root, options, &image, &error);
        WriteFile("packed.pack", image);
        StoreArchiveExtension("pack");
        SetFileAccessTable(nullptr);
        std::vector<Bytes> ours(64, Bytes(16384)), theirs(64, Bytes(16384));
        auto readMembers = [&] {
            for (int i = 0; i < 64; ++i) {
                char path[64];
                std::snprintf(path, sizeof path, "packed\\members\\m%d.bin", i);
                FileAccessHandle h = FileAccessOpen(path, 0, 1, 0);
                FileAccessRead(ours[size_t(i)].data(), 1, 16384, h);
                FileAccessClose(h);
            }
        };
        auto readPlain = [&] {
            for (int i = 0; i < 64; ++i) {
                char path[64];
                std::snprintf(path, sizeof path, "plain/m%d.bin", i);
                FILE* f = std::fopen(path, "rb");
                std::fread(theirs[size_t(i)].data(), 1, 16384, f);
                std::fclose(f);
            }
        };
        readMembers();
        readPlain();
        bool same = true;
        for (int i = 0; i < 64; ++i) same = same && ours[size_t(i)] == folder.children[size_t(i)].data && theirs[size_t(i)] == ours[size_t(i)];
        if (Check(same, name, "a member read differs from its file"))
            Report(name, "fopen + fread + fclose of the plain file", Interleave(readMembers, readPlain, 9, 60));
        CloseAllArchives();
    }
}


// The encoder's speed against the input's size: each level (the default, 1, 6 and 9) against
// zlib at the level of like purpose (-6, -1, -6, -9) on 64 KB to 8 MB of three kinds of
// data: a program (the largest in /usr/bin), text (the system's C headers) and data already
// compressed (the system's gzipped manual pages). Each line gives both times per MB and
// both sizes; a line per kind and level then gives the spread of the times per MB over the
// sizes. The bounded sweep takes the program alone at 64 KB and 1 MB + 1 KB, one round.
Bytes LargestProgram(size_t cap) {
    std::vector<std::string> files;
    Collect("/usr/bin", {""}, &files);
    std::string largest;
    off_t largestSize = 0;
    for (const std::string& f : files) {
        struct stat st;
        if (stat(f.c_str(), &st) == 0 && st.st_size > largestSize) {
            largestSize = st.st_size;
            largest = f;
        }
    }
    return Concatenated({largest}, cap);
}

Bytes SystemHeaders(size_t cap) {
    std::vector<std::string> files;
    Collect("/usr/include", {".h"}, &files);
    return Concatenated(files, cap);
}

Bytes GzippedPages(size_t cap) {
    std::vector<std::string> files;
    Collect("/usr/share/man", {".gz"}, &files);
    return Concatenated(files, cap);
}

void BenchEncodeSizes() {
    const size_t most = Sized<size_t>(8 << 20, (1 << 20) + 1024);
    struct Kind {
        const char* name;
        Bytes bytes;
    };
    std::vector<Kind> kinds;
    kinds.push_back({"a program", LargestProgram(most)});
    if (!Bounded()) {
        kinds.push_back({"text", SystemHeaders(most)});
        kinds.push_back({"compressed data", GzippedPages(most)});
    }
    std::vector<uint32_t> sizes = {64u << 10, 512u << 10, 1u << 20, (1u << 20) + 1024, 4u << 20, 8u << 20};
    if (Bounded()) sizes = {64u << 10, (1u << 20) + 1024};
    const struct {
        int level, zlibLevel;
        const char* name;
    } levels[] = {{0, 6, "default level"}, {1, 1, "level 1"}, {6, 6, "level 6"}, {9, 9, "level 9"}};
    for (const Kind& kind : kinds) {
        if (!Check(kind.bytes.size() >= sizes.back(), kind.name, "the corpus could not be collected")) continue;
        for (const auto& level : levels) {
            std::vector<double> perMb;
            for (uint32_t n : sizes) {
                char name[160];
                std::snprintf(name, sizeof name, "lz encode %s, %s, %u KB", level.name, kind.name, n >> 10);
                const uint8_t* data = kind.bytes.data();
                Bytes lz(size_t(EngineLzBound(n))), out(n);
                uint32_t lzSize = 0;
                auto ours = [&] { lzSize = EncodeEngineLz(data, n, lz.data(), uint32_t(lz.size()), level.level); };
                uLongf zSize = compressBound(uLong(n));
                Bytes z(zSize);
                auto theirs = [&] {
                    zSize = compressBound(uLong(n));
                    compress2(z.data(), &zSize, data, uLong(n), level.zlibLevel);
                };
                ours();
                theirs();
                uLongf back = n;
                bool ok = Check(lzSize != kEngineLzError && DecodeEngineLz(lz.data(), lzSize, out.data(), n) == n &&
                                    std::equal(out.begin(), out.end(), data),
                                name, "the engine LZ stream does not decode to the input");
                std::fill(out.begin(), out.end(), 0);
                ok = Check(uncompress(out.data(), &back, z.data(), zSize) == Z_OK && back == n &&
                               std::equal(out.begin(), out.end(), data),
                           name, "the zlib stream does not inflate to the input") &&
                     ok;
                if (!ok) continue;
                const Ratio r = Interleave(ours, theirs, n > (1u << 20) ? 3 : 5, 50, false);
                const double mb = n / double(1 << 20);
                perMb.push_back(r.oursNs / 1e6 / mb);
                char baseline[32], note[160];
                std::snprintf(baseline, sizeof baseline, "zlib -%d", level.zlibLevel);
                std::snprintf(note, sizeof note, "%.1f vs %.1f ms/MB; sizes %u vs %lu bytes (%.2f%% vs %.2f%%)",
                              r.oursNs / 1e6 / mb, r.baseNs / 1e6 / mb, lzSize, static_cast<unsigned long>(zSize),
                              100.0 * lzSize / n, 100.0 * zSize / n);
                Report(name, baseline, r, note);
            }
            if (perMb.size() < 2) continue;
            const auto [low, high] = std::minmax_element(perMb.begin(), perMb.end());
            std::printf(
                "bench lz encode %s, %s, time per MB over %zu sizes: %.2fx from the least to the most "
                "[%s 1.5x] (%.1f to %.1f ms/MB)\n",
                level.name, kind.name, perMb.size(), *high / *low, *high / *low <= 1.5 ? "within" : "beyond",
                *low, *high);
            std::fflush(stdout);
        }
    }
}

// 64-byte reads of a stored archive member against fread of 64 bytes from the same bytes as a
// plain file (the member's archive file read through the layer, the plain file through stdio).
void BenchMemberSmallReads(const Bytes& data) {
    const char* name = "archive member reads 64 B, stored";
    ArchiveSourceNode root, file;
    root.folder = true;
    file.name = "small.bin";
    const size_t total = std::min<size_t>(data.size(), 256 << 10) / 64 * 64;
    file.data.assign(data.begin(), data.begin() + long(total));
    root.children.push_back(file);
    ArchiveWriteOptions options;
    options.compress = false;
    Bytes image;
    std::string error;
    BuildArchiveImage(root, options, &image, &error);
    mkdir("smallreads", 0755);
    WriteFile("smallreads.pack", image);
    WriteFile("small_plain.bin", file.data);
    StoreArchiveExtension("pack");
    SetFileAccessTable(nullptr);
    Bytes a(total), b(total);
    auto ours = [&] {
        FileAccessHandle h = FileAccessOpen("smallreads\\small.bin", 0, 1, 0);
        for (size_t at = 0; at < total; at += 64) FileAccessRead(a.data() + at, 1, 64, h);
        FileAccessClose(h);
    };
    auto theirs = [&] {
        FILE* f = std::fopen("small_plain.bin", "rb");
        for (size_t at = 0; at < total; at += 64) std::fread(b.data() + at, 1, 64, f);
        std::fclose(f);
    };
    ours();
    theirs();
    if (Check(a == file.data, name, "the member's reads differ from its bytes") &&
        Check(b == file.data, name, "fread's reads differ from the file"))
        Report(name, "fread of 64 B from a fopen'd file", Interleave(ours, theirs, 9, 60));
    CloseAllArchives();
}

// Opening, reading and closing small plain files two folders deep through the file calls
// (which look for an archive at every folder level) against fopen + fread + fclose.
void BenchPlainFolderLookups(const Bytes& data) {
    const char* name = "plain-folder opens (no archive), 200 files";
    mkdir("deep", 0755);
    mkdir("deep/inner", 0755);
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "deep/inner/f%d.bin", i);
        WriteFile(path, Bytes(data.begin() + i * 100, data.begin() + i * 100 + 256));
    }
    // As a game's folders are: unchanged for a while (on Windows a folder changed within the
    // last second has no watch, and its missing archive is probed again each time).
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
    for (const char* folder : {".", "deep", "deep/inner"}) std::filesystem::last_write_time(folder, past);
    StoreArchiveExtension("pack");
    SetFileAccessTable(nullptr);
    std::vector<Bytes> ours(kFiles, Bytes(256)), theirs(kFiles, Bytes(256));
    auto engine = [&] {
        for (int i = 0; i < kFiles; ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "deep\\inner\\f%d.bin", i);
            FileAccessHandle h = FileAccessOpen(path, 0, 1, 0);
            FileAccessRead(ours[size_t(i)].data(), 1, 256, h);
            FileAccessClose(h);
        }
    };
    auto stdio = [&] {
        for (int i = 0; i < kFiles; ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "deep/inner/f%d.bin", i);
            FILE* f = std::fopen(path, "rb");
            std::fread(theirs[size_t(i)].data(), 1, 256, f);
            std::fclose(f);
        }
    };
    engine();
    stdio();
    bool same = true;
    for (int i = 0; i < kFiles; ++i)
        same = same && ours[size_t(i)] == Bytes(data.begin() + i * 100, data.begin() + i * 100 + 256) &&
               theirs[size_t(i)] == ours[size_t(i)];
    if (Check(same, name, "a file read through the layer differs from its bytes"))
        Report(name, "fopen + fread + fclose", Interleave(engine, stdio, 9, 60));

    // The floor under the line above: the system calls a lookup cannot do without, alone.
    // A relative path needs the current folder (getcwd) and an archive made since the last
    // lookup must be seen (one poll of the change queue); then open, the read of the file's
    // first 16 KB (a folder opens for reading on Linux and is refused by that read; a read
    // that comes up short gives the size, else fstat would) and close.
    const char* floorName = "plain-folder opens, system calls alone (getcwd, queue poll, open, read of 16 KB, close)";
    const int queue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (!Check(queue >= 0 && inotify_add_watch(queue, ".", IN_CREATE) >= 0, floorName, "no change queue")) return;
    std::vector<Bytes> floor(kFiles, Bytes(256));
    auto calls = [&] {
        char folder[4096];
        alignas(inotify_event) char events[4096];
        char bytes[16384];
        for (int i = 0; i < kFiles; ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "deep/inner/f%d.bin", i);
            if (!getcwd(folder, sizeof folder) || read(queue, events, sizeof events) > 0) break;
            const int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0 || read(fd, bytes, sizeof bytes) != 256)
                floor[size_t(i)].clear();
            else
                std::memcpy(floor[size_t(i)].data(), bytes, 256);
            if (fd >= 0) close(fd);
        }
    };
    calls();
    if (Check(floor == ours, floorName, "the bare calls read other bytes"))
        Report(floorName, "fopen + fread + fclose", Interleave(calls, stdio, 9, 60));
    close(queue);
}

// The files the benchmarks write live in a fresh temporary folder, made current while they
// run and removed afterwards, so a run leaves nothing behind where it was started.
class ScratchFolder {
public:
    bool Enter() {
        const char* base = std::getenv("TMPDIR");
        path_ = std::string(base && *base ? base : "/tmp") + "/bench_files_XXXXXX";
        if (!mkdtemp(path_.data())) return false;
        char here[4096];
        if (!getcwd(here, sizeof here) || chdir(path_.c_str()) != 0) {
            rmdir(path_.c_str());
            return false;
        }
        home_ = here;
        return true;
    }
    ~ScratchFolder() {
        if (home_.empty()) return;
        if (chdir(home_.c_str()) != 0) std::fprintf(stderr, "bench_files: cannot return to %s\n", home_.c_str());
        nftw(path_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
    }

private:
    static int Remove(const char* path, const struct stat*, int, FTW*) { return std::remove(path); }
    std::string path_;
    std::string home_;
};

}  // namespace

// Runs every line, or with arguments only the sections named ("codecs", "reads", "opens",
// "encode").
int main(int argc, char** argv) {
    auto wanted = [&](const char* section) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], section) == 0) return true;
        return false;
    };
    ScratchFolder scratch;
    if (!scratch.Enter()) {
        std::fprintf(stderr, "bench_files: cannot make a temporary folder\n");
        return 1;
    }
    // Ratios on a shared machine move with its load: print it beside them.
    double load[3] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("# machine load (1, 5, 15 min): %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    const Bytes assets = GeneratedAssets();
    struct Corpus {
        const char* name;
        Bytes bytes;
    } corpora[] = {
        {"text (the project's sources)", SourceText()},
        {"text (the system's licence texts)", LicenceText()},
        {"game assets (raw files of assets/)", RawAssets()},
        {"mixed binary (this program)", MixedBinary()},
    };
    for (const Corpus& c : corpora) {
        if (!wanted("codecs")) break;
        if (!Check(c.bytes.size() > 4096, c.name, "the corpus could not be collected")) continue;
        BenchCodecs(c.name, c.bytes);
    }
    if (wanted("reads")) {
        BenchPublicReads(assets);
        BenchMembers(assets);
        BenchMemberSmallReads(assets);
    }
    if (wanted("opens")) BenchPlainFolderLookups(assets);
    if (wanted("encode")) BenchEncodeSizes();
    return ExitCode();
}
