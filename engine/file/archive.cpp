// archive.cpp - opening one archive, walking its folders and reading its members.
//
// Every offset, count and length taken from an archive is checked before use: the header
// against the archive's size, folder records, entries and name records against the
// directory block, member data against the archive's size, and an expanded member against
// its entry's size. Anything that does not fit makes the open fail or the member read short.
#include "engine/file/archive.h"

#include <algorithm>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/engine_lz.h"
#include "engine/file/plain_file.h"

namespace pusher_engine {

namespace {

bool HasSeparator(const char* path) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
    while (*p) {
        if (IsSjisLeadByte(*p) && p[1]) {
            p += 2;
            continue;
        }
        if (IsArchiveSeparator(char(*p))) return true;
        ++p;
    }
    return false;
}

// A header that fits the archive: the directory inside it, the root folder record inside
// the directory, the tables' offsets inside the directory, the data start inside the file.
bool HeaderFits(const OvaArchiveHeader& h, uint32_t archiveSize) {
    if (h.magic != kArchiveMagic || h.version >= kArchiveVersionLimit) return false;
    if (uint64_t(h.directoryOffset) + h.directorySize > archiveSize) return false;
    if (uint64_t(h.folderTableOffset) + kArchiveFolderRecordSize > h.directorySize) return false;
    if (h.fileTableOffset > h.directorySize) return false;
    return h.dataStart <= archiveSize;
}

// Chooses the key by the header: the key made from the key string, else the fallback key.
bool ChooseKey(const uint8_t* storedHeader, const char* keyString, uint8_t key[kArchiveKeySize],
               OvaArchiveHeader* header) {
    uint8_t bytes[kArchiveHeaderSize];
    MakeArchiveKey(keyString && *keyString ? keyString : nullptr, key);
    std::memcpy(bytes, storedHeader, kArchiveHeaderSize);
    ScrambleArchiveData(kArchiveHeaderSize, bytes, 0, key);
    ReadArchiveHeader(bytes, header);
    if (header->magic == kArchiveMagic) return true;
    MakeFallbackArchiveKey(key);
    std::memcpy(bytes, storedHeader, kArchiveHeaderSize);
    ScrambleArchiveData(kArchiveHeaderSize, bytes, 0, key);
    ReadArchiveHeader(bytes, header);
    return header->magic == kArchiveMagic;
}

// Reads below this size are served from a block of the file read ahead, as a buffered
// stream serves them: one system call per block instead of one per read.
constexpr uint32_t kSmallReadLimit = 4096;
constexpr uint32_t kReadBlockSize = 16384;

// Copies what the held block has of [fileOffset, fileOffset + size), unscrambled, reading
// the block at fileOffset first when it does not hold all of it; returns the bytes copied,
// or kArchiveNoBlock without a block (a memory archive has none).
constexpr uint32_t kArchiveNoBlock = 0xFFFFFFFFu;

// Copies n bytes, width <= n <= 2 x width, as two overlapping copies of a fixed width.
template <uint32_t width>
bool CopyOverlapping(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n < width) return false;
    std::memcpy(to, from, width);
    std::memcpy(to + n - width, from + n - width, width);
    return true;
}

