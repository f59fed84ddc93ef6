// Byte strings, memory blocks and number texts.
#include <doctest/doctest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/strings.h"

using namespace pusher_engine;

TEST_CASE("StrChrSjis steps over double-byte characters") {
    // The double-byte character 0x95 0x5C ends in the byte of "\".
    const char text[] = "\x95\x5C\\";
    // The bytes are 0x95 0x5C 0x5C. The first two form one character and are stepped over
    // together, so the match is at offset 2, not 1.
    CHECK(StrChrSjis(text, '\\') == text + 2);

    // A second byte that looks like the wanted byte is not a match either.
    const char trailA[] =
        "\x82"
        "a"
        "ba";
    // The "a" at offset 1 is the second byte of the character begun by 0x82; the search goes on
    // past "b" and finds the real one at offset 3.
    CHECK(StrChrSjis(trailA, 'a') == trailA + 3);
    CHECK(StrChrSjis(trailA, 'z') == nullptr);

    // Half-width katakana (0xA0-0xDF) are single bytes.
    const char kana[] = "\xB1\\";
    CHECK(StrChrSjis(kana, '\\') == kana + 1);

    // A lead byte right before the terminator: no read past the end.
    const char lone[] = "ab\x95";
    CHECK(StrChrSjis(lone, 'x') == nullptr);
    CHECK(StrChrSjis(lone, 'b') == lone + 1);
}

TEST_CASE("comparisons report only equal or different") {
    struct Case {
        const char* a;
        const char* b;
        // Both results are 0 for equal and 1 for different. "abc" against "abd" gives 1 in either
        // order, so the functions cannot be used for sorting.
        int cmp;
        int icmp;
    };
    // "[" and "{" differ only in bit 0x20, just as "A" and "a" do. The last row makes sure that
    // StrICmp folds letters only and does not simply ignore that bit.
    const Case cases[] = {
        {"abc", "abd", 1, 1},
        {"abd", "abc", 1, 1},
        {"abc", "abc", 0, 0},
        {"abc", "ABC", 1, 0},
        {"ab", "abc", 1, 1},
        {"abc", "ab", 1, 1},
        {"", "", 0, 0},
        {"a[", "A{", 1, 1},
    };
    for (const Case& c : cases) {
        CAPTURE(c.a);
        CAPTURE(c.b);
        CHECK(StrCmp(c.a, c.b) == c.cmp);
        CHECK(StrICmp(c.a, c.b) == c.icmp);
    }
}

TEST_CASE("StrUpperSjis leaves double-byte characters alone") {
    // The literal is split because a hex escape takes in each hex digit that follows: "\x82a"
    // would be read as one escape. The text ends in a lead byte with no partner, which must stay
    // as it is without the terminator being taken for its second byte.
    char text[] =
        "ab\x82"
        "a"
        "c\x95";
    StrUpperSjis(text);
    CHECK(std::string(text) ==
          "AB\x82"
          "a"
          "C\x95");
}

TEST_CASE("StrStr") {
    const char text[] = "abcabd";
    CHECK(StrStr(text, "abd") == text + 3);
    CHECK(StrStr(text, "abe") == nullptr);
    CHECK(StrStr(text, "") == text);
    // An empty pattern is found at the start of a text that has characters, but not in an empty
    // text, where the result is null. The standard strstr would return the text here.
    CHECK(StrStr("", "") == nullptr);
    CHECK(StrStr("", "a") == nullptr);
}

