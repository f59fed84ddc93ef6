// movie.h - the movie player inside the engine: what start-up, the window procedure and
// graphics' table of movie calls use.
//
// A movie handle (kind 0x18000000, 100 slots, 11-bit check values) names a MovieRecord
// served by the Theora decoder, or by a DirectShow graph for every other file. A movie
// opens held at its first frame; only ResumeAllMovies sets going the movies that were
// playing when PauseAllMovies ran. It advances only when its graphic is drawn.
#pragma once

#include <cstdint>

#include "engine/api/movie.h"
#include "engine/graphics/movie_record.h"
#include "engine/movie/theora_movie.h"

inline constexpr int kMovieSlots = 100;
inline constexpr int32_t kMovieHandleKind = 0x18000000;
inline constexpr int kMovieTheoraStock = 10;

int PauseAllMovies();                                                                // 0
int ResumeAllMovies();                                                               // 0
int RefreshAllMovieOverlays();                                                       // 0 (no overlay is ever made)
int OpenMovie(const char* path, int* width, int* height, int flag);                  // movie handle; -1
MovieRecord* GetMovieData(int movieHandle);                                          // null for a bad handle
int SetMovieCallback(int movieHandle, MovieFrameCallback callback, void* argument);  // 0; -1
int UpdateMovie(int movieHandle, int flag);                                          // 0 always
int PauseMovie(int movieHandle, int keepPlaying);                                    // 0; -1
int CloseMovieHandle(int movieHandle);                                               // 0; -1
int UpdateMovieOverlay(int x, int y, int scale, int movieHandle, int show);          // 0; -1

// The clock of movie timing, microseconds (start-up gives the engine's; null: a steady clock).
void SetMovieClock(uint64_t (*clock)(int useTimeStampCounter));
int64_t MovieClockNow();  // microseconds of that clock
