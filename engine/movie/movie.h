// movie.h - the movie player inside the engine: what start-up, the window procedure and
// movie graphics use.
//
// A movie handle (kind 0x18000000, 100 slots, 11-bit check values) names a MovieRecord
// served by the Theora decoder, or by a DirectShow graph for every other file. A movie
// opens held at its first frame; only ResumeAllMovies sets going the movies that were
// playing when PauseAllMovies ran. It advances only when its graphic is drawn.
#pragma once

#include <cstdint>

#include "engine/api/movie.h"
#include "engine/movie/movie_record.h"
#include "engine/movie/theora_movie.h"

namespace pusher_engine {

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
// Every open movie hands its current frame over again with its next update (0).
int OfferAllMovieFramesAgain();
// The engine's end: graph builds still parked are told to stop and waited for (bounded),
// so none outlives the engine. The count still parked (logged when not 0).
int ReleaseParkedMovieGraphs();
// Closes every movie a DirectShow graph still plays (their graphs stop and are released).
void CloseDirectShowMovies();
// The engine's end, before COM ends: the DirectShow movies still open are closed, then the
// parked graph builds let go of as above. The count still parked.
int EndMoviePlayer();

// Movie graphics (movie_graph_source.cpp): a file that is there but holds no image is
// opened as a movie feeding a graphic of its size. StartMoviePlayer hands that loader to
// graphics (engine start-up calls it).
void StartMoviePlayer();
int LoadMovieGraph(const char* fileName);  // graph handle / -1 (logged; the movie closed again)
int GetGraphMovieHandle(int graphHandle);  // the movie feeding the graphic, or -1

// The clock of movie timing, microseconds (start-up gives the engine's; null: a steady clock).
void SetMovieClock(uint64_t (*clock)(int useTimeStampCounter));
int64_t MovieClockNow();  // microseconds of that clock

}  // namespace pusher_engine
