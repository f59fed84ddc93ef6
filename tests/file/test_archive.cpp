// Archives: names, folders, members (memory and on demand, synchronous and in the
// background), keys, versions, and damaged archives.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/core/core_testing.h"
#include "testing/file/file_testing.h"
#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/archive.h"
#include "engine/file/engine_lz.h"
#include "engine/file/plain_file.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/hostile_fixtures.h"

using namespace pusher_engine;

using namespace fixtures;

namespace {

const char kSjisA[] = "\x83\x61.txt";       // a double-byte character whose second byte is 'a'
const char kSjisUpperA[] = "\x83\x41.txt";  // the same with that byte upper-cased: another name
// Code that splits paths byte by byte would take this second byte for a separator and cut the name
// in two.
const char kSjisTable[] = "\x95\x5C";       // a double-byte character whose second byte is '\'

// The order of the root matters: the damage cases patch entries by index, with zz.txt as entry 5,
// and the cut-file case relies on deep.txt being the last data written.
std::vector<ArchiveSourceNode> SampleTree() {
    return {
        File("Readme.txt", "hello archive"),
        Folder("Data", {File("Big.bin", Compressible(20000)), File("noise.bin", Noise(3000)),
                        Folder("Sub", {File("deep.txt", "deep down")})}),
        File(kSjisA, "sjis a"),
        Folder(kSjisTable, {File("x.txt", "hyou")}),
        File("ten.bin", "0123456789"),
        File("zz.txt", Compressible(5000, 3)),
    };
}

// Reads until a read comes up short. With chunk 7, "deep down" arrives as 7 + 2 bytes; a member
// whose size is a multiple of chunk needs one more read that returns 0. The chunk must lie between
// 1 and 4096, the size of the buffer.
std::string ReadMember(ArchiveMemberState* s, uint32_t chunk = 7) {
    std::string out;
    char buffer[4096];
    for (;;) {
        uint32_t n = ReadArchiveMember(s, buffer, chunk);
        // A background read returns its count before the bytes have arrived, so the buffer may be
        // copied only once the member reports idle.
        if (s->asynchronous)
            while (!ArchiveFileIdleCheck(s)) PlatformSleep(1);
        out.append(buffer, n);
        if (n < chunk) break;
    }
    return out;
}

// The member's bytes, or "<none>" when it does not open.
std::string Member(OvaArchive* a, const char* path, int asynchronous = 0) {
    ArchiveMemberState s;
    // A member that failed to open is not closed; the close belongs to a successful open alone.
    if (OpenArchiveMember(&s, a, path, asynchronous) != 0) return "<none>";
    std::string out = ReadMember(&s);
    CloseArchiveMember(&s);
    return out;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// An unscrambled copy of an image, patched and scrambled again.
struct Patchable {
    Bytes plain;
    // Parsed once, before any patch. Later changes to the header bytes do not reach this copy, so
    // the table positions below still point at the real tables.
    OvaArchiveHeader header;
    uint8_t key[kArchiveKeySize];

    // Scrambling is its own inverse: the same call with the same key and offset 0 unscrambles here
    // and scrambles again in Image(). The key comes from a null key string, so images built with a
    // key string do not fit.
    explicit Patchable(const Bytes& image) : plain(image) {
        MakeArchiveKey(nullptr, key);
        ScrambleArchiveData(uint32_t(plain.size()), plain.data(), 0, key);
        ReadArchiveHeader(plain.data(), &header);
    }
    uint8_t* Directory() { return plain.data() + header.directoryOffset; }
    uint8_t* RootRecord() { return Directory() + header.folderTableOffset; }
    // The stored bytes of entry i of the root folder.
    uint8_t* RootEntry(uint32_t i) {
        OvaFolderRecord root;
        ReadArchiveFolder(RootRecord(), &root);
        // firstEntry is a byte offset into the file table and is added as it is, while the index
        // is multiplied by the entry size, which depends on the version.
        return Directory() + header.fileTableOffset + root.firstEntry + i * ArchiveEntrySize(header.version);
    }
    // The offset counts bytes from the start of the header; the value is stored as 32-bit
    // little-endian.
    void Header(uint32_t offset, uint32_t value) { StoreLe32(plain.data() + offset, value); }
    // Works on a copy, so the plain bytes stay readable and can be patched further.
    Bytes Image() const {
        Bytes image = plain;
        ScrambleArchiveData(uint32_t(image.size()), image.data(), 0, key);
        return image;
    }
};

}  // namespace

TEST_CASE("a memory archive: names, folders and members") {
    Bytes stored = BuildImage(SampleTree());
    REQUIRE(!stored.empty());
    // The open unscrambles the caller's buffer in place, so an untouched copy is kept for the
    // comparison at the end.
    Bytes image = stored;
    OvaArchive a;
    InitOvaArchive(&a);
    REQUIRE(OpenMemArchive(&a, image.data(), uint32_t(image.size()), nullptr) == 0);
    // The archive uses the caller's buffer itself, not a copy, so that buffer has to outlive the
    // archive.
    CHECK(GetMemArchiveImage(&a) == image.data());

    SUBCASE("names match regardless of the case of a-z") {
        CHECK(Member(&a, "Readme.txt") == "hello archive");
        CHECK(Member(&a, "README.TXT") == "hello archive");
        CHECK(Member(&a, "data\\SUB\\Deep.TXT") == "deep down");
        // Slash and backslash both separate folders, and a leading separator starts the walk at
        // the root.
        CHECK(Member(&a, "DATA/sub/deep.txt") == "deep down");
        CHECK(Member(&a, "\\data\\sub\\deep.txt") == "deep down");
        CHECK(Member(&a, "data\\big.bin") == Str(Compressible(20000)));
        CHECK(Member(&a, "data\\noise.bin") == Str(Noise(3000)));
    }
    SUBCASE("Shift-JIS characters match byte for byte") {
        CHECK(Member(&a, kSjisA) == "sjis a");
        // Upper-casing has to skip the second byte of a double-byte character. Folding it as a
        // plain letter would turn 0x61 into 0x41 and make this name open the other file.
        CHECK(Member(&a, kSjisUpperA) == "<none>");
        // The folder name ends in 0x5C and a real separator with the same value follows. Only the
        // second one may split the path.
        CHECK(Member(&a, (std::string(kSjisTable) + "\\X.TXT").c_str()) == "hyou");
    }
    SUBCASE("paths that name no file") {
        OvaFileEntry entry;
        // Folders fail with and without a trailing separator. In "nothing.txt\readme.txt" the
        // missing first part must end the walk, although readme.txt exists in the root.
        for (const char* path : {"data", "data\\sub", "data\\sub\\", "nothing.txt", "data\\missing\\deep.txt",
                                 "nothing.txt\\readme.txt", ""}) {
            CAPTURE(path);
            CHECK_FALSE(FindArchiveFileEntry(path, &a, &entry));
        }
        // An overlong name is tried as the whole path and as a folder in the middle, the two
        // places where a walk can meet one.
        std::string longName(1500, 'n');
        CHECK_FALSE(FindArchiveFileEntry(longName.c_str(), &a, &entry));
        CHECK_FALSE(FindArchiveFileEntry(("data\\" + longName + "\\x").c_str(), &a, &entry));
    }
    SUBCASE("a walk that stops at a file names that file; what follows it is not looked at") {
        CHECK(Member(&a, "readme.txt\\x") == "hello archive");
        CHECK(Member(&a, "data\\sub\\deep.txt\\x\\y") == "deep down");
        CHECK(Member(&a, "data\\big.bin\\") == Str(Compressible(20000)));
    }
    SUBCASE("changing folders") {
        ArchiveNameKey key;
        CHECK(ChangeArchiveDir(&a, "..", 0, nullptr) == -1);  // the root has no parent
        CHECK(ChangeArchiveDir(&a, "data", 0, nullptr) == 0);
        // Paths without a leading separator are looked up from the current folder, so the same
        // member now opens without "data\".
        CHECK(Member(&a, "big.bin") == Str(Compressible(20000)));
        CHECK(ChangeArchiveDir(&a, "sub", 0, nullptr) == 0);
        CHECK(Member(&a, "deep.txt") == "deep down");
        CHECK(ChangeArchiveDir(&a, "..", 0, nullptr) == 0);
        CHECK(ChangeArchiveDir(&a, ".", 0, nullptr) == 0);
        // ".." went from sub back to data and "." stayed there, so this path starts in data.
        CHECK(Member(&a, "sub\\deep.txt") == "deep down");
        CHECK(ChangeArchiveDir(&a, "/", 0, nullptr) == 0);
        CHECK(Member(&a, "readme.txt") == "hello archive");

        // A failed walk keeps the folder it reached, or the one before with restore.
        CHECK(ChangeArchiveDir(&a, "data\\nope\\more", 1, &key) == -1);
        // The key receives the part that failed, already upper-cased. It is the first missing
        // part, "nope", and not the "more" after it.
        CHECK(std::string(reinterpret_cast<char*>(key.name)) == "NOPE");
        CHECK(Member(&a, "readme.txt") == "hello archive");
        CHECK(ChangeArchiveDir(&a, "data\\nope", 0, nullptr) == -1);
        CHECK(Member(&a, "big.bin") == Str(Compressible(20000)));
        // The call before left data as the current folder, so the root is set again explicitly.
        CHECK(ChangeArchiveDir(&a, "\\", 0, nullptr) == 0);
    }
    SUBCASE("reads and seeks") {
        ArchiveMemberState s;
        REQUIRE(OpenArchiveMember(&s, &a, "ten.bin", 0) == 0);
        char buffer[16];
        CHECK(ReadArchiveMember(&s, buffer, 16) == 10);
        CHECK(std::string(buffer, 10) == "0123456789");
        CHECK(ArchiveMemberEof(&s) == 0);  // the short read itself leaves the end flag clear
        // The end flag is set only by a read that starts at the end and gets nothing.
        CHECK(ReadArchiveMember(&s, buffer, 16) == 0);
        CHECK(ArchiveMemberEof(&s) == -1);
        // Targets before the start are clamped to 0 and the call still succeeds; a seek also
        // clears the end flag.
        CHECK(SeekArchiveMember(&s, -1, 0) == 0);
        CHECK(TellArchiveMember(&s) == 0);
        CHECK(ArchiveMemberEof(&s) == 0);
        // Clamped at the other side too: 11 in a member of 10 bytes lands on 10.
        CHECK(SeekArchiveMember(&s, 11, 0) == 0);
        CHECK(TellArchiveMember(&s) == 10);
        // Origin 2 counts from the end: 10 - 3 = 7, so the next two bytes are "78" and the
        // position becomes 9.
        CHECK(SeekArchiveMember(&s, -3, 2) == 0);
        CHECK(ReadArchiveMember(&s, buffer, 2) == 2);
        CHECK(std::string(buffer, 2) == "78");
        // Origin 1 counts from the current position: 9 - 100 is negative and is clamped to 0.
        CHECK(SeekArchiveMember(&s, -100, 1) == 0);
        CHECK(TellArchiveMember(&s) == 0);
        // An origin other than 0, 1 or 2 is the one kind of seek here that fails.
        CHECK(SeekArchiveMember(&s, 0, 5) == -1);
        CloseArchiveMember(&s);
    }
    SUBCASE("member placement in the image") {
        uint32_t offset = 0, size = 0, storedSize = 0;
        REQUIRE(GetMemArchiveFileInfo(&a, "data\\big.bin", &offset, &size, &storedSize) == 0);
        CHECK(size == 20000);
        CHECK(storedSize < 20000 / 2);  // compressed where it pays
        Bytes out(size);
        // The offset counts from the start of the image. While the archive is open the image lies
        // unscrambled, so the stream can be decoded straight from it.
        CHECK(DecodeEngineLz(image.data() + offset, storedSize, out.data(), size) == size);
        CHECK(out == Compressible(20000));
        REQUIRE(GetMemArchiveFileInfo(&a, "data\\noise.bin", &offset, &size, &storedSize) == 0);
        CHECK(storedSize == size);  // noise is stored as it is
        CHECK(std::memcmp(image.data() + offset, Noise(3000).data(), 3000) == 0);
        CHECK(GetMemArchiveFileInfo(&a, "data", &offset, &size) == -1);
    }

    CloseMemArchive(&a);
    // This runs after each subcase, so no lookup, read or folder change may leave a trace in the
    // image; closing scrambles it again.
    CHECK(image == stored);  // the caller's image comes back byte for byte
}

TEST_CASE("keys and versions") {
    SUBCASE("the fallback key") {
        ArchiveWriteOptions options;
        options.fallbackKey = true;
        Bytes image = BuildImage(SampleTree(), options);
        OvaArchive a;
        InitOvaArchive(&a);
        REQUIRE(OpenMemArchive(&a, image.data(), uint32_t(image.size()), nullptr) == 0);
        CHECK(Member(&a, "data\\sub\\deep.txt") == "deep down");
        CloseMemArchive(&a);
        // Building the same tree with the same options gives the same bytes, so a second build
        // serves as the expected image.
        CHECK(image == BuildImage(SampleTree(), options));
    }
    SUBCASE("a key string") {
        ArchiveWriteOptions options;
        options.keyString = "coins";
        Bytes image = BuildImage(SampleTree(), options);
        const Bytes stored = image;
        OvaArchive a;
        InitOvaArchive(&a);
        CHECK(OpenMemArchive(&a, image.data(), uint32_t(image.size()), nullptr) == -1);
        CHECK(image == stored);  // a failed open leaves the image as it was given
        CHECK(OpenMemArchive(&a, image.data(), uint32_t(image.size()), "other") == -1);
        // The same archive object and image are used after two failed opens, so a failure has to
        // leave both ready for another try.
        REQUIRE(OpenMemArchive(&a, image.data(), uint32_t(image.size()), "coins") == 0);
        CHECK(Member(&a, "readme.txt") == "hello archive");
        CloseMemArchive(&a);
        CHECK(image == stored);
    }
    SUBCASE("an empty key string counts as none") {
        Bytes image = BuildImage(SampleTree());
        OvaArchive a;
        InitOvaArchive(&a);
        REQUIRE(OpenMemArchive(&a, image.data(), uint32_t(image.size()), "") == 0);
        CloseMemArchive(&a);
    }
    SUBCASE("versions 0 and 1: 40-byte entries, nothing compressed") {
        for (uint16_t version : {uint16_t(0), uint16_t(1), uint16_t(2)}) {
            CAPTURE(version);
            ArchiveWriteOptions options;
            options.version = version;
            Bytes image = BuildImage(SampleTree(), options);
            Patchable p(image);
            // Reads the version back from the written header, which shows that the option took
            // effect and that an old layout is really being tested.
            CHECK(p.header.version == version);
            OvaArchive a;
            InitOvaArchive(&a);
            REQUIRE(OpenMemArchive(&a, image.data(), uint32_t(image.size()), nullptr) == 0);
            CHECK(Member(&a, "data\\big.bin") == Str(Compressible(20000)));
            CHECK(Member(&a, "data\\sub\\deep.txt") == "deep down");
            CloseMemArchive(&a);
        }
    }
    SUBCASE("version 4 is refused") {
        Patchable p(BuildImage(SampleTree()));
        // The version is a 16-bit field at byte 2. It can be judged only after unscrambling, so
        // the refusal has to scramble the image back.
        StoreLe16(p.plain.data() + 2, 4);
        Bytes image = p.Image();
        const Bytes stored = image;
        OvaArchive a;
        InitOvaArchive(&a);
        CHECK(OpenMemArchive(&a, image.data(), uint32_t(image.size()), nullptr) == -1);
        CHECK(image == stored);
    }
}

TEST_CASE("damaged archives open with -1 or read short, never outside their buffers") {
    const Bytes good = BuildImage(SampleTree());
    // Entry 0 of the root is Readme.txt, 1 is the folder Data, 4 is ten.bin.
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing; everything
        // they patch is reached through the argument.
        void (*patch)(Patchable&);
        // Damage in the header is found at the open. Damage in the records behind it passes the
        // open and must be caught when a lookup or read gets there.
        bool opens;
    };
    // The header patches hit the directory size at byte 4, the data start at 8, the directory at
    // 12, the file table at 16 and the folder table at 20. Values near 0xFFFFFFFF test the bounds
    // checks for wrap-around: 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which looks like a valid
    // offset.
    const Case cases[] = {
        {"directory beyond the end", [](Patchable& p) { p.Header(12, uint32_t(p.plain.size())); }, false},
        {"directory size beyond the end", [](Patchable& p) { p.Header(4, 0xFFFFFF00u); }, false},
        {"folder table beyond the directory", [](Patchable& p) { p.Header(20, p.header.directorySize - 8); }, false},
        {"file table beyond the directory", [](Patchable& p) { p.Header(16, p.header.directorySize + 1); }, false},
        {"data start beyond the end", [](Patchable& p) { p.Header(8, uint32_t(p.plain.size()) + 1); }, false},
        {"bad magic", [](Patchable& p) { p.plain[0] ^= 1; }, false},
        {"root holds a huge count", [](Patchable& p) { StoreLe32(p.RootRecord() + 8, 0x7FFFFFFF); }, true},
        {"root's entries beyond the directory", [](Patchable& p) { StoreLe32(p.RootRecord() + 12, 0xFFFFFFF0u); }, true},
        {"name offset beyond the directory", [](Patchable& p) { StoreLe32(p.RootEntry(0), 0xFFFFFFFCu); }, true},
        {"name word count beyond the directory",
         [](Patchable& p) { StoreLe16(p.Directory() + LoadLe32(p.RootEntry(0)), 0xFFFF); }, true},
        {"member data beyond the end", [](Patchable& p) { StoreLe32(p.RootEntry(4) + 32, 0xFFFFFFF0u); }, true},
        {"member size beyond the end", [](Patchable& p) { StoreLe32(p.RootEntry(4) + 36, 0x7FFFFFFF); }, true},
        {"compressed member claiming 2 GB", [](Patchable& p) { StoreLe32(p.RootEntry(5) + 36, 0x7FFFFFFF); }, true},
        {"compressed member with a wild stored size", [](Patchable& p) { StoreLe32(p.RootEntry(5) + 40, 0x7FFFFFF0); }, true},
        {"folder record beyond the table", [](Patchable& p) { StoreLe32(p.RootEntry(1) + 32, 0xFFFFFF00u); }, true},
        {"folder whose parent is wild", [](Patchable& p) {
             // For a folder, the field at byte 32 of the entry is the byte offset of its record
             // within the folder table; the parent link sits at byte 4 of that record.
             uint32_t record = LoadLe32(p.RootEntry(1) + 32);
             StoreLe32(p.Directory() + p.header.folderTableOffset + record + 4, 0xFFFFFF00u);
         },
         true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        // Each case starts again from the good image, so the damages do not add up.
        Patchable p(good);
        c.patch(p);
        Bytes image = p.Image();
        const Bytes stored = image;
        OvaArchive a;
        InitOvaArchive(&a);
        int opened = OpenMemArchive(&a, image.data(), uint32_t(image.size()), nullptr);
        CHECK((opened == 0) == c.opens);
        if (opened != 0) {
            CHECK(image == stored);
            continue;
        }
        // Whatever still works must give the right bytes; nothing may crash.
        for (const char* path : {"readme.txt", "ten.bin", "data\\big.bin", "data\\sub\\deep.txt"}) {
            std::string got = Member(&a, path);
            // A member may be lost but not wrong: a shortened or altered one equals none of these
            // strings and fails.
            CHECK((got == "<none>" || got == "hello archive" || got == "0123456789" || got == "deep down" ||
                   got == Str(Compressible(20000))));
        }
        // The results are ignored, since some cases make the folder unreachable. The calls are
        // there to walk over the wild counts and parent links.
        ChangeArchiveDir(&a, "data", 0, nullptr);
        ChangeArchiveDir(&a, "..", 0, nullptr);
        CloseMemArchive(&a);
        CHECK(image == stored);
    }

    SUBCASE("a compressed member whose stream is damaged does not open") {
        OvaArchive a;
        InitOvaArchive(&a);
        Bytes image = good;
        REQUIRE(OpenMemArchive(&a, image.data(), uint32_t(image.size()), nullptr) == 0);
        uint32_t offset, size, storedSize;
        REQUIRE(GetMemArchiveFileInfo(&a, "data\\big.bin", &offset, &size, &storedSize) == 0);
        // The open image is unscrambled, so flipping a bit here changes the compressed stream
        // itself. The same XOR two lines on undoes it.
        image[offset] ^= 0x01;  // the stream's decoded size no longer equals the entry's size
        CHECK(Member(&a, "data\\big.bin") == "<none>");
        image[offset] ^= 0x01;
        image[offset + storedSize / 2] ^= 0xFF;
        std::string got = Member(&a, "data\\big.bin");
        // Damage in the middle may still decode to the full length with other bytes, so both a
        // refusal and 20000 bytes are accepted.
        CHECK((got == "<none>" || got.size() == 20000));
        CloseMemArchive(&a);
    }
    SUBCASE("images too short to hold a header") {
        // Size 0 may pass a null pointer, as an empty vector's data() can be null. Size 23 cuts
        // one byte off the last header field, which takes bytes 20 to 23.
        for (size_t size : {size_t(0), size_t(10), size_t(23)}) {
            Bytes image(good.begin(), good.begin() + size);
            OvaArchive a;
            InitOvaArchive(&a);
            CHECK(OpenMemArchive(&a, image.data(), uint32_t(size), nullptr) == -1);
        }
    }
}

TEST_CASE("an archive read on demand") {
    const Bytes image = BuildImage(SampleTree());
    REQUIRE(WriteFileBytes("ondemand.pack", image));
    // Counted before the open and compared after the close, so a block left behind by the archive
    // or by a member shows up.
    const int liveBlocks = GetTrackedAllocCount();
    OvaArchive a;
    InitOvaArchive(&a);
    REQUIRE(OpenArchiveFileStream(&a, "ondemand.pack", nullptr) == 0);
    // There is no whole image in memory in this mode, so there is no pointer to give out.
    CHECK(GetMemArchiveImage(&a) == nullptr);
    // The refused second open must not disturb the first one, which the subcases go on using.
    CHECK(OpenArchiveFileStream(&a, "ondemand.pack", nullptr) == -1);  // in use

    SUBCASE("synchronous and background reads give the member's bytes") {
        for (int asynchronous : {0, 1}) {
            CAPTURE(asynchronous);
            CHECK(Member(&a, "readme.txt", asynchronous) == "hello archive");
            CHECK(Member(&a, "data\\big.bin", asynchronous) == Str(Compressible(20000)));
            CHECK(Member(&a, "data\\noise.bin", asynchronous) == Str(Noise(3000)));
            CHECK(Member(&a, "data\\sub\\deep.txt", asynchronous) == "deep down");
        }
    }
    SUBCASE("two members read in turn each get their own bytes") {
        for (int asynchronous : {0, 1}) {
            // Both members read from one archive file, one stored and one compressed. Switching
            // between them every 100 bytes fails if they share a read position.
            ArchiveMemberState one, two;
            REQUIRE(OpenArchiveMember(&one, &a, "data\\noise.bin", asynchronous) == 0);
            REQUIRE(OpenArchiveMember(&two, &a, "data\\big.bin", asynchronous) == 0);
            std::string first, second;
            char buffer[100];
            for (int i = 0; i < 20; ++i) {
                uint32_t n = ReadArchiveMember(&one, buffer, 100);
                while (!ArchiveFileIdleCheck(&one)) PlatformSleep(0);
                first.append(buffer, n);
                n = ReadArchiveMember(&two, buffer, 100);
                while (!ArchiveFileIdleCheck(&two)) PlatformSleep(0);
                second.append(buffer, n);
            }
            // 20 reads of 100 bytes make 2000, less than either member holds, so no read comes up
            // short.
            CHECK(first == Str(Noise(3000)).substr(0, 2000));
            CHECK(second == Str(Compressible(20000)).substr(0, 2000));
            CloseArchiveMember(&one);
            CloseArchiveMember(&two);
        }
    }
    SUBCASE("a background read reports idle only when its bytes are there") {
        // The read thread holds each read back, so the read is seen in flight.
        SetPlainFileReadDelayForTest(50);
        ArchiveMemberState s;
        REQUIRE(OpenArchiveMember(&s, &a, "data\\noise.bin", 1) == 0);  // stored
        char buffer[3000];
        // The full count is returned at once, while the bytes are still on their way. The buffer
        // has to stay in place until the member is idle.
        CHECK(ReadArchiveMember(&s, buffer, 3000) == 3000);
        CHECK(ArchiveFileIdleCheck(&s) == 0);
        int polls = 0;
        for (; !ArchiveFileIdleCheck(&s); ++polls) PlatformSleep(1);
        CHECK(polls > 0);
        CHECK(std::string(buffer, 3000) == Str(Noise(3000)));
        // The position counts the whole read, just as after a synchronous one.
        CHECK(TellArchiveMember(&s) == 3000);
        CloseArchiveMember(&s);

        // A compressed member loads its stream in the background and expands it when done.
        REQUIRE(OpenArchiveMember(&s, &a, "data\\big.bin", 1) == 0);
        // Opening a compressed member already starts the load, before the first read is asked for.
        CHECK(s.pending == 1);
        CHECK(ArchiveFileIdleCheck(&s) == 0);
        while (!ArchiveFileIdleCheck(&s)) PlatformSleep(1);
        CHECK(s.expanded != nullptr);
        // The delay applies to later reads as well, so it is switched off before the next tests
        // run.
        SetPlainFileReadDelayForTest(0);
        // With a chunk of 4096 the 20000 bytes take four full reads and a last one of 3616.
        CHECK(ReadMember(&s, 4096) == Str(Compressible(20000)));
        CloseArchiveMember(&s);
    }

    CloseArchiveFile(&a);
    CHECK(GetTrackedAllocCount() == liveBlocks);
}

TEST_CASE("small reads of a stored member cost a system read per block, not per read") {
    // A stored member of 40000 bytes read in pieces of 1 to 4095 bytes, then backwards in
    // pieces that straddle the blocks: the bytes are the member's, and the reads of the
    // archive file stay a handful (a block serves many reads) where one each would be
    // thousands. The archive's last member ends the file, so its last block comes up short.
    const Bytes big = Noise(40000);
    ArchiveWriteOptions stored;
    // Without this the archive might compress a member, and the count below would no longer
    // measure reads of stored data.
    stored.compress = false;
    const Bytes image = BuildImage({File("big.bin", big), File("tail.bin", Noise(100, 9))}, stored);
    REQUIRE(WriteFileBytes("smallreads.pack", image));
    OvaArchive a;
    InitOvaArchive(&a);
    REQUIRE(OpenArchiveFileStream(&a, "smallreads.pack", nullptr) == 0);
    // Mostly sizes at or beside powers of two, so that pieces both fit a block evenly and cross
    // its border. 4095 stays within the buffer of ReadMember.
    for (uint32_t chunk : {1u, 3u, 4u, 7u, 8u, 13u, 16u, 31u, 32u, 33u, 64u, 65u, 4095u}) {
        CAPTURE(chunk);
        ArchiveMemberState s;
        REQUIRE(OpenArchiveMember(&s, &a, "big.bin", 0) == 0);
        // The counter only grows, so the difference counts. It is taken after the open to leave
        // out any reads made there.
        const uint64_t before = GetPlainFileSystemReadsForTest();
        CHECK(ReadMember(&s, chunk) == Str(big));
        // With chunk 1 there are 40001 calls, the last of them empty, for at most 4 system reads:
        // the three blocks and one to spare.
        CHECK(GetPlainFileSystemReadsForTest() - before <= 4);  // 40000 bytes: three blocks
        CloseArchiveMember(&s);
    }
    ArchiveMemberState s;
    REQUIRE(OpenArchiveMember(&s, &a, "big.bin", 0) == 0);
    bool same = true;
    // Runs from 39900 down to 20 in 41 steps. The position has to be signed: the next value is
    // -977 and ends the loop, where an unsigned one would wrap to a huge offset.
    for (int32_t at = 40000 - 100; at >= 0; at -= 997) {
        char buffer[100];
        REQUIRE(SeekArchiveMember(&s, at, 0) == 0);
        REQUIRE(ReadArchiveMember(&s, buffer, 100) == 100);
        same = same && std::memcmp(buffer, big.data() + at, 100) == 0;
    }
    CHECK(same);
    CloseArchiveMember(&s);
    CHECK(Member(&a, "tail.bin", 0) == Str(Noise(100, 9)));
    CloseArchiveFile(&a);
}

TEST_CASE("a damaged archive file does not open or reads short") {
    Bytes image = BuildImage(SampleTree());
    SUBCASE("cut inside the directory") {
        // Used only to find the directory; it unscrambles its own copy, so the image that gets cut
        // and written is still scrambled.
        Patchable p(image);
        image.resize(p.header.directoryOffset + p.header.directorySize / 2);
        REQUIRE(WriteFileBytes("cut.pack", image));
        OvaArchive a;
        InitOvaArchive(&a);
        CHECK(OpenArchiveFileStream(&a, "cut.pack", nullptr) == -1);
    }
    SUBCASE("cut inside the data: members past the cut do not open") {
        // The directory is intact, so the archive opens. Of the 9 bytes of deep.txt the last 5 are
        // gone, and only that member is refused.
        image.resize(image.size() - 5);
        REQUIRE(WriteFileBytes("cut.pack", image));
        OvaArchive a;
        InitOvaArchive(&a);
        REQUIRE(OpenArchiveFileStream(&a, "cut.pack", nullptr) == 0);
        CHECK(Member(&a, "data\\sub\\deep.txt") == "<none>");  // the last member written
        CHECK(Member(&a, "readme.txt") == "hello archive");
        CloseArchiveFile(&a);
    }
    SUBCASE("not an archive, or missing") {
        // At 40 characters the text is longer than a header, so it is refused for its content and
        // not for its length.
        REQUIRE(WriteFileBytes("text.pack", ToBytes("just some text, long enough for a header")));
        OvaArchive a;
        InitOvaArchive(&a);
        CHECK(OpenArchiveFileStream(&a, "text.pack", nullptr) == -1);
        CHECK(OpenArchiveFileStream(&a, "missing.pack", nullptr) == -1);
    }
}

TEST_CASE("a member that would expand past 256 MB is refused with a log line before anything is allocated") {
    // A stream of longest matches expands 2048 times: 131 KB would ask for 256 MB and more,
    // 1 MB for 2 GB. The same 131 KB expanding to 16 MB is an ordinary member.
    SetLogFolder(".");
    SetLogFileOutput(1);
    OpenLogFile();
    // One byte past the limit, the smallest size that has to be refused. It appears in the log
    // line below as 268435457.
    const Bytes hostileStream = hostile::LongestMatchLzStream(kEngineLzMaxDecodedBytes + 1);
    const uint32_t legitSize = 16u << 20;
    Bytes legitStream = hostile::LongestMatchLzStream(legitSize);
    for (uint32_t pad = 0; legitStream.size() < hostileStream.size();) {  // literals at the end, to the same size
        // Each pass adds the bytes still lacking as literals and builds the stream anew. The
        // decoded size stays 16 MB, which the later comparison with a run of 'A' relies on.
        pad += uint32_t(hostileStream.size() - legitStream.size());
        legitStream = hostile::LongestMatchLzStream(legitSize, pad);
    }
    // With equal stored sizes, only the decoded size can make one member open and the other not.
    // This also catches a padding loop that overshoots.
    REQUIRE(legitStream.size() == hostileStream.size());
    struct Case {
        const char* name;
        const Bytes* stream;
        bool opens;
    } cases[] = {{"past the limit", &hostileStream, false}, {"16 MB", &legitStream, true}};
    for (const Case& c : cases) {
        Bytes image = hostile::ArchiveOfLzMember(*c.stream);
        // Written before the loop, because the memory open unscrambles the image in place.
        REQUIRE(WriteFileBytes("expands.pack", image));
        for (int fromFile : {0, 1}) {
            CAPTURE(c.name);
            CAPTURE(fromFile);
            OvaArchive a;
            InitOvaArchive(&a);
            REQUIRE((fromFile ? OpenArchiveFileStream(&a, "expands.pack", nullptr)
                              : OpenMemArchive(&a, image.data(), uint32_t(image.size()), nullptr)) == 0);
            // Removes earlier log lines, so the text searched for below can only come from this
            // open.
            std::remove("Log.txt");
            // The result is dropped on purpose: the call discards the peak reached so far, so the
            // next one covers the member's open alone.
            TakeTrackedAllocPeakForTest();
            const int64_t live = GetTrackedAllocSize();
            ArchiveMemberState s;
            const int opened = OpenArchiveMember(&s, &a, "m.bin", 0);
            // The blocks that were live before are subtracted, which leaves the memory added by
            // the open.
            const int64_t peak = TakeTrackedAllocPeakForTest() - live;
            CHECK((opened == 0) == c.opens);
            if (opened == 0) {
                // Room for the expanded bytes and for the stream, which has to be loaded when the
                // archive is a file, plus 4096 for small blocks.
                CHECK(peak <= int64_t(legitSize + c.stream->size()) + 4096);
                std::string got(legitSize, '\0');
                CHECK(ReadArchiveMember(&s, got.data(), legitSize) == legitSize);
                CHECK(got == std::string(legitSize, 'A'));
                CloseArchiveMember(&s);
            } else {
                // The stream alone takes about 131 KB, so this bound shows that neither it nor the
                // output buffer was allocated before the refusal.
                CHECK(peak <= 4096);
                CHECK(ReadFileText("Log.txt").find("アーカイブ内のファイルの展開後のサイズが上限を超えています(268435457 byte、上限 "
                                                   "268435456 byte)") != std::string::npos);
            }
            CloseArchiveFile(&a);
        }
    }
}
