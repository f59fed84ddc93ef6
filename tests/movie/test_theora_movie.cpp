// The Theora decoder and the movie handles over movies the test encodes: frame k is
// flat at a luma the test chose, so every picture tells which frame it is.
#include <doctest/doctest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif
#include <ogg/ogg.h>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/file_access.h"
#include "engine/movie/movie.h"
#include "testing/core/core_testing.h"
#include "testing/movie/movie_testing.h"
#include "engine/movie/theora_movie.h"
#include "engine/sound/sound.h"
#include "support/engine_test_support.h"
#include "support/fake_sound_device.h"
#include "support/theora_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;

namespace {

std::string WriteMovie(const std::string& name, const std::vector<uint8_t>& bytes) {
    REQUIRE(!bytes.empty());
    REQUIRE(WriteFileBytes(name, bytes.data(), bytes.size()));
    return name;
}

std::string Movie(const std::string& name, const TheoraFixture& fx) { return WriteMovie(name, EncodeTheoraMovie(fx)); }

// An open decoder over a file of the test's, closed with it.
struct OpenDecoder {
    explicit OpenDecoder(const std::string& path, int stock = kMovieTheoraStock) {
        file = FileAccessOpen(path.c_str(), 0, 1, 0);
        REQUIRE(file != 0);
        movie = OpenTheoraMovie(GetFileStreamFunctions(), file, stock);
    }
    ~OpenDecoder() {
        if (movie) CloseTheoraMovie(movie);
        FileAccessClose(file);
    }
    FileAccessHandle file = 0;
    TheoraMovie* movie = nullptr;
};

struct Rgb {
    int r, g, b, a;
};
Rgb PixelOf(const BASEIMAGE* image, int x, int y) {
    const uint8_t* p = static_cast<const uint8_t*>(image->pixels) + size_t(y) * size_t(image->pitch) + size_t(x) * 4;
    return Rgb{p[2], p[1], p[0], p[3]};
}

// The luma a flat grey picture came from, read back from its red channel (±1 step of
// the conversion), or -1 when the picture is not flat grey.
bool ShowsLuma(const BASEIMAGE* image, int luma, int tolerance = 3) {
    int r, g, b;
    ReferenceYcbcrToRgb(luma, 128, 128, &r, &g, &b);
    const int slack = tolerance * 255 / 219 + 2;
    for (int y = 0; y < image->height; y += 7)
        for (int x = 0; x < image->width; x += 5) {
            const Rgb p = PixelOf(image, x, y);
            if (std::abs(p.r - r) > slack || std::abs(p.g - g) > slack || std::abs(p.b - b) > slack || p.a != 255)
                return false;
        }
    return true;
}

// The frame picture the decoder makes for its current frame.
const BASEIMAGE* Picture(TheoraMovie* movie) {
    GetTheoraFrameImage(movie, 1, 0);
    return GetTheoraFrameBaseImage(movie);
}

uint64_t g_fakeNow = 0;
uint64_t FakeClock(int) { return g_fakeNow; }

struct CallbackLog {
    int calls = 0;
    int luma = -1;
};
void RecordFrame(MovieRecord* movie, void* argument) {
    auto* log = static_cast<CallbackLog*>(argument);
    ++log->calls;
    GetTheoraFrameImage(movie->theora, 1, 0);
    log->luma = -1;
    for (int k = 0; k < 11; ++k)
        if (ShowsLuma(movie->currentFrameImage, FlatLuma(k))) log->luma = FlatLuma(k);
}

// CPU time of the whole process (the C library's clock() is wall time on Windows).
double ProcessCpuSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) { return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7; };
    return seconds(kernel) + seconds(user);
#else
    return double(std::clock()) / CLOCKS_PER_SEC;
#endif
}

}  // namespace

