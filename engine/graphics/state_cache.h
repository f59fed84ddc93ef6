// state_cache.h - the device-state cache: every device state change of the
// engine goes through these setters.
//
// Each setter keeps the last value sent and calls the device only when the new
// value differs (or ForceStateResend is raised, which the device set-up and
// the restore after a lost device use to rebuild the whole state). Setters
// that change how already-batched vertices would be drawn flush the vertex
// batch first; an unchanged value neither calls the device nor flushes.
//
// Results: 0 when nothing was to be done or the device took the value, -1 when
// the device call failed or the arguments are out of range; without a device
// the setters return 0 (the Z-buffer setters -1) and leave the cache alone.
#pragma once

#include <cstdint>

#include "engine/core/math3d.h"
#include "engine/core/numbers.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/api/graphics.h"

namespace pusher_engine {

inline constexpr int kTextureStages = 8;
inline constexpr int kEngineVertexConstants = 256;  // float4 registers kept for the engine's set
inline constexpr int kEnginePixelConstants = 32;

// The user's shader constants: what the user set last and the range still to
// be uploaded when the user's set is switched in.
struct UserShaderConstants {
    float vertexFloat[256][4];
    int32_t vertexInt[16][4];
    int32_t vertexBool[16];
    float pixelFloat[224][4];
    int32_t pixelInt[16][4];
    int32_t pixelBool[16];
    struct Range {
        int32_t first, count;
    } pending[6];  // vertex float, int, bool, pixel float, int, bool
};

inline constexpr int32_t kLightInputMaterial = 1;
inline constexpr int32_t kLightInputView = 2;

struct DeviceStateCache {
    // Values last sent, with a flag for each saying whether it is known: a new
    // device starts with nothing known, so every first set reaches it.
    uint32_t renderState[d3d::kRenderStateCount];
    uint8_t renderStateKnown[d3d::kRenderStateCount];
    uint32_t samplerState[kTextureStages][d3d::kSamplerStateCount];
    uint8_t samplerKnown[kTextureStages][d3d::kSamplerStateCount];
    uint32_t stageState[kTextureStages][d3d::kStageStateCount];
    uint8_t stageKnown[kTextureStages][d3d::kStageStateCount];
    IDirect3DBaseTexture9* texture[kTextureStages];
    uint8_t textureKnown[kTextureStages];
    int32_t stageTexturesResend;  // 1: the blend-state code must send its stage textures again

    int32_t drawFilterMode;      // 0 point, 1 linear, 2 anisotropic, 3 set stage by stage, -1 unknown
    int32_t allAnisotropy;       // last value sent to all stages, -1 after a per-stage change
    int32_t maxAnisotropyLimit;  // the device's maximum anisotropy (at least 1)
    int32_t usedSamplers;        // samplers the current blend state uses (the filter setters reach these)

    int32_t textureTransformUse[kTextureStages];
    Matrix4x4 textureTransform[kTextureStages];
    int32_t textureTransformDirty;  // the next 2D draw switches texture transforms off again

    Matrix4x4 userWorld;   // the world matrix last set by the user
    Matrix4x4 deviceView;  // the view matrix last sent (lights go to the shaders in its space)
    int32_t worldChanged;
    int32_t matrixChanged;

    DeviceViewport viewport;
    int32_t viewportKnown;
    IntRect scissor;
    int32_t scissorKnown;

    uint32_t fvf;                          // 0: not known (none sent yet, or a declaration replaced it)
    IDirect3DVertexBuffer9* streamSource;  // stream 0 and its stride, when streamKnown
    uint32_t streamStride;
    int32_t streamKnown;  // 1: streamSource and streamStride are on the device
    IDirect3DIndexBuffer9* indices;
    int32_t indicesKnown;
    IDirect3DVertexShader9* vertexShader;
    IDirect3DPixelShader9* pixelShader;
    IDirect3DVertexDeclaration9* declaration;  // null: not known (an FVF replaced it)
    IDirect3DSurface9* renderTarget;

    DeviceMaterial material;
    int32_t materialKnown;

    // Shader constants: the engine's set is kept in memory so that switching
    // back from the user's set restores it.
    int32_t shadersInUse;  // programmable shaders on this device
    float engineVertexConstants[kEngineVertexConstants][4];
    float enginePixelConstants[kEnginePixelConstants][4];
    UserShaderConstants user;
    int32_t loadedConstantSet;  // 0 engine, 1 user

