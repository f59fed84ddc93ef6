// Fonts without a display: the handle table, string splitting, the glyph
// cache's slots (counted through a fake glyph source), and the software
// path's pixels, edges, vertical turn and anti-aliased blend.
#include <doctest/doctest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/strings.h"
#include "engine/font/font.h"
#include "testing/font/font_testing.h"
#include "engine/graphics/device_resources.h"
#include "engine/graphics/draw_settings.h"
#include "support/engine_test_support.h"
#include "support/memimg_draw_reference.h"
#include "support/software_engine.h"

using namespace pusher_engine;

namespace {

// A glyph source in place of GDI. Every glyph but the space is a box of
// `boxW` x `boxH` whose pixel (i, j) holds Pattern(i, j): the glyph of code
// c is set where (i + 2 j + c) % 3 != 0 (bitmaps), with grey level
// (i + 3 j) % 17 (17-level grey).
struct FakeGlyphs {
    std::vector<std::pair<std::string, int>> creations;  // face ("" for none), character set
    std::set<std::pair<std::string, int>> refused;
    bool windowClosed = false;
    int maxWidth = 10, height = 12, ascent = 10;
    int boxW = 6, boxH = 8, originX = 1, originY = 9, advance = 8;
    int spaceAdvance = 4;
    int hugeCode = 'W';  // a glyph far larger than any cell
    std::map<unsigned, int> sizeQueries;
    int contexts = 0;

    static bool Bit(unsigned code, int i, int j) { return (i + 2 * j + int(code)) % 3 != 0; }
    static int Gray(int i, int j) { return (i + 3 * j) % 17; }
};
FakeGlyphs* g_fake = nullptr;
int g_fontToken = 0;

const FontPlatformCalls kFakeCalls = {
    [] { return g_fake->windowClosed ? 1 : 0; },
    [](const char* face, int, int, int, int charSet) -> void* {
        std::string name = face ? face : "";
        g_fake->creations.emplace_back(name, charSet);
        if (g_fake->refused.count({name, charSet}) || g_fake->refused.count({name, -1})) return nullptr;
        return &g_fontToken;
    },
    [](void*) {},
    [](void*, int* maxWidth, int* height, int* ascent) {
        *maxWidth = g_fake->maxWidth;
        *height = g_fake->height;
        *ascent = g_fake->ascent;
        return 0;
    },
    [](void*) -> void* {
        ++g_fake->contexts;
        return &g_fontToken;
    },
    [](void*) {},
    [](void*, unsigned code, int format, GlyphMetrics* m, void* buffer, uint32_t size) -> int32_t {
        FakeGlyphs& f = *g_fake;
        if (!buffer) ++f.sizeQueries[code];
        if (code == ' ') {  // as GDI: a 1 x 1 box and no outline bytes
            *m = GlyphMetrics{1, 1, 0, 0, f.spaceAdvance};
            return 0;
        }
        int w = code == unsigned(f.hugeCode) ? 100 : f.boxW, h = code == unsigned(f.hugeCode) ? 100 : f.boxH;
        *m = GlyphMetrics{w, h, f.originX, f.originY, f.advance};
        int pitch = format == kGlyphFormatGray4 ? (w + 3) / 4 * 4 : (w + 31) / 32 * 4;
        int32_t need = pitch * h;
        if (!buffer) return need;
        REQUIRE(size >= uint32_t(need));
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, size_t(need));
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                if (format == kGlyphFormatGray4)
                    out[j * pitch + i] = uint8_t(FakeGlyphs::Gray(i, j));
                else if (FakeGlyphs::Bit(code, i, j))
                    out[j * pitch + (i >> 3)] |= uint8_t(0x80 >> (i & 7));
            }
        return need;
    },
};

// The font system over the fake source and the software screen.
struct FontFixture {
    FakeGlyphs fake;
    SoftwareEngine engine;
    FontFixture() {
        g_fake = &fake;
        SetFontPlatformCallsForTest(&kFakeCalls);
        SetCodePageMode(kCodePageShiftJis);
        SetLogFileOutput(1);
        REQUIRE(SetLogFolder(".") == 0);
        OpenLogFile();
        StartFontSystem();
        fake.creations.clear();
        fake.sizeQueries.clear();
        engine.screen.base->transColor = 0;
        Clear(0x000000);
    }
    ~FontFixture() {
        EndFontSystem();
        SetFontPlatformCallsForTest(nullptr);
        g_fake = nullptr;
    }
    void Clear(uint32_t rgb) {
        IntRect whole{0, 0, 640, 480};
        FillMemImgRect(&engine.screen, &whole, rgb);
    }
    uint32_t Pixel(int x, int y) const { return engine.Pixel(x, y); }
};

