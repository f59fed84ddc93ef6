// The vertex batch against a recording device: how many draw calls a run of
// quads makes, what forces a flush, and what a flush sends.
#include <doctest/doctest.h>

#include <cstring>

#include "engine/graphics/device_values.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "graphics/recording_device.h"
#include "testing/graphics/renderer_testing.h"

using namespace pusher_engine;

namespace {

// The kind is chosen after the device is attached and before the record is cleared, so whatever
// those two steps send is left out of the counts.
struct BatchFixture {
    RecordingDevice device;
    explicit BatchFixture(int kind = 1) {
        AttachRecordingDevice(device);
        SetVertexBatchKind(kind);
        device.Clear();
    }
    // The window query and the device pointer outlive the fixture and are taken back while the
    // device still exists. Forgetting the scene lets the next fixture see its own BeginScene.
    ~BatchFixture() {
        SetBatchWindowClosedQuery(nullptr);
        SetDeviceCalls(nullptr);
        ForgetDeviceScene();
    }
};

// WindowClosed takes no argument, so the flushing case sets its answer through this global and
// puts it back to 0 afterwards.
int g_closed = 0;
int WindowClosed() { return g_closed; }

}  // namespace

TEST_CASE("N same-state quads make one draw call per full buffer") {
    struct Case {
        int kind;
        int quadsPerCall;  // the flush comes when the capacity is at most the count plus 6
    };
    for (Case k : {Case{0, 537}, Case{1, 389}, Case{2, 272}}) {
        // The counts sit on both sides of a full buffer, where an error of one quad would change
        // the number of draws. 10000 adds a long run with many flushes.
        for (int n : {1, 2, k.quadsPerCall - 1, k.quadsPerCall, k.quadsPerCall + 1, 2 * k.quadsPerCall,
                      2 * k.quadsPerCall + 1, 10000}) {
            CAPTURE(k.kind);
            CAPTURE(n);
            BatchFixture f(k.kind);
            for (int i = 0; i < n; ++i) REQUIRE(ReserveBatchQuad() != nullptr);
            // Reserving flushes only when the next quad does not fit, so the last run, even one of
            // exactly quadsPerCall quads, stays pending until this call.
            CHECK(RenderVertexBatch() == 0);
            std::vector<DeviceCall> draws = f.device.Named("DrawPrimitiveUP");
            // Division rounded up. For kind 1, 389 quads give 777 / 389 = 1 draw and 390 quads
            // give 778 / 389 = 2.
            int expected = (n + k.quadsPerCall - 1) / k.quadsPerCall;
            REQUIRE(int(draws.size()) == expected);
            int primitives = 0;
            for (size_t i = 0; i < draws.size(); ++i) {
                CHECK(draws[i].a == d3d::kPtTriangleList);
                CHECK(draws[i].c == GetVertexKindInfo(k.kind).stride);
                // Only the last draw may be partly filled; the ones before it carry two triangles
                // per quad, 778 for kind 1. The sum after the loop shows that no quad was lost or
                // drawn twice.
                if (i + 1 < draws.size()) CHECK(draws[i].b == uint32_t(2 * k.quadsPerCall));
                primitives += int(draws[i].b);
            }
            CHECK(primitives == 2 * n);
            CHECK(f.device.Count("SetFVF") == 1);  // one kind, one format
            CHECK(GetSceneCounters().drawCalls == expected);
        }
    }
}

TEST_CASE("kind 1 holds 389 quads: the 390th flushes the first 2334 vertices before it is written") {
    BatchFixture f(1);
    for (int i = 0; i < 389; ++i) ReserveBatchQuad();
    CHECK(f.device.Count("DrawPrimitiveUP") == 0);
    CHECK(TestRenderer().vertexBatch.count == 2334);
    // The count stands at 389 * 6 = 2334 and six more do not fit. The full run goes out as 2334 /
    // 3 = 778 triangles, and only the new quad's 6 vertices remain.
    ReserveBatchQuad();
    REQUIRE(f.device.Count("DrawPrimitiveUP") == 1);
    CHECK(f.device.calls[f.device.IndexOf("DrawPrimitiveUP")].b == 778);
    CHECK(TestRenderer().vertexBatch.count == 6);
}