    // Shader-pack index bases for model drawing, and what they are computed from.
    int32_t shaderVertexIndexBase;
    int32_t shaderPixelIndexBase;
    int32_t lightType[3];  // D3DLIGHTTYPE of lights 1 to 3 (the light code fills these)
    int32_t lightEnabled[3];
    int32_t userFogEnable;  // the user's fog switch, re-sent by RefreshFogEnable
    // What the light constants are computed from changed since they were last
    // sent (kLightInput bits); the light code sends them again before a draw.
    int32_t lightInputsChanged;

    int32_t forceStateResend;  // 1: every setter sends even an unchanged value
};


// Forgets every value (a new device) and sets the defaults of the fields that
// are not device state. Nothing is sent.
void InvalidateDeviceStateCache();
// Forgets the texture-stage records and textures only.
void ResetTextureStageCache();

// ---------------------------------------------------------------- generic cached setters
int SetRenderStateCached(uint32_t state, uint32_t value, bool flush);
int SetSamplerStateCached(int sampler, uint32_t type, uint32_t value);  // no flush
int SetStageStateCached(int stage, uint32_t type, uint32_t value);      // flushes
int SetStageTexture(int stage, IDirect3DBaseTexture9* texture);         // flushes
int SetFVFCached(uint32_t fvf);
// Stream 0 and the index buffer of DrawIndexedPrimitive; sent only when they change.
int SetStreamSourceCached(IDirect3DVertexBuffer9* buffer, uint32_t stride);
int SetIndicesCached(IDirect3DIndexBuffer9* buffer);
// The device no longer holds what was last sent (a draw from user memory unsets both).
void ForgetStreamSource();
// Unsets stream 0 and the indices on the device when they hold either buffer (about to be released).
void UnbindDeviceBuffers(const void* vertexBuffer, const void* indexBuffer);

// ---------------------------------------------------------------- render states
int SetLightingEnable(int flag);
int SetVertexDiffuseSource(int flag);  // non-zero: colour 1, else the material
int SetUseZBuffer(int flag);           // only exactly 1 turns it on
int SetWriteZBuffer(int flag);
int SetDepthCompareFunc(int function);
int SetDepthBias(int bias);
int SetFogEnableState(int flag);
int SetFogVertexModeState(int mode);
int SetFogColorState(uint32_t color);
int SetFogStartEndState(float start, float end);
int SetFogDensityState(float density);
int RefreshFogEnable();

// ---------------------------------------------------------------- samplers
int SetDrawFilterMode(int mode);              // 0 point, 1 linear, 2 anisotropic to the used samplers; -1 otherwise
int SetMaxAnisotropyAll(int value);           // raised to at least 1
int SetTextureAddressU(int mode, int stage);  // stage -1: all eight samplers
int SetTextureAddressV(int mode, int stage);

// ---------------------------------------------------------------- texture stages and transforms
int ResetTexCoordIndex();
int SetTextureTransform(int use, const Matrix4x4* matrix, int stage);  // stage -1: stages 0 to 3
int SetWorldTransformDirect(const Matrix4x4* matrix);
int SetViewTransform(const Matrix4x4* matrix);
int SetProjectionTransform(const Matrix4x4* matrix);
int SetViewportRect(const DeviceViewport* viewport);
int SetViewportFromRect(int x1, int y1, int x2, int y2);
int SetScissorRectState(const IntRect* rect);
int SetRenderTargetSurface(IDirect3DSurface9* surface, int width, int height);

// ---------------------------------------------------------------- material and shader constants
int SetDeviceMaterial(const DeviceMaterial* material);
int SwitchShaderConstantSet(int set);
int SetEngineVertexConstantF(int first, int count, const float* data);
int SetEnginePixelConstantF(int first, int count, const float* data);
// The engine's constants as a draw is about to use them: stored, and sent only
// while the engine's set is loaded; neither switches sets nor draws waiting draws.
int PutEngineVertexConstantF(int first, int count, const float* data);
int PutEnginePixelConstantF(int first, int count, const float* data);
int SetVertexShaderCached(IDirect3DVertexShader9* shader);
int SetPixelShaderCached(IDirect3DPixelShader9* shader);
int SetVertexDeclarationCached(IDirect3DVertexDeclaration9* declaration);

// Shader-pack index bases (model drawing adds its own offsets).
struct ShaderIndexInputs {
    int lighting;      // lighting on
    int lightType[3];  // D3DLIGHTTYPE of lights 1 to 3
    int lightEnabled[3];
    int fogMode;  // the fog mode when fog is on, else 0
};
struct ShaderIndexBases {
    int32_t vertex, pixel;
};
ShaderIndexBases ComputeShaderIndexBases(const ShaderIndexInputs& in);
void RecomputeShaderIndexBases();

}  // namespace pusher_engine
