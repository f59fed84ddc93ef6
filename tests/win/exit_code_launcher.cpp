// exit_code_launcher.cpp - runs a Windows test program and reports its Windows exit code.
//
//   exit_code_launcher.exe PROGRAM [ARGS...]   (PUSHER_EXIT_CODE_FILE names the report file)
//
// On a loaded machine, or under an emulator, the host side of a Windows process can take
// longer to go than the 1 s wineserver allows after the process has ended, and is then
// killed: the exit status its parent sees is that signal, not the program's code. The code Windows recorded is exact,
// and is what this launcher writes, crash codes included, before it returns it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The command line after this program's own name (quoted or not).
const wchar_t* ArgumentsAfterProgram(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

}  // namespace

int main() {
    const wchar_t* arguments = ArgumentsAfterProgram(GetCommandLineW());
    if (!*arguments) {
        std::fprintf(stderr, "exit_code_launcher: no program to run\n");
        return 2;
    }
    static wchar_t commandLine[32768];
    wcsncpy(commandLine, arguments, 32767);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "exit_code_launcher: cannot start the program (error %lu)\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (const char* report = std::getenv("PUSHER_EXIT_CODE_FILE")) {
        if (FILE* file = std::fopen(report, "w")) {
            std::fprintf(file, "%lu\n", static_cast<unsigned long>(code));
            std::fclose(file);
        }
    }
    return static_cast<int>(code);
}
