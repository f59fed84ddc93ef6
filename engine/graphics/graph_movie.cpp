// graph_movie.cpp - graphics fed by movies.
#include "engine/graphics/graph_movie.h"

#include <cstdint>

#include "engine/core/log.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/renderer.h"

namespace {

GraphMovieCalls g_movieCalls{};

bool TextureBacked(const GraphDrawInfo* info) { return info->params[kGraphParamTextures] != 0; }

int HandleOf(void* argument) { return int(reinterpret_cast<intptr_t>(argument)); }

}  // namespace

void SetGraphMovieCalls(const GraphMovieCalls& calls) { g_movieCalls = calls; }
const GraphMovieCalls& GetGraphMovieCalls() { return g_movieCalls; }

int LoadMovieGraph(const char* fileName) {
    const GraphMovieCalls& movies = g_movieCalls;
    int width = 0, height = 0;
    int movie = movies.open ? movies.open(fileName, &width, &height, 0) : -1;
    if (movie == -1) {
        LogPrintf("右記のグラフィックファイルのロードに失敗しました：%s ", fileName);
        return -1;
    }
    // A movie frame goes into render-target textures without alpha or
    // mipmaps, at the screen's depth. The one-texture request stays on for
    // what is made afterwards.
    GraphCreateSettings settings = g_renderer.graphCreate;
    settings.bitDepth = GetScreenBitDepth();
    settings.alphaTest = 0;
    settings.defaultPool = 1;
    settings.drawTarget = 1;
    settings.movieGraph = 1;
    settings.oneTexture = 1;
    g_renderer.graphCreate.oneTexture = 1;
    int handle = AddGraphHandle();
    const int made = CreateGraphMemoryWith(settings, handle, width, height, 0, 0, 0, 0);
    if (made != 0) {
        // The movie would otherwise stay open with nothing to show it.
        if (movies.close) movies.close(movie);
        LogPrintf("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s", fileName);
        return -1;
    }
    GraphicHandleRecord* graph = GetGraphData(handle);
    graph->movieHandle = movie;
    if (!movies.setCallback ||
        movies.setCallback(movie, GraphFromMovieFrame, reinterpret_cast<void*>(intptr_t(handle))) != 0) {
        FreeGraph(handle);  // closes the movie with it
        LogPrintf("右記のグラフィックファイルのロードに失敗しました：%s ", fileName);
        return -1;
    }
    return handle;
}

void GraphFromMovieFrame(MovieRecord* movie, void* argument) {
    GraphicHandleRecord* graph = GetGraphData(HandleOf(argument));
    if (!movie || !graph || !graph->drawInfo) return;
    GraphDrawInfo* info = graph->drawInfo;
    const GraphMovieCalls& movies = g_movieCalls;
    if (movie->theoraFlag) {
        // On the device the decoder's YUV surface is converted by the device;
        // without one (or on the software path) the decoder converts to RGB.
        if (TextureBacked(info) && movies.theoraFrameImage && movies.theoraYuvSurface &&
            movies.theoraFrameImage(movie->theora, 0, 1)) {
            IDirect3DSurface9* surface = movies.theoraYuvSurface(movie->theora);
            DeviceCalls* device = GetDeviceCalls();
            if (surface && device && device->CopySurfaceToGraph(info, surface, graph->width, graph->height) == 0)
                return;
        }
        if (!movies.theoraFrameImage || !movies.theoraFrameImage(movie->theora, 1, 0)) return;
    }
    BASEIMAGE* frame = movie->currentFrameImage;
    if (!frame || !frame->pixels || frame->width <= 0 || frame->height <= 0) return;
    // A frame bigger than the graphic is cut to it, never written past it.
    const IntRect source{0, 0, frame->width < graph->width ? frame->width : graph->width,
                         frame->height < graph->height ? frame->height : graph->height};
    TransferImageToGraph(graph->handle, source, 0, 0, frame, nullptr, 0, 0);
}

void UpdateGraphMovie(const GraphicHandleRecord* graph) {
    if (graph->movieHandle != -1 && g_movieCalls.update) g_movieCalls.update(graph->movieHandle, 0);
}

void CloseGraphMovie(int movieHandle) {
    if (g_movieCalls.close) g_movieCalls.close(movieHandle);
}
