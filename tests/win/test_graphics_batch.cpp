// The device-state cache and the vertex batch on the real Direct3D 9 device
// under Wine inside Xvfb. A counting seam sits between the engine and the
// device: it forwards every call, so the device's state and the pixels drawn
// are the real ones.
#include <doctest/doctest.h>

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "engine/graphics/device_values.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/graphics/win/d3d_objects.h"
#include "graphics/recording_device.h"
#include "testing/graphics/renderer_testing.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "graphics batch test";

// The seam in front of the engine's device, removed at the end of the case.
struct CountingSeam {
    // Holds the calls object that was installed before the seam. It is declared ahead of `device`
    // because the recorder is built from it, and the destructor puts it back. Each test creates
    // the seam after its GraphicsEngine, so it is destroyed first and the engine shuts down with
    // its own calls object in place.
    DeviceCalls* real;
    RecordingDevice device;
    CountingSeam() : real(GetDeviceCalls()), device(real) { SetDeviceCalls(&device); }
    ~CountingSeam() { SetDeviceCalls(real); }
};

// Opaque colour per quad, each channel wrapping at 256: quad 0 is (40, 20, 60), quad 1 is (77,
// 111, 73). The odd multipliers make the colours repeat only after 256 quads, so grid neighbours
// always differ.
uint32_t QuadColor(int i) {
    return 0xFF000000u | uint32_t((i * 37 + 40) & 0xFF) << 16 | uint32_t((i * 91 + 20) & 0xFF) << 8 |
           uint32_t((i * 13 + 60) & 0xFF);
}

// Quad i of a 40-column grid of 16 x 16 squares, 20 pixels apart.
void QuadPlace(int i, int* x, int* y) {
    *x = (i % 40) * 20;
    *y = (i / 40) * 20;
}

// Writes the six vertices straight into the batch's storage, viewed as Vertex2DTex; both batch
// tests select batch kind 1 before calling it.
void AddQuad(int i) {
    auto* v = static_cast<Vertex2DTex*>(ReserveBatchQuad());
    REQUIRE(v != nullptr);
    int x = 0, y = 0;
    QuadPlace(i, &x, &y);
    // Corners on pixel edges: pixel centres are whole numbers.
    float left = float(x) - 0.5f, top = float(y) - 0.5f, right = left + 16, bottom = top + 16;
    // Two triangles sharing the diagonal from top right to bottom left. Quad 0 runs from -0.5 to
    // 15.5 and so covers pixels 0 to 15 each way.
    const float corners[6][2] = {{left, top}, {right, top}, {left, bottom}, {right, top}, {right, bottom}, {left, bottom}};
    for (int k = 0; k < 6; ++k) {
        v[k].x = corners[k][0];
        v[k].y = corners[k][1];
        v[k].color = QuadColor(i);
        v[k].u = v[k].v = 0;
    }
}

// The vertex colour alone, whatever texture stage 0 holds.
void UseVertexColor() {
    SetStageTexture(0, nullptr);
    SetStageStateCached(0, d3d::kTssColorOp, D3DTOP_SELECTARG1);
    SetStageStateCached(0, d3d::kTssColorArg1, D3DTA_DIFFUSE);
    SetStageStateCached(0, d3d::kTssAlphaOp, D3DTOP_SELECTARG1);
    SetStageStateCached(0, d3d::kTssAlphaArg1, D3DTA_DIFFUSE);
}

// Looks for the colour at the first, last and centre pixels, and for its absence one pixel past
// the right and bottom edges. Those outside pixels lie in the 4-pixel gap between squares, so a
// neighbour cannot disturb the test.
bool QuadShown(const DrawTargetPixels& pixels, int i) {
    int x = 0, y = 0;
    QuadPlace(i, &x, &y);
    uint32_t c = QuadColor(i);
    int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
    return pixels.Holds(x, y, r, g, b) && pixels.Holds(x + 15, y + 15, r, g, b) && pixels.Holds(x + 8, y + 8, r, g, b) &&
           !pixels.Holds(x + 16, y + 8, r, g, b) && !pixels.Holds(x + 8, y + 16, r, g, b);
}

}  // namespace