TEST_CASE("string copies refuse what does not fit and leave the buffer alone") {
    char buf[6];
    // Five letters and the terminator fill the buffer exactly. The case runs again from its top
    // for each subcase, so each one starts from this content.
    std::memcpy(buf, "zzzzz", 6);

    SUBCASE("StrCopy") {
        CHECK(StrCopy(buf, sizeof buf, "hello") == 0);
        CHECK(std::string(buf) == "hello");
        // Six characters and the terminator need 7 bytes and the buffer has 6. The check for
        // "hello" afterwards shows that nothing is written before the refusal.
        CHECK(StrCopy(buf, sizeof buf, "hello!") == -1);
        CHECK(std::string(buf) == "hello");
        // Even an empty string needs one byte for its terminator, so size 0 is refused and size 1
        // is enough.
        CHECK(StrCopy(buf, 0, "") == -1);
        CHECK(StrCopy(buf, 1, "") == 0);
        CHECK(buf[0] == 0);
    }
    SUBCASE("StrCopy onto itself moved along") {
        std::memcpy(buf, "abcde", 6);
        // Source and destination overlap, with the source ahead. A copy from front to back reads
        // each byte before overwriting it; one from the back would overwrite bytes not yet read.
        CHECK(StrCopy(buf, sizeof buf, buf + 2) == 0);
        CHECK(std::string(buf) == "cde");
    }
    SUBCASE("StrNCopy") {
        struct Case {
            const char* src;
            int n;
            const char* expected;
        };
        // The number of characters copied is the smaller of n and the source length, and a
        // negative n counts as 0. A terminator is added in each row, also when n cuts the source
        // short.
        const Case cases[] = {
            {"abcdef", 3, "abc"},
            {"ab", 10, "ab"},
            {"abc", 0, ""},
            {"abc", -5, ""},
            {"abcdefgh", 5, "abcde"},
        };
        for (const Case& c : cases) {
            CAPTURE(c.n);
            CHECK(StrNCopy(buf, sizeof buf, c.src, c.n) == 0);
            CHECK(std::string(buf) == c.expected);
        }
        // Six characters and the terminator need 7 bytes, so this is refused instead of cut short,
        // and "abcde" remains from the last row of the table.
        CHECK(StrNCopy(buf, sizeof buf, "abcdefgh", 6) == -1);
        CHECK(std::string(buf) == "abcde");
        // The source need not end within n bytes.
        const char unterminated[4] = {'w', 'x', 'y', 'z'};
        CHECK(StrNCopy(buf, sizeof buf, unterminated, 4) == 0);
        CHECK(std::string(buf) == "wxyz");
    }
    SUBCASE("StrCat") {
        CHECK(StrCopy(buf, sizeof buf, "ab") == 0);
        CHECK(StrCat(buf, sizeof buf, "cd") == 0);
        CHECK(std::string(buf) == "abcd");
        // "abcd", "ef" and the terminator need 7 bytes. With "e" the total is exactly 6, which
        // fits.
        CHECK(StrCat(buf, sizeof buf, "ef") == -1);
        CHECK(std::string(buf) == "abcd");
        CHECK(StrCat(buf, sizeof buf, "e") == 0);
        CHECK(std::string(buf) == "abcde");
        CHECK(StrCat(buf, sizeof buf, "") == 0);
        // A destination with no terminator inside its buffer is refused.
        char full[3] = {'a', 'b', 'c'};
        // The old end must be found before anything is added, and the search may not pass the
        // given size. So even an empty addition fails when the buffer holds no terminator.
        CHECK(StrCat(full, sizeof full, "") == -1);
    }
}