int Font(int type = 0, int edge = -1) { return CreateFontToHandle("Fake", 16, -1, type, 1, edge, 0, -1, -1); }

std::string LogText() { return ReadFileText("Log.txt"); }

}  // namespace

TEST_CASE("font handles: the limit of 40 counts the default font; lost flags; settings survive re-creation") {
    FontFixture f;
    REQUIRE(IsValidFontHandle(GetDefaultFontHandle()) == 1);
    std::vector<int> made;
    for (int i = 0; i < 39; ++i) {
        int h = Font();
        REQUIRE(h != -1);
        CHECK((h & 0x78000000) == 0x20000000);
        made.push_back(h);
    }
    CHECK(Font() == -1);
    CHECK(LogText().find("作成できるフォントハンドル数 40 の限界を超えました") != std::string::npos);

    // A stale handle (same slot, older check value) and other kinds fail.
    int h = made[5];
    REQUIRE(ReleaseFontHandle(h) == 0);
    CHECK(IsValidFontHandle(h) == 0);
    CHECK(ReleaseFontHandle(h) == -1);
    int again = Font();
    REQUIRE(again != -1);
    CHECK((again & 0xFFFF) == (h & 0xFFFF));
    CHECK(IsValidFontHandle(h) == 0);
    CHECK(IsValidFontHandle((again & ~0x78000000) | 0x08000000) == 0);
    CHECK(IsValidFontHandle(-1) == 0);
    for (int m : made) ReleaseFontHandle(m);
    ReleaseFontHandle(again);

    int32_t lost = 7;
    int font = CreateFontToHandle("Face A", 20, 3, 2, 1, 3, 1, -1, -1);
    REQUIRE(font != -1);
    CHECK(SetFontLostNotify(font, &lost) == 0);
    CHECK(lost == 0);
    CHECK(SetFontSpacing(5, font) == 0);
    CHECK(RecreateAllFonts() == 0);
    CHECK(IsValidFontHandle(font) == 1);
    CHECK(lost == 0);
    char face[kFontFaceBytes] = {};
    int size = 0, thickness = 0;
    CHECK(GetFontInfo(face, &size, &thickness, font) == 0);
    CHECK(std::string(face) == "Face A");
    CHECK(size == 20);
    CHECK(thickness == 3);
    FontHandleRecord* r = GetFontRecord(font);
    REQUIRE(r);
    CHECK(r->spacing == 5);
    CHECK(r->fontType == 3);  // an edge size above 1 sets the edge bit
    CHECK(r->edgeSize == 3);
    CHECK(r->italic == 1);
    CHECK(ReleaseFontHandle(font) == 0);
    CHECK(lost == 1);

    // Once the main window is gone nothing is created.
    f.fake.windowClosed = true;
    CHECK(Font() == -1);
}

