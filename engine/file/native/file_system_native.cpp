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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace pusher_engine {

namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601

// "\" becomes "/"; the second byte of a Shift-JIS character (it may be 0x5C) is kept.
std::string Slashes(const char* path) {
    std::string s(path);
    for (size_t i = 0; i < s.size(); ++i) {
        const uint8_t b = uint8_t(s[i]);
        if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < s.size()) {
            ++i;
            continue;
        }
        if (s[i] == '\\') s[i] = '/';
    }
    return s;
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

struct OsFile {
    int fd;
};

OsFile* OsOpenFileForRead(const char* path, int /*shareRead*/) {
    // The name as given first: a search for names that differ only in case lists folders,
    // and is needed only when that open finds nothing.
    const std::string direct = Slashes(path);
    int fd = ::open(direct.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const std::string native = ResolveCase(path);
        if (native == direct) return nullptr;
        fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return new OsFile{fd};
}

void OsCloseFile(OsFile* file) {
    if (!file) return;
    ::close(file->fd);
    delete file;
}

bool OsGetFileSize(OsFile* file, uint64_t* size) {
    struct stat st;
    if (::fstat(file->fd, &st) != 0) return false;
    *size = uint64_t(st.st_size);
    return true;
}

bool OsSeekFile(OsFile* file, uint32_t offset) { return ::lseek(file->fd, off_t(offset), SEEK_SET) >= 0; }

bool OsReadFile(OsFile* file, void* buffer, uint32_t size, uint32_t* done) {
    uint32_t total = 0;
    while (total < size) {
        ssize_t n = ::read(file->fd, static_cast<char*>(buffer) + total, size - total);
        if (n < 0) {
            *done = total;
            return false;
        }
        if (n == 0) break;
        total += uint32_t(n);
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
    std::string cwd(4096, '\0');
    if (!::getcwd(cwd.data(), cwd.size())) return 0;
    cwd.resize(std::strlen(cwd.c_str()));
    if (cwd.size() + 1 > bufferSize) {
        if (bufferSize) buffer[0] = '\0';
        return 0;
    }
    for (char& c : cwd)
        if (c == '/') c = '\\';
    std::memcpy(buffer, cwd.c_str(), cwd.size() + 1);
    return uint32_t(cwd.size());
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
