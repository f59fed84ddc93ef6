// state_cache.cpp - cached device-state setters.
#include "engine/graphics/state_cache.h"
#include "engine/graphics/renderer.h"

#include <cstring>

#include "engine/core/log.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Keeps a copy of the Direct3D 9 device state in g_renderer.stateCache and passes on a change only
// when it differs from that copy or a resend is forced. A typical setter checks its arguments,
// compares, calls DrawPendingDraws so that waiting draws still use the old state, updates the
// cache and then calls the device. Transforms are sent without a comparison. Matrices, fog and
// material are also written to shader constants, of which an engine set and a user set share the
// registers, and lighting and fog changes recompute the shader index bases.
DeviceCalls* Device() { return GetDeviceCalls(); }

// While this flag is set, equal values are sent again as well, which brings a device back in line
// with the cache.
bool Forced() { return g_renderer.stateCache.forceStateResend != 0; }

// Folds an HRESULT into the engine's convention: negative codes are failures and become -1,
// success codes, including nonzero ones, become 0.
int Result(int32_t hr) { return hr < 0 ? -1 : 0; }

// Direct3D takes float render states as a 32-bit word with the same bits, so 1.0f goes out as
// 0x3F800000. Copying through memcpy avoids the undefined behaviour of a pointer cast.
uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const Matrix4x4 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

bool ValidStage(int stage) { return stage >= 0 && stage < kTextureStages; }

// Fog constant of the shaders: vertex register 10.
void RebuildFogConstant() {
    float start = BitsFloat(g_renderer.stateCache.renderState[d3d::kRsFogStart]);
    float end = BitsFloat(g_renderer.stateCache.renderState[d3d::kRsFogEnd]);
    float density = BitsFloat(g_renderer.stateCache.renderState[d3d::kRsFogDensity]);
    float span = end - start;
    // The first two values give linear fog as end / span - distance / span. With start 10 and end
    // 50 they are 1.25 and -0.025, so the factor is 1 at distance 10 and 0 at 50. An equal start
    // and end would divide by zero, hence the zeros. Density and e serve the exponential modes.
    float constant[4] = {span != 0 ? end / span : 0.0f, span != 0 ? -1.0f / span : 0.0f, density, 2.7182817f};
    SetEngineVertexConstantF(10, 1, constant);
}

// Sends one render state by the common rule; `changed` tells whether it was sent.
int SendRenderState(uint32_t state, uint32_t value, bool flush, bool* changed) {
    if (changed) *changed = false;
    DeviceStateCache& c = g_renderer.stateCache;
    if (c.renderStateKnown[state] && c.renderState[state] == value && !Forced()) return 0;
    // Every change draws waiting mesh draws first; those that change how batched 2D vertices draw, the batch too.
    DrawPendingDraws(flush);
    // The value is recorded before the device call and stays recorded if that call fails; the
    // failure shows only in the result.
    c.renderState[state] = value;
    c.renderStateKnown[state] = 1;
    if (changed) *changed = true;
    return Result(Device()->SetRenderState(state, value));
}

// Stage -1 means all stages. A bad stage is refused even without a device.
int SetAddress(uint32_t type, int mode, int stage) {
    if (stage < -1 || stage >= kTextureStages) return -1;
    if (!Device()) return 0;
    if (stage >= 0) return SetSamplerStateCached(stage, type, uint32_t(mode));
    DeviceStateCache& c = g_renderer.stateCache;
    // When every stage already holds the mode, the call ends here; one unknown or different stage
    // is enough to go on to the loop below.
    bool all = !Forced();
    for (int s = 0; s < kTextureStages && all; ++s)
        all = c.samplerKnown[s][type] && c.samplerState[s][type] == uint32_t(mode);
    if (all) return 0;
    int result = 0;
    // A failing stage doesn't stop the others; it only turns the result into -1.
    for (int s = 0; s < kTextureStages; ++s)
        if (SetSamplerStateCached(s, type, uint32_t(mode)) != 0) result = -1;
    return result;
}

}  // namespace

// ---------------------------------------------------------------- reset

void InvalidateDeviceStateCache() {
    std::memset(&g_renderer.stateCache, 0, sizeof g_renderer.stateCache);
    DeviceStateCache& c = g_renderer.stateCache;
    // Zero is a real filter mode, so -1 stands for none set. The same mark works for
    // allAnisotropy, whose real values start at 1.
    c.drawFilterMode = -1;
    c.allAnisotropy = -1;
    c.maxAnisotropyLimit = 16;
    c.usedSamplers = kTextureStages;
    // The matrices can't stay zeroed: a zero matrix would collapse all coordinates, while identity
    // leaves them unchanged.
    c.userWorld = kIdentity;
    c.deviceView = kIdentity;
    for (Matrix4x4& m : c.textureTransform) m = kIdentity;
}

