// MakeTempFile: a new, empty, writable file in the temporary folder, or null.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "engine/core/log.h"
#include "engine/file/file_access.h"
#include "engine/file/plain_file.h"

using namespace pusher_engine;

namespace {

std::string ReadLog() {
    std::string text;
    HANDLE f = CreateFileA("Log.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD n;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(f);
    return text;
}

}  // namespace

TEST_CASE("MakeTempFile makes a new empty file for writing") {
    char name[kFilePathMax] = {};
    void* file = MakeTempFile(name);
    REQUIRE(file != nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);

    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string full = name;
    CHECK(full.rfind(folder, 0) == 0);                                  // in the temporary folder
    CHECK(full.find("tmp", std::strlen(folder)) != std::string::npos);  // with the "tmp" prefix

    DWORD written = 0;
    CHECK(WriteFile(static_cast<HANDLE>(file), "movie", 5, &written, nullptr));
    CHECK(written == 5);
    // Not shared: nobody else can open it while it is being written.
    HANDLE other = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(other == INVALID_HANDLE_VALUE);
    CloseHandle(static_cast<HANDLE>(file));

    HANDLE back = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(back != INVALID_HANDLE_VALUE);
    CHECK(GetFileSize(back, nullptr) == 5);
    CloseHandle(back);
    CHECK(DeleteFileA(name));

    // Without a name buffer, and twice in a row: two different files.
    void* one = MakeTempFile(nullptr);
    char second[kFilePathMax];
    void* two = MakeTempFile(second);
    REQUIRE(one != nullptr);
    REQUIRE(two != nullptr);
    char first[MAX_PATH + 8] = {};
    CHECK(GetFinalPathNameByHandleA(static_cast<HANDLE>(one), first, sizeof first, 0) > 0);
    CHECK(std::string(first).find(second) == std::string::npos);
    CloseHandle(static_cast<HANDLE>(one));
    CloseHandle(static_cast<HANDLE>(two));
    CHECK(DeleteFileA(first));
    CHECK(DeleteFileA(second));
}

TEST_CASE("MakeTempFile fails one way: null, and the name buffer untouched") {
    // A temporary folder that does not exist: no unique name can be made in it.
    char tmp[MAX_PATH] = {}, temp[MAX_PATH] = {};
    const bool hadTmp = GetEnvironmentVariableA("TMP", tmp, sizeof tmp) > 0;
    const bool hadTemp = GetEnvironmentVariableA("TEMP", temp, sizeof temp) > 0;
    SetEnvironmentVariableA("TMP", "C:\\no such folder\\really not\\");
    SetEnvironmentVariableA("TEMP", "C:\\no such folder\\really not\\");
    char name[kFilePathMax] = "untouched";
    void* file = MakeTempFile(name);
    SetEnvironmentVariableA("TMP", hadTmp ? tmp : nullptr);
    SetEnvironmentVariableA("TEMP", hadTemp ? temp : nullptr);
    CHECK(file == nullptr);
    CHECK(std::string(name) == "untouched");
    if (file && file != INVALID_HANDLE_VALUE) CloseHandle(static_cast<HANDLE>(file));
}

TEST_CASE("the read thread opens its file unshared") {
    HANDLE make = CreateFileA("held.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(make != INVALID_HANDLE_VALUE);
    DWORD written;
    WriteFile(make, "0123456789", 10, &written, nullptr);
    CloseHandle(make);
    HANDLE held = CreateFileA("held.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    SetLogFolder(".");
    OpenLogFile();
    // The size is taken with a shared open; the thread's own open fails while another
    // handle is open, and the open gives 0 once the thread has ended.
    CHECK(PlainFileOpen("held.bin", 1, 0, 0) == 0);
    CloseHandle(held);
    std::string log = ReadLog();
    CHECK(log.find("ファイルのオープンに失敗しました") != std::string::npos);
    FileAccessHandle f = PlainFileOpen("held.bin", 1, 0, 0);
    CHECK(f != 0);
    PlainFileClose(f);
    SetLogFolder("");
}
