// Running out of memory at every step: each operation below is run with its first engine
// allocation failing, then its second, and so on, until it needs fewer allocations than
// the one chosen to fail and so succeeds. Every failed run must return the operation's
// error value and leave the engine heap as it found it; a crash or a leak is the fault.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/core/core_testing.h"
#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/archive.h"
#include "engine/file/archive_access.h"
#include "engine/file/engine_lz.h"
#include "engine/image/image_loader.h"
#include "game/rules/game_state.h"
#include "game/rules/state_file.h"
#include "support/allocation_walk.h"
#include "support/file_fixtures.h"
#include "support/image_fixtures.h"
#include "support/memory_state_files.h"

using namespace pusher_engine;

namespace {

using fixtures::Bytes;

// Compares raw bytes, padding included, so the reference is cleared with memset rather than by an
// initializer, which need not clear padding.
bool IsZero(const BASEIMAGE& image) {
    BASEIMAGE zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&image, &zero, sizeof image) == 0;
}

// The loaders, one after another, through a memory stream.
bool LoadThroughStream(const Bytes& file) {
    MemStreamData* mem = OpenMemStream(file.data(), uint32_t(file.size()));
    if (!mem) return false;
    LoaderStream stream;
    stream.functions = *GetMemStreamFunctions();
    stream.handle = reinterpret_cast<uintptr_t>(mem);
    BASEIMAGE image;
    // The image goes in uninitialized on purpose: after a failure it must be all zero, which holds
    // only if the loader cleared it itself.
    const int result = LoadImageFromStream(&stream, &image);
    // Closed before the result is judged, so the failing path gives the stream back too and is not
    // counted as a leak.
    CloseMemStream(stream.handle);
    if (result != 0) {
        CHECK(result == -1);
        CHECK(IsZero(image));
        return false;
    }
    CHECK(image.pixels != nullptr);
    FreeBaseImage(&image);
    return true;
}

// Mirrored and as a bitmap.
bool LoadAsMirroredBitmap(const Bytes& file) {
    BASEIMAGE image;
    std::memset(&image, 0, sizeof image);
    DibInfo* info = nullptr;
    void* pixels = nullptr;
    const int result =
        CreateImageFromFileOrMemory(nullptr, file.data(), uint32_t(file.size()), 1, 1, 1, &image, &info, &pixels);
    if (result != 0) {
        CHECK(result == -1);
        return false;
    }
    // On success the caller owns both the pixels and the header and must free each, or the walk
    // would see the heap grow.
    TrackedFree(pixels);
    TrackedFree(info);
    return true;
}

struct ImageCase {
    const char* name;
    Bytes file;
};

