// sound_stream.cpp - stream sounds: up to three sources played one after another through
// a six-second ring buffer that the message pump refills ahead of the play cursor.
//
// The writer stays between three and about four seconds ahead of the cursor and writes
// nothing while the cursor is in the two seconds after the write cursor (it has caught
// up), so the mixer never reads bytes being written. Several streams of one format may
// share one ring; only one of them plays it at a time.
#include <cstring>

#include "engine/core/list.h"
#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/tracked_heap.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"

namespace pusher_engine {

namespace {

ListNode g_streamHead, g_streamTail;

constexpr uint32_t kLeadTarget = 384;  // three seconds in 1/128 s
constexpr uint8_t kLoopForever = 255;

// A locked stretch of the ring, written front to back.
struct StreamWriteWindow {
    uint32_t lockOffset;
    uint8_t* region1;
    uint8_t* region2;
    uint32_t length1, length2;
    uint32_t written1, written2;
    uint32_t left1, left2;
};

// Where the window's next bytes go: the rest of region 1, then of region 2.
struct WindowRoom {
    uint8_t* at;
    uint32_t* left;
    uint32_t* written;
};
bool NextRoom(StreamWriteWindow* w, WindowRoom* room) {
    const bool first = w->left1 > 0;
    if (!first && w->left2 == 0) return false;  // full
    room->at = first ? w->region1 + w->written1 : w->region2 + w->written2;
    room->left = first ? &w->left1 : &w->left2;
    room->written = first ? &w->written1 : &w->written2;
    return true;
}

uint32_t RefillUnit(const WaveFormat& f) { return ((f.avgBytesPerSec >> 3) / f.blockAlign) * f.blockAlign; }

uint32_t CurrentRingOffset(const SoundHandleRecord* r, const StreamWriteWindow& w) {
    if (w.left1 > 0) return w.lockOffset + w.length1 - w.left1;
    if (w.length2 > 0) return w.length2 - w.left2;
    const uint32_t end = w.lockOffset + w.length1;  // region 1 ran to its end, no wrap
    return r->ringSize && end >= r->ringSize ? end - r->ringSize : end;
}

void ReleaseEntry(StreamEntry* e, bool sourceOwned) {
    TerminateSoundConverter(&e->converter);
    TrackedFree(e->memory);
    e->memory = nullptr;
    // A caller's stream read in place is the handle's to close when the handle made it.
    if (sourceOwned && e->dataKind == 3 && e->converter.stream.handle)
        e->converter.stream.functions.close(e->converter.stream.handle);
    if (e->stream.handle) e->stream.functions.close(e->stream.handle);
    std::memset(e, 0, sizeof *e);
}

// The ring this stream plays through, claimed for it when nobody plays it. With take,
// another stream playing the ring is stopped. 0 / -1.
int ClaimStreamBuffer(int handle, SoundHandleRecord* r, SoundBuffer** out, bool take) {
    if (r->type != kSoundStream) {
        *out = &r->buffers[0];
        return 0;
    }
    SoundHandleRecord* ring = r;
    if (r->linkedHandle != -1) {
        ring = GetSoundRecord(r->linkedHandle);
        if (!ring) return -1;
    }
    *out = &ring->buffers[0];
    if (ring->playingHandle == -1 || ring->playingHandle == handle) {
        ring->playingHandle = handle;
        return 0;
    }
    if (!take) return -1;
    StopStreamSound(ring->playingHandle);
    ring->playingHandle = handle;
    return 0;
}

bool HoldsLoop(const SoundHandleRecord* r);
bool HeldLoopWraps(const SoundHandleRecord* r);

void UpdateStreamPlayPosition(int handle, int64_t cursor) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    SoundBuffer* ring = nullptr;
    if (!r || r->type != kSoundStream || !r->prepared || ClaimStreamBuffer(handle, r, &ring, false) != 0) return;
    const uint32_t c = cursor < 0 ? SoundBufferGetCurrentPosition(ring) : uint32_t(cursor);
    const uint32_t last = r->lastCursor, size = r->ringSize;
    if (c == last || size == 0) return;
    const uint32_t moved = last < c ? c - last : size - last + c;
    r->playedTravel += moved;
    // Every jump the cursor reached (one rule: at or past it) is played; the count starts
    // again from the last of them.
    uint32_t passed = 0;
    while (passed < r->jumpCount && r->jumpTravel[passed] <= r->playedTravel) ++passed;
    if (passed > 0) {
        const uint64_t since = r->playedTravel - r->jumpTravel[passed - 1];
        r->playedBytes = uint32_t(since) + r->jumpStart[passed - 1];
        r->jumpCount -= passed;
        std::memmove(r->jumpTravel, r->jumpTravel + passed, r->jumpCount * sizeof r->jumpTravel[0]);
        std::memmove(r->jumpStart, r->jumpStart + passed, r->jumpCount * sizeof r->jumpStart[0]);
    } else {
        r->playedBytes += moved;
    }
    // A held loop keeps one jump for many wraps: past the loop's end the count goes round it.
    if (r->heldImage && HoldsLoop(r) && HeldLoopWraps(r) && r->playedBytes >= r->heldStart + r->heldLoopBytes)
        r->playedBytes = r->heldStart + (r->playedBytes - r->heldStart) % r->heldLoopBytes;
    r->loopJumpPending = r->jumpCount > 0;
    if (r->jumpCount) r->jumpOffset = uint32_t(r->jumpTravel[0] % size);
    r->lastCursor = c;
}

// A loop jump at `travel` (bytes written since the ring was prepared); the played count
// restarts from `start` once the cursor gets there.
void AddLoopJumpAt(SoundHandleRecord* r, uint64_t travel, uint32_t start) {
    if (r->jumpCount == kStreamJumpsMax) {
        // Loops this short are not counted exactly: the oldest jump is forgotten.
        --r->jumpCount;
        std::memmove(r->jumpTravel, r->jumpTravel + 1, r->jumpCount * sizeof r->jumpTravel[0]);
        std::memmove(r->jumpStart, r->jumpStart + 1, r->jumpCount * sizeof r->jumpStart[0]);
    }
    r->jumpTravel[r->jumpCount] = travel;
    r->jumpStart[r->jumpCount] = start;
    ++r->jumpCount;
    r->loopJumpPending = 1;
    r->jumpOffset = uint32_t(r->jumpTravel[0] % r->ringSize);
    r->loopStartPosition = start;
}

// A loop jump written at the window's current place.
void AddLoopJump(SoundHandleRecord* r, const StreamWriteWindow& w, uint32_t start) {
    AddLoopJumpAt(r, r->writtenTravel + w.written1 + w.written2, start);
}

// ---------------------------------------------------------------- the held loop
// Where the stream's one source starts again when it wraps (its loop start, or its start
// when the play type loops it); whether its reads may be held at all.
bool HoldsLoop(const SoundHandleRecord* r) { return r->entryCount == 1 && r->entries[0].endSample < 0; }
uint32_t HeldStartOf(const SoundHandleRecord* r) {
    const StreamEntry& e = r->entries[0];
    return e.loopCount == kLoopForever ? r->format.blockAlign * e.loopStartSample : 0;
}
// True when the end of the held loop wraps to its start (rather than ending or moving on).
bool HeldLoopWraps(const SoundHandleRecord* r) {
    const StreamEntry& e = r->entries[0];
    return e.loopCount == kLoopForever || (e.loopCount == 0 && r->playType == kPlayTypeLoop);
}
uint32_t HeldLoopMaxBytes(const SoundHandleRecord* r) { return kStreamHeldLoopSeconds * r->format.avgBytesPerSec; }

void DropHeldCollect(SoundHandleRecord* r) {
    TrackedFree(r->heldCollect);
    r->heldCollect = nullptr;
    r->heldCollectFill = 0;
    r->heldCollecting = 0;
}

void ReleaseHeldLoop(SoundHandleRecord* r) {
    DropHeldCollect(r);
    TrackedFree(r->heldImage);
    r->heldImage = nullptr;
    r->heldImageBytes = r->heldLoopBytes = 0;
}

// The converter was moved to `position` of the source: a pass read from the loop's start
// is collected, unless the loop is held already or known to be too long.
void StartHeldCollect(SoundHandleRecord* r, uint32_t position) {
    DropHeldCollect(r);
    r->converterStale = 0;
    if (!HoldsLoop(r) || r->heldImage || r->heldRefused || position != HeldStartOf(r)) return;
    // The size the source states: a loop stated longer than held loops are is not collected.
    const uint32_t stated = GetSoundConverterPcmSize(&r->entries[0].converter);
    const uint32_t most = HeldLoopMaxBytes(r);
    if (stated <= position || stated - position > most) {
        r->heldRefused = 1;
        return;
    }
    r->heldCollect = static_cast<uint8_t*>(TrackedAlloc(most, __FILE__, __LINE__));
    r->heldCollecting = r->heldCollect != nullptr;
}

void CollectHeld(SoundHandleRecord* r, const uint8_t* bytes, uint32_t n) {
    if (!r->heldCollecting) return;
    if (n > HeldLoopMaxBytes(r) - r->heldCollectFill) {
        // Longer than the source stated: not held after all.
        DropHeldCollect(r);
        r->heldRefused = 1;
        return;
    }
    std::memcpy(r->heldCollect + r->heldCollectFill, bytes, n);
    r->heldCollectFill += n;
}

// The collected pass reached the source's end: it is the loop, repeated to the held length.
void FinishHeldCollect(SoundHandleRecord* r) {
    if (!r->heldCollecting) return;
    const uint32_t loop = r->heldCollectFill;
    const uint32_t most = HeldLoopMaxBytes(r);
    const uint32_t copies = loop ? (most + loop - 1) / loop : 0;
    auto* image = loop ? static_cast<uint8_t*>(TrackedAlloc(size_t(loop) * copies, __FILE__, __LINE__)) : nullptr;
    if (image) {
        std::memcpy(image, r->heldCollect, loop);
        for (uint32_t have = loop, total = loop * copies; have < total;) {
            const uint32_t k = have < total - have ? have : total - have;
            std::memcpy(image + have, image, k);
            have += k;
        }
        r->heldImage = image;
        r->heldImageBytes = loop * copies;
        r->heldLoopBytes = loop;
        r->heldStart = HeldStartOf(r);
    }
    DropHeldCollect(r);
}

// True when the writer's place is inside the held loop, so it copies rather than reads.
bool ReadsHeldLoop(const SoundHandleRecord* r) {
    return r->heldImage && HoldsLoop(r) && r->currentEntry == 0 && r->heldStart == HeldStartOf(r) &&
           uint32_t(r->readPosition) >= r->heldStart && uint32_t(r->readPosition) - r->heldStart < r->heldLoopBytes;
}

// Copies the held loop into the window from readPosition, at most n bytes, many loops a
// copy: where the loop wraps only the last wrap of a copy is kept as a jump (the position
// counts modulo the loop, see UpdateStreamPlayPosition). Stops at the loop's end when it
// does not wrap, readPosition then at the end. Bytes written.
uint32_t CopyHeldLoop(SoundHandleRecord* r, StreamWriteWindow* w, uint32_t n) {
    const uint32_t loop = r->heldLoopBytes;
    const bool wraps = HeldLoopWraps(r);
    uint32_t total = 0;
    r->converterStale = 1;
    for (WindowRoom room; n > 0 && NextRoom(w, &room);) {
        const uint32_t offset = uint32_t(r->readPosition) - r->heldStart;
        uint32_t k = wraps ? r->heldImageBytes - offset : loop - offset;
        if (k > n) k = n;
        if (k > *room.left) k = *room.left;
        std::memcpy(room.at, r->heldImage + offset, k);
        *room.written += k;
        *room.left -= k;
        n -= k;
        total += k;
        const uint32_t reached = offset + k;
        if (reached >= loop && !wraps) {
            r->readPosition = int32_t(r->heldStart + loop);
            break;
        }
        if (reached >= loop) {
            // The last wrap of this copy, as the wrap on the converter's road records it.
            const uint32_t past = reached % loop;
            AddLoopJumpAt(r, r->writtenTravel + w->written1 + w->written2 - past, r->heldStart);
            if (r->entries[0].loopCount != kLoopForever) {
                r->finished = 1;
                r->entryEndCount = 0;
            }
        }
        r->readPosition = int32_t(r->heldStart + reached % loop);
    }
    return total;
}

void FillStreamSilence(const SoundHandleRecord* r, StreamWriteWindow* w, uint32_t n) {
    const uint8_t silence = r->format.bitsPerSample == 8 ? 0x7F : 0;
    while (n > 0) {
        if (w->left1 > 0) {
            const uint32_t k = n < w->left1 ? n : w->left1;
            std::memset(w->region1 + w->written1, silence, k);
            w->written1 += k;
            w->left1 -= k;
            n -= k;
        } else if (w->left2 > 0) {
            const uint32_t k = n < w->left2 ? n : w->left2;
            std::memset(w->region2 + w->written2, silence, k);
            w->written2 += k;
            w->left2 -= k;
            n -= k;
        } else {
            break;
        }
    }
}

uint32_t ReadStreamIntoWindow(SoundHandleRecord* r, StreamWriteWindow* w, SoundConverter* c, uint32_t n) {
    uint32_t total = 0;
    for (WindowRoom room; n > 0 && NextRoom(w, &room);) {
        const uint32_t want = n < *room.left ? n : *room.left;
        const int got = ConvertSoundToPcm(c, room.at, want);
        if (got <= 0) break;
        CollectHeld(r, room.at, uint32_t(got));
        *room.written += uint32_t(got);
        *room.left -= uint32_t(got);
        n -= uint32_t(got);
        total += uint32_t(got);
    }
    return total;
}

void SeekEntry(SoundHandleRecord* r, uint32_t entry, uint32_t sample) {
    SeekSoundConverter(&r->entries[entry].converter, sample);
    StartHeldCollect(r, entry == 0 ? r->format.blockAlign * sample : ~0u);
}

// The current entry has no more data: loop it, move to the next, wrap or end. 0, or -1
// once the end was written.
int AdvanceStreamEntry(SoundHandleRecord* r, StreamWriteWindow* w, uint32_t cursor) {
    const uint32_t ba = r->format.blockAlign;
    StreamEntry& e = r->entries[r->currentEntry];
    ++r->entryEndCount;
    // A loop wraps even while an earlier jump is still ahead of the cursor: a loop shorter
    // than the lead would otherwise leave the writer nothing to write.
    if (e.loopCount == kLoopForever) {
        r->readPosition = int32_t(ba * e.loopStartSample);
        AddLoopJump(r, *w, ba * e.loopStartSample);
        SeekEntry(r, r->currentEntry, e.loopStartSample);
        return 0;
    }
    if (int(r->entryEndCount) <= int(int8_t(e.loopCount))) {
        r->readPosition = 0;
        SeekEntry(r, r->currentEntry, 0);
        return 0;
    }
    r->entryEndCount = 0;
    ++r->currentEntry;
    if (r->currentEntry >= uint32_t(r->entryCount)) {
        r->finished = 1;
        if (r->playType == kPlayTypeLoop) {
            r->currentEntry = 0;
            AddLoopJump(r, *w, 0);
            r->readPosition = 0;
            SeekEntry(r, 0, 0);
            return 0;
        }
        r->endWritten = 1;
        r->endOffset = CurrentRingOffset(r, *w);
        r->endTravel = r->writtenTravel + w->written1 + w->written2;
        r->cursorAtEnd = cursor;
        FillStreamSilence(r, w, RefillUnit(r->format));
        return -1;
    }
    r->readPosition = 0;
    SeekEntry(r, r->currentEntry, 0);
    return 0;
}

// True when the cursor is in the stretch the writer must keep off (it has caught up).
bool InGuard(int32_t write, int32_t guard, uint32_t p) {
    const int64_t pc = p;
    if (write < guard) return write < pc && pc < guard;
    if (write > guard) return pc > write || pc < guard;
    return false;
}

bool LockWindow(SoundBuffer* ring, uint32_t offset, uint32_t bytes, StreamWriteWindow* w) {
    std::memset(w, 0, sizeof *w);
    void* p1 = nullptr;
    void* p2 = nullptr;
    if (SoundBufferLock(ring, offset, bytes, &p1, &w->length1, &p2, &w->length2) != 0) return false;
    w->lockOffset = offset;
    w->region1 = static_cast<uint8_t*>(p1);
    w->region2 = static_cast<uint8_t*>(p2);
    if (!w->region1) w->length1 = 0;
    if (!w->region2) w->length2 = 0;
    w->left1 = w->length1;
    w->left2 = w->length2;
    return true;
}

void AdvanceWriteCursor(SoundHandleRecord* r, uint32_t written) {
    int64_t write = int64_t(r->writeCursor) + written;
    if (write >= r->ringSize) write -= r->ringSize;
    r->writeCursor = int32_t(write);
    int64_t guard = write - 4 * int64_t(r->format.avgBytesPerSec);
    if (guard < 0) guard += r->ringSize;
    r->guardOffset = int32_t(guard);
    r->writtenTravel += written;
}

}  // namespace

