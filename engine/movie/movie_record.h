// movie_record.h - one open movie: its decoder, timing, play state and the
// frame it hands to the graphic it feeds.
//
// A record is zero-filled when a movie is opened and owned by its slot in the
// movie table. Every new frame is handed to the frame callback with the argument
// it was registered with (for a movie graphic: the graph handle it feeds).
#pragma once

#include <cstdint>

#include "engine/image/base_image.h"

struct IDirectDrawSurface7;
struct IGraphBuilder;
struct IMediaControl;
struct IMediaSeeking;
struct IBasicAudio;

namespace pusher_engine {

struct TheoraMovie;
struct MovieRenderer;
struct MovieRecord;

using MovieFrameCallback = void (*)(MovieRecord* movie, void* argument);

inline constexpr uint32_t kMoviePlayTypeLoop = 2;  // the loop bit of the play type

struct MovieRecord {
    uint32_t checkValue;  // 0..2047
    uint32_t playType;    // 1 at open; bit 2 = loop
    uint32_t theoraFlag;  // 1: the Theora decoder serves it; 0: DirectShow
    TheoraMovie* theora;
    int64_t startTime;   // microseconds at which frame 0 is due
    void* file;          // the file the Theora decoder reads, or null
    int32_t audioSound;  // the audio track as a sound handle, or -1
    IDirectDrawSurface7* overlaySurface;
    IGraphBuilder* graphBuilder;
    IMediaControl* mediaControl;
    IMediaSeeking* mediaSeeking;
    IBasicAudio* basicAudio;
    MovieRenderer* renderer;  // not a counted reference
    int64_t duration;         // 100 ns units
    int64_t stopPosition;     // 100 ns units
    int32_t width;
    int32_t height;
    uint32_t movieOption;
    uint32_t playing;
    uint32_t paused;
    uint32_t frameShown;
    uint32_t overlayMode;    // 1: shown through a DirectDraw overlay
    uint32_t temporaryFile;  // 1: fileName is a temporary copy to delete at close
    char fileName[260];
    BASEIMAGE frameImage;          // DirectShow frames, 24-bit RGB
    BASEIMAGE* currentFrameImage;  // what the frame callback reads
    int32_t overlayParams[12];
    MovieFrameCallback frameCallback;
    void* callbackArgument;  // the graph handle of the graphic it feeds
};

}  // namespace pusher_engine
