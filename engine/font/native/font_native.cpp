// font_native.cpp - Linux stand-ins of the font platform calls: there is no
// GDI, so every font creation is refused (tests install their own calls).
#include "engine/font/font.h"

namespace pusher_engine {

namespace {
int NoWindowClosed() { return 0; }
void* NoFont(const char*, int, int, int, int) { return nullptr; }
void NoDelete(void*) {}
int NoMeasure(void*, int*, int*, int*) { return -1; }
void* NoContext(void*) { return nullptr; }
void NoEnd(void*) {}
int32_t NoOutline(void*, unsigned, int, GlyphMetrics*, void*, uint32_t) { return kGlyphOutlineError; }
}  // namespace

const FontPlatformCalls& DefaultFontPlatformCalls() {
    static const FontPlatformCalls calls{NoWindowClosed, NoFont, NoDelete, NoMeasure, NoContext, NoEnd, NoOutline};
    return calls;
}

}  // namespace pusher_engine
