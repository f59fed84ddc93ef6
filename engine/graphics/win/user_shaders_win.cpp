// user_shaders_win.cpp - user shader objects on the device.
#include "engine/graphics/user_shaders.h"

#include "engine/graphics/win/d3d_objects.h"

// Makes and releases the device object behind a user shader record. The record's object pointer
// has no type, so its vertex flag chooses the interface both times and must not change in between.
// A record that already holds an object is refused.
int CreateUserShaderObject(UserShaderRecord* r) {
    if (!g_d3d.device || !r || r->object) return -1;
    const DWORD* code = static_cast<const DWORD*>(r->byteCode);
    HRESULT hr;
    if (r->vertex) {
        IDirect3DVertexShader9* shader = nullptr;
        hr = g_d3d.device->CreateVertexShader(code, &shader);
        r->object = SUCCEEDED(hr) ? shader : nullptr;
    } else {
        IDirect3DPixelShader9* shader = nullptr;
        hr = g_d3d.device->CreatePixelShader(code, &shader);
        r->object = SUCCEEDED(hr) ? shader : nullptr;
    }
    return r->object ? 0 : -1;
}

void ReleaseUserShaderObject(UserShaderRecord* r) {
    if (!r || !r->object) return;
    if (r->vertex)
        static_cast<IDirect3DVertexShader9*>(r->object)->Release();
    else
        static_cast<IDirect3DPixelShader9*>(r->object)->Release();
    r->object = nullptr;
}
