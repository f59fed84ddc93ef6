// graph_frame_source.cpp - graphics whose pixels a layer above brings in.
#include "engine/graphics/graph_frame_source.h"

#include "engine/core/log.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/renderer.h"

namespace pusher_engine {

namespace {

int (*g_nonImageLoader)(const char* fileName) = nullptr;

}  // namespace

int MakeFrameSourceGraph(const GraphFrameSource& source, const char* fileName) {
    if (!source.calls) return -1;
    int width = 0, height = 0;
    if (source.calls->size(source.source, &width, &height) != 0) width = height = 0;
    // A source's frame goes into render-target textures without alpha or mipmaps, at
    // the screen's depth. The one-texture request stays on for what is made afterwards.
    GraphCreateSettings settings = g_renderer.graphCreate;
    settings.bitDepth = GetScreenBitDepth();
    settings.alphaTest = 0;
    settings.defaultPool = 1;
    settings.drawTarget = 1;
    settings.movieGraph = 1;
    settings.oneTexture = 1;
    g_renderer.graphCreate.oneTexture = 1;
    const int handle = AddGraphHandle();
    if (CreateGraphMemoryWith(settings, handle, width, height, 0, 0, 0, 0) != 0) {
        // The source would otherwise stay open with nothing to show it.
        source.calls->close(source.source);
        LogPrintf("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s", fileName ? fileName : "");
        return -1;
    }
    GetGraphData(handle)->frameSource = source;
    return handle;
}

GraphFrameSource GetGraphFrameSource(int graphHandle) {
    const GraphicHandleRecord* graph = GetGraphData(graphHandle);
    return graph ? graph->frameSource : GraphFrameSource{};
}

void BringGraphFrame(const GraphicHandleRecord* graph) {
    const GraphFrameSource& s = graph->frameSource;
    if (s.calls) s.calls->bringFrame(s.source, graph->handle);
}

void CloseGraphFrameSource(GraphicHandleRecord* graph) {
    const GraphFrameSource s = graph->frameSource;
    graph->frameSource = GraphFrameSource{};  // gone before the source hears of it
    if (s.calls) s.calls->close(s.source);
}

void SetNonImageGraphLoader(int (*load)(const char* fileName)) { g_nonImageLoader = load; }

int LoadNonImageGraph(const char* fileName) {
    if (g_nonImageLoader) return g_nonImageLoader(fileName);
    LogPrintf("右記のグラフィックファイルのロードに失敗しました：%s ", fileName);
    return -1;
}

}  // namespace pusher_engine