TEST_CASE("the state cache on the device: the same state twice is sent once, twice with the force flag") {
    GraphicsEngine engine(kTitle, 640, 480, 32);
    REQUIRE(engine.ok);
    REQUIRE(HasDirect3DDevice() == 1);
    CountingSeam seam;
    struct Case {
        const char* name;
        int (*set)();
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    // Cull 1 comes before cull 0 so that both rows really change the state; a value already held
    // would not be sent, and the count of 1 would fail.
    const Case cases[] = {
        {"cull", [] { return SetCullMode(1); }, D3DRS_CULLMODE, D3DCULL_CCW},
        {"cull back", [] { return SetCullMode(0); }, D3DRS_CULLMODE, D3DCULL_NONE},
        {"z write", [] { return SetWriteZBuffer(0); }, D3DRS_ZWRITEENABLE, FALSE},
        {"z enable 2", [] { return SetUseZBuffer(2); }, D3DRS_ZENABLE, FALSE},
        {"shade", [] { return SetShadeMode(D3DSHADE_GOURAUD); }, D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {"fog colour", [] { return SetFogColorState(0x00336699); }, D3DRS_FOGCOLOR, 0x00336699},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        seam.device.Clear();
        CHECK(c.set() == 0);
        CHECK(c.set() == 0);
        CHECK(seam.device.Count("SetRenderState", c.state) == 1);
        // A start value that no row expects, so a read that leaves it untouched fails the
        // comparison.
        DWORD held = 0xDEAD;
        REQUIRE(SUCCEEDED(TestRenderer().d3d.device->GetRenderState(c.state, &held)));
        CHECK(held == c.value);
        TestRenderer().stateCache.forceStateResend = 1;
        CHECK(c.set() == 0);
        // Cleared again at once, otherwise the repeated call in the next row would be sent as
        // well.
        TestRenderer().stateCache.forceStateResend = 0;
        CHECK(seam.device.Count("SetRenderState", c.state) == 2);
    }
    // Samplers: the same address mode for all stages twice, then forced.
    seam.device.Clear();
    CHECK(SetTextureAddressModeUV(D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, -1) == 0);
    CHECK(SetTextureAddressModeUV(D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, -1) == 0);
    // Stage -1 addresses all stages: 8 stages times U and V gives 16 calls, and the repeat adds
    // none.
    CHECK(seam.device.Count("SetSamplerState") == 16);
    DWORD mode = 0;
    TestRenderer().d3d.device->GetSamplerState(7, D3DSAMP_ADDRESSV, &mode);
    CHECK(mode == D3DTADDRESS_MIRROR);
    // One step above the device's own limit is refused with -1, as is the stage number -2 below.
    CHECK(SetMaxAnisotropy(0, int(TestRenderer().d3d.caps.MaxAnisotropy) + 1) == -1);
    CHECK(SetTextureAddressU(D3DTADDRESS_CLAMP, -2) == -1);
}

TEST_CASE("the batch on the device: N same-state quads make ceil(N/389) draw calls and all of them show") {
    GraphicsEngine engine(kTitle, 800, 600, 32);
    REQUIRE(engine.ok);
    REQUIRE(HasDirect3DDevice() == 1);
    // Sizes around the limit of 389 quads a draw: 389 gives 777 / 389 = 1 call, 390 gives 778 /
    // 389 = 2, and 1000 gives 1388 / 389 = 3.
    for (int n : {1, 389, 390, 1000}) {
        CAPTURE(n);
        CHECK(ClearDrawTarget() == 0);
        UseVertexColor();
        SetVertexBatchKind(1);
        CountingSeam seam;
        for (int i = 0; i < n; ++i) AddQuad(i);
        // Draws whatever is still pending; the last, partly filled batch would otherwise be
        // missing from the count and the picture.
        CHECK(RenderVertexBatch() == 0);
        CHECK(seam.device.Count("DrawPrimitiveUP") == (n + 388) / 389);
        CHECK(GetSceneCounters().drawCalls == (n + 388) / 389);
        CHECK(GetSceneCounters().primitives == 2 * n);
        DrawTargetPixels pixels = ReadDrawTarget(IntRect{0, 0, 800, 600});
        REQUIRE(pixels.ok);
        for (int i : {0, n / 2, n - 1}) {
            CAPTURE(i);
            CHECK(QuadShown(pixels, i));
        }
        // The largest run checks every quad, including those on both sides of each batch boundary,
        // and stops at the first one missing.
        if (n == 1000) {
            for (int i = 0; i < n; ++i)
                if (!QuadShown(pixels, i)) {
                    CAPTURE(i);
                    FAIL_CHECK("quad missing");
                    break;
                }
        }
        // Finishes the frame before the next size; the exact scene counter checks leave no room
        // for draws carried over.
        CHECK(PresentFrame() == 0);
    }
}

TEST_CASE("the batch on the device: a pending line list is flushed before a quad, a state change flushes first") {
    GraphicsEngine engine(kTitle, 800, 600, 32);
    REQUIRE(engine.ok);
    REQUIRE(HasDirect3DDevice() == 1);
    CHECK(ClearDrawTarget() == 0);
    UseVertexColor();
    SetCullMode(0);
    SetVertexBatchKind(1);
    CountingSeam seam;

    // Two horizontal lines across rows 300 and 310, then a quad.
    auto* line = static_cast<Vertex2DTex*>(ReserveBatchVertices(D3DPT_LINELIST, 4));
    REQUIRE(line != nullptr);
    for (int k = 0; k < 4; ++k) {
        // Vertices 0 and 1 form the line at row 300, 2 and 3 the one at row 310, each from x = 100
        // to 400.
        line[k] = Vertex2DTex{k % 2 ? 400.0f : 100.0f, k < 2 ? 300.0f : 310.0f, 0, 1, 0xFFFF8000u, 0, 0};
    }
    CHECK(seam.device.Count("DrawPrimitiveUP") == 0);
    // Triangles cannot join a pending line list, so this reservation draws the lines first: 4
    // vertices, 2 primitives.
    AddQuad(0);
    REQUIRE(seam.device.Count("DrawPrimitiveUP") == 1);
    DeviceCall lines = seam.device.Named("DrawPrimitiveUP")[0];
    CHECK(lines.a == D3DPT_LINELIST);
    CHECK(lines.b == 2);
    AddQuad(1);

    // A changed state: the two pending quads are drawn before the device gets the state.
    CHECK(SetCullMode(0) == 0);
    // Cull mode 0 was already set before the seam, so nothing changes and both quads stay pending.
    CHECK(seam.device.Count("DrawPrimitiveUP") == 1);
    CHECK(SetCullMode(2) == 0);
    std::vector<DeviceCall>& calls = seam.device.calls;
    int cull = seam.device.IndexOf("SetRenderState", D3DRS_CULLMODE);
    // The log must hold something before the cull call, since the entry at `cull - 1` is read
    // next.
    REQUIRE(cull > 0);
    REQUIRE(seam.device.Count("DrawPrimitiveUP") == 2);
    CHECK(calls[size_t(cull) - 1].name == "DrawPrimitiveUP");
    // Two quads of two triangles each, drawn together in one call.
    CHECK(calls[size_t(cull) - 1].b == 4);
    SetCullMode(0);

    DrawTargetPixels pixels = ReadDrawTarget(IntRect{0, 0, 800, 600});
    REQUIRE(pixels.ok);
    CHECK(QuadShown(pixels, 0));
    CHECK(QuadShown(pixels, 1));
    CHECK(pixels.Holds(250, 300, 255, 128, 0));
    CHECK(pixels.Holds(250, 310, 255, 128, 0));
    // Row 305 lies between the two lines, so a filled area instead of lines would fail here.
    CHECK(!pixels.Holds(250, 305, 255, 128, 0));
}
