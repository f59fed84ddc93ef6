// device_calls.h - the one door through which the portable graphics code
// reaches the Direct3D 9 device.
//
// Everything portable (the state cache, the vertex batch, the scene bracket,
// graphics' textures, the mask screen, shader objects and model buffers) calls
// the device only through DeviceCalls. On Windows the implementation forwards
// to IDirect3DDevice9 (engine/graphics/win/d3d_device_calls.cpp); tests put a
// counting or recording implementation in front of it, or in place of it. A
// null current device means there is no device: the software path, graphics
// not started, or a platform without one; callers then answer as without
// textures or capabilities.
#pragma once

#include <cstdint>

#include "engine/core/math3d.h"
#include "engine/core/numbers.h"

// Device objects the portable code only passes along.
struct IDirect3DBaseTexture9;
struct IDirect3DSurface9;
struct IDirect3DVertexShader9;
struct IDirect3DPixelShader9;
struct IDirect3DVertexDeclaration9;
struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;

namespace pusher_engine {

struct BASEIMAGE;
struct GraphDrawInfo;

// The layout of D3DVIEWPORT9.
struct DeviceViewport {
    uint32_t x, y, width, height;
    float minZ, maxZ;
};

// The layout of D3DMATERIAL9: diffuse, ambient, specular, emissive (r, g, b, a), power.
struct DeviceMaterial {
    float diffuse[4], ambient[4], specular[4], emissive[4];
    float power;
};

// The layout of D3DLIGHT9.
struct DeviceLight {
    uint32_t type;  // 1 point, 2 spot, 3 directional
    float diffuse[4], specular[4], ambient[4];
    Vec3 position, direction;
    float range, falloff;
    float attenuation0, attenuation1, attenuation2;
    float theta, phi;
};
static_assert(sizeof(DeviceLight) == 104, "a device light is 104 bytes");

// Every method returns the device's result code: 0 (or another non-negative
// value) on success, negative on failure.
class DeviceCalls {
public:
    virtual ~DeviceCalls() = default;
    virtual int32_t SetRenderState(uint32_t state, uint32_t value) = 0;
    virtual int32_t SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) = 0;
    virtual int32_t SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) = 0;
    virtual int32_t SetTexture(uint32_t stage, IDirect3DBaseTexture9* texture) = 0;
    virtual int32_t SetTransform(uint32_t type, const Matrix4x4* matrix) = 0;
    virtual int32_t SetViewport(const DeviceViewport* viewport) = 0;
    virtual int32_t SetScissorRect(const IntRect* rect) = 0;
    virtual int32_t SetMaterial(const DeviceMaterial* material) = 0;
    virtual int32_t SetFVF(uint32_t fvf) = 0;
    virtual int32_t DrawPrimitiveUP(uint32_t type, uint32_t primitiveCount, const void* vertices, uint32_t stride) = 0;
    // 16-bit indices into vertices 0 .. vertexCount - 1.
    virtual int32_t DrawIndexedPrimitiveUP(uint32_t type, uint32_t vertexCount, uint32_t primitiveCount,
                                           const uint16_t* indices, const void* vertices, uint32_t stride) = 0;
    // Stream 0 and the 16-bit index buffer for DrawIndexedPrimitive. The device
    // forgets both after a draw from user memory.
    virtual int32_t SetStreamSource(IDirect3DVertexBuffer9* buffer, uint32_t stride) = 0;
    virtual int32_t SetIndices(IDirect3DIndexBuffer9* buffer) = 0;
    virtual int32_t DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertexCount,
                                         uint32_t firstIndex, uint32_t primitiveCount) = 0;
    virtual int32_t SetRenderTarget(IDirect3DSurface9* surface) = 0;
    virtual int32_t SetVertexShader(IDirect3DVertexShader9* shader) = 0;
    virtual int32_t SetPixelShader(IDirect3DPixelShader9* shader) = 0;
    virtual int32_t SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
    virtual int32_t SetVertexShaderConstantF(uint32_t first, const float* data, uint32_t count) = 0;
    virtual int32_t SetVertexShaderConstantI(uint32_t first, const int32_t* data, uint32_t count) = 0;
    virtual int32_t SetVertexShaderConstantB(uint32_t first, const int32_t* data, uint32_t count) = 0;
    virtual int32_t SetPixelShaderConstantF(uint32_t first, const float* data, uint32_t count) = 0;
    virtual int32_t SetPixelShaderConstantI(uint32_t first, const int32_t* data, uint32_t count) = 0;
    virtual int32_t SetPixelShaderConstantB(uint32_t first, const int32_t* data, uint32_t count) = 0;
    virtual int32_t BeginScene() = 0;
    virtual int32_t EndScene() = 0;
    virtual int32_t SetLight(uint32_t index, const DeviceLight* light) = 0;
    virtual int32_t LightEnable(uint32_t index, int32_t enable) = 0;
    // The device's own present of the whole back buffer (the lost-device test).
    virtual int32_t Present() = 0;

    // ------------------------------------------------------------ what the device can do
    virtual int32_t MaxTextureSize() = 0;                       // the side no texture may pass
    virtual int32_t HasTextureFormat(int32_t formatIndex) = 0;  // 1 when the format table has one at that index
    virtual int32_t SquareTexturesOnly() = 0;                   // 1 when textures must be square
    virtual int32_t HasSubtractBlend() = 0;                     // 1 when the blend operation can subtract

    // ------------------------------------------------------------ the textures of a graphic's storage
    // Every tile's texture not made yet (render targets cleared to black). 0 / -1.
    virtual int32_t CreateGraphTextures(GraphDrawInfo* info) = 0;
    // The rectangle `source` of the image (and alpha image) into the tiles it
    // overlaps, at (storageX, storageY) of the storage. 0 / -1.
    virtual int32_t TransferImageToTextures(GraphDrawInfo* info, const IntRect& source, int32_t storageX,
                                            int32_t storageY, BASEIMAGE* image, BASEIMAGE* alphaImage,
                                            int32_t alphaFromRed, int32_t useTransColor) = 0;
    // Every tile of a render-target storage filled with 0xAARRGGBB. 0 / -1.
    virtual int32_t FillGraphTextures(GraphDrawInfo* info, uint32_t argb) = 0;
    // The surface's (0, 0, width, height) into the storage's first tile,
    // converted by the device. 0 / -1.
    virtual int32_t CopySurfaceToGraph(GraphDrawInfo* info, IDirect3DSurface9* surface, int32_t width,
                                       int32_t height) = 0;

    // ------------------------------------------------------------ the mask screen
    // Its two textures of textureWidth x textureHeight (the mask bytes as
    // alpha, cleared over the screen's size, and the screen the draws go
    // into), each made once. Ends the process when one cannot be made. 0 / -1.
    virtual int32_t BuildMaskTextures(int32_t textureWidth, int32_t textureHeight, int32_t screenWidth,
                                      int32_t screenHeight) = 0;
    virtual void ReleaseMaskTextures() = 0;
    // Draws go into the mask screen while `inEffect`, else into the draw target again.
    virtual int32_t RedirectToMaskScreen(int32_t inEffect) = 0;
    // Before a draw: the draw target's rectangle copied into the mask screen.
    virtual int32_t PrepareMaskRect(const IntRect& rect) = 0;
    // After it: the pixels of the rectangle that the mask lets through (mask
    // byte 0, or not 0 with `reverse`) copied back to the draw target.
    virtual int32_t ApplyMaskRect(const IntRect& rect, int32_t reverse) = 0;

    // ------------------------------------------------------------ buffers of model drawing
    // IDirect3DVertexBuffer9 / IDirect3DIndexBuffer9 with the device's usage,
    // vertex format or index format and pool numbers; null on failure.
    virtual void* CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t fvf, uint32_t pool) = 0;
    virtual void* CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool) = 0;
    // The whole buffer locked with the given D3DLOCK flags: its bytes, or null.
    virtual void* LockVertexBuffer(void* buffer, uint32_t flags) = 0;
    virtual void* LockIndexBuffer(void* buffer, uint32_t flags) = 0;
    virtual int32_t UnlockVertexBuffer(void* buffer) = 0;  // 0 / -1
    virtual int32_t UnlockIndexBuffer(void* buffer) = 0;
    virtual void ReleaseBuffer(void* buffer) = 0;  // either kind

    // ------------------------------------------------------------ shader objects
    // A shader object from its byte code (the pack's and the user's); null on failure.
    virtual IDirect3DVertexShader9* CreateVertexShader(const void* byteCode) = 0;
    virtual IDirect3DPixelShader9* CreatePixelShader(const void* byteCode) = 0;
    virtual void ReleaseVertexShader(IDirect3DVertexShader9* shader) = 0;
    virtual void ReleasePixelShader(IDirect3DPixelShader9* shader) = 0;
    // The device's declaration `index` of the shader pack's vertex layouts
    // (shader_declarations.h); null out of range or when it was not made.
    virtual IDirect3DVertexDeclaration9* ShaderVertexDeclaration(int32_t index) = 0;

    // ------------------------------------------------------------ surfaces
    // An off-screen surface of a D3DFORMAT (a FOURCC too) in the default pool:
    // it goes with the device. Null when the device cannot make it.
    virtual IDirect3DSurface9* CreateOffscreenSurface(uint32_t width, uint32_t height, uint32_t format) = 0;
};

DeviceCalls* GetDeviceCalls();             // null while there is no device
void SetDeviceCalls(DeviceCalls* device);  // the device code installs and removes itself; tests wrap it

// The capabilities of the current device; 0 without one.
int DeviceMaxTextureSize();
int DeviceHasTextureFormat(int formatIndex);
int DeviceSquareTexturesOnly();
int DeviceHasSubtractBlend();

// ---------------------------------------------------------------- scene bracket
// A scene is open from the first device draw of a frame to the presentation.
// Neither call flushes the vertex batch.
int BeginDeviceScene();  // BeginScene when a device exists and no scene is open; 0
int EndDeviceScene();    // EndScene when a scene is open; 0
int IsDeviceSceneOpen();
// Per-scene counters zeroed by BeginDeviceScene; the batch counts into them.
struct SceneCounters {
    int32_t drawCalls;   // DrawPrimitiveUP, DrawIndexedPrimitiveUP and DrawIndexedPrimitive calls
    int32_t primitives;  // primitives drawn
    int32_t flushes;     // batch flushes that drew something
};
SceneCounters& GetSceneCounters();
// Forgets the open scene without calling the device (the device is gone).
void ForgetDeviceScene();

}  // namespace pusher_engine
