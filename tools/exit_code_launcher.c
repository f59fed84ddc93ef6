/* exit_code_launcher.c - runs a Windows program and reports its Windows exit code.
 *
 *   exit_code_launcher.exe PROGRAM [ARGS...]   (PUSHER_EXIT_CODE_FILE names the report file)
 *
 * On a loaded machine, or under an emulator, the host side of a Windows process can take
 * longer to go than the 1 s wineserver allows after the process has ended, and is then
 * killed: the exit status its parent sees is that signal, not the program's code. The code
 * Windows recorded is exact, crash codes included, and is what this launcher writes before it
 * returns it. tools/wine-run.sh builds it (once for each compiler and source) and starts every
 * program through it. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

/* The command line after this program's own name (quoted or not). */
static const wchar_t* arguments_after_program(const wchar_t* line) {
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

int main(void) {
    const wchar_t* arguments = arguments_after_program(GetCommandLineW());
    if (!*arguments) {
        fprintf(stderr, "exit_code_launcher: no program to run\n");
        return 2;
    }
    static wchar_t command_line[32768];
    wcsncpy(command_line, arguments, 32767);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    /* Wine's start of a process fails now and then with an internal error on a loaded machine
     * (the new host process gone before it reported in): nothing of the program ran, so it is
     * started again, three times at most. Any other error is the program's (a missing or
     * damaged file) and is reported at once. */
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(NULL, command_line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) break;
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
            fprintf(stderr, "exit_code_launcher: cannot start the program (error %lu)\n", error);
            return 2;
        }
        fprintf(stderr, "exit_code_launcher: the program's start failed with an internal error; starting it again\n");
        Sleep(1000);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const char* report = getenv("PUSHER_EXIT_CODE_FILE");
    if (report) {
        FILE* file = fopen(report, "w");
        if (file) {
            fprintf(file, "%lu\n", (unsigned long)code);
            fclose(file);
        }
    }
    return (int)code;
}
