// test_format.cpp - FormatString: what fits is written, what does not is refused untouched.
#include <doctest/doctest.h>

#include "engine/core/format.h"

#include <cstring>

using namespace pusher_engine;

TEST_CASE("FormatString writes what fits and refuses the rest untouched") {
    char buffer[8];
    CHECK(FormatString(buffer, sizeof buffer, "%d:%s", 12, "abcd") == 0);
    CHECK(std::strcmp(buffer, "12:abcd") == 0);  // seven bytes and the terminator
    CHECK(FormatString(buffer, sizeof buffer, "%d:%s", 123, "abcd") == -1);
    CHECK(std::strcmp(buffer, "12:abcd") == 0);
    CHECK(FormatString(buffer, 0, "%s", "") == -1);
    CHECK(FormatString(buffer, 1, "%s", "") == 0);
    CHECK(buffer[0] == '\0');
}
