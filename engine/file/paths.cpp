// Path texts (see paths.h).
//
// A full path is held as a root ("C:", "\\server" or nothing) followed by
// segments, each written after a "\". Building it segment by segment keeps
// "." and ".." handling and the relative-path search on whole segments, so a
// double-byte character whose second byte is 0x5C never splits a name.
#include "engine/file/paths.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/strings.h"

namespace pusher_engine {

namespace {

CurrentFolderProvider g_currentFolderProvider = nullptr;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Bytes the character at p takes under the current code-page mode.
std::size_t CharLength(const char* p) { return (IsMultiByteLead(p, GetCodePageMode()) && p[1] != 0) ? 2 : 1; }

// End of the segment that starts at p: the next separator or the terminator.
const char* SegmentEnd(const char* p) {
    while (*p && !IsSeparator(*p)) p += CharLength(p);
    return p;
}

int WriteResult(const std::string& text, char* out, std::size_t outSize) {
    if (!out || text.size() >= outSize) return -1;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

// Length of the root at the start of p: 2 for a drive "X:", the whole
// "\\server" for a network root when allowed, else 0.
std::size_t RootLength(const char* p, bool allowNetworkRoot) {
    if (p[0] != 0 && !IsSeparator(p[0]) && p[1] == ':') return 2;
    if (allowNetworkRoot && IsSeparator(p[0]) && IsSeparator(p[1])) {
        const char* serverEnd = SegmentEnd(p + 2);
        if (serverEnd > p + 2) return static_cast<std::size_t>(serverEnd - p);  // a server name is needed
    }
    return 0;
}

class FullPath {
public:
    struct Segment {
        std::size_t cut;     // where the text ends without this segment
        std::size_t start;   // first byte of its name
        std::size_t length;  // bytes of its name
    };

    // Starts at the root of p (which RootLength measured as rootLength);
    // returns where the segments after the root begin. Without a root, the
    // path is absolute when it starts with a separator (or when forced).
    const char* StartAtRootOf(const char* p, std::size_t rootLength, bool forceAbsolute = false) {
        text_.assign(p, rootLength);
        for (char& c : text_) {
            if (IsSeparator(c)) c = '\\';
        }
        rootLength_ = rootLength;
        absolute_ = forceAbsolute || rootLength > 0 || IsSeparator(p[0]);
        segments_.clear();
        const char* rest = p + rootLength;
        return IsSeparator(*rest) ? rest + 1 : rest;
    }

    // Takes the segments of p one by one; a separator right after another
    // (an empty segment) is refused.
    bool AddSegments(const char* p) {
        for (;;) {
            const char* end = SegmentEnd(p);
            const std::size_t length = static_cast<std::size_t>(end - p);
            if (length == 0) return *end == 0;  // the end (or one trailing separator) is fine
            AddSegment(p, length);
            if (*end == 0) return true;
            p = end + 1;
        }
    }

    const std::string& Text() const { return text_; }
    const std::vector<Segment>& Segments() const { return segments_; }
    bool SameRoot(const FullPath& other) const {
        return absolute_ == other.absolute_ && text_.compare(0, rootLength_, other.text_, 0, other.rootLength_) == 0;
    }
    bool SameSegment(std::size_t i, const FullPath& other, std::size_t j) const {
        const Segment& a = segments_[i];
        const Segment& b = other.segments_[j];
        return text_.compare(a.start, a.length, other.text_, b.start, b.length) == 0;
    }
    std::string SegmentText(std::size_t i) const { return text_.substr(segments_[i].start, segments_[i].length); }

private:
    void AddSegment(const char* name, std::size_t length) {
        if (length == 1 && name[0] == '.') return;
        if (length == 2 && name[0] == '.' && name[1] == '.') {
            if (!segments_.empty()) {  // the root itself is never removed
                text_.resize(segments_.back().cut);
                segments_.pop_back();
            }
            return;
        }
        const std::size_t cut = text_.size();
        if (!text_.empty() || absolute_) text_ += '\\';
        segments_.push_back({cut, text_.size(), length});
        text_.append(name, length);
    }

    std::string text_;
    std::size_t rootLength_ = 0;
    bool absolute_ = false;
    std::vector<Segment> segments_;
};

// The base folder as given, or the current folder through the provider.
bool ResolveBase(const char* baseFolder, std::string& base) {
    if (baseFolder) {
        base = baseFolder;
        return true;
    }
    if (!g_currentFolderProvider) return false;
    char folder[4096];
    if (g_currentFolderProvider(folder, sizeof folder) != 0) return false;
    folder[sizeof folder - 1] = 0;
    base = folder;
    return true;
}

bool BuildFullPath(const char* path, const char* baseFolder, bool allowNetworkRoot, FullPath& full) {
    if (path) {
        const std::size_t root = RootLength(path, allowNetworkRoot);
        if (root > 0) return full.AddSegments(full.StartAtRootOf(path, root));
    }
    std::string base;
    if (!ResolveBase(baseFolder, base)) return false;
    const std::size_t baseRoot = RootLength(base.c_str(), allowNetworkRoot);
    if (path && IsSeparator(path[0])) {
        // From the root of the base's drive.
        full.StartAtRootOf(base.c_str(), baseRoot, true);
        return full.AddSegments(path + 1);
    }
    if (!full.AddSegments(full.StartAtRootOf(base.c_str(), baseRoot))) return false;
    return !path || full.AddSegments(path);
}

int MakeFullPathWith(const char* path, char* out, std::size_t outSize, const char* baseFolder, bool allowNetworkRoot) {
    FullPath full;
    if (!BuildFullPath(path, baseFolder, allowNetworkRoot, full)) return -1;
    return WriteResult(full.Text(), out, outSize);
}

}  // namespace

void SetCurrentFolderProvider(CurrentFolderProvider provider) { g_currentFolderProvider = provider; }

int SplitDirAndFileName(const char* path, char* name, std::size_t nameSize, char* dir, std::size_t dirSize) {
    if (!path) return -1;
    const char* last = nullptr;
    for (const char* p = path; *p; p += CharLength(p)) {
        if (IsSeparator(*p) || *p == ':') last = p;
    }
    const std::string nameText = last ? std::string(last + 1) : std::string(path);
    const std::string dirText = last ? std::string(path, last) : std::string();
    if (name && nameText.size() >= nameSize) return -1;
    if (dir && dirText.size() >= dirSize) return -1;
    if (name) WriteResult(nameText, name, nameSize);
    if (dir) WriteResult(dirText, dir, dirSize);
    return 0;
}

int GetPathRoot(const char* path, char* out, std::size_t outSize) {
    if (!path) return -1;
    // A leading separator with the byte after it ("\\server"), then up to the next separator.
    const char* p = path;
    if (IsSeparator(p[0])) p += IsSeparator(p[1]) ? 2 : 1;
    std::string root(path, SegmentEnd(p));
    for (char& c : root) {
        if (IsSeparator(c)) c = '\\';
    }
    if (WriteResult(root, out, outSize) != 0) return -1;
    return static_cast<int>(root.size());
}

int GetPathSegment(const char* path, char* out, std::size_t outSize) {
    if (!path) return -1;
    const std::string segment(path, SegmentEnd(path));
    if (WriteResult(segment, out, outSize) != 0) return -1;
    return static_cast<int>(segment.size());
}

int MakeFullPath(const char* path, char* out, std::size_t outSize, const char* baseFolder) {
    return MakeFullPathWith(path, out, outSize, baseFolder, false);
}

int MakeFullPathUnc(const char* path, char* out, std::size_t outSize, const char* baseFolder) {
    return MakeFullPathWith(path, out, outSize, baseFolder, true);
}

int MakeRelativePath(const char* filePath, const char* baseFolder, char* out, std::size_t outSize) {
    if (!filePath) return -1;
    FullPath file;
    FullPath base;
    if (!BuildFullPath(filePath, nullptr, false, file)) return -1;
    if (!BuildFullPath(baseFolder, nullptr, false, base)) return -1;
    const std::size_t fileCount = file.Segments().size();
    if (!file.SameRoot(base) || fileCount == 0) return WriteResult(file.Text(), out, outSize);

    // Drop the leading folders both share; the file's name always stays.
    const std::size_t baseCount = base.Segments().size();
    std::size_t common = 0;
    while (common + 1 < fileCount && common < baseCount && file.SameSegment(common, base, common)) ++common;

    // One "..\" per base folder left, then the file's own folders and name.
    // A file straight in a parent of the base thus gives "..\name", never
    // "..\" followed by an empty segment.
    std::string relative;
    for (std::size_t i = common; i < baseCount; ++i) relative += "..\\";
    // A first name such as "b:c" would read back as drive "b:".
    if (relative.empty() && RootLength(file.SegmentText(common).c_str(), false) > 0) relative = ".\\";
    for (std::size_t i = common; i < fileCount; ++i) {
        if (i > common) relative += '\\';
        relative += file.SegmentText(i);
    }
    return WriteResult(relative, out, outSize);
}

}  // namespace pusher_engine
