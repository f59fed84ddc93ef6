// recording_device.h - a DeviceCalls that records every call, for the graphics tests.
//
// On its own it answers every call with `result` (natively there is no device);
// given a `next` device (the real one under Wine) it forwards each call and
// returns that device's answer, so a test counts what reached the device.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "testing/graphics/renderer_testing.h"

using namespace pusher_engine;

struct DeviceCall {
    std::string name;
    // Their meaning depends on the call. Signed arguments are cast, so -1 is stored as 4294967295.
    uint32_t a = 0, b = 0, c = 0;
    // Copied, so it stays valid after the caller reuses its vertex memory. DrawIndexedPrimitive
    // leaves it empty, because its vertices come from a bound buffer and not from a pointer in the
    // call.
    std::vector<uint8_t> firstVertex;  // the draws: the bytes of the first vertex drawn
    std::vector<uint16_t> indices;     // DrawIndexedPrimitiveUP: its indices (a type, b primitives, c vertices)
};

// Without a next device there are two separate defaults: state calls and draws return `result`,
// which starts as success (0), while object calls follow `makeObjects`, which starts as refusal.
class RecordingDevice final : public DeviceCalls {
public:
    explicit RecordingDevice(DeviceCalls* next = nullptr) : next_(next) {}

    // Oldest first, with states, draws and object calls in one sequence, so positions can be
    // compared across kinds of call.
    std::vector<DeviceCall> calls;
    // Object calls ignore this value; they answer by `makeObjects`.
    int32_t result = 0;   // without a next device
    // One exact name at a time; empty turns it off. Calls that return a pointer answer null
    // instead.
    std::string failing;  // calls of this name answer -1 (0x80004005 on the device's side)