TEST_CASE("font creation falls back through character sets, and to the default face") {
    FontFixture f;
    struct Case {
        const char* face;
        int charsetIndex;
        std::set<std::pair<std::string, int>> refused;
        std::vector<std::pair<std::string, int>> calls;
        bool made;
        const char* message;
    };
    const std::string gothic = "ＭＳ ゴシック";
    const Case cases[] = {
        {"Nope", 0, {{"Nope", 1}}, {{"Nope", 1}, {"Nope", 1}, {"Nope", 128}}, true, nullptr},
        {"Nope", 2, {{"Nope", 129}, {"Nope", 1}}, {{"Nope", 129}, {"Nope", 1}, {"Nope", 128}}, true, nullptr},
        {"Nope", 1, {{"Nope", -1}}, {{"Nope", 128}, {"Nope", 1}, {"Nope", 128}}, false, "指定のフォントの作成に失敗しました"},
        {nullptr, 1, {}, {{gothic, 128}}, true, nullptr},
        {nullptr, 1, {{gothic, 128}}, {{gothic, 128}, {gothic, 1}}, true, nullptr},
        {nullptr, 1, {{gothic, -1}}, {{gothic, 128}, {gothic, 1}, {"", 1}}, true, nullptr},
        {nullptr, 1, {{gothic, -1}, {"", -1}}, {{gothic, 128}, {gothic, 1}, {"", 1}}, false, "フォントの作成に失敗しました"},
    };
    for (const Case& c : cases) {
        f.fake.creations.clear();
        f.fake.refused = c.refused;
        int h = CreateFontToHandle(c.face, -1, -1, -1, c.charsetIndex, -1, 0, -1, -1);
        CHECK((h != -1) == c.made);
        CHECK(f.fake.creations == c.calls);
        if (c.message) CHECK(LogText().find(c.message) != std::string::npos);
        if (h != -1) ReleaseFontHandle(h);
    }
    // The charset index picks the character set: 0 -> 1, 2 -> 129.
    f.fake.refused.clear();
    f.fake.creations.clear();
    int a = CreateFontToHandle("X", -1, -1, -1, 0, -1, 0, -1, -1);
    int b = CreateFontToHandle("X", -1, -1, -1, 2, -1, 0, -1, -1);
    CHECK(f.fake.creations == std::vector<std::pair<std::string, int>>{{"X", 1}, {"X", 129}});
    ReleaseFontHandle(a);
    ReleaseFontHandle(b);
    // Charset index -1 follows the code page: 949 takes Hangul, any other Shift-JIS.
    f.fake.creations.clear();
    SetCodePageMode(kCodePageKorean);
    a = CreateFontToHandle("X", -1, -1, -1, -1, -1, 0, -1, -1);
    SetCodePageMode(kCodePageShiftJis);
    b = CreateFontToHandle("X", -1, -1, -1, -1, -1, 0, -1, -1);
    CHECK(f.fake.creations == std::vector<std::pair<std::string, int>>{{"X", 129}, {"X", 128}});
    CHECK(GetFontRecord(a)->charsetIndex == 2);
    CHECK(GetFontRecord(b)->charsetIndex == 1);
    ReleaseFontHandle(a);
    ReleaseFontHandle(b);
}

TEST_CASE("lead bytes under both charset rules, and strings ending in a lead byte") {
    struct Lead {
        unsigned char byte;
        int shiftJis, korean;
    };
    const Lead leads[] = {{0x41, 0, 0}, {0x80, 0, 1}, {0x81, 1, 1}, {0x9F, 1, 1}, {0xA0, 0, 1}, {0xDF, 0, 1}, {0xE0, 1, 1}, {0xFC, 1, 1}, {0xFD, 0, 1}, {0xFF, 0, 1}};
    for (const Lead& l : leads) {
        char text[2] = {char(l.byte), 0};
        CHECK(IsFontMultiByteLead(text, 1) == l.shiftJis);
        CHECK(IsFontMultiByteLead(text, 0) == l.shiftJis);
        CHECK(IsFontMultiByteLead(text, 2) == l.korean);
    }

    FontFixture f;
    int font = Font();
    REQUIRE(font != -1);
    struct Split {
        const char* text;
        int length;
        std::vector<unsigned> codes;
    };
    const Split splits[] = {
        {"a\x82\xa0"
         "b",
         -1,
         {'a', 0x82A0, 'b'}},
        {"\x88\x9f\x82", -1, {0x889F}},  // the lone lead byte at the end is dropped
        {"a\x82\xa0", 2, {'a'}},         // the length cuts the character: its trail is not read
        {"ab", 10, {'a', 'b'}},          // a length past the end stops at the terminator
        {"\xa0\xb1", -1, {0xA0, 0xB1}},  // half-width kana are one byte
    };
    for (const Split& s : splits) {
        uint8_t entries[64 * 3];
        int count = -1;
        REQUIRE(PrepareFontString(s.length, s.text, font, entries, &count) == 0);
        REQUIRE(count == int(s.codes.size()));
        for (int k = 0; k < count; ++k) {
            CHECK((entries[k * 3] | entries[k * 3 + 1] << 8) == int(s.codes[size_t(k)]));
            CHECK(entries[k * 3 + 2] == 0);
        }
    }
    // Under charset index 2 every high byte leads.
    int korean = CreateFontToHandle("Fake", 16, -1, 0, 2, -1, 0, -1, -1);
    uint8_t entries[8 * 3];
    int count = 0;
    REQUIRE(PrepareFontString(-1,
                              "\xa0\xb1"
                              "c",
                              korean, entries, &count) == 0);
    CHECK(count == 2);
    CHECK((entries[0] | entries[1] << 8) == 0xA0B1);
    ReleaseFontHandle(korean);
    ReleaseFontHandle(font);
}

