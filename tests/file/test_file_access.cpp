// The file-access layer: memory streams, plain files with and without read thread, the
// replaceable table, and archive-aware access (archives standing for folders, file
// handles, searches).
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/file/file_testing.h"
#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/archive_access.h"
#include "engine/file/file_access.h"
#include "engine/file/file_system.h"
#include "engine/file/paths.h"
#include "engine/file/plain_file.h"
#include "support/file_fixtures.h"

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#define MakeFolder(path) _mkdir(path)
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
using namespace pusher_engine;

#define MakeFolder(path) mkdir(path, 0755)
#endif

using namespace fixtures;

namespace {

constexpr int kModes[][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};  // {use cache, asynchronous}

// Reads a whole file through the installed table in chunks of `chunk` bytes.
std::string ReadAll(FileAccessHandle file, uint32_t chunk = 64) {
    std::string out;
    std::vector<char> buffer(chunk);
    for (;;) {
        uint32_t n = FileAccessRead(buffer.data(), 1, chunk, file);
        while (!FileAccessIdleCheck(file)) PlatformSleep(0);
        out.append(buffer.data(), n);
        if (n < chunk) break;
    }
    return out;
}

std::string OpenAndRead(const char* path, int asynchronous = 0) {
    FileAccessHandle file = FileAccessOpen(path, 0, 1, asynchronous);
    if (!file) return "<none>";
    std::string out = ReadAll(file);
    FileAccessClose(file);
    return out;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string CurrentFolderUpper() {
    char folder[kFilePathMax];
    OsGetCurrentDir(folder, sizeof folder);
    UpperCaseArchiveName(folder);
    return folder;
}

// A folder "image" on disk, shadowed by "image.pack", and a plain folder "other".
// Sets a folder's last write a minute back (a folder's time needs a handle opened for it as one).
bool SetLastWriteAMinuteBack(const char* folder) {
#ifdef _WIN32
    HANDLE h = CreateFileA(folder, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t;
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart -= 60ull * 10000000ull;
    FILETIME past = {t.LowPart, t.HighPart};
    const bool ok = SetFileTime(h, nullptr, nullptr, &past) != 0;
    CloseHandle(h);
    return ok;
#else
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec -= 60;
    times[0] = times[1];
    return utimensat(AT_FDCWD, folder, times, 0) == 0;
#endif
}

// A fresh folder with "inner/a.txt" ("plain a") and the files given (paths below it), every
// folder's last write a minute back, as a game's folders are.
void MakeInnerFolder(const std::string& name, const std::vector<std::pair<std::string, Bytes>>& files) {
    std::error_code ignored;
    std::filesystem::remove_all(name, ignored);
    MakeFolder(name.c_str());
    MakeFolder((name + "/inner").c_str());
    REQUIRE(WriteFileBytes(name + "/inner/a.txt", ToBytes("plain a")));
    for (const auto& [path, bytes] : files) REQUIRE(WriteFileBytes(name + "/" + path, bytes));
    for (const std::string& folder : {std::string("."), name, name + "/inner"}) REQUIRE(SetLastWriteAMinuteBack(folder.c_str()));
}

struct ArchivedFolder {
    ArchivedFolder() {
        MakeFolder("image");
        MakeFolder("image/sub");
        MakeFolder("other");
        WriteFileBytes("image/a.txt", ToBytes("plain a"));
        WriteFileBytes("image/only_plain.txt", ToBytes("only on disk"));
        WriteFileBytes("other/c.txt", ToBytes("other c"));
        WriteFileBytes("image.pack",
                       BuildImage({File("A.txt", "archived a"), File("Big.bin", Compressible(300000)),
                                   Folder("Sub", {File("B.txt", "archived b"), File("c.dat", "c"),
                                                  File("d.txt", "d")})}));
        StoreArchiveExtension("pack");
        SetFileAccessTable(nullptr);
    }
    ~ArchivedFolder() {
        CloseAllArchives();
        StoreArchiveExtension(nullptr);
    }
};

}  // namespace

TEST_CASE("memory streams read like fread and clamp their seeks") {
    const char data[] = "0123456789";
    const StreamFunctions* fn = GetMemStreamFunctions();
    MemStreamData* s = OpenMemStream(data, 10);
    REQUIRE(s);
    uintptr_t h = reinterpret_cast<uintptr_t>(s);
    char out[16] = {};

    SUBCASE("whole elements, then 0 with end of file") {
        CHECK(fn->read(out, 4, 3, h) == 2);
        CHECK(std::string(out, 8) == "01234567");
        CHECK(fn->read(out, 4, 3, h) == 0);
        CHECK(fn->eof(h) != 0);
        CHECK(fn->tell(h) == 10);
    }
    SUBCASE("a read that fits leaves end of file clear") {
        CHECK(fn->read(out, 5, 2, h) == 2);
        CHECK(fn->eof(h) == 0);
        CHECK(fn->read(out, 1, 1, h) == 0);
        CHECK(fn->eof(h) != 0);
    }
    SUBCASE("seeks clamp to 0 and the size and clear end of file") {
        fn->read(out, 1, 16, h);
        CHECK(fn->seek(h, -5, 0) == 0);
        CHECK(fn->tell(h) == 0);
        CHECK(fn->eof(h) == 0);
        CHECK(fn->seek(h, 100, 2) == 0);
        CHECK(fn->tell(h) == 10);
        CHECK(fn->seek(h, -3, 1) == 0);
        CHECK(fn->read(out, 1, 16, h) == 3);
        CHECK(fn->seek(h, 0, 3) == -1);
    }
    SUBCASE("element size times count beyond 32 bits reports what was read") {
        CHECK(fn->read(out, 2, 0x80000001u, h) == 5);
        CHECK(std::string(out, 10) == "0123456789");
        CHECK(fn->eof(h) != 0);
    }
    SUBCASE("nothing asked, nothing read") {
        CHECK(fn->read(out, 0, 5, h) == 0);
        CHECK(fn->read(out, 5, 0, h) == 0);
        CHECK(fn->tell(h) == 0);
    }
    CHECK(fn->idleCheck(h) == 1);
    CHECK(fn->close(h) == 0);
}

TEST_CASE("plain files in every mode") {
    const Bytes content = Noise(1000);
    REQUIRE(WriteFileBytes("plain.bin", content));
    for (auto mode : kModes) {
        CAPTURE(mode[0]);
        CAPTURE(mode[1]);
        FileAccessHandle f = PlainFileOpen("plain.bin", mode[0], 0, mode[1]);
        REQUIRE(f);
        uint8_t out[16];
        auto read = [&](uint32_t size, uint32_t count) {
            uint32_t n = PlainFileRead(out, size, count, f);
            while (!PlainFileIdleCheck(f)) PlatformSleep(0);
            return n;
        };
        // Field by field from the start: the second read is served from what the first fetched.
        CHECK(read(4, 1) == 1);
        CHECK(read(2, 3) == 3);
        CHECK(PlainFileLastReadBytes(f) == 6);
        CHECK(PlainFileTell(f) == 10);
        CHECK(std::memcmp(out, content.data() + 4, 6) == 0);
        CHECK(PlainFileEof(f) == 0);
        CHECK(PlainFileSeek(f, 990, 0) == 0);
        CHECK(read(4, 3) == 2);
        CHECK(std::memcmp(out, content.data() + 990, 8) == 0);
        CHECK(read(4, 3) == 0);
        CHECK(PlainFileEof(f) == -1);
        CHECK(PlainFileSeek(f, -5000, 1) == 0);
        CHECK(PlainFileTell(f) == 0);
        CHECK(PlainFileEof(f) == 0);
        CHECK(PlainFileSeek(f, 5000, 0) == 0);
        CHECK(PlainFileTell(f) == 1000);
        CHECK(read(1, 1) == 0);
        CHECK(PlainFileSeek(f, -16, 2) == 0);
        CHECK(read(16, 1) == 1);
        CHECK(std::memcmp(out, content.data() + 984, 16) == 0);
        CHECK(PlainFileSeek(f, 0, 7) == -1);

        // Element size x count beyond 32 bits: the whole file, counted in whole elements.
        std::vector<uint8_t> all(1000);
        CHECK(PlainFileSeek(f, 0, 0) == 0);
        uint32_t n = PlainFileRead(all.data(), 2, 0x80000001u, f);
        while (!PlainFileIdleCheck(f)) PlatformSleep(0);
        CHECK(n == 500);
        CHECK(all == content);
        CHECK(PlainFileEof(f) == -1);
        CHECK(PlainFileClose(f) == 0);
    }
}

TEST_CASE("a missing file does not open, and no line is logged for it") {
    SetLogFolder(".");
    OpenLogFile();
    for (auto mode : kModes) {
        CAPTURE(mode[0]);
        CAPTURE(mode[1]);
        CHECK_FALSE(PlainFileOpen("missing.bin", mode[0], 0, mode[1]));
        CHECK_FALSE(PlainFileOpen("no_folder\\missing.bin", mode[0], 0, mode[1]));
    }
    CHECK(Str(ReadFileBytes("Log.txt")).find("ファイル") == std::string::npos);
    SetLogFolder("");
}

TEST_CASE("files around 4 KB long give their size and bytes by seeks and reads on both sides of that length; a folder does not open") {
    // 4 KB: a page, and the length the Linux stand-in once read as a file opened.
    MakeFolder("a_folder");
    for (auto mode : kModes) {
        CAPTURE(mode[0]);
        CAPTURE(mode[1]);
        CHECK_FALSE(PlainFileOpen("a_folder", mode[0], 0, mode[1]));
        for (uint32_t length : {0u, 1u, 4095u, 4096u, 4097u, 9000u}) {
            CAPTURE(length);
            const Bytes content = Noise(length, length + 1);
            REQUIRE(WriteFileBytes("around.bin", content));
            FileAccessHandle f = PlainFileOpen("around.bin", mode[0], 0, mode[1]);
            REQUIRE(f);
            CHECK(PlainFileSeek(f, 0, 2) == 0);
            CHECK(uint32_t(PlainFileTell(f)) == length);
            // {where to, how many}: inside the first 4 KB, across its end, past it, and back.
            const uint32_t steps[][2] = {{0, 10}, {4090, 12}, {4100, 300}, {5, 4096}, {8990, 20}, {0, 9000}, {4096, 1}};
            for (const auto& s : steps) {
                CAPTURE(s[0]);
                CAPTURE(s[1]);
                std::vector<uint8_t> out(s[1]);
                REQUIRE(PlainFileSeek(f, int32_t(s[0]), 0) == 0);
                const uint32_t n = PlainFileRead(out.data(), 1, s[1], f);
                while (!PlainFileIdleCheck(f)) PlatformSleep(0);
                const uint32_t from = std::min(s[0], length), expect = std::min(s[1], length - from);
                if (mode[1] == 0) CHECK(n == expect);  // an asynchronous read counts what it asked for
                CHECK(uint32_t(PlainFileTell(f)) == from + expect);
                CHECK(std::equal(out.begin(), out.begin() + expect, content.begin() + from));
            }
            CHECK(PlainFileClose(f) == 0);
        }
    }
}

#ifndef _WIN32
// Windows keeps a file that is open for reading from being cut; Linux does not, which
// lets a test make the platform's read come up short (past the first 16 KB, which the open
// may have read already).
TEST_CASE("a read that comes up short returns what it read") {
    for (auto mode : kModes) {
        CAPTURE(mode[0]);
        CAPTURE(mode[1]);
        REQUIRE(WriteFileBytes("shrinks.bin", Noise(40000)));
        FileAccessHandle f = PlainFileOpen("shrinks.bin", mode[0], 0, mode[1]);
        REQUIRE(f);
        REQUIRE(truncate("shrinks.bin", 20000) == 0);
        CHECK(PlainFileSeek(f, 19900, 0) == 0);
        uint8_t out[200];
        uint32_t n = PlainFileRead(out, 10, 20, f);
        while (!PlainFileIdleCheck(f)) PlatformSleep(0);
        if (mode[1]) {
            CHECK(n == 20);  // asked for and started; the idle check settles the truth
        } else {
            CHECK(n == 10);
        }
        CHECK(PlainFileTell(f) == 20000);
        CHECK(PlainFileEof(f) == -1);
        CHECK(PlainFileLastReadBytes(f) == 100);
        CHECK(std::memcmp(out, Noise(40000).data() + 19900, 100) == 0);
        PlainFileClose(f);
    }
}

// Opens and closes another file, read or unread: after a file closed read, an open of a
// file without read thread reads the file's first bytes; after one closed unread it asks
// the size alone.
void CloseAnotherFile(bool read) {
    REQUIRE(WriteFileBytes("another.bin", Noise(10)));
    FileAccessHandle f = PlainFileOpen("another.bin", 0, 0, 0);
    REQUIRE(f);
    uint8_t one;
    if (read) CHECK(PlainFileRead(&one, 1, 1, f) == 1);
    PlainFileClose(f);
}

// Only Linux lets another writer lengthen a file that is open for reading.
TEST_CASE("a file lengthened after it opened keeps the length and bytes it had at the open") {
    // Lengths on both sides of a page and of the read buffer, whose first fill an open reads;
    // each after a file closed read (the open reads) and one closed unread (it asks the size).
    for (auto mode : kModes) {
        CAPTURE(mode[0]);
        CAPTURE(mode[1]);
        for (bool readBefore : {true, false})
            for (uint32_t length : {0u, 100u, 4095u, 4096u, 4097u, 9000u, 16383u, 16384u, 16385u, 20000u}) {
                CAPTURE(readBefore);
                CAPTURE(length);
                CloseAnotherFile(readBefore);
                const Bytes content = Noise(length, length + 3);
                REQUIRE(WriteFileBytes("grows.bin", content));
                FileAccessHandle f = PlainFileOpen("grows.bin", mode[0], 0, mode[1]);
                REQUIRE(f);
                FILE* more = std::fopen("grows.bin", "ab");
                REQUIRE(more != nullptr);
                const Bytes added = Noise(700, 5);
                CHECK(std::fwrite(added.data(), 1, added.size(), more) == added.size());
                std::fclose(more);
                // In pieces to the end and one past it: the bytes of the open, and no more.
                std::vector<uint8_t> got;
                for (uint32_t piece = 1000;;) {
                    uint8_t buffer[1000];
                    PlainFileRead(buffer, 1, piece, f);
                    while (!PlainFileIdleCheck(f)) PlatformSleep(0);
                    const uint32_t n = PlainFileLastReadBytes(f);
                    got.insert(got.end(), buffer, buffer + n);
                    if (n < piece || got.size() > content.size()) break;
                }
                CHECK(got == content);
                uint8_t past[16];
                CHECK(PlainFileRead(past, 1, sizeof past, f) == 0);
                CHECK(PlainFileEof(f) == -1);
                CHECK(PlainFileSeek(f, 0, 2) == 0);
                CHECK(uint32_t(PlainFileTell(f)) == length);
                CHECK(PlainFileClose(f) == 0);
            }
    }
}

TEST_CASE("a pipe with a writer and nothing in it opens at once, with no bytes") {
    // The open reads a file's first bytes when the file closed before it was read; a pipe's
    // read would wait for its writer, which here never writes.
    std::remove("empty.fifo");
    REQUIRE(mkfifo("empty.fifo", 0600) == 0);
    const int writer = open("empty.fifo", O_RDWR | O_NONBLOCK);  // a writer, opened without waiting for a reader
    REQUIRE(writer >= 0);
    for (bool readBefore : {true, false}) {
        CAPTURE(readBefore);
        CloseAnotherFile(readBefore);
        FileAccessHandle f = PlainFileOpen("empty.fifo", 0, 0, 0);
        REQUIRE(f);
        CHECK(PlainFileSeek(f, 0, 2) == 0);
        CHECK(PlainFileTell(f) == 0);
        uint8_t one;
        CHECK(PlainFileRead(&one, 1, 1, f) == 0);
        CHECK(PlainFileEof(f) == -1);
        CHECK(PlainFileClose(f) == 0);
    }
    close(writer);
    std::remove("empty.fifo");
}
#endif

TEST_CASE("cached reads return the file's bytes across cache boundaries") {
    const Bytes content = Noise(300000, 99);  // more than two cache fills
    REQUIRE(WriteFileBytes("cached.bin", content));
    FileAccessHandle f = PlainFileOpen("cached.bin", 1, 0, 0);
    REQUIRE(f);
    PlatformSleep(150);  // the read thread fills the cache while idle

    std::string got;
    char buffer[10];
    uint32_t n;
    while ((n = PlainFileRead(buffer, 1, 10, f)) > 0) {
        got.append(buffer, n);
        if (got.size() % 65536 < 10) PlatformSleep(110);  // let it refill now and then
    }
    CHECK(got == Str(content));

    // A seek restarts the cache; reads of odd sizes go on across the old fill's end.
    CHECK(PlainFileSeek(f, 131000, 0) == 0);
    PlatformSleep(150);
    std::vector<char> big(3001);
    std::string part;
    for (int i = 0; i < 60; ++i) {
        n = PlainFileRead(big.data(), 1, 3001, f);
        part.append(big.data(), n);
    }
    CHECK(part == Str(content).substr(131000, 60 * 3001));
    PlainFileClose(f);
}

TEST_CASE("synchronous cached reads of every size, straight after open and after seeks, return the file's bytes") {
    const Bytes content = Noise(400000, 31);  // three cache fills and more
    REQUIRE(WriteFileBytes("mixed.bin", content));
    FileAccessHandle f = PlainFileOpen("mixed.bin", 1, 0, 0);
    REQUIRE(f);
    // No pauses: the reads race the read thread's read-ahead. Sizes from 1 byte to more
    // than half the cache (which goes straight to the buffer), seeks back and forward.
    const uint32_t sizes[] = {1, 10, 4096, 70000, 3, 131072, 65535, 7};
    const uint32_t seeks[] = {0, 5, 131071, 200000, 131072, 399990, 12345, 262143};
    std::vector<char> buffer(200000);
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < 8; ++i) {
            const uint32_t at = seeks[(i + round) % 8], size = sizes[i];
            REQUIRE(PlainFileSeek(f, int32_t(at), 0) == 0);
            for (int k = 0; k < 3; ++k) {
                const uint32_t from = uint32_t(PlainFileTell(f));
                const uint32_t n = PlainFileRead(buffer.data(), 1, size, f);
                const uint32_t expect = from >= content.size() ? 0 : std::min<uint32_t>(size, uint32_t(content.size()) - from);
                CAPTURE(at);
                CAPTURE(size);
                REQUIRE(n == expect);
                CHECK(std::string(buffer.data(), n) == Str(content).substr(from, n));
                CHECK(uint32_t(PlainFileTell(f)) == from + n);
                CHECK(PlainFileEof(f) == (n < size ? -1 : 0));
            }
        }
    PlainFileClose(f);
}

TEST_CASE("small reads across the cache's end, while the read thread tops it up, return the file's bytes") {
    // 7-byte reads (131072 is no multiple of 7, so reads straddle the ring's end) in runs of
    // 50000 bytes; after each run the read thread refills the room taken, which from the
    // third run on wraps too. Each run reads while that thread may be appending.
    const Bytes content = Noise(1200000, 77);
    REQUIRE(WriteFileBytes("ring.bin", content));
    FileAccessHandle f = PlainFileOpen("ring.bin", 1, 0, 0);
    REQUIRE(f);
    auto waitForRead = [](uint64_t before) {
        int polls = 0;
        while (GetPlainFileSystemReadsForTest() == before && polls < 10000) {
            PlatformSleep(1);
            ++polls;
        }
        return GetPlainFileSystemReadsForTest() > before;
    };
    REQUIRE(waitForRead(GetPlainFileSystemReadsForTest()));  // the first fill, while idle
    std::string got;
    const uint64_t readsBefore = GetPlainFileSystemReadsForTest();
    int runs = 0;
    char buffer[7];
    while (got.size() < content.size()) {
        const size_t runEnd = got.size() + 50000;
        uint32_t n = 0;
        while (got.size() < runEnd && (n = PlainFileRead(buffer, 1, 7, f)) > 0) got.append(buffer, n);
        if (n == 0) break;
        ++runs;
        if (got.size() < content.size()) REQUIRE(waitForRead(GetPlainFileSystemReadsForTest()));
    }
    CHECK(got.size() == content.size());
    CHECK(got == Str(content));
    // The bytes came from the cache: a fill or two a run, never a read of the file per 7 bytes.
    CHECK(GetPlainFileSystemReadsForTest() - readsBefore <= uint64_t(2 * runs + 2));
    CHECK(PlainFileEof(f) == -1);
    PlainFileClose(f);
}

TEST_CASE("a read at an offset gives the file's bytes in every mode and leaves the position after them") {
    const Bytes content = Noise(200000, 5);
    REQUIRE(WriteFileBytes("at.bin", content));
    const int modes[][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};  // cache, asynchronous
    for (const auto& mode : modes) {
        CAPTURE(mode[0]);
        CAPTURE(mode[1]);
        FileAccessHandle f = PlainFileOpen("at.bin", mode[0], 0, mode[1]);
        REQUIRE(f);
        std::vector<char> buffer(70000);
        struct Case {
            uint32_t offset, bytes, expect;
        } cases[] = {{0, 16, 16}, {150000, 70000, 50000}, {7, 1, 1}, {199999, 10, 1}, {200000, 5, 0}, {65536, 65536, 65536}};
        for (const Case& c : cases) {
            CAPTURE(c.offset);
            REQUIRE(PlainFileReadAt(f, c.offset, buffer.data(), c.bytes) == c.expect);
            CHECK(std::string(buffer.data(), c.expect) == Str(content).substr(c.offset, c.expect));
            CHECK(uint32_t(PlainFileTell(f)) == c.offset + c.expect);
            CHECK(PlainFileEof(f) == (c.expect < c.bytes ? -1 : 0));
            // An ordinary read goes on from there.
            uint32_t n = PlainFileRead(buffer.data(), 1, 100, f);
            while (!PlainFileIdleCheck(f)) PlatformSleep(1);
            const uint32_t from = c.offset + c.expect, want = from >= 200000 ? 0 : std::min<uint32_t>(100, 200000 - from);
            if (mode[1] == 0) CHECK(n == want);
            CHECK(std::string(buffer.data(), want) == Str(content).substr(from, want));
        }
        PlainFileClose(f);
    }
}

TEST_CASE("reads of every size through the public calls, seeks between them, give the file's bytes; small reads make a system read per 4 KB at most") {
    const uint32_t size = 100000;
    const Bytes content = Noise(size, 23);
    REQUIRE(WriteFileBytes("public.bin", content));
    SetFileAccessTable(nullptr);
    FileHandle f = OpenFileToRead("public.bin");
    REQUIRE(f);
    // The same steps on a plain model of a file: a position clamped to 0..size, reads of
    // what is left, the end flag set by a short read and cleared by a seek.
    uint32_t position = 0;
    bool atEnd = false;
    struct Step {
        int origin;  // -1: a read of `value` bytes; else a seek to `value` from this origin
        int32_t value;
    };
    const Step steps[] = {
        {-1, 10},
        {-1, 64},
        {-1, 4000},
        {-1, 30},
        {-1, 16384},
        {-1, 7},  // across the first 4 KB and on
        {0, 16380},
        {-1, 10},
        {1, -100},
        {-1, 200},
        {1, 5000},
        {-1, 64},  // back and forth near a 16 KB edge
        {0, 1},
        {-1, 40000},
        {-1, 3},
        {2, -50},
        {-1, 64},
        {-1, 1},  // a large read; the last bytes
        {0, 99990},
        {-1, 64},
        {-1, 64},
        {1, -70},
        {-1, 64},
        {0, 200000},  // short reads, back, past the end
        {-1, 1},
        {0, 32768},
        {-1, 32768},
        {1, -1},
        {-1, 1},
        {2, -100000},  // exactly the buffer's multiple
        {-1, 100000},
        {0, 0},
        {-1, 99999},
        {-1, 2},
    };
    std::vector<uint8_t> out;
    int index = 0;
    for (const Step& s : steps) {
        CAPTURE(index++);
        CAPTURE(s.origin);
        CAPTURE(s.value);
        if (s.origin >= 0) {
            const int64_t base = s.origin == 0 ? 0 : s.origin == 1 ? int64_t(position)
                                                                   : int64_t(size);
            position = uint32_t(std::clamp<int64_t>(base + s.value, 0, size));
            atEnd = false;
            REQUIRE(SeekFile(f, s.value, s.origin) == 0);
        } else {
            const uint32_t expect = std::min<uint32_t>(uint32_t(s.value), size - position);
            out.assign(uint32_t(s.value), 0);
            REQUIRE(ReadFromFile(f, out.data(), uint32_t(s.value)) == expect);
            CHECK(std::equal(out.begin(), out.begin() + expect, content.begin() + position));
            position += expect;
            atEnd = expect < uint32_t(s.value);
        }
        CHECK(TellFile(f) == int32_t(position));
        CHECK(CheckFileEnd(f) == (atEnd ? 1 : 0));
        CHECK(GetFileLength(f) == int32_t(size));
        CHECK(TellFile(f) == int32_t(position));
    }
    CHECK(CloseFileHandle(f) == 0);

    // A file read 64 bytes at a time, and 10 at a time after a seek: no more system reads
    // than a 4 KB buffer would make.
    for (uint32_t piece : {64u, 10u}) {
        CAPTURE(piece);
        f = OpenFileToRead("public.bin");
        REQUIRE(f);
        REQUIRE(SeekFile(f, 5, 0) == 0);
        const uint64_t before = GetPlainFileSystemReadsForTest();
        std::string got;
        char buffer[64];
        uint32_t n;
        while ((n = ReadFromFile(f, buffer, piece)) > 0) got.append(buffer, n);
        CHECK(GetPlainFileSystemReadsForTest() - before <= size / 4096 + 2);
        CHECK(got == Str(content).substr(5));
        CHECK(CheckFileEnd(f) == 1);
        CloseFileHandle(f);
    }
}

#ifndef _WIN32
TEST_CASE("after idleness, small reads take every byte from the cache until its fill runs out") {
    const Bytes content = Noise(300000, 17);
    REQUIRE(WriteFileBytes("cut_after_fill.bin", content));
    FileAccessHandle f = PlainFileOpen("cut_after_fill.bin", 1, 0, 0);
    REQUIRE(f);
    PlatformSleep(300);  // idle: the read thread fills the cache
    // Cut the file away under the reader: what still arrives came from the cache.
    REQUIRE(truncate("cut_after_fill.bin", 0) == 0);
    std::string got;
    char buffer[10];
    uint32_t n;
    while ((n = PlainFileRead(buffer, 1, 10, f)) > 0) got.append(buffer, n);
    CHECK(got.size() == kPlainFileCacheSize);
    CHECK(got == Str(content).substr(0, kPlainFileCacheSize));
    CHECK(PlainFileEof(f) == -1);
    PlainFileClose(f);
}
#endif

TEST_CASE("an asynchronous read returns at once and is idle once its bytes are there") {
    const Bytes content = Noise(1 << 20, 5);
    REQUIRE(WriteFileBytes("async.bin", content));
    FileAccessHandle f = PlainFileOpen("async.bin", 0, 0, 1);
    REQUIRE(f);
    std::vector<uint8_t> buffer(content.size());
    SetPlainFileReadDelayForTest(100);
    CHECK(PlainFileRead(buffer.data(), 1024, 1024, f) == 1024);
    CHECK(PlainFileIdleCheck(f) == 0);
    int polls = 0;
    while (!PlainFileIdleCheck(f)) {
        PlatformSleep(1);
        ++polls;
    }
    SetPlainFileReadDelayForTest(0);
    CHECK(polls > 0);
    CHECK(buffer == content);
    CHECK(PlainFileTell(f) == int32_t(content.size()));
    PlainFileClose(f);
}

TEST_CASE("the installed table") {
    ArchivedFolder folder;
    SUBCASE("a caller's table is used, and null restores the archive-aware set") {
        SetFileAccessTable(&GetPlainFileAccessTable());
        CHECK(OpenAndRead("image/a.txt") == "plain a");
        SetFileAccessTable(nullptr);
        CHECK(OpenAndRead("image/a.txt") == "archived a");
        CHECK(bool(GetFileAccessTable().open == &ArchiveFileOpen));
    }
    SUBCASE("the current folder through the table") {
        char buffer[kFilePathMax] = {};
        FileAccessGetCurrentDir(buffer);
        std::string upper = buffer;
        UpperCaseArchiveName(upper.data());
        CHECK(upper == CurrentFolderUpper());
        // The path routines resolve against it.
        char full[kFilePathMax];
        REQUIRE(MakeFullPath("models\\coin.mqo", full, sizeof full, nullptr) == 0);
        CHECK(std::string(full) == std::string(buffer) + "\\models\\coin.mqo");
    }
}

TEST_CASE("archive-aware access") {
    ArchivedFolder folder;

    SUBCASE("an archive named after the folder wins over the plain folder") {
        CHECK(OpenAndRead("image\\a.txt") == "archived a");
        CHECK(OpenAndRead("IMAGE/SUB/b.TXT") == "archived b");
        CHECK(OpenAndRead("other\\..\\image\\.\\a.txt") == "archived a");
        CHECK(OpenAndRead("image\\big.bin") == Str(Compressible(300000)));
        CHECK(OpenAndRead("image\\big.bin", 1) == Str(Compressible(300000)));
        // A member the archive lacks is not read from the folder.
        CHECK(OpenAndRead("image\\only_plain.txt") == "<none>");
        CHECK(OpenAndRead("other\\c.txt") == "other c");
        CHECK(OpenAndRead("missing\\c.txt") == "<none>");
        // The folder name itself is never taken for an archive's member path.
        CHECK(OpenAndRead("image") == "<none>");
    }
    SUBCASE("a file stream reads a member exactly as the plain file") {
        const StreamFunctions* fn = GetFileStreamFunctions();
        WriteFileBytes("big.bin", Compressible(300000));
        for (const char* path : {"image\\big.bin", "big.bin"}) {
            CAPTURE(path);
            FileAccessHandle h = FileAccessOpen(path, 0, 1, 0);
            REQUIRE(h);
            std::vector<char> buffer(300000 + 8);
            CHECK(fn->read(buffer.data(), 8, 37500 + 1, h) == 37500);
            CHECK(fn->eof(h) != 0);
            CHECK(std::string(buffer.data(), 300000) == Str(Compressible(300000)));
            CHECK(fn->seek(h, -10, 2) == 0);
            CHECK(fn->tell(h) == 300000 - 10);
            CHECK(fn->read(buffer.data(), 4, 3, h) == 2);
            CHECK(fn->read(buffer.data(), 4, 3, h) == 0);
            CHECK(fn->eof(h) != 0);
            CHECK(fn->seek(h, -1, 0) == 0);
            CHECK(fn->tell(h) == 0);
            // Element size x count beyond 32 bits: everything, in whole elements.
            CHECK(fn->seek(h, 0, 0) == 0);
            std::fill(buffer.begin(), buffer.end(), '\0');
            CHECK(fn->read(buffer.data(), 2, 0x80000001u, h) == 150000);
            CHECK(std::string(buffer.data(), 300000) == Str(Compressible(300000)));
            CHECK(fn->eof(h) != 0);
            CHECK(fn->idleCheck(h) == 1);
            CHECK(fn->close(h) == 0);
        }
    }
    SUBCASE("the public file calls read a member and a plain file alike") {
        WriteFileBytes("big.bin", Compressible(300000));
        const std::string expected = Str(Compressible(300000));
        for (const char* path : {"image\\big.bin", "big.bin"}) {
            CAPTURE(path);
            FileHandle f = OpenFileToRead(path);
            REQUIRE(f != 0);
            CHECK(GetFileLength(f) == 300000);
            CHECK(TellFile(f) == 0);  // the length leaves the position alone
            std::vector<char> buffer(1000);
            CHECK(ReadFromFile(f, buffer.data(), 1000) == 1000);
            CHECK(std::string(buffer.data(), 1000) == expected.substr(0, 1000));
            CHECK(SeekFile(f, -5, kSeekFromEnd) == 0);
            CHECK(TellFile(f) == 300000 - 5);
            CHECK(CheckFileEnd(f) == 0);
            CHECK(ReadFromFile(f, buffer.data(), 1000) == 5);
            CHECK(std::string(buffer.data(), 5) == expected.substr(300000 - 5));
            CHECK(CheckFileEnd(f) == 1);
            CHECK(SeekFile(f, 100, kSeekFromStart) == 0);
            CHECK(SeekFile(f, 10, kSeekFromHere) == 0);
            CHECK(ReadFromFile(f, buffer.data(), 3) == 3);
            CHECK(std::string(buffer.data(), 3) == expected.substr(110, 3));
            CHECK(CloseFileHandle(f) == 0);
        }
        CHECK(OpenFileToRead("image\\missing.bin") == 0);
        CHECK(OpenFileToRead(nullptr) == 0);
        CHECK(GetFileLength(0) == -1);
        CHECK(TellFile(0) == -1);
        CHECK(ReadFromFile(0, nullptr, 4) == 0);
        CHECK(CloseFileHandle(0) == -1);
    }
    SUBCASE("archives stay open with their reference counts") {
        int slot;
        char archivePath[kArchivePathMax], memberPath[kArchivePathMax];
        REQUIRE(ResolveArchivePath("image\\sub\\b.txt", &slot, archivePath, memberPath) == 0);
        CHECK(std::string(archivePath) == CurrentFolderUpper() + "\\IMAGE.pack");
        CHECK(std::string(memberPath) == "SUB\\B.TXT");
        CHECK(GetOpenArchiveReferenceCount(slot) == 1);
        FileAccessHandle one = FileAccessOpen("image\\a.txt", 0, 1, 0);
        FileAccessHandle two = FileAccessOpen("image\\sub\\d.txt", 0, 1, 0);
        REQUIRE(one);
        REQUIRE(two);
        CHECK(GetOpenArchiveReferenceCount(slot) == 3);
        FileAccessClose(one);
        FileAccessClose(two);
        CHECK(GetOpenArchiveReferenceCount(slot) == 1);
        CHECK(FileAccessOpen("image\\nothing.txt", 0, 1, 0) == 0);
        CHECK(GetOpenArchiveReferenceCount(slot) == 1);
        CloseAllArchives();
        CHECK(GetOpenArchiveReferenceCount(slot) == 1);  // still in use by the resolution
        FileAccessHandle three = FileAccessOpen("image\\a.txt", 0, 1, 0);
        CHECK(GetOpenArchiveReferenceCount(slot) == 2);  // the same archive again
        FileAccessClose(three);
        CHECK(GetOpenArchiveCount() == 1);
        ReleaseArchiveReference(slot);
        CHECK(GetOpenArchiveReferenceCount(slot) == 0);
    }
    SUBCASE("an archive closes only when unused") {
        CHECK(OpenAndRead("image\\a.txt") == "archived a");
        CHECK(GetOpenArchiveCount() == 1);
        CloseAllArchives();
        CHECK(GetOpenArchiveCount() == 0);
        CHECK(OpenAndRead("image\\a.txt") == "archived a");  // the cache points at a closed slot
    }
    SUBCASE("bad handles") {
        char buffer[4];
        for (FileAccessHandle h : {FileAccessHandle(0), FileAccessHandle(0xF0000000u + 511), FileAccessHandle(0xF0000000u + 600),
                                   FileAccessHandle(12345)}) {
            CHECK(ArchiveFileClose(h) == -1);
            CHECK(ArchiveFileTell(h) == -1);
            CHECK(ArchiveFileSeek(h, 0, 0) == -1);
            CHECK(ArchiveFileRead(buffer, 1, 4, h) == 0);
            CHECK(ArchiveFileEof(h) == -1);
            CHECK(ArchiveFileIdleCheckByHandle(h) == -1);
        }
    }
#ifndef _WIN32
    SUBCASE("a drive is never taken for a folder with an archive") {
        // On Windows "Q:.pack" names a file in drive Q's current folder; here it is a plain
        // name, which shows whether it is tried.
        REQUIRE(WriteFileBytes("Q:.pack", BuildImage({File("data.txt", "drive")})));
        CHECK(OpenAndRead("q:\\data.txt") == "<none>");
        std::remove("Q:.pack");
    }
#endif
    SUBCASE("paths too long for the full-path buffer are refused, not overrun") {
        std::string name(300, 'x');
        CHECK(FileAccessOpen(("image\\" + name).c_str(), 0, 1, 0) == 0);
        CHECK(FileAccessOpen(name.c_str(), 0, 1, 0) == 0);
        char full[kArchivePathMax];
        CHECK(MakeArchiveFullPath(name.c_str(), full) == -1);
    }
}

TEST_CASE("a folder's missing archive is probed once, and an archive made there later is found") {
    // Two folders deep below the working folder, every folder's last write set a minute
    // back (a folder changed within the last second is not trusted: its change could fall
    // inside the file system's timestamp resolution).
    MakeFolder("probed");
    MakeFolder("probed/inner");
    WriteFileBytes("probed/inner/a.txt", ToBytes("plain a"));
    WriteFileBytes("probed/inner/b.txt", ToBytes("plain b"));
    for (const char* folder : {".", "probed", "probed/inner"}) REQUIRE(SetLastWriteAMinuteBack(folder));
    StoreArchiveExtension("pack");
    SetFileAccessTable(nullptr);
    auto read = [](const char* path) {
        FileAccessHandle h = FileAccessOpen(path, 0, 1, 0);
        char buffer[32] = {};
        const uint32_t n = h ? FileAccessRead(buffer, 1, sizeof buffer, h) : 0;
        if (h) FileAccessClose(h);
        return std::string(buffer, n);
    };
    const uint64_t start = GetPlainFileOpenAttemptsForTest();
    CHECK(read("probed\\inner\\a.txt") == "plain a");
    const uint64_t first = GetPlainFileOpenAttemptsForTest() - start;
    CHECK(read("probed\\inner\\b.txt") == "plain b");
    const uint64_t second = GetPlainFileOpenAttemptsForTest() - start - first;
    // "probed.pack" and "probed/inner.pack" were each tried for the first file only.
    CHECK(second + 2 <= first);

    // The archive made afterwards changes the working folder: its members are read.
    WriteFileBytes("probed.pack", BuildImage({Folder("inner", {File("a.txt", "archived a")})}));
    CHECK(read("probed\\inner\\a.txt") == "archived a");
    CloseAllArchives();
    StoreArchiveExtension(nullptr);
    std::remove("probed.pack");
}

TEST_CASE("an archive made in a folder put in place of a probed one is found") {
    // "swapped.pack", "swapped/mid.pack" and "swapped/mid/inner.pack" are found missing; then
    // "swapped" is moved away and a new "swapped/mid" with "inner.pack" takes its place: the
    // old "mid" itself was not moved and saw nothing, but the path now leads elsewhere.
    std::error_code ignored;
    for (const char* left : {"swapped", "swapped_old"}) std::filesystem::remove_all(left, ignored);
    MakeFolder("swapped");
    MakeFolder("swapped/mid");
    MakeFolder("swapped/mid/inner");
    WriteFileBytes("swapped/mid/inner/a.txt", ToBytes("plain a"));
    for (const char* folder : {".", "swapped", "swapped/mid", "swapped/mid/inner"}) REQUIRE(SetLastWriteAMinuteBack(folder));
    StoreArchiveExtension("pack");
    SetFileAccessTable(nullptr);
    CHECK(OpenAndRead("swapped\\mid\\inner\\a.txt") == "plain a");
    CHECK(OpenAndRead("swapped\\mid\\inner\\a.txt") == "plain a");
    REQUIRE(std::rename("swapped", "swapped_old") == 0);
    MakeFolder("swapped");
    MakeFolder("swapped/mid");
    WriteFileBytes("swapped/mid/inner.pack", BuildImage({File("a.txt", "archived a")}));
    CHECK(OpenAndRead("swapped\\mid\\inner\\a.txt") == "archived a");
    CloseAllArchives();
    StoreArchiveExtension(nullptr);
    for (const char* left : {"swapped", "swapped_old"}) std::filesystem::remove_all(left, ignored);
}

TEST_CASE("a path is looked up from its own folder and the current folder, also after the current folder moves") {
    // "moved_one/sub/x.txt" is a plain file; the archive "moved_two.pack" stands for the
    // folder "moved_two" and holds "sub/x.txt". From each folder the same relative path
    // names another file, whoever moved the current folder, and so do two paths of one length.
    std::error_code ignored;
    for (const char* left : {"moved_one", "moved_two"}) std::filesystem::remove_all(left, ignored);
    MakeFolder("moved_one");
    MakeFolder("moved_one/sub");
    MakeFolder("moved_two");
    WriteFileBytes("moved_one/sub/x.txt", ToBytes("plain one"));
    WriteFileBytes("moved_two.pack", BuildImage({Folder("sub", {File("x.txt", "archived two")})}));
    for (const char* folder : {".", "moved_one", "moved_one/sub", "moved_two"}) REQUIRE(SetLastWriteAMinuteBack(folder));
    StoreArchiveExtension("pack");
    SetFileAccessTable(nullptr);
    const std::filesystem::path home = std::filesystem::current_path();
    struct Move {
        const char* by;
        void (*to)(const char* folder);
    };
    const Move moves[] = {
        {"the engine's call", [](const char* folder) { ArchiveSetCurrentDir(folder); }},
        {"the program itself", [](const char* folder) { std::filesystem::current_path(folder); }},
    };
    for (const Move& move : moves) {
        CAPTURE(move.by);
        move.to("moved_one");
        // Twice: the second open finds the folder already known to hold no archive.
        CHECK(OpenAndRead("sub\\x.txt") == "plain one");
        CHECK(OpenAndRead("sub\\x.txt") == "plain one");
        move.to("../moved_two");
        CHECK(OpenAndRead("sub\\x.txt") == "archived two");
        move.to("../moved_one");
        CHECK(OpenAndRead("sub\\x.txt") == "plain one");
        std::filesystem::current_path(home);
        CloseAllArchives();
    }
    // Two paths of one length through different folders.
    CHECK(OpenAndRead("moved_one\\sub\\x.txt") == "plain one");
    CHECK(OpenAndRead("moved_one\\sub\\x.txt") == "plain one");
    CHECK(OpenAndRead("moved_two\\sub\\x.txt") == "archived two");
    CloseAllArchives();
    StoreArchiveExtension(nullptr);
    std::remove("moved_two.pack");
    for (const char* left : {"moved_one", "moved_two"}) std::filesystem::remove_all(left, ignored);
}

TEST_CASE("a folder known to hold no archive covers its own files only: deeper paths look for theirs") {
    // "memo_dir/inner" is known to hold no archive once a file of it opened; a path one folder
    // deeper finds "sub.pack", and a name whose second byte is a backslash (Shift-JIS) is one
    // name of that folder.
    MakeInnerFolder("memo_dir", {{"inner/\x95\x5c.txt", ToBytes("plain sjis")},
                                 {"inner/sub.pack", BuildImage({File("x.txt", "archived x")})}});
    StoreArchiveExtension("pack");
    SetFileAccessTable(nullptr);
    const struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"memo_dir\\inner\\sub\\x.txt", "archived x"},
        {"memo_dir\\inner\\\x95\x5c.txt", "plain sjis"},
        {"memo_dir\\inner\\a.txt", "plain a"},
    };
    for (const auto& c : cases) {
        CAPTURE(c.path);
        REQUIRE(OpenAndRead("memo_dir\\inner\\a.txt") == "plain a");
        REQUIRE(OpenAndRead("memo_dir\\inner\\a.txt") == "plain a");
        CHECK(OpenAndRead(c.path) == c.want);
    }
    CloseAllArchives();
    StoreArchiveExtension(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all("memo_dir", ignored);
}

