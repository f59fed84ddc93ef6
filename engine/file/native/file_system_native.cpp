// file_system_native.cpp - Linux stand-ins for the file layer's platform services.
//
// Behaves as the Windows file system does for the engine: "\" separates like "/", names are
// found without regard to letter case, and the current folder is reported with "\".
// A file opened without sharing is not locked (Linux has no share modes).
#include "engine/file/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace pusher_engine {

namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601

// "\" becomes "/"; the second byte of a Shift-JIS character (it may be 0x5C) is kept.
void SlashesInPlace(char* s, size_t size) {
    // Without a byte past ASCII every "\" is a separator: two plain loops the compiler
    // can widen (a path is changed on every open).
    uint8_t high = 0;
    for (size_t i = 0; i < size; ++i) high |= uint8_t(s[i]);
    if (high < 0x80) {
        for (size_t i = 0; i < size; ++i) s[i] = s[i] == '\\' ? '/' : s[i];
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = uint8_t(s[i]);
        if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < size) {
            ++i;
            continue;
        }
        if (s[i] == '\\') s[i] = '/';
    }
}

std::string Slashes(const char* path) {
    std::string s(path);
    SlashesInPlace(s.data(), s.size());
    return s;
}

// The same into a caller's buffer (no heap for the common case); false when it does not fit.
bool SlashesInto(const char* path, char* out, size_t capacity) {
    const size_t size = std::strlen(path);
    if (size + 1 > capacity) return false;
    std::memcpy(out, path, size + 1);
    SlashesInPlace(out, size);
    return true;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The existing path that names the same file as path when letter case is ignored, or the
// path itself when none (or several components) differ only by case.
std::string ResolveCase(const char* path) {
    std::string wanted = Slashes(path);
    if (wanted.empty() || Exists(wanted)) return wanted;
    std::string resolved = wanted[0] == '/' ? "/" : "";
    size_t pos = wanted[0] == '/' ? 1 : 0;
    while (pos <= wanted.size()) {
        size_t end = wanted.find('/', pos);
        if (end == std::string::npos) end = wanted.size();
        std::string part = wanted.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        std::string candidate = resolved + part;
        if (!Exists(candidate)) {
            DIR* dir = ::opendir(resolved.empty() ? "." : resolved.c_str());
            if (dir) {
                while (dirent* e = ::readdir(dir)) {
                    if (::strcasecmp(e->d_name, part.c_str()) == 0) {
                        candidate = resolved + e->d_name;
                        break;
                    }
                }
                ::closedir(dir);
            }
        }
        resolved = candidate;
        if (end < wanted.size()) resolved += '/';
    }
    return resolved;
}

uint64_t ToFileTime(const timespec& t) {
    return kUnixEpochAsFileTime + uint64_t(t.tv_sec) * 10000000ull + uint64_t(t.tv_nsec) / 100;
}

}  // namespace

// A folder opens for reading on Linux (not on Windows), and is refused by the open's first
// read (EISDIR) or by fstat. A file that fits in the head the caller gives is read whole by
// that read, and its short count is its size (a regular file's read ends early only at its
// end), so that opening and reading a small file costs open, read and close; a longer file
// also takes an fstat for its size. Such an open does not wait (O_NONBLOCK, which regular
// files ignore): a terminal or a pipe with nothing to read gives nothing and is asked its
// size as before, instead of holding the open until input comes. Seeks only move the
// position; the descriptor is moved when a read needs it.
struct OsFile {
    int fd;
    uint64_t position;  // the file pointer
    uint64_t kernel;    // where the descriptor's own offset is
};

namespace {

// The record of a low descriptor lies in this table at the descriptor's place, which no
// other open file holds while it is open: no allocation for the usual open.
constexpr int kTabledDescriptors = 256;
OsFile g_tabledFiles[kTabledDescriptors];

OsFile* NewOsFile(int fd) {
    if (fd >= 0 && fd < kTabledDescriptors) return &g_tabledFiles[fd];
    return static_cast<OsFile*>(std::malloc(sizeof(OsFile)));
}

void DeleteOsFile(OsFile* file) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(file), table = reinterpret_cast<uintptr_t>(g_tabledFiles);
    if (at - table >= sizeof g_tabledFiles) std::free(file);
}

}  // namespace

