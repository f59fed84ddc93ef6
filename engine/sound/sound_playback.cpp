// sound_playback.cpp - starting, stopping and querying sound handles. A whole sound with
// several buffers starts them in turn, so copies overlap; a stream sound hands over to
// the stream machinery.
#include "engine/core/platform.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Plays, stops and measures sounds by handle. The public calls look the record up first, return -1
// if there is none, and pass streams to their own functions. For whole sounds, currentBuffer names
// the copy started last, which a continued start and the position query both rely on.
bool BufferPlaying(SoundBuffer* b) {
    uint32_t status = 0;
    return SoundBufferGetStatus(b, &status) == 0 && (status & kSoundStatusPlaying);
}

}  // namespace

void WaitWhilePlaying(int handle) {
    if (RunSoundMessagePump() != 0) return;
    // Comparing with 1 also ends the wait on -1, as when the pump ran code that deleted the sound.
    while (CheckSoundPlaying(handle) == 1) {
        PlatformSleep(1);
        if (RunSoundMessagePump() != 0) return;
    }
}

}  // namespace pusher_engine

int PlaySoundHandle(int handle, int playType, int topFlag) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->type == kSoundStream) return PlayStreamSound(handle, playType, topFlag);
    if (r->bufferCount <= 0) return -1;

    SoundBuffer* current = &r->buffers[r->currentBuffer];
    // Only a continued start needs the last copy's place.
    const uint32_t resumeAt = topFlag != 1 && current->valid ? SoundBufferGetCurrentPosition(current) : 0;
    // Moves on before playing: with 3 buffers, index 2 is followed by 0. A single buffer is its
    // own successor and gets restarted.
    r->currentBuffer = (r->currentBuffer + 1) % r->bufferCount;
    SoundBuffer* b = &r->buffers[r->currentBuffer];
    uint32_t status = 0;
    if (SoundBufferGetStatus(b, &status) != 0) return -1;
    if (status & kSoundStatusPlaying) {
        // With topFlag 0 a copy that is still sounding is left alone and the call counts as a
        // success; other values stop it and start it again.
        if (topFlag == 0) return 0;
        SoundBufferStop(b);
    }
    SoundBufferSetCurrentPosition(b, topFlag == 1 ? 0 : resumeAt);
    if (SoundBufferPlay(b, playType == kPlayTypeLoop ? 1 : 0) != 0) return -1;
    // The mask keeps the time within 31 bits, so it stays non-negative as an int.
    r->playStartTime = PlatformMilliCount() & 0x7FFFFFFF;
    if (playType == kPlayTypeNormal) WaitWhilePlaying(handle);
    return 0;
}

int StopSoundHandle(int handle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->type == kSoundStream) return StopStreamSound(handle);
    for (int i = 0; i < r->bufferCount; ++i) {
        uint32_t status = 0;
        if (SoundBufferGetStatus(&r->buffers[i], &status) != 0) return -1;
        if (status & kSoundStatusPlaying) SoundBufferStop(&r->buffers[i]);
    }
    return 0;
}

int CheckSoundPlaying(int handle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->type == kSoundStream) return CheckStreamSoundPlaying(handle);
    for (int i = 0; i < r->bufferCount; ++i)
        if (BufferPlaying(&r->buffers[i])) return 1;
    return 0;
}

int GetSoundPositionMs(int handle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->type == kSoundStream) return GetStreamSoundPositionMs(handle);
    // Without a buffer or a frame size there is nothing to divide by, so the position is 0.
    if (r->bufferCount <= 0 || r->format.blockAlign == 0) return 0;
    const uint32_t bytes = SoundBufferGetCurrentPosition(&r->buffers[r->currentBuffer]);
    // Bytes become frames first: 44100 bytes at 4 bytes a frame are 11025 frames, or 250 ms at
    // 44100 Hz.
    return SamplesToMilliseconds(int(bytes / r->format.blockAlign), int(r->format.samplesPerSec));
}

int GetSoundTotalSample(int handle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->type == kSoundStream) return int(r->totalSamples);
    return r->format.blockAlign ? r->pcmSize / r->format.blockAlign : 0;
}

int GetSoundTotalTime(int handle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    return SamplesToMilliseconds(GetSoundTotalSample(handle), int(r->format.samplesPerSec));
}
