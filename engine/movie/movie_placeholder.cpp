// movie_placeholder.cpp - movie entries until the movie player is built: each logs once and fails.
#include "engine/core/not_built_log.h"
#include "engine/movie/movie.h"

namespace {
constexpr char kMovies[] = "movies";
}

// With no result to return, this calls the logger directly; the entries below also pass a failure
// value.
void InitializeYuvToRgbTables() { LogNotBuilt(__func__, kMovies); }
int PauseAllMovies() { NOT_BUILT(kMovies, -1); }
int ResumeAllMovies() { NOT_BUILT(kMovies, -1); }
int RefreshAllMovieOverlays() { NOT_BUILT(kMovies, -1); }
// -1 is the no-movie handle: LoadMovieGraph stops on it before making a graphic.
int OpenMovie(const char*, int*, int*, int) { NOT_BUILT(kMovies, -1); }
// Null reads as a bad handle, which MovieSize turns into -1.
MovieRecord* GetMovieData(int) { NOT_BUILT(kMovies, nullptr); }
int SetMovieCallback(int, void (*)(MovieRecord*, void*), void*) { NOT_BUILT(kMovies, -1); }
int UpdateMovie(int, int) { NOT_BUILT(kMovies, -1); }
int CloseMovieHandle(int) { NOT_BUILT(kMovies, -1); }
// On 0, MovieFrameToGraph returns without transferring a picture.
int GetTheoraFrameImage(TheoraMovie*, int, int) { NOT_BUILT(kMovies, 0); }
IDirect3DSurface9* GetTheoraYuvSurface(TheoraMovie*) { NOT_BUILT(kMovies, nullptr); }
