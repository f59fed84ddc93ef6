// pack - makes, lists and unpacks the engine's archive files.
//
//   pack create <folder> <archive> [--store] [--level 1-9] [--version 0-3]
//       packs the folder's contents (the folder itself is the archive's root); members are
//       LZ-compressed where that saves at least 2 %, unless --store is given
//   pack list <archive>
//       prints every member: expanded size, stored size and path
//   pack extract <archive> <folder>
//       writes every member below the folder
//
// The archive is read and written with the engine's own format code (archive_format.h,
// archive.h, archive_writer.h), and folders are read through the engine's file system
// layer, so names come out exactly as the engine sees them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file/archive.h"
#include "engine/file/archive_writer.h"
#include "engine/file/file_system.h"

#ifdef _WIN32
#include <direct.h>
#else
#include <sys/stat.h>
#endif

using namespace pusher_engine;

namespace {

#ifdef _WIN32
// DiskPath writes this character in place of the archive's backslash; paths inside the archive use
// a backslash on both platforms.
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Returns 2 so that a command can end with "return Usage()": exit code 2 means a wrong command
// line, 1 a failed operation and 0 success.
int Usage() {
    std::fprintf(stderr,
                 "usage: pack create <folder> <archive> [--store] [--level 1-9] [--version 0-3]\n"
                 "       pack list <archive>\n"
                 "       pack extract <archive> <folder>\n");
    return 2;
}

// Reads the file in a single call whose count is 32 bits wide, so a size above 0xFFFFFFFF is
// refused before the buffer is resized. An empty file succeeds without a read and leaves data
// empty; a short read counts as failure.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data) {
    OsFile* file = OsOpenFileForRead(path.c_str(), 1);
    uint64_t size = 0;
    if (!file || !OsGetFileSize(file, &size) || size > 0xFFFFFFFFu) {
        OsCloseFile(file);
        return false;
    }
    data->resize(size_t(size));
    uint32_t done = 0;
    bool ok = size == 0 || (OsReadFile(file, data->data(), uint32_t(size), &done) && done == size);
    OsCloseFile(file);
    return ok;
}

bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // fclose stands first so that the file is closed even after a failed fwrite. Its result
    // matters too, because buffered bytes may reach the disk only here and a full disk can show up
    // this late.
    return std::fclose(f) == 0 && ok;
}

// A name that already exists counts as success, so extracting again into the same folder works.
// One call makes one level: the parent has to exist already.
bool MakeFolder(const std::string& path) {
#ifdef _WIN32
    return _mkdir(path.c_str()) == 0 || errno == EEXIST;
#else
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
#endif
}

// Reads a folder's contents into node's children, sorted by name for a stable archive.
bool ReadFolder(const std::string& folder, ArchiveSourceNode* node, int depth) {
    // The starting folder is depth 0, so folders down to depth 64 are read and one at depth 65
    // ends the whole run. Walk has the same limit, so a tree that passes here is not too deep to
    // list or extract.
    if (depth > 64) {
        std::fprintf(stderr, "pack: folders nested too deeply at %s\n", folder.c_str());
        return false;
    }
    OsFindData data;
    // Even an empty folder lists "." and "..": finding nothing means there is no folder.
    OsSearch* search = OsFindFirst((folder + kSeparator + "*").c_str(), &data);
    if (!search) {
        std::fprintf(stderr, "pack: cannot read the folder %s\n", folder.c_str());
        return false;
    }
    std::vector<OsFindData> found;
    // OsFindFirst has already filled data with the first entry, so the loop uses it before asking
    // for the next.
    do {
        if (std::strcmp(data.name, ".") != 0 && std::strcmp(data.name, "..") != 0) found.push_back(data);
    } while (OsFindNext(search, &data));
    // The search is closed before any subfolder is entered, so recursion does not hold one open
    // search per level.
    OsFindClose(search);
    // strcmp compares bytes, so upper case sorts before lower case: "B" (0x42) comes before "a"
    // (0x61). The order in which the file system lists names has no effect on the archive.
    std::sort(found.begin(), found.end(),
              [](const OsFindData& a, const OsFindData& b) { return std::strcmp(a.name, b.name) < 0; });

    for (const OsFindData& f : found) {
        ArchiveSourceNode child;
        child.name = f.name;
        child.folder = (f.attributes & kArchiveAttributeFolder) != 0;
        child.creationTime = f.creationTime;
        // The write time stands in for the access time, so merely reading a source file does not
        // change what is packed.
        child.accessTime = f.writeTime;
        child.writeTime = f.writeTime;
        const std::string path = folder + kSeparator + f.name;
        if (child.folder) {
            if (!ReadFolder(path, &child, depth + 1)) return false;
        } else if (!ReadWholeFile(path, &child.data)) {
            std::fprintf(stderr, "pack: cannot read %s\n", path.c_str());
            return false;
        }
        // The child is moved because it owns the contents of its file or its whole subtree. The
        // complete input stays in memory until the image has been built.
        node->children.push_back(std::move(child));
    }
    return true;
}

