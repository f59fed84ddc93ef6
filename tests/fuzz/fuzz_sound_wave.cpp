// WAVE files from untrusted data: the header walk, the PCM converter read piece by piece
// and whole, seeks, and a load into a sound handle on the software block (a whole sound,
// or a stream sound with one refill when it is long). Nothing reads
// outside the input or the converter's blocks, every walk ends, sizes agree, and the
// tracked heap holds exactly what it held before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/sound/sound.h"
#include "testing/sound/sound_testing.h"
#include "fuzz/vorbisfile_leak.h"

using namespace pusher_engine;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}


void Converter(const uint8_t* data, size_t size) {
    MemStreamData* mem = OpenMemStream(data, uint32_t(size));
    if (!mem) return;
    const StreamDescriptor stream{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
    WaveHeaderInfo info{};
    if (ParseWaveHeader(&stream, &info) == 0) {
        Check(info.dataStart <= size && info.dataSize <= size - info.dataStart);
        TrackedFree(info.format);
    }
    SoundConverter c;
    if (SetupSoundConverter(&stream, &c) == 0) {
        const uint32_t total = GetSoundConverterPcmSize(&c);
        // PCM comes straight from the input; the decoded kinds (an input that is an Ogg
        // or MPEG stream) make more bytes than they read.
        const bool pcm = c.kind == kConverterPcmWave;
        if (pcm) Check(total <= size);
        std::vector<uint8_t> out(4096);
        uint32_t got = 0;
        // Pieces of varying size, from the input's own bytes.
        for (size_t i = 0; i < 64; ++i) {
            const uint32_t want = 1 + (size ? data[i % size] : 0) * 16;
            const int n = ConvertSoundToPcm(&c, out.data(), want);
            Check(n >= 0 && uint32_t(n) <= want);
            got += uint32_t(n);
            if (n == 0) break;
        }
        Check(got <= total);
        SeekSoundConverter(&c, size ? data[size - 1] : 0);
        WaveFormat format;
        void* whole = nullptr;
        uint32_t pcmSize = 0;
        if (ConvertWholeSoundToPcm(&c, &format, &whole, &pcmSize) == 0) {
            Check(pcmSize <= total);
            if (pcmSize && pcm) Check(std::memcmp(whole, data + c.dataStart, pcmSize) == 0);
            TrackedFree(whole);
        }
        TerminateSoundConverter(&c);
    }
    CloseMemStream(stream.handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetLogFileOutput(0);
    const int before = GetTrackedAllocCount();
    Converter(data, size);
    Check(GetTrackedAllocCount() == before);

    SetSoundDevice(StartOnlySoundDevice());
    SetSoftwareSoundBufferMode(1);
    InitializeSoundSystem();
    const int during = GetTrackedAllocCount();
    const int h = LoadSoundFromImage(data, uint32_t(size), 2, -1);
    if (h >= 0) {
        Check(PlaySoundHandle(h, size & 1 ? kPlayTypeLoop : kPlayTypeBack, 1) == 0);
        Check(CheckSoundPlaying(h) == 1);
        ProcessAllStreamSounds();  // a long sound became a stream: one refill pass
        Check(GetSoundPositionMs(h) >= 0);
        Check(GetSoundTotalSample(h) >= 0);
        DeleteSoundHandle(h);
    }
    Check(GetTrackedAllocCount() == during);
    TerminateSoundSystem();
    Check(GetTrackedAllocCount() == before);
    return 0;
}