// Forgets stage states and textures but leaves sampler states known, since those live in separate
// arrays. The device itself isn't touched.
void ResetTextureStageCache() {
    DeviceStateCache& c = g_renderer.stateCache;
    std::memset(c.stageState, 0, sizeof c.stageState);
    std::memset(c.stageKnown, 0, sizeof c.stageKnown);
    std::memset(c.texture, 0, sizeof c.texture);
    std::memset(c.textureKnown, 0, sizeof c.textureKnown);
    c.stageTexturesResend = 1;
}

// ---------------------------------------------------------------- generic setters

int SetRenderStateCached(uint32_t state, uint32_t value, bool flush) {
    if (state >= d3d::kRenderStateCount) return -1;
    // Without a device the call counts as success and nothing is cached, so the value isn't
    // remembered for a device made later.
    if (!Device()) return 0;
    return SendRenderState(state, value, flush, nullptr);
}

int SetSamplerStateCached(int sampler, uint32_t type, uint32_t value) {
    if (!ValidStage(sampler) || type >= d3d::kSamplerStateCount) return -1;
    if (!Device()) return 0;
    DeviceStateCache& c = g_renderer.stateCache;
    if (c.samplerKnown[sampler][type] && c.samplerState[sampler][type] == value && !Forced()) return 0;
    // False draws the waiting mesh draws but leaves the 2D batch alone. A caller whose change must
    // not reach batched 2D vertices has to draw the batch itself beforehand, as SetDrawFilterMode
    // does.
    DrawPendingDraws(false);
    c.samplerState[sampler][type] = value;
    c.samplerKnown[sampler][type] = 1;
    return Result(Device()->SetSamplerState(uint32_t(sampler), type, value));
}

int SetStageStateCached(int stage, uint32_t type, uint32_t value) {
    if (!ValidStage(stage) || type >= d3d::kStageStateCount) return -1;
    if (!Device()) return 0;
    DeviceStateCache& c = g_renderer.stateCache;
    if (c.stageKnown[stage][type] && c.stageState[stage][type] == value && !Forced()) return 0;
    DrawPendingDraws(true);
    c.stageState[stage][type] = value;
    c.stageKnown[stage][type] = 1;
    return Result(Device()->SetTextureStageState(uint32_t(stage), type, value));
}

int SetStageTexture(int stage, IDirect3DBaseTexture9* texture) {
    if (!ValidStage(stage)) return -1;
    if (!Device()) return 0;
    DeviceStateCache& c = g_renderer.stateCache;
    // The known flag is needed because null is a valid texture to set: a cleared cache holds null
    // too, and without the flag a first request for null would be skipped.
    if (c.textureKnown[stage] && c.texture[stage] == texture && !Forced()) return 0;
    DrawPendingDraws(true);
    c.texture[stage] = texture;
    c.textureKnown[stage] = 1;
    return Result(Device()->SetTexture(uint32_t(stage), texture));
}

int SetFVFCached(uint32_t fvf) {
    if (!Device()) return 0;
    // An FVF of 0 never counts as already set, since 0 is also what SetVertexDeclarationCached
    // leaves behind when a declaration has replaced the FVF.
    if (g_renderer.stateCache.fvf == fvf && fvf != 0 && !Forced()) return 0;
    DrawPendingDraws(false);
    g_renderer.stateCache.fvf = fvf;
    // The device makes a declaration of its own from an FVF: the one last set is gone.
    g_renderer.stateCache.declaration = nullptr;
    return Result(Device()->SetFVF(fvf));
}

int SetStreamSourceCached(IDirect3DVertexBuffer9* buffer, uint32_t stride) {
    if (!Device()) return 0;
    DeviceStateCache& c = g_renderer.stateCache;
    // Buffer and stride belong together: the same buffer with another stride must be sent again,
    // or the device would step through the vertices wrongly.
    if (c.streamKnown && c.streamSource == buffer && c.streamStride == stride && !Forced()) return 0;
    DrawPendingDraws(false);
    c.streamKnown = 1;
    c.streamSource = buffer;
    c.streamStride = stride;
    return Result(Device()->SetStreamSource(buffer, stride));
}

int SetIndicesCached(IDirect3DIndexBuffer9* buffer) {
    if (!Device()) return 0;
    DeviceStateCache& c = g_renderer.stateCache;
    if (c.indicesKnown && c.indices == buffer && !Forced()) return 0;
    DrawPendingDraws(false);
    c.indicesKnown = 1;
    c.indices = buffer;
    return Result(Device()->SetIndices(buffer));
}

// Drops the cache's knowledge without a device call, so the next stream and index setters send
// even if they are given the same buffers. The old stride may stay, because it is not compared
// while streamKnown is 0.
void ForgetStreamSource() {
    DeviceStateCache& c = g_renderer.stateCache;
    c.streamKnown = c.indicesKnown = 0;
    c.streamSource = nullptr;
    c.indices = nullptr;
}

