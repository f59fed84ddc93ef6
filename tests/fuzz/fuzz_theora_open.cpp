// The Theora open road over untrusted bytes: the capture check, the header search, the
// page and keyframe scan, then a few moves and pictures through the decode thread.
// Inputs are either raw files, or patches over movies generated at start-up (so the
// deep paths are reached from the first run): nothing reads outside the input, every
// open either fails or serves its frames, and the tracked heap holds what it held.
// Ogg page checksums are written again after each change (fuzz_checksums.h): by the custom
// mutator for raw files, after the patches for patched movies (unless the mode's 0x20 bit
// asks to keep them broken), so that the changes reach the Theora and Vorbis headers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/file/file_access.h"
#include "engine/movie/theora_movie.h"
#include "fuzz/fuzz_checksums.h"
#include "fuzz/fuzz_support.h"
#include "support/theora_fixtures.cpp"
#include "fuzz/vorbisfile_leak.h"

using namespace pusher_engine;

namespace {

std::vector<std::vector<uint8_t>> g_bases;

void OpenAndPlay(const uint8_t* data, size_t size, int stock, uint8_t moves) {
    MemStreamData* mem = OpenMemStream(data, uint32_t(size));
    if (!mem) return;
    TheoraMovie* movie = OpenTheoraMovie(GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem), stock);
    if (movie) {
        TheoraMovieInfo info{};
        FuzzCheck(GetTheoraMovieInfo(movie, &info) == 0);
        FuzzCheck(info.frameCount > 0 && info.width > 0 && info.height > 0);
        FuzzCheck(GetTheoraCurrentFrame(movie) == 0);
        for (int i = 0; i < 4; ++i) {
            AdvanceTheoraFrame(movie, 1 + (moves >> (2 * i) & 3) * 3);
            FuzzCheck(GetTheoraCurrentFrame(movie) >= 0 && GetTheoraCurrentFrame(movie) < info.frameCount);
            GetTheoraFrameImage(movie, 1, 1);
        }
        SeekTheoraFrame(movie, moves % (info.frameCount + 1));
        GetTheoraFrameImage(movie, 1, 0);
        CloseTheoraMovie(movie);
    }
    CloseMemStream(reinterpret_cast<uintptr_t>(mem));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitializeYuvToRgbTables();
    TheoraFixture small;
    small.width = 16;
    small.height = 16;
    small.frames = 6;
    small.keyframeEvery = 2;
    g_bases.push_back(EncodeTheoraMovie(small));
    TheoraFixture full = small;
    full.layout = 3;
    full.frames = 3;
    g_bases.push_back(EncodeTheoraMovie(full));
    g_bases.push_back(EncodeTheoraHeadersOnly(small));
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return fuzz_checksums::MutateOgg(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    EngineLeakCheck leaks;
    const uint8_t mode = data[0], moves = data[1];
    if (mode < 0x80) {
        OpenAndPlay(data + 2, size - 2, 1 + mode % 4, moves);
        return 0;
    }
    // Patches over a generated movie: 3 bytes each, a 16-bit offset and the new value;
    // the mode's low bits may cut the file short.
    std::vector<uint8_t> file = g_bases[mode % g_bases.size()];
    for (size_t i = 2; i + 3 <= size; i += 3) {
        const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % file.size();
        file[at] = data[i + 2];
    }
    if (mode & 0x40) file.resize(file.size() * (1 + (moves & 15)) / 17);
    if (!(mode & 0x20)) fuzz_checksums::FixOggPages(file.data(), file.size());
    OpenAndPlay(file.data(), file.size(), 2, moves);
    return 0;
}
