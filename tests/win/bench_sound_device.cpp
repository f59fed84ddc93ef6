// The cost of one start of a three-buffer sound through DirectSound, against the same
// DirectSound calls made directly on the same buffers. Rounds alternate the two sides;
// the line gives the median ratio (baseline time / ours) and its spread.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/core/log.h"
#include "engine/sound/sound.h"
#include "bench/bench_common.h"

using namespace pusher_engine;

int main() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetLogFileOutput(0);
    if (InitializeSoundSystem() != 0) {
        std::printf("bench sound_device: FAILED: no sound device\n");
        return 1;
    }
    // A tenth of a second of 16-bit stereo silence with a ramp, as a memory WAVE image.
    const uint32_t data = 17640;
    std::vector<uint8_t> file(44 + data);
    const uint32_t header[] = {0x46464952, 36 + data, 0x45564157, 0x20746D66, 16, 0x00020001, 44100, 176400, 0x00100004,
                               0x61746164, data};
    memcpy(file.data(), header, sizeof header);
    for (uint32_t i = 0; i < data; ++i) file[44 + i] = uint8_t(i);
    const int h = LoadSoundFromImage(file.data(), uint32_t(file.size()), 3, -1);
    SoundHandleRecord* r = GetSoundRecord(h);
    if (h < 0 || r->bufferCount != 3 || PlaySoundHandle(h, kPlayTypeBack, 1) != 0 || CheckSoundPlaying(h) != 1) {
        std::printf("bench sound_device: FAILED: the sound does not load and play\n");
        return 1;
    }
    int next = 0;
    auto ours = [&] { PlaySoundHandle(h, kPlayTypeBack, 1); };
    auto bare = [&] {
        next = (next + 1) % 3;
        auto* b = static_cast<IDirectSoundBuffer*>(r->buffers[next].deviceBuffer);
        DWORD status = 0;
        b->GetStatus(&status);
        if (status & DSBSTATUS_PLAYING) b->Stop();
        b->SetCurrentPosition(0);
        b->Play(0, 0, 0);
        r->playStartTime = timeGetTime() & 0x7FFFFFFF;
    };
    std::vector<double> ratios, oursUs;
    for (int round = 0; round < 9; ++round) {
        const double o = bench::AverageNs(ours, 100) / 1e3;
        const double b = bench::AverageNs(bare, 100) / 1e3;
        ratios.push_back(b / o);
        oursUs.push_back(o);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(oursUs.begin(), oursUs.end());
    std::printf(
        "bench sound_device.play_handle_per_call: median %.2fx vs bare DirectSound calls (spread %.2f..%.2f; "
        "%.2f us/op)\n",
        ratios[4], ratios.front(), ratios.back(), oursUs[4]);
    TerminateSoundSystem();
    CoUninitialize();
    return 0;
}
