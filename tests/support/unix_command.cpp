// unix_command.cpp - Linux commands from Wine (see unix_command.h).
#include "support/unix_command.h"
#include "support/test_process.h"

#if defined(_WIN32)

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

using UnixNameFunction = char* (*)(const WCHAR* dosName);

// Null means kernel32 lacks the Wine export; RunningUnderWine and UnixPathOf both rest on that one
// test.
UnixNameFunction UnixNameLookup() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return nullptr;
    FARPROC address = GetProcAddress(kernel, "wine_get_unix_file_name");
    UnixNameFunction function = nullptr;
    static_assert(sizeof function == sizeof address);
    // Copying the bytes avoids a cast between unrelated function pointer types; the assertion
    // above keeps the sizes equal.
    std::memcpy(&function, &address, sizeof function);
    return function;
}

// The Unix path of a Windows path, or "" outside Wine.
std::string UnixPathOf(const std::string& windowsPath) {
    UnixNameFunction lookup = UnixNameLookup();
    if (!lookup) return "";
    wchar_t wide[MAX_PATH];
    // Length -1 converts the terminating null too; a path that does not fit in MAX_PATH gives 0
    // and so an empty result.
    if (!MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH)) return "";
    char* unixName = lookup(wide);
    if (!unixName) return "";
    std::string result = unixName;
    // The name lives on the process heap, so it is copied first and then freed here.
    HeapFree(GetProcessHeap(), 0, unixName);
    return result;
}

// Quotes an argument for the Windows command-line rules Wine applies.
std::string QuoteArgument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        // For example, a"b becomes "a\"b", which stays one argument.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

bool RunningUnderWine() { return UnixNameLookup() != nullptr; }

int RunUnixCommand(const std::string& command, int timeoutMs) {
    static int serial = 0;
    char name[MAX_PATH];
    char folder[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, folder);
    // The process id separates test programs sharing a folder, the serial separates calls within
    // one.
    std::snprintf(name, sizeof name, "%s\\unix_status_%lu_%d.txt", folder, GetCurrentProcessId(), ++serial);
    std::string statusPath = UnixPathOf(name);
    if (statusPath.empty()) return -1;
    // A file left by an earlier process with the same id would be taken for this command's status.
    DeleteFileA(name);

    // The subshell keeps an "exit 3" in the command from skipping the echo, which then writes 3.
    // Renaming the finished .part file means the poll cannot open a half-written status.
    std::string script = "( " + command + " ) >/dev/null 2>&1; echo $? > '" + statusPath + ".part' && mv '" +
                         statusPath + ".part' '" + statusPath + "'";
    std::string line = "/bin/sh -c " + QuoteArgument(script);
    PROCESS_INFORMATION process{};
    if (!StartTestProcess(nullptr, line.data(), nullptr, &process)) return -1;
    // A successful start can still leave these handles null.
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);

    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    for (DWORD start = GetTickCount(); GetTickCount() - start < static_cast<DWORD>(timeoutMs); Sleep(5)) {
        std::ifstream status(name);
        int code = -1;
        if (status >> code) {
            // Windows can refuse to delete a file that is still open.
            status.close();
            DeleteFileA(name);
            return code;
        }
    }
    // Running out of time ends only the wait; the command itself is not stopped.
    return -1;
}

unsigned long X11WindowOf(intptr_t window) {
    // The property's value is itself the id, not a pointer to it; a missing property reads as
    // null, hence 0.
    return static_cast<unsigned long>(
        reinterpret_cast<uintptr_t>(GetPropA(reinterpret_cast<HWND>(window), "__wine_x11_whole_window")));
}

bool FocusWindowForKeys(intptr_t window) {
    unsigned long id = X11WindowOf(window);
    if (id == 0) return false;
    // A timeout or failed start gives -1, so it counts as false just like a nonzero exit status.
    return RunUnixCommand("xdotool windowfocus --sync " + std::to_string(id)) == 0;
}

#else

// Outside Windows each function reports the same result as a failure or absence of Wine, so
// callers still link.
bool RunningUnderWine() { return false; }
int RunUnixCommand(const std::string&, int) { return -1; }
unsigned long X11WindowOf(intptr_t) { return 0; }
bool FocusWindowForKeys(intptr_t) { return false; }

#endif
