// archive_access.cpp - the archive-aware file-access set (see archive_access.h).
#include "engine/file/archive_access.h"

#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/file_system.h"
#include "engine/file/plain_file.h"

namespace pusher_engine {

namespace {

struct OpenArchiveRecord {
    int32_t references;
    OvaArchive archive;
    char path[kArchivePathMax];
};

// An open archive member. A plain file needs no entry: its slot holds its handle.
struct EngineFileEntry {
    int32_t slot;  // open-archive slot of the member
    ArchiveMemberState member;
};

enum : uint32_t { kSearchPlain = 0,
                  kSearchArchive = 1 };

struct ArchiveSearchRecord {
    OvaArchive* archive;
    char pattern[kFilePathMax];
    OvaFolderRecord folder;
    int32_t next;
};

struct ArchiveFindRecord {
    uint32_t kind;
    int32_t slot;
    FileSearchHandle plain;
    ArchiveSearchRecord* search;
};

OpenArchiveRecord* g_archives[kMaxOpenArchives];
uint32_t g_archiveCount;

// The archive found last: its path, the length of its folder part (0 = none) and its slot.
char g_cachedArchivePath[kArchivePathMax];
uint32_t g_cachedFolderLength;
int32_t g_cachedSlot;

constexpr uint32_t kExtensionMax = 64;
char g_extension[kExtensionMax];
const char* g_keyString = nullptr;  // no operation sets one: archives use the key made without

EngineFileEntry* g_files[kMaxEngineFiles];
FileAccessHandle g_plainFiles[kMaxEngineFiles];  // a slot is used by one of the two
uint32_t g_fileCount;

// Archives found missing: a path that names no archive is probed once, not for every file
// below its folder, while a watch on the folder that would hold it says it cannot have
// appeared there (the watch starts before the probe, so an archive made meanwhile counts as
// a change). Never an archive file that exists but did not open (it may be rewritten in
// place).
struct AbsentArchive {
    char path[kArchivePathMax];  // the candidate, as probed
    OsFolderWatch* watch;
    uint64_t serial;  // new for every record written or forgotten in this slot
};
constexpr uint32_t kAbsentArchives = 32;
AbsentArchive g_absent[kAbsentArchives];
uint32_t g_absentCount, g_absentNext;
uint64_t g_absentSerial;

// The folder part of the path that last went through every folder without finding an archive,
// and the records that said so level by level: while each still holds its candidate and its
// watch saw nothing, another file of that folder needs no walk (a folder of many plain files).
struct PlainFolderMemo {
    char folder[kArchivePathMax];  // upper case, up to and without the separator before the name
    uint32_t length;               // 0 = none
    uint32_t count;
    uint32_t slots[kAbsentArchives];
    uint64_t serials[kAbsentArchives];
    // What the folder was made from: the current folder and the path's part before its name,
    // as given. The same two make the same folder, so a path that gives them again is
    // matched without making its full path.
    bool givenKnown;
    uint32_t givenFolderLength;
    char givenCurrent[kFilePathMax];
    char givenFolder[kArchivePathMax];
};
PlainFolderMemo g_plainFolder;

void ForgetAbsent(AbsentArchive& record) {
    OsEndFolderWatch(record.watch);
    record.watch = nullptr;
    record.path[0] = '\0';
    record.serial = ++g_absentSerial;
}

void ForgetAllAbsent() {
    for (uint32_t i = 0; i < g_absentCount; ++i) ForgetAbsent(g_absent[i]);
    g_absentCount = g_absentNext = 0;
    g_plainFolder.length = 0;
}

// True when every record behind the memo still stands; collect says the change queue is to
// be read first.
bool PlainFolderRecordsHold(bool collect) {
    const PlainFolderMemo& memo = g_plainFolder;
    OsFolderWatch* watches[kAbsentArchives];
    for (uint32_t k = 0; k < memo.count; ++k) {
        const AbsentArchive& record = g_absent[memo.slots[k]];
        if (record.serial != memo.serials[k] || !record.watch) return false;
        watches[k] = record.watch;
    }
    return collect ? !OsCollectAndAnyFolderChanged(watches, int(memo.count)) : !OsAnyFolderChanged(watches, int(memo.count));
}

// True when the memo covers full, whose folder part ends at folderLength (its last
// separator), and every record behind it still stands.
bool PlainFolderMemoHolds(const char* full, uint32_t folderLength) {
    const PlainFolderMemo& memo = g_plainFolder;
    if (memo.length == 0 || memo.length != folderLength || std::memcmp(memo.folder, full, folderLength) != 0) return false;
    return PlainFolderRecordsHold(false);
}

// Length of path's part before its name, up to and with its last separator; -1 when the
// path has no name after it or names a drive (whose full path also takes that drive's own
// folder), which the memo does not match as given.
int32_t GivenFolderLength(const char* path) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(path);
    int32_t length = 0, i = 0;
    while (b[i]) {
        if (IsSjisLeadByte(b[i]) && b[i + 1]) {
            i += 2;
            continue;
        }
        if (b[i] == ':') return -1;
        if (IsArchiveSeparator(char(b[i]))) length = i + 1;
        ++i;
    }
    return i > length ? length : -1;
}

// True when path is the memo's given folder followed by a name alone, which is what
// GivenFolderLength(path) == memo.givenFolderLength says for a path that starts with that
// folder (it ends at a separator, so at a character's start): only the name is scanned.
bool InGivenFolder(const char* path, const PlainFolderMemo& memo) {
    if (std::strncmp(path, memo.givenFolder, memo.givenFolderLength) != 0) return false;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(path) + memo.givenFolderLength;
    if (!b[0]) return false;
    // Byte by byte while they lie below the lead bytes (each a character of its own), then
    // by characters.
    for (; *b < 0x81; ++b) {
        if (!*b) return true;
        if (*b == ':' || IsArchiveSeparator(char(*b))) return false;
    }
    for (uint32_t i = 0; b[i];) {
        if (IsSjisLeadByte(b[i]) && b[i + 1]) {
            i += 2;
            continue;
        }
        if (b[i] == ':' || IsArchiveSeparator(char(b[i]))) return false;
        ++i;
    }
    return true;
}

void ReleaseArchiveReferenceAt(int32_t slot) {
    if (slot >= 0 && uint32_t(slot) < kMaxOpenArchives && g_archives[slot] && g_archives[slot]->references > 0)
        --g_archives[slot]->references;
}

// The slot of an engine handle, or -1.
int32_t HandleSlot(FileAccessHandle handle) {
    if ((handle & 0xF0000000u) != kEngineFileHandleBase) return -1;
    const uintptr_t slot = handle & 0x0FFFFFFFu;
    return slot < kMaxEngineFiles ? int32_t(slot) : -1;
}

EngineFileEntry* FindEntry(FileAccessHandle handle) {
    const int32_t slot = HandleSlot(handle);
    return slot >= 0 ? g_files[slot] : nullptr;
}

// The plain file behind an engine handle, or 0 when it is a member or no file.
FileAccessHandle FindPlain(FileAccessHandle handle) {
    const int32_t slot = HandleSlot(handle);
    return slot >= 0 ? g_plainFiles[slot] : 0;
}

bool IsSeparatorOrColon(char c) { return c == '\\' || c == '/' || c == ':'; }

// Appends bytes to out (kArchivePathMax); false when they do not fit.
bool Append(char* out, uint32_t* length, const char* bytes, uint32_t count) {
    if (*length + count + 1 > kArchivePathMax) return false;
    std::memcpy(out + *length, bytes, count);
    *length += count;
    out[*length] = '\0';
    return true;
}

// Length of the path component at p (up to "\", "/" or the end; Shift-JIS aware).
uint32_t ComponentLength(const char* p) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    uint32_t n = 0;
    while (b[n] && !IsArchiveSeparator(char(b[n]))) n += (IsSjisLeadByte(b[n]) && b[n + 1]) ? 2 : 1;
    return n;
}