TEST_CASE("a decoder opens held at frame 0 and shows each frame it is moved to") {
    TheoraFixture fx;
    fx.frames = 11;
    fx.keyframeEvery = 4;
    OpenDecoder d(Movie("eleven.ogv", fx));
    REQUIRE(d.movie != nullptr);
    TheoraMovieInfo info{};
    GetTheoraMovieInfo(d.movie, &info);
    CHECK(info.frameCount == 11);
    CHECK(info.frameRate == doctest::Approx(10.0));
    CHECK(info.width == 32);
    CHECK(info.height == 32);
    CHECK(GetTheoraCurrentFrame(d.movie) == 0);
    // Frame 0 is there on return, without a request for it.
    CHECK(ShowsLuma(GetTheoraFrameBaseImage(d.movie), FlatLuma(0)));
    CHECK(PixelOf(GetTheoraFrameBaseImage(d.movie), 3, 3).r == 0);

    SUBCASE("one frame at a time, through the end and round") {
        for (int step = 1; step <= 24; ++step) {
            AdvanceTheoraFrame(d.movie, 1);
            const int frame = step % 11;
            CHECK(GetTheoraCurrentFrame(d.movie) == frame);
            CHECK_MESSAGE(ShowsLuma(Picture(d.movie), FlatLuma(frame)), "frame ", frame);
        }
    }
    SUBCASE("seeks land on their frame, also between keyframes") {
        for (int target : {7, 2, 10, 5, 0, 9}) {
            SeekTheoraFrame(d.movie, target);
            CHECK(GetTheoraCurrentFrame(d.movie) == target);
            CHECK_MESSAGE(ShowsLuma(Picture(d.movie), FlatLuma(target)), "frame ", target);
        }
        SeekTheoraFrame(d.movie, 99);  // clamped to the last frame
        CHECK(GetTheoraCurrentFrame(d.movie) == 10);
    }
    SUBCASE("jumps through the end: a stock of frames never stale must not stall the movie") {
        // Each jump leaves the stock holding frames the window no longer reaches.
        for (int jump : {9, 5, 8, 10, 3, 7}) {
            const int expected = (GetTheoraCurrentFrame(d.movie) + jump) % 11;
            AdvanceTheoraFrame(d.movie, jump);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread fills up meanwhile
            CHECK(GetTheoraCurrentFrame(d.movie) == expected);
            CHECK_MESSAGE(ShowsLuma(Picture(d.movie), FlatLuma(expected)), "frame ", expected);
        }
    }
}

TEST_CASE("a Vorbis track beside the video: the decoder reads the video pages only") {
    TheoraFixture fx;
    fx.frames = 24;
    fx.keyframeEvery = 8;
    fx.audioSeconds = 2.4;
    const std::vector<uint8_t> bytes = EncodeTheoraMovie(fx);
    OpenDecoder d(WriteMovie("with_sound.ogv", bytes));
    REQUIRE(d.movie != nullptr);
    TheoraMovieInfo info{};
    GetTheoraMovieInfo(d.movie, &info);
    CHECK(info.frameCount == 24);
    CHECK(ShowsLuma(GetTheoraFrameBaseImage(d.movie), FlatLuma(0)));
    for (int target : {13, 5, 23, 17}) {
        SeekTheoraFrame(d.movie, target);
        CHECK_MESSAGE(ShowsLuma(Picture(d.movie), FlatLuma(target)), "frame ", target);
    }
    for (int step = 1; step <= 30; ++step) {
        AdvanceTheoraFrame(d.movie, 1);
        const int frame = (17 + step) % 24;
        CHECK_MESSAGE(ShowsLuma(Picture(d.movie), FlatLuma(frame)), "frame ", frame);
    }
}

TEST_CASE("a movie's audio track is read from its file whatever the user's store mode, which stays as set") {
    TheoraFixture fx;
    fx.frames = 4;
    fx.audioSeconds = 0.5;
    const std::string path = Movie("track.ogv", fx);
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    struct Case {
        int storeMode;
        uint32_t ownType;      // how the user's own load of the same file keeps it
        uint32_t ownDataKind;  // its stream entry's source (stream sounds)
    } cases[] = {
        {kSoundStoreWhole, kSoundWhole, 0},
        {kSoundStoreMemoryStream, kSoundStream, 2},
        {kSoundStoreFileStream, kSoundStream, 3},
    };
    for (const Case& k : cases) {
        CAPTURE(k.storeMode);
        REQUIRE(SetSoundStoreMode(k.storeMode) == 0);
        const int h = OpenMovie(path.c_str(), nullptr, nullptr, 0);
        REQUIRE(h != -1);
        CHECK(GetSoundStoreMode() == k.storeMode);
        const SoundHandleRecord* track = GetSoundRecord(GetMovieData(h)->audioSound);
        REQUIRE(track != nullptr);
        CHECK(track->type == kSoundStream);
        REQUIRE(track->entryCount == 1);
        CHECK(track->entries[0].dataKind == 3);
        // The user's own load still follows the user's setting.
        const int own = LoadSoundFile(path.c_str(), 1, -1);
        REQUIRE(own != -1);
        const SoundHandleRecord* r = GetSoundRecord(own);
        CHECK(r->type == k.ownType);
        if (k.ownType == kSoundStream) CHECK(r->entries[0].dataKind == k.ownDataKind);
        CHECK(DeleteSoundHandle(own) == 0);
        CHECK(CloseMovieHandle(h) == 0);
    }
    SetSoundStoreMode(kSoundStoreWhole);
    TerminateSoundSystem();
    CHECK(GetLiveTheoraThreadsForTest() == 0);
}

