// The engine archive format: one definition of the byte layouts, the name rules, the keys
// and the scrambling, used by the reader (archive.cpp), the writer (archive_writer.cpp) and
// the pack tool.
//
// File layout (little-endian; every byte of the file is scrambled, see ScrambleArchiveData):
//   OvaArchiveHeader (24 bytes at offset 0)
//   directory block at header.directoryOffset, header.directorySize bytes:
//     name table at 0 (OvaNameRecord each), file table at header.fileTableOffset
//     (OvaFileEntry each, the entries of one folder consecutive), folder table at
//     header.folderTableOffset (OvaFolderRecord each; the root at offset 0)
//   member data at header.dataStart + entry.dataOffset (an engine LZ stream when compressed)
#pragma once

#include <cstdint>

namespace pusher_engine {

constexpr uint16_t kArchiveMagic = 0x564F;
constexpr uint16_t kArchiveVersionLimit = 4;  // versions 0..3 are read
constexpr uint16_t kArchiveWriteVersion = 3;  // what our writer produces
constexpr uint32_t kArchiveHeaderSize = 24;
constexpr uint32_t kArchiveFolderRecordSize = 16;
constexpr uint32_t kArchiveAttributeFolder = 0x10;
constexpr uint32_t kArchiveNoParent = 0xFFFFFFFFu;
constexpr uint32_t kArchiveStored = 0xFFFFFFFFu;  // compressed size of a member stored as is
constexpr uint32_t kArchiveKeySize = 12;
constexpr uint32_t kArchiveMaxNameLength = 1024;  // longest path component looked up
constexpr const char* kArchiveDefaultExtension = "OVA";

// 40 bytes for versions 0 and 1, 44 (with the compressed size) for 2 and 3.
inline uint32_t ArchiveEntrySize(uint32_t version) { return version < 2 ? 40u : 44u; }
inline bool ArchiveVersionCompresses(uint32_t version) { return version >= 2; }

inline bool IsSjisLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool IsArchiveSeparator(char c) { return c == '\\' || c == '/'; }

inline uint16_t LoadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t LoadLe64(const uint8_t* p) { return uint64_t(LoadLe32(p)) | uint64_t(LoadLe32(p + 4)) << 32; }
inline void StoreLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
    StoreLe32(p, uint32_t(v));
    StoreLe32(p + 4, uint32_t(v >> 32));
}

struct OvaArchiveHeader {
    uint16_t magic;
    uint16_t version;
    uint32_t directorySize;
    uint32_t dataStart;
    uint32_t directoryOffset;
    uint32_t fileTableOffset;    // within the directory block
    uint32_t folderTableOffset;  // within the directory block
};

// An entry as decoded from its 40 or 44 stored bytes.
struct OvaFileEntry {
    uint32_t nameOffset;    // of its OvaNameRecord within the name table
    uint32_t attributes;    // kArchiveAttributeFolder for a folder
    uint64_t creationTime;  // platform file times (100 ns since 1601)
    uint64_t accessTime;    // stored, not read
    uint64_t writeTime;
    uint32_t dataOffset;      // a file: from the data start; a folder: its record in the folder table
    uint32_t size;            // a file: expanded size
    uint32_t compressedSize;  // kArchiveStored when stored (always for versions 0 and 1)
};

struct OvaFolderRecord {
    uint32_t unused;
    uint32_t parent;  // offset in the folder table; kArchiveNoParent for the root
    uint32_t entryCount;
    uint32_t firstEntry;  // offset in the file table
};

void ReadArchiveHeader(const uint8_t* bytes, OvaArchiveHeader* header);
void WriteArchiveHeader(uint8_t* bytes, const OvaArchiveHeader& header);
void ReadArchiveEntry(const uint8_t* bytes, uint32_t version, OvaFileEntry* entry);
void WriteArchiveEntry(uint8_t* bytes, uint32_t version, const OvaFileEntry& entry);
void ReadArchiveFolder(const uint8_t* bytes, OvaFolderRecord* folder);
void WriteArchiveFolder(uint8_t* bytes, const OvaFolderRecord& folder);

// The search key of one path component: its upper-case form padded with zeros to whole
// 4-byte words (at least one zero), the 16-bit sum of its bytes and its word count.
// wordCount 0 marks a component too long to look up (it matches nothing).
struct ArchiveNameKey {
    uint8_t name[kArchiveMaxNameLength + 4];
    uint16_t checkValue;
    uint16_t wordCount;
};

// Reads one component of path up to the first "\" or "/" or the end (a Shift-JIS lead byte
// takes its trail byte with it), writes its key and returns the bytes read.
uint32_t NormalizeArchiveName(const char* path, ArchiveNameKey* key);

// The upper-case rule of names: a-z become A-Z, Shift-JIS characters stay as they are.
// Converts up to (not including) the terminator, in place.
void UpperCaseArchiveName(char* text);

// Name record layout: u16 word count, u16 check value, the key's words, then the stored name
// zero-terminated. Returns the record size (for the writer; 4-byte aligned).
uint32_t ArchiveNameRecordSize(const ArchiveNameKey& key, uint32_t storedLength);
void WriteArchiveNameRecord(uint8_t* bytes, const ArchiveNameKey& key, const char* storedName, uint32_t storedLength);

// The two keys: made from a key string (null or empty = none), and the fixed fallback.
void MakeArchiveKey(const char* keyString, uint8_t key[kArchiveKeySize]);
void MakeFallbackArchiveKey(uint8_t key[kArchiveKeySize]);

// XORs every byte with key[(its file offset) mod 12]; scrambling and unscrambling alike.
void ScrambleArchiveData(uint32_t size, void* buffer, uint32_t fileOffset, const uint8_t key[kArchiveKeySize]);

}  // namespace pusher_engine
