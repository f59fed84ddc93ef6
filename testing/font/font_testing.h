// font_testing.h - test hooks of the fonts (tests only).
#pragma once

struct FontPlatformCalls;

// Replaces the platform calls (glyph outlines, font creation); null restores
// the platform's own.
void SetFontPlatformCallsForTest(const FontPlatformCalls* calls);