TEST_CASE("advancing wraps once through the frame count: 100 frames, at 98, 5 on gives 3") {
    TheoraFixture fx;
    fx.frames = 100;
    fx.keyframeEvery = 16;
    OpenDecoder d(Movie("hundred.ogv", fx));
    REQUIRE(d.movie != nullptr);
    SeekTheoraFrame(d.movie, 98);
    CHECK(ShowsLuma(Picture(d.movie), FlatLuma(98)));
    AdvanceTheoraFrame(d.movie, 5);
    CHECK(GetTheoraCurrentFrame(d.movie) == 3);
    CHECK(ShowsLuma(Picture(d.movie), FlatLuma(3)));
    AdvanceTheoraFrame(d.movie, 0);  // nothing for less than one
    AdvanceTheoraFrame(d.movie, -4);
    CHECK(GetTheoraCurrentFrame(d.movie) == 3);
}

TEST_CASE("colours: the worked values and a layout without chroma subsampling") {
    SUBCASE("Y 16 is black and Y 235 gives 254, neutral chroma") {
        TheoraFixture fx;
        fx.frames = 2;
        fx.luma = [](int k) { return k == 0 ? 16 : 235; };
        OpenDecoder d(Movie("black_white.ogv", fx));
        REQUIRE(d.movie != nullptr);
        const Rgb black = PixelOf(GetTheoraFrameBaseImage(d.movie), 10, 10);
        CHECK(black.r == 0);
        CHECK(black.g == 0);
        CHECK(black.b == 0);
        CHECK(black.a == 255);
        AdvanceTheoraFrame(d.movie, 1);
        const Rgb white = PixelOf(Picture(d.movie), 10, 10);
        CHECK(white.r == 254);
        CHECK(white.g == 254);
        CHECK(white.b == 254);
    }
    SUBCASE("each layout takes the chroma that covers the pixel") {
        // Chroma changes every 8 columns; a layout read with the wrong subsampling takes
        // its colour from another band.
        const int bands[4][2] = {{90, 240}, {240, 110}, {60, 60}, {200, 200}};
        for (int layout : {3, 2}) {
            CAPTURE(layout);
            TheoraFixture fx;
            fx.frames = 1;
            fx.layout = layout;
            fx.paint = [&](int, const TheoraPlanes& p) {
                std::memset(p.y, 120, size_t(p.width * p.height));
                const int perBand = p.chromaWidth / 4;
                for (int row = 0; row < p.chromaHeight; ++row)
                    for (int col = 0; col < p.chromaWidth; ++col) {
                        p.cb[row * p.chromaWidth + col] = uint8_t(bands[col / perBand][0]);
                        p.cr[row * p.chromaWidth + col] = uint8_t(bands[col / perBand][1]);
                    }
            };
            OpenDecoder d(Movie("layout.ogv", fx));
            REQUIRE(d.movie != nullptr);
            const BASEIMAGE* image = GetTheoraFrameBaseImage(d.movie);
            for (int band = 0; band < 4; ++band) {
                int r, g, b;
                ReferenceYcbcrToRgb(120, bands[band][0], bands[band][1], &r, &g, &b);
                const Rgb p = PixelOf(image, band * 8 + 4, 12);
                CAPTURE(band);
                CHECK(std::abs(p.r - r) <= 8);
                CHECK(std::abs(p.g - g) <= 8);
                CHECK(std::abs(p.b - b) <= 8);
            }
        }
    }
}