TEST_CASE("a pending line list is flushed before a quad is added") {
    BatchFixture f(0);
    // Reservations of the same list type join one run: three times 2 vertices stay pending and
    // later go out as a single draw of 3 lines. The quad needs another primitive type, which one
    // draw call cannot mix.
    for (int i = 0; i < 3; ++i) REQUIRE(ReserveBatchVertices(d3d::kPtLineList, 2) != nullptr);
    CHECK(f.device.Count("DrawPrimitiveUP") == 0);
    REQUIRE(ReserveBatchQuad() != nullptr);
    REQUIRE(f.device.Count("DrawPrimitiveUP") == 1);
    DeviceCall lines = f.device.Named("DrawPrimitiveUP")[0];
    CHECK(lines.a == d3d::kPtLineList);
    CHECK(lines.b == 3);
    CHECK(TestRenderer().vertexBatch.count == 6);
    CHECK(TestRenderer().vertexBatch.primitiveType == int(d3d::kPtTriangleList));
    RenderVertexBatch();
    DeviceCall quad = f.device.Named("DrawPrimitiveUP")[1];
    CHECK(quad.a == d3d::kPtTriangleList);
    CHECK(quad.b == 2);

    // Strips cannot be reserved as lists; neither can more than a buffer holds.
    CHECK(ReserveBatchVertices(d3d::kPtTriangleStrip, 4) == nullptr);
    CHECK(ReserveBatchVertices(d3d::kPtTriangleList, 3226) == nullptr);
    CHECK(ReserveBatchVertices(d3d::kPtPointList, 0) == nullptr);
}

TEST_CASE("a state change flushes the batch before it reaches the device; an unchanged state does not") {
    BatchFixture f(1);
    // Puts cull mode 0 in the cache, so that the same call further down is an unchanged one and
    // must leave the five quads pending.
    SetCullMode(0);
    f.device.Clear();
    for (int i = 0; i < 5; ++i) ReserveBatchQuad();
    CHECK(SetCullMode(0) == 0);
    CHECK(f.device.calls.empty());
    CHECK(SetCullMode(2) == 0);
    int draw = f.device.IndexOf("DrawPrimitiveUP");
    int cull = f.device.IndexOf("SetRenderState", d3d::kRsCullMode);
    REQUIRE(draw >= 0);
    CHECK(draw < cull);
    CHECK(f.device.calls[size_t(draw)].b == 10);
    CHECK(TestRenderer().vertexBatch.count == 0);

    // A kind change flushes the old kind's run too.
    f.device.Clear();
    ReserveBatchQuad();
    CHECK(SetVertexBatchKind(0) == 0);
    REQUIRE(f.device.Count("DrawPrimitiveUP") == 1);
    // The stride of 28 is that of kind 1, under which the quad was written. The flush has to
    // happen before the kind changes, or the vertices would be read with the wrong layout.
    CHECK(f.device.Named("DrawPrimitiveUP")[0].c == 28);
    CHECK(SetVertexBatchKind(3) == -1);
}

TEST_CASE("flushing: empty, without a device, after the window closed") {
    BatchFixture f(1);
    CHECK(RenderVertexBatch() == 0);
    CHECK(FlushVertexBatch() == 0);
    CHECK(f.device.calls.empty());  // not even a scene

    // With the window closed or skipDraw set, the flush still returns 0 and empties the batch
    // without drawing. The vertices are dropped, not kept for a later flush.
    ReserveBatchQuad();
    g_closed = 1;
    SetBatchWindowClosedQuery(WindowClosed);
    CHECK(RenderVertexBatch() == 0);
    CHECK(f.device.Count("DrawPrimitiveUP") == 0);
    CHECK(TestRenderer().vertexBatch.count == 0);  // discarded
    g_closed = 0;

    ReserveBatchQuad();
    TestRenderer().vertexBatch.skipDraw = 1;
    CHECK(RenderVertexBatch() == 0);
    CHECK(f.device.Count("DrawPrimitiveUP") == 0);
    CHECK(TestRenderer().vertexBatch.count == 0);
    TestRenderer().vertexBatch.skipDraw = 0;

    // The batch is empty by now, and the two calls still differ: RenderVertexBatch reports the
    // missing device, FlushVertexBatch returns 0.
    SetDeviceCalls(nullptr);
    CHECK(RenderVertexBatch() == -1);
    CHECK(FlushVertexBatch() == 0);
}

