// format.cpp - printf-style formatting into a caller's buffer.
#include "engine/core/format.h"

#include <cstdio>

namespace pusher_engine {

int FormatStringV(char* buffer, std::size_t bufferSize, const char* format, va_list args) {
    if (buffer == nullptr || format == nullptr) return -1;
    // Measure first so that a text that does not fit leaves the buffer as it was.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0 || static_cast<std::size_t>(length) >= bufferSize) return -1;
    std::vsnprintf(buffer, bufferSize, format, args);
    return length;
}

int FormatString(char* buffer, std::size_t bufferSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = FormatStringV(buffer, bufferSize, format, args);
    va_end(args);
    return length < 0 ? -1 : 0;
}

}  // namespace pusher_engine
