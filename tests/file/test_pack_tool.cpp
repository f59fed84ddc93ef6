// The pack tool: a folder packed, listed and extracted comes back byte for byte, and the
// engine reads the archive in place of the folder.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/file/archive_access.h"
#include "engine/file/file_access.h"
#include "engine/file/file_system.h"
#include "support/file_fixtures.h"

#ifdef _WIN32
#include <direct.h>
#define MakeFolder(path) _mkdir(path)
// Relative to the working directory, so the tests must start two folders below the tool. The
// backslashes suit the Windows command interpreter that std::system hands the command to.
const char* const kTool = "..\\..\\pack.exe";
#else
#include <sys/stat.h>
using namespace pusher_engine;

#define MakeFolder(path) mkdir(path, 0755)
const char* const kTool = "../../pack";
#endif

using namespace fixtures;

namespace {

// Returns what std::system gives, which is not the plain exit code on every platform, so callers
// only compare it with 0.
int Run(const std::string& arguments) {
    // Both output streams go to one file, overwritten on each run, so the tool's messages can be
    // shown in the test report.
    std::string command = std::string(kTool) + " " + arguments + " > tool_output.txt 2>&1";
    int result = std::system(command.c_str());
    std::string output;
    for (uint8_t b : ReadFileBytes("tool_output.txt")) output += char(b);
    MESSAGE("pack " << arguments << ": " << output);
    return result;
}

struct Tree {
    std::vector<std::pair<std::string, Bytes>> files;
};

const Tree& Sample() {
    static const Tree tree{{
        {"root.txt", ToBytes("at the root")},
        {"data/model.bin", Compressible(100000)},
        {"data/noise.bin", Noise(20000)},
        {"data/empty.bin", {}},
        {"data/deeper/Mixed Case.TXT", ToBytes("mixed")},
        {"sounds/se.wav", Noise(5000, 3)},
        // A Shift-JIS name whose second byte is "\".
        {"sounds/\x95\x5C.txt", ToBytes("hyou")},
    }};
    return tree;
}

// Parents come before children because MakeFolder creates one level only. Its result is ignored: a
// folder left by an earlier run is fine, and if one that should hold files is missing, the REQUIRE
// on those files fails.
void WriteTree(const std::string& root, const Tree& tree) {
    MakeFolder(root.c_str());
    for (const char* folder : {"/data", "/data/deeper", "/sounds", "/nothing_inside"}) MakeFolder((root + folder).c_str());
    for (const auto& [path, data] : tree.files) REQUIRE(WriteFileBytes(root + "/" + path, data));
}

}  // namespace

TEST_CASE("the pack tool round-trips a folder") {
    FILE* probe = std::fopen(kTool, "rb");
    REQUIRE_MESSAGE(probe != nullptr, "the pack tool is built beside the tests");
    std::fclose(probe);

    WriteTree("assets", Sample());
    // The leading space separates each option from the archive name it is appended to. All four
    // passes reuse assets.pack and unpacked.
    for (const char* options : {"", " --store", " --level 9", " --version 1"}) {
        CAPTURE(options);
        REQUIRE(Run(std::string("create assets assets.pack") + options) == 0);
        CHECK(Run("list assets.pack") == 0);
        REQUIRE(Run("extract assets.pack unpacked") == 0);
        for (const auto& [path, data] : Sample().files) {
            CAPTURE(path);
            CHECK(ReadFileBytes("unpacked/" + path) == data);
        }
        OsFindData found;
        OsSearch* search = OsFindFirst("unpacked/nothing_inside", &found);  // empty folders come back too
        REQUIRE(search != nullptr);
        CHECK((found.attributes & 0x10) != 0);
        OsFindClose(search);

        // The engine reads the archive in place of the folder.
        StoreArchiveExtension("pack");
        SetFileAccessTable(nullptr);
        // Case and separators differ from the packed "data/deeper/Mixed Case.TXT", so the lookup
        // has to ignore both.
        FileAccessHandle h = FileAccessOpen("assets\\data\\deeper\\mixed case.txt", 0, 1, 0);
        REQUIRE(h);
        char buffer[16] = {};
        CHECK(FileAccessRead(buffer, 1, sizeof buffer, h) == 5);
        CHECK(std::string(buffer) == "mixed");
        FileAccessClose(h);
        h = FileAccessOpen("assets\\SOUNDS\\\x95\x5C.TXT", 0, 1, 0);
        REQUIRE(h);
        CHECK(FileAccessRead(buffer, 1, sizeof buffer, h) == 4);
        // The buffer still ends with the last letter of "mixed" and reads "hyoud", so the length
        // is given.
        CHECK(std::string(buffer, 4) == "hyou");
        FileAccessClose(h);
        // Closed before the next pass, which writes assets.pack again.
        CloseAllArchives();
        StoreArchiveExtension(nullptr);
    }
    CHECK(Run("create not_there not_there.pack") != 0);  // no folder is not an empty folder
    CHECK(ReadFileBytes("not_there.pack").empty());
    CHECK(Run("list not_there.pack") != 0);
    CHECK(Run("extract assets/root.txt out") != 0);  // not an archive
    CHECK(Run("frobnicate") != 0);
}
