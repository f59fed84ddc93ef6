// MPEG audio from untrusted data: every frame header parsed, the tag skip, the frame walk,
// and the MP3 opener with decoding and seeks over a stand-in compression manager. Walks
// stay inside the data, every stream opened is closed, and the tracked heap holds what it
// held before.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/sound/sound_converter.h"
#include "fuzz/fuzz_acm_stand_in.h"
#include "fuzz/fuzz_support.h"

using namespace pusher_engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EngineLeakCheck leaks;
    for (size_t i = 0; i + 4 <= size && i < 4096; ++i) {
        Mp3FrameInfo f{};
        if (ParseMp3FrameHeader(data + i, &f) == 0)
            FuzzCheck(f.frameLength > 0 && f.frameLength < 8192 && f.sampleRate >= 8000 && f.samplesPerFrame > 0);
    }
    const uint32_t start = size >= 10 ? Mp3SearchStart(data, uint32_t(size)) : 0;
    FuzzCheck(start <= size);
    Mp3Frames frames{};
    if (WalkMp3Frames(data + start, uint32_t(size - start), &frames) == 0)
        FuzzCheck(frames.first < frames.end && frames.end <= size - start && frames.frames > 0);

    SetAcmCodec(&fuzzacm::kStandIn);
    MemStreamData* mem = OpenMemStream(data, uint32_t(size));
    if (mem) {
        const StreamDescriptor stream{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
        SoundConverter c;
        if (SetupSoundConverter(&stream, &c) == 0) {
            std::vector<uint8_t> out(16384);
            int n = ConvertSoundToPcm(&c, out.data(), uint32_t(out.size()));
            FuzzCheck(n >= 0);
            SeekSoundConverter(&c, 0);  // back through the spare stream
            SeekSoundConverter(&c, size ? data[0] * 1000u : 0);
            n = ConvertSoundToPcm(&c, out.data(), 1000);
            FuzzCheck(n >= 0 && n <= 1000);
            TerminateSoundConverter(&c);
        }
        CloseMemStream(stream.handle);
    }
    FuzzCheck(fuzzacm::g_open.empty());
    SetAcmCodec(nullptr);
    return 0;
}