// To be called before the buffers are released. A buffer that is still bound is replaced by null,
// so neither the device nor the cache keeps a pointer to it; other bindings stay. A null argument
// skips that kind.
void UnbindDeviceBuffers(const void* vertexBuffer, const void* indexBuffer) {
    // Waiting draws read their owner's memory copies, which go with the buffers.
    DrawPendingDraws(false);
    DeviceStateCache& c = g_renderer.stateCache;
    if (!Device()) return;
    if (vertexBuffer && c.streamKnown && c.streamSource == vertexBuffer) SetStreamSourceCached(nullptr, 0);
    if (indexBuffer && c.indicesKnown && c.indices == indexBuffer) SetIndicesCached(nullptr);
}

// ---------------------------------------------------------------- render states

int SetLightingEnable(int flag) {
    if (!Device()) return 0;
    bool changed = false;
    int result = SendRenderState(d3d::kRsLighting, flag ? 1 : 0, false, &changed);
    // Lighting is one of the inputs of the shader index bases, so a real change must be followed
    // by a new computation. An unchanged value leaves them valid.
    if (changed) RecomputeShaderIndexBases();
    return result;
}

}  // namespace pusher_engine

int SetSpecularEnable(int flag) { return SetRenderStateCached(d3d::kRsSpecularEnable, flag ? 1 : 0, true); }

namespace pusher_engine {

// Chooses where fixed-function lighting takes the diffuse colour from: the vertex's first colour
// when flag is nonzero, the material otherwise.
int SetVertexDiffuseSource(int flag) {
    return SetRenderStateCached(d3d::kRsDiffuseMaterialSource, flag ? d3d::kMcsColor1 : d3d::kMcsMaterial, true);
}

}  // namespace pusher_engine

int SetVertexSpecularSource(int flag) {
    return SetRenderStateCached(d3d::kRsSpecularMaterialSource, flag ? d3d::kMcsColor2 : d3d::kMcsMaterial, true);
}

int SetShadeMode(int mode) { return SetRenderStateCached(d3d::kRsShadeMode, uint32_t(mode), true); }

// Mode 0 culls nothing, 1 culls counter-clockwise triangles and 2 clockwise ones. The range test
// protects the table lookup.
int SetCullMode(int mode) {
    static const uint32_t kCull[3] = {d3d::kCullNone, d3d::kCullCcw, d3d::kCullCw};
    if (mode < 0 || mode > 2) return -1;
    return SetRenderStateCached(d3d::kRsCullMode, kCull[mode], true);
}

