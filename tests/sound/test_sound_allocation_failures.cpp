// Running out of memory at every step of the sound-handle road: LoadSoundFile
// of a WAVE and an Ogg Vorbis file, held whole, streamed from a memory copy and
// streamed from the file, over the tests' device. A run whose allocation failed
// gives -1, or a whole handle where the failed allocation was the file layer's
// probe for an archive, and leaves the heap as it was; the walk ends in a
// handle that plays.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "engine/sound/sound.h"
#include "support/allocation_walk.h"
#include "support/fake_sound_device.h"
#include "support/vorbis_fixtures.h"
#include "support/wave_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;

TEST_CASE("LoadSoundFile of each kind and store mode survives every allocation failure") {
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    const std::vector<uint8_t> wave = wavefix::StereoWave(4000);
    const std::vector<uint8_t> ogg = vorbisfix::Encode(vorbisfix::Signal(4410, 2, 44100), 2, 44100);
    REQUIRE(WriteFileBytes("sound.wav", wave.data(), wave.size()));
    REQUIRE(WriteFileBytes("sound.ogg", ogg.data(), ogg.size()));
    for (const char* path : {"sound.wav", "sound.ogg"})
        for (int mode : {0, 2, 3}) {
            const std::string name = path;
            CAPTURE(name);
            CAPTURE(mode);
            CHECK(WalkAllocationFailures([&] {
                      SetSoundStoreMode(mode);
                      const int handle = LoadSoundFile(path, 2, -1);
                      SetSoundStoreMode(0);
                      if (handle < 0) return false;
                      CHECK(GetSoundTotalSample(handle) > 0);
                      CHECK(PlaySoundHandle(handle, 1, 1) == 0);
                      CHECK(DeleteSoundHandle(handle) == 0);
                      return true;
                  },
                                         Recovery::WhenHarmless) >= 1);
        }
    TerminateSoundSystem();
}
