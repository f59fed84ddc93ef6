// movie_testing.cpp - the test hooks of the movie player (movie_testing.h).
#include "testing/movie/movie_testing.h"

using namespace pusher_engine;

int GetLiveTheoraThreadsForTest() { return GetLiveTheoraThreads(); }
