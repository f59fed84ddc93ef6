// movie_graph_source.cpp - a movie as the frame source of a graphic.
//
// Graphics sees a movie graphic's movie as its size and "bring in the frame due now";
// the frame callback registered here writes each new frame into the graphic: on the
// device a Theora movie's YUV surface converted by the device, else the decoder's RGB
// picture (or the DirectShow renderer's) transferred into the graphic's pixels. The
// graphic's pixels go with a lost device; while movie graphics exist, the movies hand
// their current frame over again after a restore, so a held movie shows again too.
#include <cstdint>

#include "engine/core/log.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_resources.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_frame_source.h"
#include "engine/graphics/graph_handles.h"
#include "engine/movie/movie.h"

namespace pusher_engine {

namespace {

int g_movieGraphs = 0;  // live graphics fed by a movie

int NoRelease() { return 0; }
const DeviceResourceOwner kMovieGraphFrames{"movie graphics", NoRelease, OfferAllMovieFramesAgain};

int MovieSize(intptr_t source, int* width, int* height) {
    const MovieRecord* m = GetMovieData(int(source));
    if (!m) return -1;
    *width = m->width;
    *height = m->height;
    return 0;
}

void BringMovieFrame(intptr_t source, int) { UpdateMovie(int(source), 0); }

void CloseMovieSource(intptr_t source) {
    CloseMovieHandle(int(source));
    if (--g_movieGraphs == 0) RemoveDeviceResourceOwner(&kMovieGraphFrames);
}

const GraphFrameSourceCalls kMovieSource{MovieSize, BringMovieFrame, CloseMovieSource};

bool TextureBacked(const GraphDrawInfo* info) { return info->params[kGraphParamTextures] != 0; }

// The frame callback of a movie graphic; `argument` is its graph handle.
void MovieFrameToGraph(MovieRecord* movie, void* argument) {
    GraphicHandleRecord* graph = GetGraphData(int(reinterpret_cast<intptr_t>(argument)));
    if (!movie || !graph || !graph->drawInfo) return;
    GraphDrawInfo* info = graph->drawInfo;
    if (movie->theoraFlag) {
        // On the device the decoder's YUV surface is converted by the device; without one
        // (or on the software path) the decoder converts to RGB. A frame takes one road
        // only: the two conversions differ by a few levels, so a frame drawn again through
        // the other would change colour. A frame the graphic already holds is not converted again.
        DeviceCalls* device = GetDeviceCalls();
        if (TextureBacked(info) && device && GetTheoraYuvSurface(movie->theora)) {
            if (!GetTheoraFrameImage(movie->theora, 0, 1)) return;
            if (device->CopySurfaceToGraph(info, GetTheoraYuvSurface(movie->theora), graph->width, graph->height) == 0)
                return;
            // The device would not copy it: this frame comes through the RGB picture.
            movie->theora->imageUpdated = 0;
        }
        if (!GetTheoraFrameImage(movie->theora, 1, 0)) return;
    }
    BASEIMAGE* frame = movie->currentFrameImage;
    if (!frame || !frame->pixels || frame->width <= 0 || frame->height <= 0) return;
    // A frame bigger than the graphic is cut to it, never written past it.
    const IntRect source{0, 0, frame->width < graph->width ? frame->width : graph->width,
                         frame->height < graph->height ? frame->height : graph->height};
    TransferImageToGraph(graph->handle, source, 0, 0, frame, nullptr, 0, 0);
}

}  // namespace

void StartMoviePlayer() { SetNonImageGraphLoader(LoadMovieGraph); }

int LoadMovieGraph(const char* fileName) {
    const int movie = OpenMovie(fileName, nullptr, nullptr, 0);
    if (movie == -1) {
        LogPrintf("右記のグラフィックファイルのロードに失敗しました：%s ", fileName);
        return -1;
    }
    if (g_movieGraphs++ == 0) AddDeviceResourceOwner(&kMovieGraphFrames);
    const int handle = MakeFrameSourceGraph(GraphFrameSource{&kMovieSource, intptr_t(movie)}, fileName);
    if (handle == -1) return -1;  // the movie was closed with it
    if (SetMovieCallback(movie, MovieFrameToGraph, reinterpret_cast<void*>(intptr_t(handle))) != 0) {
        FreeGraph(handle);  // closes the movie with it
        LogPrintf("右記のグラフィックファイルのロードに失敗しました：%s ", fileName);
        return -1;
    }
    return handle;
}

int GetGraphMovieHandle(int graphHandle) {
    const GraphFrameSource s = GetGraphFrameSource(graphHandle);
    return s.calls == &kMovieSource ? int(s.source) : -1;
}

}  // namespace pusher_engine
