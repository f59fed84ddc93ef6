// movie_testing.h - test hooks of the movie player; only tests include this.
#pragma once

#include <cstdint>

// Decode threads running now (started and not yet ended).
int GetLiveTheoraThreadsForTest();
// The clock of movie timing in microseconds (null restores the engine's).
void SetMovieClockForTest(uint64_t (*clock)());
