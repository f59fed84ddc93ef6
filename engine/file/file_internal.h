// file_internal.h - seams of the file layer for what watches or steers it from outside the
// production code (the test hooks of file_testing.h are built on these). Internal.
#pragma once

#include <cstdint>

namespace pusher_engine {

// plain_file.cpp
// Read threads wait this long before each read command (0 = not at all).
void SetPlainFileReadDelay(uint32_t milliseconds);
// Reads of the platform's files made so far (every plain file, every thread).
uint64_t PlainFileSystemReads();
// Opens of plain files tried so far, found or not.
uint64_t PlainFileOpenAttempts();

// engine_lz.cpp
// The decoder with its word-at-a-time fast loop, the one builds without SSE2 take, callable on
// every machine.
uint32_t DecodeEngineLzWords(const void* source, uint32_t sourceSize, void* destination,
                             uint32_t destinationSize);

}  // namespace pusher_engine