// Splits a pattern at its last "\", "/" or ":" into folder part and name part.
void SplitArchivePattern(const char* pattern, char* folder, char* name) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pattern);
    int32_t cut = -1;
    for (int32_t i = 0; p[i];) {
        if (IsSjisLeadByte(p[i]) && p[i + 1]) {
            i += 2;
            continue;
        }
        if (IsSeparatorOrColon(char(p[i]))) cut = i;
        ++i;
    }
    if (cut < 0) {
        folder[0] = '\0';
        std::strcpy(name, pattern);
    } else {
        std::memcpy(folder, pattern, size_t(cut));
        folder[cut] = '\0';
        std::strcpy(name, pattern + cut + 1);
    }
    UpperCaseArchiveName(folder);
    UpperCaseArchiveName(name);
}

// The next position of a search at or after search->next that matches its pattern: "."
// (0), ".." (1, only below the root), then the folder's entries (2 on).
int ArchiveFindNextEntry(ArchiveSearchRecord* search, FoundFileInfo* info) {
    const OvaArchive* a = search->archive;
    const bool hasParent = search->folder.parent != kArchiveNoParent;
    for (int64_t index = search->next; index < int64_t(search->folder.entryCount) + 2; ++index) {
        if (index == 0 || index == 1) {
            const char* name = index == 0 ? "." : "..";
            if ((index == 1 && !hasParent) || !MatchArchiveWildcard(name, search->pattern)) continue;
            search->next = int32_t(index);
            if (info) {
                std::memset(info, 0, sizeof *info);
                std::strcpy(info->name, name);
                info->directory = 1;
            }
            return 0;
        }
        OvaFileEntry entry;
        if (!GetArchiveFolderEntry(a, search->folder, uint32_t(index - 2), &entry)) return -1;
        const char* upper = GetArchiveEntryUpperName(a, entry);
        if (!upper || !MatchArchiveWildcard(upper, search->pattern)) continue;
        search->next = int32_t(index);
        if (info) {
            std::memset(info, 0, sizeof *info);
            GetArchiveEntryStoredName(a, entry, info->name, sizeof info->name);
            info->directory = (entry.attributes & kArchiveAttributeFolder) ? 1 : 0;
            info->sizeLow = entry.size;
            OsFileTimeToLocalDate(entry.creationTime, &info->creationTime);
            OsFileTimeToLocalDate(entry.writeTime, &info->writeTime);
        }
        return 0;
    }
    return -1;
}