TEST_CASE("after another extension is stored, a folder found without an archive is looked at again") {
    MakeInnerFolder("renamed_kind", {{"inner.dat", BuildImage({File("a.txt", "archived a")})}});
    SetFileAccessTable(nullptr);
    StoreArchiveExtension("pack");
    CHECK(OpenAndRead("renamed_kind\\inner\\a.txt") == "plain a");
    CHECK(OpenAndRead("renamed_kind\\inner\\a.txt") == "plain a");
    StoreArchiveExtension("dat");
    CHECK(OpenAndRead("renamed_kind\\inner\\a.txt") == "archived a");
    CloseAllArchives();
    StoreArchiveExtension(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all("renamed_kind", ignored);
}

TEST_CASE("a folder watch counts its own names and the folders on the way, whatever their case") {
    // Each case starts from the same settled folders "watched/sub" and a watch on "sub" for
    // the name "target.pack", does one thing and says whether the watch must count it.
    struct Case {
        const char* what;
        void (*act)();
        bool changed;  // on Windows every entry made in the folder changes its stamp
        bool changedOnWindows;
    };
    const Case cases[] = {
        {"nothing", [] {}, false, false},
        {"an unrelated file made in the folder", [] { WriteFileBytes("watched/sub/new.bin", ToBytes("x")); }, false, true},
        {"the name, in another case", [] { WriteFileBytes("watched/sub/TARGET.PACK", ToBytes("x")); }, true, true},
        {"the name, as a folder", [] { MakeFolder("watched/sub/target.pack"); }, true, true},
        {"the name, renamed into place", [] {
             WriteFileBytes("watched/sub/elsewhere.bin", ToBytes("x"));
             std::rename("watched/sub/elsewhere.bin", "watched/sub/target.pack");
         },
         true, true},
        {"the folder on the way renamed", [] { std::rename("watched", "watched_away"); }, true, true},
    };
    char here[kFilePathMax];
    REQUIRE(OsGetCurrentDir(here, sizeof here) > 0);
    const std::string folder = std::string(here) + "\\watched\\sub\\";
    std::error_code ignored;
    // A watch that sees nothing throughout, asked with each case's watch as one question.
    std::filesystem::remove_all("steady", ignored);
    MakeFolder("steady");
    REQUIRE(SetLastWriteAMinuteBack("steady"));
    const char* never = "never.pack";
    OsFolderWatch* steady = OsWatchFolder((std::string(here) + "\\steady\\").c_str(), &never, 1);
    REQUIRE(steady != nullptr);
    OsFolderWatch* const withNone[] = {steady, nullptr};
    CHECK(OsAnyFolderChanged(withNone, 2));
    for (const Case& c : cases) {
        std::filesystem::remove_all("watched", ignored);
        std::filesystem::remove_all("watched_away", ignored);
        CAPTURE(c.what);
        MakeFolder("watched");
        MakeFolder("watched/sub");
        WriteFileBytes("watched/sub/other.bin", ToBytes("before"));
        REQUIRE(SetLastWriteAMinuteBack("watched/sub"));
        REQUIRE(SetLastWriteAMinuteBack("watched"));
        const char* name = "target.pack";
        OsCollectFolderChanges();  // the set-up's own changes, seen by the steady watch's folders
        OsFolderWatch* watch = OsWatchFolder(folder.c_str(), &name, 1);
        REQUIRE(watch != nullptr);
        OsCollectFolderChanges();
        CHECK_FALSE(OsFolderChanged(watch));
        c.act();
        OsCollectFolderChanges();
#ifdef _WIN32
        const bool changed = c.changedOnWindows;
#else
        const bool changed = c.changed;
#endif
        CHECK(OsFolderChanged(watch) == changed);
        OsFolderWatch* const both[] = {steady, watch};
        CHECK(OsAnyFolderChanged(both, 2) == changed);
        CHECK_FALSE(OsAnyFolderChanged(&steady, 1));
        OsEndFolderWatch(watch);
        std::filesystem::remove_all("watched", ignored);
        std::filesystem::remove_all("watched_away", ignored);
    }
    OsEndFolderWatch(steady);
    std::filesystem::remove_all("steady", ignored);
}

#ifndef _WIN32
TEST_CASE("files made beside a probed folder do not make its missing archive be probed again") {
    // A busy folder on the way (a temporary folder other programs write to) keeps changing;
    // only the names that could be the archive, or lead to the file, count.
    std::error_code ignored;
    std::filesystem::remove_all("busy", ignored);
    MakeFolder("busy");
    MakeFolder("busy/inner");
    WriteFileBytes("busy/inner/a.txt", ToBytes("plain a"));
    StoreArchiveExtension("pack");
    SetFileAccessTable(nullptr);
    CHECK(OpenAndRead("busy\\inner\\a.txt") == "plain a");
    const uint64_t start = GetPlainFileOpenAttemptsForTest();
    for (int i = 0; i < 5; ++i) {
        WriteFileBytes("busy_neighbour" + std::to_string(i) + ".bin", ToBytes("x"));
        WriteFileBytes("busy/neighbour" + std::to_string(i) + ".bin", ToBytes("x"));
        CHECK(OpenAndRead("busy\\inner\\a.txt") == "plain a");
    }
    CHECK(GetPlainFileOpenAttemptsForTest() - start == 5);  // the plain file alone, each time
    WriteFileBytes("busy/inner.pack", BuildImage({File("a.txt", "archived a")}));
    CHECK(OpenAndRead("busy\\inner\\a.txt") == "archived a");
    CloseAllArchives();
    StoreArchiveExtension(nullptr);
    std::filesystem::remove_all("busy", ignored);
}
#endif

TEST_CASE("threads reading at once through the installed table each get their own files' bytes") {
    // Archive members share their archive's stream and every open takes a slot of one
    // table: without the table's turns, threads get each other's bytes or slots.
    ArchivedFolder folder;
    WriteFileBytes("big.bin", Compressible(300000));
    struct Case {
        const char* path;
        std::string bytes;
    };
    const std::vector<Case> cases = {{"image\\a.txt", "archived a"},
                                     {"image\\sub\\b.txt", "archived b"},
                                     {"image\\big.bin", Str(Compressible(300000))},
                                     {"other\\c.txt", "other c"},
                                     {"big.bin", Str(Compressible(300000))}};
    constexpr int kThreads = 4;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                const Case& c = cases[size_t(t + round) % cases.size()];
                if (OpenAndRead(c.path) != c.bytes) ++wrong[size_t(t)];
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) CHECK(wrong[size_t(t)] == 0);
    CHECK(GetOpenEngineFileCount() == 0);
}

