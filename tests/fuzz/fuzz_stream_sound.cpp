// Sounds from untrusted files through the public sound-handle road: the input
// is written as a file and loaded by LoadSoundFile, streamed from the file
// (store mode 3) or from a memory copy (store mode 2) as the first byte of the
// input picks, over the fake device of the tests; the stream is refilled a few
// times as the pump would, its length asked, and the handle deleted. The
// tracked heap must hold what it held before. The WAVE, MP3 and Ogg seeds of
// the sound targets serve as seeds (with a picking byte in front). The custom mutator
// writes every Ogg page's checksum again after each mutation (fuzz_checksums.h), so that
// mutated Vorbis headers reach the decoder instead of a dropped page.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/sound/sound.h"
#include "fuzz/fuzz_checksums.h"
#include "fuzz/fuzz_support.h"
#include "support/fake_sound_device.h"
#include "fuzz/vorbisfile_leak.h"

using namespace pusher_engine;

namespace {

std::string g_path;

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return fuzz_checksums::MutateOgg(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        g_path = FuzzScratchFolder() + "sound.snd";
        SetLogFileOutput(0);
        fakesound::UseFreshDevice();
        SetLogFileOutput(0);
        return InitializeSoundSystem() == 0;
    }();
    FuzzCheck(started);
    if (size < 1 || size > (1u << 20)) return 0;
    EngineLeakCheck leaks;
    if (FILE* f = std::fopen(g_path.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    SetSoundStoreMode((data[0] & 1) ? 3 : 2);
    const int handle = LoadSoundFile(g_path.c_str(), 1, -1);
    SetSoundStoreMode(0);
    if (handle >= 0) {
        FuzzCheck(GetSoundTotalTime(handle) >= -1);
        for (int i = 0; i < 4; ++i) ProcessStreamSound(handle);
        FuzzCheck(DeleteSoundHandle(handle) == 0);
    }
    return 0;
}