namespace pusher_engine {

// Only the value 1 switches the depth test on; any other value, 2 for instance, switches it off.
// Unlike SetRenderStateCached, a missing device is reported as -1.
int SetUseZBuffer(int flag) {
    if (!Device()) return -1;
    return SetRenderStateCached(d3d::kRsZEnable, flag == 1 ? 1 : 0, true);
}

// The flag goes to the device as it is, without being reduced to 0 or 1.
int SetWriteZBuffer(int flag) {
    if (!Device()) return -1;
    return SetRenderStateCached(d3d::kRsZWriteEnable, uint32_t(flag), true);
}

int SetDepthCompareFunc(int function) {
    if (!Device()) return -1;
    return SetRenderStateCached(d3d::kRsZFunc, uint32_t(function), true);
}

int SetDepthBias(int bias) {
    if (!Device()) return -1;
    return SetRenderStateCached(d3d::kRsDepthBias, uint32_t(bias), true);
}

int SetFogEnableState(int flag) {
    if (!Device()) return 0;
    bool changed = false;
    int result = SendRenderState(d3d::kRsFogEnable, flag ? 1 : 0, true, &changed);
    if (changed) RecomputeShaderIndexBases();
    return result;
}

// The mode reaches the shaders in two ways: as boolean constants and through the index bases. Both
// follow only when the render state was really sent.
int SetFogVertexModeState(int mode) {
    if (!Device()) return 0;
    bool changed = false;
    int result = SendRenderState(d3d::kRsFogVertexMode, uint32_t(mode), true, &changed);
    if (!changed) return result;
    if (g_renderer.stateCache.shadersInUse) {
        // One flag each for linear (3), exponential (1) and squared exponential (2) fog, and a
        // fourth for fog of any kind. Mode 2 gives 0, 0, 1, 1.
        int32_t flags[4] = {mode == 3, mode == 1, mode == 2, mode != 0};
        // The engine's constant set has to be on the device before its flags are written.
        SwitchShaderConstantSet(0);
        Device()->SetVertexShaderConstantB(0, flags, 4);
    }
    RecomputeShaderIndexBases();
    return result;
}

int SetFogColorState(uint32_t color) { return SetRenderStateCached(d3d::kRsFogColor, color, true); }

// Start and end are sent as separate states, and each change rebuilds the constant from the cache.
// If both change, the first rebuild combines the new start with the old end and the second one
// corrects it.
int SetFogStartEndState(float start, float end) {
    if (!Device()) return 0;
    int result = 0;
    bool changed = false;
    if (SendRenderState(d3d::kRsFogStart, FloatBits(start), true, &changed) != 0) result = -1;
    if (changed) RebuildFogConstant();
    if (SendRenderState(d3d::kRsFogEnd, FloatBits(end), true, &changed) != 0) result = -1;
    if (changed) RebuildFogConstant();
    return result;
}

int SetFogDensityState(float density) {
    if (!Device()) return 0;
    DeviceStateCache& c = g_renderer.stateCache;
    uint32_t bits = FloatBits(density);
    if (c.renderStateKnown[d3d::kRsFogDensity] && c.renderState[d3d::kRsFogDensity] == bits && !Forced()) return 0;
    DrawPendingDraws(true);
    c.renderState[d3d::kRsFogDensity] = bits;
    c.renderStateKnown[d3d::kRsFogDensity] = 1;
    // RebuildFogConstant reads the density from the cache, so the new bits must be stored before
    // this call.
    RebuildFogConstant();
    return Result(Device()->SetRenderState(d3d::kRsFogDensity, bits));
}

// Brings the device's fog switch back to the user's setting, for use after something else has
// changed it. A known and equal value ends the call before the forced resend is considered.
int RefreshFogEnable() {
    if (!Device()) return 0;
    DeviceStateCache& c = g_renderer.stateCache;
    uint32_t wanted = c.userFogEnable ? 1 : 0;
    if (c.renderStateKnown[d3d::kRsFogEnable] && c.renderState[d3d::kRsFogEnable] == wanted) return 0;
    return SetFogEnableState(c.userFogEnable);
}

// ---------------------------------------------------------------- samplers

int SetDrawFilterMode(int mode) {
    // Columns are magnification, minification and mip filter. Modes 0 and 1 use no mip levels;
    // mode 2 adds anisotropic minification and blends between mip levels.
    static const uint32_t kFilters[3][3] = {
        {d3d::kFilterPoint, d3d::kFilterPoint, d3d::kFilterNone},
        {d3d::kFilterLinear, d3d::kFilterLinear, d3d::kFilterNone},
        {d3d::kFilterLinear, d3d::kFilterAnisotropic, d3d::kFilterLinear},
    };
    if (mode < 0 || mode > 2) return -1;
    if (!Device()) return 0;
    DeviceStateCache& c = g_renderer.stateCache;
    if (c.drawFilterMode == mode && !Forced()) return 0;
    // The batch must be drawn here, because the sampler setter called below passes false and would
    // leave batched 2D vertices to be drawn with the new filters.
    DrawPendingDraws(true);
    int result = 0;
    // Covers the samplers in use, with kTextureStages as the upper bound that keeps s inside the
    // arrays.
    for (int s = 0; s < c.usedSamplers && s < kTextureStages; ++s) {
        if (SetSamplerStateCached(s, d3d::kSampMagFilter, kFilters[mode][0]) != 0) result = -1;
        if (SetSamplerStateCached(s, d3d::kSampMinFilter, kFilters[mode][1]) != 0) result = -1;
        if (SetSamplerStateCached(s, d3d::kSampMipFilter, kFilters[mode][2]) != 0) result = -1;
    }
    c.drawFilterMode = mode;
    return result;
}

// Values below 1 are raised to 1, the lowest level Direct3D accepts. The shared value is
// remembered, so a repeated call costs one comparison.
int SetMaxAnisotropyAll(int value) {
    if (value < 1) value = 1;
    if (!Device()) return 0;
    DeviceStateCache& c = g_renderer.stateCache;
    if (c.allAnisotropy == value && !Forced()) return 0;
    DrawPendingDraws(true);
    int result = 0;
    for (int s = 0; s < c.usedSamplers && s < kTextureStages; ++s)
        if (SetSamplerStateCached(s, d3d::kSampMaxAnisotropy, uint32_t(value)) != 0) result = -1;
    c.allAnisotropy = value;
    return result;
}

}  // namespace pusher_engine

int SetTextureFilter(int stage, int which, int value) {
    // The codes 16, 17 and 18 pick the magnification, minification and mip filter, so 17 becomes
    // index 1. Other codes give -1, while a stage past the last one is ignored with 0.
    if (stage < 0 || which < 16 || which > 18) return -1;
    if (stage >= kTextureStages || !Device()) return 0;
    static const uint32_t kType[3] = {d3d::kSampMagFilter, d3d::kSampMinFilter, d3d::kSampMipFilter};
    // 3 matches none of the modes 0 to 2, so the next SetDrawFilterMode goes through all samplers
    // again instead of trusting a mode this single change may have broken.
    g_renderer.stateCache.drawFilterMode = 3;
    DeviceStateCache& c = g_renderer.stateCache;
    uint32_t type = kType[which - 16];
    if (c.samplerKnown[stage][type] && c.samplerState[stage][type] == uint32_t(value)) return 0;
    DrawPendingDraws(false);
    c.samplerState[stage][type] = uint32_t(value);
    c.samplerKnown[stage][type] = 1;
    return Result(Device()->SetSamplerState(uint32_t(stage), type, uint32_t(value)));
}

