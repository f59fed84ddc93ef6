// font_testing.h - test hooks of the fonts (tests only).
#pragma once

namespace pusher_engine {
struct FontPlatformCalls;
}  // namespace pusher_engine

// Replaces the platform calls (glyph outlines, font creation); null restores
// the platform's own.
void SetFontPlatformCallsForTest(const pusher_engine::FontPlatformCalls* calls);
