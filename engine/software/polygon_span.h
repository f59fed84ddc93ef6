// polygon_span.h - the span kernels of the polygon draws (internal).
//
// A span is a run of target pixels with texture coordinates u, v (18.18,
// modulo 2^32) at its first pixel and their steps per pixel. Triangles hand
// one span per row; the rotated draw one per row of its box. Each kernel is
// one combination of target kind, source form, blend mode, brightness, blend
// image and transparency, chosen once per draw: inside the loop there is the
// range test, the fetch, the form's own transparency or alpha test and the
// arithmetic, nothing else.
#pragma once

#include <cstdint>

#include "engine/image/memory_image.h"
#include "engine/software/draw_frame.h"

namespace pusher_engine {

namespace softdraw {

// The per-draw constants every kernel reads.
struct SpanConsts {
    const uint8_t* src;  // the source view's first pixel
    intptr_t srcPitch;
    uint32_t widthFix;  // source width << 18: u must lie below it, taken unsigned
    uint32_t heightFix;
    SourceContext sc;      // palette and transparent colour
    const uint8_t* blend;  // the blend image's first byte, or null
    intptr_t blendPitch;
    BlendParams bp;
    bool offsets32;  // every texel's byte offset from src fits 31 bits
};

// One row of a draw: count target pixels from dst, with the texture
// coordinates of the first.
struct SpanRow {
    uint8_t* dst;
    int32_t count;
    uint32_t u, v;
};

// Draws rows that share the steps du, dv. A draw hands its rows over in
// batches: rows are short, and the kernel's set-up and the call are paid
// once a batch rather than once a row.
using SpanFn = void (*)(const SpanConsts& k, const SpanRow* rows, int32_t rowCount, uint32_t du, uint32_t dv);

// Rows a draw gathers before it calls its kernel.
constexpr int32_t kSpanBatch = 64;

// A draw's rows gathered and handed to its kernel a batch at a time; Flush
// hands over the rest.
struct SpanBatch {
    // The rows are written before they are read: no initialiser for them.
    SpanBatch(SpanFn spanFn, const SpanConsts& consts, uint32_t uStep, uint32_t vStep)
        : span(spanFn), k(consts), du(uStep), dv(vStep) {}
    SpanFn span;
    const SpanConsts& k;
    uint32_t du, dv;
    SpanRow rows[kSpanBatch];
    int32_t count = 0;

    void Add(uint8_t* dst, int32_t n, uint32_t u, uint32_t v) {
        rows[count] = {dst, n, u, v};
        if (++count == kSpanBatch) Flush();
    }
    void Flush() {
        if (count) span(k, rows, count, du, dv);
        count = 0;
    }
};

// Fills k for a source (and blend image or null) under the prepared settings.
void InitSpanConsts(SpanConsts* k, const MEMIMG* source, const MEMIMG* blend, const BlendParams& bp);

// The kernel of one draw; null when the mode draws nothing.
SpanFn SelectSpan(int kind, SourceForm form, const BlendParams& bp, bool gate, bool transparent);

// The colour of a flat fill, prepared once per draw: tinted, and scaled by P
// for add and subtract (byte 3 of the scaled colour is 0).
struct FillColor {
    uint32_t c;
    uint32_t scaled;
};
FillColor PrepareFillColor(int kind, const BlendParams& bp, uint32_t color);

// Flat fill of count target pixels with the prepared colour.
using FillFn = void (*)(const BlendParams& bp, const FillColor& f, uint8_t* dst, int32_t count);
FillFn SelectFill(int kind, const BlendParams& bp);

}  // namespace softdraw

}  // namespace pusher_engine
