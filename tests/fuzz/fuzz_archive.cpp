// Archive images from untrusted data: opening, walking every folder, and reading every
// member never touches memory outside the image or the reader's buffers, closing gives
// the image back byte for byte, and nothing stays allocated. (Archive files read on
// demand through the file layer have their own target: fuzz_archive_files.)
// The custom mutator writes the check value of every name again after each mutation
// (fuzz_checksums.h), so that members under mutated names are still found and read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/platform.h"
#include "engine/file/archive.h"
#include "fuzz_checksums.h"
#include "fuzz_support.h"

using namespace pusher_engine;

namespace {

void Check(bool ok) { FuzzCheck(ok); }

struct Walker {
    OvaArchive* archive;
    int budget = 2000;  // entries visited per input, so a wild count cannot stall the run
    int asynchronous = 0;

    void Member(const std::string& path) {
        uint32_t offset = 0, size = 0, stored = 0;
        if (GetMemArchiveFileInfo(archive, path.c_str(), &offset, &size, &stored) == 0)
            Check(uint64_t(offset) + stored <= archive->imageSize);
        ArchiveMemberState s;
        if (OpenArchiveMember(&s, archive, path.c_str(), asynchronous) != 0) return;
        uint8_t buffer[4096];
        uint32_t total = 0;
        for (int i = 0; i < 64; ++i) {
            uint32_t n = ReadArchiveMember(&s, buffer, sizeof buffer);
            while (!ArchiveFileIdleCheck(&s)) PlatformSleep(0);
            Check(n <= sizeof buffer);
            total += n;
            if (n < sizeof buffer) break;
        }
        Check(total <= s.entry.size);
        SeekArchiveMember(&s, -1, 2);
        Check(ReadArchiveMember(&s, buffer, 2) <= 1);
        while (!ArchiveFileIdleCheck(&s)) PlatformSleep(0);
        SeekArchiveMember(&s, -5, 0);
        Check(TellArchiveMember(&s) == 0);
        CloseArchiveMember(&s);
    }

    void Folder(uint32_t offset, const std::string& prefix, int depth) {
        OvaFolderRecord folder;
        if (depth > 8 || !GetArchiveFolder(archive, offset, &folder)) return;
        OvaFileEntry entry;
        for (uint32_t i = 0; i < folder.entryCount && budget > 0; ++i, --budget) {
            if (!GetArchiveFolderEntry(archive, folder, i, &entry)) break;
            char stored[260];
            GetArchiveEntryStoredName(archive, entry, stored, sizeof stored);
            const char* upper = GetArchiveEntryUpperName(archive, entry);
            if (!upper) continue;
            std::string path = prefix.empty() ? upper : prefix + "\\" + upper;
            if (entry.attributes & kArchiveAttributeFolder) {
                ChangeArchiveDir(archive, path.c_str(), 1, nullptr);
                ChangeArchiveDir(archive, "..", 0, nullptr);
                ChangeArchiveDir(archive, "\\", 0, nullptr);
                Folder(entry.dataOffset, path, depth + 1);
            } else {
                Member(path);
            }
        }
    }
};

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return fuzz_checksums::MutateArchive(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    EngineLeakCheck leaks;
    std::vector<uint8_t> image(data, data + size);
    OvaArchive archive;
    InitOvaArchive(&archive);
    if (OpenMemArchive(&archive, image.data(), uint32_t(size), nullptr) != 0) {
        Check(size == 0 || std::memcmp(image.data(), data, size) == 0);
        return 0;
    }
    Walker walker{&archive};
    walker.Folder(0, "", 0);
    CloseMemArchive(&archive);
    Check(std::memcmp(image.data(), data, size) == 0);
    return 0;
}
