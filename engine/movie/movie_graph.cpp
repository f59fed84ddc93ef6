// movie_graph.cpp - the public calls over a movie graphic: play, pause, state, position, seek.
#include "engine/api/movie.h"

#include "engine/api/sound.h"
#include "engine/core/numbers.h"
#include "engine/movie/movie.h"
#include "engine/movie/movie_directshow.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

constexpr int64_t kDirectShowUnitsPerMs = 10000;  // 100 ns units

struct MovieOfGraph {
    int handle;
    MovieRecord* record;  // null when no movie feeds the graphic
};

MovieOfGraph Find(int graphHandle) {
    const int movie = GetGraphMovieHandle(graphHandle);
    if (movie == -1) return {-1, nullptr};
    return {movie, GetMovieData(movie)};
}

bool Loops(const MovieRecord* m) { return (m->playType & kMoviePlayTypeLoop) != 0; }

TheoraMovieInfo TheoraInfo(const MovieRecord* m) {
    TheoraMovieInfo info{};
    GetTheoraMovieInfo(m->theora, &info);
    return info;
}

double FrameMicroseconds(const TheoraMovieInfo& info) { return info.frameRate > 0 ? 1000000.0 / info.frameRate : 0.0; }

bool Ended(MovieRecord* m) {
    if (Loops(m)) return false;
    if (!m->theoraFlag) return MovieDirectShowEnded(m);
    const TheoraMovieInfo info = TheoraInfo(m);
    if (info.frameCount <= 0 || GetTheoraCurrentFrame(m->theora) < info.frameCount - 1) return false;
    // Without sound the frame step stops the movie; with sound its end is the sound's.
    return !m->playing || (m->audioSound != -1 && CheckSoundPlaying(m->audioSound) == 0);
}

// Moves a Theora movie to a frame and makes that frame due now.
void SeekTheora(MovieRecord* m, int frame) {
    SeekTheoraFrame(m->theora, frame);
    m->startTime = MovieClockNow() - int64_t(DoubleToIntRound(FrameMicroseconds(TheoraInfo(m)) * frame));
}

}  // namespace

}  // namespace pusher_engine

int PlayMovieGraph(int graphHandle, int playType) {
    const MovieOfGraph movie = Find(graphHandle);
    MovieRecord* m = movie.record;
    if (!m || (playType != kMoviePlayOnce && playType != kMoviePlayLoop)) return -1;
    if (Ended(m)) {
        if (m->theoraFlag) {
            SeekTheora(m, 0);
        } else {
            SeekMovieDirectShow(m, 0);
        }
        m->paused = 1;
    }
    m->playType = uint32_t(playType);
    if (!m->paused) return 0;
    if (m->theoraFlag) {
        const int frame = GetTheoraCurrentFrame(m->theora);
        // The frame shown is due now; the sound starts over from its top when the picture does.
        m->startTime = MovieClockNow() - int64_t(DoubleToIntRound(FrameMicroseconds(TheoraInfo(m)) * frame));
        if (m->audioSound != -1) PlaySoundHandle(m->audioSound, playType, frame == 0 ? 1 : 0);
    } else {
        RunMovieDirectShow(m);
    }
    m->paused = 0;
    m->playing = 1;
    return 0;
}

int PauseMovieGraph(int graphHandle) {
    const MovieOfGraph movie = Find(graphHandle);
    return movie.record ? PauseMovie(movie.handle, 0) : -1;
}

int GetMovieGraphState(int graphHandle) {
    MovieRecord* m = Find(graphHandle).record;
    if (!m) return -1;
    if (Ended(m)) return kMovieEnded;
    return m->paused ? kMovieHeld : kMoviePlaying;
}

int TellMovieGraph(int graphHandle) {
    MovieRecord* m = Find(graphHandle).record;
    if (!m) return -1;
    if (!m->theoraFlag) {
        const int64_t position = GetMovieDirectShowPosition(m);
        return position < 0 ? -1 : int(position / kDirectShowUnitsPerMs);
    }
    return int(FrameMicroseconds(TheoraInfo(m)) * GetTheoraCurrentFrame(m->theora) / 1000.0);
}

int GetMovieGraphTotalTime(int graphHandle) {
    MovieRecord* m = Find(graphHandle).record;
    if (!m) return -1;
    if (!m->theoraFlag) return int(m->duration / kDirectShowUnitsPerMs);
    const TheoraMovieInfo info = TheoraInfo(m);
    return int(FrameMicroseconds(info) * info.frameCount / 1000.0);
}

int SeekMovieGraph(int graphHandle, int milliseconds) {
    MovieRecord* m = Find(graphHandle).record;
    if (!m || milliseconds < 0) return -1;
    if (!m->theoraFlag) return SeekMovieDirectShow(m, int64_t(milliseconds) * kDirectShowUnitsPerMs) ? 0 : -1;
    // The sound leads a Theora movie's pictures, and a sound cannot be moved: only back
    // to the start, where it is played again from its top.
    if (m->audioSound != -1 && milliseconds != 0) return -1;
    const TheoraMovieInfo info = TheoraInfo(m);
    int frame = DoubleToIntRound(double(milliseconds) * info.frameRate / 1000.0);
    if (frame > info.frameCount - 1) frame = info.frameCount - 1;
    if (frame < 0) frame = 0;
    SeekTheora(m, frame);
    if (m->audioSound != -1 && !m->paused) PlaySoundHandle(m->audioSound, int(m->playType), 1);
    return 0;
}
