// Damaged archives read through the archive-aware file layer, the way a game reads its
// files: the archive "data.pack" stands for the folder "data". Every member the archive
// lists is opened through the layer (with and without the read-ahead cache, synchronously
// and in the background), read in pieces, sought and told; what the layer reads must be
// what the archive reader gives for the same member from memory. Searches walk every
// folder with the stored names and times; a name the archive lacks is refused. Nothing
// stays open or allocated after the input.
// The custom mutator writes the check value of every name again after each mutation
// (fuzz_checksums.h), so that members under mutated names are still found and read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/platform.h"
#include "engine/file/archive.h"
#include "engine/file/archive_access.h"
#include "fuzz_checksums.h"
#include "fuzz_support.h"

using namespace pusher_engine;

namespace {

struct Member {
    std::string path;  // inside the archive, upper case
    bool folder;
};

// Up to `budget` paths of the archive's tree, found through the memory reader.
void ListMembers(OvaArchive* archive, uint32_t offset, const std::string& prefix, int depth, int* budget,
                 std::vector<Member>* out) {
    OvaFolderRecord folder;
    if (depth > 6 || !GetArchiveFolder(archive, offset, &folder)) return;
    OvaFileEntry entry;
    for (uint32_t i = 0; i<folder.entryCount&& * budget> 0; ++i, --*budget) {
        if (!GetArchiveFolderEntry(archive, folder, i, &entry)) break;
        const char* upper = GetArchiveEntryUpperName(archive, entry);
        if (!upper) continue;
        std::string path = prefix.empty() ? upper : prefix + "\\" + upper;
        const bool isFolder = (entry.attributes & kArchiveAttributeFolder) != 0;
        out->push_back({path, isFolder});
        if (isFolder) ListMembers(archive, entry.dataOffset, path, depth + 1, budget, out);
    }
}

// The member's bytes as the memory reader gives them (at most `limit`); false when it
// cannot be opened.
bool ReadFromMemory(OvaArchive* archive, const std::string& path, uint32_t limit, std::vector<uint8_t>* out) {
    ArchiveMemberState s;
    if (OpenArchiveMember(&s, archive, path.c_str(), 0) != 0) return false;
    out->resize(limit);
    out->resize(ReadArchiveMember(&s, out->data(), limit));
    CloseArchiveMember(&s);
    return true;
}

void WaitIdle(FileAccessHandle file) {
    while (!ArchiveFileIdleCheckByHandle(file)) PlatformSleep(0);
}

void ReadThroughLayer(OvaArchive* memory, const std::string& path, int useCache, int asynchronous) {
    constexpr uint32_t kLimit = 1u << 16;
    const std::string full = "data\\" + path;
    FileAccessHandle file = ArchiveFileOpen(full.c_str(), useCache, 0, asynchronous);
    std::vector<uint8_t> expected;
    const bool inMemory = ReadFromMemory(memory, path, kLimit, &expected);
    if (!file) return;
    // The layer may refuse a member the memory reader opens, but never reads other bytes.
    std::vector<uint8_t> got(kLimit);
    uint32_t total = 0;
    for (uint32_t piece : {1u, 7u, 300u, 4096u, kLimit}) {
        if (total >= kLimit) break;
        uint32_t want = piece < kLimit - total ? piece : kLimit - total;
        uint32_t n = ArchiveFileRead(got.data() + total, 1, want, file);
        WaitIdle(file);
        FuzzCheck(n <= want);
        total += n;
        if (n < want) break;
    }
    if (inMemory) {
        FuzzCheck(total == expected.size());
        FuzzCheck(total == 0 || std::memcmp(got.data(), expected.data(), total) == 0);
    }
    ArchiveFileSeek(file, 0, 2);
    const int32_t end = ArchiveFileTell(file);
    FuzzCheck(end >= 0);
    ArchiveFileSeek(file, -3, 1);
    uint8_t tail[8];
    FuzzCheck(ArchiveFileRead(tail, 1, 8, file) <= 3);
    WaitIdle(file);
    ArchiveFileSeek(file, -100, 0);
    FuzzCheck(ArchiveFileTell(file) == 0);
    ArchiveFileSeek(file, end + 100, 0);
    FuzzCheck(ArchiveFileTell(file) == end);
    FuzzCheck(ArchiveFileSeek(file, 0, 7) != 0);
    ArchiveFileEof(file);
    ArchiveFileClose(file);
}

void Search(const std::string& pattern, int* budget) {
    FoundFileInfo info;
    FileSearchHandle search = ArchiveFileFindOpen(pattern.c_str(), &info);
    if (search == -1) return;
    do {
        FuzzCheck(std::memchr(info.name, 0, sizeof info.name) != nullptr);
    } while (--*budget > 0 && ArchiveFileFindNext(search, &info) == 0);
    FuzzCheck(ArchiveFileFindClose(search) == 0);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return fuzz_checksums::MutateArchive(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    StoreArchiveExtension("pack");
    InScratchFolder here;
    const int openFiles = GetOpenEngineFileCount();
    {
        EngineLeakCheck leaks;
        if (!FuzzWriteFile(FuzzScratchFolder() + "data.pack", data, size)) return 0;
        std::vector<uint8_t> image(data, data + size);
        OvaArchive memory;
        InitOvaArchive(&memory);
        const bool opened = OpenMemArchive(&memory, image.data(), uint32_t(size), nullptr) == 0;
        std::vector<Member> members;
        if (opened) {
            int budget = 64;
            ListMembers(&memory, 0, "", 0, &budget, &members);
        }
        int searchBudget = 400;
        Search("data\\*", &searchBudget);
        int variant = 0;
        for (const Member& m : members) {
            if (m.folder) {
                Search("data\\" + m.path + "\\*.*", &searchBudget);
                continue;
            }
            ReadThroughLayer(&memory, m.path, variant & 1, (variant >> 1) & 1);
            ++variant;
        }
        FuzzCheck(ArchiveFileOpen("data\\no such member.bin", 0, 0, 0) == 0);
        if (opened) CloseMemArchive(&memory);
        CloseAllArchives();
        FuzzCheck(GetOpenArchiveCount() == 0);
    }
    FuzzCheck(GetOpenEngineFileCount() == openFiles);
    return 0;
}
