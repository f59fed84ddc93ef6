// renderer_queries.cpp - the renderer's state as values for the layers above.
#include "engine/graphics/renderer_queries.h"

#include "engine/api/graphics.h"
#include "engine/graphics/renderer.h"

namespace pusher_engine {

// Answers questions about the renderer by reading g_renderer at the moment of the call and
// changing nothing. Mode and path count only once the screen has started.
bool ScreenIsDirect3D() { return g_renderer.screen.started && g_renderer.screen.direct3D; }
int StartedScreenBitDepth() { return g_renderer.screen.started ? g_renderer.screen.mode.bitDepth : 0; }
bool DrawAreaIsEmpty() { return g_renderer.graphicsSettings.drawAreaEmpty != 0; }
bool DrawsAreDiscarded() { return g_renderer.graphicsSettings.drawAreaEmpty || g_renderer.vertexBatch.skipDraw; }
bool DrawTargetIsFrontScreen() { return g_renderer.graphicsSettings.drawScreen == kDrawScreenFront; }

// The settings go out as copies, so later changes do not reach a caller that kept one; the image
// pointers below still name the renderer's own images.
DrawSettings UserDrawSettings() { return g_renderer.drawSettings; }
GraphCreateSettings UserGraphCreateSettings() { return g_renderer.graphCreate; }
MEMIMG* SoftwareDrawTarget() { return g_renderer.graphicsSettings.softTarget; }
MEMIMG* SoftwareBlendImage() { return g_renderer.draw2D.softBlend; }

}  // namespace pusher_engine
