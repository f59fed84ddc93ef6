// doctest_main.cpp - the one main() of every test program.
//
// Tests write files (the log, archives, fixtures) into their current folder. So that a
// test started by hand writes nothing into the repository, main first moves into the
// program's own scratch folder, "testrun/<program>" beside the program: the folder ctest
// runs it in.
//
// Run under tools/wine-run.sh with PUSHER_END_MARKER_FILE set, main writes "ended <code>" there
// once the test runner has printed its summary: a test whose process is killed partway
// writes none and fails, although Wine records exit code 0 for a process whose host vanished.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

std::filesystem::path ProgramPath() {
#ifdef _WIN32
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    return n > 0 && n < sizeof buffer / sizeof buffer[0] ? std::filesystem::path(std::wstring(buffer, n))
                                                         : std::filesystem::path();
#else
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
#endif
}

void EnterScratchFolder() {
    const std::filesystem::path program = ProgramPath();
    if (program.empty()) return;
    const std::filesystem::path scratch = program.parent_path() / "testrun" / program.stem();
    std::error_code error;
    std::filesystem::create_directories(scratch, error);
    if (error) return;
    // A child the test starts in a folder of the scratch folder stays where it was put.
    const std::filesystem::path here = std::filesystem::weakly_canonical(std::filesystem::current_path(error), error);
    const std::filesystem::path base = std::filesystem::weakly_canonical(scratch, error);
    if (error) return;
    const auto [baseEnd, hereAt] = std::mismatch(base.begin(), base.end(), here.begin(), here.end());
    if (baseEnd != base.end()) std::filesystem::current_path(scratch, error);
}

// The marker's file, taken out of the environment so that a program the test starts does not
// write it for the test.
std::string TakeEndMarkerFile() {
    const char* file = std::getenv("PUSHER_END_MARKER_FILE");
    std::string taken = file ? file : "";
#ifdef _WIN32
    if (file) _putenv("PUSHER_END_MARKER_FILE=");
#else
    if (file) unsetenv("PUSHER_END_MARKER_FILE");
#endif
    return taken;
}

void WriteEndMarker(const std::string& file, int code) {
    if (file.empty()) return;
    if (FILE* marker = std::fopen(file.c_str(), "w")) {
        std::fprintf(marker, "ended %d\n", code);
        std::fclose(marker);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string endMarker = TakeEndMarkerFile();
    EnterScratchFolder();
    const int code = doctest::Context(argc, argv).run();
    WriteEndMarker(endMarker, code);
    return code;
}