// Copies a small read out of the held block. Told that the size is under the small-read
// limit, the compiler makes memcpy a string move, whose start-up costs more than copying
// a field of a few dozen bytes: up to 64 bytes go as fixed-size copies.
void CopyOutOfBlock(void* destination, const uint8_t* from, uint32_t n) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    if (n > 64) {
        std::memcpy(to, from, n);
    } else if (!(CopyOverlapping<32>(to, from, n) || CopyOverlapping<16>(to, from, n) ||
                 CopyOverlapping<8>(to, from, n) || CopyOverlapping<4>(to, from, n))) {
        for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

uint32_t ReadThroughBlock(OvaArchive* a, uint32_t fileOffset, void* destination, uint32_t size) {
    if (!a->readBlock) return kArchiveNoBlock;
    const uint64_t end = uint64_t(fileOffset) + size;
    const bool held = a->readBlockBytes && fileOffset >= a->readBlockOffset &&
                      end <= uint64_t(a->readBlockOffset) + a->readBlockBytes;
    if (held && std::memcmp(a->readBlockKey, a->key, kArchiveKeySize) != 0) {
        // The key was chosen after the block was read (the header is read unscrambled):
        // the scrambling is an exclusive or, so the old key takes it back off.
        ScrambleArchiveData(a->readBlockBytes, a->readBlock, a->readBlockOffset, a->readBlockKey);
        ScrambleArchiveData(a->readBlockBytes, a->readBlock, a->readBlockOffset, a->key);
        std::memcpy(a->readBlockKey, a->key, kArchiveKeySize);
    } else if (!held) {
        a->readBlockOffset = fileOffset;
        a->readBlockBytes = PlainFileReadAt(a->file, fileOffset, a->readBlock, kReadBlockSize);
        ScrambleArchiveData(a->readBlockBytes, a->readBlock, fileOffset, a->key);
        std::memcpy(a->readBlockKey, a->key, kArchiveKeySize);
    }
    // A block shorter than the read ends at the file's end: the read comes up short with it.
    const uint64_t blockEnd = uint64_t(a->readBlockOffset) + a->readBlockBytes;
    const uint32_t n = fileOffset >= blockEnd ? 0 : uint32_t(std::min<uint64_t>(size, blockEnd - fileOffset));
    CopyOutOfBlock(destination, a->readBlock + (fileOffset - a->readBlockOffset), n);
    return n;
}

// Reads size bytes of the archive file at fileOffset and unscrambles them; returns the
// bytes read (fewer than size when the file came up short).
uint32_t ReadScrambledBytes(OvaArchive* a, uint32_t fileOffset, void* destination, uint32_t size) {
    if (size == 0) return 0;
    if (size < kSmallReadLimit) {
        const uint32_t got = ReadThroughBlock(a, fileOffset, destination, size);
        if (got != kArchiveNoBlock) return got;
    }
    const uint32_t got = PlainFileReadAt(a->file, fileOffset, destination, size);
    ScrambleArchiveData(got, destination, fileOffset, a->key);
    return got;
}

// Starts a background read of size bytes at fileOffset (the caller unscrambles later).
void StartBackgroundRead(OvaArchive* a, uint32_t fileOffset, void* destination, uint32_t size) {
    if (uint32_t(PlainFileTell(a->file)) != fileOffset) PlainFileSeek(a->file, int32_t(fileOffset), 0);
    PlainFileRead(destination, 1, size, a->file);
}

bool NameMatches(const OvaArchive* a, const OvaFileEntry& entry, const ArchiveNameKey& key) {
    if (key.wordCount == 0) return false;
    const uint32_t nameBytes = uint32_t(key.wordCount) * 4;
    if (uint64_t(entry.nameOffset) + 4 + nameBytes > a->header.directorySize) return false;
    const uint8_t* record = a->directory + entry.nameOffset;
    return LoadLe16(record) == key.wordCount && LoadLe16(record + 2) == key.checkValue &&
           std::memcmp(record + 4, key.name, nameBytes) == 0;
}

// The first entry of the current folder that is (or is not) a folder and has key's name.
bool FindInCurrentFolder(const OvaArchive* a, const ArchiveNameKey& key, bool wantFolder, OvaFileEntry* found) {
    OvaFolderRecord folder;
    if (!GetArchiveFolder(a, a->currentFolder, &folder)) return false;
    OvaFileEntry entry;
    for (uint32_t i = 0; i < folder.entryCount && GetArchiveFolderEntry(a, folder, i, &entry); ++i) {
        bool isFolder = (entry.attributes & kArchiveAttributeFolder) != 0;
        if (isFolder == wantFolder && NameMatches(a, entry, key)) {
            *found = entry;
            return true;
        }
    }
    return false;
}

int FindArchiveSubFolder(const ArchiveNameKey& key, OvaArchive* a) {
    OvaFileEntry entry;
    OvaFolderRecord folder;
    if (!FindInCurrentFolder(a, key, true, &entry) || !GetArchiveFolder(a, entry.dataOffset, &folder)) return -1;
    a->currentFolder = entry.dataOffset;
    return 0;
}

// Walks path from the current folder. On failure key holds the component that was not found.
int WalkArchivePath(OvaArchive* a, const char* path, ArchiveNameKey* key) {
    if (std::strcmp(path, ".") == 0) return 0;
    if (std::strcmp(path, "\\") == 0 || std::strcmp(path, "/") == 0) {
        a->currentFolder = 0;
        return 0;
    }
    if (std::strcmp(path, "..") == 0) {
        OvaFolderRecord folder, parent;
        if (!GetArchiveFolder(a, a->currentFolder, &folder) || folder.parent == kArchiveNoParent ||
            !GetArchiveFolder(a, folder.parent, &parent))
            return -1;
        a->currentFolder = folder.parent;
        return 0;
    }
    const char* p = path;
    if (IsArchiveSeparator(*p)) {  // a leading separator starts at the root
        a->currentFolder = 0;
        ++p;
    }
    while (*p) {
        if (IsArchiveSeparator(*p)) {  // an empty component in the middle
            ++p;
            continue;
        }
        uint32_t length = NormalizeArchiveName(p, key);
        if (FindArchiveSubFolder(*key, a) != 0) return -1;
        p += length;
        if (*p) ++p;  // the separator; a trailing one ends the walk
    }
    return 0;
}

bool MemberIsStored(const ArchiveMemberState* s) {
    return !ArchiveVersionCompresses(s->archive->header.version) || s->entry.compressedSize == kArchiveStored;
}

uint32_t MemberDataOffset(const ArchiveMemberState* s) {
    return s->archive->header.dataStart + s->entry.dataOffset;  // checked at open to fit
}

// Expands the loaded compressed bytes into a new buffer of the entry's size and frees them.
// false (nothing allocated) when the stream does not give exactly that size.
bool Expand(ArchiveMemberState* s) {
    const uint32_t bytes = s->entry.compressedSize;
    bool ok = DecodeEngineLz(s->compressed, bytes, nullptr, 0) == s->entry.size;
    if (ok) {
        s->expanded = static_cast<uint8_t*>(TrackedAlloc(s->entry.size ? s->entry.size : 1, __FILE__, __LINE__));
        ok = s->expanded && DecodeEngineLz(s->compressed, bytes, s->expanded, s->entry.size) == s->entry.size;
        if (!ok) {
            TrackedFree(s->expanded);
            s->expanded = nullptr;
        }
    }
    TrackedFree(s->compressed);
    s->compressed = nullptr;
    return ok;
}

void WaitForMember(ArchiveMemberState* s) {
    while (s->asynchronous && s->pending && !ArchiveFileIdleCheck(s)) PlatformSleep(1);
}

}  // namespace

