// sound_handles.cpp - the sound handle table, buffer creation, loading and deletion.
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Keeps loaded sounds in a fixed table and turns integer handles into their records. A load
// reserves a slot through AddSoundData, then either decodes the sound whole into device buffers or
// passes it to the stream code, and a failure after that deletes the new handle again.
// GetSoundRecord guards the way back from handle to record, comparing the check value in the
// handle with the one in the slot. The load and delete calls share g_table, whose count and
// nextFree must change together with the records array.
struct SoundTable {
    SoundHandleRecord* records[kSoundHandleSlots];
    int count;
    int nextFree;      // one past the highest occupied slot
    int checkCounter;  // 0..2047
};
SoundTable g_table{};

constexpr int kCheckValues = 2048;

// The low 16 bits hold the slot, bits 16 to 26 the check value and the bits above them the kind.
// Check 5 in slot 3 gives 0x00050003 combined with the kind.
int SlotOf(int handle) { return handle & 0xFFFF; }
int MakeHandle(int check, int slot) { return kSoundHandleKind | check << 16 | slot; }

// Appends after the highest occupied slot while there is room, so holes left by deleted sounds are
// searched only once nextFree has reached the table's end.
int FirstFreeSlot() {
    if (g_table.nextFree < kSoundHandleSlots) return g_table.nextFree;
    for (int i = 0; i < kSoundHandleSlots; ++i)
        if (!g_table.records[i]) return i;
    return -1;
}

// Bytes of a whole sound's buffer: its PCM, or the device's smallest buffer in whole frames.
uint32_t WholeBufferBytes(uint32_t pcmSize, const WaveFormat& f) {
    if (pcmSize >= kSoundBufferBytesMin) return pcmSize;
    const uint32_t align = f.blockAlign ? f.blockAlign : 1;
    // Rounds up so the buffer never ends inside a frame: if the minimum were 10 bytes and a frame
    // 4, the result would be 12.
    return (kSoundBufferBytesMin + align - 1) / align * align;
}

// Copies the PCM into every buffer of the record; a buffer longer than the PCM ends in silence.
int FillBuffers(SoundHandleRecord* r) {
    const uint32_t size = uint32_t(r->pcmSize);
    const uint32_t bytes = WholeBufferBytes(size, r->format);
    // 8-bit PCM is unsigned and rests at 0x80; wider samples are signed and rest at 0.
    const uint8_t silence = r->format.bitsPerSample == 8 ? 0x80 : 0;
    for (int i = 0; i < r->bufferCount; ++i) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        if (SoundBufferLock(&r->buffers[i], 0, bytes, &p1, &n1, &p2, &n2) != 0)
            return LogAdd("サウンドデータの転送に失敗しました_1");
        // The lock may hand the range back in two pieces. The PCM fills the first piece up to its
        // length and continues in the second from the byte where the first stopped.
        const uint32_t first = n1 < size ? n1 : size;
        if (p1) std::memcpy(p1, r->pcmData, first);
        if (p1 && n1 > first) std::memset(static_cast<uint8_t*>(p1) + first, silence, n1 - first);
        if (p2 && size > first) std::memcpy(p2, r->pcmData + first, n2 < size - first ? n2 : size - first);
        if (SoundBufferUnlock(&r->buffers[i], p1, n1, p2, n2) != 0)
            return LogAdd("サウンドデータの転送に失敗しました_2");
    }
    return 0;
}

