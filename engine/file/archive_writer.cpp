// archive_writer.cpp - builds archive images (see archive_writer.h).
#include "engine/file/archive_writer.h"

#include <cstring>
#include <deque>

#include "engine/file/engine_lz.h"

namespace pusher_engine {

namespace {

// A folder whose record index is already assigned but whose entries are not yet written. The node
// pointer refers into the caller's tree, which has to stay unchanged during the build.
struct PendingFolder {
    const ArchiveSourceNode* node;
    uint32_t record;  // index in the folder table
    uint32_t parent;  // index of the parent's record, or kArchiveNoParent
};

bool CheckName(const std::string& name, ArchiveNameKey* key, std::string* error) {
    if (name.empty() || name == "." || name == "..") {
        *error = "a name that cannot be stored: \"" + name + "\"";
        return false;
    }
    // The key stops at a separator or a zero byte, so a length short of name.size() reveals either
    // one inside the name. A name that is too long still returns its full length and is caught by
    // the word count below.
    uint32_t length = NormalizeArchiveName(name.c_str(), key);
    if (length != name.size()) {
        *error = "a name holding a separator: \"" + name + "\"";
        return false;
    }
    if (key->wordCount == 0) {
        *error = "a name longer than 1024 bytes: \"" + name.substr(0, 40) + "...\"";
        return false;
    }
    return true;
}

// The member's bytes as stored: its LZ stream when that saves enough, else the bytes.
bool PackMember(const std::vector<uint8_t>& data, const ArchiveWriteOptions& options, std::vector<uint8_t>* stored) {
    // Sizes are narrowed to 32 bits here, which relies on the caller having refused larger files.
    // Members under 16 bytes are stored as they are.
    if (options.compress && ArchiveVersionCompresses(options.version) && data.size() >= 16) {
        uint64_t bound = EngineLzBound(uint32_t(data.size()));
        std::vector<uint8_t> packed(bound);
        uint32_t size = EncodeEngineLz(data.data(), uint32_t(data.size()), packed.data(), uint32_t(bound), options.level);
        // An encoder error isn't a build failure; the member just falls back to its plain bytes.
        // With a saving of 0.02, a 1000-byte member is kept packed at 970 bytes but stored plain
        // at 990.
        if (size != kEngineLzError && size < data.size() * (1.0 - kArchiveMinSaving)) {
            packed.resize(size);
            *stored = std::move(packed);
            return true;
        }
    }
    *stored = data;
    return false;
}

}  // namespace

// Both image and statsOut are written only after every check has passed, so a failed build leaves
// them as they were. The root's own name and times are not stored, and it isn't counted in
// stats.folders.
bool BuildArchiveImage(const ArchiveSourceNode& root, const ArchiveWriteOptions& options, std::vector<uint8_t>* image,
                       std::string* error, ArchiveWriteStats* statsOut) {
    std::string localError;
    if (!error) error = &localError;
    if (options.version >= kArchiveVersionLimit) {
        *error = "archive version " + std::to_string(options.version) + " cannot be written";
        return false;
    }
    const uint32_t entrySize = ArchiveEntrySize(options.version);
    ArchiveWriteStats stats;
    std::vector<uint8_t> names, files, folders, data;
    // The root takes record 0, which is why folderCount starts at 1 and one record is reserved
    // before the loop.
    std::deque<PendingFolder> queue{{&root, 0, kArchiveNoParent}};
    uint32_t folderCount = 1;
    folders.resize(kArchiveFolderRecordSize);

    // A folder gets its record index when its parent is processed, but its entries are written
    // when it leaves the queue. If the root holds folders A and B, they get records 1 and 2, and
    // all of A's entries come before B's. Descending into A at once would split the root's run of
    // entries.
    while (!queue.empty()) {
        PendingFolder current = queue.front();
        queue.pop_front();
        const auto& children = current.node->children;
        // Indexes become byte offsets here, so a parent with index 2 is stored as 32. files.size()
        // is the offset of the folder's first entry, as nothing has been added for its children
        // yet.
        OvaFolderRecord record{0, current.parent == kArchiveNoParent ? kArchiveNoParent : current.parent * kArchiveFolderRecordSize,
                               uint32_t(children.size()), uint32_t(files.size())};
        WriteArchiveFolder(folders.data() + current.record * kArchiveFolderRecordSize, record);

        std::vector<ArchiveNameKey> seen;
        for (const ArchiveSourceNode& child : children) {
            ArchiveNameKey key;
            if (!CheckName(child.name, &key, error)) return false;
            for (const ArchiveNameKey& other : seen) {
                // Keys are upper-case and zero-padded, so equal words mean equal names: "a.txt"
                // and "A.TXT" collide. Lookups go by this key, and two such entries could not be
                // told apart.
                if (other.wordCount == key.wordCount && std::memcmp(other.name, key.name, key.wordCount * 4u) == 0) {
                    *error = "two entries named \"" + child.name + "\" in one folder";
                    return false;
                }
            }
            seen.push_back(key);

            OvaFileEntry entry{};
            entry.nameOffset = uint32_t(names.size());
            entry.creationTime = child.creationTime;
            entry.accessTime = child.accessTime;
            entry.writeTime = child.writeTime;
            entry.compressedSize = kArchiveStored;
            uint32_t recordSize = ArchiveNameRecordSize(key, uint32_t(child.name.size()));
            // The offset is taken before the table grows, and names.data() is fetched again
            // afterwards because resize may move the buffer.
            names.resize(names.size() + recordSize);
            WriteArchiveNameRecord(names.data() + entry.nameOffset, key, child.name.c_str(), uint32_t(child.name.size()));

            if (child.folder) {
                entry.attributes = kArchiveAttributeFolder;
                // For a folder this field is the byte offset of its own record, which is filled in
                // once the folder is taken from the queue.
                entry.dataOffset = folderCount * kArchiveFolderRecordSize;
                queue.push_back({&child, folderCount, current.record});
                ++folderCount;
                folders.resize(folderCount * kArchiveFolderRecordSize);
                ++stats.folders;
            } else {
                if (child.data.size() > 0xFFFFFFFFu) {
                    *error = "a file of 4 GB or more: " + child.name;
                    return false;
                }
                std::vector<uint8_t> stored;
                bool compressed = PackMember(child.data, options, &stored);
                entry.attributes = 0x20;  // an archived file, as the platform marks new files
                entry.dataOffset = uint32_t(data.size());
                entry.size = uint32_t(child.data.size());
                if (compressed) {
                    entry.compressedSize = uint32_t(stored.size());
                    ++stats.compressedFiles;
                }
                // Checking before the append keeps data.size() within 32 bits, so the dataOffset
                // taken for the next member is not cut short.
                if (data.size() + stored.size() > 0xFFFFFFFFu) {
                    *error = "the archive would reach 4 GB";
                    return false;
                }
                data.insert(data.end(), stored.begin(), stored.end());
                ++stats.files;
                stats.inputBytes += child.data.size();
                stats.storedBytes += stored.size();
            }
            size_t at = files.size();
            files.resize(at + entrySize);
            WriteArchiveEntry(files.data() + at, options.version, entry);
        }
    }

    OvaArchiveHeader header{};
    header.magic = kArchiveMagic;
    header.version = options.version;
    // Table offsets count from the start of the directory block. With 40 bytes of names, two
    // 44-byte entries and one folder record, they are 40 and 128, the directory size is 144 and
    // dataStart is 168.
    header.fileTableOffset = uint32_t(names.size());
    header.folderTableOffset = uint32_t(names.size() + files.size());
    header.directorySize = uint32_t(names.size() + files.size() + folders.size());
    header.directoryOffset = kArchiveHeaderSize;
    header.dataStart = kArchiveHeaderSize + header.directorySize;
    // The sum is widened to 64 bits so that it can't wrap before the limit is tested.
    const uint64_t total = uint64_t(header.dataStart) + data.size();
    if (total > 0xFFFFFFFFu) {
        *error = "the archive would reach 4 GB";
        return false;
    }

    image->assign(size_t(total), 0);
    WriteArchiveHeader(image->data(), header);
    uint8_t* p = image->data() + kArchiveHeaderSize;
    // This order has to match the offsets put in the header above. Empty parts are skipped because
    // their data pointer may be null, which memcpy doesn't allow.
    for (const std::vector<uint8_t>* part : {&names, &files, &folders, &data}) {
        if (!part->empty()) std::memcpy(p, part->data(), part->size());
        p += part->size();
    }
    uint8_t key[kArchiveKeySize];
    if (options.fallbackKey)
        MakeFallbackArchiveKey(key);
    else
        MakeArchiveKey(options.keyString, key);
    // Scrambling comes last and runs from offset 0 over the finished image, header included, so
    // each byte's key position equals its place in the file.
    ScrambleArchiveData(uint32_t(total), image->data(), 0, key);
    if (statsOut) *statsOut = stats;
    return true;
}

}  // namespace pusher_engine