int SetMaxAnisotropy(int stage, int value) {
    if (!ValidStage(stage) || value < 1 || value > g_renderer.stateCache.maxAnisotropyLimit) return -1;
    if (!Device()) return 0;
    // One stage may now differ from the shared value, so that value is forgotten and the next
    // SetMaxAnisotropyAll visits every used sampler again.
    g_renderer.stateCache.allAnisotropy = -1;
    return SetSamplerStateCached(stage, d3d::kSampMaxAnisotropy, uint32_t(value));
}

namespace pusher_engine {

int SetTextureAddressU(int mode, int stage) { return SetAddress(d3d::kSampAddressU, mode, stage); }

int SetTextureAddressV(int mode, int stage) { return SetAddress(d3d::kSampAddressV, mode, stage); }

}  // namespace pusher_engine

// Both calls are made before the results are looked at, so a failure in U doesn't keep V from
// being set.
int SetTextureAddressModeUV(int modeU, int modeV, int stage) {
    int u = SetTextureAddressU(modeU, stage);
    int v = SetTextureAddressV(modeV, stage);
    return u != 0 || v != 0 ? -1 : 0;
}

namespace pusher_engine {

// ---------------------------------------------------------------- stages and transforms

int ResetTexCoordIndex() {
    int result = 0;
    for (int s = 0; s < kTextureStages; ++s)
        if (SetStageStateCached(s, d3d::kTssTexCoordIndex, uint32_t(s)) != 0) result = -1;
    return result;
}

// Only use == 1 switches a transform on. A null matrix means identity, and the setting is stored
// even without a device.
int SetTextureTransform(int use, const Matrix4x4* matrix, int stage) {
    if (stage < -1) return -1;
    if (stage >= kTextureStages) return 0;
    const Matrix4x4& m = matrix ? *matrix : kIdentity;
    DeviceStateCache& c = g_renderer.stateCache;
    DeviceCalls* device = Device();
    if (stage == -1) {
        DrawPendingDraws(true);
        int result = 0;
        // Stage -1 covers the first four stages here, not all kTextureStages as in SetAddress.
        for (int s = 0; s < 4; ++s) {
            c.textureTransformUse[s] = use == 1;
            c.textureTransform[s] = m;
            if (!device) continue;
            if (SetStageStateCached(s, d3d::kTssTextureTransformFlags, use == 1 ? d3d::kTtffCount3 : d3d::kTtffDisable))
                result = -1;
            if (use == 1 && device->SetTransform(d3d::kTsTexture0 + uint32_t(s), &m) < 0) result = -1;
        }
        return result;
    }
    // A stage that is already off needs no work for use 0, and the matrix passed along is not
    // stored either.
    if (!c.textureTransformUse[stage] && use == 0) return 0;
    DrawPendingDraws(true);
    int result = 0;
    // Has to be worked out before the next line overwrites the old setting. It saves setting the
    // flags again when only the matrix changes.
    bool switchingOn = use == 1 && !c.textureTransformUse[stage];
    c.textureTransformUse[stage] = use == 1;
    c.textureTransform[stage] = m;
    if (!device) return 0;
    if (use != 1) {
        result = SetStageStateCached(stage, d3d::kTssTextureTransformFlags, d3d::kTtffDisable);
    } else {
        if (switchingOn && SetStageStateCached(stage, d3d::kTssTextureTransformFlags, d3d::kTtffCount3) != 0) result = -1;
        if (device->SetTransform(d3d::kTsTexture0 + uint32_t(stage), &m) < 0) result = -1;
    }
    return result;
}

}  // namespace pusher_engine

int SetTextureTransformMatrix(int use, const Matrix4x4* matrix, int stage) {
    int result = SetTextureTransform(use, matrix, stage);
    // The mark is set after any call that returns 0, including one that changed nothing or named a
    // stage past the last one.
    if (result == 0) g_renderer.stateCache.textureTransformDirty = 1;
    return result;
}

namespace pusher_engine {

// Sends the matrix without comparing it and leaves the cache's change marks alone, in contrast to
// SetWorldMatrix.
int SetWorldTransformDirect(const Matrix4x4* matrix) {
    if (!Device()) return 0;
    DrawPendingDraws(false);
    return Result(Device()->SetTransform(d3d::kTsWorld, matrix));
}

}  // namespace pusher_engine