// ---------------------------------------------------------------- directory walking
bool GetArchiveFolder(const OvaArchive* a, uint32_t folderOffset, OvaFolderRecord* folder) {
    uint64_t at = uint64_t(a->header.folderTableOffset) + folderOffset;
    if (at + kArchiveFolderRecordSize > a->header.directorySize) return false;
    ReadArchiveFolder(a->directory + at, folder);
    return true;
}

bool GetArchiveFolderEntry(const OvaArchive* a, const OvaFolderRecord& folder, uint32_t index, OvaFileEntry* entry) {
    const uint32_t size = ArchiveEntrySize(a->header.version);
    uint64_t at = uint64_t(a->header.fileTableOffset) + folder.firstEntry + uint64_t(index) * size;
    if (index >= folder.entryCount || at + size > a->header.directorySize) return false;
    ReadArchiveEntry(a->directory + at, a->header.version, entry);
    return true;
}

const char* GetArchiveEntryUpperName(const OvaArchive* a, const OvaFileEntry& entry) {
    if (uint64_t(entry.nameOffset) + 4 > a->header.directorySize) return nullptr;
    const uint8_t* record = a->directory + entry.nameOffset;
    uint64_t nameBytes = uint64_t(LoadLe16(record)) * 4;
    if (entry.nameOffset + 4 + nameBytes > a->header.directorySize) return nullptr;
    if (!std::memchr(record + 4, 0, size_t(nameBytes))) return nullptr;  // not terminated
    return reinterpret_cast<const char*>(record + 4);
}