// One tiny file per format or decoding path. The sizes are kept small because every allocation a
// load makes costs the walk another complete run.
std::vector<ImageCase> ImageCases() {
    std::vector<ImageCase> cases;
    BmpFixture bmp;
    bmp.width = 5;
    bmp.height = 3;
    bmp.bitCount = 8;
    bmp.compression = 1;
    bmp.palette.assign(256, 0x102030);
    // Run-length pairs: five pixels of index 1, then 0, 0 to end the row, the same for indices 2
    // and 3, and 0, 1 to end the bitmap. That fills 5 x 3.
    bmp.pixels = {5, 1, 0, 0, 5, 2, 0, 0, 5, 3, 0, 1};
    cases.push_back({"BMP run-length", MakeBmp(bmp)});
    BmpFixture bmp16;
    bmp16.width = 3;
    bmp16.height = 2;
    bmp16.bitCount = 16;
    // Rows are padded to four bytes: three 16-bit pixels take 6 bytes, stored as 8, so two rows
    // need 16.
    bmp16.pixels.assign(16, 0x5A);
    cases.push_back({"BMP 16-bit", MakeBmp(bmp16)});
    PngFixture png;
    png.width = 3;
    png.height = 2;
    png.colorType = 6;
    png.rows.assign(24, 0x77);
    cases.push_back({"PNG", EncodePng(png)});
    Bytes gray(16 * 8);
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = uint8_t(i * 5);
    cases.push_back({"JPEG", EncodeJpeg(16, 8, 1, gray)});
    TgaFixture tga;
    tga.type = 10;
    tga.width = 4;
    tga.bits = 24;
    // 0x83 has the top bit set, which marks a run, and a low part of 3, meaning 3 + 1 = 4 pixels.
    // The one 24-bit colour after it fills the row of four.
    tga.data = {0x83, 1, 2, 3};
    cases.push_back({"TGA run-length", MakeTga(tga)});
    DdsFixture dds;
    dds.width = 2;
    dds.height = 2;
    dds.pfFlags = 0x20000;
    dds.bitCount = 8;
    dds.masks[0] = 0xFF;
    dds.masks[1] = dds.masks[2] = dds.masks[3] = 0;
    dds.data = {1, 2, 3, 4};
    cases.push_back({"DDS luminance", MakeDds(dds)});
    DdsFixture dxt;
    dxt.width = 4;
    dxt.height = 4;
    dxt.pfFlags = 4;
    dxt.fourCC = FourCCOf("DXT1");
    // DXT1 packs each 4 x 4 block into 8 bytes, so this image is exactly one block.
    dxt.data.assign(8, 0x35);
    cases.push_back({"DDS DXT1", MakeDds(dxt)});
    cases.push_back({"BGRA", MakeBgra(0x08080808, 2, 2, Bytes(16, 0x44))});
    return cases;
}

}  // namespace

TEST_CASE("image loading survives every allocation failure") {
    for (const ImageCase& c : ImageCases()) {
        CAPTURE(std::string(c.name));
        REQUIRE(LoadThroughStream(c.file));  // the fixture itself loads
        // At least 1 is required so that the walk proves it made some allocation fail; a load that
        // took no engine memory would otherwise pass without testing anything.
        CHECK(WalkAllocationFailures([&] { return LoadThroughStream(c.file); }) >= 1);
        CHECK(WalkAllocationFailures([&] { return LoadAsMirroredBitmap(c.file); }) >= 1);
    }
}