int Create(int argc, char** argv) {
    if (argc < 4) return Usage();
    ArchiveWriteOptions options;
    // Options start after the two paths. A value option given last, without its value, fails the
    // "i + 1 < argc" test and ends in Usage.
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--store") == 0) {
            options.compress = false;
        } else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
            options.level = std::atoi(argv[++i]);
            // atoi gives 0 for text that is no number, so the lower bound refuses "--level abc" as
            // well.
            if (options.level < 1 || options.level > 9) return Usage();
        } else if (std::strcmp(argv[i], "--version") == 0 && i + 1 < argc) {
            int version = std::atoi(argv[++i]);
            if (version < 0 || version >= kArchiveVersionLimit) return Usage();
            options.version = uint16_t(version);
        } else {
            return Usage();
        }
    }
    ArchiveSourceNode root;
    root.folder = true;
    if (!ReadFolder(argv[2], &root, 0)) return 1;
    std::vector<uint8_t> image;
    std::string error;
    ArchiveWriteStats stats;
    if (!BuildArchiveImage(root, options, &image, &error, &stats)) {
        std::fprintf(stderr, "pack: %s\n", error.c_str());
        return 1;
    }
    if (!WriteWholeFile(argv[3], image.data(), image.size())) {
        std::fprintf(stderr, "pack: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("%s: %u files (%u compressed) in %u folders, %llu bytes stored as %llu, archive %zu bytes\n",
                argv[3], stats.files, stats.compressedFiles, stats.folders,
                static_cast<unsigned long long>(stats.inputBytes), static_cast<unsigned long long>(stats.storedBytes),
                image.size());
    return 0;
}

// An archive loaded whole and opened as a memory archive.
struct LoadedArchive {
    // The destructor's body runs before the members are destroyed, so these bytes still exist
    // while CloseMemArchive works.
    std::vector<uint8_t> image;
    OvaArchive archive;

    bool Load(const char* path) {
        // Done before the first return, because the destructor closes the archive even when Load
        // fails.
        InitOvaArchive(&archive);
        if (!ReadWholeFile(path, &image)) {
            std::fprintf(stderr, "pack: cannot read %s\n", path);
            return false;
        }
        // The cast loses nothing: ReadWholeFile has refused anything longer than 32 bits can
        // count.
        if (OpenMemArchive(&archive, image.data(), uint32_t(image.size()), nullptr) != 0) {
            std::fprintf(stderr, "pack: %s is not an archive this engine reads\n", path);
            return false;
        }
        return true;
    }
    ~LoadedArchive() { CloseMemArchive(&archive); }
};

// A stored name that is safe as one component of a path on disk.
bool SafeName(const char* name) {
    if (!name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const char* p = name; *p; ++p) {
        // The second byte of a Shift-JIS character can have the value of a backslash, as in 0x83
        // 0x5C, so both bytes are skipped together. Without the p[1] test, a lead byte at the very
        // end would carry the loop past the terminator.
        if (IsSjisLeadByte(uint8_t(*p)) && p[1]) {
            ++p;
            continue;
        }
        if (*p == '\\' || *p == '/' || *p == ':') return false;
    }
    return true;
}

// A path in the archive with the separators of the disk; the second byte of a Shift-JIS
// character is never taken for one.
std::string DiskPath(const std::string& path) {
    std::string out = path;
    for (size_t i = 0; i < out.size(); ++i) {
        if (IsSjisLeadByte(uint8_t(out[i])) && i + 1 < out.size()) {
            ++i;
            continue;
        }
        // Inside the archive "a\b" names b in folder a; with a slash as separator it becomes
        // "a/b".
        if (out[i] == '\\') out[i] = kSeparator;
    }
    return out;
}