TEST_CASE("the glyph cache renders a character once, evicts round robin, and draws more characters than slots") {
    FontFixture f;
    f.fake.maxWidth = 200;  // a 208-pixel cell: the bitmap cache has its minimum of 20 slots
    int font = Font();
    REQUIRE(font != -1);
    FontHandleRecord* r = GetFontRecord(font);
    REQUIRE(r);
    REQUIRE(r->slotCount == 20);

    std::string same(300, 'a');
    CHECK(DrawTextWithFont(0, 0, same.c_str(), PackColor(255, 255, 255), font, 0, 0) == 0);
    CHECK(f.fake.sizeQueries['a'] == 1);
    CHECK(f.fake.sizeQueries.size() == 1);

    // Twenty characters fill the slots; the next takes the oldest slot.
    ResetGlyphCache(font);
    std::vector<uint16_t> codes;
    for (int i = 0; i < 20; ++i) codes.push_back(uint16_t('A' + i));
    CHECK(RenderGlyphToCache(font, 20, codes.data()) == 0);
    GlyphSlot* first = r->entries['A'].slot;
    REQUIRE(first);
    CHECK(first->number == 0);
    uint16_t u = 'U';
    CHECK(RenderGlyphToCache(font, 1, &u) == 0);
    CHECK(r->entries['A'].cached == 0);
    CHECK(r->entries['A'].slot == nullptr);
    CHECK(r->entries['U'].slot == first);
    CHECK(first->entry == &r->entries['U']);
    CHECK(r->entries['B'].cached == 1);
    ResetGlyphCache(font);
    CHECK(r->entries['B'].cached == 0);
    CHECK(r->nextSlot == 0);
    CHECK(r->slots[19].number == 19);
    CHECK(r->slots[20].number == -1);
    ReleaseFontHandle(font);

    // Thirty distinct characters through 20 slots: each still lands at its pen.
    f.fake.maxWidth = 200;
    f.fake.advance = 8;
    font = Font();
    std::string text;
    for (int i = 0; i < 30; ++i) text += char('0' + i);  // '0' .. 'M'
    f.fake.sizeQueries.clear();
    uint32_t white = PackColor(255, 255, 255);
    CHECK(DrawTextWithFont(10, 20, text.c_str(), white, font, 0, 0) == 0);
    for (int k = 0; k < 30; ++k) {
        unsigned code = unsigned('0' + k);
        CHECK(f.fake.sizeQueries[code] >= 1);
        // Every set pixel of the glyph is white on the screen.
        int bad = 0;
        for (int j = 0; j < f.fake.boxH; ++j)
            for (int i = 0; i < f.fake.boxW; ++i) {
                uint32_t want = FakeGlyphs::Bit(code, i, j) ? 0xFFFFFF : 0;
                bad += f.Pixel(10 + 8 * k + f.fake.originX + i, 20 + f.fake.ascent - f.fake.originY + j) != want;
            }
        CHECK_MESSAGE(bad == 0, "character ", k);
    }
    ReleaseFontHandle(font);
}

