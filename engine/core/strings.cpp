// Byte strings, memory blocks and number texts (see strings.h).
#include "engine/core/strings.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace pusher_engine {

namespace {

int g_codePageMode = kCodePageShiftJis;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Length of src, or dstSize when src does not end inside the first dstSize
// bytes: enough to decide whether a copy fits without reading further.
std::size_t BoundedLength(const char* src, std::size_t limit) {
    const void* end = std::memchr(src, 0, limit);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - src) : limit;
}

// Bytes the character at p takes: 2 for a lead byte followed by a byte, else 1
// (a lead byte just before the terminator stands alone).
std::size_t ShiftJisCharLength(const char* p) {
    return (IsShiftJisLead(static_cast<unsigned char>(p[0])) && p[1] != 0) ? 2 : 1;
}

}  // namespace

// ---------------------------------------------------------------- code page

void SetCodePageMode(int mode) { g_codePageMode = (mode == kCodePageKorean) ? kCodePageKorean : kCodePageShiftJis; }

int GetCodePageMode() { return g_codePageMode; }

int IsMultiByteLead(const char* p, int mode) {
    const unsigned char byte = static_cast<unsigned char>(*p);
    if (mode == kCodePageKorean) return byte >= 0x80 ? 1 : 0;
    return IsShiftJisLead(byte) ? 1 : 0;
}

// ---------------------------------------------------------------- strings

int StrCopy(char* dst, std::size_t dstSize, const char* src) {
    if (!dst || !src || dstSize == 0) return -1;
    const std::size_t length = BoundedLength(src, dstSize);
    if (length >= dstSize) return -1;
    std::memmove(dst, src, length + 1);
    return 0;
}

int StrNCopy(char* dst, std::size_t dstSize, const char* src, int n) {
    if (!dst || !src || dstSize == 0) return -1;
    std::size_t length = 0;
    if (n > 0) length = BoundedLength(src, static_cast<std::size_t>(n));
    if (length >= dstSize) return -1;
    std::memmove(dst, src, length);
    dst[length] = 0;
    return 0;
}

int StrCat(char* dst, std::size_t dstSize, const char* src) {
    if (!dst || !src) return -1;
    const std::size_t used = BoundedLength(dst, dstSize);
    if (used >= dstSize) return -1;  // dst is not a string inside its own buffer
    const std::size_t room = dstSize - used;
    const std::size_t length = BoundedLength(src, room);
    if (length >= room) return -1;
    std::memmove(dst + used, src, length + 1);
    return 0;
}

const char* StrStr(const char* text, const char* pattern) {
    if (!text || !pattern || text[0] == 0) return nullptr;
    return std::strstr(text, pattern);
}

const char* StrChrSjis(const char* text, int byte) {
    const char wanted = static_cast<char>(byte);
    for (const char* p = text; *p; p += ShiftJisCharLength(p)) {
        if (ShiftJisCharLength(p) == 1 && *p == wanted) return p;
    }
    return nullptr;
}

int StrCmp(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 0 : 1; }

int StrICmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (ToUpperAscii(*a) != ToUpperAscii(*b)) return 1;
        if (*a == 0) return 0;
    }
}

void StrUpperSjis(char* text) {
    for (char* p = text; *p;) {
        const std::size_t step = ShiftJisCharLength(p);
        if (step == 1) *p = ToUpperAscii(*p);
        p += step;
    }
}

// ---------------------------------------------------------------- number texts

