// file_testing.h - test hooks of files; only tests include this.
#pragma once

#include <cstdint>

// plain_file.cpp
// Test hook: read threads wait this long before each read command (0 = not at all), so a
// test can see an asynchronous read still in flight.
void SetPlainFileReadDelayForTest(uint32_t milliseconds);
