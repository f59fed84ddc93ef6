// font.h - fonts: text drawn from the system's glyph outlines (Shift-JIS strings).
#pragma once

#include <cstdint>

#include "engine/api/types.h"  // PackedColor

// Every call is made on the thread that called InitEngine, after it: fonts live
// with the graphics. While the window is inactive DrawTextWithFont waits until it is
// active again, as ProcessEngineMessages does (app.h).

namespace pusher_engine {
// CreateFontToHandle's font type bits.
enum FontTypeFlags : int {
    kFontTypeEdge = 1,       // an edge of edgeSize pixels round each glyph
    kFontTypeAntialias = 2,  // smoothed from the glyph outline
};
// CreateFontToHandle's character sets.
enum FontCharset : int {
    kFontCharsetDefault = 0,
    kFontCharsetShiftJis = 1,
    kFontCharsetHangul = 2,
};
inline constexpr int kFontDefaultSetting = -1;  // any of CreateFontToHandle's numbers: the default
}  // namespace pusher_engine

// -1 takes the default: size 16, thickness 6, type 0 (bit 0 edge, bit 1 anti-aliased),
// charset index by the code page (0 default, 1 Shift-JIS, 2 Hangul), edge size 1 (1 to 4).
// italic: 1 slanted, 0 upright. slot: the font handle slot to use (0..39; -1 the first free
// one; an occupied slot fails). check: the handle's check number (-1 the next one; a game
// passes -1). A font handle is -1 for none. Strings are Shift-JIS.
int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charsetIndex, int edgeSize,
                       int italic, int slot, int check);  // font handle (at most 40, the default counts) or -1
int ReleaseFontHandle(int handle);                        // 0 / -1; the registered lost flag becomes 1
// *flag becomes 0 now and 1 when the font is deleted (ReleaseFontHandle, EndEngine, or a
// font that could not be made again after the device was lost): the int32_t must stay valid
// until then, or until the handle is given another pointer or null. 0; -1 for a bad handle.
int SetFontLostNotify(int handle, int32_t* flag);
int SetFontSpacing(int spacing, int handle);                         // extra pixels after every character; 0; -1 for a bad handle
int GetFontInfo(char* face, int* size, int* thickness, int handle);  // face: 256 bytes; outs may be null
int GetFontSize(int handle);                                         // size, or -1
int IsValidFontHandle(int handle);                                   // 1 / 0
int GetDefaultFontHandle();                                          // the font that always exists while graphics run
int SetDefaultFontSize(int size, int thickness);                     // -1: 16 and 6
// Colours from PackColor; top-left at (x, y). edgeColor colours the edge of a font made
// with kFontTypeEdge, and is not used by other fonts. vertical 1 writes the text downwards
// from (x, y), each character turned a quarter turn clockwise; 0 writes it left to right.
// 0, also for a null or empty text; -1 for a bad handle.
int DrawTextWithFont(int x, int y, const char* text, pusher_engine::PackedColor color, int handle,
                     pusher_engine::PackedColor edgeColor, int vertical);
int DrawFormatTextWithFont(int x, int y, pusher_engine::PackedColor color, int handle, const char* format, ...)
    __attribute__((format(printf, 5, 6)));  // printf rules, at most 2047 bytes drawn
