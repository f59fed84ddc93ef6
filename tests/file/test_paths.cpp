// Path texts: splitting, roots, full and relative paths.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/strings.h"
#include "engine/file/paths.h"

using namespace pusher_engine;

namespace {

// A provider gets only a buffer and its size, so the folder to report reaches FakeCurrentFolder
// through this global.
const char* g_folder = "C:\\work\\game";

int FakeCurrentFolder(char* buffer, std::size_t size) { return StrCopy(buffer, size, g_folder); }
int FailingCurrentFolder(char*, std::size_t) { return -1; }

// Installs the fake current folder for one test.
struct CurrentFolder {
    // Keeps the pointer, not a copy, so the text must outlive the fixture; the tests pass
    // literals.
    explicit CurrentFolder(const char* folder) {
        g_folder = folder;
        SetCurrentFolderProvider(FakeCurrentFolder);
    }
    ~CurrentFolder() { SetCurrentFolderProvider(nullptr); }
};

// MakeFullPath as a string; "<fail>" for -1.
std::string Full(const char* path, const char* base, bool unc = false) {
    char out[512];
    const int r = unc ? MakeFullPathUnc(path, out, sizeof out, base) : MakeFullPath(path, out, sizeof out, base);
    return r == 0 ? std::string(out) : std::string("<fail>");
}

std::string Relative(const char* file, const char* base) {
    char out[512];
    return MakeRelativePath(file, base, out, sizeof out) == 0 ? std::string(out) : std::string("<fail>");
}

}  // namespace

TEST_CASE("MakeFullPath") {
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    };
    // Apart from the refused network roots there are three kinds of path. One with a drive ignores
    // the base, even "D:x" without a separator. One starting with a separator keeps only the
    // base's root, so "\x" on "C:\a\b" gives "C:\x". Anything else is appended to the base. Then
    // "." is dropped and ".." removes one segment, if one is left.
    const Case cases[] = {
        {"..\\x", "C:\\a\\b", "C:\\a\\x"},
        {"a\\\\b", "C:\\a", "<fail>"},  // two separators in a row
        {"a//b", "C:\\a", "<fail>"},
        {"x/y", "C:\\a", "C:\\a\\x\\y"},
        {".\\x\\.\\y", "C:\\a", "C:\\a\\x\\y"},
        {"x\\..\\y", "C:\\a", "C:\\a\\y"},
        {"..\\..\\..\\x", "C:\\a", "C:\\x"},  // never above the drive
        {"..", "C:", "C:"},
        {"\\x", "C:\\a\\b", "C:\\x"},
        {"/x/./y", "C:\\a\\b", "C:\\x\\y"},
        {"\\", "C:\\a\\b", "C:"},
        {"D:x", "C:\\a", "D:\\x"},
        {"D:\\x\\y", "C:\\a", "D:\\x\\y"},
        {"D:/..", "C:\\a", "D:"},
        {"D:", "C:\\a", "D:"},
        {nullptr, "C:\\a", "C:\\a"},
        {nullptr, "C:\\a\\", "C:\\a"},
        {"", "C:\\a", "C:\\a"},
        {"x", "C:\\a\\", "C:\\a\\x"},  // one trailing separator of the base dropped
        {"x", "C:\\", "C:\\x"},
        {"x", "C:/a/b", "C:\\a\\b\\x"},  // results use "\"
        {"x\\", "C:\\a", "C:\\a\\x"},
        {"x", "C:\\a\\\\", "<fail>"},
        {"\\\\srv\\share\\x", "C:\\a", "<fail>"},  // no network roots here
        {"x", "\\\\srv\\share", "<fail>"},
        {"\x95\x5C\\x", "C:\\a", "C:\\a\\\x95\x5C\\x"},  // 0x5C inside a character is not a separator
        {"\x95\x5C\\..\\y", "C:\\a", "C:\\a\\y"},
        {"x", "a\\b", "a\\b\\x"},  // a relative base stays relative
        {"..\\..\\x", "a\\b", "x"},
        {"\\x", "\\a", "\\x"},  // no drive: the root itself
        {"y", "\\a", "\\a\\y"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.path ? c.path : "(null)");
        CAPTURE(c.base);
        CHECK(Full(c.path, c.base) == c.expected);
    }
}

