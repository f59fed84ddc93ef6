// Running out of memory at every step of the sound-handle road: LoadSoundFile
// of a WAVE and an Ogg Vorbis file (and, over a stand-in codec, an MP3 and an IMA
// ADPCM WAVE), held whole, streamed from a memory copy and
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
#include "support/mp3_fixtures.h"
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

TEST_CASE("LoadSoundFile of an MP3 and a compressed WAVE survives every allocation failure in each store mode") {
    fakesound::UseFreshDevice();
    REQUIRE(InitializeSoundSystem() == 0);
    // An MP3 with an encoder's info frame (its delays trimmed, short enough to be kept
    // decoded), and IMA ADPCM in 256-byte blocks.
    const auto mp3 = mp3fix::Concat({mp3fix::InfoFrame(576, 1404), mp3fix::Frames(6, mp3fix::kL3_320k_32000, 1440)});
    const auto ima = wavefix::Builder()
                         .Chunk("fmt ", mp3fix::ImaFormatBody(mp3fix::ImaFormat(1, 22050, 256)))
                         .Data(wavefix::Pcm(256 * 8, 5))
                         .Bytes();
    REQUIRE(WriteFileBytes("sound.mp3", mp3.data(), mp3.size()));
    REQUIRE(WriteFileBytes("ima.wav", ima.data(), ima.size()));
    const struct {
        const char* path;
        uint32_t codecBlock;
    } files[] = {{"sound.mp3", 1}, {"ima.wav", 256}};
    for (const auto& file : files)
        for (int mode : {0, 2, 3}) {
            const std::string name = file.path;
            CAPTURE(name);
            CAPTURE(mode);
            mp3fix::UseFakeAcm acm(file.codecBlock);
            CHECK(WalkAllocationFailures([&] {
                      SetSoundStoreMode(mode);
                      const int handle = LoadSoundFile(file.path, 2, -1);
                      SetSoundStoreMode(0);
                      if (handle < 0) return false;
                      CHECK(GetSoundTotalSample(handle) > 0);
                      CHECK(PlaySoundHandle(handle, 1, 1) == 0);
                      CHECK(DeleteSoundHandle(handle) == 0);
                      return true;
                  },
                                         Recovery::WhenHarmless) >= 1);
            CHECK(mp3fix::g_acm.converted.empty());  // every stream the runs opened was closed
        }
    TerminateSoundSystem();
}
