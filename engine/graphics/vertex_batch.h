// vertex_batch.h - the 2D vertex batch.
//
// 2D draws do not call the device per image: they append pre-transformed
// vertices to one of four fixed buffers, and a whole run is sent with one
// DrawPrimitiveUP when something forces it: a device-state change (every
// cached setter flushes first), a buffer that would overflow, another
// primitive type, the end of the frame, a clear of the draw target, or model
// drawing. No allocation while drawing: the buffers are engine globals.
#pragma once

#include <cstdint>

namespace pusher_engine {

// Screen-space vertices (kinds 0 to 2) and the world-space list (kind 3).
struct Vertex2D {  // kind 0, FVF 0x44
    float x, y, z, rhw;
    uint32_t color;
};
struct Vertex2DTex {  // kind 1, FVF 0x144
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
struct Vertex2DBlend {  // kind 2, FVF 0x2C4: the texture and the blend image
    float x, y, z, rhw;
    uint32_t color, specular;
    float u1, v1, u2, v2;
};
struct Vertex3DTex {  // kind 3, FVF 0x142
    float x, y, z;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(Vertex2D) == 20 && sizeof(Vertex2DTex) == 28 && sizeof(Vertex2DBlend) == 40 &&
                  sizeof(Vertex3DTex) == 24,
              "vertex layouts are the device's");

struct VertexKindInfo {
    uint32_t fvf;
    uint32_t stride;
    int32_t capacity;  // vertices
};
inline constexpr int kVertexKinds = 4;
const VertexKindInfo& GetVertexKindInfo(int kind);  // kinds 0 to 3

struct VertexBatch {
    int32_t kind;           // current 2D kind (0, 1 or 2)
    uint8_t* write;         // next vertex of the current kind's buffer
    int32_t count;          // 2D vertices pending
    int32_t primitiveType;  // D3DPRIMITIVETYPE of the pending 2D run
    uint8_t* write3;        // next vertex of the kind-3 list
    int32_t count3;         // kind-3 vertices pending
    int32_t skipDraw;       // 1: a blend image hides everything; flushes discard
};

// Draws and empties the batch, waiting mesh draws first (mesh_gather.h); -1
// without a device, else 0.
int RenderVertexBatch();
int FlushVertexBatch();  // the 2D batch alone, for model drawing; always 0

// Room for `count` vertices of a list primitive (point, line or triangle list)
// in the current kind's buffer, flushing first when another type is pending
// or the buffer would fill up. Returns where to write; the vertices count as
// written. Null for another primitive type or more than a buffer holds.
void* ReserveBatchVertices(uint32_t primitiveType, int count);
// Room for one quad of the current kind: six vertices as a triangle list.
// A pending kind-3 list is drawn first.
void* ReserveBatchQuad();
// Room for `count` world-space vertices (a triangle list); null when more
// than the list holds.
Vertex3DTex* ReserveBatch3DVertices(int count);

// Switches the 2D kind (flushing a pending run of the old kind).
int SetVertexBatchKind(int kind);
// Fills z 0 and rhw 1 into every vertex of kinds 0 to 2 (specular white for
// kind 2) and empties the batch; the device set-up calls it.
void PrefillVertexBatchBuffers();

// The batch discards its vertices once the main window is closed; the window
// code installs the query (none: never closed).
void SetBatchWindowClosedQuery(int (*query)());

}  // namespace pusher_engine
