// os_version.cpp - version information to version code and name.
#include "engine/core/os_version.h"

#include <cstring>

namespace pusher_engine {

namespace {

struct NtVersionRow {
    uint32_t major;
    uint32_t minor;
    uint32_t code;
    const char* text;
};

// Ascending. A version between two rows takes the older row's code without its
// name; one beyond the last row takes the last row's code.
constexpr NtVersionRow kNtVersions[] = {
    {3, 0, kOsWinNt351, "NT 3.51"},
    {4, 0, kOsWinNt4, "4.0"},
    {5, 0, kOsWin2000, "2000"},
    {5, 1, kOsWinXp, "XP"},
    {6, 0, kOsWinVista, "Vista"},
    {6, 1, kOsWin7, "7"},
    {6, 2, kOsWin7, "8"},
    {6, 3, kOsWin7, "8.1"},
    {10, 0, kOsWin7, "10"},
};

bool NotNewer(const NtVersionRow& row, uint32_t major, uint32_t minor) {
    return row.major < major || (row.major == major && row.minor <= minor);
}

void SetText(OsVersionName* out, const char* text) {
    std::strncpy(out->text, text, sizeof out->text - 1);
    out->text[sizeof out->text - 1] = 0;
}

OsVersionName ClassifyNt(uint32_t major, uint32_t minor) {
    OsVersionName out{};
    const NtVersionRow* match = nullptr;
    for (const NtVersionRow& row : kNtVersions) {
        if (NotNewer(row, major, minor)) match = &row;
    }
    if (!match) return out;  // older than NT 3: not a version the engine knows
    out.known = true;
    out.code = match->code;
    // NT 3.x is named by its one release; other rows only by an exact match.
    if (match->major == major && (match->minor == minor || major == 3)) SetText(&out, match->text);
    return out;
}

OsVersionName Classify9x(uint32_t minor, const char* servicePack) {
    OsVersionName out{};
    char first = servicePack ? servicePack[0] : 0;
    switch (minor) {
        case 0:
            out = {true, kOsWin95, {}};
            SetText(&out, first == 'C' ? "95OSR2" : "95");
            break;
        case 10:
            out = {true, kOsWin98, {}};
            SetText(&out, first == 'A' ? "98SE" : "98");
            break;
        case 90:
            out = {true, kOsWinMe, {}};
            SetText(&out, "Me");
            break;
        default:
            break;
    }
    return out;
}

}  // namespace

OsVersionName ClassifyOsVersion(const OsVersionInfo& info) {
    switch (info.platformId) {
        case kPlatformWin32s: {
            OsVersionName out{true, kOsWin32s, {}};
            SetText(&out, "3.1");
            return out;
        }
        case kPlatformWin9x:
            return Classify9x(info.minor, info.servicePack);
        case kPlatformNt:
            return ClassifyNt(info.major, info.minor);
        default:
            return OsVersionName{};
    }
}

}  // namespace pusher_engine