// Decodes a sound file image whole. 0 / -1 (logged), or 1 with nothing decoded when the
// length the file states is longer or larger than a whole sound may be: a few kilobytes of
// Ogg can state an hour of silence, which is not decoded only to be played as a stream
// after all.
int DecodeWhole(const void* data, uint32_t size, WaveFormat* format, void** pcm, uint32_t* pcmSize) {
    MemStreamData* mem = OpenMemStream(data, size);
    if (!mem) return LogAdd("音声ファイルのＰＣＭへの変換に失敗しました");
    const StreamDescriptor stream{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
    SoundConverter converter;
    if (SetupSoundConverter(&stream, &converter) != 0) {
        CloseMemStream(stream.handle);
        return LogAdd("音声ファイルのＰＣＭへの変換に失敗しました");
    }
    WaveFormat stated{};
    GetSoundConverterFormat(&converter, &stated);
    const uint32_t statedBytes = GetSoundConverterPcmSize(&converter);
    // The integer division drops the fraction, so a length less than one second over the limit
    // still passes. A rate of zero skips the time test and leaves only the byte limit.
    if (statedBytes > kWholeSoundMaxBytes ||
        (stated.avgBytesPerSec && statedBytes / stated.avgBytesPerSec > kWholeSoundMaxSeconds)) {
        // The converter reads through the memory stream, so it is shut down before the stream is
        // closed, here and on the normal path below.
        TerminateSoundConverter(&converter);
        CloseMemStream(stream.handle);
        return 1;
    }
    const int result = ConvertWholeSoundToPcm(&converter, format, pcm, pcmSize);
    TerminateSoundConverter(&converter);
    CloseMemStream(stream.handle);
    if (result != 0) return LogAdd("音声ファイルを格納するメモリ領域の確保に失敗しました");
    return 0;
}

}  // namespace

SoundHandleRecord* GetSoundRecord(int handle) {
    if (!SoundSystemStarted() || handle < 0 || (handle & 0x78000000) != kSoundHandleKind) return nullptr;
    const int slot = SlotOf(handle);
    if (slot >= kSoundHandleSlots) return nullptr;
    SoundHandleRecord* r = g_table.records[slot];
    // Rejects handles to deleted sounds whose slot was reused: if slot 3 was freed with check 5
    // and refilled with check 9, the old handle no longer matches.
    if (!r || (r->checkValue << 16) != uint32_t(handle & 0x07FF0000)) return nullptr;
    return r;
}

// Pass -1 for a fresh handle. Any other value is kept unchanged, check value included, when its
// slot is free; if the slot is taken or out of range, a new handle is made instead, so callers
// must use the returned one.
int AddSoundData(int handle) {
    if (!SoundSystemStarted()) return -1;
    int slot;
    if (handle != -1 && SlotOf(handle) < kSoundHandleSlots && !g_table.records[SlotOf(handle)]) {
        slot = SlotOf(handle);
    } else {
        if (g_table.count == kSoundHandleSlots) return LogAdd("サウンドの数が許容量を越えました\n");
        slot = FirstFreeSlot();
        if (slot < 0) return LogAdd("サウンドの数が許容量を越えました\n");
        handle = -1;
    }
    // The zeroed record has no valid buffer and no PCM, which lets DeleteSoundHandle run on a
    // sound whose load stopped halfway.
    auto* r = static_cast<SoundHandleRecord*>(TrackedCalloc(sizeof(SoundHandleRecord), __FILE__, __LINE__));
    if (!r) return LogAdd("メモリ領域の確保に失敗しました in AddSoundData");
    int check;
    if (handle == -1) {
        check = g_table.checkCounter;
        // Runs through 0 to 2047 and back to 0, so the value fits the handle's 11 check bits.
        g_table.checkCounter = (g_table.checkCounter + 1) % kCheckValues;
    } else {
        check = (handle >> 16) & 0x7FF;
    }
    r->checkValue = uint32_t(check);
    // Zero would read as a link to handle 0; the stream code takes -1 as no link.
    r->linkedHandle = -1;
    g_table.records[slot] = r;
    ++g_table.count;
    if (g_table.nextFree <= slot) g_table.nextFree = slot + 1;
    if (g_table.count > g_table.nextFree) g_table.nextFree = g_table.count;
    return handle != -1 ? handle : MakeHandle(check, slot);
}

}  // namespace pusher_engine

int SetSoundStoreMode(int mode) {
    // The unsigned cast turns negative modes into large numbers, so one comparison rejects both
    // ends. Mode 1 is stored as 0 and reads back as 0.
    if (uint32_t(mode) > 3) return -1;
    SoundStoreModeRef() = mode == 1 ? 0 : mode;
    return 0;
}

int GetSoundStoreMode() { return SoundStoreModeRef(); }

