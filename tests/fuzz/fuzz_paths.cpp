// Path and number texts from untrusted files (model texture paths, text
// formats): no crash, outputs within their buffers, and every relative path
// resolving back to its file. The archive side too: full upper-case paths, name
// keys and wildcard matches stay within their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/strings.h"
#include "engine/file/archive_access.h"
#include "engine/file/archive_format.h"
#include "engine/file/paths.h"
#include "fuzz_support.h"

using namespace pusher_engine;

namespace {

int CurrentFolder(char* buffer, std::size_t size) { return StrCopy(buffer, size, "C:\\cur\\dir"); }

void Check(bool ok) { FuzzCheck(ok); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    EngineLeakCheck leaks;
    SetCodePageMode((data[0] & 1) ? kCodePageKorean : kCodePageShiftJis);
    SetCurrentFolderProvider(CurrentFolder);
    // Two texts: the bytes up to the first zero, and the rest.
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = input.find('\0');
    const std::string first = input.substr(0, cut);
    const std::string second = cut == std::string::npos ? std::string() : input.substr(cut + 1).c_str();

    // Larger than any input, so only refusals for bad paths remain.
    static char out[16384];
    char name[64];
    char dir[64];
    MakeFullPath(first.c_str(), out, sizeof out, second.c_str());
    MakeFullPathUnc(first.c_str(), out, sizeof out, second.c_str());
    SplitDirAndFileName(first.c_str(), name, sizeof name, dir, sizeof dir);
    GetPathRoot(first.c_str(), name, sizeof name);
    GetPathSegment(first.c_str(), name, sizeof name);
    StrChrSjis(first.c_str(), '\\');
    StrToInt(first.c_str());
    StrToDouble(first.c_str());

    std::string copy = first;
    StrUpperSjis(copy.data());
    Check(copy.size() == first.size());

    // Archive-aware paths: the full path fits its 256 bytes or is refused.
    static char archiveFull[kArchivePathMax];
    if (MakeArchiveFullPath(first.c_str(), archiveFull) == 0) Check(std::strlen(archiveFull) < kArchivePathMax);
    ArchiveNameKey key;
    const uint32_t componentLength = NormalizeArchiveName(first.c_str(), &key);
    Check(componentLength <= first.size());
    Check(key.wordCount == 0 || (componentLength < key.wordCount * 4u && key.wordCount * 4u <= sizeof key.name));
    Check(MatchArchiveWildcard(first.c_str(), "*"));
    MatchArchiveWildcard(first.c_str(), second.c_str());
    MatchArchiveWildcard(second.c_str(), first.c_str());
    if (first.find_first_of("*?") == std::string::npos && (first.empty() || !IsSjisLeadByte(uint8_t(first.back()))))
        Check(MatchArchiveWildcard(first.c_str(), first.c_str()));

    if (MakeRelativePath(first.c_str(), second.c_str(), out, sizeof out) == 0) {
        static char fullBase[16384], back[16384], fullFile[16384];
        Check(MakeFullPath(second.c_str(), fullBase, sizeof fullBase, nullptr) == 0);
        Check(MakeFullPath(first.c_str(), fullFile, sizeof fullFile, nullptr) == 0);
        Check(MakeFullPath(out, back, sizeof back, fullBase) == 0);
        Check(std::strcmp(back, fullFile) == 0);
    }
    return 0;
}