TEST_CASE("opening and reading an archive survives every allocation failure") {
    using namespace fixtures;
    const Bytes big = Compressible(20000);
    const Bytes image = BuildImage({File("Readme.txt", "hello archive"), Folder("Data", {File("Big.bin", big)})});
    REQUIRE_FALSE(image.empty());

    // Both members, the compressed one decoded from its LZ stream.
    auto readAll = [&](OvaArchive* archive) {
        // The paths differ in case from the stored names, and one goes through a folder, so the
        // lookup's name matching is exercised along with the reads.
        const std::pair<const char*, Bytes> members[] = {{"README.TXT", ToBytes("hello archive")},
                                                         {"data\\big.bin", big}};
        for (const auto& [path, expected] : members) {
            ArchiveMemberState s;
            if (OpenArchiveMember(&s, archive, path, 0) != 0) return false;
            // One byte more than the member holds, so a read running past the end returns a larger
            // count and fails the comparison below.
            Bytes got(expected.size() + 1);
            const uint32_t n = ReadArchiveMember(&s, got.data(), uint32_t(got.size()));
            // The member is closed before its count is judged, so a short read releases it as
            // well.
            CloseArchiveMember(&s);
            if (n != expected.size()) return false;
            got.resize(n);
            CHECK(got == expected);  // a read never gives wrong bytes, only none
        }
        return true;
    };

    SUBCASE("in memory") {
        // One copy serves all runs of the walk, so whatever an open changes in it must be put back
        // by the close or by the failed open itself; otherwise a later run would find a different
        // archive.
        Bytes copy = image;
        CHECK(WalkAllocationFailures([&] {
                  OvaArchive archive;
                  InitOvaArchive(&archive);
                  if (OpenMemArchive(&archive, copy.data(), uint32_t(copy.size()), nullptr) != 0) return false;
                  // The result is kept until the archive is closed, since a failed read must leave
                  // nothing allocated either.
                  const bool read = readAll(&archive);
                  CloseMemArchive(&archive);
                  return read;
              }) >= 1);
    }
    SUBCASE("as a file read on demand") {
        const std::string path = "walk.pack";
        REQUIRE(fixtures::WriteFileBytes(path, image));
        CHECK(WalkAllocationFailures([&] {
                  OvaArchive archive;
                  InitOvaArchive(&archive);
                  if (OpenArchiveFileStream(&archive, path.c_str(), nullptr) != 0) return false;
                  const bool read = readAll(&archive);
                  CloseArchiveFile(&archive);
                  return read;
              }) >= 1);
        std::remove(path.c_str());
    }
    SUBCASE("through the file layer, as a game reads a folder shipped as an archive") {
        REQUIRE(fixtures::WriteFileBytes("walkdata.pack", image));
        // With this extension set, the folder part "walkdata" of the path below is found as
        // walkdata.pack, and the rest names the member inside it.
        StoreArchiveExtension("pack");
        CHECK(WalkAllocationFailures([&] {
                  bool read = false;
                  const FileAccessHandle file = ArchiveFileOpen("walkdata\\data\\big.bin", 1, 0, 0);
                  if (file != 0) {
                      Bytes got(big.size() + 1);
                      // Asks for one byte beyond the member, so only a read that stops exactly at
                      // its end counts as success.
                      read = ArchiveFileRead(got.data(), 1, uint32_t(got.size()), file) == big.size();
                      got.resize(big.size());
                      if (read) CHECK(got == big);
                      ArchiveFileClose(file);
                  }
                  // Runs even when the open failed, so no archive is carried over into the next
                  // run, where it would hide allocations from the walk. The counts below must be
                  // zero after failures too.
                  CloseAllArchives();
                  CHECK(GetOpenArchiveCount() == 0);
                  CHECK(GetOpenEngineFileCount() == 0);
                  return read;
              },
                                     Recovery::WhenHarmless) >= 1);
        // The extension is a global setting, so it is cleared again for the test cases that
        // follow.
        StoreArchiveExtension(nullptr);
        std::remove("walkdata.pack");
    }
}

TEST_CASE("LZ packing survives every allocation failure") {
    // Whatever engine memory the encoder takes (its own tables may come from elsewhere),
    // a failure of any of it is an error, never a wrong stream.
    const Bytes data = fixtures::Compressible(50000);
    // Sized to the encoder's upper bound, so lack of output room cannot be the cause of an error.
    Bytes packed(size_t(EngineLzBound(uint32_t(data.size()))));
    // The count is not checked, unlike in the other cases, because an encoder that takes no engine
    // memory is acceptable here.
    WalkAllocationFailures([&] {
        const uint32_t n =
            EncodeEngineLz(data.data(), uint32_t(data.size()), packed.data(), uint32_t(packed.size()), 9);
        if (n == kEngineLzError) return false;
        Bytes back(data.size());
        CHECK(DecodeEngineLz(packed.data(), n, back.data(), uint32_t(back.size())) == data.size());
        CHECK(back == data);
        return true;
    });
}

TEST_CASE("loading the game state takes no engine memory, so no allocation can fail it") {
    MemoryStateFileSystem files;
    files.files[kStateFileName] = Bytes(kGameStateSize, 0);
    auto state = std::make_unique<GameStateBlock>();
    // Zero means the very first run succeeded without an allocation to fail. Asking for the save
    // file as source matters: a load that fell back to another source would not count as success.
    CHECK(WalkAllocationFailures([&] {
              const StateLoadResult result = LoadGameState(*state, files);
              return result.source == StateSource::SaveFile && result.bytesRead == kGameStateSize;
          }) == 0);
}