namespace {

ssize_t ReadRetrying(int fd, void* buffer, size_t size) {
    ssize_t n;
    do n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

OsFile* OsOpenFileForRead(const char* path, int /*shareRead*/, uint64_t* size, void* head, uint32_t headCapacity,
                          uint32_t* headBytes) {
    if (headBytes) *headBytes = 0;
    const bool readHead = size && head && headCapacity && headBytes;
    const int flags = O_RDONLY | O_CLOEXEC | (readHead ? O_NONBLOCK : 0);
    // The name as given first: a search for names that differ only in case lists folders,
    // and is needed only when that open finds nothing.
    char direct[PATH_MAX];
    int fd = SlashesInto(path, direct, sizeof direct) ? ::open(direct, flags) : -1;
    if (fd < 0) {
        const std::string native = ResolveCase(path);
        if (native == Slashes(path)) return nullptr;
        fd = ::open(native.c_str(), flags);
        if (fd < 0) return nullptr;
    }
    OsFile* file = NewOsFile(fd);
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    uint64_t got = 0;
    bool sized = false;
    if (readHead) {
        const ssize_t n = ReadRetrying(fd, head, headCapacity);
        if (n < 0 && errno == EISDIR) {
            ::close(fd);
            DeleteOsFile(file);
            return nullptr;
        }
        // Another failure (or nothing to read yet) read nothing: the size is asked for.
        got = n > 0 ? uint64_t(n) : 0;
        sized = n >= 0 && uint64_t(n) < headCapacity;
        *headBytes = uint32_t(got);
    }
    struct stat st;
    if (!sized && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        DeleteOsFile(file);
        if (headBytes) *headBytes = 0;
        return nullptr;
    }
    file->fd = fd;
    file->position = got;
    file->kernel = got;
    if (size) *size = sized ? got : uint64_t(st.st_size);
    return file;
}

void OsCloseFile(OsFile* file) {
    if (!file) return;
    ::close(file->fd);
    DeleteOsFile(file);
}

bool OsGetFileSize(OsFile* file, uint64_t* size) {
    struct stat st;
    if (::fstat(file->fd, &st) != 0) return false;
    *size = uint64_t(st.st_size);
    return true;
}

bool OsSeekFile(OsFile* file, uint32_t offset) {
    file->position = offset;
    return true;
}

bool OsReadFile(OsFile* file, void* buffer, uint32_t size, uint32_t* done) {
    uint32_t total = 0;
    while (total < size) {
        if (file->kernel != file->position) {
            if (::lseek(file->fd, off_t(file->position), SEEK_SET) < 0) {
                *done = total;
                return false;
            }
            file->kernel = file->position;
        }
        const ssize_t n = ReadRetrying(file->fd, static_cast<char*>(buffer) + total, size - total);
        if (n < 0) {
            *done = total;
            return false;
        }
        if (n == 0) break;
        total += uint32_t(n);
        file->position += uint64_t(n);
        file->kernel += uint64_t(n);
    }
    *done = total;
    return true;
}

bool OsGetPathStamp(const char* path, uint64_t* stamp, bool* settled) {
    struct stat st;
    const std::string direct = Slashes(path);
    if (::stat(direct.c_str(), &st) != 0) {
        const std::string native = ResolveCase(path);
        if (native == direct || ::stat(native.c_str(), &st) != 0) return false;
    }
    const uint64_t written = ToFileTime(st.st_mtim);
    *stamp = written ^ (uint64_t(st.st_size) << 40) ^ (uint64_t(st.st_ino) * 0x9E3779B97F4A7C15ull) ^ ToFileTime(st.st_ctim) * 3;
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    *settled = ToFileTime(now) >= written + 10000000ull;
    return true;
}

bool OsSetCurrentDir(const char* path) { return ::chdir(ResolveCase(path).c_str()) == 0; }

uint32_t OsGetCurrentDir(char* buffer, uint32_t bufferSize) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return 0;
    const size_t size = std::strlen(cwd);
    if (size + 1 > bufferSize) {
        if (bufferSize) buffer[0] = '\0';
        return 0;
    }
    for (size_t i = 0; i < size; ++i) buffer[i] = cwd[i] == '/' ? '\\' : cwd[i];
    buffer[size] = '\0';
    return uint32_t(size);
}

// ---------------------------------------------------------------- folder watches
// One inotify queue for the process. A watch is a list of interests, each a watched folder
// and a name in it: the names asked for in the folder, and the name of every folder on the
// way to it in that folder's parent, so that a folder renamed or replaced anywhere on the
// path counts too; a watched folder itself removed or moved counts for all its interests.
// Other entries coming and going (a busy temporary folder on the way) do not. The kernel
// gives one descriptor per watched folder; watches share them through a use count.
// Collecting reads the queue without waiting: one system call when nothing happened.
namespace {

struct Interest {
    int descriptor;
    std::string name;
};

struct WatchedFolder {
    int descriptor;
    int users;
};

std::mutex g_watchMutex;
int g_notify = -1;
std::vector<OsFolderWatch*> g_folderWatches;
std::vector<WatchedFolder> g_watchedFolders;

constexpr uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR;

int WatchFolderDescriptor(const std::string& folder) {
    const int descriptor = ::inotify_add_watch(g_notify, folder.c_str(), kWatchedEvents);
    if (descriptor < 0) return -1;
    for (WatchedFolder& f : g_watchedFolders)
        if (f.descriptor == descriptor) {
            ++f.users;
            return descriptor;
        }
    g_watchedFolders.push_back({descriptor, 1});
    return descriptor;
}

void UnwatchFolderDescriptor(int descriptor) {
    for (size_t i = 0; i < g_watchedFolders.size(); ++i) {
        if (g_watchedFolders[i].descriptor != descriptor) continue;
        if (--g_watchedFolders[i].users == 0) {
            ::inotify_rm_watch(g_notify, descriptor);
            g_watchedFolders.erase(g_watchedFolders.begin() + long(i));
        }
        return;
    }
}

}  // namespace

struct OsFolderWatch {
    std::vector<Interest> interests;
    bool changed = false;
};

OsFolderWatch* OsWatchFolder(const char* folder, const char* const* names, int nameCount) {
    if (!folder) return nullptr;
    std::string path = Slashes(folder);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) path = ResolveCase(folder);
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    while (path.size() > 1 && path.back() == '/') path.pop_back();

