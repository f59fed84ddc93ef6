// The lookup tables the software blending reads, checked entry by entry
// against their definitions.
#include <doctest/doctest.h>

#include <algorithm>

#include "engine/image/memory_image.h"

using namespace pusher_engine;

TEST_CASE("blend tables hold their definitions in every entry") {
    REQUIRE(InitMemImgTables() == 0);
    // Mismatches are counted and checked once, which avoids an assertion for each of the many
    // entries.
    int bad = 0;
    for (int r = 0; r < 256; ++r) {
        for (int i = 0; i < 256; ++i) bad += MemImgScaleTable[r][i] != i * r / 255;
        // Truncation toward zero: a negative difference rounds up.
        for (int d = -255; d <= 255; ++d) bad += MemImgSignedScaleTable[r][256 + d] != r * d / 255;
    }
    // l is the share of x in 63rds: 63 gives x itself and 0 gives y.
    for (int l = 0; l < 64; ++l)
        for (int x = 0; x < 64; ++x)
            for (int y = 0; y < 64; ++y) bad += MemImgSixBitBlendTable[l][x][y] != (x * l + y * (63 - l)) / 63;
    CHECK(bad == 0);
    // The column is the difference plus 256, so -1 is column 255; 128 * -1 / 255 truncates to 0,
    // where a floor would give -1.
    CHECK(MemImgSignedScaleTable[128][256 - 1] == 0);
    CHECK(MemImgSignedScaleTable[128][256 - 255] == -128);
    // 254 * 31 / 255 is 7874 / 255, cut to 30.
    CHECK(MemImgSignedScaleTable[254][256 + 31] == 30);
}

TEST_CASE("the gate table is a step at range 0 and the identity at range 255, border 128") {
    struct Case {
        int border, range;
        int (*expect)(int);
    };
    // The row for border 255 at range 0 follows from the clamped sum: 255 * 256 + 256 - 65535 is
    // 1, and 254 already falls below 0.
    const Case cases[] = {
        {0, 0, [](int) { return 255; }},
        {128, 0, [](int v) { return v < 128 ? 0 : v == 128 ? 128
                                                           : 255; }},
        {255, 0, [](int v) { return v == 255 ? 1 : 0; }},
        {128, 255, [](int v) { return v; }},
        {0, 255, [](int) { return 255; }},
    };
    for (const Case& c : cases) {
        CAPTURE(c.border);
        CAPTURE(c.range);
        REQUIRE(SetMemImgParamTable(c.border, c.range) == 0);
        int bad = 0;
        for (int v = 0; v < 256; ++v) bad += MemImgGateTable[v] != c.expect(v);
        CHECK(bad == 0);
    }
}
