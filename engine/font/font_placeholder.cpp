// font_placeholder.cpp - font entries until fonts are built: each logs once and fails.
#include "engine/core/not_built_log.h"
#include "engine/font/font.h"

namespace {
constexpr char kFonts[] = "fonts";
}

int CreateFontToHandle(const char*, int, int, int, int, int, int, int, int) { NOT_BUILT(kFonts, -1); }
int DrawTextWithFont(int, int, const char*, uint32_t, int, uint32_t, int) { NOT_BUILT(kFonts, -1); }
int ReleaseFontHandle(int) { NOT_BUILT(kFonts, -1); }
int CreateOnScreenLogFont() { NOT_BUILT(kFonts, -1); }
