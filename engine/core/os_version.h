// os_version.h - the operating system's version as the engine's version code.
//
// The keyboard refresh and the layered-window update choose their road by this
// code (Windows Vista and later read the keyboard differently). A Windows NT
// version newer than the newest one named here counts as that newest one, so a
// later Windows is never taken for an old one.
#pragma once

#include <cstdint>

namespace pusher_engine {

enum : uint32_t {
    kOsWin32s = 0,
    kOsWin95 = 1,
    kOsWin98 = 2,
    kOsWinMe = 3,
    kOsWinNt351 = 0x104,
    kOsWinNt4 = 0x105,
    kOsWin2000 = 0x106,
    kOsWinXp = 0x107,
    kOsWinVista = 0x108,
    kOsWin7 = 0x109,
};

// Platform ids of the platform's version information.
enum : uint32_t {
    kPlatformWin32s = 0,
    kPlatformWin9x = 1,
    kPlatformNt = 2,
};

struct OsVersionInfo {
    uint32_t platformId;
    uint32_t major;
    uint32_t minor;
    const char* servicePack;  // may be null
};

struct OsVersionName {
    bool known;  // false: the version code is left as it was
    uint32_t code;
    char text[16];  // what follows "Windows" in the log ("XP", "98SE", ...); may be empty
};

OsVersionName ClassifyOsVersion(const OsVersionInfo& info);

}  // namespace pusher_engine
