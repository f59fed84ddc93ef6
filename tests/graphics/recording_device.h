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
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"

struct DeviceCall {
    std::string name;
    uint32_t a = 0, b = 0, c = 0;
    std::vector<uint8_t> firstVertex;  // the draws: the bytes of the first vertex drawn
    std::vector<uint16_t> indices;     // DrawIndexedPrimitiveUP: its indices (a type, b primitives, c vertices)
};

class RecordingDevice final : public DeviceCalls {
public:
    explicit RecordingDevice(DeviceCalls* next = nullptr) : next_(next) {}

    std::vector<DeviceCall> calls;
    int32_t result = 0;   // without a next device
    std::string failing;  // calls of this name answer -1 (0x80004005 on the device's side)

    void Clear() { calls.clear(); }
    int Count(const std::string& name) const {
        int n = 0;
        for (const DeviceCall& c : calls) n += c.name == name;
        return n;
    }
    int Count(const std::string& name, uint32_t a) const {
        int n = 0;
        for (const DeviceCall& c : calls) n += c.name == name && c.a == a;
        return n;
    }
    int Count(const std::string& name, uint32_t a, uint32_t b) const {
        int n = 0;
        for (const DeviceCall& c : calls) n += c.name == name && c.a == a && c.b == b;
        return n;
    }
    // Index of the first call of that name (and first argument, when given), or -1.
    int IndexOf(const std::string& name, int64_t a = -1) const {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].name == name && (a < 0 || calls[i].a == uint32_t(a))) return int(i);
        return -1;
    }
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
        return Note("SetTexture", stage, texture ? 1 : 0, 0, [&](DeviceCalls* d) { return d->SetTexture(stage, texture); });
    }
    int32_t SetTransform(uint32_t type, const Matrix4x4* matrix) override {
        return Note("SetTransform", type, IsIdentity(matrix) ? 1 : 0, 0,
                    [&](DeviceCalls* d) { return d->SetTransform(type, matrix); });
    }
    int32_t SetViewport(const DeviceViewport* v) override {
        return Note("SetViewport", v->x, v->width, v->height, [&](DeviceCalls* d) { return d->SetViewport(v); });
    }
    int32_t SetScissorRect(const IntRect* r) override {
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
        DeviceCall call{"DrawPrimitiveUP", type, count, stride, {}, {}};
        call.firstVertex.resize(stride);
        std::memcpy(call.firstVertex.data(), vertices, stride);
        calls.push_back(call);
        return Answer("DrawPrimitiveUP", [&](DeviceCalls* d) { return d->DrawPrimitiveUP(type, count, vertices, stride); });
    }
    int32_t DrawIndexedPrimitiveUP(uint32_t type, uint32_t vertexCount, uint32_t primitiveCount,
                                   const uint16_t* indices, const void* vertices, uint32_t stride) override {
        DeviceCall call{"DrawIndexedPrimitiveUP", type, primitiveCount, vertexCount, {}, {}};
        call.indices.assign(indices, indices + primitiveCount + 2);
        call.firstVertex.resize(stride);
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
        return Note("DrawIndexedPrimitive", uint32_t(baseVertex), firstIndex, primitiveCount, [&](DeviceCalls* d) {
            return d->DrawIndexedPrimitive(type, baseVertex, minIndex, vertexCount, firstIndex, primitiveCount);
        });
    }
    int32_t SetRenderTarget(IDirect3DSurface9* surface) override {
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
        lights.push_back(*light);
        return Note("SetLight", index, light->type, 0, [&](DeviceCalls* d) { return d->SetLight(index, light); });
    }
    int32_t LightEnable(uint32_t index, int32_t enable) override {
        return Note("LightEnable", index, uint32_t(enable), 0, [&](DeviceCalls* d) { return d->LightEnable(index, enable); });
    }
    int32_t Present() override {
        return Note("Present", 0, 0, 0, [&](DeviceCalls* d) { return d->Present(); });
    }
    std::vector<DeviceLight> lights;  // every light given to SetLight, in order

private:
    static bool IsIdentity(const Matrix4x4* m) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (m->m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
        return true;
    }
    template <class Forward>
    int32_t Note(const char* name, uint32_t a, uint32_t b, uint32_t c, Forward forward) {
        calls.push_back(DeviceCall{name, a, b, c, {}, {}});
        return Answer(name, forward);
    }
    template <class Forward>
    int32_t Answer(const char* name, Forward forward) {
        if (!failing.empty() && failing == name) return int32_t(0x80004005u);
        return next_ ? forward(next_) : result;
    }
    DeviceCalls* next_;
};

// Every device call to `device`, over a forgotten state cache and scene and an
// empty batch with its buffers prefilled (no window-closed query). The caller
// detaches it again with SetDeviceCalls(nullptr).
inline void AttachRecordingDevice(RecordingDevice& device) {
    InvalidateDeviceStateCache();
    ForgetDeviceScene();
    SetBatchWindowClosedQuery(nullptr);
    SetDeviceCalls(&device);
    g_vertexBatch = VertexBatch{};
    PrefillVertexBatchBuffers();
}
