// texture_formats.cpp - the format table: candidates in order, first usable wins.
#include "engine/graphics/texture_formats.h"

#include "engine/core/log.h"
#include "engine/graphics/device_values.h"

namespace pusher_engine {

namespace {

// Picks the format for each table entry by walking rows of candidates and keeping the first one
// the device accepts. ChooseTextureFormats runs the rows in index order through ChooseRow, which
// asks the FormatSupport object, stores the format and logs its label. That order matters because
// a row without a usable candidate copies an entry filled earlier, together with its label. The
// last two entries are copies chosen by screen depth, and the depth buffer format is picked
// separately by ChooseDepthFormat.
enum class Usage { kTexture,
                   kRenderTarget };

// The label is only text for the log; the format alone decides what is tested and stored.
struct Candidate {
    uint32_t format;
    const char* label;
};

// One table entry's rule. Rows with fewer than three candidates leave the rest zero-initialised,
// which gives the format 0 that ends the list.
struct FormatRow {
    const char* line;  // printf format of the logged choice
    Usage usage;
    Candidate candidates[3];    // tried in order; format 0 ends the list
    // Must name an entry with a lower index than the row itself, since its format and label are
    // read from what has been filled so far.
    int fallback;               // entry used when none fits; -1: the device is unusable
    const char* failure;        // logged when none fits (null: nothing)
    const char* fallbackLabel;  // logged for the fallback (null: the fallback entry's label)
};

using namespace d3d;

// Rows 0 to 10 and 12, 13; row 11 depends on the screen format.
const FormatRow kRows[] = {
    {"16bit カラーフォーマットは %s です", Usage::kTexture, {{kFmtR5G6B5, "D_D3DFMT_R5G6B5"}, {kFmtX1R5G5B5, "D_D3DFMT_X1R5G5B5"}}, -1, "使用できる 16bit カラーフォーマットが見つかりませんでした\n", nullptr},
    {"32bit カラーフォーマットは %s です", Usage::kTexture, {{kFmtX8R8G8B8, "D_D3DFMT_X8R8G8B8"}}, 0, nullptr, nullptr},
    {"アルファ付き 16bit カラーフォーマットは %s です", Usage::kTexture, {{kFmtA4R4G4B4, "D_D3DFMT_A4R4G4B4"}, {kFmtA8R8G8B8, "D_D3DFMT_A8R8G8B8"}}, -1, "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n", nullptr},
    {"アルファ付き 32bit カラーフォーマットは %s です", Usage::kTexture, {{kFmtA8R8G8B8, "D_D3DFMT_A8R8G8B8"}, {kFmtA4R4G4B4, "D_D3DFMT_A4R4G4B4"}}, -1, "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n", nullptr},
    {"アルファテスト用 16bit カラーフォーマットは %s です", Usage::kTexture, {{kFmtA1R5G5B5, "D_D3DFMT_A1R5G5B5"}, {kFmtA8R8G8B8, "D_D3DFMT_A8R8G8B8"}, {kFmtA4R4G4B4, "D_D3DFMT_A4R4G4B4"}}, -1, "使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n", nullptr},
    {"アルファテスト用 32bit カラーフォーマットは %s です", Usage::kTexture, {{kFmtA8R8G8B8, "D_D3DFMT_A8R8G8B8"}, {kFmtA1R5G5B5, "D_D3DFMT_A1R5G5B5"}, {kFmtA4R4G4B4, "D_D3DFMT_A4R4G4B4"}}, -1, "使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n", nullptr},
    {"ＤＸＴ１テクスチャフォーマットは%s", Usage::kTexture, {{kFmtDxt1, " D_D3DFMT_DXT1 です"}}, kTexFormatAlphaTest16, nullptr, "使えません"},
    {"ＤＸＴ２テクスチャフォーマットは%s", Usage::kTexture, {{kFmtDxt2, " D_D3DFMT_DXT2 です"}}, kTexFormatAlpha32, nullptr, "使えません"},
    {"ＤＸＴ３テクスチャフォーマットは%s", Usage::kTexture, {{kFmtDxt3, " D_D3DFMT_DXT3 です"}}, kTexFormatAlpha32, nullptr, "使えません"},
    {"ＤＸＴ４テクスチャフォーマットは%s", Usage::kTexture, {{kFmtDxt4, " D_D3DFMT_DXT4 です"}}, kTexFormatAlpha32, nullptr, "使えません"},
    {"ＤＸＴ５テクスチャフォーマットは%s", Usage::kTexture, {{kFmtDxt5, " D_D3DFMT_DXT5 です"}}, kTexFormatAlpha32, nullptr, "使えません"},
};

// Entry 11 when the screen is R5G6B5: the screen's own layout is tried first. The same three
// formats are tried either way; only the first two swap places.
const FormatRow kTarget16OnR5G6B5 = {
    "描画用 16bit カラーフォーマットは %s です", Usage::kRenderTarget, {{kFmtR5G6B5, "D3DFMT_R5G6B5"}, {kFmtX1R5G5B5, "D3DFMT_R5G5B5"}, {kFmtX8R8G8B8, "D_D3DFMT_X8R8G8B8"}}, 0, "使用できる描画用 16bit カラーフォーマットがありませんでした\n", nullptr};
const FormatRow kTarget16Otherwise = {
    "描画用 16bit カラーフォーマットは %s です", Usage::kRenderTarget, {{kFmtX1R5G5B5, "D_D3DFMT_R5G5B5"}, {kFmtR5G6B5, "D_D3DFMT_R5G6B5"}, {kFmtX8R8G8B8, "D_D3DFMT_X8R8G8B8"}}, 0, "使用できる描画用 16bit カラーフォーマットがありませんでした\n", nullptr};
// Entries 12 and 13, in that order. With fallback 0 these rows never fail the whole choice: the
// failure line is logged and entry 0's format is used.
const FormatRow kTargetRows[] = {
    {"描画用 32bit カラーフォーマットは %s です", Usage::kRenderTarget, {{kFmtX8R8G8B8, "D_D3DFMT_X8R8G8B8"}, {kFmtR5G6B5, "D3DFMT_R5G6B5"}, {kFmtX1R5G5B5, "D3DFMT_R5G5B5"}}, 0, "使用できる描画用 32bit カラーフォーマットがありませんでした\n", nullptr},
    {"描画用アルファ付き 32bit カラーフォーマットは %s です", Usage::kRenderTarget, {{kFmtA8R8G8B8, "D_D3DFMT_A8R8G8B8"}, {kFmtA4R4G4B4, "D3DFMT_A4R4G4B4"}}, 0, "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n", nullptr},
};

// Order is preference: a device that accepts all three gets D16, and D32 is reached only when D16
// and D24X8 are both refused.
const Candidate kDepthCandidates[] = {
    {kFmtD16, "D3DFMT_D16"},
    {kFmtD24X8, "D3DFMT_D24X8"},
    {kFmtD32, "D3DFMT_D32"},
};

// Fills one entry; the label it logged is kept for rows that fall back to it.
int ChooseRow(FormatSupport& device, const FormatRow& row, int index, TextureFormatTable* table,
              const char* labels[kTextureFormatSlots]) {
    for (const Candidate& c : row.candidates) {
        if (c.format == 0) break;
        // The usage picks the question, so the same format can pass as a texture and be refused as
        // a render target.
        bool usable = row.usage == Usage::kTexture ? device.Texture(c.format) : device.RenderTarget(c.format);
        if (!usable) continue;
        table->format[index] = c.format;
        labels[index] = c.label;
        LogPrintf(row.line, c.label);
        return 0;
    }
    if (row.failure) LogAdd(row.failure);
    // The entry stays 0 here, and the caller stops at once, leaving the later entries 0 as well.
    if (row.fallback < 0) return -1;
    // Example: if DXT3 is refused, entry 8 takes the format of entry 3, say A8R8G8B8. The log line
    // says the format is unusable, while the label kept for entry 8 is that of A8R8G8B8.
    table->format[index] = table->format[row.fallback];
    labels[index] = row.fallbackLabel ? row.fallbackLabel : labels[row.fallback];
    LogPrintf(row.line, labels[index]);
    // A fallback row keeps the label of what it really uses for later fallbacks.
    labels[index] = labels[row.fallback];
    return 0;
}

}  // namespace

// Independent of the texture table: it writes only depthFormat, which is 0 when no candidate fits.
int ChooseDepthFormat(FormatSupport& device, TextureFormatTable* table) {
    for (const Candidate& c : kDepthCandidates) {
        if (!device.Depth(c.format)) continue;
        table->depthFormat = c.format;
        LogPrintf("Ｚバッファのフォーマットは %s です", c.label);
        return 0;
    }
    table->depthFormat = 0;
    return LogAdd("使用できるＺバッファのフォーマットがありませんでした\n");
}

int ChooseTextureFormats(FormatSupport& device, uint32_t screenFormat, int screenDepth, TextureFormatTable* table) {
    // Lives for one run only, parallel to the format table, so that a fallback can log the name of
    // the format it borrows.
    const char* labels[kTextureFormatSlots] = {};
    for (uint32_t& f : table->format) f = 0;
    int index = 0;
    // A row's position in kRows is its table index, so inserting or reordering rows shifts the
    // entries away from the TextureFormatIndex values.
    for (const FormatRow& row : kRows)
        if (ChooseRow(device, row, index++, table, labels) != 0) return -1;
    const FormatRow& target16 = screenFormat == kFmtR5G6B5 ? kTarget16OnR5G6B5 : kTarget16Otherwise;
    if (ChooseRow(device, target16, kTexFormatTarget16, table, labels) != 0) return -1;
    index = kTexFormatTarget32;
    for (const FormatRow& row : kTargetRows)
        if (ChooseRow(device, row, index++, table, labels) != 0) return -1;
    // No device query here, just copies. Depth 32 gives entry 14 the format of entry 12 and entry
    // 15 that of entry 5; any other depth, such as 16, uses entries 11 and 4.
    bool deep = screenDepth == 32;
    table->format[kTexFormatScreen] = table->format[deep ? kTexFormatTarget32 : kTexFormatTarget16];
    table->format[kTexFormatScreenAlphaTest] = table->format[deep ? kTexFormatAlphaTest32 : kTexFormatAlphaTest16];
    return 0;
}

// The names are string literals, so the caller must not free them, and must check for null before
// printing one.
const char* ScreenFormatName(uint32_t format) {
    switch (format) {
        case kFmtX8R8G8B8:
            return "D3DFMT_X8R8G8B8";
        case kFmtR5G6B5:
            return "D3DFMT_R5G6B5";
        case kFmtX1R5G5B5:
            return "D3DFMT_X1R5G5B5";
        default:
            return nullptr;
    }
}

}  // namespace pusher_engine
