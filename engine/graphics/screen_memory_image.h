// screen_memory_image.h - memory images whose kind may follow the screen's depth.
#pragma once

#include "engine/image/memory_image.h"

namespace pusher_engine {

int InitMemImg(MEMIMG* view, int width, int height, int kind);  // kind -1: by the screen's depth (16 bits: R5G6B5, else XRGB8)

}  // namespace pusher_engine