TEST_CASE("512 files at once") {
    WriteFileBytes("one.txt", ToBytes("1"));
    SetLogFolder(".");
    OpenLogFile();
    SetFileAccessTable(nullptr);
    std::vector<FileAccessHandle> open;
    for (int i = 0; i < 512; ++i) {
        FileAccessHandle h = FileAccessOpen("one.txt", 0, 1, 0);
        REQUIRE(h);
        open.push_back(h);
    }
    CHECK(GetOpenEngineFileCount() == 512);
    CHECK(FileAccessOpen("one.txt", 0, 1, 0) == 0);
    std::string log = Str(ReadFileBytes("Log.txt"));
    CHECK(log.find("同時に開けるファイルの数が限界を超えました") != std::string::npos);

    FileAccessHandle freed = open[100];
    FileAccessClose(freed);
    FileAccessHandle again = FileAccessOpen("one.txt", 0, 1, 0);
    CHECK(again == freed);  // the first free slot
    open[100] = again;
    for (FileAccessHandle h : open) FileAccessClose(h);
    CHECK(GetOpenEngineFileCount() == 0);
    SetLogFolder("");
}

TEST_CASE("512 archives at once") {
    CloseAllArchives();
    MakeFolder("many");
    const Bytes image = BuildImage({File("x.txt", "x")});
    auto name = [](int i) { return "many/a" + std::to_string(i) + ".pack"; };
    for (int i = 0; i <= 512; ++i) REQUIRE(WriteFileBytes(name(i), image));

    std::vector<int> slots;
    for (int i = 0; i < 512; ++i) {
        int slot = OpenArchive(-1, name(i).c_str());
        REQUIRE(slot >= 0);
        slots.push_back(slot);
    }
    CHECK(GetOpenArchiveCount() == 512);
    // Every archive in use: the 513th cannot be opened.
    CHECK(OpenArchive(-1, name(512).c_str()) == -1);
    // One given back: the full table closes it to make room.
    ReleaseArchiveReference(slots[200]);
    int slot = OpenArchive(-1, name(512).c_str());
    CHECK(slot == slots[200]);
    CHECK(GetOpenArchiveCount() == 512);
    CHECK(OpenArchive(slot, name(512).c_str()) == slot);  // the hint, when it names the path
    CHECK(GetOpenArchiveReferenceCount(slot) == 2);
    ReleaseArchiveReference(slot);
    for (int s : slots) ReleaseArchiveReference(s);
    CloseAllArchives();
    CHECK(GetOpenArchiveCount() == 0);
}

