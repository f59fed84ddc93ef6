// File-layer benchmarks: engine LZ against zlib and memcpy, the encoder, cached small reads,
// and archive members against plain files. Each line compares with a baseline measured in
// the same run; ratios above 1 mean the engine side is faster (or, for sizes, smaller).
//
// Runs natively: file reads go through the Linux stand-ins (read(2) in place of ReadFile),
// so the read benchmarks measure the layer's own costs (read thread hand-over, cache,
// unscrambling) rather than the Windows file system.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/file/archive_access.h"
#include "engine/file/archive_writer.h"
#include "engine/file/engine_lz.h"
#include "engine/file/file_access.h"
#include "engine/file/file_system.h"
#include "engine/file/plain_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bench::Report;

// Nanoseconds per call of fn, over enough calls to fill about `budgetMs`.
template <typename Fn>
double TimeNs(Fn&& fn, double budgetMs = 300) {
    return bench::AverageNs(fn, budgetMs);
}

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

void WriteFile(const char* path, const Bytes& data) {
    FILE* f = std::fopen(path, "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

void BenchCodecs(const Bytes& data) {
    const uint32_t n = uint32_t(data.size());
    Bytes lz(size_t(EngineLzBound(n)));
    uint32_t lzSize = 0;
    double encodeNs = TimeNs([&] { lzSize = EncodeEngineLz(data.data(), n, lz.data(), uint32_t(lz.size())); }, 1000);
    lz.resize(lzSize);

    uLongf zSize = compressBound(n);
    Bytes z(zSize);
    double deflateNs = TimeNs([&] {
        zSize = compressBound(n);
        compress2(z.data(), &zSize, data.data(), n, 6);
    }, 1000);
    z.resize(zSize);

    Bytes out(n);
    double decodeNs = TimeNs([&] { DecodeEngineLz(lz.data(), lzSize, out.data(), n); });
    if (out != data) std::printf("bench lz_decode: OUTPUT MISMATCH\n");
    double inflateNs = TimeNs([&] {
        uLongf size = n;
        uncompress(out.data(), &size, z.data(), uLong(z.size()));
    });
    double memcpyNs = TimeNs([&] {
        std::memcpy(out.data(), data.data(), n);
        asm volatile("" : : "r"(out.data()) : "memory");
    });

    const double mb = n / 1e6;
    std::printf("# %u bytes of generated assets: LZ %u bytes (%.1f%%), zlib-6 %lu bytes (%.1f%%)\n", n, lzSize,
                100.0 * lzSize / n, static_cast<unsigned long>(z.size()), 100.0 * z.size() / n);
    std::printf("# LZ decode %.0f MB/s, zlib inflate %.0f MB/s, memcpy %.0f MB/s; LZ encode %.0f MB/s, deflate-6 %.0f MB/s\n",
                mb / (decodeNs * 1e-9), mb / (inflateNs * 1e-9), mb / (memcpyNs * 1e-9), mb / (encodeNs * 1e-9),
                mb / (deflateNs * 1e-9));
    Report("lz_decode", "zlib_inflate", decodeNs, inflateNs);
    Report("lz_decode_memcpy", "memcpy", decodeNs, memcpyNs);
    Report("lz_encode", "zlib_deflate6", encodeNs, deflateNs);
    std::printf("bench lz_ratio: %.2fx vs zlib_deflate6 (%u bytes vs %lu bytes)\n", double(z.size()) / lzSize, lzSize,
                static_cast<unsigned long>(z.size()));
}

void BenchSmallReads(const Bytes& data) {
    WriteFile("bench_small.bin", data);
    char buffer[10];
    // Raw platform reads of 10 bytes, one call each.
    double rawNs = 0, cachedNs = 0;
    {
        OsFile* f = OsOpenFileForRead("bench_small.bin", 1);
        uint32_t pos = 0, done;
        rawNs = TimeNs([&] {
            if (pos + 10 > data.size()) {
                OsSeekFile(f, 0);
                pos = 0;
            }
            OsReadFile(f, buffer, 10, &done);
            pos += 10;
        });
        OsCloseFile(f);
    }
    {
        FileAccessHandle f = PlainFileOpen("bench_small.bin", 1, 0, 0);
        cachedNs = TimeNs([&] {
            if (PlainFileRead(buffer, 1, 10, f) < 10) PlainFileSeek(f, 0, 0);
        });
        PlainFileClose(f);
    }
    Report("cached_small_reads", "raw_os_reads", cachedNs, rawNs);
}

void BenchMembers(const Bytes& data) {
    // 64 members of 16 KB each, stored and compressed, against the same plain files.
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
        ArchiveWriteOptions options;
        options.compress = compress;
        Bytes image;
        std::string error;
        BuildArchiveImage(root, options, &image, &error);
        WriteFile("packed.pack", image);
        StoreArchiveExtension("pack");
        SetFileAccessTable(nullptr);
        Bytes buffer(16384);
        auto readAll = [&](const char* prefix) {
            for (int i = 0; i < 64; ++i) {
                char path[64];
                std::snprintf(path, sizeof path, "%s\\m%d.bin", prefix, i);
                FileAccessHandle h = FileAccessOpen(path, 0, 1, 0);
                FileAccessRead(buffer.data(), 1, 16384, h);
                FileAccessClose(h);
            }
        };
        double memberNs = TimeNs([&] { readAll("packed\\members"); }) / 64;
        double plainNs = TimeNs([&] { readAll("plain"); }) / 64;
        CloseAllArchives();
        Report(compress ? "archive_member_lz_16k" : "archive_member_16k", "plain_file_16k", memberNs, plainNs);
    }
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

int main() {
    ScratchFolder scratch;
    if (!scratch.Enter()) {
        std::fprintf(stderr, "bench_files: cannot make a temporary folder\n");
        return 1;
    }
    const Bytes assets = GeneratedAssets();
    BenchCodecs(assets);
    BenchSmallReads(assets);
    BenchMembers(assets);
    return 0;
}