TEST_CASE("a flush opens the scene, sends the format once and counts primitives by type") {
    struct Case {
        uint32_t type;
        int vertices;
        uint32_t primitives;
    };
    // Lists divide by the vertices per primitive, while strips and fans share vertices: a line
    // strip of 6 gives 6 - 1 = 5, a triangle strip of 6 gives 6 - 2 = 4 and a fan of 7 gives 5.
    const Case cases[] = {
        {d3d::kPtPointList, 5, 5},
        {d3d::kPtLineList, 6, 3},
        {d3d::kPtLineStrip, 6, 5},
        {d3d::kPtTriangleList, 9, 3},
        {d3d::kPtTriangleStrip, 6, 4},
        {d3d::kPtTriangleFan, 7, 5},
    };
    for (const Case& c : cases) {
        CAPTURE(c.type);
        BatchFixture f(0);
        // The 2D draws write strips and fans in place.
        TestRenderer().vertexBatch.count = c.vertices;
        TestRenderer().vertexBatch.primitiveType = int(c.type);
        CHECK(RenderVertexBatch() == 0);
        CHECK(f.device.IndexOf("BeginScene") == 0);
        CHECK(f.device.Count("SetFVF", d3d::kFvfXyzRhw | d3d::kFvfDiffuse) == 1);
        REQUIRE(f.device.Count("DrawPrimitiveUP") == 1);
        CHECK(f.device.Named("DrawPrimitiveUP")[0].b == c.primitives);
        CHECK(IsDeviceSceneOpen() == 1);
    }
    // Two flushes in a row share one SetFVF and one BeginScene, because the format is cached and
    // the first flush leaves the scene open.
    BatchFixture f(0);
    for (int i = 0; i < 2; ++i) {
        ReserveBatchQuad();
        RenderVertexBatch();
    }
    CHECK(f.device.Count("SetFVF") == 1);
    CHECK(f.device.Count("BeginScene") == 1);
}

TEST_CASE("the world-space list is drawn first with the identity world, then the user's world comes back") {
    BatchFixture f(1);
    // The record keeps only whether a world matrix is the identity, so the user's must differ from
    // it for the two SetTransform calls to be told apart.
    TestRenderer().stateCache.userWorld.m[3][0] = 25.0f;  // not the identity
    Vertex3DTex* v = ReserveBatch3DVertices(3);
    REQUIRE(v != nullptr);
    CHECK(ReserveBatch3DVertices(2731) == nullptr);
    REQUIRE(ReserveBatchQuad() != nullptr);  // a quad after the list: the list goes first
    std::vector<DeviceCall>& calls = f.device.calls;
    int fvf = f.device.IndexOf("SetFVF", 0x142);
    int draw = f.device.IndexOf("DrawPrimitiveUP");
    REQUIRE(fvf >= 0);
    REQUIRE(draw > fvf);
    CHECK(calls[size_t(draw)].b == 1);
    CHECK(calls[size_t(draw)].c == 24);
    // The calls right next to the draw are checked: the identity world just before it and the
    // user's just after, so nothing later is drawn with the wrong world.
    REQUIRE(calls[size_t(draw) - 1].name == "SetTransform");
    CHECK(calls[size_t(draw) - 1].a == d3d::kTsWorld);
    CHECK(calls[size_t(draw) - 1].b == 1);  // identity
    REQUIRE(calls[size_t(draw) + 1].name == "SetTransform");
    CHECK(calls[size_t(draw) + 1].b == 0);  // the user's world again
    CHECK(TestRenderer().vertexBatch.count3 == 0);
    CHECK(TestRenderer().vertexBatch.count == 6);
}

TEST_CASE("the prefilled buffers give every 2D vertex z 0 and rhw 1, and blend vertices a white specular") {
    BatchFixture f(2);
    auto* quad = static_cast<Vertex2DBlend*>(ReserveBatchQuad());
    REQUIRE(quad != nullptr);
    // The draws write only positions, colours and texture coordinates.
    quad[0].x = 3;
    quad[0].y = 4;
    quad[0].color = 0xFF102030;
    RenderVertexBatch();
    REQUIRE(f.device.Count("DrawPrimitiveUP") == 1);
    // The recorded vertex is raw bytes, so it is copied into a real one. Its z, rhw and specular
    // were not written above and can only come from the prefilled buffer.
    Vertex2DBlend sent;
    std::memcpy(&sent, f.device.Named("DrawPrimitiveUP")[0].firstVertex.data(), sizeof sent);
    CHECK(sent.x == 3.0f);
    CHECK(sent.z == 0.0f);
    CHECK(sent.rhw == 1.0f);
    CHECK(sent.color == 0xFF102030u);
    CHECK(sent.specular == 0xFFFFFFFFu);
}
