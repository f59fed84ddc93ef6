// Archive layouts, name keys, key making and scrambling (see archive_format.h).
#include "engine/file/archive_format.h"

#include <cstring>

namespace pusher_engine {

namespace {

// How each of the 12 key bytes is changed after the key string (or the fill) was laid out:
// rotate left by `rotate`, XOR with `mask`, then complement when `invert`. These values and
// the two constants below are the archive format: every reader and writer uses them.
struct KeyByteOperation {
    uint8_t rotate;
    uint8_t mask;
    bool invert;
};

constexpr KeyByteOperation kKeyOperations[kArchiveKeySize] = {
    {0, 0x00, true},
    {3, 0x00, false},
    {0, 0xA7, false},
    {5, 0x3C, false},
    {1, 0x00, true},
    {0, 0x5B, true},
    {7, 0x00, false},
    {2, 0xE1, false},
    {4, 0x00, true},
    {0, 0x96, false},
    {6, 0x2D, true},
    {1, 0x71, false},
};
constexpr uint8_t kKeyFill = 0xC5;          // the key bytes when there is no key string
constexpr uint8_t kFallbackKeyByte = 0x3B;  // every byte of the fallback key

// The shift happens on a promoted int, so the cast drops the bits pushed past bit 7 and the right
// shift brings them back in at the bottom: 0x81 rotated by 1 gives 0x03.
uint8_t RotateLeft(uint8_t v, unsigned n) { return n ? uint8_t(v << n | v >> (8 - n)) : v; }

}  // namespace

// The fields are put together byte by byte, so b needs no alignment, just 24 readable bytes that
// are already unscrambled.
void ReadArchiveHeader(const uint8_t* b, OvaArchiveHeader* h) {
    h->magic = LoadLe16(b);
    h->version = LoadLe16(b + 2);
    h->directorySize = LoadLe32(b + 4);
    h->dataStart = LoadLe32(b + 8);
    h->directoryOffset = LoadLe32(b + 12);
    h->fileTableOffset = LoadLe32(b + 16);
    h->folderTableOffset = LoadLe32(b + 20);
}

void WriteArchiveHeader(uint8_t* b, const OvaArchiveHeader& h) {
    StoreLe16(b, h.magic);
    StoreLe16(b + 2, h.version);
    StoreLe32(b + 4, h.directorySize);
    StoreLe32(b + 8, h.dataStart);
    StoreLe32(b + 12, h.directoryOffset);
    StoreLe32(b + 16, h.fileTableOffset);
    StoreLe32(b + 20, h.folderTableOffset);
}

// The caller steps from entry to entry by ArchiveEntrySize(version). Versions 0 and 1 end after 40
// bytes, so kArchiveStored is filled in for them rather than reading the next entry's first field
// as a compressed size.
void ReadArchiveEntry(const uint8_t* b, uint32_t version, OvaFileEntry* e) {
    e->nameOffset = LoadLe32(b);
    e->attributes = LoadLe32(b + 4);
    e->creationTime = LoadLe64(b + 8);
    e->accessTime = LoadLe64(b + 16);
    e->writeTime = LoadLe64(b + 24);
    e->dataOffset = LoadLe32(b + 32);
    e->size = LoadLe32(b + 36);
    e->compressedSize = ArchiveVersionCompresses(version) ? LoadLe32(b + 40) : kArchiveStored;
}

void WriteArchiveEntry(uint8_t* b, uint32_t version, const OvaFileEntry& e) {
    StoreLe32(b, e.nameOffset);
    StoreLe32(b + 4, e.attributes);
    StoreLe64(b + 8, e.creationTime);
    StoreLe64(b + 16, e.accessTime);
    StoreLe64(b + 24, e.writeTime);
    StoreLe32(b + 32, e.dataOffset);
    StoreLe32(b + 36, e.size);
    if (ArchiveVersionCompresses(version)) StoreLe32(b + 40, e.compressedSize);
}

void ReadArchiveFolder(const uint8_t* b, OvaFolderRecord* f) {
    f->unused = LoadLe32(b);
    f->parent = LoadLe32(b + 4);
    f->entryCount = LoadLe32(b + 8);
    f->firstEntry = LoadLe32(b + 12);
}

void WriteArchiveFolder(uint8_t* b, const OvaFolderRecord& f) {
    StoreLe32(b, f.unused);
    StoreLe32(b + 4, f.parent);
    StoreLe32(b + 8, f.entryCount);
    StoreLe32(b + 12, f.firstEntry);
}

// A component over 1024 bytes is still counted to its end, so the returned length lets the caller
// step past it although the key is emptied. An empty component returns 0 with a key of one zero
// word.
uint32_t NormalizeArchiveName(const char* path, ArchiveNameKey* key) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
    uint32_t length = 0;
    uint32_t sum = 0;
    bool tooLong = false;
    auto put = [&](uint8_t b) {
        if (length < kArchiveMaxNameLength)
            key->name[length] = b;
        else
            tooLong = true;
        sum += b;
        ++length;
    };
    // put advances length, so p[length] is the next unread byte at every step, and after put(b) it
    // is the trail byte. Taking both bytes together keeps a trail byte of 0x5C from ending the
    // component as a separator, or one in a-z from being upper-cased.
    while (p[length] && !IsArchiveSeparator(char(p[length]))) {
        uint8_t b = p[length];
        if (IsSjisLeadByte(b) && p[length + 1]) {
            put(b);
            put(p[length]);  // the trail byte, whatever its value (it may be 0x5C)
            continue;
        }
        put(b >= 'a' && b <= 'z' ? uint8_t(b - 'a' + 'A') : b);
    }
    if (tooLong) {
        std::memset(key->name, 0, sizeof key->name);
        key->checkValue = 0;
        key->wordCount = 0;
        return length;
    }
    // Adding 4 before dividing leaves at least one zero after the name: 3 bytes take 1 word with
    // one zero, 4 bytes take 2 words with four. At the 1024-byte limit this gives 257 words, which
    // is exactly the size of key->name.
    uint32_t words = (length + 4) / 4;
    std::memset(key->name + length, 0, words * 4 - length);
    key->checkValue = uint16_t(sum);
    key->wordCount = uint16_t(words);
    return length;
}