TEST_CASE("searches") {
    ArchivedFolder folder;
    auto list = [](const char* pattern) {
        std::vector<std::string> names;
        FoundFileInfo info;
        FileSearchHandle h = GetFileAccessTable().findFirst(pattern, &info);
        if (h == -1) return names;
        do {
            names.push_back(std::string(info.name) + (info.directory ? "/" : ""));
        } while (GetFileAccessTable().findNext(h, &info) == 0);
        CHECK(GetFileAccessTable().findClose(h) == 0);
        return names;
    };
    using Names = std::vector<std::string>;
    CHECK(list("image\\*") == Names{"./", "A.txt", "Big.bin", "Sub/"});  // the root has no ".."
    CHECK(list("image\\sub\\*") == Names{"./", "../", "B.txt", "c.dat", "d.txt"});
    CHECK(list("image\\sub\\*.*") == Names{"./", "../", "B.txt", "c.dat", "d.txt"});
    CHECK(list("image\\sub\\*.t*") == Names{"B.txt", "d.txt"});
    CHECK(list("image\\SUB\\?.DAT") == Names{"c.dat"});
    CHECK(list("image\\sub\\*.x").empty());
    CHECK(list("image\\nothing\\*").empty());
    CHECK(GetOpenArchiveReferenceCount(0) <= 1);  // searches give their references back

    FoundFileInfo info;
    FileSearchHandle h = GetFileAccessTable().findFirst("image\\big.bin", &info);
    REQUIRE(h != -1);
    CHECK(info.sizeLow == 300000);
    CHECK(info.sizeHigh == 0);
    CHECK(info.directory == 0);
    CHECK(info.writeTime.year >= 2019);
    GetFileAccessTable().findClose(h);

    // On disk, through the same table: "." and ".." come first there too.
    Names disk = list("other\\*");
    REQUIRE(disk.size() == 3);
    CHECK(disk[0] == "./");
    CHECK(disk[1] == "../");
    CHECK(disk[2] == "c.txt");
}

