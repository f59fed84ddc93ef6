// movie_testing.h - test hooks of the movie player; only tests include this.
#pragma once

#include <cstdint>

#include "engine/movie/movie_internal.h"  // MovieDurationOrDefault

using namespace pusher_engine;

// Decode threads running now (started and not yet ended).
int GetLiveTheoraThreadsForTest();

// Windows only: the chunk sizes of the last temporary copy of a movie (the count; at
// most capacity written).
int GetTemporaryCopyChunksForTest(uint32_t* sizes, int capacity);
// Windows only: the call that hands the graph its file (null: the platform's), so a test
// can make it never return; and the graphs parked with workers whose call has not returned.
void SetMovieRenderCallForTest(long (*render)(void* graph, const wchar_t* path));
int GetParkedMovieGraphsForTest();
// Windows only: the engine's own build of a file into a graph (what the call above replaces).
long RenderMovieFileForTest(void* graph, const wchar_t* path);
// Windows only: the call that tells a graph to stop building (null: the platform's), so a
// test's held build can be let go of by the engine's end.
void SetMovieRenderAbortForTest(void (*abort)(void* graph));
// Windows only: false keeps the decoder from making its YUV surface (the RGB road on a
// device too); true restores it.
void AllowTheoraYuvSurfaceForTest(bool allowed);
// Windows only: true takes the device's YUV conversion unchecked, so the surface road can be
// driven where the device's conversion is not the decoder's; false checks it again.
void TrustDeviceYuvConversionForTest(bool trusted);