namespace pusher_engine {

SoundLoadOptions CurrentSoundLoadOptions() { return SoundLoadOptions{SoundStoreModeRef()}; }

int CreateSoundBuffer(const WaveFormat* format, uint32_t bytes, int type, int count, int handle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (type == kSoundStream) {
        // Six seconds of data must fit in 32 bits; the largest rate that passes is 715827882 bytes
        // per second.
        if (format->avgBytesPerSec > 0xFFFFFFFFu / 6) return LogAdd("ストリーム風サウンドバッファの作成に失敗しました\n");
        const SoundBufferDesc desc = {kSoundBufferStatic | kSoundBufferCtrlFrequency | kSoundBufferCtrlPan |
                                          kSoundBufferCtrlVolume | kSoundBufferGlobalFocus | kSoundBufferGetPosition2,
                                      6 * format->avgBytesPerSec, format};
        // One sound the device cannot take must not end the program: refused like a whole sound.
        if (SoundBufferCreate(&r->buffers[0], &desc) != 0)
            return LogAdd("ストリーム風サウンドバッファの作成に失敗しました\n");
        r->bufferCount = 1;
    } else if (type == kSoundWhole) {
        for (int i = 0; i < count; ++i) {
            if (i == 0) {
                SoundBufferDesc desc = {kSoundBufferStatic | kSoundBufferCtrlFrequency | kSoundBufferCtrlPan |
                                            kSoundBufferCtrlVolume | kSoundBufferGlobalFocus,
                                        bytes, format};
                if (SoundBufferCreate(&r->buffers[0], &desc) != 0) {
                    // Second try with fewer demands: frequency control and global focus are given
                    // up, while size and format stay the same.
                    desc.flags = kSoundBufferStatic | kSoundBufferCtrlPan | kSoundBufferCtrlVolume;
                    if (SoundBufferCreate(&r->buffers[0], &desc) != 0)
                        return LogAdd("DirectSoundBuffer の作成に失敗しました\n");
                }
            } else if (SoundBufferDuplicate(&r->buffers[i], &r->buffers[0]) != 0) {
                // A failed copy is not an error. With 4 asked for and the copy at index 2 refused,
                // the sound keeps 2 buffers.
                count = i;
                break;
            }
        }
        r->bufferCount = count;
    }
    r->type = uint32_t(type);
    return 0;
}

int LoadSoundFromImage(const void* data, uint32_t size, int bufferCount, int linkedHandle) {
    return LoadSoundFromImageWith(data, size, bufferCount, linkedHandle, CurrentSoundLoadOptions());
}

int LoadSoundFromImageWith(const void* data, uint32_t size, int bufferCount, int linkedHandle,
                           const SoundLoadOptions& options) {
    if (!SoundSystemStarted() || bufferCount > kSoundBuffersMax) return -1;
    const int h = AddSoundData(-1);
    if (h == -1) return -1;
    SoundHandleRecord* r = GetSoundRecord(h);
    int storeMode = options.storeMode;
    if (storeMode == 0) {
        WaveFormat format{};
        void* pcm = nullptr;
        uint32_t pcmSize = 0;
        const int decoded = DecodeWhole(data, size, &format, &pcm, &pcmSize);
        if (decoded < 0) {
            TrackedFree(pcm);
            DeleteSoundHandle(h);
            return -1;
        }
        // Checks the limits again on the decoded size, since the earlier test used only the stated
        // one. The buffers are created last, once the size has passed.
        if (decoded == 0 && pcmSize <= kWholeSoundMaxBytes && pcmSize / format.avgBytesPerSec <= kWholeSoundMaxSeconds &&
            CreateSoundBuffer(&format, WholeBufferBytes(pcmSize, format), kSoundWhole, bufferCount, h) == 0) {
            r->format = format;
            r->pcmSize = int32_t(pcmSize);
            // The record owns the PCM from here. It is attached before FillBuffers, which reads it
            // from the record, and a failure there frees it through DeleteSoundHandle.
            r->pcmData = static_cast<uint8_t*>(pcm);
            if (FillBuffers(r) != 0) {
                DeleteSoundHandle(h);
                return -1;
            }
            return h;
        }
        // Too long for one buffer, or the device refused it: played as a stream of a
        // memory copy instead.
        for (int i = 0; i < r->bufferCount; ++i)
            if (r->buffers[i].valid) SoundBufferRelease(&r->buffers[i]);
        r->bufferCount = 0;
        TrackedFree(pcm);
        // Mode 2 copies the file image and converts it while it plays, so the caller's data may go
        // away after the load.
        storeMode = 2;
    }
    const int added = AddStreamSoundWaveImage(data, size, 0, h, storeMode, linkedHandle);
    if (added != 0) {
        DeleteSoundHandle(h);
        return -1;
    }
    // Fills the start of the ring now, so the first play has data waiting.
    PrepareStreamSound(h);
    return h;
}

int LoadSoundFileBase(const char* path, int bufferCount, int linkedHandle) {
    return LoadSoundFileWith(path, bufferCount, linkedHandle, CurrentSoundLoadOptions());
}

int LoadSoundFileWith(const char* path, int bufferCount, int linkedHandle, const SoundLoadOptions& options) {
    if (!SoundSystemStarted()) return -1;
    // Clamped here, whereas LoadSoundFromImageWith refuses a count above the maximum.
    if (bufferCount > kSoundBuffersMax) bufferCount = kSoundBuffersMax;
    if (options.storeMode != 0) {
        const int h = AddSoundData(-1);
        if (h == -1) return -1;
        if (AddStreamSoundWaveFile(path, 0, h, options.storeMode, linkedHandle) != 0) {
            DeleteSoundHandle(h);
            return -1;
        }
        PrepareStreamSound(h);
        return h;
    }
    void* image = nullptr;
    uint32_t size = 0;
    if (LoadSoundFileToMemory(path, &image, &size) != 0)
        return LogPrintf("右記の音声ファイルのロードに失敗しました_1：%s", path);
    // No link is passed on: if this sound ends up as a stream, it gets a ring of its own.
    const int h = LoadSoundFromImageWith(image, size, bufferCount, -1, options);
    TrackedFree(image);
    if (h < 0) return LogPrintf("右記の音声ファイルのロードに失敗しました_2：%s", path);
    return h;
}

}  // namespace pusher_engine