    std::lock_guard<std::mutex> lock(g_watchMutex);
    // Queues are few per user: when none can be had now, the next watch asks again.
    if (g_notify < 0) g_notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (g_notify < 0) return nullptr;
    auto* watch = new OsFolderWatch;
    bool ok = true;
    // "/a/b": "a" in "/", "b" in "/a", then the names asked for in "/a/b".
    size_t at = 1;
    while (ok && at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string parent = at == 1 ? "/" : path.substr(0, at - 1);
        const int descriptor = WatchFolderDescriptor(parent);
        ok = descriptor >= 0;
        if (ok) watch->interests.push_back({descriptor, path.substr(at, end - at)});
        at = end + 1;
    }
    for (int i = 0; ok && i < nameCount; ++i) {
        const int descriptor = WatchFolderDescriptor(path);  // one use per interest, each given back alone
        ok = descriptor >= 0;
        if (ok) watch->interests.push_back({descriptor, names[i]});
    }
    if (!ok) {
        for (const Interest& interest : watch->interests) UnwatchFolderDescriptor(interest.descriptor);
        delete watch;
        return nullptr;
    }
    g_folderWatches.push_back(watch);
    return watch;
}

namespace {

// OsCollectFolderChanges under the lock its caller holds.
void CollectFolderChangesLocked() {
    if (g_notify < 0) return;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(g_notify, buffer, sizeof buffer);
        if (n <= 0) {
            // Nothing more (EAGAIN), or the queue cannot be read: then nothing can be trusted.
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                for (OsFolderWatch* watch : g_folderWatches) watch->changed = true;
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            const bool everything = (event->mask & IN_Q_OVERFLOW) != 0;
            const bool self = (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0;
            const char* name = event->len ? event->name : "";
            for (OsFolderWatch* watch : g_folderWatches) {
                if (watch->changed) continue;
                for (const Interest& interest : watch->interests) {
                    if (!everything && interest.descriptor != event->wd) continue;
                    if (everything || self || ::strcasecmp(interest.name.c_str(), name) == 0) {
                        watch->changed = true;
                        break;
                    }
                }
            }
        }
    }
}

}  // namespace

