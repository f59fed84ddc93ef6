// shader_declarations.h - the vertex declarations of the shader pack's model
// vertex layouts: for each of 2 x 3 base layouts (without or with bump
// vectors; no skinning, 4 or 8 bones) nine declarations with 0 to 8 extra
// float4 texture coordinates after the base layout, and one further
// declaration of position, normal, two colours and two float2 coordinates.
#pragma once

#include <cstdint>

struct IDirect3DVertexDeclaration9;

namespace pusher_engine {

// The layout of D3DVERTEXELEMENT9.
struct DeclElement {
    uint16_t stream, offset;
    uint8_t type, method, usage, usageIndex;
};
static_assert(sizeof(DeclElement) == 8, "a declaration element is 8 bytes");

namespace decl {
inline constexpr uint8_t kFloat2 = 1, kFloat3 = 2, kFloat4 = 3, kColor = 4, kUByte4 = 5, kUnused = 17;
inline constexpr uint8_t kPosition = 0, kBlendWeight = 1, kBlendIndices = 2, kNormal = 3, kTexCoord = 5, kColorUsage = 10;
}  // namespace decl

inline constexpr int kDeclSkinKinds = 3;  // none, 4 bones, 8 bones
inline constexpr int kDeclMaxExtraCoords = 8;
inline constexpr int kShaderDeclarationCount = 2 * kDeclSkinKinds * (kDeclMaxExtraCoords + 1);  // 54
inline constexpr int kDeclMaxElements = 10 + kDeclMaxExtraCoords + 1;

// Index of a declaration in the table.
constexpr int ShaderDeclarationIndex(int bump, int skinning, int extraCoords) {
    return (bump * kDeclSkinKinds + skinning) * (kDeclMaxExtraCoords + 1) + extraCoords;
}
// Size in bytes of a base layout.
int ShaderBaseLayoutSize(int bump, int skinning);
// The elements of a declaration, the closing element included; returns their count.
int BuildShaderDeclaration(int bump, int skinning, int extraCoords, DeclElement* out);
// The declaration beside the table.
int BuildPlainModelDeclaration(DeclElement* out);

// The current device's declaration of the table (made once per device,
// released with it): null out of range, not made, or without a device.
IDirect3DVertexDeclaration9* GetShaderVertexDeclaration(int index);

}  // namespace pusher_engine