int ArchiveFindFirst(OvaArchive* a, const char* pattern, ArchiveSearchRecord* search, FoundFileInfo* info) {
    char folderPart[kFilePathMax];
    if (std::strlen(pattern) >= kFilePathMax) return -1;
    SplitArchivePattern(pattern, folderPart, search->pattern);
    const uint32_t before = a->currentFolder;
    if (folderPart[0] && ChangeArchiveDir(a, folderPart, 1, nullptr) != 0) return -1;
    bool ok = GetArchiveFolder(a, a->currentFolder, &search->folder);
    a->currentFolder = before;
    if (!ok) return -1;
    search->archive = a;
    search->next = 0;
    return ArchiveFindNextEntry(search, info);
}

}  // namespace

namespace {

// The full path of path (see MakeArchiveFullPath) against the current folder given, its
// names upper-cased or as given.
int BuildFullPath(const char* path, const char* currentFolder, char* out, bool upper) {
    if (!path) return -1;
    char current[kFilePathMax];
    std::strcpy(current, currentFolder);
    if (upper) UpperCaseArchiveName(current);

    uint32_t length = 0;
    out[0] = '\0';
    const char* p = path;
    if (IsArchiveSeparator(p[0]) && IsArchiveSeparator(p[1])) {  // a network path
        if (!Append(out, &length, "\\", 1)) return -1;
        p += 2;
    } else if (IsArchiveSeparator(p[0])) {  // the root of the current drive
        if (current[0] && current[1] == ':' && !Append(out, &length, current, 2)) return -1;
        p += 1;
    } else if (p[0] && p[1] == ':') {  // a drive of its own
        char drive[2] = {p[0] >= 'a' && p[0] <= 'z' ? char(p[0] - 'a' + 'A') : p[0], ':'};
        if (!Append(out, &length, drive, 2)) return -1;
        p += 2;
        if (IsArchiveSeparator(*p)) ++p;
    } else {
        uint32_t n = uint32_t(std::strlen(current));
        if (n && IsArchiveSeparator(current[n - 1])) --n;
        if (!Append(out, &length, current, n)) return -1;
    }
    while (*p) {
        uint32_t n = ComponentLength(p);
        const bool last = p[n] == '\0';
        if (n == 0) {
            ++p;  // an empty component
            continue;
        }
        if (!last && n == 1 && p[0] == '.') {
        } else if (!last && n == 2 && p[0] == '.' && p[1] == '.') {
            // Back to the previous "\", stopping at a "/" or ":" (which stays).
            uint32_t i = length;
            while (i > 0 && out[i - 1] != '\\' && out[i - 1] != '/' && out[i - 1] != ':') --i;
            if (i > 0 && out[i - 1] == '\\') {
                length = i - 1;
                out[length] = '\0';
            }
        } else {
            if (!Append(out, &length, "\\", 1)) return -1;
            uint32_t at = length;
            if (!Append(out, &length, p, n)) return -1;
            if (upper) UpperCaseArchiveName(out + at);
        }
        p += last ? n : n + 1;
    }
    return 0;
}

// The record's slot when candidate was found missing before and its folder's watch says it
// cannot have appeared since, else -1; a stale record is dropped.
int KnownAbsent(const char* candidate) {
    for (uint32_t i = 0; i < g_absentCount; ++i) {
        AbsentArchive& record = g_absent[i];
        if (!record.watch || std::strcmp(record.path, candidate) != 0) continue;
        if (!OsFolderChanged(record.watch)) return int(i);
        ForgetAbsent(record);
        return -1;
    }
    return -1;
}

// A watch on the folder exact[0, folderLength) (a prefix of a full path, ending at a
// separator) for the candidate's name, started before the candidate is probed.
OsFolderWatch* WatchCandidateFolder(const char* exact, uint32_t folderLength, const char* exactCandidate) {
    char folder[kArchivePathMax];
    if (folderLength == 0 || folderLength >= kArchivePathMax) return nullptr;
    std::memcpy(folder, exact, folderLength);
    folder[folderLength] = '\0';
    const char* name = exactCandidate + folderLength;
    return OsWatchFolder(folder, &name, 1);
}

// Records a candidate that did not open, when nothing is at its place (exactCandidate); the
// record keeps the watch, and its slot is returned. Else the watch ends: -1.
int RememberAbsent(const char* candidate, const char* exactCandidate, OsFolderWatch* watch) {
    uint64_t candidateStamp;
    bool settled;
    if (!watch) return -1;
    if (OsGetPathStamp(exactCandidate, &candidateStamp, &settled)) {
        OsEndFolderWatch(watch);
        return -1;
    }
    const uint32_t slot = g_absentNext;
    AbsentArchive& record = g_absent[slot];
    if (slot < g_absentCount) ForgetAbsent(record);
    std::strcpy(record.path, candidate);
    record.watch = watch;
    record.serial = ++g_absentSerial;
    g_absentNext = (g_absentNext + 1) % kAbsentArchives;
    if (g_absentCount < kAbsentArchives) ++g_absentCount;
    return int(slot);
}

}  // namespace

