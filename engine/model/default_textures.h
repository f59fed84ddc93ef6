// default_textures.h - the model system's built-in textures: a white 8 x 8
// image (the stand-in for a texture file that cannot be read, and the texture
// of untextured materials) and two 256 x 8 toon ramps of four grey bands. Each is held as a
// run-length-encoded true-colour TGA file image; the drawing makes their
// graphics on first use.
#pragma once

#include <cstdint>

namespace pusher_engine {

inline constexpr int kDefaultTextureCount = 3;

struct DefaultTextureImage {
    const uint8_t* bytes;
    uint32_t size;
};

const DefaultTextureImage& GetDefaultTextureImage(int index);  // 0 to 2
int GetDefaultTextureGraph(int index);                         // the graphic made from it, or -1
void SetDefaultTextureGraph(int index, int graph);

}  // namespace pusher_engine