int SetWorldMatrix(const Matrix4x4* matrix) {
    if (!Device()) return 0;
    DrawPendingDraws(false);
    // The device is about to hold exactly this matrix, so pending world and matrix changes are
    // treated as done.
    g_renderer.stateCache.worldChanged = 0;
    g_renderer.stateCache.matrixChanged = 0;
    return Result(Device()->SetTransform(d3d::kTsWorld, matrix));
}

namespace pusher_engine {

int SetViewTransform(const Matrix4x4* matrix) {
    if (!Device()) return 0;
    DrawPendingDraws(false);
    int result = Result(Device()->SetTransform(d3d::kTsView, matrix));
    // The matrix is read here and must not be null when there is a device.
    g_renderer.stateCache.deviceView = *matrix;
    Matrix4x4 transposed;
    // Direct3D matrices multiply row vectors, so each result component is a dot product with a
    // column. Transposing puts one column into each of registers 6 to 9, where a shader can use it
    // directly.
    TransposeMatrix4x4(&transposed, matrix);
    SetEngineVertexConstantF(6, 4, &transposed.m[0][0]);
    // Marks the light data as depending on an outdated view; the light constants are not
    // recomputed here.
    g_renderer.stateCache.lightInputsChanged |= kLightInputView;
    return result;
}

int SetProjectionTransform(const Matrix4x4* matrix) {
    if (!Device()) return 0;
    DrawPendingDraws(false);
    int result = Result(Device()->SetTransform(d3d::kTsProjection, matrix));
    Matrix4x4 transposed;
    TransposeMatrix4x4(&transposed, matrix);
    // The projection takes registers 2 to 5, directly below the view matrix.
    SetEngineVertexConstantF(2, 4, &transposed.m[0][0]);
    return result;
}

int SetViewportRect(const DeviceViewport* viewport) {
    if (!Device()) return 0;
    DeviceStateCache& c = g_renderer.stateCache;
    const DeviceViewport& v = *viewport;
    if (c.viewportKnown && c.viewport.x == v.x && c.viewport.y == v.y && c.viewport.width == v.width &&
        c.viewport.height == v.height && !Forced())
        return 0;
    DrawPendingDraws(true);
    // The open scene is ended before the viewport changes, after the waiting draws have gone out
    // with the old one.
    EndDeviceScene();
    int32_t hr = Device()->SetViewport(&v);
    if (hr < 0) {
        LogPrintf("ビューポートのセットに失敗しました ErrorCode %x", unsigned(hr));
        return -1;
    }
    // Recorded only after the device accepted it, so a refused viewport is tried again on the next
    // call.
    c.viewport = v;
    c.viewportKnown = 1;
    return 0;
}

int SetViewportFromRect(int x1, int y1, int x2, int y2) {
    // The right and bottom edges are exclusive: (10, 20) to (110, 70) gives 100 x 50. An empty
    // rectangle passes, a reversed or negative one doesn't.
    if (x2 < x1 || y2 < y1 || x1 < 0 || y1 < 0) return -1;
    DeviceViewport v{uint32_t(x1), uint32_t(y1), uint32_t(x2 - x1), uint32_t(y2 - y1), 0.0f, 1.0f};
    return SetViewportRect(&v);
}

int SetScissorRectState(const IntRect* rect) {
    if (!Device()) return 0;
    DeviceStateCache& c = g_renderer.stateCache;
    const IntRect& r = *rect;
    if (c.scissorKnown && c.scissor.left == r.left && c.scissor.top == r.top && c.scissor.right == r.right &&
        c.scissor.bottom == r.bottom && !Forced())
        return 0;
    DrawPendingDraws(true);
    EndDeviceScene();
    c.scissor = r;
    c.scissorKnown = 1;
    return Result(Device()->SetScissorRect(&r));
}

// The width and height must be those of the surface, as they become the new viewport.
int SetRenderTargetSurface(IDirect3DSurface9* surface, int width, int height) {
    if (!Device()) return -1;
    DeviceStateCache& c = g_renderer.stateCache;
    if (c.renderTarget == surface && !Forced()) return 0;
    DrawPendingDraws(true);
    int32_t hr = Device()->SetRenderTarget(surface);
    if (hr < 0) return -1;
    // Stored only after success. The result may still be -1 when the viewport that follows fails,
    // and the target then stays recorded.
    c.renderTarget = surface;
    // A new render target resets the device's viewport and scissor rectangle:
    // neither cached value holds any more.
    DeviceViewport whole{0, 0, uint32_t(width), uint32_t(height), 0.0f, 1.0f};
    // Without this, a viewport equal to the cached one would be skipped by SetViewportRect
    // although the device has changed its own.
    c.viewportKnown = 0;
    c.scissorKnown = 0;
    return SetViewportRect(&whole);
}

// ---------------------------------------------------------------- material and shader constants

int SetDeviceMaterial(const DeviceMaterial* material) {
    if (!Device()) return 0;
    DeviceStateCache& c = g_renderer.stateCache;
    // The comparison is bytewise, so values that are equal as numbers but differ in bits, such as
    // 0.0 and -0.0, count as a change and are sent.
    if (c.materialKnown && std::memcmp(&c.material, material, sizeof *material) == 0 && !Forced()) return 0;
    DrawPendingDraws(true);
    c.material = *material;
    c.materialKnown = 1;
    // Diffuse, specular and power for the shaders.
    float constants[3][4] = {
        {material->diffuse[0], material->diffuse[1], material->diffuse[2], material->diffuse[3]},
        {material->specular[0], material->specular[1], material->specular[2], material->specular[3]},
        {material->power, 0, 0, 0},
    };
    SetEngineVertexConstantF(11, 3, &constants[0][0]);
    // The pixel side packs the same data into two registers, 1 and 2, by putting the power in
    // place of the specular alpha. The vertex side uses three, 11 to 13.
    float pixel[2][4] = {
        {material->diffuse[0], material->diffuse[1], material->diffuse[2], material->diffuse[3]},
        {material->specular[0], material->specular[1], material->specular[2], material->power},
    };
    SetEnginePixelConstantF(1, 2, &pixel[0][0]);
    c.lightInputsChanged |= kLightInputMaterial;
    return Result(Device()->SetMaterial(material));
}

// Engine constants (set 0) and user constants (set 1) share the same registers, so only one set
// can be loaded. Any other set number, a set that is already loaded, or shaders not being in use
// ends the call at once.
int SwitchShaderConstantSet(int set) {
    DeviceStateCache& c = g_renderer.stateCache;
    DeviceCalls* device = Device();
    if (!device || !c.shadersInUse || c.loadedConstantSet == set || (set != 0 && set != 1)) return 0;
    DrawPendingDraws(false);
    c.loadedConstantSet = set;
    if (set == 0) {
        // The whole stored copy is sent, because the user set may have overwritten any of these
        // registers.
        device->SetVertexShaderConstantF(0, &c.engineVertexConstants[0][0], kEngineVertexConstants);
        device->SetPixelShaderConstantF(0, &c.enginePixelConstants[0][0], kEnginePixelConstants);
        return 0;
    }
    UserShaderConstants& u = c.user;
    // Ranges 0 to 2 are the vertex float, integer and boolean constants, 3 to 5 the pixel ones.
    // Each is one contiguous span, and a count of 0 means there is nothing to send.
    auto range = [&](int i) { return u.pending[i]; };
    if (range(0).count) device->SetVertexShaderConstantF(range(0).first, &u.vertexFloat[range(0).first][0], range(0).count);
    if (range(1).count) device->SetVertexShaderConstantI(range(1).first, &u.vertexInt[range(1).first][0], range(1).count);
    if (range(2).count) device->SetVertexShaderConstantB(range(2).first, &u.vertexBool[range(2).first], range(2).count);
    if (range(3).count) device->SetPixelShaderConstantF(range(3).first, &u.pixelFloat[range(3).first][0], range(3).count);
    if (range(4).count) device->SetPixelShaderConstantI(range(4).first, &u.pixelInt[range(4).first][0], range(4).count);
    if (range(5).count) device->SetPixelShaderConstantB(range(5).first, &u.pixelBool[range(5).first], range(5).count);
    return 0;
}

int SetEngineVertexConstantF(int first, int count, const float* data) {
    if (first < 0 || count < 0 || first + count > kEngineVertexConstants) return -1;
    DrawPendingDraws(false);
    DeviceStateCache& c = g_renderer.stateCache;
    // Stored before the device test, so values set without a device or without shaders are kept
    // and go out with a later switch to set 0.
    std::memcpy(&c.engineVertexConstants[first][0], data, sizeof(float) * 4 * size_t(count));
    if (!c.shadersInUse || !Device()) return 0;
    // If the user set was loaded, this switch already sends the new values within the full copy.
    // If the engine set was loaded it does nothing, and the call below is what delivers them.
    SwitchShaderConstantSet(0);
    return Result(Device()->SetVertexShaderConstantF(uint32_t(first), data, uint32_t(count)));
}

int SetEnginePixelConstantF(int first, int count, const float* data) {
    if (first < 0 || count < 0 || first + count > kEnginePixelConstants) return -1;
    DrawPendingDraws(false);
    DeviceStateCache& c = g_renderer.stateCache;
    std::memcpy(&c.enginePixelConstants[first][0], data, sizeof(float) * 4 * size_t(count));
    if (!c.shadersInUse || !Device()) return 0;
    SwitchShaderConstantSet(0);
    return Result(Device()->SetPixelShaderConstantF(uint32_t(first), data, uint32_t(count)));
}

namespace {

// Stored, and sent only while the engine's set is on the device (a switch back
// sends the whole stored set); no flush: the caller is about to draw.
int PutEngineConstantF(bool pixel, int first, int count, const float* data) {
    const int limit = pixel ? kEnginePixelConstants : kEngineVertexConstants;
    if (first < 0 || count < 0 || first + count > limit) return -1;
    DeviceStateCache& c = g_renderer.stateCache;
    float(*store)[4] = pixel ? c.enginePixelConstants : c.engineVertexConstants;
    std::memcpy(&store[first][0], data, sizeof(float) * 4 * size_t(count));
    // With the user set loaded, sending now would overwrite the user's registers; the stored
    // values wait for the next switch to set 0.
    if (!c.shadersInUse || c.loadedConstantSet != 0 || !Device()) return 0;
    return Result(pixel ? Device()->SetPixelShaderConstantF(uint32_t(first), data, uint32_t(count))
                        : Device()->SetVertexShaderConstantF(uint32_t(first), data, uint32_t(count)));
}

}  // namespace

int PutEngineVertexConstantF(int first, int count, const float* data) {
    return PutEngineConstantF(false, first, count, data);
}

int PutEnginePixelConstantF(int first, int count, const float* data) { return PutEngineConstantF(true, first, count, data); }

int SetVertexShaderCached(IDirect3DVertexShader9* shader) {
    if (!Device()) return 0;
    // There is no known flag here: a null entry means that no shader is set, so code that clears
    // it has to unset the shader on the device too, as ResetDevice2DState does.
    if (g_renderer.stateCache.vertexShader == shader && !Forced()) return 0;
    DrawPendingDraws(true);
    g_renderer.stateCache.vertexShader = shader;
    return Result(Device()->SetVertexShader(shader));
}

int SetPixelShaderCached(IDirect3DPixelShader9* shader) {
    if (!Device()) return 0;
    if (g_renderer.stateCache.pixelShader == shader && !Forced()) return 0;
    DrawPendingDraws(true);
    g_renderer.stateCache.pixelShader = shader;
    return Result(Device()->SetPixelShader(shader));
}

int SetVertexDeclarationCached(IDirect3DVertexDeclaration9* declaration) {
    if (!Device()) return 0;
    if (g_renderer.stateCache.declaration == declaration && !Forced()) return 0;
    DrawPendingDraws(true);
    g_renderer.stateCache.declaration = declaration;
    // A declaration replaces the FVF on the device: the next fixed-function draw sends its own again.
    g_renderer.stateCache.fvf = 0;
    return Result(Device()->SetVertexDeclaration(declaration));
}

// ---------------------------------------------------------------- shader index bases

ShaderIndexBases ComputeShaderIndexBases(const ShaderIndexInputs& in) {
    int lighting = in.lighting ? 1 : 0;
    int t[3], tp[3];
    int anyLight = 0;
    for (int i = 0; i < 3; ++i) {
        t[i] = in.lightEnabled[i] ? in.lightType[i] : 0;
        // The pixel side separates only three cases: light off, type 3 and any other type. The
        // vertex side keeps the full type, so types 1 and 2 share a pixel base but not a vertex
        // base.
        tp[i] = !in.lightEnabled[i] ? 0 : in.lightType[i] == 3 ? 2
                                                               : 1;
        anyLight |= in.lightEnabled[i] ? 1 : 0;
    }
    int a = anyLight && lighting ? 1 : 0;
    ShaderIndexBases out;
    // Each factor must exceed the largest digit added after it, or two settings would share a
    // number: fog modes stay below 8 and light types below 4. The final factor 8 leaves eight
    // consecutive numbers for each combination.
    out.vertex = (((((6 * lighting + a) * 8 + in.fogMode) * 4 + t[0]) * 4 + t[1]) * 4 + t[2]) * 8;
    out.pixel = ((((a + 4 * lighting) * 6 + tp[0]) * 3 + tp[1]) * 3 + tp[2]) * 8;
    return out;
}

void RecomputeShaderIndexBases() {
    DeviceStateCache& c = g_renderer.stateCache;
    // Without shaders the stored bases stay as they were, so they have to be recomputed once
    // shaders come into use.
    if (!c.shadersInUse) return;
    ShaderIndexInputs in{};
    in.lighting = c.renderState[d3d::kRsLighting] != 0;
    for (int i = 0; i < 3; ++i) {
        in.lightType[i] = c.lightType[i];
        in.lightEnabled[i] = c.lightEnabled[i];
    }
    // While fog is off its mode is ignored and counts as 0, so changing the mode then has no
    // effect on the bases.
    in.fogMode = c.renderState[d3d::kRsFogEnable] ? int(c.renderState[d3d::kRsFogVertexMode]) : 0;
    ShaderIndexBases bases = ComputeShaderIndexBases(in);
    c.shaderVertexIndexBase = bases.vertex;
    c.shaderPixelIndexBase = bases.pixel;
}

}  // namespace pusher_engine
