// movie_directshow.h - the DirectShow road of a movie (win/; natively it refuses every file).
#pragma once

#include <cstdint>

#include "engine/movie/movie_record.h"

namespace pusher_engine {

// Renders the file into a graph ending in the engine's renderer; retried through a
// temporary copy when the graph cannot read the file where it lies. 0, or -1 logged.
int OpenMovieDirectShow(MovieRecord* movie, const char* path, int* width, int* height, int flag);
// A new frame to the callback, then the end test (rewind or stop).
void UpdateMovieDirectShow(MovieRecord* movie);
// The last frame goes to the callback again with the next update (its graphic lost it).
void OfferMovieDirectShowFrameAgain(MovieRecord* movie);
bool PauseMovieDirectShow(MovieRecord* movie);  // false without media control
void RunMovieDirectShow(MovieRecord* movie);
// Stops and releases the graph (its renderer frees the frame buffer), then deletes a
// temporary copy.
void CloseMovieDirectShow(MovieRecord* movie);
// The movie's position in 100 ns units (-1 without media seeking), and a jump to one.
int64_t GetMovieDirectShowPosition(MovieRecord* movie);
// The stream ended and its last frame went to the graphic.
bool MovieDirectShowEnded(MovieRecord* movie);
bool SeekMovieDirectShow(MovieRecord* movie, int64_t position);  // false without media seeking

}  // namespace pusher_engine
