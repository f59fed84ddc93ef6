// sound_stream.cpp - stream sounds as far as they are built: a long sound's data is kept
// as a memory copy with its converter and a six-second ring buffer. Refilling the ring
// while it plays is not built yet: play, stop and the queries refuse a stream sound.
#include <cstring>

#include "engine/core/list.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"

namespace {

ListNode g_streamHead, g_streamTail;

int NotBuilt(const char* what) {
    LogPrintf("%s: stream playback is not built yet", what);
    return -1;
}

void ReleaseEntry(StreamEntry* e) {
    TerminateSoundConverter(&e->converter);
    if (e->stream.handle) e->stream.functions.close(e->stream.handle);
    TrackedFree(e->memory);
    std::memset(e, 0, sizeof *e);
}

}  // namespace

void InitSoundStreams() { InitListHead(&g_streamHead, &g_streamTail); }

int AddStreamSoundWaveImage(const void* data, uint32_t size, int loopCount, int handle, int dataKind, int) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (dataKind != 2 && dataKind != 3) return NotBuilt("AddStreamSoundWaveImage");
    if (r->entryCount != 0) return NotBuilt("AddStreamSoundWaveImage");
    StreamEntry* e = &r->entries[0];
    std::memset(e, 0, sizeof *e);
    e->dataKind = 2;
    e->loopCount = uint8_t(loopCount);
    e->memory = static_cast<uint8_t*>(TrackedAlloc(size ? size : 1, __FILE__, __LINE__));
    if (!e->memory) return LogPrintf("音声データの読み込みに失敗しました");
    std::memcpy(e->memory, data, size);
    e->memorySize = size;
    MemStreamData* mem = OpenMemStream(e->memory, size);
    if (!mem) {
        ReleaseEntry(e);
        return LogPrintf("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました ");
    }
    e->stream = {*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
    if (SetupSoundConverter(&e->stream, &e->converter) != 0) {
        ReleaseEntry(e);
        return LogPrintf("音声データのオープンに失敗しました");
    }
    GetSoundConverterFormat(&e->converter, &r->format);
    if (CreateSoundBuffer(&r->format, 6 * r->format.avgBytesPerSec, kSoundStream, 1, handle) != 0) {
        ReleaseEntry(e);
        return -1;
    }
    r->ringSize = 6 * r->format.avgBytesPerSec;
    r->linkedHandle = -1;
    r->entryCount = 1;
    r->totalSamples = GetSoundConverterPcmSize(&e->converter) / r->format.blockAlign;
    AddListNode(&g_streamHead, &r->listNode, handle, r);
    return 0;
}

int AddStreamSoundWaveFile(const char* path, int loopCount, int handle, int dataKind, int linkedHandle) {
    void* image = nullptr;
    uint32_t size = 0;
    if (LoadSoundFileToMemory(path, &image, &size) != 0)
        return LogPrintf("右記のＷＡＶファイルのロードに失敗しました：%s ", path);
    const int result = AddStreamSoundWaveImage(image, size, loopCount, handle, dataKind, linkedHandle);
    TrackedFree(image);
    if (result != 0) return LogPrintf("右記のＷＡＶファイルのセットアップに失敗しました：%s ", path);
    return 0;
}

int PrepareStreamSound(int handle) { return GetSoundRecord(handle) ? 0 : -1; }
int PlayStreamSound(int, int, int) { return NotBuilt("PlayStreamSound"); }
int StopStreamSound(int handle) { return GetSoundRecord(handle) ? 0 : -1; }
int CheckStreamSoundPlaying(int handle) { return GetSoundRecord(handle) ? 0 : -1; }
int GetStreamSoundPositionMs(int handle) { return GetSoundRecord(handle) ? 0 : -1; }

int GetStreamSoundTotalSample(int handle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    return r ? int(r->totalSamples) : -1;
}

int ReleaseStreamSound(int, SoundHandleRecord* r) {
    if (r->listNode.next) RemoveListNode(&r->listNode);
    for (int i = 0; i < r->entryCount; ++i) ReleaseEntry(&r->entries[i]);
    r->entryCount = 0;
    if (r->buffers[0].valid) SoundBufferRelease(&r->buffers[0]);
    return 0;
}

int ProcessAllStreamSounds() { return SoundSystemStarted() ? 0 : -1; }
