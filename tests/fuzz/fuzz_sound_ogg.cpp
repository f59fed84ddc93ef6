// Ogg Vorbis from untrusted data through the converter's vorbisfile callbacks: open,
// reads in pieces, seeks, a whole conversion and close. Reads never pass what was asked,
// sizes agree, and the tracked heap holds what it held before. The custom mutator writes
// every Ogg page's checksum again after each mutation (fuzz_checksums.h), so that the
// mutations reach the Vorbis headers, the setup header's codebooks above all, and the decode.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/sound/sound_converter.h"
#include "fuzz/fuzz_checksums.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/vorbisfile_leak.h"

using namespace pusher_engine;

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return fuzz_checksums::MutateOgg(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EngineLeakCheck leaks;
    MemStreamData* mem = OpenMemStream(data, uint32_t(size));
    if (!mem) return 0;
    const StreamDescriptor stream{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
    SoundConverter c;
    if (SetupSoundConverter(&stream, &c) == 0) {
        const uint32_t total = GetSoundConverterPcmSize(&c);
        const uint32_t ba = c.format.blockAlign;
        FuzzCheck(ba != 0);
        if (c.kind == kConverterOggVorbis) FuzzCheck(total >= GetOggPcmByteSize(&c));
        std::vector<uint8_t> out(8192);
        for (size_t i = 0; i < 32; ++i) {
            const uint32_t want = 1 + (size ? data[i % size] : 0) * 32;
            const int n = ConvertSoundToPcm(&c, out.data(), want);
            FuzzCheck(n >= 0 && uint32_t(n) <= want);
            if (n == 0) break;
        }
        SeekSoundConverter(&c, size ? uint32_t(data[size / 2]) * 97 : 0);
        FuzzCheck(ConvertSoundToPcm(&c, out.data(), 4096) >= 0);
        SeekSoundConverter(&c, 0);
        WaveFormat format;
        void* pcm = nullptr;
        uint32_t pcmSize = 0;
        if (ConvertWholeSoundToPcm(&c, &format, &pcm, &pcmSize) == 0) {
            FuzzCheck(pcmSize <= total && pcmSize % ba == 0);
            TrackedFree(pcm);
        }
        FuzzCheck(TerminateSoundConverter(&c) == 0);
    }
    CloseMemStream(stream.handle);
    return 0;
}
