// format.h - printf-style formatting into a caller's buffer.
//
// The destination's size is always given; a text that does not fit (with its
// terminator) is refused with -1 and the buffer is left untouched.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace pusher_engine {

int FormatStringV(char* buffer, std::size_t bufferSize, const char* format, va_list args);  // length written, or -1
int FormatString(char* buffer, std::size_t bufferSize, const char* format, ...)             // 0, or -1
    __attribute__((format(printf, 3, 4)));

}  // namespace pusher_engine
