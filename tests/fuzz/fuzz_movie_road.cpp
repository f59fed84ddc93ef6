// OpenMovie over untrusted files, natively: the input is written as a file
// and opened through the movie handles as a program opens one (the Theora
// decoder for an Ogg Theora file; the other road's stand-in here refuses the
// rest), then a few updates on a clock the target moves, a pause and a close.
// Inputs are raw files, or patches over a movie generated at start-up (so the
// deep paths are reached from the first run): without sound, or (the mode's 0x20 bit) with
// a Vorbis track, which the movie loads as its sound over the tests' fake sound device.
// The tracked heap holds what it held.
// Ogg page checksums are written again after each change (fuzz_checksums.h): by the custom
// mutator for raw files, after the patches for patched movies (unless the mode's 0x40 bit
// asks to keep them broken), so that the changes reach the codecs' headers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/movie/movie.h"
#include "engine/sound/sound.h"
#include "fuzz/fuzz_checksums.h"
#include "fuzz/fuzz_support.h"
#include "support/fake_sound_device.h"
#include "support/theora_fixtures.cpp"
#include "fuzz/vorbisfile_leak.h"

using namespace pusher_engine;

namespace {

std::vector<uint8_t> g_bases[2];  // without and with sound
uint64_t g_now = 0;

uint64_t Clock(int) { return g_now; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitializeYuvToRgbTables();
    SetMovieClock(Clock);
    TheoraFixture small;
    small.width = 16;
    small.height = 16;
    small.frames = 4;
    small.keyframeEvery = 2;
    g_bases[0] = EncodeTheoraMovie(small);
    small.audioSeconds = 0.25;
    g_bases[1] = EncodeTheoraMovie(small);
    fakesound::UseFreshDevice();
    SetLogFileOutput(0);
    FuzzCheck(!g_bases[0].empty() && !g_bases[1].empty() && InitializeSoundSystem() == 0);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return fuzz_checksums::MutateOgg(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    EngineLeakCheck leaks;
    const uint8_t mode = data[0], moves = data[1];
    std::vector<uint8_t> file;
    if (mode < 0x80) {
        file.assign(data + 2, data + size);
    } else {
        // 3-byte patches: a 16-bit offset and the new value.
        file = g_bases[(mode >> 5) & 1];
        for (size_t i = 2; i + 3 <= size; i += 3) file[(size_t(data[i]) | size_t(data[i + 1]) << 8) % file.size()] = data[i + 2];
        if (!(mode & 0x40)) fuzz_checksums::FixOggPages(file.data(), file.size());
    }
    const std::string path = FuzzScratchFolder() + "movie.ogv";
    FuzzCheck(FuzzWriteFile(path, file.data(), file.size()));
    int width = 0, height = 0;
    const int movie = OpenMovie(path.c_str(), &width, &height, 0);
    if (movie != -1) {
        FuzzCheck(GetMovieData(movie) != nullptr);
        FuzzCheck(width > 0 && height > 0);
        ResumeAllMovies();
        for (int i = 0; i < 4; ++i) {
            g_now += 40'000 * (1 + (moves >> (2 * i) & 3));
            UpdateMovie(movie, 0);
        }
        PauseMovie(movie, moves & 1);
        FuzzCheck(CloseMovieHandle(movie) == 0);
        FuzzCheck(GetMovieData(movie) == nullptr);
    }
    return 0;
}
