// The committed stand-in sound effects: each is a PCM WAVE that the engine's converter
// opens as 8-bit mono 11025 Hz of the intended length, with sound in it, and each still
// matches what the generator writes.
#include <doctest/doctest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/sound/sound_converter.h"
#include "support/whole_files.h"
// The generator's code, built into this test.
#include "tools/make_assets/stand_in_sounds.cpp"

using namespace pusher_engine;

TEST_CASE("committed stand-in sound effects open as the game's sounds and match the generator") {
    const char* root = std::getenv("PUSHER_SOURCE_DIR");
    REQUIRE(root != nullptr);
    const std::vector<StandInSound> generated = MakeStandInSounds();
    REQUIRE(generated.size() == 13);
    for (int k = 0; k < 13; ++k) {
        const std::string name = "se" + std::string(k < 9 ? "0" : "") + std::to_string(k + 1) + ".wav";
        CAPTURE(name);
        CHECK(generated[size_t(k)].fileName == name);
        const std::vector<uint8_t> bytes = ReadFileBytes(std::string(root) + "/assets/image/SE/" + name);
        REQUIRE(!bytes.empty());
        CHECK(bytes == EncodeStandInWave(generated[size_t(k)].samples));

        MemStreamData* mem = OpenMemStream(bytes.data(), uint32_t(bytes.size()));
        const StreamDescriptor s{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
        SoundConverter c;
        REQUIRE(SetupSoundConverter(&s, &c) == 0);
        WaveFormat f;
        void* pcm = nullptr;
        uint32_t size = 0;
        REQUIRE(ConvertWholeSoundToPcm(&c, &f, &pcm, &size) == 0);
        CHECK(+f.channels == 1);
        CHECK(+f.bitsPerSample == 8);
        CHECK(+f.samplesPerSec == 11025);
        CHECK(size == 11025 * StandInSoundMilliseconds(k) / 1000);
        // Not silence: the tone swings well away from the middle.
        int low = 255, high = 0;
        for (uint32_t i = 0; i < size; ++i) {
            low = std::min<int>(low, static_cast<uint8_t*>(pcm)[i]);
            high = std::max<int>(high, static_cast<uint8_t*>(pcm)[i]);
        }
        CHECK(low < 60);
        CHECK(high > 196);
        TrackedFree(pcm);
        TerminateSoundConverter(&c);
        CloseMemStream(s.handle);
    }
}
