// The committed stand-in music: each piece opens through the engine's Ogg Vorbis
// converter as 22050 Hz mono of eight seconds, and sounds like the tune the generator
// draws (the encoder's loss aside).
#include <doctest/doctest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/sound/sound_converter.h"
#include "support/whole_files.h"
// The generator's code, built into this test.
#include "tools/make_assets/stand_in_music.cpp"

TEST_CASE("committed stand-in music opens as eight seconds of the generator's tunes") {
    const char* root = std::getenv("PUSHER_SOURCE_DIR");
    REQUIRE(root != nullptr);
    for (int k = 0; k < kStandInMusicCount; ++k) {
        const std::string name = "Sound0" + std::to_string(k + 1) + ".ogg";
        CAPTURE(name);
        const std::vector<uint8_t> bytes = ReadFileBytes(std::string(root) + "/assets/image/sound/" + name);
        REQUIRE(!bytes.empty());
        MemStreamData* mem = OpenMemStream(bytes.data(), uint32_t(bytes.size()));
        const StreamDescriptor s{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
        SoundConverter c;
        REQUIRE(SetupSoundConverter(&s, &c) == 0);
        CHECK(c.kind == kConverterOggVorbis);
        WaveFormat f;
        void* pcm = nullptr;
        uint32_t size = 0;
        REQUIRE(ConvertWholeSoundToPcm(&c, &f, &pcm, &size) == 0);
        CHECK(+f.channels == 1);
        CHECK(+f.samplesPerSec == 22050);
        const std::vector<int16_t> tune = MakeStandInMusicSamples(k);
        REQUIRE(size == tune.size() * 2);
        const auto* decoded = static_cast<const int16_t*>(pcm);
        double signal = 0, error = 0;
        for (size_t i = 0; i < tune.size(); ++i) {
            signal += double(tune[i]) * tune[i];
            error += (double(decoded[i]) - tune[i]) * (double(decoded[i]) - tune[i]);
        }
        CHECK(error < signal * 0.05);   // within 13 dB of the tune: the right piece, not noise
        TrackedFree(pcm);
        TerminateSoundConverter(&c);
        CloseMemStream(s.handle);
    }
}
