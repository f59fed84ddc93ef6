// font_testing.cpp - the test hooks of the fonts (font_testing.h).
#include "testing/font/font_testing.h"

#include "engine/font/font.h"

using namespace pusher_engine;

void SetFontPlatformCallsForTest(const FontPlatformCalls* calls) { SetFontPlatformCalls(calls); }