// Calls visit(path in the archive, entry) for every member below a folder, depth first.
template <typename Visit>
bool Walk(OvaArchive* a, uint32_t folderOffset, const std::string& prefix, int depth, Visit&& visit) {
    OvaFolderRecord folder;
    // folderOffset locates a folder record, and both callers start at 0 for the root. The depth
    // limit also ends the recursion if damaged offsets lead back to a folder already being walked.
    if (depth > 64 || !GetArchiveFolder(a, folderOffset, &folder)) {
        std::fprintf(stderr, "pack: damaged folder below \"%s\"\n", prefix.c_str());
        return false;
    }
    bool ok = true;
    OvaFileEntry entry;
    for (uint32_t i = 0; i < folder.entryCount; ++i) {
        char name[260];
        // The name is fetched only once the entry has been read, and checked only once it has been
        // fetched. A bad entry makes the result false, but its siblings are still visited.
        if (!GetArchiveFolderEntry(a, folder, i, &entry) || !GetArchiveEntryStoredName(a, entry, name, sizeof name) ||
            !SafeName(name)) {
            std::fprintf(stderr, "pack: damaged entry %u below \"%s\"\n", i, prefix.c_str());
            ok = false;
            continue;
        }
        const std::string path = prefix.empty() ? name : prefix + "\\" + name;
        // A folder is visited before its contents, which Extract relies on to make the folder
        // before writing into it.
        if (!visit(path, entry)) ok = false;
        // For a folder, dataOffset is the offset of its own record. Walk stands left of "&& ok" so
        // that an earlier failure does not short-circuit it and skip the subtree.
        if (entry.attributes & kArchiveAttributeFolder) ok = Walk(a, entry.dataOffset, path, depth + 1, visit) && ok;
    }
    return ok;
}

int List(int argc, char** argv) {
    if (argc != 3) return Usage();
    LoadedArchive loaded;
    if (!loaded.Load(argv[2])) return 1;
    OvaArchive* a = &loaded.archive;
    std::printf("version %u\n", a->header.version);
    bool ok = Walk(a, 0, "", 0, [&](const std::string& path, const OvaFileEntry& entry) {
        if (entry.attributes & kArchiveAttributeFolder) {
            // Folders get blank size columns and a trailing backslash.
            std::printf("%10s %10s  %s\\\n", "", "", path.c_str());
            return true;
        }
        uint32_t stored = 0;
        // The stored size is looked up by full path, while the expanded size comes straight from
        // the entry.
        if (GetMemArchiveFileInfo(a, path.c_str(), nullptr, nullptr, &stored) != 0) {
            std::fprintf(stderr, "pack: %s lies outside the archive\n", path.c_str());
            return false;
        }
        std::printf("%10u %10u  %s\n", entry.size, stored, path.c_str());
        return true;
    });
    return ok ? 0 : 1;
}

int Extract(int argc, char** argv) {
    if (argc != 4) return Usage();
    LoadedArchive loaded;
    if (!loaded.Load(argv[2])) return 1;
    const std::string target = argv[3];
    // Made before the walk, since MakeFolder does not create missing parents and members of the
    // root go directly into this folder.
    if (!MakeFolder(target)) {
        std::fprintf(stderr, "pack: cannot make %s\n", target.c_str());
        return 1;
    }
    uint32_t files = 0;
    bool ok = Walk(&loaded.archive, 0, "", 0, [&](const std::string& path, const OvaFileEntry& entry) {
        std::string disk = target + kSeparator + DiskPath(path);
        if (entry.attributes & kArchiveAttributeFolder) return MakeFolder(disk);
        ArchiveMemberState member;
        if (OpenArchiveMember(&member, &loaded.archive, path.c_str(), 0) != 0) {
            std::fprintf(stderr, "pack: %s is damaged\n", path.c_str());
            return false;
        }
        std::vector<uint8_t> data(entry.size);
        // An empty member needs no read: got stays 0, equals entry.size, and an empty file is
        // written.
        uint32_t got = entry.size ? ReadArchiveMember(&member, data.data(), entry.size) : 0;
        // Closed before the result is judged, so the failure return below does not leave the
        // member open.
        CloseArchiveMember(&member);
        if (got != entry.size || !WriteWholeFile(disk, data.data(), data.size())) {
            std::fprintf(stderr, "pack: cannot extract %s\n", path.c_str());
            return false;
        }
        ++files;
        return true;
    });
    // Counts files written completely, not folders. It is printed after failures too, since Walk
    // carries on past a bad member; the exit code tells whether all went well.
    std::printf("%u files extracted to %s\n", files, target.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a command there is no argv[1] to compare. Each command checks its own argument
    // count.
    if (argc < 2) return Usage();
    if (std::strcmp(argv[1], "create") == 0) return Create(argc, argv);
    if (std::strcmp(argv[1], "list") == 0) return List(argc, argv);
    if (std::strcmp(argv[1], "extract") == 0) return Extract(argc, argv);
    return Usage();
}
