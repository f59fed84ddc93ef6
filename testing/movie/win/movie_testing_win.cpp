// movie_testing_win.cpp - the Windows-only test hooks of the movie player (movie_testing.h).
#include "testing/movie/movie_testing.h"

using namespace pusher_engine;

// Hands the Windows movie hooks on to the movie player, which holds the replaced calls and
// switches.
int GetTemporaryCopyChunksForTest(uint32_t* sizes, int capacity) { return GetTemporaryCopyChunks(sizes, capacity); }

void SetMovieRenderCallForTest(long (*render)(void* graph, const wchar_t* path)) { SetMovieRenderCall(render); }

int GetParkedMovieGraphsForTest() { return GetParkedMovieGraphs(); }

// Goes to the engine's own build directly, so a replacement set through SetMovieRenderCallForTest
// can wait first and then call this.
long RenderMovieFileForTest(void* graph, const wchar_t* path) { return RenderMovieFile(graph, path); }

void SetMovieRenderAbortForTest(void (*abort)(void* graph)) { SetMovieRenderAbortCall(abort); }

void AllowTheoraYuvSurfaceForTest(bool allowed) { AllowTheoraYuvSurface(allowed); }

void TrustDeviceYuvConversionForTest(bool trusted) { TrustDeviceYuvConversion(trusted); }
