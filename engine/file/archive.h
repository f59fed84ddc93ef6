// archive.h - reading one engine archive (format in archive_format.h).
//
// An archive is opened either from a file read on demand (its directory in memory, member
// bytes fetched through a plain file with a read thread, synchronously or in the
// background) or from a memory image the caller holds (unscrambled in place while open and
// given back byte for byte on close). Everything read from the archive is checked against
// the directory block and the archive's size: a damaged archive fails to open (-1) or its
// members read short, and nothing is read or written outside a buffer.
#pragma once

#include <cstdint>

#include "engine/file/archive_format.h"
#include "engine/file/file_access.h"

namespace pusher_engine {

struct OvaArchive {
    OvaArchiveHeader header;  // unscrambled
    uint8_t* image;           // a memory archive's image (the caller's)
    FileAccessHandle file;    // an archive read on demand: its plain file (with read thread)
    uint8_t* directory;       // the directory block (inside the image, or our own block)
    uint32_t currentFolder;   // offset of the current folder's record in the folder table
    uint8_t key[kArchiveKeySize];
    uint32_t wholeInMemory;  // 1 for a memory archive
    uint32_t callerOwned;    // 1 when the image belongs to the caller
    uint32_t imageSize;      // bytes of the image, or of the archive file
    // An archive read on demand: a block of its file's bytes, unscrambled with the key it
    // was read under, which small reads are served from (the file itself is read uncached),
    // and where it lies.
    uint8_t* readBlock;
    uint32_t readBlockOffset;
    uint32_t readBlockBytes;  // 0: none held
    uint8_t readBlockKey[kArchiveKeySize];
};

struct ArchiveMemberState {
    OvaArchive* archive;
    OvaFileEntry entry;
    uint8_t* expanded;    // a compressed member's expanded bytes
    uint8_t* compressed;  // its compressed bytes while they are being loaded
    uint32_t eof;
    uint32_t position;
    uint32_t asynchronous;
    uint32_t pending;        // 0 none, 1 the compressed data is being read, 2 member bytes are
    uint32_t pendingOffset;  // file offset of the pending read
    uint8_t* pendingBuffer;  // destination of a pending read of member bytes
    uint32_t pendingSize;
};

// ---------------------------------------------------------------- one archive
int InitOvaArchive(OvaArchive* archive);  // zero-fills; 0
// Opens an archive file to be read on demand. -1 when it is not a readable archive.
int OpenArchiveFileStream(OvaArchive* archive, const char* path, const char* keyString);
int CloseArchiveFile(OvaArchive* archive);  // 0

// Memory archives: the image is unscrambled in place while open; a failed open leaves it
// as it was given, and CloseMemArchive scrambles it back.
int OpenMemArchive(OvaArchive* archive, void* image, uint32_t size, const char* keyString);
void* GetMemArchiveImage(OvaArchive* archive);  // null for an archive read on demand
// Where a member lies in the image: its data offset (data start + entry offset), expanded
// size and stored size (the compressed size, or the expanded size when stored).
// -1 when there is no such file or its bytes do not lie inside the image.
int GetMemArchiveFileInfo(OvaArchive* archive, const char* path, uint32_t* dataOffset, uint32_t* size,
                          uint32_t* storedSize = nullptr);
int CloseMemArchive(OvaArchive* archive);  // 0

// ---------------------------------------------------------------- folders and members
// Moves the current folder along path ("." stays, "\" or "/" goes to the root, ".." to the
// parent). On failure the folder reached stays current, or with restore 1 the one from
// before. The key of the last component handled goes to outKey when given.
int ChangeArchiveDir(OvaArchive* archive, const char* path, int restore, ArchiveNameKey* outKey);
// The file that path names (relative to the current folder, which is kept), or false when
// there is none or the path names a folder.
bool FindArchiveFileEntry(const char* path, OvaArchive* archive, OvaFileEntry* entry);

int OpenArchiveMember(ArchiveMemberState* state, OvaArchive* archive, const char* path, int asynchronous);
// Reads up to bytes bytes; returns the bytes read and sets end of file when fewer than asked.
uint32_t ReadArchiveMember(ArchiveMemberState* state, void* buffer, uint32_t bytes);
int SeekArchiveMember(ArchiveMemberState* state, int32_t offset, int origin);  // clamped; 0, -1 for a bad origin
int32_t TellArchiveMember(ArchiveMemberState* state);
int ArchiveMemberEof(ArchiveMemberState* state);      // -1 at the end, else 0
int ArchiveFileIdleCheck(ArchiveMemberState* state);  // 1 when no background read is pending
int CloseArchiveMember(ArchiveMemberState* state);    // 0

// ---------------------------------------------------------------- directory walking
// Used by the archive searches. All checked: false / null for anything outside the block.
bool GetArchiveFolder(const OvaArchive* archive, uint32_t folderOffset, OvaFolderRecord* folder);
bool GetArchiveFolderEntry(const OvaArchive* archive, const OvaFolderRecord& folder, uint32_t index,
                           OvaFileEntry* entry);
// The upper-case name of an entry (zero-terminated, within the block) or null.
const char* GetArchiveEntryUpperName(const OvaArchive* archive, const OvaFileEntry& entry);
// Copies the stored name of an entry into out (outSize bytes); false when damaged.
bool GetArchiveEntryStoredName(const OvaArchive* archive, const OvaFileEntry& entry, char* out, uint32_t outSize);

}  // namespace pusher_engine
