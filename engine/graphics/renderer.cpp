// renderer.cpp - the one renderer object.
#include "engine/graphics/renderer.h"

#include "engine/graphics/mesh_gather.h"
#include "engine/graphics/vertex_batch.h"

namespace pusher_engine {

Renderer g_renderer;

namespace {

// Graphics draws and the software renderer's draws share the one draw settings record.
const bool g_lent = (LendDrawSettings(&g_renderer.drawSettings), true);

// The state code draws waiting draws through these (after g_renderer above: one file, one order).
const bool g_flushes = (g_renderer.pendingDraws = {RenderVertexBatch, FlushMeshGather}, true);

}  // namespace

}  // namespace pusher_engine
