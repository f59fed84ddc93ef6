// movie_internal.h - seams of the movie player for what watches or steers it from outside the
// production code (the test hooks of movie_testing.h are built on these). Internal.
#pragma once

#include <cstdint>

namespace pusher_engine {

// theora_movie.cpp: decode threads running now (started and not yet ended).
int GetLiveTheoraThreads();

// win/movie_directshow.cpp
// The chunk sizes of the last temporary copy of a movie (the count; at most capacity written).
int GetTemporaryCopyChunks(uint32_t* sizes, int capacity);
// The duration the record takes for one the graph reports (0: unknown).
int64_t MovieDurationOrDefault(int64_t duration);
// The call that hands the graph its file (null: the platform's).
void SetMovieRenderCall(long (*render)(void* graph, const wchar_t* path));
// The platform's build the engine does: the file's streams to the renderers in the graph.
long RenderMovieFile(void* graph, const wchar_t* path);
// Graphs parked with workers whose render call has not returned.
int GetParkedMovieGraphs();
// The call that tells a graph to stop building (null: the platform's).
void SetMovieRenderAbortCall(void (*abort)(void* graph));

// win/theora_surface_win.cpp: false keeps the decoder from making its YUV surface (the RGB road
// on a device too); true restores it.
void AllowTheoraYuvSurface(bool allowed);
// true takes the device's YUV conversion without first checking it against the decoder's.
void TrustDeviceYuvConversion(bool trusted);

}  // namespace pusher_engine
