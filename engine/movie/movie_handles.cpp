// movie_handles.cpp - the movie table, frame timing, looping, pause and resume.
#include <chrono>
#include <cstring>

#include "engine/api/sound.h"
#include "engine/core/log.h"
#include "engine/core/numbers.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/file_access.h"
#include "engine/movie/movie.h"
#include "engine/movie/movie_container.h"
#include "engine/movie/movie_directshow.h"
#include "engine/sound/sound.h"

namespace pusher_engine {

namespace {

MovieRecord* g_movies[kMovieSlots];
int g_liveCount = 0;
uint32_t g_checkCounter = 0;
uint32_t g_movieOption = 0;  // nothing in the engine changes it

uint64_t SteadyMicroseconds(int) {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
uint64_t (*g_clock)(int) = SteadyMicroseconds;

int64_t Now() { return int64_t(g_clock(0)); }

int SlotOf(int handle) {
    if (handle < 0 || (handle & 0x78000000) != kMovieHandleKind) return -1;
    const int slot = handle & 0xFFFF;
    if (slot >= kMovieSlots || !g_movies[slot]) return -1;
    if ((g_movies[slot]->checkValue << 16) != (uint32_t(handle) & 0x07FF0000)) return -1;
    return slot;
}

int HandleOf(int slot) { return int(((g_movies[slot]->checkValue | 0x1800) << 16) | uint32_t(slot)); }

MovieRecord* Lookup(int handle) {
    const int slot = SlotOf(handle);
    return slot < 0 ? nullptr : g_movies[slot];
}

// The file's first bytes hold a container the filter graph plays. False (logged) when not.
bool ContainerLooksPlayable(const char* path) {
    uint8_t head[kMovieHeaderReadBytes];
    uint32_t got = 0;
    int64_t size = 0;
    if (const FileAccessHandle file = FileAccessOpen(path, 0, 1, 0)) {
        FileAccessSeek(file, 0, 2);
        size = FileAccessTell(file);
        FileAccessSeek(file, 0, 0);
        got = FileAccessRead(head, 1, sizeof head, file);
        FileAccessClose(file);
    }
    const char* reason = CheckMovieContainer(head, got, size < 0 ? 0 : uint64_t(size));
    if (!reason) return true;
    LogPrintf("%s：%s", reason, path);
    LogPrintf("ファイル:%s が開けませんでした", path);
    return false;
}

// True when the Ogg file's beginning-of-stream pages (all at its start) hold a Vorbis
// stream: only then is the movie's sound loaded, so a movie without one logs no failed load.
bool HasVorbisStream(const char* path) {
    const FileAccessHandle file = FileAccessOpen(path, 0, 1, 0);
    if (!file) return false;
    bool found = false;
    for (int page = 0; page < 64 && !found; ++page) {
        uint8_t head[27];
        if (FileAccessRead(head, 1, sizeof head, file) != sizeof head || std::memcmp(head, "OggS", 4) != 0 ||
            !(head[5] & 2))
            break;
        uint8_t lacing[255];
        const uint32_t segments = head[26];
        if (FileAccessRead(lacing, 1, segments, file) != segments) break;
        uint32_t body = 0;
        for (uint32_t i = 0; i < segments; ++i) body += lacing[i];
        uint8_t first[7] = {};
        const uint32_t peek = body < 7 ? body : 7;
        if (FileAccessRead(first, 1, peek, file) != peek) break;
        found = peek == 7 && std::memcmp(first, "\x01vorbis", 7) == 0;
        FileAccessSeek(file, int32_t(body - peek), 1);
    }
    FileAccessClose(file);
    return found;
}

bool Loops(const MovieRecord* m) { return (m->playType & kMoviePlayTypeLoop) != 0; }

void UpdateTheora(int handle, MovieRecord* m) {
    TheoraMovieInfo info{};
    GetTheoraMovieInfo(m->theora, &info);
    const double rate = info.frameRate;
    const int64_t n = info.frameCount;
    if (!m->paused && n > 0) {
        // Times in 64 bits: 32-bit microseconds run out after 35.8 minutes.
        int64_t frame;
        if (m->audioSound != -1) {
            const int64_t t = int64_t(GetSoundPositionMs(m->audioSound)) * 1000;
            frame = DoubleToIntRound(double(t) * rate / 1000000.0);
            if (frame >= n) frame = n - 1;  // a movie with sound never wraps
        } else {
            const int64_t t = Now() - m->startTime;
            frame = DoubleToIntRound(double(t) * rate / 1000000.0);
            if (frame >= n) frame = Loops(m) ? frame % n : n - 1;
        }
        if (frame < 0) frame = 0;
        const int64_t current = GetTheoraCurrentFrame(m->theora);
        if (frame != current) {
            AdvanceTheoraFrame(m->theora, int(frame > current ? frame - current : n - current + frame));
        } else if (frame == n - 1 && !Loops(m) && m->audioSound == -1) {
            m->playing = 0;  // the end of a movie that does not loop
            m->paused = 1;
        }
    }
    (void)handle;
    if (m->frameCallback) {
        m->frameCallback(m, m->callbackArgument);
        m->frameShown = 1;
    }
}

}  // namespace

void SetMovieClock(uint64_t (*clock)(int)) { g_clock = clock ? clock : SteadyMicroseconds; }
int64_t MovieClockNow() { return Now(); }

int OpenMovie(const char* path, int* width, int* height, int flag) {
    if (!path) return -1;
    int slot = 0;
    while (slot < kMovieSlots && g_movies[slot]) ++slot;
    if (slot == kMovieSlots) return -1;
    auto* m = static_cast<MovieRecord*>(TrackedCalloc(sizeof(MovieRecord), __FILE__, __LINE__));
    if (!m) {
        LogAdd("メモリの確保に失敗しました in OpenMovie");
        return -1;
    }
    m->movieOption = g_movieOption;
    m->audioSound = -1;

    const FileAccessHandle file = FileAccessOpen(path, 0, 1, 0);
    if (file) {
        // Through the dispatchers: the decoder's thread reads in turn with every other reader.
        m->theora = OpenTheoraMovie(GetFileStreamFunctions(), file, kMovieTheoraStock);
        if (m->theora) {
            m->file = reinterpret_cast<void*>(file);
        } else {
            FileAccessClose(file);
        }
    }
    if (m->theora) {
        // The sound reads the file through a handle of its own while it plays, whatever
        // store mode the user set for their own sounds.
        if (HasVorbisStream(path)) m->audioSound = LoadSoundFileWith(path, 1, -1, SoundLoadOptions{kSoundStoreFileStream});
        TheoraMovieInfo info{};
        GetTheoraMovieInfo(m->theora, &info);
        m->width = info.width;
        m->height = info.height;
        if (width) *width = info.width;
        if (height) *height = info.height;
        m->theoraFlag = 1;
        m->overlayMode = 0;
        m->currentFrameImage = GetTheoraFrameBaseImage(m->theora);
        // Frame 0 is decoded and converted, but the graphic made after this open has not
        // taken it yet: its first callback must find work to do.
        m->theora->imageUpdated = 0;
        m->theora->surfaceUpdated = 0;
    } else {
        m->temporaryFile = 0;
        if (!ContainerLooksPlayable(path) || OpenMovieDirectShow(m, path, width, height, flag) != 0) {
            TrackedFree(m);
            LogAdd("ムービーファイルオープン処理時にエラーが発生しました");
            return -1;
        }
        m->currentFrameImage = &m->frameImage;
    }
    g_movies[slot] = m;
    m->paused = 1;
    m->playing = 0;
    m->playType = 1;
    m->checkValue = g_checkCounter;
    g_checkCounter = g_checkCounter + 1 > 2047 ? 0 : g_checkCounter + 1;
    ++g_liveCount;
    return HandleOf(slot);
}

MovieRecord* GetMovieData(int handle) { return Lookup(handle); }

int SetMovieCallback(int handle, MovieFrameCallback callback, void* argument) {
    MovieRecord* m = Lookup(handle);
    if (!m) return -1;
    m->frameCallback = callback;
    m->callbackArgument = argument;
    return 0;
}

int UpdateMovie(int handle, int) {
    MovieRecord* m = Lookup(handle);
    if (!m) return 0;
    if (m->theoraFlag) {
        UpdateTheora(handle, m);
    } else {
        UpdateMovieDirectShow(m);
    }
    return 0;
}

int PauseMovie(int handle, int keepPlaying) {
    MovieRecord* m = Lookup(handle);
    if (!m) return -1;
    if (m->paused) return 0;
    if (m->theoraFlag) {
        StopSoundHandle(m->audioSound);
        UpdateMovie(handle, 0);  // the picture catches up with the time
    } else if (!PauseMovieDirectShow(m)) {
        return 0;
    }
    m->paused = 1;
    if (!keepPlaying) m->playing = 0;
    return 0;
}

int PauseAllMovies() {
    for (int slot = 0; slot < kMovieSlots; ++slot)
        if (g_movies[slot]) PauseMovie(HandleOf(slot), 1);
    return 0;
}

int ResumeAllMovies() {
    for (MovieRecord* m : g_movies) {
        if (!m || !m->paused || !m->playing) continue;
        const uint32_t playType = m->playType ? m->playType : 1;
        if (m->theoraFlag) {
            TheoraMovieInfo info{};
            GetTheoraMovieInfo(m->theora, &info);
            // The frame shown at the pause is due now.
            const double frameMicros = info.frameRate > 0 ? 1000000.0 / info.frameRate : 0.0;
            m->startTime = Now() - int64_t(DoubleToIntRound(frameMicros * GetTheoraCurrentFrame(m->theora)));
            PlaySoundHandle(m->audioSound, int(playType), 0);
        } else {
            RunMovieDirectShow(m);
        }
        m->paused = 0;
        m->playType = playType;
        m->playing = 1;
    }
    return 0;
}

int CloseMovieHandle(int handle) {
    const int slot = SlotOf(handle);
    if (slot < 0) return -1;
    MovieRecord* m = g_movies[slot];
    if (m->theoraFlag) {
        // The decode thread reads the file: it ends before the file closes.
        CloseTheoraMovie(m->theora);
        FileAccessClose(reinterpret_cast<FileAccessHandle>(m->file));
        DeleteSoundHandle(m->audioSound, 0);
        m->theora = nullptr;
        m->file = nullptr;
        m->audioSound = -1;
        m->theoraFlag = 0;
    } else {
        CloseMovieDirectShow(m);
    }
    TrackedFree(m);
    g_movies[slot] = nullptr;
    --g_liveCount;
    return 0;
}

void CloseDirectShowMovies() {
    for (int slot = 0; slot < kMovieSlots; ++slot)
        if (g_movies[slot] && !g_movies[slot]->theoraFlag) CloseMovieHandle(HandleOf(slot));
}

int EndMoviePlayer() {
    CloseDirectShowMovies();
    return ReleaseParkedMovieGraphs();
}

int OfferAllMovieFramesAgain() {
    for (MovieRecord* m : g_movies) {
        if (!m) continue;
        if (m->theoraFlag) {
            // The frame is handed over again on whichever road the graphic takes.
            m->theora->imageUpdated = 0;
            m->theora->surfaceUpdated = 0;
        } else {
            OfferMovieDirectShowFrameAgain(m);
        }
    }
    return 0;
}

int UpdateMovieOverlay(int, int, int, int handle, int) {
    // No overlay is ever made, so there is nothing to place.
    return Lookup(handle) ? 0 : -1;
}

int RefreshAllMovieOverlays() { return 0; }

}  // namespace pusher_engine
