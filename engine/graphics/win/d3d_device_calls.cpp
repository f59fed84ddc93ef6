// d3d_device_calls.cpp - DeviceCalls over IDirect3DDevice9, and the check that
// the portable code's Direct3D numbers are the platform's.
#include "engine/graphics/renderer.h"
#include "engine/graphics/win/d3d_objects.h"
#include "engine/graphics/graphics_internal.h"

#include <cstddef>

#include "engine/api/graphics.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/state_cache.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Draw calls handed to the device since the process started: what a frame costs under a
// translation layer that pays per call (GetDrawCallCount).
uint64_t g_deviceDrawCalls = 0;

static_assert(d3d::kRsZEnable == D3DRS_ZENABLE && d3d::kRsShadeMode == D3DRS_SHADEMODE &&
                  d3d::kRsZWriteEnable == D3DRS_ZWRITEENABLE && d3d::kRsAlphaTestEnable == D3DRS_ALPHATESTENABLE &&
                  d3d::kRsSrcBlend == D3DRS_SRCBLEND && d3d::kRsDestBlend == D3DRS_DESTBLEND &&
                  d3d::kRsCullMode == D3DRS_CULLMODE && d3d::kRsZFunc == D3DRS_ZFUNC && d3d::kRsAlphaRef == D3DRS_ALPHAREF &&
                  d3d::kRsAlphaFunc == D3DRS_ALPHAFUNC && d3d::kRsDitherEnable == D3DRS_DITHERENABLE &&
                  d3d::kRsAlphaBlendEnable == D3DRS_ALPHABLENDENABLE && d3d::kRsFogEnable == D3DRS_FOGENABLE &&
                  d3d::kRsSpecularEnable == D3DRS_SPECULARENABLE && d3d::kRsFogColor == D3DRS_FOGCOLOR &&
                  d3d::kRsFogStart == D3DRS_FOGSTART && d3d::kRsFogEnd == D3DRS_FOGEND &&
                  d3d::kRsFogDensity == D3DRS_FOGDENSITY && d3d::kRsTextureFactor == D3DRS_TEXTUREFACTOR &&
                  d3d::kRsLighting == D3DRS_LIGHTING && d3d::kRsAmbient == D3DRS_AMBIENT &&
                  d3d::kRsFogVertexMode == D3DRS_FOGVERTEXMODE &&
                  d3d::kRsDiffuseMaterialSource == D3DRS_DIFFUSEMATERIALSOURCE &&
                  d3d::kRsSpecularMaterialSource == D3DRS_SPECULARMATERIALSOURCE &&
                  d3d::kRsAmbientMaterialSource == D3DRS_AMBIENTMATERIALSOURCE && d3d::kRsBlendOp == D3DRS_BLENDOP &&
                  d3d::kRsScissorTestEnable == D3DRS_SCISSORTESTENABLE && d3d::kRsDepthBias == D3DRS_DEPTHBIAS &&
                  d3d::kRenderStateCount > D3DRS_BLENDOPALPHA,
              "render states");
static_assert(d3d::kSampAddressU == D3DSAMP_ADDRESSU && d3d::kSampAddressV == D3DSAMP_ADDRESSV &&
                  d3d::kSampMagFilter == D3DSAMP_MAGFILTER && d3d::kSampMinFilter == D3DSAMP_MINFILTER &&
                  d3d::kSampMipFilter == D3DSAMP_MIPFILTER && d3d::kSampMaxAnisotropy == D3DSAMP_MAXANISOTROPY &&
                  d3d::kSamplerStateCount > D3DSAMP_DMAPOFFSET,
              "sampler states");
