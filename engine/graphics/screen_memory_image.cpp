// screen_memory_image.cpp - a plain memory image whose kind may follow the screen's depth.
#include <cstring>

#include "engine/graphics/graphics.h"
#include "engine/graphics/screen_memory_image.h"

namespace pusher_engine {

int InitMemImg(MEMIMG* view, int width, int height, int kind) {
    std::memset(view, 0, sizeof(*view));
    if (kind == -1) kind = GetScreenBitDepth() == 16 ? kMemImgKindR5G6B5 : kMemImgKindXRGB8;
    return CreateMemImg(view, width, height, -1, 0, kind, 0, 0, 0, nullptr);
}

}  // namespace pusher_engine
