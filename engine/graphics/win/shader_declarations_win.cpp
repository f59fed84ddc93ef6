// shader_declarations_win.cpp - the shader vertex declarations on the device.
#include "engine/graphics/renderer.h"
#include "engine/graphics/shader_declarations.h"

#include "engine/graphics/device_calls.h"

#include "engine/graphics/win/d3d_objects.h"

namespace pusher_engine {

namespace {

// Keeps one device vertex declaration for each combination of bump, skin kind and extra coordinate
// count, plus one for plain models. CreateShaderVertexDeclarations fills the table,
// DeviceShaderDeclaration reads it by index, and the release function must run before the device
// goes.
IDirect3DVertexDeclaration9* g_declarations[kShaderDeclarationCount];
IDirect3DVertexDeclaration9* g_plainModelDeclaration;

// Create passes the elements to the device through a cast, which needs both structs to have the
// same size.
static_assert(sizeof(DeclElement) == sizeof(D3DVERTEXELEMENT9), "declaration elements are the device's");

bool Create(const DeclElement* elements, IDirect3DVertexDeclaration9** out) {
    return SUCCEEDED(g_renderer.d3d.device->CreateVertexDeclaration(reinterpret_cast<const D3DVERTEXELEMENT9*>(elements), out));
}

}  // namespace

int CreateShaderVertexDeclarations() {
    if (!g_renderer.d3d.device) return -1;
    // Releasing first keeps a repeated call from losing the references already held.
    ReleaseShaderVertexDeclarations();
    DeclElement elements[kDeclMaxElements];
    int result = 0;
    for (int bump = 0; bump < 2; ++bump)
        for (int skin = 0; skin < kDeclSkinKinds; ++skin)
            for (int extra = 0; extra <= kDeclMaxExtraCoords; ++extra) {
                BuildShaderDeclaration(bump, skin, extra, elements);
                // One failure makes the result -1 but does not stop the loop, so the other
                // declarations are still made.
                if (!Create(elements, &g_declarations[ShaderDeclarationIndex(bump, skin, extra)])) result = -1;
            }
    BuildPlainModelDeclaration(elements);
    if (!Create(elements, &g_plainModelDeclaration)) result = -1;
    return result;
}

void ReleaseShaderVertexDeclarations() {
    for (IDirect3DVertexDeclaration9*& d : g_declarations)
        if (d) {
            d->Release();
            d = nullptr;
        }
    if (g_plainModelDeclaration) {
        g_plainModelDeclaration->Release();
        g_plainModelDeclaration = nullptr;
    }
}

IDirect3DVertexDeclaration9* DeviceShaderDeclaration(int index) {
    if (index < 0 || index >= kShaderDeclarationCount) return nullptr;
    return g_declarations[index];
}

}  // namespace pusher_engine
