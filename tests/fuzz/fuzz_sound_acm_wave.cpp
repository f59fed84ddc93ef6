// Compressed WAVE from untrusted data: the format chunk taken as the manager's source
// format, the data read whole, decoded in offers of whole source blocks, seeks back and
// forth and a whole conversion, over a stand-in compression manager. Every stream opened
// is closed and the tracked heap holds what it held before.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/sound/sound_converter.h"
#include "fuzz/fuzz_acm_stand_in.h"
#include "fuzz/fuzz_support.h"

using namespace pusher_engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EngineLeakCheck leaks;
    SetAcmCodec(&fuzzacm::kStandIn);
    MemStreamData* mem = OpenMemStream(data, uint32_t(size));
    if (mem) {
        const StreamDescriptor stream{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
        SoundConverter c;
        if (SetupSoundConverter(&stream, &c) == 0) {
            FuzzCheck(c.dataSize <= size);
            const uint32_t total = GetSoundConverterPcmSize(&c);
            std::vector<uint8_t> out(20000);
            for (int i = 0; i < 8; ++i) {
                const int n = ConvertSoundToPcm(&c, out.data(), uint32_t(out.size()));
                FuzzCheck(n >= 0);
                if (n == 0) break;
            }
            SeekSoundConverter(&c, 3);
            SeekSoundConverter(&c, size ? data[size - 1] * 300u : 0);
            WaveFormat format;
            void* pcm = nullptr;
            uint32_t pcmSize = 0;
            if (ConvertWholeSoundToPcm(&c, &format, &pcm, &pcmSize) == 0) {
                FuzzCheck(pcmSize <= total);
                TrackedFree(pcm);
            }
            TerminateSoundConverter(&c);
        }
        CloseMemStream(stream.handle);
    }
    FuzzCheck(fuzzacm::g_open.empty());
    SetAcmCodec(nullptr);
    return 0;
}