bool GetArchiveEntryStoredName(const OvaArchive* a, const OvaFileEntry& entry, char* out, uint32_t outSize) {
    if (!outSize || !GetArchiveEntryUpperName(a, entry)) return false;
    uint64_t at = uint64_t(entry.nameOffset) + 4 + uint64_t(LoadLe16(a->directory + entry.nameOffset)) * 4;
    uint64_t end = a->header.directorySize;
    uint32_t n = 0;
    while (at + n < end && a->directory[at + n] && n + 1 < outSize) {
        out[n] = char(a->directory[at + n]);
        ++n;
    }
    out[n] = '\0';
    return true;
}

// ---------------------------------------------------------------- one archive
int InitOvaArchive(OvaArchive* archive) {
    std::memset(archive, 0, sizeof *archive);
    return 0;
}

int OpenArchiveFileStream(OvaArchive* a, const char* path, const char* keyString) {
    if (a->image || a->file || !path) return -1;
    OvaArchive opened;
    InitOvaArchive(&opened);
    opened.file = PlainFileOpen(path, 0, 1, 1);
    if (!opened.file) return -1;
    opened.readBlock = static_cast<uint8_t*>(TrackedAlloc(kReadBlockSize, __FILE__, __LINE__));
    if (!opened.readBlock) {
        PlainFileClose(opened.file);
        return -1;
    }
    opened.imageSize = PlainFileSize(opened.file);

    uint8_t stored[kArchiveHeaderSize];
    bool ok = opened.imageSize >= kArchiveHeaderSize;
    if (ok) {
        // Read the header raw (a zero key leaves it scrambled) so both keys can be tried.
        std::memset(opened.key, 0, sizeof opened.key);
        ok = ReadScrambledBytes(&opened, 0, stored, kArchiveHeaderSize) == kArchiveHeaderSize &&
             ChooseKey(stored, keyString, opened.key, &opened.header) && HeaderFits(opened.header, opened.imageSize);
    }
    if (ok) {
        const uint32_t size = opened.header.directorySize;
        opened.directory = static_cast<uint8_t*>(TrackedAlloc(size ? size : 1, __FILE__, __LINE__));
        ok = opened.directory &&
             ReadScrambledBytes(&opened, opened.header.directoryOffset, opened.directory, size) == size;
    }
    if (!ok) {
        PlainFileClose(opened.file);
        TrackedFree(opened.directory);
        TrackedFree(opened.readBlock);
        return -1;
    }
    *a = opened;
    return 0;
}

int CloseArchiveFile(OvaArchive* a) {
    if (!a->image && !a->file) return 0;
    if (a->wholeInMemory) {
        ScrambleArchiveData(a->imageSize, a->image, 0, a->key);  // the caller gets its bytes back
    } else {
        PlainFileClose(a->file);
        TrackedFree(a->directory);
        TrackedFree(a->readBlock);
    }
    InitOvaArchive(a);
    return 0;
}

int OpenMemArchive(OvaArchive* a, void* image, uint32_t size, const char* keyString) {
    if (a->image || a->file || !image || size < kArchiveHeaderSize) return -1;
    uint8_t key[kArchiveKeySize];
    OvaArchiveHeader header;
    if (!ChooseKey(static_cast<uint8_t*>(image), keyString, key, &header) || !HeaderFits(header, size)) return -1;
    ScrambleArchiveData(size, image, 0, key);
    a->header = header;
    a->image = static_cast<uint8_t*>(image);
    a->imageSize = size;
    a->directory = a->image + header.directoryOffset;
    a->currentFolder = 0;
    std::memcpy(a->key, key, sizeof key);
    a->wholeInMemory = 1;
    a->callerOwned = 1;
    return 0;
}

