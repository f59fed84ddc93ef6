// graph_frame_source.h - graphics whose pixels a layer above brings in.
//
// A graphic may be fed by a frame source: something above graphics (a movie) that
// tells its size and, before every draw of the graphic, brings its frame due now into
// the graphic's pixels or textures through the calls every writer uses
// (TransferImageToGraph, the device's CopySurfaceToGraph). Graphics knows nothing else
// of it: freeing the graphic closes the source, and device objects the source keeps go
// and come back through the device-resource list like everyone else's.
//
// A file that is there but holds no image is handed to the loader a layer above
// registered (the movie player, when it starts); without one it fails to load.
#pragma once

#include <cstdint>

namespace pusher_engine {

struct GraphicHandleRecord;

struct GraphFrameSourceCalls {
    int (*size)(intptr_t source, int* width, int* height);  // 0 / -1 (no size to give)
    void (*bringFrame)(intptr_t source, int graphHandle);   // the frame due now into the graphic
    void (*close)(intptr_t source);                         // the graphic it fed is gone
};

// What feeds one graphic; `calls` null when nothing does.
struct GraphFrameSource {
    const GraphFrameSourceCalls* calls;
    intptr_t source;  // the source's own name for itself
};

// A graphic of the source's size fed by it: render-target textures without mipmaps or
// alpha at the screen's depth, one texture a side when it fits (that request stays on).
// The handle / -1 (logged with the file name; the source is closed then).
int MakeFrameSourceGraph(const GraphFrameSource& source, const char* fileName);
// The source feeding a graphic (calls null for none or a bad handle).
GraphFrameSource GetGraphFrameSource(int graphHandle);
// Before a draw: the source's due frame into the graphic (nothing without a source).
void BringGraphFrame(const GraphicHandleRecord* graph);
// Freeing: the graphic's source closed and forgotten.
void CloseGraphFrameSource(GraphicHandleRecord* graph);

// The loader of files that are there but hold no image: a handle / -1 (it logs why).
// Null: such files fail to load.
void SetNonImageGraphLoader(int (*load)(const char* fileName));
// The branch of loading a graphic file taken when the file holds no image.
int LoadNonImageGraph(const char* fileName);

}  // namespace pusher_engine
