// Byte strings, memory blocks and number texts.
//
// The engine's own small routines over zero-terminated byte strings in the
// system code page (Shift-JIS by default). Routines whose name ends in "Sjis"
// treat a Shift-JIS double-byte character as one unit; comparisons report only
// equal (0) or different (1), never an order.
//
// Every routine that writes a string takes the size of its destination in
// bytes (terminator included) and refuses, leaving the destination untouched,
// what does not fit: -1 (or null for routines that return the buffer).
//
// Windows edge code: shlwapi.h and strsafe.h define macros named StrCat,
// StrCmp, StrStr and StrToInt; do not include them beside this header.
#pragma once

#include <cstddef>

namespace pusher_engine {

// ---------------------------------------------------------------- code page
// Code-page mode of the double-byte rule: the main window picks it from the
// system's OEM code page when it is created.
enum : int {
    kCodePageShiftJis = 1,  // lead bytes 0x81-0x9F and 0xE0-0xFC
    kCodePageKorean = 2,    // code page 949: every byte of 0x80 and above leads
};

void SetCodePageMode(int mode);  // kCodePageKorean, anything else means Shift-JIS
int GetCodePageMode();           // kCodePageShiftJis until set

// 1 when *p starts a double-byte character under the given mode
// (kCodePageKorean, or any other value for the Shift-JIS rule), else 0.
int IsMultiByteLead(const char* p, int mode);
// The Shift-JIS lead-byte rule alone.
inline bool IsShiftJisLead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// ---------------------------------------------------------------- strings
int StrCopy(char* dst, std::size_t dstSize, const char* src);  // 0 / -1
// Copies at most n bytes of src (fewer when src ends first) and a terminator;
// n below 1 gives "". 0 / -1.
int StrNCopy(char* dst, std::size_t dstSize, const char* src, int n);
int StrCat(char* dst, std::size_t dstSize, const char* src);  // 0 / -1

// First occurrence of pattern, or null; an empty text gives null, an empty
// pattern matches at the start of a non-empty text.
const char* StrStr(const char* text, const char* pattern);
inline char* StrStr(char* text, const char* pattern) {
    return const_cast<char*>(StrStr(static_cast<const char*>(text), pattern));
}
// First occurrence of the byte outside Shift-JIS double-byte characters, or null.
const char* StrChrSjis(const char* text, int byte);
inline char* StrChrSjis(char* text, int byte) {
    return const_cast<char*>(StrChrSjis(static_cast<const char*>(text), byte));
}

int StrCmp(const char* a, const char* b);   // 0 equal, 1 different
int StrICmp(const char* a, const char* b);  // as StrCmp, "a"-"z" taken as "A"-"Z"
void StrUpperSjis(char* text);              // "a"-"z" to upper case, double-byte characters untouched

// ---------------------------------------------------------------- number texts
// Skips to the first digit or "-": none gives -1, a "-" not followed by a
// digit gives 0, else the run of decimal digits, negated after a "-".
// Overflow wraps modulo 2^32 (the digits are summed as an unsigned 32-bit
// value, then read as signed): "4294967295" gives -1, "2147483648" gives
// INT_MIN, "-2147483648" gives INT_MIN.
int StrToInt(const char* text);

// [-]digits[.digits][(e|E)[+|-]digits]; the first other character (a second
// ".", a sign outside the exponent) ends the number; an empty text or no
// digits give 0.0.
double StrToDouble(const char* text);

// Writes value in radix 2 to 36 (digits past 9 as "a", "b", ...) with a "-"
// for negatives. Returns buffer, or null for another radix or a buffer too
// small for the text and its terminator.
char* IntToStr(int value, char* buffer, std::size_t bufferSize, int radix);

// ---------------------------------------------------------------- memory
int MemCmpN(const void* a, const void* b, std::ptrdiff_t n);  // 0 equal (or n 0), 1 different (or n < 0)
int MemEqual(const void* a, const void* b, std::size_t n);    // 0 equal (or n 0), else 1
int MemSet(void* dst, int value, std::size_t n);              // fills n bytes; returns value
void MemCopy(void* dst, const void* src, std::size_t n);      // forward byte order, even when overlapping
void MemMove(void* dst, const void* src, std::size_t n);      // correct for overlapping blocks

}  // namespace pusher_engine
