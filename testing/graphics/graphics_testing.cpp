// graphics_testing.cpp - the test hooks of graphics (graphics_testing.h).
#include "testing/graphics/graphics_testing.h"

#include "engine/graphics/graphics_internal.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer.h"

using namespace pusher_engine;

// Forwards test settings to the renderer, the shader code and the mesh gathering switch; only the
// background colour is worked out here.
void SetBackgroundColorForTest(int red, int green, int blue) {
    // Each component keeps its low 8 bits, red highest, so 256, 128, 1 packs to 0x008001.
    g_renderer.graphicsSettings.backgroundColor = uint32_t(red & 0xFF) << 16 | uint32_t(green & 0xFF) << 8 | uint32_t(blue & 0xFF);
}

void SetCarriedShaderImageForTesting(const unsigned char* image, uint32_t size) { SetCarriedShaderImage(image, size); }

void SetShaderCapsForTesting(uint32_t vertexVersion, uint32_t pixelVersion) {
    SetShaderCapsOverride(vertexVersion, pixelVersion);
}

void SetMeshGatheringForTest(int on) { SetMeshGathering(on); }
