// file_testing.h - test hooks of files; only tests include this.
#pragma once

#include <cstdint>

// plain_file.cpp
// Test hook: read threads wait this long before each read command (0 = not at all), so a
// test can see an asynchronous read still in flight.
void SetPlainFileReadDelayForTest(uint32_t milliseconds);
// Test hook: reads of the platform's files made so far, every plain file and thread.
uint64_t GetPlainFileSystemReadsForTest();
// Test hook: opens of plain files tried so far (an archive probe is one), found or not.
uint64_t GetPlainFileOpenAttemptsForTest();

// engine_lz.cpp
// Test hook: the decoder with its word-at-a-time fast loop, the one builds without SSE2 take,
// so that it is tested on every machine.
uint32_t DecodeEngineLzWordsForTest(const void* source, uint32_t sourceSize, void* destination,
                                    uint32_t destinationSize);