void UpperCaseArchiveName(char* text) {
    uint8_t* p = reinterpret_cast<uint8_t*>(text);
    while (*p) {
        // Trail bytes may lie in the a-z range, so the pair is skipped whole. A lead byte right
        // before the terminator is passed as a single byte, which keeps p from stepping over the
        // end.
        if (IsSjisLeadByte(*p) && p[1]) {
            p += 2;
            continue;
        }
        if (*p >= 'a' && *p <= 'z') *p = uint8_t(*p - 'a' + 'A');
        ++p;
    }
}

// For "ab.txt" the key takes 2 words, so the size is 4 + 8 + 6 + 1 = 19, rounded up to 20.
uint32_t ArchiveNameRecordSize(const ArchiveNameKey& key, uint32_t storedLength) {
    uint32_t size = 4 + uint32_t(key.wordCount) * 4 + storedLength + 1;
    return (size + 3) & ~3u;
}

void WriteArchiveNameRecord(uint8_t* b, const ArchiveNameKey& key, const char* storedName, uint32_t storedLength) {
    uint32_t size = ArchiveNameRecordSize(key, storedLength);
    // Clearing the whole record first supplies the stored name's terminator and the alignment
    // padding, as the copies below write neither.
    std::memset(b, 0, size);
    StoreLe16(b, key.wordCount);
    StoreLe16(b + 2, key.checkValue);
    std::memcpy(b + 4, key.name, uint32_t(key.wordCount) * 4);
    std::memcpy(b + 4 + uint32_t(key.wordCount) * 4, storedName, storedLength);
}

// A short key string is repeated and a long one is cut at 12 bytes: "abcde" is laid out as
// "abcdeabcdeab". Each byte is then changed on its own by the operation for its position, with the
// rotation before the XOR; swapping the two would give another key.
void MakeArchiveKey(const char* keyString, uint8_t key[kArchiveKeySize]) {
    size_t length = keyString ? std::strlen(keyString) : 0;
    for (uint32_t i = 0; i < kArchiveKeySize; ++i)
        key[i] = length ? uint8_t(keyString[i % length]) : kKeyFill;
    for (uint32_t i = 0; i < kArchiveKeySize; ++i) {
        const KeyByteOperation& op = kKeyOperations[i];
        uint8_t b = uint8_t(RotateLeft(key[i], op.rotate) ^ op.mask);
        key[i] = op.invert ? uint8_t(~b) : b;
    }
}

void MakeFallbackArchiveKey(uint8_t key[kArchiveKeySize]) { std::memset(key, kFallbackKeyByte, kArchiveKeySize); }

// Since the key position follows from fileOffset alone, any range can be processed separately, as
// long as its true offset in the file is passed. For offset 40 the position is 4, so 8 single
// bytes bring it round to 0.
void ScrambleArchiveData(uint32_t size, void* buffer, uint32_t fileOffset, const uint8_t key[kArchiveKeySize]) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t k = fileOffset % kArchiveKeySize;
    // Byte-wise until the key position comes round to 0, then whole 12-byte groups.
    while (size && k) {
        *p++ ^= key[k];
        k = (k + 1) % kArchiveKeySize;
        --size;
    }
    // Two copies of the key fill 24 bytes, the smallest length that is both whole keys and whole
    // 8-byte words. Key and data are loaded with the same byte order, so the result doesn't depend
    // on the machine's, and memcpy allows an unaligned buffer.
    uint64_t words[3];
    uint8_t wide[24];
    std::memcpy(wide, key, 12);
    std::memcpy(wide + 12, key, 12);
    std::memcpy(words, wide, 24);
    while (size >= 24) {
        uint64_t v[3];
        std::memcpy(v, p, 24);
        v[0] ^= words[0];
        v[1] ^= words[1];
        v[2] ^= words[2];
        std::memcpy(p, v, 24);
        p += 24;
        size -= 24;
    }
    // Fewer than 24 bytes remain and the key position is 0 here, so i alone picks the key byte.
    for (uint32_t i = 0; i < size; ++i) p[i] ^= key[i % kArchiveKeySize];
}

}  // namespace pusher_engine
