/* tone_check - plays one second of a 440 Hz tone on the default DirectSound device and
 * reports how long the device took to play it, by its own play cursor: a device that plays in
 * real time takes about 1000 ms; the silent null device takes a fraction of that.
 * tools/sound-device_test.sh runs it through the commands a person uses.
 *
 * Output, one line each:
 *   alsa config: <ALSA_CONFIG_PATH as the program sees it, or "(none)">
 *   device: none                               (no device could be opened)
 *   played <samples> samples in <ms> ms        (the cursor covered one second of samples)
 *   stalled after <samples> samples            (the cursor stopped moving for 10 s)
 */
#define COBJMACROS
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

enum { kRate = 44100,
       kBufferFrames = 2 * kRate,
       kTargetFrames = kRate };

static double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
    return (double)(to.QuadPart - from.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

int main(void) {
    const char* config = getenv("ALSA_CONFIG_PATH");
    printf("alsa config: %s\n", config && *config ? config : "(none)");
    fflush(stdout);

    IDirectSound* sound = NULL;
    if (FAILED(DirectSoundCreate(NULL, &sound, NULL))) {
        printf("device: none\n");
        return 0;
    }
    /* No window of its own: the priority level only needs some window to belong to. */
    if (FAILED(IDirectSound_SetCooperativeLevel(sound, GetDesktopWindow(), DSSCL_PRIORITY))) {
        printf("device: none (cooperative level refused)\n");
        IDirectSound_Release(sound);
        return 0;
    }
    WAVEFORMATEX format = {0};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = kRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = kRate * 2;
    DSBUFFERDESC desc = {0};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = kBufferFrames * 2;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = NULL;
    if (FAILED(IDirectSound_CreateSoundBuffer(sound, &desc, &buffer, NULL))) {
        printf("device: none (no buffer)\n");
        IDirectSound_Release(sound);
        return 0;
    }
    void* part1 = NULL;
    void* part2 = NULL;
    DWORD bytes1 = 0, bytes2 = 0;
    if (FAILED(IDirectSoundBuffer_Lock(buffer, 0, desc.dwBufferBytes, &part1, &bytes1, &part2, &bytes2, 0))) {
        printf("FAILED: the buffer does not lock\n");
        return 1;
    }
    short* samples = (short*)part1;
    for (DWORD i = 0; i < bytes1 / 2; ++i) samples[i] = (short)(8000.0 * sin(2.0 * 3.14159265358979 * 440.0 * i / kRate));
    IDirectSoundBuffer_Unlock(buffer, part1, bytes1, part2, bytes2);

    LARGE_INTEGER frequency, start, now, lastMove;
    QueryPerformanceFrequency(&frequency);
    /* The loop counts what the cursor covers; polls come far more often than the 2 s the
     * buffer holds, so no lap is missed. */
    if (FAILED(IDirectSoundBuffer_Play(buffer, 0, 0, DSBPLAY_LOOPING))) {
        printf("device: none (does not play)\n");
        return 0;
    }
    QueryPerformanceCounter(&start);
    lastMove = start;
    DWORD last = 0, played = 0;
    IDirectSoundBuffer_GetCurrentPosition(buffer, &last, NULL);
    while (played < kTargetFrames * 2) {
        Sleep(2);
        DWORD cursor = 0;
        if (FAILED(IDirectSoundBuffer_GetCurrentPosition(buffer, &cursor, NULL))) {
            printf("FAILED: the play cursor cannot be read\n");
            return 1;
        }
        QueryPerformanceCounter(&now);
        if (cursor != last) {
            played += (cursor + desc.dwBufferBytes - last) % desc.dwBufferBytes;
            last = cursor;
            lastMove = now;
        } else if (Milliseconds(lastMove, now, frequency) > 10000.0) {
            printf("stalled after %lu samples\n", (unsigned long)(played / 2));
            return 0;
        }
    }
    printf("played %lu samples in %.0f ms\n", (unsigned long)(played / 2), Milliseconds(start, now, frequency));
    IDirectSoundBuffer_Stop(buffer);
    IDirectSoundBuffer_Release(buffer);
    IDirectSound_Release(sound);
    return 0;
}
