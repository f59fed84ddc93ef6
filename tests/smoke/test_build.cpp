// test_build.cpp - the build's own settings (Shift-JIS literals).
#include <doctest/doctest.h>
#include <cstring>

// The toolchain contract the engine relies on: Shift-JIS literals from UTF-8 sources
// (gcc builds: native and both Windows targets).
TEST_CASE("literals are Shift-JIS in gcc builds") {
#if defined(PUSHER_SJIS_LITERALS)
    const char* text = "成功しました";
    const unsigned char expected[] = {0x90, 0xAC, 0x8C, 0xF7, 0x82, 0xB5, 0x82, 0xDC, 0x82, 0xB5, 0x82, 0xBD, 0};
    CHECK(std::memcmp(text, expected, sizeof expected) == 0);
#endif
}
