// A save into a folder the game may not write to, on Windows files: the old
// "SaveData.dat" must survive and no temporary file may be left.
//
// The tests run under Wine, which maps folders onto the host's file system:
// the folder is made read-only there (its mode, and for a superuser, whom the
// mode does not stop, the immutable attribute) with the host's own tools.
#include <doctest/doctest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "game/rules/game_state.h"
#include "game/rules/state_file.h"
#include "support/test_process.h"
#include "support/whole_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool CanCreateFileIn(const std::string& folder) {
    const std::string probe = folder + "\\probe.tmp";
    HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    DeleteFileA(probe.c_str());
    return true;
}

// The host's path of a Windows path, through Wine's own conversion.
std::string HostPath(const std::string& path) {
    using Convert = char*(CDECL*)(const WCHAR*);
    auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) return {};
    WCHAR wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) == 0) return {};
    char* host = convert(wide);
    if (!host) return {};
    std::string result = host;
    HeapFree(GetProcessHeap(), 0, host);
    return result;
}

// Runs a host shell command and waits for it. Wine starts host programs given
// by their host path but hands back no process to wait on: the command
// touches a marker file when it is done.
bool RunHostCommand(const std::string& command, const std::string& markerFolder) {
    const std::string marker = markerFolder + "\\host_done.tmp";
    DeleteFileA(marker.c_str());
    std::string line = "/bin/sh -c \"" + command + "; touch " + HostPath(markerFolder) + "/host_done.tmp\"";
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    PROCESS_INFORMATION process{};
    if (!StartTestProcess(nullptr, buffer.data(), nullptr, &process)) return false;
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    for (int waited = 0; waited < 20000; waited += 20) {
        if (GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileA(marker.c_str());
            return true;
        }
        Sleep(20);
    }
    return false;
}

// A folder beside the current one that can be made read-only on the host.
class ReadOnlyFolder {
public:
    ReadOnlyFolder(std::string parent, const char* name)
        : parent_(std::move(parent)), path_(parent_ + "\\" + name), host_(HostPath(path_)) {
        MakeWritable();  // after a run that stopped half-way
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~ReadOnlyFolder() {
        MakeWritable();
        for (const char* name : {kStateFileName, kStateTempFileName, "probe.tmp"}) {
            DeleteFileA((path_ + "\\" + name).c_str());
        }
        RemoveDirectoryA(path_.c_str());
    }

    const std::string& path() const { return path_; }
    const std::string& host() const { return host_; }

    // Its mode, and the immutable attribute for a superuser, whom the mode does not stop.
    bool MakeReadOnly() {
        return RunHostCommand("chmod 555 " + host_ + "; chattr +i " + host_ + " 2>/dev/null", parent_) &&
               !CanCreateFileIn(path_);
    }

private:
    void MakeWritable() {
        if (host_.empty() || GetFileAttributesA(path_.c_str()) == INVALID_FILE_ATTRIBUTES) return;
        RunHostCommand("chattr -i " + host_ + " 2>/dev/null; chmod 755 " + host_, parent_);
    }

    std::string parent_;
    std::string path_;
    std::string host_;
};

// Goes back to the folder it was made in.
class FolderGuard {
public:
    explicit FolderGuard(std::string folder) : folder_(std::move(folder)) {}
    ~FolderGuard() { SetCurrentDirectoryA(folder_.c_str()); }

private:
    std::string folder_;
};

std::string CurrentFolder() {
    char buffer[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
    REQUIRE((length > 0 && length < MAX_PATH));
    return std::string(buffer, length);
}

}  // namespace

TEST_CASE("a save into a read-only folder keeps the old file") {
    const std::string home = CurrentFolder();
    ReadOnlyFolder folder(home, "readonly");
    REQUIRE_MESSAGE(!folder.host().empty(), "no host path: these tests run under Wine");
    REQUIRE(folder.host().find(' ') == std::string::npos);

    // The old file, written by a save.
    FolderGuard back(home);
    REQUIRE(SetCurrentDirectoryA(folder.path().c_str()));
    auto old = std::make_unique<GameStateBlock>();
    old->coinStock = 4321;
    old->spare40472[5] = 0xA5;
    REQUIRE(SaveGameState(*old, GetStdioStateFileSystem()) == StateSaveResult::Saved);
    const Bytes oldBytes = ReadFileBytes(kStateFileName);
    REQUIRE(oldBytes.size() == kGameStateSize);

    REQUIRE_MESSAGE(folder.MakeReadOnly(), "the folder could not be made read-only on this host");
    auto state = std::make_unique<GameStateBlock>();
    state->coinStock = 99;
    CHECK(SaveGameState(*state, GetStdioStateFileSystem()) == StateSaveResult::CreateFailed);
    CHECK(ReadFileBytes(kStateFileName) == oldBytes);
    CHECK(GetFileAttributesA(kStateTempFileName) == INVALID_FILE_ATTRIBUTES);

    auto loaded = std::make_unique<GameStateBlock>();
    CHECK(LoadGameState(*loaded, GetStdioStateFileSystem()).source == StateSource::SaveFile);
    CHECK(loaded->coinStock == 4321);
    CHECK(loaded->spare40472[5] == 0xA5);
}
