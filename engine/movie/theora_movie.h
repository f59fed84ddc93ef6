// theora_movie.h - the Ogg Theora decoder: a movie file read through a set of stream calls,
// decoded ahead by a thread of its own into a small stock of frames.
//
// The game thread only moves the frame to show (AdvanceTheoraFrame, SeekTheoraFrame)
// and takes its picture when a graphic needs it (GetTheoraFrameImage). The two threads
// talk through the atomic words below; the game thread changes the seek words only
// while the thread reports state 4 (held), and frees nothing before it has ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <ogg/ogg.h>
#include <theora/theora.h>

#include "engine/file/file_access.h"
#include "engine/image/base_image.h"

struct IDirect3DSurface9;

namespace pusher_engine {

enum TheoraThreadState : uint32_t {
    kTheoraIdle = 0,  // the stock is full
    kTheoraDecoding = 1,
    kTheoraSeeking = 2,
    kTheoraEnded = 3,
    kTheoraHeld = 4,
};

struct TheoraPageEntry {
    uint32_t offset;     // file offset of the page
    int32_t firstFrame;  // frames completed before it
    uint32_t keyframe;   // 1 when a keyframe completes on it
    uint32_t frames;     // frames completed on it
};

// One decoded frame, its three planes copied row by row (stride = width).
struct TheoraStockEntry {
    std::atomic<uint32_t> used;
    int32_t frame;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int32_t lumaWidth, lumaHeight;
    int32_t chromaWidth, chromaHeight;
};

struct TheoraMovie {
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> pauseRequest;
    std::atomic<uint32_t> endRequest;
    std::atomic<uint32_t> seekRequest;
    int32_t seekTarget;
    std::atomic<uint32_t> endOfData;
    std::atomic<uint32_t> heldAck;  // the pause request the thread last held for
    uint32_t holdTicket;            // the game thread's last pause request (never 0)
    std::thread thread;
    bool threadStarted;
    // The thread rests on this between passes; a request from the game thread wakes it.
    std::mutex restLock;
    std::condition_variable rest;
    bool nudged;

    StreamFunctions files;  // read and seek are used, from the decoder's thread too
    uintptr_t file;         // the caller's stream

    ogg_sync_state sync;
    ogg_page page;
    ogg_stream_state stream;
    bool streamReady;
    ogg_packet packet;
    theora_info info;
    theora_comment comment;
    theora_state decoder;
    bool decoderReady;
    bool decoderHasPicture;  // a packet has decoded: only then are its planes set
    uint32_t serial;

    TheoraPageEntry* pages;
    int32_t pageCount, pageRoom;
    uint8_t* keyframes;  // one byte a frame
    int64_t keyframeRoom;
    int64_t frameCount;
    std::atomic<int32_t> currentFrame;
    int32_t decodedFrame;  // the frame whose picture the decoder holds
    uint32_t headerCount;

    TheoraStockEntry* stock;
    int32_t stockSize;

    BASEIMAGE image;  // 32-bit XRGB picture of the encoded size
    IDirect3DSurface9* surface;
    uint32_t surfaceFormat;  // the FOURCC made, 0 when none
    uint32_t imageUpdated;
    uint32_t surfaceUpdated;
};

struct TheoraMovieInfo {
    double frameRate;
    int32_t frameCount;
    int32_t width;
    int32_t height;
};

int InitializeYuvToRgbTables();
TheoraMovie* OpenTheoraMovie(const StreamFunctions* files, uintptr_t file, int stockSize);
int CloseTheoraMovie(TheoraMovie* movie);
int AdvanceTheoraFrame(TheoraMovie* movie, int count);
int SeekTheoraFrame(TheoraMovie* movie, int frame);
int GetTheoraFrameImage(TheoraMovie* movie, int toRgb, int toYuvSurface);  // 1 when a frame was made
int GetTheoraMovieInfo(const TheoraMovie* movie, TheoraMovieInfo* info);
int GetTheoraCurrentFrame(const TheoraMovie* movie);
BASEIMAGE* GetTheoraFrameBaseImage(TheoraMovie* movie);
IDirect3DSurface9* GetTheoraYuvSurface(TheoraMovie* movie);

// The picture of one stock entry as 32-bit XRGB (B, G, R, 255) into an image of its size.
void ConvertTheoraFrameToRgb(const TheoraStockEntry& frame, BASEIMAGE* image);

// Platform edge (win/: the device's off-screen YUV surface; native: none).
void CreateTheoraYuvSurface(TheoraMovie* movie);  // any previous one released first
void ReleaseTheoraYuvSurface(TheoraMovie* movie);
bool FillTheoraYuvSurface(TheoraMovie* movie, const TheoraStockEntry& frame);  // true when filled

}  // namespace pusher_engine