// ---------------------------------------------------------------- paths
int MakeArchiveFullPath(const char* path, char* out) {
    char current[kFilePathMax];
    if (OsGetCurrentDir(current, sizeof current) == 0) current[0] = '\0';
    return BuildFullPath(path, current, out, true);
}

bool MatchArchiveWildcard(const char* nameText, const char* patternText) {
    const uint8_t* name = reinterpret_cast<const uint8_t*>(nameText);
    const uint8_t* pattern = reinterpret_cast<const uint8_t*>(patternText);
    while (*pattern) {
        if (IsSjisLeadByte(*pattern) && pattern[1]) {
            if (name[0] != pattern[0] || name[1] != pattern[1]) return false;
            name += 2;
            pattern += 2;
        } else if (*pattern == '?') {
            if (!*name) return false;
            ++name;
            ++pattern;
        } else if (*pattern == '*') {
            while (*pattern == '*') ++pattern;
            if (!*pattern) return true;
            while (*name && *name != *pattern) ++name;
            if (!*name) return false;
        } else {
            if (*name != *pattern) return false;
            ++name;
            ++pattern;
        }
    }
    return *name == '\0';
}

// ---------------------------------------------------------------- archive management
int StoreArchiveExtension(const char* extension) {
    if (extension && extension[0] && std::strlen(extension) < kExtensionMax)
        std::strcpy(g_extension, extension);
    else
        g_extension[0] = '\0';
    g_plainFolder.length = 0;  // its records were of the other extension's candidates
    return 0;
}