    void Clear() { calls.clear(); }
    int Count(const std::string& name) const {
        int n = 0;
        for (const DeviceCall& c : calls) n += c.name == name;
        return n;
    }
    // The comparison is unsigned, so a negative argument has to be looked up in its wrapped form.
    int Count(const std::string& name, uint32_t a) const {
        int n = 0;
        for (const DeviceCall& c : calls) n += c.name == name && c.a == a;
        return n;
    }
    // Example: Count("SetTexture", 0, 1) gives how often a non-null texture was set on stage 0,
    // since SetTexture stores 1 for non-null as its second number.
    int Count(const std::string& name, uint32_t a, uint32_t b) const {
        int n = 0;
        for (const DeviceCall& c : calls) n += c.name == name && c.a == a && c.b == b;
        return n;
    }
    // Index of the first call of that name (and first argument, when given), or -1.
    int IndexOf(const std::string& name, int64_t a = -1) const {
        // The argument is 64 bits wide so that -1 can mean "not given" while every 32-bit value,
        // 4294967295 included, can still be searched for. When comparing two positions, check for
        // -1 first: a missing call would otherwise seem to come before everything.
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].name == name && (a < 0 || calls[i].a == uint32_t(a))) return int(i);
        return -1;
    }
    // Returns copies, so the result survives Clear and later calls; it is empty when nothing
    // matches.
    std::vector<DeviceCall> Named(const std::string& name) const {
        std::vector<DeviceCall> out;
        for (const DeviceCall& c : calls)
            if (c.name == name) out.push_back(c);
        return out;
    }

    int32_t SetRenderState(uint32_t state, uint32_t value) override {
        return Note("SetRenderState", state, value, 0, [&](DeviceCalls* d) { return d->SetRenderState(state, value); });
    }
    int32_t SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) override {
        return Note("SetSamplerState", sampler, type, value,
                    [&](DeviceCalls* d) { return d->SetSamplerState(sampler, type, value); });
    }
    int32_t SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override {
        return Note("SetTextureStageState", stage, type, value,
                    [&](DeviceCalls* d) { return d->SetTextureStageState(stage, type, value); });
    }
    int32_t SetTexture(uint32_t stage, IDirect3DBaseTexture9* texture) override {
        // The pointer is reduced to set or null; which texture it was cannot be read from the log.
        return Note("SetTexture", stage, texture ? 1 : 0, 0, [&](DeviceCalls* d) { return d->SetTexture(stage, texture); });
    }
    int32_t SetTransform(uint32_t type, const Matrix4x4* matrix) override {
        // The matrix is read here to record 1 for identity and 0 otherwise, so it must not be null
        // even without a next device.
        return Note("SetTransform", type, IsIdentity(matrix) ? 1 : 0, 0,
                    [&](DeviceCalls* d) { return d->SetTransform(type, matrix); });
    }
    int32_t SetViewport(const DeviceViewport* v) override {
        // Viewports that differ only outside x, width and height look the same in the log.
        return Note("SetViewport", v->x, v->width, v->height, [&](DeviceCalls* d) { return d->SetViewport(v); });
    }
    int32_t SetScissorRect(const IntRect* r) override {
        // The top edge is left out, as three numbers are all a record holds.
        return Note("SetScissorRect", uint32_t(r->left), uint32_t(r->right), uint32_t(r->bottom),
                    [&](DeviceCalls* d) { return d->SetScissorRect(r); });
    }
    int32_t SetMaterial(const DeviceMaterial* m) override {
        return Note("SetMaterial", 0, 0, 0, [&](DeviceCalls* d) { return d->SetMaterial(m); });
    }
    int32_t SetFVF(uint32_t fvf) override {
        return Note("SetFVF", fvf, 0, 0, [&](DeviceCalls* d) { return d->SetFVF(fvf); });
    }
    int32_t DrawPrimitiveUP(uint32_t type, uint32_t count, const void* vertices, uint32_t stride) override {
        // Built by hand instead of through Note, because the record also carries vertex bytes. It
        // is stored before Answer runs, so a failing draw is logged too.
        DeviceCall call{"DrawPrimitiveUP", type, count, stride, {}, {}};
        call.firstVertex.resize(stride);
        // Reads one whole vertex whatever `count` is, so `vertices` must point to at least
        // `stride` bytes.
        std::memcpy(call.firstVertex.data(), vertices, stride);
        calls.push_back(call);
        return Answer("DrawPrimitiveUP", [&](DeviceCalls* d) { return d->DrawPrimitiveUP(type, count, vertices, stride); });
    }
    int32_t DrawIndexedPrimitiveUP(uint32_t type, uint32_t vertexCount, uint32_t primitiveCount,
                                   const uint16_t* indices, const void* vertices, uint32_t stride) override {
        // The counts swap places here: the primitive count goes into b and the vertex count into
        // c, the reverse of the parameter order.
        DeviceCall call{"DrawIndexedPrimitiveUP", type, primitiveCount, vertexCount, {}, {}};
        // Primitives plus two is the index count of a triangle strip or fan: 2 triangles take 4
        // indices.
        call.indices.assign(indices, indices + primitiveCount + 2);
        call.firstVertex.resize(stride);
        // The first vertex drawn is the one the first index names, not the start of the array:
        // with indices[0] = 4 and a stride of 24 the copy starts at byte 96.
        std::memcpy(call.firstVertex.data(), static_cast<const uint8_t*>(vertices) + size_t(indices[0]) * stride,
                    stride);
        calls.push_back(call);
        return Answer("DrawIndexedPrimitiveUP", [&](DeviceCalls* d) {
            return d->DrawIndexedPrimitiveUP(type, vertexCount, primitiveCount, indices, vertices, stride);
        });
    }
    // SetStreamSource and SetIndices record whether a buffer was given and the stride.
    int32_t SetStreamSource(IDirect3DVertexBuffer9* buffer, uint32_t stride) override {
        return Note("SetStreamSource", buffer ? 1 : 0, stride, 0,
                    [&](DeviceCalls* d) { return d->SetStreamSource(buffer, stride); });
    }
    int32_t SetIndices(IDirect3DIndexBuffer9* buffer) override {
        return Note("SetIndices", buffer ? 1 : 0, 0, 0, [&](DeviceCalls* d) { return d->SetIndices(buffer); });
    }
    // DrawIndexedPrimitive records the base vertex, the first index and the primitive count.
    int32_t DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertexCount,
                                 uint32_t firstIndex, uint32_t primitiveCount) override {
        // The base vertex may be negative and is stored wrapped; the primitive type, minimum index
        // and vertex count are not logged.
        return Note("DrawIndexedPrimitive", uint32_t(baseVertex), firstIndex, primitiveCount, [&](DeviceCalls* d) {
            return d->DrawIndexedPrimitive(type, baseVertex, minIndex, vertexCount, firstIndex, primitiveCount);
        });
    }
    int32_t SetRenderTarget(IDirect3DSurface9* surface) override {
        // The surface is forwarded but not logged, so setting null and setting a real target count
        // alike. The same holds for the shader and declaration setters below.
        return Note("SetRenderTarget", 0, 0, 0, [&](DeviceCalls* d) { return d->SetRenderTarget(surface); });
    }
    int32_t SetVertexShader(IDirect3DVertexShader9* shader) override {
        return Note("SetVertexShader", 0, 0, 0, [&](DeviceCalls* d) { return d->SetVertexShader(shader); });
    }
    int32_t SetPixelShader(IDirect3DPixelShader9* shader) override {
        return Note("SetPixelShader", 0, 0, 0, [&](DeviceCalls* d) { return d->SetPixelShader(shader); });
    }
    int32_t SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override {
        return Note("SetVertexDeclaration", 0, 0, 0, [&](DeviceCalls* d) { return d->SetVertexDeclaration(declaration); });
    }
    int32_t SetVertexShaderConstantF(uint32_t first, const float* data, uint32_t count) override {
        // The register range is logged without the data: a test can see which constants were set,
        // not their values. All six constant setters work this way.
        return Note("SetVertexShaderConstantF", first, count, 0,
                    [&](DeviceCalls* d) { return d->SetVertexShaderConstantF(first, data, count); });
    }
    int32_t SetVertexShaderConstantI(uint32_t first, const int32_t* data, uint32_t count) override {
        return Note("SetVertexShaderConstantI", first, count, 0,
                    [&](DeviceCalls* d) { return d->SetVertexShaderConstantI(first, data, count); });
    }
    int32_t SetVertexShaderConstantB(uint32_t first, const int32_t* data, uint32_t count) override {
        return Note("SetVertexShaderConstantB", first, count, 0,
                    [&](DeviceCalls* d) { return d->SetVertexShaderConstantB(first, data, count); });
    }
    int32_t SetPixelShaderConstantF(uint32_t first, const float* data, uint32_t count) override {
        return Note("SetPixelShaderConstantF", first, count, 0,
                    [&](DeviceCalls* d) { return d->SetPixelShaderConstantF(first, data, count); });
    }
    int32_t SetPixelShaderConstantI(uint32_t first, const int32_t* data, uint32_t count) override {
        return Note("SetPixelShaderConstantI", first, count, 0,
                    [&](DeviceCalls* d) { return d->SetPixelShaderConstantI(first, data, count); });
    }
    int32_t SetPixelShaderConstantB(uint32_t first, const int32_t* data, uint32_t count) override {
        return Note("SetPixelShaderConstantB", first, count, 0,
                    [&](DeviceCalls* d) { return d->SetPixelShaderConstantB(first, data, count); });
    }
    int32_t BeginScene() override {
        return Note("BeginScene", 0, 0, 0, [&](DeviceCalls* d) { return d->BeginScene(); });
    }
    int32_t EndScene() override {
        return Note("EndScene", 0, 0, 0, [&](DeviceCalls* d) { return d->EndScene(); });
    }
    // SetLight records the index and the light type; the light itself in `lights`.
    int32_t SetLight(uint32_t index, const DeviceLight* light) override {
        // Copied whole and before Note, so it is kept even when SetLight is made to fail. Entry i
        // belongs to the i-th SetLight as long as neither list has been cleared on its own.
        lights.push_back(*light);
        return Note("SetLight", index, light->type, 0, [&](DeviceCalls* d) { return d->SetLight(index, light); });
    }
    int32_t LightEnable(uint32_t index, int32_t enable) override {
        // The flag is logged as passed, not reduced to 0 or 1, so a search has to use the caller's
        // value.
        return Note("LightEnable", index, uint32_t(enable), 0, [&](DeviceCalls* d) { return d->LightEnable(index, enable); });
    }
    int32_t Present() override {
        return Note("Present", 0, 0, 0, [&](DeviceCalls* d) { return d->Present(); });
    }
    std::vector<DeviceLight> lights;  // every light given to SetLight, in order

    // The device's capabilities and objects. With a next device they are its
    // own; without one the answers below stand in for it: by default those of
    // no device (no capabilities, every object refused). The object calls are
    // recorded; the capability questions are not.
    int32_t maxTextureSize = 0, squareTexturesOnly = 0, subtractBlend = 0, textureFormats = 0;
    // Read only without a next device; other nonzero values act like 1.
    int32_t makeObjects = 0;  // 1: objects are made (textures and buffers as nothing, shaders as stand-ins)

    int32_t MaxTextureSize() override { return next_ ? next_->MaxTextureSize() : maxTextureSize; }
    int32_t HasTextureFormat(int32_t formatIndex) override {
        // Without a next device one answer serves for all formats, whatever the index.
        return next_ ? next_->HasTextureFormat(formatIndex) : textureFormats;
    }
    int32_t SquareTexturesOnly() override { return next_ ? next_->SquareTexturesOnly() : squareTexturesOnly; }
    int32_t HasSubtractBlend() override { return next_ ? next_->HasSubtractBlend() : subtractBlend; }

    // CreateGraphTextures records the tile count, the format index and the mip count.
    int32_t CreateGraphTextures(GraphDrawInfo* info) override {
        return Object("CreateGraphTextures", uint32_t(info->tileCount), uint32_t(info->formatIndex),
                      uint32_t(info->mipCount), [&](DeviceCalls* d) { return d->CreateGraphTextures(info); });
    }
    // TransferImageToTextures records where the rectangle goes and its width.
    int32_t TransferImageToTextures(GraphDrawInfo* info, const IntRect& source, int32_t storageX, int32_t storageY,
                                    BASEIMAGE* image, BASEIMAGE* alphaImage, int32_t alphaFromRed,
                                    int32_t useTransColor) override {
        // Example: a source from left 2 to right 7 logs the width 5. The images and flags are
        // forwarded but not logged.
        return Object("TransferImageToTextures", uint32_t(storageX), uint32_t(storageY),
                      uint32_t(source.right - source.left), [&](DeviceCalls* d) {
                          return d->TransferImageToTextures(info, source, storageX, storageY, image, alphaImage,
                                                            alphaFromRed, useTransColor);
                      });
    }
    int32_t FillGraphTextures(GraphDrawInfo* info, uint32_t argb) override {
        return Object("FillGraphTextures", argb, 0, 0, [&](DeviceCalls* d) { return d->FillGraphTextures(info, argb); });
    }
    int32_t CopySurfaceToGraph(GraphDrawInfo* info, IDirect3DSurface9* surface, int32_t width,
                               int32_t height) override {
        return Object("CopySurfaceToGraph", uint32_t(width), uint32_t(height), 0,
                      [&](DeviceCalls* d) { return d->CopySurfaceToGraph(info, surface, width, height); });
    }
    // BuildMaskTextures records the texture size and the screen width.
    int32_t BuildMaskTextures(int32_t textureWidth, int32_t textureHeight, int32_t screenWidth,
                              int32_t screenHeight) override {
        return Object("BuildMaskTextures", uint32_t(textureWidth), uint32_t(textureHeight), uint32_t(screenWidth),
                      [&](DeviceCalls* d) {
                          return d->BuildMaskTextures(textureWidth, textureHeight, screenWidth, screenHeight);
                      });
    }
    void ReleaseMaskTextures() override {
        // Object expects an int32_t from the forwarded call, so the lambda returns a dummy 0 for
        // this void method; the other release calls do the same.
        Object("ReleaseMaskTextures", 0, 0, 0, [&](DeviceCalls* d) {
            d->ReleaseMaskTextures();
            return 0;
        });
    }
    int32_t RedirectToMaskScreen(int32_t inEffect) override {
        // Both directions share one name; the flag tells them apart, so Count with 0 finds the
        // switch back.
        return Object("RedirectToMaskScreen", uint32_t(inEffect), 0, 0,
                      [&](DeviceCalls* d) { return d->RedirectToMaskScreen(inEffect); });
    }
    // The mask rectangles record left, right and bottom (as SetScissorRect).
    int32_t PrepareMaskRect(const IntRect& r) override {
        return Object("PrepareMaskRect", uint32_t(r.left), uint32_t(r.right), uint32_t(r.bottom),
                      [&](DeviceCalls* d) { return d->PrepareMaskRect(r); });
    }
    int32_t ApplyMaskRect(const IntRect& r, int32_t reverse) override {
        // `reverse` is forwarded but not logged, so normal and reversed masks give equal records.
        return Object("ApplyMaskRect", uint32_t(r.left), uint32_t(r.right), uint32_t(r.bottom),
                      [&](DeviceCalls* d) { return d->ApplyMaskRect(r, reverse); });
    }
    void* CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t fvf, uint32_t pool) override {
        return ObjectPointer<void>("CreateVertexBuffer", size, nullptr,
                                   [&](DeviceCalls* d) { return d->CreateVertexBuffer(size, usage, fvf, pool); });
    }
    void* CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool) override {
        return ObjectPointer<void>("CreateIndexBuffer", size, nullptr,
                                   [&](DeviceCalls* d) { return d->CreateIndexBuffer(size, usage, format, pool); });
    }
    void* LockVertexBuffer(void* buffer, uint32_t flags) override {
        // Null without a next device even when objects are made, so callers must cope with a
        // buffer that was created but cannot be locked.
        return next_ ? next_->LockVertexBuffer(buffer, flags) : nullptr;
    }
    void* LockIndexBuffer(void* buffer, uint32_t flags) override {
        return next_ ? next_->LockIndexBuffer(buffer, flags) : nullptr;
    }
    int32_t UnlockVertexBuffer(void* buffer) override { return next_ ? next_->UnlockVertexBuffer(buffer) : -1; }
    int32_t UnlockIndexBuffer(void* buffer) override { return next_ ? next_->UnlockIndexBuffer(buffer) : -1; }
    void ReleaseBuffer(void* buffer) override {
        Object("ReleaseBuffer", 0, 0, 0, [&](DeviceCalls* d) {
            d->ReleaseBuffer(buffer);
            return 0;
        });
    }
    // A stand-in shader is its byte code's address.
    IDirect3DVertexShader9* CreateVertexShader(const void* byteCode) override {
        // Handing back the byte code's address lets a test tell which shader was created. It must
        // not be used as a real COM object.
        return ObjectPointer<IDirect3DVertexShader9>("CreateVertexShader", 0, byteCode,
                                                     [&](DeviceCalls* d) { return d->CreateVertexShader(byteCode); });
    }
    IDirect3DPixelShader9* CreatePixelShader(const void* byteCode) override {
        return ObjectPointer<IDirect3DPixelShader9>("CreatePixelShader", 0, byteCode,
                                                    [&](DeviceCalls* d) { return d->CreatePixelShader(byteCode); });
    }
    void ReleaseVertexShader(IDirect3DVertexShader9* shader) override {
        Object("ReleaseVertexShader", 0, 0, 0, [&](DeviceCalls* d) {
            d->ReleaseVertexShader(shader);
            return 0;
        });
    }
    void ReleasePixelShader(IDirect3DPixelShader9* shader) override {
        Object("ReleasePixelShader", 0, 0, 0, [&](DeviceCalls* d) {
            d->ReleasePixelShader(shader);
            return 0;
        });
    }
    IDirect3DVertexDeclaration9* ShaderVertexDeclaration(int32_t index) override {
        // Not logged, and null without a next device even when `makeObjects` is set.
        return next_ ? next_->ShaderVertexDeclaration(index) : nullptr;
    }
    // CreateOffscreenSurface records the size; it has no stand-in.
    IDirect3DSurface9* CreateOffscreenSurface(uint32_t width, uint32_t height, uint32_t format) override {
        calls.push_back(DeviceCall{"CreateOffscreenSurface", width, height, format, {}, {}});
        return next_ ? next_->CreateOffscreenSurface(width, height, format) : nullptr;
    }