TEST_CASE("StrToInt") {
    struct Case {
        const char* text;
        int expected;
    };
    // The text is scanned for the first digit or "-", and the number ends at the next non-digit.
    // With neither present the result is -1, so callers cannot tell "no number" from a real "-1".
    // A "-" with no digit right after it gives 0. For the wrapping, 99999999999 - 23 x 4294967296
    // = 1215752191.
    const Case cases[] = {
        {"x-12y", -12},
        {"abc", -1},
        {"", -1},
        {"42", 42},
        {"  007 8", 7},
        {"-", 0},
        {"a-b5", 0},  // the first "-" decides, whatever follows
        {"--5", 0},
        {"x5-3", 5},
        {"2147483647", INT_MAX},
        // Overflow wraps modulo 2^32.
        {"2147483648", INT_MIN},
        {"-2147483648", INT_MIN},
        {"4294967295", -1},
        {"4294967296", 0},
        {"99999999999", 1215752191},
        {"-99999999999", -1215752191},
    };
    for (const Case& c : cases) {
        CAPTURE(c.text);
        CHECK(StrToInt(c.text) == c.expected);
    }
    // Long digit runs: the result is the value modulo 2^32, computed independently.
    const char* longDigits = "123456789012345678901234567890";
    unsigned long long mod = 0;
    // Reducing after each digit keeps mod below 2^32, so mod x 10 + 9 cannot overflow 64 bits
    // however long the digit run is.
    for (const char* p = longDigits; *p; ++p) mod = (mod * 10 + static_cast<unsigned>(*p - '0')) % 4294967296ull;
    CHECK(StrToInt(longDigits) == static_cast<int>(static_cast<unsigned>(mod)));
}

TEST_CASE("StrToDouble") {
    // Exact: these must equal the correctly rounded value.
    struct Exact {
        const char* text;
        double expected;
    };
    // A leading "+" is not accepted, so "+5" gives 0, while "1E+2" shows that an exponent may
    // carry one. An exponent without digits is ignored, as in "1e" and "2e-". Reading stops at the
    // first character that does not fit, such as the second point of "3.0.5". 9007199254740993 is
    // 2^53 + 1, halfway between two doubles, and goes to the even one below.
    const Exact exact[] = {
        {"", 0.0},
        {"abc", 0.0},
        {"+5", 0.0},
        {"1.5", 1.5},
        {"-2.25e2", -225.0},
        {"3.0.5", 3.0},
        {"5-3", 5.0},
        {".5", 0.5},
        {"1E+2", 100.0},
        {"1e", 1.0},
        {"2e-", 2.0},
        {"7x", 7.0},
        {"0.1", 0.1},
        {"-0.3", -0.3},
        {"1e-3", 0.001},
        {"000123.4500", 123.45},
        {"3.14159265358979", 3.14159265358979},
        {"123456789e-5", 1234.56789},
        {"9007199254740993", 9007199254740992.0},
    };
    for (const Exact& c : exact) {
        CAPTURE(c.text);
        CHECK(StrToDouble(c.text) == c.expected);
    }
    // Past the exact range: as close as the platform's own conversion.
    const char* near[] = {"123456789012345678901234", "1.7976931348623157e308", "2.2250738585072014e-308",
                          "0.000000000000000000000000000001234", "6.02214076e23",
                          "1234567890123456789012345678901234567890.5e-20"};
    for (const char* text : near) {
        CAPTURE(text);
        const double expected = std::strtod(text, nullptr);
        // Neighbouring normal doubles differ by at most about 2.2e-16 of their value, so 4e-16
        // lets the result be off by only a few units in the last place.
        CHECK(std::fabs(StrToDouble(text) - expected) <= std::fabs(expected) * 4e-16);
    }
    CHECK(std::isinf(StrToDouble("1e400")));
    CHECK(StrToDouble("1e-400") == 0.0);
    CHECK(StrToDouble("1e99999999999999999999") > 0.0);  // an exponent too long to hold cannot overflow

    // Hundreds of digits still give the right magnitude.
    std::string many = "1" + std::string(200, '0') + "." + std::string(200, '9');
    // The 200 nines after the point change nothing a double can hold; the 200 zeros before it must
    // all count toward the magnitude.
    CHECK(StrToDouble(many.c_str()) == doctest::Approx(1e200));
    std::string fraction = "0." + std::string(300, '0') + "25";
    CHECK(StrToDouble(fraction.c_str()) == doctest::Approx(2.5e-301));
}

