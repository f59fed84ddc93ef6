// The fallback keyboard: platform virtual keys mapped to DirectInput key codes.
#include <doctest/doctest.h>

#include <cstring>
#include <set>

#include "engine/input/key_table.h"

using namespace pusher_engine;

namespace {

// Key codes set when only the given virtual key is down.
std::set<int> CodesFor(int virtualKey) {
    uint8_t platform[256] = {};
    uint8_t keys[256];
    std::memset(keys, 0xAA, sizeof keys);  // the mapping must clear what it does not set
    platform[virtualKey] = 0x80;
    MapVirtualKeyState(platform, keys);
    std::set<int> codes;
    for (int i = 0; i < 256; ++i) {
        if (keys[i] == 0x80)
            codes.insert(i);
        else
            REQUIRE(keys[i] == 0);
    }
    return codes;
}

}  // namespace

TEST_CASE("virtual-key table: 99 pairs ending in 0xFFFF, key codes unique but Enter") {
    std::set<int> codes;
    for (std::size_t i = 0; i < kVirtualKeyPairCount; ++i) {
        REQUIRE(kVirtualKeyTable[i].virtualKey != kVirtualKeyTableEnd);
        CHECK(kVirtualKeyTable[i].keyCode < 256);
        codes.insert(kVirtualKeyTable[i].keyCode);
    }
    CHECK(codes.size() == kVirtualKeyPairCount);
    CHECK(kVirtualKeyTable[kVirtualKeyPairCount].virtualKey == kVirtualKeyTableEnd);
    CHECK(kVirtualKeyTable[kVirtualKeyPairCount].keyCode == kVirtualKeyTableEnd);
}

TEST_CASE("virtual-key mapping") {
    SUBCASE("Enter feeds both the main and the keypad Enter") { CHECK(CodesFor(0x0D) == std::set<int>{0x1C, 0x9C}); }
    SUBCASE("single keys") {
        struct Case {
            int virtualKey;
            int code;
        };
        const Case cases[] = {
            {0x41, 0x1E},  // A
            {0x5A, 0x2C},  // Z
            {0x30, 0x0B},  // 0
            {0x1B, 0x01},  // Escape
            {0x25, 0xCB},  // Left
            {0x28, 0xD0},  // Down
            {0xA1, 0x36},  // right Shift
            {0x6F, 0xB5},  // keypad /
            {0x7B, 0x58},  // F12
            {0xDC, 0x7D},  // Yen
        };
        for (const Case& c : cases) {
            CAPTURE(c.virtualKey);
            CHECK(CodesFor(c.virtualKey) == std::set<int>{c.code});
        }
    }
    SUBCASE("keys outside the table and the toggle bit give nothing") {
        CHECK(CodesFor(0x10).empty());  // generic Shift: only the sided ones are mapped
        CHECK(CodesFor(0xFF).empty());
        uint8_t platform[256] = {};
        uint8_t keys[256];
        platform[0x14] = 0x01;  // Caps Lock toggled but not held
        MapVirtualKeyState(platform, keys);
        CHECK(keys[0x3A] == 0);
    }
    SUBCASE("every pair maps its virtual key") {
        for (std::size_t i = 0; i < kVirtualKeyPairCount; ++i) {
            std::set<int> codes = CodesFor(kVirtualKeyTable[i].virtualKey);
            CHECK(codes.count(kVirtualKeyTable[i].keyCode) == 1);
        }
    }
}
