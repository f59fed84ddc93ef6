// polygon_simd.h - vector forms of the textured span kernels (internal).
//
// The same pixels and bytes as the scalar kernels of polygon_span.cpp: the
// walk over the span is theirs, only the runs that lie inside the source are
// drawn several pixels at a time (texel addresses computed in vector lanes,
// fetched by gathers or plain loads). Built for the common
// combinations: no brightness and no blend image; every mode for direct
// sources (the 16-bit copy at AVX2 only), the plain copy for alpha sources.
// Everything else keeps the scalar kernel.
#pragma once

#include "engine/software/polygon_span.h"

namespace pusher_engine {

namespace softdraw {

// The vector kernel of one draw at a SIMD level (SimdLevel), or null when that
// level has none for it.
SpanFn SelectWideSpan(int level, int kind, SourceForm form, const BlendParams& bp, bool gate, bool transparent);

}  // namespace softdraw

}  // namespace pusher_engine