TEST_CASE("IntToStr") {
    struct Case {
        int value;
        int radix;
        const char* expected;
    };
    // Negative numbers are written as a minus sign and the magnitude in each radix, not as two's
    // complement: -1 in radix 2 is "-1". INT_MIN is the hard row, since its magnitude 2^31 does
    // not fit an int.
    const Case cases[] = {
        {255, 16, "ff"},
        {-7, 10, "-7"},
        {0, 10, "0"},
        {0, 2, "0"},
        {35, 36, "z"},
        {INT_MAX, 36, "zik0zj"},
        {INT_MIN, 10, "-2147483648"},
        {INT_MIN, 16, "-80000000"},
        {INT_MIN, 2, "-10000000000000000000000000000000"},
        {-1, 2, "-1"},
        {5, 2, "101"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.value);
        CAPTURE(c.radix);
        // The longest row needs 34 bytes: the sign, 32 binary digits and the terminator.
        char buf[40];
        CHECK(IntToStr(c.value, buf, sizeof buf, c.radix) == buf);
        CHECK(std::string(buf) == c.expected);
        // Exactly large enough fits; one byte less is refused untouched.
        const std::size_t need = std::strlen(c.expected) + 1;
        std::memset(buf, 'q', sizeof buf);
        // The length must be known before the first byte is written; output written directly would
        // already have replaced the "q" when the space ran out.
        CHECK(IntToStr(c.value, buf, need - 1, c.radix) == nullptr);
        CHECK(buf[0] == 'q');
        CHECK(IntToStr(c.value, buf, need, c.radix) == buf);
        CHECK(std::string(buf) == c.expected);
    }
    SUBCASE("radixes outside 2 to 36 are refused") {
        for (int radix : {1, 0, -1, -10, 37, 100}) {
            CAPTURE(radix);
            char buf[40] = "untouched";
            CHECK(IntToStr(123, buf, sizeof buf, radix) == nullptr);
            CHECK(std::string(buf) == "untouched");
        }
    }
    SUBCASE("round trip through StrToInt") {
        for (int value : {0, 1, -1, 10, -10, 12345, -99999, INT_MAX, INT_MIN, INT_MIN + 1}) {
            char buf[16];
            REQUIRE(IntToStr(value, buf, sizeof buf, 10) == buf);
            // INT_MIN works because its digits wrap to the right value in StrToInt. -1 returns as
            // -1 too, though that is also the answer for a text without a number.
            CHECK(StrToInt(buf) == value);
        }
    }
}

TEST_CASE("memory comparisons, fills and copies") {
    const unsigned char a[] = {1, 2, 3, 4};
    const unsigned char b[] = {1, 2, 3, 5};
    CHECK(MemCmpN(a, b, 3) == 0);
    CHECK(MemCmpN(a, b, 4) == 1);
    CHECK(MemCmpN(a, b, 0) == 0);
    // A negative count reports a difference even for a block against itself, while a count of 0
    // reports equality, also for null pointers.
    CHECK(MemCmpN(a, a, -1) == 1);
    CHECK(MemCmpN(nullptr, nullptr, 0) == 0);
    // Despite its name, MemEqual returns 0 for equal blocks and 1 for different ones, the same
    // sense as MemCmpN.
    CHECK(MemEqual(a, b, 3) == 0);
    CHECK(MemEqual(a, b, 4) == 1);
    CHECK(MemEqual(a, b, 0) == 0);

    unsigned char block[8] = {};
    // Only the low byte 0xAB is stored, but the full value 0x1AB is returned. The fill covers
    // bytes 1 to 6 of 8, so the zeros at both ends would show a write outside the range.
    CHECK(MemSet(block + 1, 0x1AB, 6) == 0x1AB);
    const unsigned char filled[8] = {0, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0};
    CHECK(std::memcmp(block, filled, 8) == 0);
    // There is no result to check here; the calls must simply accept null pointers when the size
    // is 0.
    MemSet(nullptr, 0, 0);
    MemCopy(nullptr, nullptr, 0);
    MemMove(nullptr, nullptr, 0);
}

