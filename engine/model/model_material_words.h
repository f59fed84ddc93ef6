// model_material_words.h - how the words a loader leaves in a material become
// the drawing's settings of a base material. Shared by the conversion and the
// engine's own model format, so both read a material alike.
#pragma once

#include <cstdint>

#include "engine/model/model.h"

namespace pusher_engine {

// mode0: toon mode (the loaders' default 2); mode1: blend mode (default 1,
// alpha blending); words[0] 1: a toon material; value: opacity 0..255
// (default 255); flag: the outline switch (default 1, no outline without a size).
inline void ApplyMaterialWords(ModelBaseMaterial* out, int32_t mode0, int32_t mode1, const int32_t* words,
                               int32_t flag, int32_t value) {
    out->toonMode = mode0;
    out->blendMode = mode1;
    out->kind = words[0] == 1 ? 1 : 0;
    out->opacity = value < 0 ? 0 : value > 255 ? 255
                                               : value;
    out->flag = flag;
}

}  // namespace pusher_engine