TEST_CASE("files the decoder refuses, and a close that always returns after its thread") {
    SUBCASE("no capture pattern") {
        std::vector<uint8_t> bytes = EncodeTheoraMovie(TheoraFixture{});
        bytes[0] = 'X';
        OpenDecoder d(WriteMovie("not_ogg.ogv", bytes));
        CHECK(d.movie == nullptr);
    }
    SUBCASE("an Ogg stream that is not Theora") {
        std::vector<uint8_t> bytes = EncodeTheoraMovie(TheoraFixture{});
        // The identification packet starts on byte 28 of the first page: spoil its magic
        // and seal the page again, so only the codec check can refuse it.
        bytes[29] = 'x';
        ogg_page page{bytes.data(), 28, bytes.data() + 28, 42};
        ogg_page_checksum_set(&page);
        OpenDecoder d(WriteMovie("not_theora.ogv", bytes));
        CHECK(d.movie == nullptr);
    }
    SUBCASE("the file ends inside the headers") {
        std::vector<uint8_t> bytes = EncodeTheoraHeadersOnly(TheoraFixture{});
        bytes.resize(bytes.size() / 2);
        OpenDecoder d(WriteMovie("cut_headers.ogv", bytes));
        CHECK(d.movie == nullptr);
    }
    SUBCASE("headers without a frame fail after the thread started: the open still returns") {
        OpenDecoder d(WriteMovie("headers_only.ogv", EncodeTheoraHeadersOnly(TheoraFixture{})));
        CHECK(d.movie == nullptr);
    }
    CHECK(GetLiveTheoraThreadsForTest() == 0);
    SUBCASE("a close right after an open") {
        OpenDecoder d(Movie("quick.ogv", TheoraFixture{}));
        REQUIRE(d.movie != nullptr);
        CHECK(GetLiveTheoraThreadsForTest() == 1);
        CloseTheoraMovie(d.movie);
        d.movie = nullptr;
        CHECK(GetLiveTheoraThreadsForTest() == 0);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// New blocks are filled (as far as the Theora decoder's state reaches), so that memory a
// decoder never set reads as the same garbage on every run, never as zeros by chance.
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=1048576"; }
#endif

namespace {

// Spoils the first frame packet of a movie the fixture made (the Theora stream's is the first
// page), so that the decoder refuses it while the index still counts it as a keyframe: the
// first of a keyframe's three reserved bits after its quality indices (each index 6 bits, each
// followed by a bit that says another comes, at most three) is set. The page is sealed again.
// False when the movie has no such packet at a page start.
bool SpoilFirstFrame(std::vector<uint8_t>* bytes) {
    size_t at = 0;
    long serial = -1;
    while (at + 27 <= bytes->size()) {
        uint8_t* header = bytes->data() + at;
        const size_t segments = header[26];
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += header[27 + i];
        ogg_page page{header, long(27 + segments), header + 27 + segments, long(body)};
        if (at + size_t(page.header_len) + body > bytes->size()) return false;
        if (at == 0) serial = ogg_page_serialno(&page);
        const bool first = ogg_page_serialno(&page) == serial && !ogg_page_continued(&page) && body >= 2 &&
                           (page.body[0] & 0xC0) == 0;  // a data packet, and a keyframe
        if (first) {
            auto bit = [&](size_t n) { return (page.body[n / 8] >> (7 - n % 8)) & 1; };
            size_t more = 8;  // past the packet and frame type bits and the first index
            int indices = 1;
            for (; indices < 3 && bit(more); ++indices) more += 7;
            const size_t reserved = indices == 3 ? more : more + 1;  // no "another" bit after the third
            if (reserved / 8 >= body) return false;
            page.body[reserved / 8] = uint8_t(page.body[reserved / 8] | 0x80 >> (reserved % 8));
            ogg_page_checksum_set(&page);
            return true;
        }
        at += size_t(page.header_len) + body;
    }
    return false;
}

}  // namespace

TEST_CASE("a movie whose first frame does not decode: no picture for it, the frames after it shown") {
    // The decoder had never made a picture when that frame was stocked: its planes were
    // unset memory (a freed block of another codec's once), read as a frame.
    for (const double sound : {0.0, 0.5}) {
        CAPTURE(sound);
        TheoraFixture fx;
        fx.frames = 4;
        fx.keyframeEvery = 1;
        fx.audioSeconds = sound;
        std::vector<uint8_t> bytes = EncodeTheoraMovie(fx);
        REQUIRE(SpoilFirstFrame(&bytes));
        OpenDecoder d(WriteMovie("first_frame_spoilt.ogv", bytes));
        REQUIRE(d.movie != nullptr);
        CHECK(GetTheoraCurrentFrame(d.movie) == 0);
        d.movie->imageUpdated = 0;  // asked again, as a graphic whose device copy failed asks
        CHECK(GetTheoraFrameImage(d.movie, 1, 0) == 0);
        for (int frame = 1; frame < 4; ++frame) {
            AdvanceTheoraFrame(d.movie, 1);
            CHECK(GetTheoraFrameImage(d.movie, 1, 0) == 1);
            CHECK_MESSAGE(ShowsLuma(GetTheoraFrameBaseImage(d.movie), FlatLuma(frame)), "frame ", frame);
        }
    }
}

TEST_CASE("a frame of more pixels than full HD is refused, with a log line, before any frame buffer exists") {
    // A flat frame codes in a few bytes whatever its size: the 5 KB movie of 4096 x 4096
    // frames opened into 190 MB and decoded 190 ms a frame.
    SetLogFolder(".");
    SetLogFileOutput(1);
    OpenLogFile();
    struct Case {
        int width, height;
        bool opens;
    } cases[] = {{4096, 4096, false}, {1936, 1088, false}, {1920, 1104, false}, {1920, 1088, true}, {1088, 1920, true}};
    for (const Case& c : cases) {
        CAPTURE(c.width);
        CAPTURE(c.height);
        TheoraFixture fx;
        fx.width = c.width;
        fx.height = c.height;
        fx.frames = 1;
        const std::string path = Movie("large.ogv", fx);
        TakeTrackedAllocPeakForTest();
        const int64_t live = GetTrackedAllocSize();
        const int64_t pixels = int64_t(c.width) * c.height;
        {
            OpenDecoder d(path);
            CHECK((d.movie != nullptr) == c.opens);
        }
        const int64_t peak = TakeTrackedAllocPeakForTest() - live;
        MESSAGE(c.width, " x ", c.height, ": peak ", peak, " bytes");
        if (c.opens) {
            // The RGB image and the stock frames it fills.
            CHECK(peak >= pixels * 4);
        } else {
            // The file's stream and the decoder record; not one frame's worth.
            CHECK(peak < pixels);
            CHECK(ReadFileText("Log.txt").find("Theora ムービーのフレームサイズが上限を超えています(" + std::to_string(c.width) +
                                               " x " + std::to_string(c.height) + ")") != std::string::npos);
        }
    }
}

TEST_CASE("an idle open movie's decode thread sleeps") {
    OpenDecoder d(Movie("idle.ogv", TheoraFixture{}));
    REQUIRE(d.movie != nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the stock fills
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    CHECK(d.movie->state.load() == kTheoraIdle);
    // A thread that only yields would take the whole half second.
    CHECK(cpu < 0.1 * wall);
}

TEST_CASE("movie handles: the table, timing by the clock, loop and end") {
    SetMovieClock(FakeClock);
    g_fakeNow = 5'000'000;
    TheoraFixture fx;
    fx.frames = 11;
    const std::string path = Movie("handles.ogv", fx);
    int width = 0, height = 0;
    const int h = OpenMovie(path.c_str(), &width, &height, 0);
    REQUIRE(h != -1);
    CHECK((h & 0x78000000) == kMovieHandleKind);
    CHECK(width == 32);
    CHECK(height == 32);
    MovieRecord* m = GetMovieData(h);
    REQUIRE(m != nullptr);
    CHECK(m->theoraFlag == 1);
    CHECK(m->paused == 1);
    CHECK(m->playing == 0);
    CHECK(m->playType == 1);
    CallbackLog log;
    REQUIRE(SetMovieCallback(h, RecordFrame, &log) == 0);

    SUBCASE("held at open: every update shows frame 0, and a resume leaves it held") {
        ResumeAllMovies();
        for (int i = 0; i < 3; ++i) {
            g_fakeNow += 700'000;
            UpdateMovie(h, 0);
            CHECK(log.luma == FlatLuma(0));
        }
        CHECK(log.calls == 3);
        CHECK(m->frameShown == 1);
        CHECK(GetTheoraCurrentFrame(m->theora) == 0);
    }
    SUBCASE("a looping movie shows round(t r / 10^6) mod n") {
        m->playing = 1;  // as a pause that keeps the playing state leaves it
        m->playType = 1 | kMoviePlayTypeLoop;
        ResumeAllMovies();
        CHECK(m->paused == 0);
        const uint64_t start = g_fakeNow;
        struct Case {
            uint64_t t;
            int frame;
        } cases[] = {{0, 0}, {140'000, 1}, {260'000, 3}, {1'049'000, 10}, {1'051'000, 0}, {1'460'000, 4}, {5'000'000, 6}, {uint64_t(40) * 60 * 1'000'000, 24000 % 11}};
        for (const Case& c : cases) {
            CAPTURE(c.t);
            g_fakeNow = start + c.t;
            UpdateMovie(h, 0);
            CHECK(GetTheoraCurrentFrame(m->theora) == c.frame);
            CHECK(log.luma == FlatLuma(c.frame));
            CHECK(m->playing == 1);
        }
    }
    SUBCASE("a movie that does not loop stops at the last frame, playing 0 and paused 1") {
        m->playing = 1;
        ResumeAllMovies();
        g_fakeNow += 3'000'000;
        UpdateMovie(h, 0);
        CHECK(GetTheoraCurrentFrame(m->theora) == 10);
        CHECK(log.luma == FlatLuma(10));
        UpdateMovie(h, 0);
        CHECK(m->playing == 0);
        CHECK(m->paused == 1);
    }
    SUBCASE("a pause that keeps playing resumes from the frame shown") {
        m->playing = 1;
        m->playType = 1 | kMoviePlayTypeLoop;
        ResumeAllMovies();
        g_fakeNow += 420'000;  // frame 4
        PauseAllMovies();
        CHECK(m->paused == 1);
        CHECK(m->playing == 1);
        CHECK(GetTheoraCurrentFrame(m->theora) == 4);
        g_fakeNow += 9'000'000;  // time passes while paused
        UpdateMovie(h, 0);
        CHECK(GetTheoraCurrentFrame(m->theora) == 4);
        ResumeAllMovies();
        g_fakeNow += 200'000;
        UpdateMovie(h, 0);
        CHECK(GetTheoraCurrentFrame(m->theora) == 6);
        CHECK(log.luma == FlatLuma(6));
        CHECK(PauseMovie(h, 0) == 0);
        CHECK(m->playing == 0);
        CHECK(PauseMovie(h, 1) == 0);  // already paused: nothing changes
        CHECK(m->playing == 0);
    }
    CHECK(CloseMovieHandle(h) == 0);
    CHECK(GetMovieData(h) == nullptr);
    CHECK(CloseMovieHandle(h) == -1);
    CHECK(UpdateMovie(h, 0) == 0);
    CHECK(SetMovieCallback(h, RecordFrame, &log) == -1);
    CHECK(PauseMovie(h, 1) == -1);
    CHECK(GetLiveTheoraThreadsForTest() == 0);
    SetMovieClock(nullptr);
}

TEST_CASE("the 101st open fails; a freed slot comes back with a new check value") {
    const std::string path = Movie("table.ogv", TheoraFixture{});
    std::vector<int> handles;
    for (int i = 0; i < kMovieSlots; ++i) {
        const int h = OpenMovie(path.c_str(), nullptr, nullptr, 0);
        REQUIRE(h != -1);
        handles.push_back(h);
    }
    CHECK(OpenMovie(path.c_str(), nullptr, nullptr, 0) == -1);
    const int old = handles[37];
    REQUIRE(CloseMovieHandle(old) == 0);
    const int again = OpenMovie(path.c_str(), nullptr, nullptr, 0);
    REQUIRE(again != -1);
    CHECK((again & 0xFFFF) == 37);
    CHECK(again != old);
    CHECK(GetMovieData(old) == nullptr);
    handles[37] = again;
    CHECK(GetMovieData(0x18000000 | 100) == nullptr);                 // slot out of range
    CHECK(GetMovieData(0x10000000 | (old & 0x07FFFFFF)) == nullptr);  // another kind
    for (int h : handles) CHECK(CloseMovieHandle(h) == 0);
    CHECK(GetLiveTheoraThreadsForTest() == 0);
}

TEST_CASE("the check values run 0 to 2047 and start again") {
    const std::string path = Movie("checks.ogv", TheoraFixture{});
    const int first = OpenMovie(path.c_str(), nullptr, nullptr, 0);
    REQUIRE(first != -1);
    const int firstCheck = (first >> 16) & 0x7FF;
    REQUIRE(CloseMovieHandle(first) == 0);
    int last = -1;
    for (int i = 1; i <= 2048; ++i) {
        const int h = OpenMovie(path.c_str(), nullptr, nullptr, 0);
        REQUIRE(h != -1);
        last = (h >> 16) & 0x7FF;
        CHECK(last == (firstCheck + i) % 2048);
        REQUIRE(CloseMovieHandle(h) == 0);
    }
    CHECK(last == firstCheck);
}

TEST_CASE("a file that is no Theora movie and no DirectShow file fails the open") {
    REQUIRE(WriteFileBytes("plain.bin", "not a movie at all", 18));
    CHECK(OpenMovie("plain.bin", nullptr, nullptr, 0) == -1);
    CHECK(OpenMovie("missing.ogv", nullptr, nullptr, 0) == -1);
}