private:
    static bool IsIdentity(const Matrix4x4* m) {
        // Compares exactly, with no tolerance: a computed matrix that is off by a rounding error
        // counts as not identity.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (m->m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
        return true;
    }
    // The common path for calls that three numbers describe. `forward` captures the caller's
    // arguments by reference, which is sound because it runs before that caller returns and is not
    // stored.
    template <class Forward>
    int32_t Note(const char* name, uint32_t a, uint32_t b, uint32_t c, Forward forward) {
        calls.push_back(DeviceCall{name, a, b, c, {}, {}});
        return Answer(name, forward);
    }
    template <class Forward>
    int32_t Answer(const char* name, Forward forward) {
        // Checked before the next device, so a forced failure leaves the real device untouched. As
        // int32_t the code is -2147467259, which is negative like any failing HRESULT.
        if (!failing.empty() && failing == name) return int32_t(0x80004005u);
        return next_ ? forward(next_) : result;
    }
    // An object call: recorded; forwarded, or 0 when objects are made, -1 when
    // not (or when it is the failing call).
    template <class Forward>
    int32_t Object(const char* name, uint32_t a, uint32_t b, uint32_t c, Forward forward) {
        calls.push_back(DeviceCall{name, a, b, c, {}, {}});
        if (!failing.empty() && failing == name) return -1;
        // Reads as a chain: next device, else 0 if objects are made, else -1.
        return next_ ? forward(next_) : makeObjects ? 0
                                                    : -1;
    }
    // The same for a call that makes an object: the next device's, the stand-in
    // (null for `standIn` null: a plain address) when objects are made, else null.
    template <class T, class Forward>
    T* ObjectPointer(const char* name, uint32_t a, const void* standIn, Forward forward) {
        // The name and one number are logged; b and c stay 0.
        calls.push_back(DeviceCall{name, a, 0, 0, {}, {}});
        if (!failing.empty() && failing == name) return nullptr;
        if (next_) return forward(next_);
        if (!makeObjects) return nullptr;
        static char plain;
        // The const_cast is needed because byte code arrives as const; nothing is written through
        // the pointer here.
        return static_cast<T*>(const_cast<void*>(standIn ? standIn : &plain));
    }
    DeviceCalls* next_;
};

// Every device call to `device`, over a forgotten state cache and scene and an
// empty batch with its buffers prefilled (no window-closed query). The caller
// detaches it again with SetDeviceCalls(nullptr).
inline void AttachRecordingDevice(RecordingDevice& device) {
    // What was remembered about an earlier device does not describe this one, so it is dropped
    // before the new device is attached. The recorder's own log is not cleared, so a reused
    // recorder keeps its old calls.
    InvalidateDeviceStateCache();
    ForgetDeviceLights();
    ForgetDeviceScene();
    SetBatchWindowClosedQuery(nullptr);
    // Stores the address of the caller's object, hence the need to detach before it goes out of
    // scope.
    SetDeviceCalls(&device);
    // Must come before the prefill: assigning a fresh batch afterwards would throw the prefilled
    // buffers away.
    TestRenderer().vertexBatch = VertexBatch{};
    PrefillVertexBatchBuffers();
}