TEST_CASE("software text: pen positions, spaces, spacing, clipping, oversized glyphs") {
    FontFixture f;
    int font = Font();
    REQUIRE(font != -1);
    uint32_t red = PackColor(255, 0, 0);
    const int x = 40, y = 50, top = f.fake.ascent - f.fake.originY;
    // "a b": the space (an outline of size 0) only advances; the kanji is two bytes.
    CHECK(DrawTextWithFont(x, y,
                           "a \x88\x9f"
                           "b",
                           red, font, 0, 0) == 0);
    const int pens[3] = {0, 8 + 4, 8 + 4 + 8};
    const unsigned codes[3] = {'a', 0x889F, 'b'};
    for (int k = 0; k < 3; ++k) {
        int bad = 0;
        for (int j = 0; j < f.fake.boxH; ++j)
            for (int i = 0; i < f.fake.boxW; ++i) {
                uint32_t want = FakeGlyphs::Bit(codes[k], i, j) ? 0xFF0000 : 0;
                bad += f.Pixel(x + pens[k] + f.fake.originX + i, y + top + j) != want;
            }
        CHECK_MESSAGE(bad == 0, "character ", k);
    }
    CHECK(GetTextWidthWithFont("a \x88\x9f"
                               "b",
                               -1, font) == 28);
    SetFontSpacing(3, font);
    CHECK(GetTextWidthWithFont("a \x88\x9f"
                               "b",
                               -1, font) == 28 + 4 * 3);
    SetFontSpacing(0, font);

    // The draw area clips.
    f.Clear(0);
    SetDrawClipRect(0, 0, x + 3, 480);
    DrawTextWithFont(x, y, "aa", red, font, 0, 0);
    int drawn = 0;
    for (int yy = 0; yy < 480; ++yy)
        for (int xx = 0; xx < 640; ++xx) drawn += f.Pixel(xx, yy) != 0 && xx >= x + 3;
    CHECK(drawn == 0);
    SetDrawClipRect(0, 0, 640, 480);

    // A glyph larger than its cell is cut to the cell: the neighbour's cell keeps its glyph.
    f.Clear(0);
    FontHandleRecord* r = GetFontRecord(font);
    ResetGlyphCache(font);
    uint16_t codesAW[2] = {'A', 'W'};
    RenderGlyphToCache(font, 2, codesAW);
    CHECK(r->entries['W'].slot->boxWidth <= r->cellSize - 1);
    CHECK(r->entries['W'].slot->boxHeight <= r->cellSize - 1);
    DrawTextWithFont(x, y, "A", red, font, 0, 0);
    int bad = 0;
    for (int j = 0; j < f.fake.boxH; ++j)
        for (int i = 0; i < f.fake.boxW; ++i)
            bad += f.Pixel(x + f.fake.originX + i, y + top + j) != (FakeGlyphs::Bit('A', i, j) ? 0xFF0000u : 0u);
    CHECK(bad == 0);

    // Formatted text longer than the buffer is cut, not overrun.
    std::string longText(5000, 'a');
    CHECK(DrawFormatTextWithFont(0, 0, red, font, "%s%d", longText.c_str(), 7) == 0);
    ReleaseFontHandle(font);
    CHECK(DrawTextWithFont(0, 0, "a", red, font, 0, 0) == -1);
    CHECK(LogText().find("フォントハンドル値が異常です") != std::string::npos);
}

TEST_CASE("software text: edges follow the mask of their size; vertical text turns a quarter clockwise") {
    FontFixture f;
    f.fake.boxW = 5;
    f.fake.boxH = 5;
    // A solid glyph shows the mask around it; the pattern glyph checks placement.
    uint32_t red = PackColor(255, 0, 0), blue = PackColor(0, 0, 255);
    for (int e = 1; e <= 4; ++e) {
        f.Clear(0);
        int font = CreateFontToHandle("Fake", 16, -1, 1, 1, e, 0, -1, -1);
        REQUIRE(font != -1);
        const int x = 100, y = 100;
        DrawTextWithFont(x, y, "a", red, font, blue, 0);
        // The box (glyph plus e each side) starts at the pen's origin x and the top offset.
        int bx = x + f.fake.originX, by = y + f.fake.ascent - f.fake.originY;
        int bad = 0;
        for (int j = 0; j < 5 + 2 * e; ++j)
            for (int i = 0; i < 5 + 2 * e; ++i) {
                int gi = i - e, gj = j - e;
                bool glyph = gi >= 0 && gj >= 0 && gi < 5 && gj < 5 && FakeGlyphs::Bit('a', gi, gj);
                bool edge = false;
                for (int row = 0; row <= 2 * e && !edge; ++row)
                    for (int col = 0; col <= 2 * e && !edge; ++col) {
                        int si = gi - (col - e), sj = gj - (row - e);
                        // The written mask table of each size.
                        static const int kFrom[4][9] = {{1, 0, 1}, {1, 0, 0, 0, 1}, {3, 1, 1, 0, 1, 1, 3}, {2, 1, 0, 0, 0, 0, 0, 1, 2}};
                        bool set = col >= kFrom[e - 1][row] && col <= 2 * e - kFrom[e - 1][row];
                        edge = set && si >= 0 && sj >= 0 && si < 5 && sj < 5 && FakeGlyphs::Bit('a', si, sj);
                    }
                uint32_t want = glyph ? 0xFF0000u : edge ? 0x0000FFu
                                                         : 0u;
                bad += f.Pixel(bx + i, by + j) != want;
            }
        CHECK_MESSAGE(bad == 0, "edge size ", e);
        ReleaseFontHandle(font);
    }

    // Vertical: column i, row j of the box lands on (X0 - 1 - j, Y0 + i),
    // X0 = x + line height - top offset, Y0 = y + pen + origin x.
    f.Clear(0);
    int font = Font();
    FontHandleRecord* r = GetFontRecord(font);
    const int x = 300, y = 60;
    DrawTextWithFont(x, y, "ab", red, font, 0, 1);
    int bad = 0;
    for (int k = 0; k < 2; ++k) {
        unsigned code = k ? 'b' : 'a';
        int X0 = x + r->lineHeight - (f.fake.ascent - f.fake.originY), Y0 = y + 8 * k + f.fake.originX;
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i)
                bad += f.Pixel(X0 - 1 - j, Y0 + i) != (FakeGlyphs::Bit(code, i, j) ? 0xFF0000u : 0u);
    }
    CHECK(bad == 0);
    ReleaseFontHandle(font);
}