static_assert(d3d::kTssColorOp == D3DTSS_COLOROP && d3d::kTssColorArg1 == D3DTSS_COLORARG1 &&
                  d3d::kTssColorArg2 == D3DTSS_COLORARG2 && d3d::kTssAlphaOp == D3DTSS_ALPHAOP &&
                  d3d::kTssAlphaArg1 == D3DTSS_ALPHAARG1 && d3d::kTssAlphaArg2 == D3DTSS_ALPHAARG2 &&
                  d3d::kTssTexCoordIndex == D3DTSS_TEXCOORDINDEX &&
                  d3d::kTssTextureTransformFlags == D3DTSS_TEXTURETRANSFORMFLAGS &&
                  d3d::kStageStateCount > D3DTSS_CONSTANT,
              "texture stage states");
static_assert(d3d::kTsView == D3DTS_VIEW && d3d::kTsProjection == D3DTS_PROJECTION &&
                  d3d::kTsTexture0 == D3DTS_TEXTURE0 && d3d::kTsWorld == D3DTS_WORLDMATRIX(0),
              "transforms");
static_assert(d3d::kCullNone == D3DCULL_NONE && d3d::kCullCw == D3DCULL_CW && d3d::kCullCcw == D3DCULL_CCW &&
                  d3d::kShadeFlat == D3DSHADE_FLAT && d3d::kMcsMaterial == D3DMCS_MATERIAL &&
                  d3d::kMcsColor1 == D3DMCS_COLOR1 && d3d::kMcsColor2 == D3DMCS_COLOR2 &&
                  d3d::kFilterNone == D3DTEXF_NONE && d3d::kFilterPoint == D3DTEXF_POINT &&
                  d3d::kFilterLinear == D3DTEXF_LINEAR && d3d::kFilterAnisotropic == D3DTEXF_ANISOTROPIC &&
                  d3d::kAddressClamp == D3DTADDRESS_CLAMP && d3d::kTtffCount3 == D3DTTFF_COUNT3 &&
                  d3d::kCmpLessEqual == D3DCMP_LESSEQUAL,
              "state values");
static_assert(d3d::kPtPointList == D3DPT_POINTLIST && d3d::kPtLineList == D3DPT_LINELIST &&
                  d3d::kPtLineStrip == D3DPT_LINESTRIP && d3d::kPtTriangleList == D3DPT_TRIANGLELIST &&
                  d3d::kPtTriangleStrip == D3DPT_TRIANGLESTRIP && d3d::kPtTriangleFan == D3DPT_TRIANGLEFAN,
              "primitive types");
static_assert(d3d::kFvfXyz == D3DFVF_XYZ && d3d::kFvfXyzRhw == D3DFVF_XYZRHW && d3d::kFvfDiffuse == D3DFVF_DIFFUSE &&
                  d3d::kFvfSpecular == D3DFVF_SPECULAR && d3d::kFvfTex1 == D3DFVF_TEX1 && d3d::kFvfTex2 == D3DFVF_TEX2,
              "vertex format bits");
static_assert(d3d::kFmtA8R8G8B8 == D3DFMT_A8R8G8B8 && d3d::kFmtX8R8G8B8 == D3DFMT_X8R8G8B8 &&
                  d3d::kFmtR5G6B5 == D3DFMT_R5G6B5 && d3d::kFmtX1R5G5B5 == D3DFMT_X1R5G5B5 &&
                  d3d::kFmtA1R5G5B5 == D3DFMT_A1R5G5B5 && d3d::kFmtA4R4G4B4 == D3DFMT_A4R4G4B4 &&
                  d3d::kFmtD32 == D3DFMT_D32 && d3d::kFmtD24X8 == D3DFMT_D24X8 && d3d::kFmtD16 == D3DFMT_D16 &&
                  d3d::kFmtDxt1 == D3DFMT_DXT1 && d3d::kFmtDxt2 == D3DFMT_DXT2 && d3d::kFmtDxt3 == D3DFMT_DXT3 &&
                  d3d::kFmtDxt4 == D3DFMT_DXT4 && d3d::kFmtDxt5 == D3DFMT_DXT5 && d3d::kFmtIndex16 == D3DFMT_INDEX16 &&
                  d3d::kUsageWriteOnly == D3DUSAGE_WRITEONLY && d3d::kUsageDynamic == D3DUSAGE_DYNAMIC &&
                  d3d::kPoolDefault == D3DPOOL_DEFAULT && d3d::kPoolManaged == D3DPOOL_MANAGED &&
                  d3d::kLockDiscard == D3DLOCK_DISCARD,
              "formats");
