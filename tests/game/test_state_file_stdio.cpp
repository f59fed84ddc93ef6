// The state file on real files: save and load through the C library, a save
// replacing an older file, and (natively) the faults a real disk gives: a
// folder the game may not write to and a file-size limit that cuts a write
// short. In every failure the old file must survive unchanged.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/rules/game_state.h"
#include "game/rules/state_file.h"
#include "support/whole_files.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

bool Exists(const std::string& name) {
    if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
        std::fclose(f);
        return true;
    }
    return false;
}

void WriteFile(const std::string& name, const Bytes& bytes) {
    REQUIRE(WriteFileBytes(name, bytes.data(), bytes.size()));
}

std::unique_ptr<GameStateBlock> FilledState(uint8_t seed) {
    auto state = std::make_unique<GameStateBlock>();
    auto* bytes = reinterpret_cast<uint8_t*>(state.get());
    for (std::size_t i = 0; i < sizeof *state; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
    ResetOutOfRangeValues(*state);
    return state;
}

Bytes BytesOf(const GameStateBlock& state) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&state);
    return Bytes(bytes, bytes + sizeof state);
}

void RemoveStateFiles() {
    std::remove(kStateFileName);
    std::remove(kStateTempFileName);
    std::remove(kDefaultStateFileName);
    std::remove("SaveData.dat.bad1");
    std::remove("SaveData.dat.bad2");
}

}  // namespace

TEST_CASE("a saved state loads back bit for bit, and a later save replaces it") {
    RemoveStateFiles();
    StateFileSystem& files = GetStdioStateFileSystem();
    auto first = FilledState(1);
    REQUIRE(SaveGameState(*first, files) == StateSaveResult::Saved);
    CHECK(ReadFileBytes(kStateFileName) == BytesOf(*first));
    CHECK_FALSE(Exists(kStateTempFileName));

    auto loaded = std::make_unique<GameStateBlock>();
    const StateLoadResult result = LoadGameState(*loaded, files);
    CHECK(result.source == StateSource::SaveFile);
    CHECK(result.bytesRead == kGameStateSize);
    CHECK(BytesOf(*loaded) == BytesOf(*first));

    auto second = FilledState(2);
    REQUIRE(SaveGameState(*second, files) == StateSaveResult::Saved);
    CHECK(ReadFileBytes(kStateFileName) == BytesOf(*second));
    CHECK_FALSE(Exists(kStateTempFileName));
    RemoveStateFiles();
}

TEST_CASE("real files: Program.dat stands in while SaveData.dat is missing; a short file is taken") {
    RemoveStateFiles();
    StateFileSystem& files = GetStdioStateFileSystem();
    auto program = FilledState(3);
    WriteFile(kDefaultStateFileName, BytesOf(*program));
    auto loaded = std::make_unique<GameStateBlock>();
    CHECK(LoadGameState(*loaded, files).source == StateSource::DefaultFile);
    CHECK(BytesOf(*loaded) == BytesOf(*program));

    WriteFile(kStateFileName, Bytes(10, 0x7F));
    const StateLoadResult result = LoadGameState(*loaded, files);
    CHECK(result.source == StateSource::SaveFile);
    CHECK(result.bytesRead == 10);
    // The pusher's x and angle (bytes 0 to 7) read as 3.4e38, out of range: reset to 0.
    Bytes expected(kGameStateSize, 0);
    std::memset(expected.data() + 8, 0x7F, 2);
    CHECK(BytesOf(*loaded) == expected);
    CHECK(result.valuesReset == 2);
    // Kept aside, byte for byte, and a second damaged file beside it under the next name.
    CHECK(std::string(result.keptAsideAs) == "SaveData.dat.bad1");
    CHECK_FALSE(Exists(kStateFileName));
    CHECK(ReadFileBytes("SaveData.dat.bad1") == Bytes(10, 0x7F));
    WriteFile(kStateFileName, Bytes(3, 0x01));
    CHECK(std::string(LoadGameState(*loaded, files).keptAsideAs) == "SaveData.dat.bad2");
    CHECK(ReadFileBytes("SaveData.dat.bad1") == Bytes(10, 0x7F));
    CHECK(ReadFileBytes("SaveData.dat.bad2") == Bytes(3, 0x01));
    RemoveStateFiles();
}

#if !defined(_WIN32)

namespace {

// Runs a save in a child process with limits the parent should not carry,
// and returns the save's result (or -1 when the child did not end normally).
template <typename Prepare>
int SaveInChild(const char* folder, const GameStateBlock& state, Prepare prepare) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder) != 0) _exit(100);
        if (!prepare()) _exit(101);
        _exit(static_cast<int>(SaveGameState(state, GetStdioStateFileSystem())));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string MakeFolder() {
    char name[] = "/tmp/state_file_test_XXXXXX";
    REQUIRE(mkdtemp(name) != nullptr);
    return name;
}

void RemoveFolder(const std::string& folder) {
    chmod(folder.c_str(), 0755);
    for (const char* name : {kStateFileName, kStateTempFileName}) std::remove((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

}  // namespace

TEST_CASE("a save into a read-only folder keeps the old file") {
    const std::string folder = MakeFolder();
    const Bytes old(kGameStateSize, 0x5C);
    WriteFile(folder + "/" + kStateFileName, old);
    REQUIRE(chmod(folder.c_str(), 0555) == 0);
    auto state = FilledState(4);
    // The superuser writes anywhere, so a superuser's run saves as nobody.
    const int result = SaveInChild(folder.c_str(), *state, [] {
        if (geteuid() != 0) return true;
        return setgid(65534) == 0 && setuid(65534) == 0;
    });
    CHECK(result == static_cast<int>(StateSaveResult::CreateFailed));
    CHECK(ReadFileBytes(folder + "/" + kStateFileName) == old);
    CHECK_FALSE(Exists(folder + "/" + kStateTempFileName));
    RemoveFolder(folder);
}

TEST_CASE("a save cut short by the disk keeps the old file and removes the partial one") {
    const std::string folder = MakeFolder();
    const Bytes old(kGameStateSize, 0x6D);
    WriteFile(folder + "/" + kStateFileName, old);
    auto state = FilledState(5);
    // A file-size limit makes the write fail after 1000 bytes, as a full disk would.
    const int result = SaveInChild(folder.c_str(), *state, [] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    });
    CHECK((result == static_cast<int>(StateSaveResult::WriteFailed) ||
           result == static_cast<int>(StateSaveResult::CloseFailed)));
    CHECK(ReadFileBytes(folder + "/" + kStateFileName) == old);
    CHECK_FALSE(Exists(folder + "/" + kStateTempFileName));
    RemoveFolder(folder);
}

#endif
