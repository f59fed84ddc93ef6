// sound_buffer.cpp - sound buffers over the device or the software block.
#include "engine/sound/sound_buffer.h"

#include <cstring>

#include "engine/core/tracked_heap.h"

namespace pusher_engine {

namespace {

// Each operation picks one of two paths on every call: the device table, or a zeroed heap block
// whose play state is kept in the record. Create and duplicate fill the record and set valid, the
// other operations need valid, and release clears it so the record can be used again. The mode and
// the device table are shared by all buffers and looked up anew each time, so neither may change
// while a buffer is live: release would take the wrong pointer or hand it to another device.
const SoundDevice* g_device = nullptr;  // null = the platform's
int g_softwareMode = 0;

uint32_t BufferBytes(const SoundBuffer* b) { return b->length * b->format.blockAlign; }

// Fresh software data: zeroed, so a buffer nobody wrote plays silence, not heap bytes.
int AllocateSoftware(SoundBuffer* b, uint32_t length, const WaveFormat& format) {
    // Multiplied in 64 bits so that a huge length cannot wrap past the limit: 0x40000000 frames of
    // 4 bytes would come out as 0 in 32 bits.
    const uint64_t bytes = uint64_t(length) * format.blockAlign;
    if (bytes > kTrackedMaxSize) return -1;
    // An empty buffer still asks for one byte, so a null result means only that the allocation
    // failed.
    auto* data = static_cast<uint8_t*>(TrackedCalloc(bytes ? size_t(bytes) : 1, __FILE__, __LINE__));
    if (!data) return -1;
    b->softwareData = data;
    b->playing = 0;
    b->position = 0;
    b->playFlags = 0;
    b->length = length;
    b->format = format;
    b->valid = 1;
    return 0;
}

}  // namespace

const SoundDevice* CurrentSoundDevice() { return g_device ? g_device : PlatformSoundDevice(); }
void SetSoundDevice(const SoundDevice* device) { g_device = device; }
int GetSoftwareSoundBufferMode() { return g_softwareMode; }
void SetSoftwareSoundBufferMode(int mode) { g_softwareMode = mode; }

int SoundBufferCreate(SoundBuffer* b, const SoundBufferDesc* desc) {
    if (b->valid) return -1;
    if (g_softwareMode) {
        const WaveFormat& f = *desc->format;
        if (f.blockAlign == 0) return -1;
        // The division drops a partial frame: 1002 bytes at blockAlign 4 give 250 frames, a block
        // of 1000 bytes.
        return AllocateSoftware(b, desc->bufferBytes / f.blockAlign, f);
    }
    // Cleared first, so a refused creation leaves a null pointer and valid still 0.
    b->deviceBuffer = nullptr;
    void* created = CurrentSoundDevice()->createBuffer(desc);
    if (!created) return -1;
    b->deviceBuffer = created;
    b->valid = 1;
    return 0;
}

int SoundBufferDuplicate(SoundBuffer* b, const SoundBuffer* source) {
    if (b->valid) return -1;
    // Takes only the length and format from the source; the new block starts as silence.
    if (g_softwareMode) return AllocateSoftware(b, source->length, source->format);
    b->deviceBuffer = nullptr;
    void* created = source->deviceBuffer ? CurrentSoundDevice()->duplicateBuffer(source->deviceBuffer) : nullptr;
    if (!created) return -1;
    b->deviceBuffer = created;
    b->valid = 1;
    return 0;
}

int SoundBufferRelease(SoundBuffer* b) {
    if (!b->valid) return -1;
    if (g_softwareMode) {
        TrackedFree(b->softwareData);
        b->softwareData = nullptr;
    } else {
        CurrentSoundDevice()->releaseBuffer(b->deviceBuffer);
        b->deviceBuffer = nullptr;
    }
    b->valid = 0;
    return 0;
}

int SoundBufferPlay(SoundBuffer* b, uint32_t playFlags) {
    if (!b->valid) return -1;
    if (g_softwareMode) {
        b->playing = 1;
        b->playFlags = playFlags;
        return 0;
    }
    // The flags are reduced to 0 or 1 here, because the device takes a looping switch.
    return CurrentSoundDevice()->play(b->deviceBuffer, playFlags != 0);
}

int SoundBufferStop(SoundBuffer* b) {
    if (!b->valid) return -1;
    if (g_softwareMode)
        b->playing = 0;
    else
        CurrentSoundDevice()->stop(b->deviceBuffer);
    return 0;
}

int SoundBufferGetStatus(SoundBuffer* b, uint32_t* status) {
    if (!b->valid) return -1;
    if (g_softwareMode) {
        if (status) *status = b->playing ? kSoundStatusPlaying : 0;
        return 0;
    }
    // Gives the device somewhere to write when the caller passes a null status.
    uint32_t ignored;
    return CurrentSoundDevice()->getStatus(b->deviceBuffer, status ? status : &ignored) == 0 ? 0 : -1;
}

int SoundBufferLock(SoundBuffer* b, uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1,
                    void** region2, uint32_t* size2) {
    if (!b->valid) return -1;
    if (!g_softwareMode)
        return CurrentSoundDevice()->lock(b->deviceBuffer, offset, bytes, region1, size1, region2, size2) == 0 ? 0
                                                                                                               : -1;
    // The block's own bounds: an offset outside is refused, a count over the whole block
    // is cut to it, and a range past the end wraps to the start.
    const uint32_t total = BufferBytes(b);
    // Refuses an empty block too, and keeps total - offset below from underflowing.
    if (offset >= total) return -1;
    if (bytes > total) bytes = total;
    *region1 = b->softwareData + offset;
    // With total 1000, offset 800 and bytes 300, the first region gets 200 bytes and the second
    // gets 100 from the start.
    if (bytes <= total - offset) {
        *size1 = bytes;
        *region2 = nullptr;
        *size2 = 0;
    } else {
        *size1 = total - offset;
        *region2 = b->softwareData;
        *size2 = bytes - (total - offset);
    }
    return 0;
}

int SoundBufferUnlock(SoundBuffer* b, void* region1, uint32_t size1, void* region2, uint32_t size2) {
    if (!b->valid) return -1;
    // Nothing to hand back: lock gave out pointers straight into the block.
    if (g_softwareMode) return 0;
    return CurrentSoundDevice()->unlock(b->deviceBuffer, region1, size1, region2, size2) == 0 ? 0 : -1;
}

int SoundBufferSetCurrentPosition(SoundBuffer* b, uint32_t offset) {
    if (!b->valid) return -1;
    if (g_softwareMode) {
        // Rounds down to a whole frame: offset 10 at blockAlign 4 is stored as frame 2 and read
        // back as byte 8. An offset past the end goes to frame 0.
        const uint32_t frame = b->format.blockAlign ? offset / b->format.blockAlign : 0;
        b->position = frame < b->length ? frame : 0;
    } else {
        CurrentSoundDevice()->setPosition(b->deviceBuffer, offset);
    }
    return 0;
}

uint32_t SoundBufferGetCurrentPosition(SoundBuffer* b) {
    if (!b->valid) return 0;
    if (g_softwareMode) return b->position * b->format.blockAlign;
    return CurrentSoundDevice()->getPosition(b->deviceBuffer);
}

}  // namespace pusher_engine