void* GetMemArchiveImage(OvaArchive* a) { return a->wholeInMemory ? a->image : nullptr; }

int GetMemArchiveFileInfo(OvaArchive* a, const char* path, uint32_t* dataOffset, uint32_t* size,
                          uint32_t* storedSize) {
    OvaFileEntry entry;
    if (!a->wholeInMemory || !FindArchiveFileEntry(path, a, &entry)) return -1;
    bool stored = !ArchiveVersionCompresses(a->header.version) || entry.compressedSize == kArchiveStored;
    uint32_t bytes = stored ? entry.size : entry.compressedSize;
    uint64_t at = uint64_t(a->header.dataStart) + entry.dataOffset;
    if (at + bytes > a->imageSize) return -1;
    if (dataOffset) *dataOffset = uint32_t(at);
    if (size) *size = entry.size;
    if (storedSize) *storedSize = bytes;
    return 0;
}

int CloseMemArchive(OvaArchive* a) {
    CloseArchiveFile(a);
    InitOvaArchive(a);
    return 0;
}

// ---------------------------------------------------------------- folders
int ChangeArchiveDir(OvaArchive* a, const char* path, int restore, ArchiveNameKey* outKey) {
    if (!path) return -1;
    const uint32_t before = a->currentFolder;
    ArchiveNameKey key;
    std::memset(&key, 0, sizeof key);
    int result = WalkArchivePath(a, path, &key);
    if (result != 0 && restore) a->currentFolder = before;
    if (outKey) *outKey = key;
    return result;
}

bool FindArchiveFileEntry(const char* path, OvaArchive* a, OvaFileEntry* entry) {
    if (!path) return false;
    const uint32_t before = a->currentFolder;
    ArchiveNameKey key;
    bool found = false;
    if (HasSeparator(path)) {
        // A walk that succeeds names a folder. One that fails leaves the key of the component
        // it stopped at, which the archive format reads as a file of the folder reached; any
        // components after it are not looked at.
        if (WalkArchivePath(a, path, &key) != 0) found = FindInCurrentFolder(a, key, false, entry);
    } else {
        NormalizeArchiveName(path, &key);
        found = FindInCurrentFolder(a, key, false, entry);
    }
    a->currentFolder = before;
    return found;
}

// ---------------------------------------------------------------- members
int OpenArchiveMember(ArchiveMemberState* s, OvaArchive* a, const char* path, int asynchronous) {
    OvaFileEntry entry;
    if (!FindArchiveFileEntry(path, a, &entry)) return -1;
    std::memset(s, 0, sizeof *s);
    s->archive = a;
    s->entry = entry;
    s->asynchronous = a->wholeInMemory ? 0 : uint32_t(asynchronous != 0);

    const bool stored = MemberIsStored(s);
    const uint32_t bytes = stored ? entry.size : entry.compressedSize;
    const uint64_t at = uint64_t(a->header.dataStart) + entry.dataOffset;
    if (at + bytes > a->imageSize) return -1;  // data outside the archive
    if (stored) return 0;

    if (entry.size > EngineLzMaxDecodedSize(bytes)) return -1;  // more than the stream could hold
    if (entry.size > kEngineLzMaxDecodedBytes) {
        LogPrintf("アーカイブ内のファイルの展開後のサイズが上限を超えています(%u byte、上限 %u byte)", entry.size,
                  kEngineLzMaxDecodedBytes);
        return -1;
    }
    if (a->wholeInMemory) {
        if (DecodeEngineLz(a->image + at, bytes, nullptr, 0) != entry.size) return -1;
        s->expanded = static_cast<uint8_t*>(TrackedAlloc(entry.size ? entry.size : 1, __FILE__, __LINE__));
        if (!s->expanded || DecodeEngineLz(a->image + at, bytes, s->expanded, entry.size) != entry.size) {
            TrackedFree(s->expanded);
            std::memset(s, 0, sizeof *s);
            return -1;
        }
        return 0;
    }
    // A synchronous read fills it whole or refuses the member; a background read that comes
    // up short leaves zeros behind its bytes, never stale memory, for the decoder to refuse.
    const size_t capacity = bytes ? bytes : 1;
    s->compressed = static_cast<uint8_t*>(s->asynchronous ? TrackedCalloc(capacity, __FILE__, __LINE__)
                                                          : TrackedAlloc(capacity, __FILE__, __LINE__));
    if (!s->compressed) {
        std::memset(s, 0, sizeof *s);
        return -1;
    }
    s->pendingOffset = uint32_t(at);
    if (!s->asynchronous) {
        if (ReadScrambledBytes(a, uint32_t(at), s->compressed, bytes) != bytes) {
            TrackedFree(s->compressed);
            std::memset(s, 0, sizeof *s);
            return -1;
        }
        if (!Expand(s)) {
            std::memset(s, 0, sizeof *s);
            return -1;
        }
        return 0;
    }
    StartBackgroundRead(a, uint32_t(at), s->compressed, bytes);
    s->pending = 1;
    return 0;
}

