// Operating-system version codes and names.
#include <doctest/doctest.h>

#include <string>

#include "engine/core/os_version.h"

using namespace pusher_engine;

TEST_CASE("version codes and names") {
    struct Case {
        uint32_t platform, major, minor;
        // May be null as well as empty, as in the 4.90 row.
        const char* servicePack;
        uint32_t code;
        const char* text;
    };
    // Code and text are separate results: 4.0 with "C" keeps the code kOsWin95 and changes only
    // the text to "95OSR2". The service pack changes the text only in some rows; "Service Pack 6"
    // on NT 4.0 leaves "4.0".
    const Case cases[] = {
        {kPlatformWin32s, 3, 10, "", kOsWin32s, "3.1"},
        {kPlatformWin9x, 4, 0, "", kOsWin95, "95"},
        {kPlatformWin9x, 4, 0, "C", kOsWin95, "95OSR2"},
        {kPlatformWin9x, 4, 10, "", kOsWin98, "98"},
        {kPlatformWin9x, 4, 10, " A ", kOsWin98, "98"},  // only the first character counts
        {kPlatformWin9x, 4, 10, "A", kOsWin98, "98SE"},
        {kPlatformWin9x, 4, 90, nullptr, kOsWinMe, "Me"},
        {kPlatformNt, 3, 51, "", kOsWinNt351, "NT 3.51"},
        {kPlatformNt, 4, 0, "Service Pack 6", kOsWinNt4, "4.0"},
        {kPlatformNt, 5, 0, "", kOsWin2000, "2000"},
        {kPlatformNt, 5, 1, "Service Pack 3", kOsWinXp, "XP"},
        {kPlatformNt, 6, 0, "", kOsWinVista, "Vista"},
        {kPlatformNt, 6, 1, "Service Pack 1", kOsWin7, "7"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.major);
        CAPTURE(c.minor);
        OsVersionName name = ClassifyOsVersion({c.platform, c.major, c.minor, c.servicePack});
        CHECK(name.known);
        CHECK(name.code == c.code);
        CHECK(std::string(name.text) == c.text);
    }
}

TEST_CASE("a Windows newer than 7 counts as 7, never as Win32s") {
    // Pairs of major and minor. They pass 6.1 in both ways, by a higher minor under major 6 and by
    // a higher major with a lower minor, so a check of the minor number alone would fail on 10.0.
    const uint32_t newer[][2] = {{6, 2}, {6, 3}, {10, 0}, {11, 0}, {6, 9}};
    for (const auto& version : newer) {
        CAPTURE(version[0]);
        CAPTURE(version[1]);
        OsVersionName name = ClassifyOsVersion({kPlatformNt, version[0], version[1], ""});
        CHECK(name.known);
        CHECK(name.code == kOsWin7);
        CHECK(name.code >= kOsWinVista);  // the keyboard takes the newer road
    }
    // The text is chosen apart from the code. 10.0 and 11.0 share the code kOsWin7, but only 10.0
    // has a name of its own; 11.0 gives an empty string that can still be read, not a null
    // pointer.
    CHECK(std::string(ClassifyOsVersion({kPlatformNt, 10, 0, ""}).text) == "10");
    CHECK(std::string(ClassifyOsVersion({kPlatformNt, 11, 0, ""}).text).empty());
}

TEST_CASE("versions between known ones take the older code; unknown ones leave it") {
    // 5.2 lies between 5.1 and 6.0, so it is known and takes the XP code, but its text is empty
    // because no exact name matches.
    OsVersionName xp64 = ClassifyOsVersion({kPlatformNt, 5, 2, ""});
    CHECK(xp64.known);
    CHECK(xp64.code == kOsWinXp);
    CHECK(std::string(xp64.text).empty());
    // These have no older version to fall back on or no known platform. Minor numbers are whole
    // numbers, so 4.5 lies between 4.0 and 4.10, yet on the 9x platform it stays unknown, unlike
    // 5.2 on NT.
    CHECK_FALSE(ClassifyOsVersion({kPlatformNt, 2, 0, ""}).known);
    CHECK_FALSE(ClassifyOsVersion({kPlatformWin9x, 4, 5, ""}).known);
    CHECK_FALSE(ClassifyOsVersion({7, 1, 0, ""}).known);
}