void OsCollectFolderChanges() {
    std::lock_guard<std::mutex> lock(g_watchMutex);
    CollectFolderChangesLocked();
}

bool OsFolderChanged(OsFolderWatch* watch) {
    std::lock_guard<std::mutex> lock(g_watchMutex);
    return !watch || watch->changed;
}

bool OsAnyFolderChanged(OsFolderWatch* const* watches, int count) {
    std::lock_guard<std::mutex> lock(g_watchMutex);
    for (int i = 0; i < count; ++i)
        if (!watches[i] || watches[i]->changed) return true;
    return false;
}

bool OsCollectAndAnyFolderChanged(OsFolderWatch* const* watches, int count) {
    std::lock_guard<std::mutex> lock(g_watchMutex);
    CollectFolderChangesLocked();
    for (int i = 0; i < count; ++i)
        if (!watches[i] || watches[i]->changed) return true;
    return false;
}

void OsEndFolderWatch(OsFolderWatch* watch) {
    if (!watch) return;
    std::lock_guard<std::mutex> lock(g_watchMutex);
    for (const Interest& interest : watch->interests) UnwatchFolderDescriptor(interest.descriptor);
    g_folderWatches.erase(std::remove(g_folderWatches.begin(), g_folderWatches.end(), watch), g_folderWatches.end());
    delete watch;
}

struct OsSearch {
    std::vector<OsFindData> found;
    size_t next = 0;
};

OsSearch* OsFindFirst(const char* pattern, OsFindData* data) {
    std::string full = Slashes(pattern);
    size_t cut = full.rfind('/');
    std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/"
                                                                   : full.substr(0, cut);
    std::string name = cut == std::string::npos ? full : full.substr(cut + 1);
    if (name == "*.*") name = "*";  // Windows' "any name", dotted or not
    std::string dirPath = ResolveCase(folder.c_str());
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) return nullptr;
    auto* search = new OsSearch;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) names.push_back(e->d_name);
    ::closedir(dir);
    // "." and ".." first, as Windows lists them.
    std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return n == "." || n == ".."; });
    for (const std::string& n : names) {
        if (::fnmatch(name.c_str(), n.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) != 0) continue;
        struct stat st;
        if (::stat((dirPath + "/" + n).c_str(), &st) != 0) continue;
        OsFindData d{};
        std::strncpy(d.name, n.c_str(), sizeof d.name - 1);
        d.attributes = S_ISDIR(st.st_mode) ? 0x10 : 0x80;
        d.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
        d.creationTime = ToFileTime(st.st_ctim);
        d.writeTime = ToFileTime(st.st_mtim);
        search->found.push_back(d);
    }
    if (search->found.empty()) {
        delete search;
        return nullptr;
    }
    if (data) *data = search->found[0];
    search->next = 1;
    return search;
}

bool OsFindNext(OsSearch* search, OsFindData* data) {
    if (search->next >= search->found.size()) return false;
    if (data) *data = search->found[search->next];
    ++search->next;
    return true;
}

bool OsFindClose(OsSearch* search) {
    delete search;
    return true;
}

void OsFileTimeToLocalDate(uint64_t fileTime, FileDate* date) {
    if (fileTime < kUnixEpochAsFileTime) {
        *date = FileDate{1601, 1, 1, 0, 0, 0};
        return;
    }
    time_t seconds = time_t((fileTime - kUnixEpochAsFileTime) / 10000000ull);
    struct tm t;
    if (!::localtime_r(&seconds, &t)) {
        *date = FileDate{};
        return;
    }
    *date = FileDate{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

}  // namespace pusher_engine
