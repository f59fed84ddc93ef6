// doctest_main.cpp - the one main() of every test program.
//
// Tests write files (the log, archives, fixtures) into their current folder. So that a
// test started by hand writes nothing into the repository, main first moves into the
// program's own scratch folder, "testrun/<program>" beside the program: the folder ctest
// runs it in.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <algorithm>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv) {
    EnterScratchFolder();
    return doctest::Context(argc, argv).run();
}
