// Sound benchmarks: a minute of CD-quality PCM loaded and converted, against a memcpy of
// the same bytes (the bandwidth limit of any loader); and the cost of one start of a
// three-buffer sound, against the bare buffer calls one start makes; and one wrap of a
// 7 ms MP3 looped (a seek back and its whole sound read again, over a stand-in codec),
// against a memcpy of the same bytes. Rounds alternate the
// two sides; each line gives the median ratio (baseline time / ours) and its spread.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_common.h"
#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/tracked_heap.h"
#include "engine/sound/acm_codec.h"
#include "engine/sound/sound.h"
#include "support/mp3_fixtures.h"
#include "testing/sound/sound_testing.h"

using namespace pusher_engine;

namespace {

using Bytes = std::vector<uint8_t>;
volatile uint8_t g_sink;  // keeps the baseline's copies from being optimised away

void PutU32(Bytes& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

Bytes MinuteOfStereo() {
    const uint32_t data = 60 * 176400;
    Bytes v = {'R', 'I', 'F', 'F'};
    PutU32(v, 36 + data);
    const uint8_t fmt[] = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                           0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a'};
    v.insert(v.end(), fmt, fmt + sizeof fmt);
    PutU32(v, data);
    uint32_t x = 7;
    for (uint32_t i = 0; i < data; ++i) {
        x = x * 1664525u + 1013904223u;
        v.push_back(uint8_t(x >> 24));
    }
    return v;
}

void Fail(const char* what) {
    std::printf("bench sound: FAILED: %s\n", what);
    std::exit(1);
}

// Alternating rounds; per round the ratio base / ours. Prints median and spread.
template <typename Ours, typename Base>
void CompareRounds(const char* name, const char* baseline, Ours&& ours, Base&& base, double bytes = 0) {
    std::vector<double> ratios, oursNs;
    for (int round = 0; round < 9; ++round) {
        const double o = bench::AverageNs(ours, 60);
        const double b = bench::AverageNs(base, 60);
        ratios.push_back(b / o);
        oursNs.push_back(o);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(oursNs.begin(), oursNs.end());
    const double ns = oursNs[oursNs.size() / 2];
    std::printf("bench %s: median %.2fx vs %s (spread %.2f..%.2f; %.0f ns/op", name, ratios[ratios.size() / 2],
                baseline, ratios.front(), ratios.back(), ns);
    if (bytes > 0) std::printf(", %.0f MB/s", bytes / ns * 1e3);
    std::printf(")\n");
    std::fflush(stdout);
}


}  // namespace

int main() {
    SetLogFileOutput(0);
    const Bytes file = MinuteOfStereo();
    const uint32_t pcmBytes = 60 * 176400;
    const uint8_t* pcm = file.data() + 44;

    // Converter: the whole minute out of a memory image, as every whole-sound load does.
    auto convert = [&](bool check) {
        MemStreamData* mem = OpenMemStream(file.data(), uint32_t(file.size()));
        const StreamDescriptor s{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
        SoundConverter c;
        if (SetupSoundConverter(&s, &c) != 0) Fail("set-up");
        WaveFormat f;
        void* out = nullptr;
        uint32_t size = 0;
        if (ConvertWholeSoundToPcm(&c, &f, &out, &size) != 0) Fail("conversion");
        if (check && (size != pcmBytes || std::memcmp(out, pcm, size) != 0)) Fail("converted bytes differ");
        TrackedFree(out);
        TerminateSoundConverter(&c);
        CloseMemStream(s.handle);
    };
    auto copy = [&](bool check) {
        void* out = TrackedAlloc(pcmBytes);
        std::memcpy(out, pcm, pcmBytes);
        if (check && std::memcmp(out, pcm, pcmBytes) != 0) Fail("copied bytes differ");
        TrackedFree(out);
    };
    convert(true);
    copy(true);
    CompareRounds(
        "sound.convert_60s_stereo", "memcpy", [&] { convert(false); }, [&] { copy(false); }, pcmBytes);

    // Reading the same minute through the converter in 4 KiB pieces (a stream's refill).
    auto pieces = [&](bool check) {
        MemStreamData* mem = OpenMemStream(file.data(), uint32_t(file.size()));
        const StreamDescriptor s{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
        SoundConverter c;
        SetupSoundConverter(&s, &c);
        static uint8_t piece[4096];
        uint32_t at = 0;
        int n;
        while ((n = ConvertSoundToPcm(&c, piece, sizeof piece)) > 0) {
            if (check && std::memcmp(piece, pcm + at, uint32_t(n)) != 0) Fail("piece differs");
            at += uint32_t(n);
        }
        if (at != pcmBytes) Fail("pieces do not add up");
        TerminateSoundConverter(&c);
        CloseMemStream(s.handle);
    };
    auto copyPieces = [&](bool) {
        static uint8_t piece[4096];
        for (uint32_t at = 0; at < pcmBytes; at += sizeof piece)
            std::memcpy(piece, pcm + at, std::min<uint32_t>(sizeof piece, pcmBytes - at));
        g_sink = piece[4095];
    };
    pieces(true);
    CompareRounds(
        "sound.convert_60s_in_4k_pieces", "memcpy of 4k pieces", [&] { pieces(false); },
        [&] { copyPieces(false); }, pcmBytes);

    // One start of a three-buffer sound (round robin, stop, rewind, play) on the software
    // block, against the same buffer calls and time stamp made directly.
    SetSoundDevice(StartOnlySoundDevice());
    SetSoftwareSoundBufferMode(1);
    if (InitializeSoundSystem() != 0) Fail("start");
    const Bytes shortFile(file.begin(), file.begin() + 44 + 17640);
    Bytes patched = shortFile;
    const uint32_t shortData = 17640, riff = 36 + shortData;
    std::memcpy(&patched[4], &riff, 4);
    std::memcpy(&patched[40], &shortData, 4);
    const int h = LoadSoundFromImage(patched.data(), uint32_t(patched.size()), 3, -1);
    if (h < 0) Fail("load");
    SoundHandleRecord* r = GetSoundRecord(h);
    if (PlaySoundHandle(h, kPlayTypeBack, 1) != 0 || CheckSoundPlaying(h) != 1) Fail("play");
    int next = 0;
    CompareRounds(
        "sound.play_handle_per_call", "bare buffer calls", [&] { PlaySoundHandle(h, kPlayTypeBack, 1); },
        [&] {
            next = (next + 1) % 3;
            SoundBuffer* b = &r->buffers[next];
            uint32_t status;
            SoundBufferGetStatus(b, &status);
            if (status & 1) SoundBufferStop(b);
            SoundBufferSetCurrentPosition(b, 0);
            SoundBufferPlay(b, 0);
            r->playStartTime = PlatformMilliCount() & 0x7FFFFFFF;  // as every start stamps it
        });
    TerminateSoundSystem();

    // One wrap of a 7 ms MP3 (224 sample frames after its encoder's delay and padding): the
    // converter keeps its first pass, so a wrap is a seek back and a copy, no codec work.
    {
        mp3fix::UseFakeAcm acm;
        const auto audio = mp3fix::Frames(2, mp3fix::kL3_320k_32000, 1440);
        const Bytes mp3 = mp3fix::Concat({mp3fix::InfoFrame(576, 2 * 1152 - 576 - 224), audio});
        const Bytes loop = mp3fix::Expected(audio, 576 + kMp3DecoderDelay, 224);
        MemStreamData* mem = OpenMemStream(mp3.data(), uint32_t(mp3.size()));
        const StreamDescriptor s{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
        SoundConverter c;
        if (SetupSoundConverter(&s, &c) != 0) Fail("mp3 set-up");
        static uint8_t out[4096];
        auto wrap = [&](bool check) {
            SeekSoundConverter(&c, 0);
            const int n = ConvertSoundToPcm(&c, out, sizeof out);
            if (check && (n != int(loop.size()) || std::memcmp(out, loop.data(), loop.size()) != 0)) Fail("wrap differs");
            g_sink = out[0];
        };
        auto copyLoop = [&](bool check) {
            std::memcpy(out, loop.data(), loop.size());
            if (check && std::memcmp(out, loop.data(), loop.size()) != 0) Fail("copy differs");
            g_sink = out[0];
        };
        wrap(true);  // the first pass, through the codec
        wrap(true);
        copyLoop(true);
        const int conversions = mp3fix::g_acm.conversions;
        CompareRounds(
            "sound.short_mp3_loop_wrap", "memcpy of its bytes", [&] { wrap(false); }, [&] { copyLoop(false); },
            double(loop.size()));
        if (mp3fix::g_acm.conversions != conversions) Fail("a wrap went to the codec");
        TerminateSoundConverter(&c);
        CloseMemStream(s.handle);
    }
    return 0;
}
