// The device-state cache against a recording device: what reaches the device,
// when the batch is flushed first, and which arguments are refused.
#include <doctest/doctest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "engine/core/log.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "graphics/recording_device.h"
#include "support/engine_test_support.h"
#include "testing/graphics/renderer_testing.h"

using namespace pusher_engine;

namespace {

// A fresh cache over a recording device, with an empty batch of kind 0.
struct CacheFixture {
    RecordingDevice device;
    // The log is opened in the current folder first, because the viewport case later reads Log.txt
    // from there. The constructor ends with Clear, so calls made while attaching do not count and
    // each case starts from an empty record.
    CacheFixture() {
        SetLogFolder(".");
        OpenLogFile();
        AttachRecordingDevice(device);
        device.Clear();
    }
    // The force flag and the device pointer live in renderer state that outlasts the fixture. The
    // flag is put back to 0 so that a case that raised it does not make later ones resend, and the
    // pointer is dropped here, before the device member itself is destroyed.
    ~CacheFixture() {
        TestRenderer().stateCache.forceStateResend = 0;
        SetDeviceCalls(nullptr);
        ForgetDeviceScene();
    }
    // A pending quad is what makes a flush visible: with an empty batch a flush would record no
    // DrawPrimitiveUP. REQUIRE ends the case if no room was given, since the checks that follow
    // would then prove nothing.
    void QueueQuad() { REQUIRE(ReserveBatchQuad() != nullptr); }
};

// One row of the table below. The expected value is kept apart from the setter's argument because
// the two can differ: lighting 5 must arrive as 1, z enable 2 as 0 and diffuse source 7 as
// kMcsColor1.
struct RenderStateCase {
    const char* name;
    std::function<int()> set;
    uint32_t state;
    uint32_t value;  // what the device must get
    bool flushes;
};

// Direct3D 9 takes float render states as the 32 bits of the float, not as a converted number. For
// 0.25f that is 0x3E800000, where a plain cast to an integer would give 0. The copy through memcpy
// avoids reading a float through an integer pointer.
uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace

TEST_CASE("a cached render state is sent once; the force flag sends it again; a change flushes the batch first") {
    const RenderStateCase cases[] = {
        {"cull mode 1", [] { return SetCullMode(1); }, d3d::kRsCullMode, d3d::kCullCcw, true},
        {"cull mode 2", [] { return SetCullMode(2); }, d3d::kRsCullMode, d3d::kCullCw, true},
        {"cull mode 0", [] { return SetCullMode(0); }, d3d::kRsCullMode, d3d::kCullNone, true},
        {"lighting", [] { return SetLightingEnable(5); }, d3d::kRsLighting, 1, false},
        {"specular", [] { return SetSpecularEnable(1); }, d3d::kRsSpecularEnable, 1, true},
        {"diffuse source", [] { return SetVertexDiffuseSource(7); }, d3d::kRsDiffuseMaterialSource, d3d::kMcsColor1, true},
        {"specular source", [] { return SetVertexSpecularSource(1); }, d3d::kRsSpecularMaterialSource, d3d::kMcsColor2, true},
        {"shade mode", [] { return SetShadeMode(2); }, d3d::kRsShadeMode, 2, true},
        {"z enable 1", [] { return SetUseZBuffer(1); }, d3d::kRsZEnable, 1, true},
        {"z enable 2 is off", [] { return SetUseZBuffer(2); }, d3d::kRsZEnable, 0, true},
        {"z write", [] { return SetWriteZBuffer(1); }, d3d::kRsZWriteEnable, 1, true},
        {"z function", [] { return SetDepthCompareFunc(4); }, d3d::kRsZFunc, 4, true},
        {"depth bias", [] { return SetDepthBias(3); }, d3d::kRsDepthBias, 3, true},
        {"fog enable", [] { return SetFogEnableState(1); }, d3d::kRsFogEnable, 1, true},
        {"fog mode", [] { return SetFogVertexModeState(3); }, d3d::kRsFogVertexMode, 3, true},
        {"fog colour", [] { return SetFogColorState(0x123456); }, d3d::kRsFogColor, 0x123456, true},
        {"fog density", [] { return SetFogDensityState(0.25f); }, d3d::kRsFogDensity, FloatBits(0.25f), true},
    };
    for (const RenderStateCase& c : cases) {
        CAPTURE(c.name);
        // The fixture is built inside the loop so that every row starts with nothing cached. The
        // three cull rows share one render state, and a cache carried over from the row before
        // would mix their results.
        CacheFixture f;
        f.QueueQuad();
        CHECK(c.set() == 0);
        CHECK(f.device.Count("SetRenderState", c.state, c.value) == 1);
        // A flushing setter draws the pending quad before the state reaches the device.
        int draw = f.device.IndexOf("DrawPrimitiveUP");
        // IndexOf gives the position of the first matching call, or -1 when there is none, so
        // comparing two positions compares the order in which the device was called. The draw has
        // to come first because the queued vertices belong to the old state.
        int state = f.device.IndexOf("SetRenderState", c.state);
        if (c.flushes) {
            CHECK(draw >= 0);
            CHECK(draw < state);
        } else {
            CHECK(draw == -1);
        }

        // Only the record is emptied here; the cached value stays. A new quad is queued so that a
        // needless flush by the unchanged set would show up as a draw.
        f.device.Clear();
        f.QueueQuad();
        CHECK(c.set() == 0);
        CHECK(f.device.Count("SetRenderState", c.state) == 0);
        CHECK(f.device.Count("DrawPrimitiveUP") == 0);  // unchanged: no flush either

        // The value is still the cached one, so only the flag can cause a send. The count of 1
        // belongs to this call alone, as the set before it was just shown to send nothing.
        TestRenderer().stateCache.forceStateResend = 1;
        CHECK(c.set() == 0);
        CHECK(f.device.Count("SetRenderState", c.state, c.value) == 1);
    }
}

// Covers the three ways a setter can end without a sent state: a value out of range, no device,
// and a device call that fails. None of them may leave the cache believing that the device holds
// the new value.
TEST_CASE("render-state setters: refused values and no device") {
    CacheFixture f;
    CHECK(SetCullMode(3) == -1);
    CHECK(SetCullMode(-1) == -1);
    CHECK(f.device.Count("SetRenderState") == 0);

    SetDeviceCalls(nullptr);
    // The Z-buffer setters report the missing device; the others say nothing was to be done.
    CHECK(SetUseZBuffer(1) == -1);
    CHECK(SetWriteZBuffer(1) == -1);
    CHECK(SetDepthCompareFunc(4) == -1);
    CHECK(SetDepthBias(1) == -1);
    CHECK(SetCullMode(1) == 0);
    CHECK(SetLightingEnable(1) == 0);
    // Only the device pointer is put back, so the cache is as the calls without a device left it.
    // Had SetCullMode(1) stored its value then, the next call would find it unchanged and the
    // device would never get it.
    SetDeviceCalls(&f.device);
    // Nothing was cached without the device: the first set with it is sent.
    CHECK(SetCullMode(1) == 0);
    CHECK(f.device.Count("SetRenderState", d3d::kRsCullMode) == 1);

    // A failed device call is reported.
    f.device.failing = "SetRenderState";
    CHECK(SetShadeMode(3) == -1);
}

// Start and end share one setter but are compared one by one. Going from (10, 100) to (10, 200)
// sends only the end, while the force flag sends both although neither changed.
TEST_CASE("fog start and end: each sent when it changes, both again under the force flag") {
    CacheFixture f;
    CHECK(SetFogStartEndState(10.0f, 100.0f) == 0);
    CHECK(f.device.Count("SetRenderState", d3d::kRsFogStart, FloatBits(10.0f)) == 1);
    CHECK(f.device.Count("SetRenderState", d3d::kRsFogEnd, FloatBits(100.0f)) == 1);
    f.device.Clear();
    CHECK(SetFogStartEndState(10.0f, 200.0f) == 0);
    CHECK(f.device.Count("SetRenderState", d3d::kRsFogStart) == 0);
    CHECK(f.device.Count("SetRenderState", d3d::kRsFogEnd, FloatBits(200.0f)) == 1);
    f.device.Clear();
    TestRenderer().stateCache.forceStateResend = 1;
    CHECK(SetFogStartEndState(10.0f, 200.0f) == 0);
    CHECK(f.device.Count("SetRenderState", d3d::kRsFogStart, FloatBits(10.0f)) == 1);
    CHECK(f.device.Count("SetRenderState", d3d::kRsFogEnd, FloatBits(200.0f)) == 1);
    // The fog constant of the shaders follows: (end / span, -1 / span, density, e).
    CHECK(TestRenderer().stateCache.engineVertexConstants[10][0] == doctest::Approx(200.0f / 190.0f));
    // With start 10 and end 200 the span is 190, so the first two parts are about 1.0526 and
    // -0.00526. The first plus distance times the second gives a linear fog factor of 1 at
    // distance 10 and 0 at distance 200.
    CHECK(TestRenderer().stateCache.engineVertexConstants[10][1] == doctest::Approx(-1.0f / 190.0f));
}

TEST_CASE("draw filter mode: the used samplers get mag, min and mip filters; a per-stage filter makes the next mode send again") {
    CacheFixture f;
    // The mode is applied only to the samplers in use: 2 samplers with 3 filters each make the 6
    // calls expected below, and sampler 2 must get none.
    TestRenderer().stateCache.usedSamplers = 2;
    CHECK(SetDrawFilterMode(1) == 0);
    CHECK(f.device.Count("SetSamplerState") == 6);
    for (uint32_t s = 0; s < 2; ++s) {
        CHECK(f.device.Count("SetSamplerState", s, d3d::kSampMagFilter) == 1);
        CHECK(f.device.Count("SetSamplerState", s, d3d::kSampMinFilter) == 1);
        CHECK(f.device.Count("SetSamplerState", s, d3d::kSampMipFilter) == 1);
    }
    CHECK(f.device.Count("SetSamplerState", 2) == 0);
    f.device.Clear();
    CHECK(SetDrawFilterMode(1) == 0);
    CHECK(f.device.calls.empty());

    // Stage 0's magnification filter set by hand...
    CHECK(SetTextureFilter(0, 16, int(d3d::kFilterPoint)) == 0);
    CHECK(f.device.Count("SetSamplerState", 0, d3d::kSampMagFilter) == 1);
    f.device.Clear();
    // ...is put back by the next draw filter mode, even an unchanged one.
    CHECK(SetDrawFilterMode(1) == 0);
    // The mode number is the same as before, so comparing it alone would skip the call. Exactly
    // one call shows that the filters are also compared sampler by sampler, and that the five
    // still in place are not sent again.
    CHECK(f.device.calls.size() == 1);
    CHECK(f.device.Count("SetSamplerState", 0, d3d::kSampMagFilter) == 1);

    // Mode 2 is anisotropic minification with linear mip filtering.
    f.device.Clear();
    CHECK(SetDrawFilterMode(2) == 0);
    // In a recorded SetSamplerState, b is the sampler state and c the value given to it, so each
    // check picks out its own filter and passes over the others.
    for (const DeviceCall& c : f.device.Named("SetSamplerState")) {
        if (c.b == d3d::kSampMinFilter) CHECK(c.c == d3d::kFilterAnisotropic);
        if (c.b == d3d::kSampMipFilter) CHECK(c.c == d3d::kFilterLinear);
    }
    f.device.Clear();
    CHECK(SetDrawFilterMode(3) == -1);
    CHECK(SetDrawFilterMode(-1) == -1);
    CHECK(f.device.calls.empty());
}

TEST_CASE("sampler setters refuse stages below -1 and anisotropy out of the device's range") {
    CacheFixture f;
    // The limit is set by hand so that the edges are known: 17 in the table is the first value
    // refused, and 16 after the loop is the highest one accepted.
    TestRenderer().stateCache.maxAnisotropyLimit = 16;
    struct Case {
        const char* name;
        std::function<int()> call;
        int expected;
    };
    // The setters do not treat odd stages alike. For a texture filter, stage 8 is quietly ignored
    // with 0 and stage -1 is an error; for address U, stage 8 is an error, while -1 means all
    // samplers and so is missing from these rows.
    const Case cases[] = {
        {"filter stage -1", [] { return SetTextureFilter(-1, 16, 1); }, -1},
        {"filter stage -2", [] { return SetTextureFilter(-2, 16, 1); }, -1},
        {"filter stage 8 does nothing", [] { return SetTextureFilter(8, 16, 1); }, 0},
        {"filter which 19", [] { return SetTextureFilter(0, 19, 1); }, -1},
        {"address U stage -2", [] { return SetTextureAddressU(1, -2); }, -1},
        {"address V stage -7", [] { return SetTextureAddressV(1, -7); }, -1},
        {"address U stage 8", [] { return SetTextureAddressU(1, 8); }, -1},
        {"address UV stage -2", [] { return SetTextureAddressModeUV(1, 1, -2); }, -1},
        {"texture transform stage -2", [] { return SetTextureTransform(1, nullptr, -2); }, -1},
        {"anisotropy 0", [] { return SetMaxAnisotropy(0, 0); }, -1},
        {"anisotropy -3", [] { return SetMaxAnisotropy(0, -3); }, -1},
        {"anisotropy above the device's", [] { return SetMaxAnisotropy(0, 17); }, -1},
        {"anisotropy stage -1", [] { return SetMaxAnisotropy(-1, 4); }, -1},
        {"anisotropy stage 8", [] { return SetMaxAnisotropy(8, 4); }, -1},
    };
    // One fixture serves all the rows. That works because no row may send anything, so the record
    // has to stay empty from the first row to the last.
    for (const Case& c : cases) {
        CAPTURE(c.name);
        CHECK(c.call() == c.expected);
        CHECK(f.device.calls.empty());
    }
    CHECK(SetMaxAnisotropy(3, 16) == 0);
    CHECK(f.device.Count("SetSamplerState", 3, d3d::kSampMaxAnisotropy) == 1);
    // After a single stage is set, no one value describes all the stages, and the shared field
    // shows this as -1.
    CHECK(TestRenderer().stateCache.allAnisotropy == -1);
    f.device.Clear();
    // Unlike the setter for one stage, which refuses 0, this one lifts it to 1 and sends it to
    // every stage.
    CHECK(SetMaxAnisotropyAll(0) == 0);  // raised to 1
    CHECK(f.device.Count("SetSamplerState") == kTextureStages);
    for (const DeviceCall& c : f.device.Named("SetSamplerState")) CHECK(c.c == 1);
}

// Stage -1 is compared sampler by sampler. After all eight hold 1 and sampler 5 is changed to 2,
// asking for 1 everywhere sends one call, for sampler 5.
TEST_CASE("address modes: stage -1 sets all eight samplers and is skipped when all hold the value") {
    CacheFixture f;
    CHECK(SetTextureAddressU(1, -1) == 0);
    CHECK(f.device.Count("SetSamplerState") == 8);
    f.device.Clear();
    CHECK(SetTextureAddressU(1, -1) == 0);
    CHECK(f.device.calls.empty());
    CHECK(SetTextureAddressU(2, 5) == 0);
    CHECK(f.device.Count("SetSamplerState", 5, d3d::kSampAddressU) == 1);
    f.device.Clear();
    // One sampler differs: only it is sent.
    CHECK(SetTextureAddressU(1, -1) == 0);
    CHECK(f.device.calls.size() == 1);
    CHECK(f.device.Count("SetSamplerState", 5, d3d::kSampAddressU) == 1);
    f.device.Clear();
    // All samplers already hold U mode 1, so without the flag the U half would be skipped. With
    // it, 8 samplers times U and V make 16 calls.
    TestRenderer().stateCache.forceStateResend = 1;
    CHECK(SetTextureAddressModeUV(1, 1, -1) == 0);
    CHECK(f.device.Count("SetSamplerState") == 16);
}

TEST_CASE("viewport: compared on position and size; a refused viewport is logged and not cached") {
    CacheFixture f;
    // A scene is opened first because the EndScene check needs one to close.
    BeginDeviceScene();
    CHECK(SetViewportFromRect(0, 0, 640, 480) == 0);
    CHECK(f.device.Count("SetViewport") == 1);
    CHECK(f.device.Count("EndScene") == 1);  // a viewport change ends the open scene
    CHECK(SetViewportFromRect(0, 0, 640, 480) == 0);
    CHECK(f.device.Count("SetViewport") == 1);

    // A failing call is still recorded. The SetViewport count therefore goes from 1 to 2 with the
    // refused call and to 3 with the retry, which is the total checked below.
    f.device.failing = "SetViewport";
    CHECK(SetViewportFromRect(10, 10, 100, 100) == -1);
    f.device.failing.clear();
    CHECK(SetViewportFromRect(10, 10, 100, 100) == 0);  // sent again: the failure was not cached
    CHECK(f.device.Count("SetViewport") == 3);
    CHECK(SetViewportFromRect(0, 0, 640, 480) == 0);
    CHECK(f.device.Count("SetViewport") == 4);
    std::string log = ReadFileText("Log.txt");
    CHECK(log.find("ビューポートのセットに失敗しました ErrorCode 80004005") != std::string::npos);

    // The arguments are left, top, right and bottom, so this rectangle would have a width of 50 -
    // 100 = -50.
    CHECK(SetViewportFromRect(100, 0, 50, 10) == -1);  // right of the left edge only
}

TEST_CASE("texture stages and textures: cached, flushing, forgotten by the stage reset") {
    CacheFixture f;
    f.QueueQuad();
    CHECK(SetStageStateCached(0, d3d::kTssColorOp, 4) == 0);
    CHECK(f.device.IndexOf("DrawPrimitiveUP") >= 0);
    CHECK(f.device.IndexOf("DrawPrimitiveUP") < f.device.IndexOf("SetTextureStageState"));
    CHECK(f.device.Count("SetTextureStageState", 0, d3d::kTssColorOp) == 1);
    CHECK(SetStageStateCached(0, d3d::kTssColorOp, 4) == 0);
    // A null texture counts as a real value: the first set must reach the device even though
    // nothing was bound before, and only the second is skipped.
    CHECK(SetStageTexture(1, nullptr) == 0);
    CHECK(SetStageTexture(1, nullptr) == 0);
    CHECK(f.device.Count("SetTextureStageState") == 1);
    CHECK(f.device.Count("SetTexture") == 1);
    // The reset forgets what was sent without changing the device, so the same two values go out
    // again. The record is not cleared in this case, which is why the totals rise from 1 to 2.
    ResetTextureStageCache();
    CHECK(SetStageStateCached(0, d3d::kTssColorOp, 4) == 0);
    CHECK(SetStageTexture(1, nullptr) == 0);
    CHECK(f.device.Count("SetTextureStageState") == 2);
    CHECK(f.device.Count("SetTexture") == 2);
    CHECK(SetStageStateCached(8, d3d::kTssColorOp, 4) == -1);
    CHECK(SetStageTexture(-1, nullptr) == -1);
}

TEST_CASE("shader constant sets: the user's pending ranges go up on a switch, the engine's set comes back whole") {
    CacheFixture f;
    TestRenderer().stateCache.shadersInUse = 1;
    const float value[4] = {1, 2, 3, 4};
    CHECK(SetEngineVertexConstantF(10, 1, value) == 0);
    CHECK(f.device.Count("SetVertexShaderConstantF", 10, 1) == 1);
    // Registers 255 and 256 are asked for, and 256 is one past the last. The refusal must also
    // come before the data is read, since value holds only one register's four floats.
    CHECK(SetEngineVertexConstantF(255, 2, value) == -1);  // past the 256 registers

    // Each pending entry is a first register and a count, and its slot decides the device call:
    // slot 0 goes up as float vertex constants, slot 5 as boolean pixel constants. Slots without a
    // range send nothing, hence exactly two calls.
    TestRenderer().stateCache.user.pending[0] = {4, 2};
    TestRenderer().stateCache.user.pending[5] = {1, 3};
    f.device.Clear();
    CHECK(SwitchShaderConstantSet(1) == 0);
    CHECK(f.device.calls.size() == 2);
    CHECK(f.device.Count("SetVertexShaderConstantF", 4, 2) == 1);
    CHECK(f.device.Count("SetPixelShaderConstantB", 1, 3) == 1);
    CHECK(SwitchShaderConstantSet(1) == 0);
    CHECK(f.device.calls.size() == 2);
    f.device.Clear();
    // An engine write switches back first: the whole engine set, then the write.
    CHECK(SetEnginePixelConstantF(0, 1, value) == 0);
    CHECK(f.device.Count("SetVertexShaderConstantF", 0, kEngineVertexConstants) == 1);
    CHECK(f.device.Count("SetPixelShaderConstantF", 0, kEnginePixelConstants) == 1);
    CHECK(f.device.Count("SetPixelShaderConstantF", 0, 1) == 1);
    // The 4.0 written to register 10 at the start is still in the engine's copy. That copy must
    // survive the user's turn on the device, as the switch back sends the whole set from it.
    CHECK(TestRenderer().stateCache.engineVertexConstants[10][3] == 4.0f);
}

TEST_CASE("shader index bases from lighting, lights and fog") {
    ShaderIndexInputs in{};
    CHECK(ComputeShaderIndexBases(in).vertex == 0);
    CHECK(ComputeShaderIndexBases(in).pixel == 0);
    in.lighting = 1;
    in.lightEnabled[0] = 1;
    in.lightType[0] = 3;  // directional
    in.lightEnabled[2] = 1;
    in.lightType[2] = 1;  // point
    in.fogMode = 3;
    // The bases are mixed-radix numbers with one digit per light. Light 1 is off and gives 0. The
    // vertex base works out as 7, 59, 239, 956, 3825 and, times 8, 30600.
    ShaderIndexBases b = ComputeShaderIndexBases(in);
    // L 1, A 1, F 3, t = (3, 0, 1); t' = (2, 0, 1)
    CHECK(b.vertex == (((((6 + 1) * 8 + 3) * 4 + 3) * 4 + 0) * 4 + 1) * 8);
    // The pixel side has only three values per light, so directional becomes 2 and point stays 1.
    // The steps are 5, 32, 96, 289 and, times 8, 2312.
    CHECK(b.pixel == ((((1 + 4) * 6 + 2) * 3 + 0) * 3 + 1) * 8);
}

TEST_CASE("device states that replace each other: setting one makes the cache send the other again") {
    // Stand-ins the recording device only passes on.
    auto* declaration = reinterpret_cast<IDirect3DVertexDeclaration9*>(uintptr_t(0x1000));
    // Neither this address nor the declaration's points to an object, so nothing on the way to the
    // recording device may read through them.
    auto* target = reinterpret_cast<IDirect3DSurface9*>(uintptr_t(0x2000));
    const IntRect scissor{0, 0, 64, 32};
    struct Case {
        const char* name;
        std::function<int()> set;      // the state, set twice: sent once
        std::function<int()> replace;  // what replaces it on the device
        const char* call;              // the device call that sends the state
    };
    // In Direct3D 9 an FVF and a vertex declaration take each other's place, and setting a render
    // target resets the scissor rectangle. A cache that missed this would skip a set the device
    // needs. The scissor lambda holds a reference, so the rectangle must outlive the table.
    const Case cases[] = {
        {"an FVF after a vertex declaration", [] { return SetFVFCached(0x142); },
         [declaration] { return SetVertexDeclarationCached(declaration); }, "SetFVF"},
        {"a vertex declaration after an FVF", [declaration] { return SetVertexDeclarationCached(declaration); },
         [] { return SetFVFCached(0x142); }, "SetVertexDeclaration"},
        {"a scissor rectangle after a render target", [&scissor] { return SetScissorRectState(&scissor); },
         [target] { return SetRenderTargetSurface(target, 320, 240); }, "SetScissorRect"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        CacheFixture f;
        CHECK(c.set() == 0);
        CHECK(c.set() == 0);
        CHECK(f.device.Count(c.call) == 1);
        CHECK(c.replace() == 0);
        // Cleared after the replacement, so the count of 1 below can only be the resend. The last
        // set then shows that the value is cached once more.
        f.device.Clear();
        CHECK(c.set() == 0);
        CHECK(f.device.Count(c.call) == 1);
        CHECK(c.set() == 0);
        CHECK(f.device.Count(c.call) == 1);
    }
}
