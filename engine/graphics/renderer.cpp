// renderer.cpp - the one renderer object.
#include "engine/graphics/renderer.h"

#include "engine/graphics/mesh_gather.h"
#include "engine/graphics/vertex_batch.h"

namespace pusher_engine {

Renderer g_renderer;

namespace {

// The state code draws waiting draws through these (after g_renderer above: one file, one order).
const bool g_flushes = (g_renderer.pendingDraws = {RenderVertexBatch, FlushMeshGather}, true);

}  // namespace

}  // namespace pusher_engine
