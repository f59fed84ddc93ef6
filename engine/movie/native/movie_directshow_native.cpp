// movie_directshow_native.cpp - no DirectShow natively: only Theora movies open.
#include "engine/core/log.h"
#include "engine/movie/movie.h"
#include "engine/movie/movie_directshow.h"

namespace pusher_engine {

// Refuses every DirectShow open by logging the path and returning -1, with both int pointers left
// unwritten; the other calls ignore their record, so null is accepted, and return fixed values.
int OpenMovieDirectShow(MovieRecord*, const char* path, int*, int*, int) {
    LogPrintf("ファイル:%s が開けませんでした", path);
    return -1;
}
void UpdateMovieDirectShow(MovieRecord*) {}
void OfferMovieDirectShowFrameAgain(MovieRecord*) {}
bool PauseMovieDirectShow(MovieRecord*) { return false; }
void RunMovieDirectShow(MovieRecord*) {}
void CloseMovieDirectShow(MovieRecord*) {}
// Negative because 0 would read as the start of a movie.
int64_t GetMovieDirectShowPosition(MovieRecord*) { return -1; }
bool MovieDirectShowEnded(MovieRecord*) { return false; }
bool SeekMovieDirectShow(MovieRecord*, int64_t) { return false; }
int ReleaseParkedMovieGraphs() { return 0; }

}  // namespace pusher_engine