void CloseUnusedArchives() {
    for (uint32_t i = 0; i < kMaxOpenArchives; ++i) {
        OpenArchiveRecord* record = g_archives[i];
        if (!record || record->references >= 1) continue;
        CloseArchiveFile(&record->archive);
        TrackedFree(record);
        g_archives[i] = nullptr;
        --g_archiveCount;
    }
}

int CloseAllArchives() {
    CloseUnusedArchives();
    ForgetAllAbsent();
    return 0;
}

namespace {

// OpenArchive, the file opened by filePath (the same file as path, its names in the case
// given: looked at as it is, without a search for each name that differs only in case).
int OpenArchiveFrom(int hint, const char* path, const char* filePath) {
    if (!path || std::strlen(path) >= kArchivePathMax) return -1;
    if (hint >= 0 && uint32_t(hint) < kMaxOpenArchives && g_archives[hint] &&
        std::strcmp(g_archives[hint]->path, path) == 0) {
        ++g_archives[hint]->references;
        return hint;
    }
    int freeSlot = -1;
    for (uint32_t i = 0; i < kMaxOpenArchives; ++i) {
        if (!g_archives[i]) {
            freeSlot = int(i);
            continue;
        }
        if (std::strcmp(g_archives[i]->path, path) == 0) {
            ++g_archives[i]->references;
            return int(i);
        }
    }
    if (g_archiveCount >= kMaxOpenArchives) {
        CloseUnusedArchives();
        if (g_archiveCount >= kMaxOpenArchives) return -1;
    }
    if (freeSlot < 0) {
        for (uint32_t i = 0; i < kMaxOpenArchives && freeSlot < 0; ++i)
            if (!g_archives[i]) freeSlot = int(i);
    }
    auto* record = static_cast<OpenArchiveRecord*>(TrackedCalloc(sizeof(OpenArchiveRecord), __FILE__, __LINE__));
    if (!record) return -1;
    if (OpenArchiveFileStream(&record->archive, filePath, g_keyString) != 0) {
        TrackedFree(record);
        return -1;
    }
    record->references = 1;
    std::strcpy(record->path, path);
    g_archives[freeSlot] = record;
    ++g_archiveCount;
    return freeSlot;
}

}  // namespace

int OpenArchive(int hint, const char* path) { return OpenArchiveFrom(hint, path, path); }