TEST_CASE("full paths and wildcards") {
    const std::string here = CurrentFolderUpper();
    char full[kArchivePathMax];
    struct Case {
        const char* path;
        std::string expected;
    };
    const Case cases[] = {
        {"a\\b.txt", here + "\\A\\B.TXT"},
        {"a/./b/../c.txt", here + "\\A\\C.TXT"},
        {"c:\\x\\y", "C:\\X\\Y"},
        {"d:/x/../y", "D:\\Y"},
        {"\\\\srv\\share\\f", "\\\\SRV\\SHARE\\F"},
        {"a\\..\\..\\..", here.substr(0, here.rfind('\\')) + "\\.."},
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        REQUIRE(MakeArchiveFullPath(c.path, full) == 0);
        CHECK(std::string(full) == c.expected);
    }

    struct Match {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Match matches[] = {
        {"ABC.TXT", "*", true},
        {"ABC.TXT", "*.TXT", true},
        {"ABC.TXT", "A?C.*", true},
        {"ABC.TXT", "*.BMP", false},
        {"ABC.TXT", "ABC", false},
        {"ABC", "ABC?", false},
        {".", "*.*", true},
        {"..", "*.T", false},
        {"A.B.C", "*.C", false},
        {"\x83\x61", "\x83\x61", true},
        {"\x83\x61", "\x83\x41", false},
        {"\x83\x61X", "??X", true},
        {"AXXB", "A**B", true},
        {"", "*", true},
        {"", "?", false},
    };
    for (const Match& m : matches) {
        CAPTURE(m.name);
        CAPTURE(m.pattern);
        CHECK(MatchArchiveWildcard(m.name, m.pattern) == m.matches);
    }
}