int StrToInt(const char* text) {
    const char* p = text;
    while (*p && !IsDigit(*p) && *p != '-') ++p;
    if (*p == 0) return -1;
    const bool negative = (*p == '-');
    if (negative) ++p;
    std::uint32_t value = 0;  // unsigned: overflow wraps instead of being undefined
    for (; IsDigit(*p); ++p) value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

namespace {

// Decimal digits gathered from a number text: the first 19 significant digits
// as an integer, and the power of ten that scales it.
struct DecimalDigits {
    std::uint64_t mantissa = 0;
    int significant = 0;
    int scale = 0;

    void AddIntegerDigit(int digit) {
        if (significant < 19) {
            if (mantissa != 0 || digit != 0) {
                mantissa = mantissa * 10 + static_cast<unsigned>(digit);
                ++significant;
            }
        } else {
            ++scale;  // too many to hold: the digit still counts for the magnitude
        }
    }
    void AddFractionDigit(int digit) {
        if (significant < 19) {
            if (mantissa != 0 || digit != 0) {
                mantissa = mantissa * 10 + static_cast<unsigned>(digit);
                ++significant;
            }
            --scale;
        }
    }
};

double ScaleByPowerOfTen(std::uint64_t mantissa, int exponent) {
    // Exact powers of ten: an integer below 2^53 scaled by one of them rounds once.
    static const double kExact[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (mantissa == 0) return 0.0;
    if (mantissa < (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
        const double m = static_cast<double>(mantissa);
        return exponent >= 0 ? m * kExact[exponent] : m / kExact[-exponent];
    }
    return static_cast<double>(static_cast<long double>(mantissa) * std::pow(10.0L, exponent));
}

}  // namespace

double StrToDouble(const char* text) {
    const char* p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    DecimalDigits digits;
    for (; IsDigit(*p); ++p) digits.AddIntegerDigit(*p - '0');
    if (*p == '.') {
        for (++p; IsDigit(*p); ++p) digits.AddFractionDigit(*p - '0');
    }
    int exponent = 0;
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool negativeExponent = false;
        if (*p == '+' || *p == '-') negativeExponent = (*p++ == '-');
        // Far past the range of a double either way; held there so it cannot overflow.
        for (; IsDigit(*p); ++p) exponent = exponent < 100000 ? exponent * 10 + (*p - '0') : exponent;
        if (negativeExponent) exponent = -exponent;
    }
    const double value = ScaleByPowerOfTen(digits.mantissa, digits.scale + exponent);
    return negative ? -value : value;
}

char* IntToStr(int value, char* buffer, std::size_t bufferSize, int radix) {
    if (!buffer || radix < 2 || radix > 36) return nullptr;
    // The magnitude as unsigned, so that INT_MIN has one too.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) magnitude = 0u - magnitude;
    char reversed[33];
    std::size_t count = 0;
    do {
        const unsigned digit = magnitude % static_cast<unsigned>(radix);
        reversed[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude != 0);
    const std::size_t length = count + (value < 0 ? 1 : 0);
    if (length >= bufferSize) return nullptr;
    char* out = buffer;
    if (value < 0) *out++ = '-';
    while (count > 0) *out++ = reversed[--count];
    *out = 0;
    return buffer;
}

// ---------------------------------------------------------------- memory

int MemCmpN(const void* a, const void* b, std::ptrdiff_t n) {
    if (n < 0) return 1;
    if (n == 0) return 0;
    return std::memcmp(a, b, static_cast<std::size_t>(n)) == 0 ? 0 : 1;
}

int MemEqual(const void* a, const void* b, std::size_t n) {
    if (n == 0) return 0;
    return std::memcmp(a, b, n) == 0 ? 0 : 1;
}

int MemSet(void* dst, int value, std::size_t n) {
    if (n != 0) std::memset(dst, value, n);
    return value;
}

void MemCopy(void* dst, const void* src, std::size_t n) {
    if (n == 0) return;
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    const std::uintptr_t di = reinterpret_cast<std::uintptr_t>(d);
    const std::uintptr_t si = reinterpret_cast<std::uintptr_t>(s);
    if (di >= si + n || si >= di + n) {
        std::memcpy(d, s, n);
        return;
    }
    // Overlapping: byte by byte from the front, so a copy onto itself one
    // step ahead repeats the leading bytes.
    for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
}

void MemMove(void* dst, const void* src, std::size_t n) {
    if (n != 0 && dst != src) std::memmove(dst, src, n);
}

}  // namespace pusher_engine