int ResolveArchivePath(const char* path, int* slot, char* archivePath, char* memberPath) {
    char full[kArchivePathMax], current[kFilePathMax];
    if (OsGetCurrentDir(current, sizeof current) == 0) current[0] = '\0';
    const PlainFolderMemo& memo = g_plainFolder;
    if (g_absentCount > 0 && memo.length > 0 && memo.givenKnown && InGivenFolder(path, memo) &&
        std::strcmp(current, memo.givenCurrent) == 0) {
        // The path's folder is the memo's. (No archive found since can hold it: its candidate
        // was one of the memo's records, forgotten when it was found.)
        if (PlainFolderRecordsHold(true)) return -1;
    }
    const int32_t givenLength = GivenFolderLength(path);
    if (BuildFullPath(path, current, full, true) != 0) return -1;
    const uint32_t fullLength = uint32_t(std::strlen(full));

    int found = -1;
    uint32_t folderLength = 0;
    char candidate[kArchivePathMax];
    if (g_cachedFolderLength > 0 && g_cachedFolderLength < fullLength &&
        std::memcmp(full, g_cachedArchivePath, g_cachedFolderLength) == 0 &&
        IsArchiveSeparator(full[g_cachedFolderLength])) {
        found = OpenArchive(g_cachedSlot, g_cachedArchivePath);
        if (found < 0) return -1;
        folderLength = g_cachedFolderLength;
        std::strcpy(candidate, g_cachedArchivePath);
    } else {
        const char* extension = g_extension[0] ? g_extension : kArchiveDefaultExtension;
        const uint32_t extensionLength = uint32_t(std::strlen(extension));
        const uint32_t start = (IsArchiveSeparator(full[0]) && IsArchiveSeparator(full[1])) ? 2 : 0;
        if (g_absentCount > 0) {
            OsCollectFolderChanges();
            uint32_t nameAt = start;
            for (uint32_t n; nameAt + (n = ComponentLength(full + nameAt)) < fullLength;) nameAt += n + 1;
            if (nameAt > start && PlainFolderMemoHolds(full, nameAt - 1)) return -1;
        }
        // The same path with its names as given, to look at the folders as they are (the
        // upper-cased names are what archives are known by).
        char exact[kArchivePathMax], exactCandidate[kArchivePathMax];
        const bool haveExact = BuildFullPath(path, current, exact, false) == 0 && std::strlen(exact) == fullLength;
        PlainFolderMemo walked;
        walked.count = 0;
        bool allRecorded = haveExact;  // every folder probed has a record saying it has no archive
        uint32_t i = start;
        // Every folder of the full path, shallowest first; never the file name itself.
        while (i < fullLength) {
            uint32_t n = ComponentLength(full + i);
            if (i + n >= fullLength) {
                if (allRecorded && i > start) {
                    std::memcpy(walked.folder, full, i - 1);
                    walked.length = i - 1;
                    walked.givenKnown = givenLength >= 0 && uint32_t(givenLength) <= kArchivePathMax;
                    if (walked.givenKnown) {
                        walked.givenFolderLength = uint32_t(givenLength);
                        std::memcpy(walked.givenFolder, path, size_t(givenLength));
                        std::strcpy(walked.givenCurrent, current);
                    }
                    g_plainFolder = walked;
                }
                return -1;
            }
            folderLength = i + n;
            // A drive ("C:") is no folder: "C:.pack" would name a file in that drive's
            // current folder.
            const bool drive = n > 0 && full[folderLength - 1] == ':';
            if (n > 0 && !drive && folderLength + 1 + extensionLength < kArchivePathMax) {
                std::memcpy(candidate, full, folderLength);
                candidate[folderLength] = '.';
                std::memcpy(candidate + folderLength + 1, extension, extensionLength + 1);
                const int known = haveExact ? KnownAbsent(candidate) : -1;
                if (known >= 0) {
                    if (walked.count == kAbsentArchives) {
                        allRecorded = false;
                    } else {
                        walked.slots[walked.count] = uint32_t(known);
                        walked.serials[walked.count++] = g_absent[known].serial;
                    }
                    i = folderLength + 1;
                    continue;
                }
                OsFolderWatch* watch = nullptr;
                if (haveExact) {
                    std::memcpy(exactCandidate, exact, folderLength);
                    std::memcpy(exactCandidate + folderLength, candidate + folderLength, extensionLength + 2);
                    watch = WatchCandidateFolder(exact, i, exactCandidate);
                }
                found = OpenArchiveFrom(-1, candidate, haveExact ? exactCandidate : candidate);
                if (found >= 0) {
                    OsEndFolderWatch(watch);
                    break;
                }
                const int remembered = haveExact ? RememberAbsent(candidate, exactCandidate, watch) : -1;
                if (remembered < 0 || walked.count == kAbsentArchives) {
                    allRecorded = false;
                } else {
                    walked.slots[walked.count] = uint32_t(remembered);
                    walked.serials[walked.count++] = g_absent[remembered].serial;
                }
            }
            i = folderLength + 1;
        }
        if (found < 0) return -1;
        std::strcpy(g_cachedArchivePath, candidate);
        g_cachedFolderLength = folderLength;
        g_cachedSlot = found;
    }
    if (slot) *slot = found;
    if (archivePath) std::strcpy(archivePath, candidate);
    if (memberPath) std::strcpy(memberPath, full + folderLength + 1);
    return 0;
}

