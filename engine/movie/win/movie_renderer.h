// movie_renderer.h - the engine's own DirectShow video renderer.
//
// It takes uncompressed 24-bit RGB video only and copies each sample, top-down, into a
// frame buffer of its own (it alone frees it), raising the new-frame flag. The filter,
// its one input pin, the enumerators, the clock scheduling and the end-of-stream
// notice are written here without any SDK base classes; seeking is passed upstream
// through the platform's aggregated pass-through object.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstdint>

namespace pusher_engine {

struct MovieRenderer;

// A renderer with one reference, or null. `result` receives S_OK or the failure.
MovieRenderer* CreateMovieRenderer(IUnknown* outer, HRESULT* result);
IBaseFilter* MovieRendererFilter(MovieRenderer* renderer);

// The media checks: E_POINTER, E_INVALIDARG (not a video-info format), E_FAIL (not
// video, not RGB24), else S_OK.
HRESULT MovieRendererCheckMediaType(const AM_MEDIA_TYPE* type);
HRESULT MovieRendererSetMediaType(MovieRenderer* renderer, const AM_MEDIA_TYPE* type);
HRESULT MovieRendererDoRenderSample(MovieRenderer* renderer, IMediaSample* sample);

struct MovieRendererFrame {
    const uint8_t* pixels;  // null before a format was set
    int width, height;
    uint32_t pitch;
    uint32_t bottomUp;
};
// Runs `use` on the frame under the renderer's frame lock (no sample is copied
// meanwhile) when a new frame came; clears the new-frame flag. True when it came.
bool TakeMovieRendererFrame(MovieRenderer* renderer, void (*use)(const MovieRendererFrame& frame, void* context),
                            void* context);
// The frame last taken counts as new again (its graphic lost its pixels with the device).
void OfferMovieRendererFrameAgain(MovieRenderer* renderer);
MovieRendererFrame PeekMovieRendererFrame(MovieRenderer* renderer);
// The engine lets go of the renderer, its graph perhaps still running (one that never answered):
// the frame buffer is freed now, and from here on whatever the graph calls turns its samples
// away without touching the engine's memory. Any thread; the filter lives on with its graph.
void CloseMovieRenderer(MovieRenderer* renderer);

// The movie's position in 100 ns units: where the engine last sought (a segment start) plus
// the stream time of the graph's clock since, held while paused.
REFERENCE_TIME MovieRendererPosition(MovieRenderer* renderer);
// A seek carried out: the position starts again at `start`, and an earlier end is gone.
void MovieRendererStartSegment(MovieRenderer* renderer, REFERENCE_TIME start);
// The stream's end came while it ran (or was reported) and its last frame was taken.
bool MovieRendererEnded(MovieRenderer* renderer);
}  // namespace pusher_engine