uint32_t ReadArchiveMember(ArchiveMemberState* s, void* buffer, uint32_t bytes) {
    WaitForMember(s);
    if (!buffer || bytes == 0) return 0;
    if (s->position >= s->entry.size) {
        s->eof = 1;
        return 0;
    }
    const uint32_t left = s->entry.size - s->position;
    uint32_t n = bytes < left ? bytes : left;
    OvaArchive* a = s->archive;
    if (s->expanded) {
        std::memcpy(buffer, s->expanded + s->position, n);
    } else if (a->wholeInMemory) {
        std::memcpy(buffer, a->image + MemberDataOffset(s) + s->position, n);
    } else {
        const uint32_t fileOffset = MemberDataOffset(s) + s->position;
        if (!s->asynchronous) {
            n = ReadScrambledBytes(a, fileOffset, buffer, n);
        } else {
            StartBackgroundRead(a, fileOffset, buffer, n);
            s->pending = 2;
            s->pendingOffset = fileOffset;
            s->pendingBuffer = static_cast<uint8_t*>(buffer);
            s->pendingSize = n;
        }
    }
    s->position += n;
    s->eof = 0;  // a short read is not yet the end: the next read finds it and says so
    return n;
}

int ArchiveFileIdleCheck(ArchiveMemberState* s) {
    if (!s->asynchronous || !s->pending) return 1;
    OvaArchive* a = s->archive;
    if (!PlainFileIdleCheck(a->file)) return 0;
    if (s->pending == 1) {
        ScrambleArchiveData(s->entry.compressedSize, s->compressed, s->pendingOffset, a->key);
        if (!Expand(s)) s->entry.size = 0;  // a damaged stream: the member reads as empty
    } else {
        ScrambleArchiveData(s->pendingSize, s->pendingBuffer, s->pendingOffset, a->key);
    }
    s->pending = 0;
    return 1;
}

int SeekArchiveMember(ArchiveMemberState* s, int32_t offset, int origin) {
    WaitForMember(s);
    if (!ClampSeekTarget(offset, origin, s->position, s->entry.size, &s->position)) return -1;
    s->eof = 0;
    return 0;
}

int32_t TellArchiveMember(ArchiveMemberState* s) {
    WaitForMember(s);
    return int32_t(s->position);
}

int ArchiveMemberEof(ArchiveMemberState* s) {
    WaitForMember(s);
    return s->eof ? -1 : 0;
}

int CloseArchiveMember(ArchiveMemberState* s) {
    WaitForMember(s);
    TrackedFree(s->expanded);
    TrackedFree(s->compressed);
    std::memset(s, 0, sizeof *s);
    return 0;
}

}  // namespace pusher_engine