TEST_CASE("anti-aliased glyphs: the blend of glyph and edge levels") {
    // Worked by hand from a = (15 - g) e + 16 g, t = 4096 g / a, c = edge + floor((text - edge) t / 256).
    struct Case {
        int g, e;
        uint32_t text, edge, want;
    };
    const Case cases[] = {
        {0, 0, 0xFFFFFF, 0x000000, 0},            // transparent
        {0, 9, 0xFFFFFF, 0x102030, 0x90102030},   // edge only: alpha 9 x 16
        {15, 4, 0x405060, 0x000000, 0xFF405060},  // full glyph
        {7, 15, 0xFFFFFF, 0x000000, 0xE87A7A7A},  // a 232, t 123, 255 x 123 / 256 = 122.5
        {7, 15, 0x000000, 0xFFFFFF, 0xE8848484},  // floor(-122.5) = -123: 255 - 123
        {3, 0, 0x123456, 0xABCDEF, 0x30123456},   // no edge: t = 256, the text colour at 16 g
        {1, 1, 0xFF0000, 0x0000FF, 0x1E870077},   // a 30, t 136: red 135.5 -> 135, blue 255 - 136
    };
    for (const Case& c : cases) {
        uint32_t out = 0;
        int drawn = BlendGlyphPixel(c.g, c.e, c.text, c.edge, &out);
        CHECK(drawn == (c.want != 0));
        if (drawn) CHECK_MESSAGE(out == c.want, "g ", c.g, " e ", c.e);
    }
}

TEST_CASE("font system lifecycle: the default font's size, re-initialisation and the end") {
    FontFixture f;
    int first = GetDefaultFontHandle();
    REQUIRE(IsValidFontHandle(first) == 1);
    CHECK(GetFontSize(first) == 16);
    SetFontSpacing(2, first);

    // Same settings: the default font stays as it is.
    CHECK(SetDefaultFontSize(-1, -1) == 0);
    CHECK(GetDefaultFontHandle() == first);
    CHECK(SetDefaultFontSize(20, 3) == 0);
    int second = GetDefaultFontHandle();
    CHECK(IsValidFontHandle(first) == 0);
    int size = 0, thickness = 0;
    REQUIRE(GetFontInfo(nullptr, &size, &thickness, second) == 0);
    CHECK(size == 20);
    CHECK(thickness == 3);
    CHECK(GetFontRecord(second)->spacing == 2);

    // Re-initialising deletes every font and makes the default again with its settings.
    int32_t lost = 0;
    int user = Font();
    SetFontLostNotify(user, &lost);
    CHECK(InitFontSystem() == 0);
    CHECK(lost == 1);
    CHECK(IsValidFontHandle(user) == 0);
    REQUIRE(GetFontInfo(nullptr, &size, &thickness, GetDefaultFontHandle()) == 0);
    CHECK(size == 20);
    CHECK(thickness == 3);
    CHECK(LogText().find("フォントの初期化は正常に終了しました") != std::string::npos);

    // The device-resource list reaches the fonts: a new device makes them again, same handles.
    int kept = Font();
    SetFontSpacing(4, kept);
    f.fake.creations.clear();
    ReleaseDeviceResources();
    CHECK(RestoreDeviceResources() == 0);
    CHECK(f.fake.creations.size() == 2);  // the default font and this one
    CHECK(IsValidFontHandle(kept) == 1);
    CHECK(GetFontRecord(kept)->spacing == 4);

    CHECK(EndFontSystem() == 0);
    CHECK(GetDefaultFontHandle() == -1);
    f.fake.creations.clear();
    CHECK(RestoreDeviceResources() == 0);
    CHECK(f.fake.creations.empty());
    for (int slot = 0; slot < kFontHandleSlots; ++slot)
        for (int check = 0; check < 8; ++check) CHECK(IsValidFontHandle(kFontHandleKind | check << 16 | slot) == 0);
    StartFontSystem();  // as the fixture expects to end it
}
