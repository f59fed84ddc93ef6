// graphics_internal.h - seams of graphics for what watches or steers it from outside the
// production code (the test hooks of graphics_testing.h are built on these). Internal.
#pragma once

#include <cstdint>

namespace pusher_engine {

// shader_pack.cpp
// Opens this image instead of the carried shader image (null: the carried one); frees a
// loaded pack.
void SetCarriedShaderImage(const unsigned char* image, uint32_t size);
// The vertex and pixel shader version words the next device reports (0: what the device says).
void SetShaderCapsOverride(uint32_t vertexVersion, uint32_t pixelVersion);


// mesh_gather.cpp
// Gathers repeated rigid draws (1, the default) or draws each on its own (0); the held draws
// are drawn first.
void SetMeshGathering(int on);

}  // namespace pusher_engine