int LoadSoundFile(const char* path, int bufferCount, int linkedHandle) {
    return LoadSoundFileBase(path, bufferCount, linkedHandle);
}

int DeleteSoundHandle(int handle, int) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->type == kSoundStream) {
        StopStreamSound(handle);
        // Nonzero means other streams still play through this ring. The record and slot stay,
        // marked as pending, and releasing the last linked sound calls back here to finish the
        // job.
        if (ReleaseStreamSound(handle, r) != 0) return 0;  // kept for the sounds linked to it
    } else {
        if (r->buffers[0].valid) StopSoundHandle(handle);
        for (int i = 0; i < r->bufferCount && i < kSoundBuffersMax; ++i)
            if (r->buffers[i].valid) SoundBufferRelease(&r->buffers[i]);
        TrackedFree(r->pcmData);
    }
    const int slot = SlotOf(handle);
    TrackedFree(r);
    g_table.records[slot] = nullptr;
    --g_table.count;
    // Only freeing the top slot lowers nextFree, which then skips the holes below it. With slots
    // 0, 1 and 4 in use, deleting 4 takes it from 5 to 2.
    if (slot == g_table.nextFree - 1) {
        int top = slot;
        while (top > 0 && !g_table.records[top - 1]) --top;
        g_table.nextFree = g_table.count == 0 ? 0 : top;
    }
    return 0;
}

int DeleteAllSoundHandles(int flag) {
    if (!SoundSystemStarted()) return -1;
    // Handles are rebuilt from the slot and its stored check value so that GetSoundRecord accepts
    // them. A ring owner met before its linked streams stays pending until the last of them is
    // deleted.
    for (int slot = 0; slot < kSoundHandleSlots; ++slot)
        if (SoundHandleRecord* r = g_table.records[slot]) DeleteSoundHandle(MakeHandle(int(r->checkValue), slot), flag);
    ForgetMusicSound();
    return 0;
}
