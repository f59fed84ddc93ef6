// theora_movie.cpp - the Ogg Theora decoder and its decode thread.
#include "engine/movie/theora_movie.h"

#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/tracked_heap.h"
#include "engine/movie/movie_internal.h"

namespace pusher_engine {

namespace {

constexpr uint32_t kReadBlock = 4096;
constexpr int kIndexGrowth = 1000;
// Larger frames are refused before the decoder allocates its reference frames.
constexpr int kMaxMovieSide = 4096;
// And frames of more pixels than a full-HD one (1920 x 1088 in whole macroblocks): a
// Theora frame codes a flat picture in a few bytes, so its data cannot vouch for its size,
// and what a movie costs grows with its pixels (the RGB image 4 bytes a pixel, each stock
// frame 1.5, the decoder's reference frames about 3.5; a decode and a conversion each
// frame). Full HD with the movie layer's stock of ten frames holds about 47 MB; a 5 KB
// file claiming 4096 x 4096 would hold 380 MB.
constexpr int64_t kMaxMoviePixels = 1920 * 1088;
// A full stock holds a third of a second and more: the thread looks again only now and then.
constexpr uint32_t kIdleSleepMs = 4;

// YUV to RGB in 14-bit fixed point.
uint8_t g_clampStore[1280];
uint8_t* const g_clamp = g_clampStore + 512;  // indexed -512..767
int32_t g_luma[256], g_crToRed[256], g_cbToGreen[256], g_crToGreen[256], g_cbToBlue[256];
std::atomic<bool> g_tablesReady{false};

std::atomic<int> g_liveThreads{0};

// Wakes the thread from its rest: a request or a new frame to show.
void Nudge(TheoraMovie* m) {
    {
        std::lock_guard<std::mutex> hold(m->restLock);
        m->nudged = true;
    }
    m->rest.notify_one();
}

void Rest(TheoraMovie* m, uint32_t milliseconds) {
    std::unique_lock<std::mutex> hold(m->restLock);
    m->rest.wait_for(hold, std::chrono::milliseconds(milliseconds), [m] { return m->nudged; });
    m->nudged = false;
}

void EnsureTables() {
    if (!g_tablesReady.load(std::memory_order_acquire)) InitializeYuvToRgbTables();
}

uint32_t ReadTheoraFileData(TheoraMovie* m, uint32_t bytes) {
    char* area = ogg_sync_buffer(&m->sync, long(bytes));
    if (!area) return 0;
    const uint32_t got = m->files.read(area, 1, bytes, m->file);
    ogg_sync_wrote(&m->sync, long(got));
    return got;
}

void ResetToStart(TheoraMovie* m, uint32_t offset) {
    ogg_sync_reset(&m->sync);
    ogg_stream_reset(&m->stream);
    m->files.seek(m->file, int32_t(offset), 0);
}

// -1 failure, 1 all three headers read.
int ReadTheoraHeaders(TheoraMovie* m) {
    bool found = false;
    // Find the Theora stream among the beginning-of-stream pages.
    while (!found) {
        if (ReadTheoraFileData(m, kReadBlock) == 0) break;
        bool searchEnded = false;
        while (ogg_sync_pageout(&m->sync, &m->page) > 0) {
            if (!ogg_page_bos(&m->page)) {
                if (m->streamReady) ogg_stream_pagein(&m->stream, &m->page);
                searchEnded = true;
                break;
            }
            ogg_stream_state trial;
            if (ogg_stream_init(&trial, ogg_page_serialno(&m->page)) != 0) return -1;
            ogg_stream_pagein(&trial, &m->page);
            ogg_packet packet;
            if (!m->streamReady && ogg_stream_packetout(&trial, &packet) > 0 &&
                theora_decode_header(&m->info, &m->comment, &packet) >= 0) {
                std::memcpy(&m->stream, &trial, sizeof(trial));
                m->streamReady = true;
                m->serial = uint32_t(ogg_page_serialno(&m->page));
                m->headerCount = 1;
            } else {
                ogg_stream_clear(&trial);
            }
        }
        if (searchEnded) break;
    }
    if (!m->streamReady) return -1;
    while (m->headerCount < 3) {
        const int r = ogg_stream_packetout(&m->stream, &m->packet);
        if (r < 0) return -1;
        if (r > 0) {
            if (theora_decode_header(&m->info, &m->comment, &m->packet) < 0) return -1;
            ++m->headerCount;
            continue;
        }
        if (ogg_sync_pageout(&m->sync, &m->page) > 0) {
            ogg_stream_pagein(&m->stream, &m->page);
        } else if (ReadTheoraFileData(m, kReadBlock) == 0) {
            return -1;  // end of file while searching for codec headers
        }
    }
    return 1;
}

// The next packet of the Theora stream into m->packet: true, false at the end of the file.
bool NextPacket(TheoraMovie* m) {
    for (;;) {
        const int r = ogg_stream_packetout(&m->stream, &m->packet);
        if (r > 0) return true;
        if (r < 0) continue;  // a gap after a jump: the packet cut by it is gone
        if (ogg_sync_pageout(&m->sync, &m->page) > 0) {
            ogg_stream_pagein(&m->stream, &m->page);
            continue;
        }
        if (ReadTheoraFileData(m, kReadBlock) == 0) return false;
    }
}

bool Keyframe(const TheoraMovie* m, int64_t frame) {
    return frame >= 0 && frame < m->frameCount && m->keyframes[frame] == 1;
}

// Takes k frame packets so that the decoder holds frame decodedFrame + k; only packets
// from the last keyframe among them on are decoded. 1 last packet a keyframe, 0 not,
// -1 at the end of the file.
int DecodeTheoraFrames(TheoraMovie* m, int64_t k) {
    int64_t lastKey = -1;
    for (int64_t f = m->decodedFrame + k; f > m->decodedFrame; --f)
        if (Keyframe(m, f)) {
            lastKey = f;
            break;
        }
    int result = 0;
    for (int64_t taken = 0; taken < k;) {
        if (!NextPacket(m)) return -1;
        const int key = theora_packet_iskeyframe(&m->packet);
        if (key < 0) continue;  // a header packet on a restart from the first page
        if ((lastKey == -1 || lastKey <= int64_t(m->decodedFrame) + 1) && theora_decode_packetin(&m->decoder, &m->packet) == 0)
            m->decoderHasPicture = true;
        ++m->decodedFrame;
        ++taken;
        result = key;
    }
    return result;
}

int64_t Distance(int64_t from, int64_t to, int64_t n) { return ((to - from) % n + n) % n; }

bool StockHas(const TheoraMovie* m, int32_t frame) {
    for (int i = 0; i < m->stockSize; ++i)
        if (m->stock[i].used.load(std::memory_order_acquire) && m->stock[i].frame == frame) return true;
    return false;
}

void StoreDecodedFrame(TheoraMovie* m, TheoraStockEntry& e) {
    // Until a packet has decoded the decoder's planes are unset memory, not a picture: the
    // frame is stocked without one (no planes), so nobody waits for it and the next decodes.
    yuv_buffer yuv{};
    if (m->decoderHasPicture && theora_decode_YUVout(&m->decoder, &yuv) != 0) return;
    if (e.lumaWidth != yuv.y_width || e.lumaHeight != yuv.y_height) {
        TrackedFree(e.y);
        e.y = nullptr;
    }
    if (e.chromaWidth != yuv.uv_width || e.chromaHeight != yuv.uv_height) {
        TrackedFree(e.u);
        TrackedFree(e.v);
        e.u = e.v = nullptr;
    }
    e.lumaWidth = yuv.y_width;
    e.lumaHeight = yuv.y_height;
    e.chromaWidth = yuv.uv_width;
    e.chromaHeight = yuv.uv_height;
    const size_t lumaBytes = size_t(e.lumaWidth) * size_t(e.lumaHeight);
    const size_t chromaBytes = size_t(e.chromaWidth) * size_t(e.chromaHeight);
    if (!e.y) e.y = static_cast<uint8_t*>(TrackedAlloc(lumaBytes ? lumaBytes : 1, __FILE__, __LINE__));
    if (!e.u) e.u = static_cast<uint8_t*>(TrackedAlloc(chromaBytes ? chromaBytes : 1, __FILE__, __LINE__));
    if (!e.v) e.v = static_cast<uint8_t*>(TrackedAlloc(chromaBytes ? chromaBytes : 1, __FILE__, __LINE__));
    if (!e.y || !e.u || !e.v) return;
    // Row by row: the decoder's stride may be negative.
    for (int r = 0; r < e.lumaHeight; ++r)
        std::memcpy(e.y + size_t(r) * size_t(e.lumaWidth), yuv.y + ptrdiff_t(r) * yuv.y_stride, size_t(e.lumaWidth));
    for (int r = 0; r < e.chromaHeight; ++r) {
        std::memcpy(e.u + size_t(r) * size_t(e.chromaWidth), yuv.u + ptrdiff_t(r) * yuv.uv_stride, size_t(e.chromaWidth));
        std::memcpy(e.v + size_t(r) * size_t(e.chromaWidth), yuv.v + ptrdiff_t(r) * yuv.uv_stride, size_t(e.chromaWidth));
    }
    e.frame = m->decodedFrame;
    e.used.store(1, std::memory_order_release);
}

// Seeks the decoder to the target: it restarts one page before the nearest keyframe page
// and decodes through to the target. False when the target lies beyond the index.
bool SeekPass(TheoraMovie* m) {
    m->state.store(kTheoraSeeking, std::memory_order_release);
    const int32_t target = m->seekTarget;
    int32_t i = 0;
    while (i < m->pageCount && int64_t(m->pages[i].firstFrame) + m->pages[i].frames <= target) ++i;
    if (i == m->pageCount) return false;
    if (i > 0) --i;
    while (i > 0 && !m->pages[i].keyframe) --i;
    if (i > 0) --i;
    ResetToStart(m, m->pages[i].offset);
    int64_t frame = m->pages[i].firstFrame;
    if (i > 0) {
        while (ogg_sync_pageout(&m->sync, &m->page) <= 0)
            if (ReadTheoraFileData(m, kReadBlock) == 0) break;
        // The packet the page finishes began before it and is lost.
        if (ogg_page_continued(&m->page)) ++frame;
        ogg_stream_pagein(&m->stream, &m->page);
    }
    m->decodedFrame = int32_t(frame - 1);
    const int r = target >= frame ? DecodeTheoraFrames(m, target - frame + 1) : -1;
    for (int e = 0; e < m->stockSize; ++e) m->stock[e].used.store(0, std::memory_order_release);
    m->decodedFrame = target;
    m->endOfData.store(r < 0 ? 1 : 0, std::memory_order_release);
    m->seekRequest.store(0, std::memory_order_release);
    return true;
}

void DecodePass(TheoraMovie* m) {
    const int32_t c = m->currentFrame.load(std::memory_order_acquire);
    const int32_t d = m->decodedFrame;
    const int64_t n = m->frameCount;
    const int32_t stockSize = m->stockSize;
    // Frames outside the window of the stock size ahead of the current frame (through the
    // end and round) are stale, so a jump never leaves the stock full of unusable frames.
    if (!m->endOfData.load(std::memory_order_acquire)) {
        for (int i = 0; i < stockSize; ++i) {
            TheoraStockEntry& e = m->stock[i];
            if (e.used.load(std::memory_order_acquire) && Distance(c, e.frame, n) >= stockSize)
                e.used.store(0, std::memory_order_release);
        }
    }
    TheoraStockEntry* free = nullptr;
    for (int i = 0; i < stockSize && !free; ++i)
        if (!m->stock[i].used.load(std::memory_order_acquire)) free = &m->stock[i];
    const bool hasC = StockHas(m, c);
    if (!free) {
        m->state.store(kTheoraIdle, std::memory_order_release);
        if (!hasC) {
            // Never idle on a full stock that lacks the frame to show.
            for (int i = 0; i < stockSize; ++i) m->stock[i].used.store(0, std::memory_order_release);
        } else {
            Rest(m, kIdleSleepMs);
        }
        return;
    }
    m->state.store(kTheoraDecoding, std::memory_order_release);
    if (d >= 0 && !StockHas(m, d) && Distance(c, d, n) < stockSize) {
        StoreDecodedFrame(m, *free);  // the decoder holds it already (after a seek)
        return;
    }
    int64_t step = 1;
    if (!hasC) {
        step = Distance(d, c, n);
        if (step == 0) step = n;
    } else if (Distance(c, int64_t(d) + 1, n) >= stockSize) {
        m->state.store(kTheoraIdle, std::memory_order_release);
        Rest(m, kIdleSleepMs);
        return;
    }
    int r;
    if (int64_t(d) + step >= n) {
        ResetToStart(m, m->pages[0].offset);
        m->decodedFrame = -1;
        r = DecodeTheoraFrames(m, int64_t(d) + step - n + 1);
    } else {
        r = DecodeTheoraFrames(m, step);
    }
    if (r < 0) {
        m->endOfData.store(1, std::memory_order_release);
        Rest(m, kIdleSleepMs);
        return;
    }
    StoreDecodedFrame(m, *free);
}

void TheoraDecodeThread(TheoraMovie* m) {
    g_liveThreads.fetch_add(1, std::memory_order_acq_rel);
    while (!m->endRequest.load(std::memory_order_acquire)) {
        const uint32_t hold = m->pauseRequest.load(std::memory_order_acquire);
        if (hold) {
            m->state.store(kTheoraHeld, std::memory_order_release);
            m->heldAck.store(hold, std::memory_order_release);
            Rest(m, kIdleSleepMs);
        } else if (m->seekRequest.load(std::memory_order_acquire)) {
            if (!SeekPass(m)) break;
        } else {
            DecodePass(m);
        }
    }
    // Always reported, also on an end request that came before the first pass.
    m->state.store(kTheoraEnded, std::memory_order_release);
    g_liveThreads.fetch_sub(1, std::memory_order_acq_rel);
}

TheoraMovie* FailOpen(TheoraMovie* m, const char* message) {
    if (message) LogAdd(message);
    CloseTheoraMovie(m);
    return nullptr;
}

template <typename T>
bool Grow(T** block, int64_t* room, int64_t count) {
    if (count < *room) return true;
    const int64_t wanted = *room + kIndexGrowth;
    void* grown = TrackedRealloc(*block, size_t(wanted) * sizeof(T), __FILE__, __LINE__);
    if (!grown) return false;
    *block = static_cast<T*>(grown);
    *room = wanted;
    return true;
}

// Scans the whole file once for the page index and the keyframe bytes.
bool ScanTheoraFile(TheoraMovie* m) {
    int64_t pageRoom = m->pageRoom;
    uint64_t offset = 0, lastPageOffset = 0;
    bool newPage = false;
    for (;;) {
        bool got = false;
        while (!(got = ogg_stream_packetout(&m->stream, &m->packet) > 0)) {
            if (ogg_sync_pageout(&m->sync, &m->page) > 0) {
                // Only pages of the Theora stream mark where a restart may begin.
                if (uint32_t(ogg_page_serialno(&m->page)) == m->serial) {
                    lastPageOffset = offset;
                    newPage = true;
                }
                offset += uint64_t(m->page.header_len) + uint64_t(m->page.body_len);
                ogg_stream_pagein(&m->stream, &m->page);
            } else if (ReadTheoraFileData(m, kReadBlock) == 0) {
                break;
            }
        }
        if (!got) break;
        const int key = theora_packet_iskeyframe(&m->packet);
        if (key < 0) continue;
        if (newPage || m->pageCount == 0) {
            if (!Grow(&m->pages, &pageRoom, m->pageCount)) return false;
            m->pageRoom = int32_t(pageRoom);
            if (lastPageOffset > 0x7FFFFFFF) return false;  // beyond what a seek reaches
            m->pages[m->pageCount++] = TheoraPageEntry{uint32_t(lastPageOffset), int32_t(m->frameCount), 0, 0};
            newPage = false;
        }
        if (!Grow(&m->keyframes, &m->keyframeRoom, m->frameCount)) return false;
        TheoraPageEntry& last = m->pages[m->pageCount - 1];
        if (key > 0) last.keyframe = 1;
        m->keyframes[m->frameCount] = key > 0 ? 1 : 0;
        if (m->frameCount == 0x7FFFFFFF) return false;
        ++m->frameCount;
        ++last.frames;
    }
    return true;
}

void HoldThread(TheoraMovie* m) {
    const uint32_t ticket = (m->holdTicket + 1) ? m->holdTicket + 1 : 1;
    m->holdTicket = ticket;
    m->pauseRequest.store(ticket, std::memory_order_release);
    if (!m->threadStarted) return;
    Nudge(m);
    while (m->heldAck.load(std::memory_order_acquire) != ticket &&
           m->state.load(std::memory_order_acquire) != kTheoraEnded)
        std::this_thread::yield();
}

}  // namespace

int InitializeYuvToRgbTables() {
    for (int i = -512; i < 768; ++i) g_clamp[i] = uint8_t(i < 0 ? 0 : i > 255 ? 255
                                                                              : i);
    for (int i = 0; i < 256; ++i) {
        g_luma[i] = 19070 * (i - 16);
        g_crToRed[i] = 26148 * (i - 128);
        g_cbToGreen[i] = -6406 * (i - 128);
        g_crToGreen[i] = -13320 * (i - 128);
        g_cbToBlue[i] = 33062 * (i - 128);
    }
    g_tablesReady.store(true, std::memory_order_release);
    return 0;
}

TheoraMovie* OpenTheoraMovie(const StreamFunctions* files, uintptr_t file, int stockSize) {
    if (!files || !file || stockSize < 1) return nullptr;
    EnsureTables();
    char magic[4];
    if (files->read(magic, 1, 4, file) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
    files->seek(file, 0, 0);

    void* block = TrackedCalloc(sizeof(TheoraMovie), __FILE__, __LINE__);
    if (!block) {
        LogAdd("Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
        return nullptr;
    }
    TheoraMovie* m = new (block) TheoraMovie{};
    m->currentFrame.store(-1);
    ogg_sync_init(&m->sync);
    theora_info_init(&m->info);
    theora_comment_init(&m->comment);
    m->files = *files;
    m->file = file;

    if (ReadTheoraHeaders(m) != 1) return FailOpen(m, nullptr);
    const int width = int(m->info.width), height = int(m->info.height);
    if (width < 1 || height < 1 || width > kMaxMovieSide || height > kMaxMovieSide) return FailOpen(m, nullptr);
    if (int64_t(width) * height > kMaxMoviePixels) {
        LogPrintf("Theora ムービーのフレームサイズが上限を超えています(%d x %d)", width, height);
        return FailOpen(m, nullptr);
    }

    m->pauseRequest.store(1, std::memory_order_release);
    m->holdTicket = 1;
    try {
        m->thread = std::thread(TheoraDecodeThread, m);
        m->threadStarted = true;
    } catch (const std::system_error&) {
        return FailOpen(m, "Theora ムービーデコード用スレッドの作成に失敗しました\n");
    }

    if (theora_decode_init(&m->decoder, &m->info) != 0) return FailOpen(m, nullptr);
    m->decoderReady = true;
    ResetToStart(m, 0);

    m->pages = static_cast<TheoraPageEntry*>(TrackedAlloc(kIndexGrowth * sizeof(TheoraPageEntry), __FILE__, __LINE__));
    if (!m->pages) return FailOpen(m, "Theora ページ情報格納用メモリの確保に失敗しました\n");
    m->pageRoom = kIndexGrowth;
    m->keyframes = static_cast<uint8_t*>(TrackedAlloc(kIndexGrowth, __FILE__, __LINE__));
    if (!m->keyframes) return FailOpen(m, "Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
    m->keyframeRoom = kIndexGrowth;
    if (!ScanTheoraFile(m) || m->frameCount == 0) return FailOpen(m, nullptr);  // nothing to show
    m->pages[0].offset = 0;                                                     // a restart from it reads the headers again

    CreateTheoraYuvSurface(m);
    if (CreateXRGB8BaseImage(width, height, &m->image) != 0)
        return FailOpen(m, "Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");

    m->stock = static_cast<TheoraStockEntry*>(TrackedCalloc(sizeof(TheoraStockEntry) * size_t(stockSize), __FILE__, __LINE__));
    if (!m->stock) return FailOpen(m, "Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
    for (int i = 0; i < stockSize; ++i) new (&m->stock[i]) TheoraStockEntry{};
    m->stockSize = stockSize;
    SeekTheoraFrame(m, 0);
    GetTheoraFrameImage(m, 1, 1);
    return m;
}

int CloseTheoraMovie(TheoraMovie* m) {
    if (!m) return -1;
    if (m->threadStarted) {
        m->endRequest.store(1, std::memory_order_release);
        Nudge(m);
        m->thread.join();  // the thread reads the file and the Ogg records until it ends
        m->threadStarted = false;
    }
    if (m->stock) {
        for (int i = 0; i < m->stockSize; ++i) {
            TrackedFree(m->stock[i].y);
            TrackedFree(m->stock[i].u);
            TrackedFree(m->stock[i].v);
        }
        TrackedFree(m->stock);
    }
    ReleaseTheoraYuvSurface(m);
    TrackedFree(m->pages);
    TrackedFree(m->keyframes);
    FreeBaseImage(&m->image);
    if (m->streamReady) ogg_stream_clear(&m->stream);
    if (m->decoderReady) theora_clear(&m->decoder);
    theora_comment_clear(&m->comment);
    theora_info_clear(&m->info);
    ogg_sync_clear(&m->sync);
    m->~TheoraMovie();
    TrackedFree(m);
    return 0;
}

int AdvanceTheoraFrame(TheoraMovie* m, int count) {
    if (!m || count < 1 || m->frameCount < 1) return 0;
    int64_t frame = int64_t(m->currentFrame.load(std::memory_order_relaxed)) + count;
    if (frame >= m->frameCount) frame -= m->frameCount;
    if (frame >= m->frameCount) frame %= m->frameCount;  // a step longer than the movie
    m->currentFrame.store(int32_t(frame), std::memory_order_release);
    m->imageUpdated = 0;
    m->surfaceUpdated = 0;
    if (m->threadStarted) Nudge(m);  // frames past the stock are wanted now
    return 0;
}

int SeekTheoraFrame(TheoraMovie* m, int frame) {
    if (!m || frame == m->currentFrame.load(std::memory_order_relaxed)) return 0;
    m->imageUpdated = 0;
    m->surfaceUpdated = 0;
    HoldThread(m);
    if (frame < 0) frame = 0;
    if (frame > m->frameCount - 1) frame = int(m->frameCount - 1);
    m->currentFrame.store(frame, std::memory_order_release);
    m->seekTarget = frame;
    m->seekRequest.store(1, std::memory_order_release);
    m->pauseRequest.store(0, std::memory_order_release);
    if (m->threadStarted) Nudge(m);
    return 0;
}

int GetTheoraFrameImage(TheoraMovie* m, int toRgb, int toYuvSurface) {
    if (!m) return 0;
    const bool wantSurface = toYuvSurface && !m->surfaceUpdated && m->surface;
    const bool wantImage = toRgb && !m->imageUpdated;
    if (!wantSurface && !wantImage) return 0;
    const int32_t current = m->currentFrame.load(std::memory_order_relaxed);
    const TheoraStockEntry* frame = nullptr;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!frame) {
        const uint32_t state = m->state.load(std::memory_order_acquire);
        if (state == kTheoraSeeking || m->seekRequest.load(std::memory_order_acquire)) {
            PlatformSleep(1);
            continue;
        }
        if (state == kTheoraEnded) return 0;
        for (int i = 0; i < m->stockSize && !frame; ++i)
            if (m->stock[i].used.load(std::memory_order_acquire) && m->stock[i].frame == current) frame = &m->stock[i];
        if (frame) break;
        if (m->endOfData.load(std::memory_order_acquire)) return 0;
        // A decoder that never brings the frame (a damaged file) must not hold the game.
        if (std::chrono::steady_clock::now() > giveUp) return 0;
        std::this_thread::yield();
    }
    if (frame->lumaWidth < 1) return 0;  // its packet did not decode and none before it did
    int made = 0;
    if (wantSurface && FillTheoraYuvSurface(m, *frame)) {
        m->surfaceUpdated = 1;
        made = 1;
    }
    if (wantImage) {
        ConvertTheoraFrameToRgb(*frame, &m->image);
        m->imageUpdated = 1;
        made = 1;
    }
    return made;
}

void ConvertTheoraFrameToRgb(const TheoraStockEntry& f, BASEIMAGE* image) {
    EnsureTables();
    const int width = f.lumaWidth < image->width ? f.lumaWidth : image->width;
    const int height = f.lumaHeight < image->height ? f.lumaHeight : image->height;
    if (width < 1 || height < 1 || f.chromaWidth < 1 || f.chromaHeight < 1) return;
    uint8_t* const base = static_cast<uint8_t*>(image->pixels);
    const size_t pitch = size_t(image->pitch);
    const bool layout420 = f.chromaWidth * 2 == f.lumaWidth && f.chromaHeight * 2 == f.lumaHeight;
    if (layout420) {
        for (int y = 0; y < height; y += 2) {
            const uint8_t* cb = f.u + size_t(y / 2) * size_t(f.chromaWidth);
            const uint8_t* cr = f.v + size_t(y / 2) * size_t(f.chromaWidth);
            const int rows = y + 1 < height ? 2 : 1;
            for (int x = 0; x < width; x += 2) {
                const int32_t red = g_crToRed[cr[x / 2]];
                const int32_t green = g_cbToGreen[cb[x / 2]] + g_crToGreen[cr[x / 2]];
                const int32_t blue = g_cbToBlue[cb[x / 2]];
                const int columns = x + 1 < width ? 2 : 1;
                for (int j = 0; j < rows; ++j) {
                    const uint8_t* luma = f.y + size_t(y + j) * size_t(f.lumaWidth) + size_t(x);
                    uint8_t* out = base + size_t(y + j) * pitch + size_t(x) * 4;
                    for (int i = 0; i < columns; ++i, out += 4) {
                        const int32_t l = g_luma[luma[i]];
                        out[0] = g_clamp[(l + blue) / 16384];
                        out[1] = g_clamp[(l + green) / 16384];
                        out[2] = g_clamp[(l + red) / 16384];
                        out[3] = 255;
                    }
                }
            }
        }
        return;
    }
    // Other layouts (4:2:2, 4:4:4): the chroma sample that covers each pixel in the
    // stream's own layout.
    auto clamp = [](float v) { return uint8_t(v < 0.0f ? 0 : v > 255.0f ? 255
                                                                        : int(v)); };
    for (int y = 0; y < height; ++y) {
        const int cy = int(int64_t(y) * f.chromaHeight / f.lumaHeight);
        uint8_t* out = base + size_t(y) * pitch;
        for (int x = 0; x < width; ++x, out += 4) {
            const int cx = int(int64_t(x) * f.chromaWidth / f.lumaWidth);
            const float luma = (float(f.y[size_t(y) * size_t(f.lumaWidth) + size_t(x)]) - 16.0f) * 1.164f;
            const float cb = float(f.u[size_t(cy) * size_t(f.chromaWidth) + size_t(cx)]) - 128.0f;
            const float cr = float(f.v[size_t(cy) * size_t(f.chromaWidth) + size_t(cx)]) - 128.0f;
            out[0] = clamp(luma + cb * 2.018f);
            out[1] = clamp(luma - cb * 0.391f - cr * 0.813f);
            out[2] = clamp(luma + cr * 1.596f);
            out[3] = 255;
        }
    }
}

int GetTheoraMovieInfo(const TheoraMovie* m, TheoraMovieInfo* info) {
    if (!m || !info) return -1;
    info->frameRate = m->info.fps_denominator ? double(m->info.fps_numerator) / double(m->info.fps_denominator) : 0.0;
    info->frameCount = int32_t(m->frameCount);
    info->width = int32_t(m->info.width);
    info->height = int32_t(m->info.height);
    return 0;
}

int GetTheoraCurrentFrame(const TheoraMovie* m) { return m ? m->currentFrame.load(std::memory_order_relaxed) : -1; }
BASEIMAGE* GetTheoraFrameBaseImage(TheoraMovie* m) { return m ? &m->image : nullptr; }
IDirect3DSurface9* GetTheoraYuvSurface(TheoraMovie* m) { return m ? m->surface : nullptr; }

int GetLiveTheoraThreads() { return g_liveThreads.load(std::memory_order_acquire); }

}  // namespace pusher_engine