TEST_CASE("MemMove handles overlap both ways") {
    unsigned char p[12];
    for (int i = 0; i < 12; ++i) p[i] = static_cast<unsigned char>(i + 1);

    SUBCASE("forward: 10 bytes from p to p + 1") {
        // The destination lies ahead of the source, so the copy must work as if from the end; from
        // the front, each byte read would be the 1 just written. Byte 12 is outside the range and
        // stays.
        MemMove(p + 1, p, 10);
        const unsigned char expected[12] = {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12};
        CHECK(std::memcmp(p, expected, 12) == 0);
    }
    SUBCASE("backward: 10 bytes from p + 1 to p") {
        // The opposite overlap needs the front-to-back order. The bytes 2 to 11 move down by one,
        // and position 10 keeps its old 11 because only positions 0 to 9 are written.
        MemMove(p, p + 1, 10);
        const unsigned char expected[12] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 12};
        CHECK(std::memcmp(p, expected, 12) == 0);
    }
    SUBCASE("onto itself") {
        MemMove(p, p, 12);
        CHECK(p[0] == 1);
        CHECK(p[11] == 12);
    }
}

TEST_CASE("MemCopy copies from the front") {
    unsigned char p[8] = {7, 8, 9, 0, 0, 0, 0, 0};
    SUBCASE("separate blocks") {
        unsigned char q[8] = {};
        MemCopy(q, p, 3);
        CHECK(q[2] == 9);
    }
    SUBCASE("overlapping one step ahead repeats the first byte") {
        // Unlike MemMove, each byte read is the one just written, so the first 7 spreads over
        // positions 1 to 6 and position 7 stays 0. Replacing the loop's order, or copying in wider
        // units, would change this result.
        MemCopy(p + 1, p, 6);
        const unsigned char expected[8] = {7, 7, 7, 7, 7, 7, 7, 0};
        CHECK(std::memcmp(p, expected, 8) == 0);
    }
}

TEST_CASE("double-byte lead rule follows the code-page mode") {
    struct Case {
        unsigned char byte;
        int sjis;
        int korean;
    };
    // The rows stand at the edges of the ranges. Shift-JIS takes 0x81 to 0x9F and 0xE0 to 0xFC as
    // lead bytes, and the half-width katakana between them are single; in Korean mode the rows
    // from 0x80 up all count as leads.
    const Case cases[] = {
        {0x41, 0, 0},
        {0x5C, 0, 0},
        {0x7F, 0, 0},
        {0x80, 0, 1},
        {0x81, 1, 1},
        {0x9F, 1, 1},
        {0xA0, 0, 1},
        {0xB1, 0, 1},
        {0xDF, 0, 1},
        {0xE0, 1, 1},
        {0xFC, 1, 1},
        {0xFD, 0, 1},
    };
    // The mode is shared by the whole program, so this also requires that earlier cases left it at
    // Shift-JIS.
    CHECK(GetCodePageMode() == kCodePageShiftJis);
    for (const Case& c : cases) {
        CAPTURE(int{c.byte});
        const char text[2] = {static_cast<char>(c.byte), 0};
        CHECK(IsMultiByteLead(text, kCodePageShiftJis) == c.sjis);
        CHECK(IsMultiByteLead(text, kCodePageKorean) == c.korean);
        // An explicit mode of 0 follows the Shift-JIS rule.
        CHECK(IsMultiByteLead(text, 0) == c.sjis);
        CHECK(IsShiftJisLead(c.byte) == (c.sjis == 1));
    }
    SetCodePageMode(kCodePageKorean);
    CHECK(GetCodePageMode() == kCodePageKorean);
    // A mode that is not known falls back to Shift-JIS. This also undoes the Korean setting before
    // the case ends, so later cases see the usual mode.
    SetCodePageMode(7);
    CHECK(GetCodePageMode() == kCodePageShiftJis);
}