TEST_CASE("MakeFullPathUnc keeps a network root") {
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    };
    // The server name is the root that ".." cannot remove: in "//srv/share/../.." the first ".."
    // drops share and the second changes nothing. A path starting with one separator goes back to
    // the server, so the base's share is lost as well.
    const Case cases[] = {
        {"\\\\srv\\share\\x", "C:\\a", "\\\\srv\\share\\x"},
        {"//srv/share/../..", "C:\\a", "\\\\srv"},
        {"\\x", "\\\\srv\\share\\a", "\\\\srv\\x"},
        {"y", "\\\\srv\\share\\", "\\\\srv\\share\\y"},
        {"..\\y", "C:\\a\\b", "C:\\a\\y"},
        {"\\\\\\x", "C:\\a", "<fail>"},  // a network root needs a server name
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        CAPTURE(c.base);
        CHECK(Full(c.path, c.base, true) == c.expected);
    }
}

TEST_CASE("MakeFullPath and the current folder") {
    SUBCASE("without a provider a null base fails") {
        SetCurrentFolderProvider(nullptr);
        CHECK(Full("x", nullptr) == "<fail>");
        CHECK(Full(nullptr, nullptr) == "<fail>");
        CHECK(Full("D:\\x", nullptr) == "D:\\x");  // needs no current folder
    }
    SUBCASE("with a provider") {
        CurrentFolder folder("C:\\work\\game");
        CHECK(Full("x", nullptr) == "C:\\work\\game\\x");
        CHECK(Full(nullptr, nullptr) == "C:\\work\\game");
        CHECK(Full("\\x", nullptr) == "C:\\x");
    }
    SUBCASE("a failing provider") {
        SetCurrentFolderProvider(FailingCurrentFolder);
        CHECK(Full("x", nullptr) == "<fail>");
        // Reset by hand, as no CurrentFolder object does it here.
        SetCurrentFolderProvider(nullptr);
    }
}

TEST_CASE("path outputs refuse what does not fit") {
    char out[8];
    // Seven characters and the terminator fill the buffer exactly, so a change to any byte shows
    // in the comparison.
    std::memcpy(out, "keep me", 8);
    CHECK(MakeFullPath("x", out, sizeof out, "C:\\abcd") == -1);  // "C:\abcd\x" needs 10
    CHECK(std::string(out) == "keep me");
    // "C:\abc\x" has 8 characters and needs 9 bytes with its terminator; one letter less in the
    // next call fits exactly.
    CHECK(MakeFullPath("x", out, sizeof out, "C:\\abc") == -1);
    CHECK(MakeFullPath("x", out, sizeof out, "C:\\ab") == 0);
    CHECK(std::string(out) == "C:\\ab\\x");
    // A file on another drive comes back as its full path, here 9 characters and a terminator for
    // 8 bytes.
    CHECK(MakeRelativePath("D:\\abcdef", "C:\\", out, sizeof out) == -1);
    CHECK(GetPathRoot("C:\\x", out, 2) == -1);
    CHECK(GetPathSegment("abcdefgh", out, sizeof out) == -1);
    CHECK(std::string(out) == "C:\\ab\\x");

    SUBCASE("output in the same buffer as the input") {
        // The input must be fully read before the output overwrites it: the result is longer than
        // the input, and "C:" lands where ".." stood.
        char buf[32] = "..\\y";
        CHECK(MakeFullPath(buf, buf, sizeof buf, "C:\\a\\b") == 0);
        CHECK(std::string(buf) == "C:\\a\\y");
    }
}