static_assert(sizeof(DeviceViewport) == sizeof(D3DVIEWPORT9) && sizeof(DeviceMaterial) == sizeof(D3DMATERIAL9) &&
                  sizeof(Matrix4x4) == sizeof(D3DMATRIX) && sizeof(IntRect) == sizeof(RECT) &&
                  sizeof(DeviceLight) == sizeof(D3DLIGHT9) && offsetof(D3DLIGHT9, Range) == offsetof(DeviceLight, range),
              "the device's records");

class D3DDeviceCalls final : public DeviceCalls {
public:
    IDirect3DDevice9* d = nullptr;

    int32_t SetRenderState(uint32_t state, uint32_t value) override {
        return d->SetRenderState(D3DRENDERSTATETYPE(state), value);
    }
    int32_t SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) override {
        return d->SetSamplerState(sampler, D3DSAMPLERSTATETYPE(type), value);
    }
    int32_t SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override {
        return d->SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), value);
    }
    int32_t SetTexture(uint32_t stage, IDirect3DBaseTexture9* texture) override { return d->SetTexture(stage, texture); }
    int32_t SetTransform(uint32_t type, const Matrix4x4* matrix) override {
        return d->SetTransform(D3DTRANSFORMSTATETYPE(type), reinterpret_cast<const D3DMATRIX*>(matrix));
    }
    int32_t SetViewport(const DeviceViewport* viewport) override {
        return d->SetViewport(reinterpret_cast<const D3DVIEWPORT9*>(viewport));
    }
    int32_t SetScissorRect(const IntRect* rect) override { return d->SetScissorRect(reinterpret_cast<const RECT*>(rect)); }
    int32_t SetMaterial(const DeviceMaterial* material) override {
        return d->SetMaterial(reinterpret_cast<const D3DMATERIAL9*>(material));
    }
    int32_t SetFVF(uint32_t fvf) override { return d->SetFVF(fvf); }
    // A draw from user memory leaves stream 0 and the indices unset on the device.
    int32_t DrawPrimitiveUP(uint32_t type, uint32_t count, const void* vertices, uint32_t stride) override {
        ForgetStreamSource();
        ++g_deviceDrawCalls;
        return d->DrawPrimitiveUP(D3DPRIMITIVETYPE(type), count, vertices, stride);
    }
    int32_t DrawIndexedPrimitiveUP(uint32_t type, uint32_t vertexCount, uint32_t primitiveCount,
                                   const uint16_t* indices, const void* vertices, uint32_t stride) override {
        ForgetStreamSource();
        ++g_deviceDrawCalls;
        return d->DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE(type), 0, vertexCount, primitiveCount, indices,
                                         D3DFMT_INDEX16, vertices, stride);
    }
    int32_t SetStreamSource(IDirect3DVertexBuffer9* buffer, uint32_t stride) override {
        return d->SetStreamSource(0, buffer, 0, stride);
    }
    int32_t SetIndices(IDirect3DIndexBuffer9* buffer) override { return d->SetIndices(buffer); }
    int32_t DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertexCount,
                                 uint32_t firstIndex, uint32_t primitiveCount) override {
        ++g_deviceDrawCalls;
        return d->DrawIndexedPrimitive(D3DPRIMITIVETYPE(type), baseVertex, minIndex, vertexCount, firstIndex,
                                       primitiveCount);
    }
    int32_t SetRenderTarget(IDirect3DSurface9* surface) override { return d->SetRenderTarget(0, surface); }
    int32_t SetVertexShader(IDirect3DVertexShader9* shader) override { return d->SetVertexShader(shader); }
    int32_t SetPixelShader(IDirect3DPixelShader9* shader) override { return d->SetPixelShader(shader); }
    int32_t SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override {
        return d->SetVertexDeclaration(declaration);
    }
    int32_t SetVertexShaderConstantF(uint32_t first, const float* data, uint32_t count) override {
        return d->SetVertexShaderConstantF(first, data, count);
    }
    int32_t SetVertexShaderConstantI(uint32_t first, const int32_t* data, uint32_t count) override {
        return d->SetVertexShaderConstantI(first, reinterpret_cast<const int*>(data), count);
    }
    int32_t SetVertexShaderConstantB(uint32_t first, const int32_t* data, uint32_t count) override {
        return d->SetVertexShaderConstantB(first, reinterpret_cast<const BOOL*>(data), count);
    }
    int32_t SetPixelShaderConstantF(uint32_t first, const float* data, uint32_t count) override {
        return d->SetPixelShaderConstantF(first, data, count);
    }
    int32_t SetPixelShaderConstantI(uint32_t first, const int32_t* data, uint32_t count) override {
        return d->SetPixelShaderConstantI(first, reinterpret_cast<const int*>(data), count);
    }
    int32_t SetPixelShaderConstantB(uint32_t first, const int32_t* data, uint32_t count) override {
        return d->SetPixelShaderConstantB(first, reinterpret_cast<const BOOL*>(data), count);
    }
    int32_t BeginScene() override { return d->BeginScene(); }
    int32_t EndScene() override { return d->EndScene(); }
    int32_t SetLight(uint32_t index, const DeviceLight* light) override {
        return d->SetLight(index, reinterpret_cast<const D3DLIGHT9*>(light));
    }
    int32_t LightEnable(uint32_t index, int32_t enable) override { return d->LightEnable(index, enable); }
    int32_t Present() override { return d->Present(nullptr, nullptr, nullptr, nullptr); }

    int32_t MaxTextureSize() override { return g_renderer.d3d.maxTextureSize; }
    int32_t HasTextureFormat(int32_t formatIndex) override {
        return formatIndex >= 0 && formatIndex < kTextureFormatSlots && g_renderer.d3d.formats.format[formatIndex] != 0 ? 1 : 0;
    }
    int32_t SquareTexturesOnly() override { return (g_renderer.d3d.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) ? 1 : 0; }
    int32_t HasSubtractBlend() override { return g_renderer.d3d.blendOpUsable ? 1 : 0; }

    int32_t CreateGraphTextures(GraphDrawInfo* info) override { return CreateTileTextures(info); }
    int32_t TransferImageToTextures(GraphDrawInfo* info, const IntRect& source, int32_t storageX, int32_t storageY,
                                    BASEIMAGE* image, BASEIMAGE* alphaImage, int32_t alphaFromRed,
                                    int32_t useTransColor) override {
        return TransferImageToTiles(info, source, storageX, storageY, image, alphaImage, alphaFromRed, useTransColor);
    }
    int32_t FillGraphTextures(GraphDrawInfo* info, uint32_t argb) override { return FillTileTextures(info, argb); }
    int32_t CopySurfaceToGraph(GraphDrawInfo* info, IDirect3DSurface9* surface, int32_t width,
                               int32_t height) override {
        return CopySurfaceToFirstTile(info, surface, width, height);
    }

    int32_t BuildMaskTextures(int32_t textureWidth, int32_t textureHeight, int32_t screenWidth,
                              int32_t screenHeight) override {
        return MaskDeviceBuild(textureWidth, textureHeight, screenWidth, screenHeight);
    }
    void ReleaseMaskTextures() override { MaskDeviceRelease(); }
    int32_t RedirectToMaskScreen(int32_t inEffect) override { return MaskDeviceRedirect(inEffect); }
    int32_t PrepareMaskRect(const IntRect& rect) override { return MaskDevicePrepare(rect); }
    int32_t ApplyMaskRect(const IntRect& rect, int32_t reverse) override { return MaskDeviceApply(rect, reverse); }

    void* CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t fvf, uint32_t pool) override {
        IDirect3DVertexBuffer9* buffer = nullptr;
        return SUCCEEDED(d->CreateVertexBuffer(size, usage, fvf, D3DPOOL(pool), &buffer, nullptr)) ? buffer : nullptr;
    }
    void* CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool) override {
        IDirect3DIndexBuffer9* buffer = nullptr;
        return SUCCEEDED(d->CreateIndexBuffer(size, usage, D3DFORMAT(format), D3DPOOL(pool), &buffer, nullptr))
                   ? buffer
                   : nullptr;
    }
    void* LockVertexBuffer(void* buffer, uint32_t flags) override {
        void* bytes = nullptr;
        return SUCCEEDED(static_cast<IDirect3DVertexBuffer9*>(buffer)->Lock(0, 0, &bytes, flags)) ? bytes : nullptr;
    }
    void* LockIndexBuffer(void* buffer, uint32_t flags) override {
        void* bytes = nullptr;
        return SUCCEEDED(static_cast<IDirect3DIndexBuffer9*>(buffer)->Lock(0, 0, &bytes, flags)) ? bytes : nullptr;
    }
    int32_t UnlockVertexBuffer(void* buffer) override {
        return SUCCEEDED(static_cast<IDirect3DVertexBuffer9*>(buffer)->Unlock()) ? 0 : -1;
    }
    int32_t UnlockIndexBuffer(void* buffer) override {
        return SUCCEEDED(static_cast<IDirect3DIndexBuffer9*>(buffer)->Unlock()) ? 0 : -1;
    }
    void ReleaseBuffer(void* buffer) override {
        static_cast<IUnknown*>(static_cast<IDirect3DResource9*>(buffer))->Release();
    }

    IDirect3DVertexShader9* CreateVertexShader(const void* byteCode) override {
        IDirect3DVertexShader9* shader = nullptr;
        return SUCCEEDED(d->CreateVertexShader(static_cast<const DWORD*>(byteCode), &shader)) ? shader : nullptr;
    }
    IDirect3DPixelShader9* CreatePixelShader(const void* byteCode) override {
        IDirect3DPixelShader9* shader = nullptr;
        return SUCCEEDED(d->CreatePixelShader(static_cast<const DWORD*>(byteCode), &shader)) ? shader : nullptr;
    }
    void ReleaseVertexShader(IDirect3DVertexShader9* shader) override { shader->Release(); }
    void ReleasePixelShader(IDirect3DPixelShader9* shader) override { shader->Release(); }
    IDirect3DVertexDeclaration9* ShaderVertexDeclaration(int32_t index) override {
        return DeviceShaderDeclaration(index);
    }

    IDirect3DSurface9* CreateOffscreenSurface(uint32_t width, uint32_t height, uint32_t format) override {
        IDirect3DSurface9* surface = nullptr;
        return SUCCEEDED(d->CreateOffscreenPlainSurface(width, height, D3DFORMAT(format), D3DPOOL_DEFAULT, &surface,
                                                        nullptr))
                   ? surface
                   : nullptr;
    }
};

static_assert(sizeof(BOOL) == sizeof(int32_t) && sizeof(int) == sizeof(int32_t), "shader constant words");

D3DDeviceCalls g_calls;

}  // namespace

void InstallDeviceCalls(IDirect3DDevice9* device) {
    g_calls.d = device;
    SetDeviceCalls(device ? &g_calls : nullptr);
}

}  // namespace pusher_engine

uint64_t GetDrawCallCount() { return g_deviceDrawCalls; }
