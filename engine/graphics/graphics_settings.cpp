// graphics_settings.cpp - the settings block and its reset.
#include "engine/graphics/graphics_settings.h"

#include <cstring>

#include "engine/graphics/graph_restore.h"
#include "engine/graphics/renderer.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

// Keeps the graphics settings as one block in g_renderer: the setters here only store, and the
// getters read back. The reset wipes the block and carries five start-up values across.
// SetVSyncWait and GetVSyncWait invert their flag, so a zeroed field means waiting. The restore
// hook lives outside the block, and the reset leaves it alone.
void ResetGraphicsSettings() {
    GraphicsSettings kept = g_renderer.graphicsSettings;
    std::memset(&g_renderer.graphicsSettings, 0, sizeof g_renderer.graphicsSettings);
    GraphicsSettings& s = g_renderer.graphicsSettings;
    // Copied back one by one: a further setting that must outlive the reset needs its own line
    // here.
    s.noVSyncWait = kept.noVSyncWait;
    s.emulate320 = kept.emulate320;
    s.softwareRenderer = kept.softwareRenderer;
    s.backgroundColor = kept.backgroundColor;
    s.fpuPreserve = kept.fpuPreserve;
    s.drawScreen = -2;
    s.maxAnisotropy = 1;
    s.vertexColor = 0xFFFFFFFF;
    // Zero is no valid D3DTEXTUREADDRESS, so all eight stages start at 3, clamp.
    for (int i = 0; i < 8; ++i) s.addressU[i] = s.addressV[i] = 3;
}

}  // namespace pusher_engine

int SetVSyncWait(int flag) {
    g_renderer.graphicsSettings.noVSyncWait = flag ? 0 : 1;
    return 0;
}

int GetVSyncWait() { return g_renderer.graphicsSettings.noVSyncWait ? 0 : 1; }

int Set320x240Emulation(int flag) {
    g_renderer.graphicsSettings.emulate320 = flag ? 1 : 0;
    return 0;
}

int GetUseDirect3DFlag() { return g_renderer.graphicsSettings.softwareRenderer ? 0 : 1; }

int GetDrawTarget() { return g_renderer.graphicsSettings.drawScreen; }

namespace pusher_engine {

int GetDrawFilterMode() { return g_renderer.graphicsSettings.drawFilterMode; }

namespace {
void (*g_restoreHook)() = nullptr;
}

}  // namespace pusher_engine

int SetGraphRestoreHook(void (*hook)()) {
    g_restoreHook = hook;
    return 0;
}

namespace pusher_engine {

int HasRestoreGraphCallback() { return g_restoreHook ? 1 : 0; }

void (*GetGraphRestoreHook())() { return g_restoreHook; }

}  // namespace pusher_engine