TEST_CASE("SplitDirAndFileName") {
    struct Case {
        const char* path;
        const char* name;
        const char* dir;
    };
    // The cut is at the last separator, and a drive's colon counts as one. That character goes to
    // neither output, so "C:b" gives "C" and "b", while "C:\b" keeps the colon in "C:".
    const Case cases[] = {
        {"C:\\a\\b.txt", "b.txt", "C:\\a"},
        {"b.txt", "b.txt", ""},
        {"C:b", "b", "C"},
        {"C:\\b", "b", "C:"},
        {"a/b\\c", "c", "a/b"},
        {"a\\", "", "a"},
        {"", "", ""},
        {"\x95\x5C.txt", "\x95\x5C.txt", ""},
        {"d\\\x95\x5C", "\x95\x5C", "d"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        char name[32], dir[32];
        REQUIRE(SplitDirAndFileName(c.path, name, sizeof name, dir, sizeof dir) == 0);
        CHECK(std::string(name) == c.name);
        CHECK(std::string(dir) == c.dir);
        REQUIRE(SplitDirAndFileName(c.path, name, sizeof name, nullptr, 0) == 0);
        CHECK(std::string(name) == c.name);
        REQUIRE(SplitDirAndFileName(c.path, nullptr, 0, dir, sizeof dir) == 0);
        CHECK(std::string(dir) == c.dir);
    }
    char name[4] = "old", dir[32] = "old";
    // The folder "C:\a" would fit its 32 bytes; "long.txt" needs 9 and has 4, so both sizes have
    // to be checked before the first write.
    CHECK(SplitDirAndFileName("C:\\a\\long.txt", name, sizeof name, dir, sizeof dir) == -1);
    CHECK(std::string(name) == "old");
    CHECK(std::string(dir) == "old");  // neither output written when one does not fit
}

TEST_CASE("GetPathRoot and GetPathSegment") {
    struct Case {
        const char* path;
        const char* expected;
    };
    // The root is the text up to the end of the first name, with leading separators kept and
    // turned into "\". It need not be a drive: "foo\bar" gives "foo".
    const Case roots[] = {
        {"C:\\a\\b", "C:"},
        {"\\\\srv\\share", "\\\\srv"},
        {"//srv/share", "\\\\srv"},
        {"/x/y", "\\x"},
        {"foo\\bar", "foo"},
        {"", ""},
    };
    for (const Case& c : roots) {
        CAPTURE(c.path);
        char out[32];
        CHECK(GetPathRoot(c.path, out, sizeof out) == static_cast<int>(std::strlen(c.expected)));
        CHECK(std::string(out) == c.expected);
    }
    const Case segments[] = {
        {"abc\\d", "abc"},
        {"abc/d", "abc"},
        {"\\x", ""},
        {"abc", "abc"},
        {"\x95\x5C\\d", "\x95\x5C"},
    };
    for (const Case& c : segments) {
        CAPTURE(c.path);
        char out[32];
        CHECK(GetPathSegment(c.path, out, sizeof out) == static_cast<int>(std::strlen(c.expected)));
        CHECK(std::string(out) == c.expected);
    }
}

TEST_CASE("the double-byte rule of the path routines follows the code-page mode") {
    // 0xA0 is a single byte in Shift-JIS but leads a character in code page 949.
    char out[32];
    // In Shift-JIS the "\" after 0xA0 is a separator, which leaves one byte. In code page 949 the
    // two bytes form one character, and with "x" the segment is 3 bytes.
    CHECK(GetPathSegment("\xA0\\x", out, sizeof out) == 1);
    SetCodePageMode(kCodePageKorean);
    CHECK(GetPathSegment("\xA0\\x", out, sizeof out) == 3);
    // One segment here, two under Shift-JIS below, but joining them to the base gives the same
    // bytes.
    CHECK(Full("\xA0\\x", "C:\\a") == "C:\\a\\\xA0\\x");
    // The mode is kept between calls, so it must be put back for the tests that follow.
    SetCodePageMode(kCodePageShiftJis);
    CHECK(Full("\xA0\\x", "C:\\a") == "C:\\a\\\xA0\\x");
}

TEST_CASE("MakeRelativePath") {
    // Completes relative files and null or relative bases; both sides are made full before they
    // are compared.
    CurrentFolder folder("C:\\work\\game");
    struct Case {
        const char* file;
        const char* base;
        const char* expected;
    };
    // The shared leading segments are dropped, each base segment left becomes "..", and the rest
    // of the file follows. "C:\a\x\f.txt" from "C:\a\b\c" shares "C:\a", goes up twice for b and
    // c, then adds "x\f.txt". The file's last segment is not matched with the base, so "C:\a\b"
    // from itself is "..\b" and not empty.
    const Case cases[] = {
        {"C:\\a\\b\\f.txt", "C:\\a\\b", "f.txt"},
        {"C:\\a\\b\\c\\d\\f.txt", "C:\\a\\b", "c\\d\\f.txt"},
        {"C:\\a\\f.txt", "C:\\a\\b", "..\\f.txt"},  // straight in the parent: no empty segment
        {"C:\\f.txt", "C:\\a\\b", "..\\..\\f.txt"},
        {"C:\\a\\x\\f.txt", "C:\\a\\b\\c", "..\\..\\x\\f.txt"},
        {"D:\\a\\f.txt", "C:\\a", "D:\\a\\f.txt"},  // another drive
        {"C:\\a\\b", "C:\\a\\b", "..\\b"},
        {"C:\\a\\b\\f.txt", "C:\\a\\b\\", "f.txt"},
        {"C:/a/b/f.txt", "C:\\a\\b", "f.txt"},
        {"C:\\ab\\f", "C:\\a", "..\\ab\\f"},  // whole segments only
        {"C:\\A\\f", "C:\\a", "..\\A\\f"},    // compared byte for byte
        {"C:\\\x95\x5C\\f", "C:\\\x95\x5C", "f"},
        {"C:\\\x95\x5C\\f", "C:\\\x95", "..\\\x95\x5C\\f"},
        {"C:\\a\\b:c", "C:\\a", ".\\b:c"},  // would read back as drive "b:"
        {"C:\\f.txt", "C:\\", "f.txt"},
        {"sub\\f.txt", nullptr, "sub\\f.txt"},
        {"..\\f.txt", nullptr, "..\\f.txt"},
        {"sub\\f.txt", "C:\\work", "game\\sub\\f.txt"},
        {"C:\\work\\f.txt", "sub", "..\\..\\f.txt"},  // the base is made full too
        {"C:", "C:\\a", "C:"},
        {"a\\\\f", "C:\\a", "<fail>"},
        {"f", "C:\\a\\\\b", "<fail>"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.file);
        CAPTURE(c.base ? c.base : "(null)");
        const std::string relative = Relative(c.file, c.base);
        CHECK(relative == c.expected);
        if (relative == "<fail>") continue;
        // It resolves back to the same file from the same base.
        const std::string fullBase = Full(c.base, nullptr);
        CHECK(Full(relative.c_str(), fullBase.c_str()) == Full(c.file, nullptr));
    }
}

TEST_CASE("MakeRelativePath round-trips through MakeFullPath") {
    CurrentFolder folder("C:\\cur\\dir");
    // Every pair of paths built from a few names, depths 0 to 3, on two drives.
    const char* names[] = {"a", "b", "ab", "\x95\x5C", ".", ".."};
    std::vector<std::string> paths;
    for (const char* drive : {"C:", "D:", ""}) {
        // The drive alone is only a starting point and is not stored. Under the empty drive,
        // p.empty() keeps the first name free of a leading "\", which would make the path start at
        // the root.
        std::vector<std::string> level = {drive};
        for (int depth = 0; depth < 3; ++depth) {
            std::vector<std::string> next;
            for (const std::string& p : level) {
                for (const char* n : names) next.push_back(p.empty() ? std::string(n) : p + "\\" + n);
            }
            paths.insert(paths.end(), next.begin(), next.end());
            level = next;
        }
    }
    int checked = 0;
    // The strides thin 774 paths to 258 files by 111 bases. The last name repeats every 6 paths,
    // so a stride of 3 gives files ending only in "a" or "\x95\x5C", never in "." or "..", while 7
    // shares no factor with 6 and brings bases with all six endings.
    for (std::size_t i = 0; i < paths.size(); i += 3) {
        for (std::size_t j = 0; j < paths.size(); j += 7) {
            const std::string& file = paths[i];
            const std::string& base = paths[j];
            const std::string relative = Relative(file.c_str(), base.c_str());
            CAPTURE(file);
            CAPTURE(base);
            CAPTURE(relative);
            REQUIRE(relative != "<fail>");
            const std::string fullBase = Full(base.c_str(), nullptr);
            // An empty segment in the relative path would make this fail.
            REQUIRE(Full(relative.c_str(), fullBase.c_str()) == Full(file.c_str(), nullptr));
            ++checked;
        }
    }
    // Guards against a change to the lists or strides that leaves the loops with few pairs; they
    // now make 28638.
    CHECK(checked > 1000);
}