// ---------------------------------------------------------------- the file-access set
FileAccessHandle ArchiveFileOpen(const char* path, int useCache, int /*spare*/, int asynchronous) {
    if (!path) return 0;
    if (g_fileCount >= kMaxEngineFiles) {
        LogAdd("同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    uint32_t slot = 0;
    while (g_files[slot] || g_plainFiles[slot]) ++slot;
    int archiveSlot;
    char memberPath[kArchivePathMax];
    if (ResolveArchivePath(path, &archiveSlot, nullptr, memberPath) != 0) {
        const FileAccessHandle plain = PlainFileOpen(path, useCache, 1, asynchronous);
        if (!plain) return 0;
        g_plainFiles[slot] = plain;
    } else {
        auto* entry = static_cast<EngineFileEntry*>(TrackedCalloc(sizeof(EngineFileEntry), __FILE__, __LINE__));
        if (!entry) {
            ReleaseArchiveReferenceAt(archiveSlot);
            LogAdd("ファイルの情報を格納するメモリの確保に失敗しました\n");
            return 0;
        }
        entry->slot = archiveSlot;
        if (OpenArchiveMember(&entry->member, &g_archives[archiveSlot]->archive, memberPath, asynchronous) != 0) {
            // A path whose folder is archived is never read from the plain folder.
            ReleaseArchiveReferenceAt(archiveSlot);
            TrackedFree(entry);
            return 0;
        }
        g_files[slot] = entry;
    }
    ++g_fileCount;
    return slot | kEngineFileHandleBase;
}

int ArchiveFileClose(FileAccessHandle handle) {
    const int32_t slot = HandleSlot(handle);
    if (slot < 0) return -1;
    if (const FileAccessHandle plain = g_plainFiles[slot]) {
        PlainFileClose(plain);
        g_plainFiles[slot] = 0;
        --g_fileCount;
        return 0;
    }
    EngineFileEntry* entry = g_files[slot];
    if (!entry) return -1;
    ReleaseArchiveReferenceAt(entry->slot);
    CloseArchiveMember(&entry->member);
    g_files[slot] = nullptr;
    --g_fileCount;
    TrackedFree(entry);
    return 0;
}

int32_t ArchiveFileTell(FileAccessHandle handle) {
    if (const FileAccessHandle plain = FindPlain(handle)) return PlainFileTell(plain);
    EngineFileEntry* entry = FindEntry(handle);
    return entry ? TellArchiveMember(&entry->member) : -1;
}

int ArchiveFileSeek(FileAccessHandle handle, int32_t offset, int origin) {
    if (const FileAccessHandle plain = FindPlain(handle)) return PlainFileSeek(plain, offset, origin);
    EngineFileEntry* entry = FindEntry(handle);
    return entry ? SeekArchiveMember(&entry->member, offset, origin) : -1;
}

uint32_t ArchiveFileRead(void* buffer, uint32_t elementSize, uint32_t count, FileAccessHandle handle) {
    if (const FileAccessHandle plain = FindPlain(handle)) return PlainFileRead(buffer, elementSize, count, plain);
    EngineFileEntry* entry = FindEntry(handle);
    if (!entry) return 0;
    if (elementSize == 0 || count == 0) return 0;
    const uint64_t wanted = uint64_t(elementSize) * count;
    const uint32_t bytes = wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(wanted);
    uint32_t got = ReadArchiveMember(&entry->member, buffer, bytes);
    if (got < wanted) entry->member.eof = 1;
    return got / elementSize;
}

int ArchiveFileEof(FileAccessHandle handle) {
    if (const FileAccessHandle plain = FindPlain(handle)) return PlainFileEof(plain);
    EngineFileEntry* entry = FindEntry(handle);
    return entry ? ArchiveMemberEof(&entry->member) : -1;
}

int ArchiveFileIdleCheckByHandle(FileAccessHandle handle) {
    if (const FileAccessHandle plain = FindPlain(handle)) return PlainFileIdleCheck(plain);
    EngineFileEntry* entry = FindEntry(handle);
    return entry ? ArchiveFileIdleCheck(&entry->member) : -1;
}

int ArchiveSetCurrentDir(const char* path) {
    if (path) OsSetCurrentDir(path);
    return 0;
}

int ArchiveGetCurrentDir(char* buffer) {
    if (buffer) OsGetCurrentDir(buffer, kFilePathMax);
    return 0;
}

FileSearchHandle ArchiveFileFindOpen(const char* pattern, FoundFileInfo* info) {
    if (!pattern) return -1;
    auto* find = static_cast<ArchiveFindRecord*>(TrackedCalloc(sizeof(ArchiveFindRecord), __FILE__, __LINE__));
    if (!find) return -1;
    int slot;
    char memberPattern[kArchivePathMax];
    int result = -1;
    if (ResolveArchivePath(pattern, &slot, nullptr, memberPattern) == 0) {
        find->kind = kSearchArchive;
        find->slot = slot;
        find->search = static_cast<ArchiveSearchRecord*>(
            TrackedCalloc(sizeof(ArchiveSearchRecord), __FILE__, __LINE__));
        if (find->search) result = ArchiveFindFirst(&g_archives[slot]->archive, memberPattern, find->search, info);
        if (result != 0) {
            ReleaseArchiveReferenceAt(slot);
            TrackedFree(find->search);
        }
    } else {
        find->kind = kSearchPlain;
        find->slot = -1;
        find->plain = PlainFindFirst(pattern, info);
        result = find->plain == -1 ? -1 : 0;
    }
    if (result != 0) {
        TrackedFree(find);
        return -1;
    }
    return reinterpret_cast<FileSearchHandle>(find);
}

int ArchiveFileFindNext(FileSearchHandle handle, FoundFileInfo* info) {
    if (handle == -1 || handle == 0) return -1;
    auto* find = reinterpret_cast<ArchiveFindRecord*>(handle);
    if (find->kind == kSearchPlain) return PlainFindNext(find->plain, info);
    ++find->search->next;
    return ArchiveFindNextEntry(find->search, info);
}

int ArchiveFileFindClose(FileSearchHandle handle) {
    if (handle == -1 || handle == 0) return -1;
    auto* find = reinterpret_cast<ArchiveFindRecord*>(handle);
    if (find->kind == kSearchPlain) {
        PlainFindClose(find->plain);
    } else {
        TrackedFree(find->search);
        ReleaseArchiveReferenceAt(find->slot);
    }
    TrackedFree(find);
    return 0;
}


void ReleaseArchiveReference(int slot) { ReleaseArchiveReferenceAt(slot); }

int GetOpenArchiveReferenceCount(int slot) {
    if (slot < 0 || uint32_t(slot) >= kMaxOpenArchives || !g_archives[slot]) return -1;
    return g_archives[slot]->references;
}

int GetOpenArchiveCount() { return int(g_archiveCount); }
int GetOpenEngineFileCount() { return int(g_fileCount); }

}  // namespace pusher_engine