void InitSoundStreams() { InitListHead(&g_streamHead, &g_streamTail); }

int AddSreamSound(const StreamDescriptor* s, int loopCount, int handle, int dataKind, int* sourceCopied,
                  int linkedHandle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->entryCount > 0) {
        if (r->type != kSoundStream)
            return LogAdd("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
        SoundBuffer* ring = nullptr;
        uint32_t status = 0;
        if (ClaimStreamBuffer(handle, r, &ring, false) == 0 && SoundBufferGetStatus(ring, &status) == 0 &&
            (status & kSoundStatusPlaying))
            return LogAdd("既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
        if (r->entryCount == kStreamEntriesMax) return LogAdd("ストリーム風サウンドの制御データ領域がいっぱいです\n");
    }
    StreamEntry* e = &r->entries[r->entryCount];
    std::memset(e, 0, sizeof *e);
    e->dataKind = uint32_t(dataKind);
    e->endSample = -1;
    s->functions.seek(s->handle, 0, 0);

    if (dataKind == 3) {
        if (SetupSoundConverter(s, &e->converter) != 0) return LogPrintf("音声データのオープンに失敗しました");
        *sourceCopied = 0;
    } else if (dataKind == 2 || dataKind == 0) {
        void* image = nullptr;
        uint32_t size = 0;
        if (LoadStreamToMemory(s, &image, &size) != 0) return LogPrintf("音声データの読み込みに失敗しました");
        if (dataKind == 0) {
            // Decoded whole now, kept as a PCM WAVE image that the converter reads cheaply.
            MemStreamData* mem = OpenMemStream(image, size);
            const StreamDescriptor temp{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
            SoundConverter converter;
            WaveFormat format{};
            void* pcm = nullptr;
            uint32_t pcmSize = 0;
            int ok = mem && SetupSoundConverter(&temp, &converter) == 0;
            if (ok) {
                ok = ConvertWholeSoundToPcm(&converter, &format, &pcm, &pcmSize) == 0;
                TerminateSoundConverter(&converter);
            }
            if (mem) CloseMemStream(temp.handle);
            TrackedFree(image);
            image = nullptr;
            if (ok) ok = CreateWaveImage(&image, &size, &format, sizeof format, pcm, pcmSize) == 0;
            TrackedFree(pcm);
            if (!ok) return LogPrintf("音声データの変換に失敗しました");
        }
        e->memory = static_cast<uint8_t*>(image);
        e->memorySize = size;
        MemStreamData* mem = OpenMemStream(e->memory, size);
        e->stream = {*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
        if (!mem || SetupSoundConverter(&e->stream, &e->converter) != 0) {
            if (!mem) e->stream.handle = 0;
            ReleaseEntry(e, false);
            return LogPrintf("音声データのオープンに失敗しました");
        }
        *sourceCopied = 1;
    } else {
        return -1;  // no such kind of source
    }

    WaveFormat format{};
    GetSoundConverterFormat(&e->converter, &format);
    if (r->entryCount == 0) {
        r->format = format;
        SoundHandleRecord* link = linkedHandle != -1 ? GetSoundRecord(linkedHandle) : nullptr;
        if (link && link->type == kSoundStream && link->linkedHandle == -1 &&
            std::memcmp(&link->format, &format, sizeof format) == 0) {
            r->type = kSoundStream;
            r->bufferCount = 1;
            r->linkedHandle = linkedHandle;
            ++link->userCount;
        } else {
            if (CreateSoundBuffer(&format, 6 * format.avgBytesPerSec, kSoundStream, 1, handle) != 0) {
                ReleaseEntry(e, false);
                return -1;
            }
            r->linkedHandle = -1;
        }
        r->ringSize = 6 * format.avgBytesPerSec;
        AddListNode(&g_streamHead, &r->listNode, handle, r);
        r->userCount = 0;
        r->playingHandle = -1;
        r->deletePending = 0;
    } else if (std::memcmp(&r->format, &format, sizeof format) != 0) {
        ReleaseEntry(e, false);
        return LogPrintf("フォーマットの違う音声データは同時に使うことは出来ません");
    }
    e->loopCount = uint8_t(loopCount);
    ++r->entryCount;
    uint32_t samples = 0;
    for (int i = 0; i < r->entryCount; ++i) samples += GetSoundConverterPcmSize(&r->entries[i].converter) / format.blockAlign;
    r->totalSamples = samples;
    return 0;
}

int AddStreamSoundWaveFile(const char* path, int loopCount, int handle, int dataKind, int linkedHandle) {
    const FileAccessHandle file = FileAccessOpen(path, 0, 1, 0);
    if (!file) return LogPrintf("右記のＷＡＶファイルのロードに失敗しました：%s ", path);
    const StreamDescriptor s{*GetFileStreamFunctions(), file};
    int copied = 0;
    if (AddSreamSound(&s, loopCount, handle, dataKind, &copied, linkedHandle) != 0) {
        FileAccessClose(file);
        return LogPrintf("右記のＷＡＶファイルのセットアップに失敗しました：%s ", path);
    }
    if (copied) FileAccessClose(file);  // else it is read while the sound plays
    SoundHandleRecord* r = GetSoundRecord(handle);
    r->entrySourceOwned[r->entryCount - 1] = 1;
    return 0;
}

int AddStreamSoundWaveImage(const void* data, uint32_t size, int loopCount, int handle, int dataKind,
                            int linkedHandle) {
    if (dataKind == 3) dataKind = 2;  // the caller's image is not kept: it is copied
    MemStreamData* mem = OpenMemStream(data, size);
    if (!mem) return LogPrintf("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました ");
    const StreamDescriptor s{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
    int copied = 0;
    const int result = AddSreamSound(&s, loopCount, handle, dataKind, &copied, linkedHandle);
    CloseMemStream(s.handle);
    if (result != 0) return LogPrintf("ＷＡＶファイルのストリームイメージのセットアップに失敗しました ");
    SoundHandleRecord* r = GetSoundRecord(handle);
    r->entrySourceOwned[r->entryCount - 1] = 1;
    return 0;
}

int ProcessStreamSound(int handle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    SoundBuffer* ring = nullptr;
    if (r->type != kSoundStream || !r->prepared || ClaimStreamBuffer(handle, r, &ring, false) != 0) return 0;
    UpdateStreamPlayPosition(handle, -1);
    const WaveFormat& f = r->format;
    const uint32_t avg = f.avgBytesPerSec, ba = f.blockAlign, unit = RefillUnit(f);
    const int32_t write = r->writeCursor, guard = r->guardOffset;
    StreamWriteWindow w;

    if (r->endWritten) {
        const uint32_t p = SoundBufferGetCurrentPosition(ring);
        // Ended once the cursor has travelled past the end's place, however the ring wrapped.
        if (r->playedTravel > r->endTravel) {
            SoundBufferStop(ring);
            r->endWritten = 0;
            return 0;
        }
        if (InGuard(write, guard, p)) return -1;
        if (!LockWindow(ring, uint32_t(write), unit, &w)) return -1;
        FillStreamSilence(r, &w, unit);
        SoundBufferUnlock(ring, w.region1, w.length1, w.region2, w.length2);
        AdvanceWriteCursor(r, unit);
        return 0;
    }

    uint32_t status = 0;
    if (SoundBufferGetStatus(ring, &status) != 0) return -1;
    uint32_t p = 0, amount, lockAt;
    if (!(status & kSoundStatusPlaying)) {
        if (write != kStreamNothingWritten) return 0;
        amount = ((4 * avg) / ba) * ba;
        lockAt = 0;
    } else {
        if (write == kStreamNothingWritten) return 0;
        p = SoundBufferGetCurrentPosition(ring);
        if (InGuard(write, guard, p)) return -1;
        amount = unit;
        int64_t w64 = write, p64 = p;
        if (write < guard) {
            if (p64 < w64) p64 += r->ringSize;
            w64 += r->ringSize;
        }
        const uint64_t lead = uint64_t(w64 - p64) * 128 / avg;
        if (lead < kLeadTarget) amount = uint32_t((((kLeadTarget - lead) * avg) >> 7) / ba * ba);
        lockAt = uint32_t(write);
    }
    if (amount == 0) return 0;
    if (!LockWindow(ring, lockAt, amount, &w)) return -1;

    uint32_t left = amount;
    bool stalled = false;  // a read that gave nothing right after an advance: no data to be had now
    while (left > 0 && !r->endWritten) {
        const uint32_t current = r->currentEntry;
        if (current >= uint32_t(r->entryCount)) {
            // Started again without a rewind after its end: nothing is left to read.
            r->endWritten = 1;
            r->endOffset = CurrentRingOffset(r, w);
            r->endTravel = r->writtenTravel + w.written1 + w.written2;
            r->cursorAtEnd = p;
            FillStreamSilence(r, &w, unit);
            break;
        }
        StreamEntry& e = r->entries[current];
        uint32_t n = left;
        if (e.endSample >= 0) {
            const int64_t stop = int64_t(ba) * e.endSample - r->readPosition;
            if (int64_t(n) > stop) n = stop > 0 ? uint32_t(stop) : 0;
        }
        uint32_t got = 0;
        const bool copied = n && ReadsHeldLoop(r);
        if (copied) {
            got = CopyHeldLoop(r, &w, n);
        } else if (n && !(r->converterStale && uint32_t(r->readPosition) == r->heldStart + r->heldLoopBytes)) {
            // (At the held loop's end when it does not wrap, the source has ended: no read.)
            // Back from the held loop to a place it does not cover: the converter goes there first.
            if (r->converterStale) SeekEntry(r, current, uint32_t(r->readPosition) / ba);
            got = ReadStreamIntoWindow(r, &w, &e.converter, n);
        }
        if (got == 0) {
            if (stalled) break;
            stalled = true;
            FinishHeldCollect(r);
            AdvanceStreamEntry(r, &w, p);
        } else {
            stalled = false;
            left -= got;
            if (!copied) r->readPosition += int32_t(got);  // a copy of the held loop moved it itself
        }
        if (e.endSample >= 0 && r->currentEntry == current && r->readPosition >= int32_t(ba * uint32_t(e.endSample)))
            break;
    }
    SoundBufferUnlock(ring, w.region1, w.length1, w.region2, w.length2);
    const uint32_t written = amount - left;
    if (write == kStreamNothingWritten) {
        r->writeCursor = int32_t(written >= r->ringSize ? 0 : written);
        r->guardOffset = 0;
        r->writtenTravel = written;
        return 0;
    }
    AdvanceWriteCursor(r, written);
    return 0;
}

int ProcessAllStreamSounds() {
    if (!SoundSystemStarted()) return -1;
    for (ListNode* n = g_streamHead.next; n && n != &g_streamTail;) {
        ListNode* next = n->next;  // read first: nothing here unlinks, but stay safe
        ProcessStreamSound(n->key);
        n = next;
    }
    return 0;
}

int PrepareStreamSound(int handle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    SoundBuffer* ring = nullptr;
    if (r->type != kSoundStream || CheckStreamSoundPlaying(handle) == 1 ||
        ClaimStreamBuffer(handle, r, &ring, false) != 0 || r->prepared)
        return 0;
    // A stream that ran past its last entry starts again from its first.
    if (r->currentEntry >= uint32_t(r->entryCount)) {
        r->currentEntry = 0;
        r->readPosition = 0;
        r->entryEndCount = 0;
    }
    SoundBufferSetCurrentPosition(ring, 0);
    r->writeCursor = kStreamNothingWritten;
    r->guardOffset = -1;
    r->lastCursor = 0;
    r->endWritten = 0;
    r->writtenTravel = 0;
    r->playedTravel = 0;
    r->endTravel = 0;
    r->jumpCount = 0;
    r->loopJumpPending = 0;
    SeekEntry(r, r->currentEntry, uint32_t(r->readPosition) / r->format.blockAlign);
    r->prepared = 1;
    ProcessStreamSound(handle);
    return 0;
}

int PlayStreamSound(int handle, int playType, int topFlag) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    SoundBuffer* ring = nullptr;
    if (ClaimStreamBuffer(handle, r, &ring, true) != 0) return -1;
    if (topFlag == 0 && CheckStreamSoundPlaying(handle) == 1) return 0;
    StopStreamSound(handle);
    bool rewind = false;
    if (((uint32_t(playType) ^ r->playType) & 2) && r->finished) rewind = true;
    if (topFlag == 1 && r->playedBytes != 0) rewind = true;
    if (topFlag == 1 || rewind) r->finished = 0;
    if (rewind) {
        r->readPosition = 0;
        r->playedBytes = 0;
        r->loopJumpPending = 0;
        r->entryEndCount = 0;
        r->currentEntry = 0;
        r->prepared = 0;
    }
    r->playType = uint32_t(playType);
    PrepareStreamSound(handle);
    if (SoundBufferPlay(ring, 1) != 0) return -1;
    r->playStartTime = PlatformMilliCount() & 0x7FFFFFFF;
    if (playType == kPlayTypeNormal) WaitWhilePlaying(handle);
    return 0;
}

int StopStreamSound(int handle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    UpdateStreamPlayPosition(handle, -1);
    SoundBuffer* ring = nullptr;
    if (ClaimStreamBuffer(handle, r, &ring, false) != 0) return 0;
    if (SoundHandleRecord* link = r->linkedHandle != -1 ? GetSoundRecord(r->linkedHandle) : nullptr)
        link->playingHandle = -1;
    uint32_t status = 0;
    if (SoundBufferGetStatus(ring, &status) != 0) return -1;
    if (status & kSoundStatusPlaying) SoundBufferStop(ring);
    return 0;
}

int CheckStreamSoundPlaying(int handle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    SoundBuffer* ring = nullptr;
    uint32_t status = 0;
    if (ClaimStreamBuffer(handle, r, &ring, false) != 0 || SoundBufferGetStatus(ring, &status) != 0) return 0;
    return (status & kSoundStatusPlaying) ? 1 : 0;
}

int GetStreamSoundPositionMs(int handle) {
    SoundHandleRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    UpdateStreamPlayPosition(handle, -1);
    const int ms = SamplesToMilliseconds(int(r->playedBytes / r->format.blockAlign), int(r->format.samplesPerSec));
    const int total = GetSoundTotalTime(handle);
    return ms < total ? ms : total;
}

int ReleaseStreamSound(int handle, SoundHandleRecord* r) {
    if (r->linkedHandle != -1) {
        if (SoundHandleRecord* link = GetSoundRecord(r->linkedHandle)) {
            --link->userCount;
            if (r->linkedHandle != handle && link->deletePending) DeleteSoundHandle(r->linkedHandle);
        }
        r->linkedHandle = -1;
    }
    if (r->userCount != 0) {
        r->deletePending = 1;
        return 1;
    }
    if (r->listNode.next) RemoveListNode(&r->listNode);
    for (int i = 0; i < r->entryCount; ++i) ReleaseEntry(&r->entries[i], r->entrySourceOwned[i] != 0);
    r->entryCount = 0;
    ReleaseHeldLoop(r);
    if (r->buffers[0].valid) SoundBufferRelease(&r->buffers[0]);
    return 0;
}

}  // namespace pusher_engine
