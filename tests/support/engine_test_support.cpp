// engine_test_support.cpp - see engine_test_support.h.
#include "support/engine_test_support.h"
#include "support/test_process.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#endif

// Reads and searches text for the tests and, on Windows, runs the test program again as a child
// process. StartTestChild passes the role through PUSHER_CHILD, which TestChildRole reads, and
// WaitTestChild collects the exit code and closes the handle, so a handle may be waited on just
// once. On other platforms the child functions only report failure.
std::string ReadFileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

long FindInOrder(const std::string& text, const std::vector<std::string>& pieces, int* missing) {
    size_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        size_t found = text.find(pieces[i], at);
        if (found == std::string::npos) {
            if (missing) *missing = static_cast<int>(i);
            return -1;
        }
        // The next search starts past this piece, so pieces cannot overlap: "ab" then "b" is not
        // found in "ab".
        at = found + pieces[i].size();
    }
    return static_cast<long>(at);
}

std::string TestChildRole() {
    const char* role = std::getenv("PUSHER_CHILD");
    return role ? role : "";
}

#if defined(_WIN32)

intptr_t StartTestChild(const std::string& testCase, const std::string& folder, const std::string& role) {
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string line = std::string("\"") + program + "\" --no-skip --no-version --test-case=\"" + testCase + "\"";
    // Set in this process around the start only, then removed, so the parent's own role reads as
    // empty again.
    SetEnvironmentVariableA("PUSHER_CHILD", role.c_str());
    PROCESS_INFORMATION process{};
    const bool started = StartTestProcess(program, line.data(), folder.c_str(), &process);
    SetEnvironmentVariableA("PUSHER_CHILD", nullptr);
    if (!started) return 0;
    CloseHandle(process.hThread);
    return reinterpret_cast<intptr_t>(process.hProcess);
}

long WaitTestChild(intptr_t handle, int timeoutMs) {
    HANDLE process = reinterpret_cast<HANDLE>(handle);
    // A failed start gives 0, which ends up here as -2; RunTestChild can thus chain the two calls
    // unchecked.
    if (!process) return -2;
    DWORD code = 0;
    long result = -2;
    if (WaitForSingleObject(process, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) {
        // Codes with the top bit set come out negative: 0xC0000005 is returned as -1073741819.
        result = static_cast<long>(static_cast<int32_t>(code));
    } else {
        TerminateProcess(process, 0x7E57);
    }
    CloseHandle(process);
    return result;
}

long RunTestChild(const std::string& testCase, const std::string& folder, const std::string& role, int timeoutMs) {
    return WaitTestChild(StartTestChild(testCase, folder, role), timeoutMs);
}

#else

intptr_t StartTestChild(const std::string&, const std::string&, const std::string&) { return 0; }
long WaitTestChild(intptr_t, int) { return -2; }
long RunTestChild(const std::string&, const std::string&, const std::string&, int) { return -2; }

#endif
